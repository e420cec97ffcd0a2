// The update window for one model: the wait for the printer, the status
// check and version decision shown, the paper data update and the error alerts.
#pragma once

#include "platform/files/files.h"
#include "platform/toolkit/toolkit.h"
#include "src/CModelCatalogue.h"
#include "src/CUsb.h"

class CProgressBarWindow;

// Where a failure came, for its alert's details; what is null was not reached.
struct CFailureSite {
    const char* stepKey = nullptr;     // string-table key of the step
    const UInt8* modelCode = nullptr;  // the status reply's, for another model's
    const char* dataFile = nullptr;
    const FSSpec* dataSpec = nullptr;
    CFStringRef reasonOnOneLine = nullptr;  // for the details, where the line under the alert has several
};

class CMainWindow {
public:
    explicit CMainWindow(int selectionIndex);
    ~CMainWindow();
    CMainWindow(const CMainWindow&) = delete;
    CMainWindow& operator=(const CMainWindow&) = delete;

    // reason: the line under the message; null gives the one the link's last
    // failure calls for (TransmitError, UpdateError), else none. details: the
    // text behind the alert's button for them; null, none.
    void ShowErrorMessage(const char* key, int code, bool flag, CFStringRef reason = nullptr,
                          CFStringRef details = nullptr);
    // The alert with its details: the printer, its versions, the site, and
    // the number by name.
    void ShowFailure(const char* key, int code, CFStringRef reason, const CFailureSite& site);
    int CheckStatus();
    int GetVersion();
    int UpdatePaper3100();

    char mModelName[12];

private:
    int Update();  // the body of UpdatePaper3100, which keeps it from starting twice
    // The alert for a check that stopped early; 0 for one that passed, else
    // the link result (-1 for another model code).
    int ShowCheckFailure(const CPrinterCheck& check);
    // The alert's details: the window's printer and versions, and the site.
    CFStringRef CopyDetails(const char* key, int code, CFStringRef explanation,
                            const CFailureSite& site) const;

    const CModelRow* mRow;  // the chosen model's, for the window's life

public:
    WindowRef mWindow;
    char mPrinterVersion[8];
    char mTargetVersion[8];
};

extern CMainWindow* mptrMainWindow;
extern CUsb* mptrUsb;
extern CProgressBarWindow* mptrProgressBarWindow;
// Whether the window has reached its printer; part of the window's wait
// state, which CMainWindow.cpp keeps in one record.
extern bool& gConnect;

OSStatus EventHandlerProc(EventHandlerCallRef handlerCallRef, EventRef event, void* userData);
void myTimerEventHandler(EventLoopTimerRef timer, void* userData);
// A device plugged in while the window waits: the timer's probe, at once.
void myArrivalHandler(void* userData);
