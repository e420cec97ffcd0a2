// The update window for one model: the wait for the printer, the status
// check and version decision shown, the paper data update and the error alerts.
#pragma once

#include "platform/toolkit/toolkit.h"
#include "src/CModelCatalogue.h"
#include "src/CUsb.h"

class CProgressBarWindow;

class CMainWindow {
public:
    explicit CMainWindow(int selectionIndex);
    ~CMainWindow();
    CMainWindow(const CMainWindow&) = delete;
    CMainWindow& operator=(const CMainWindow&) = delete;

    // reason: the line under the message; null gives the one the link's last
    // failure calls for (TransmitError, UpdateError), else none.
    void ShowErrorMessage(const char* key, int code, bool flag, CFStringRef reason = nullptr);
    int CheckStatus();
    int GetVersion();
    int UpdatePaper3100();

    char mModelName[12];

private:
    int Update();  // the body of UpdatePaper3100, which keeps it from starting twice
    // The alert for a check that stopped early; 0 for one that passed, else
    // the link result (-1 for another model code).
    int ShowCheckFailure(const CPrinterCheck& check);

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
