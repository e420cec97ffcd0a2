// The update window for one model: the model catalogue, the wait for the
// printer, the status check, the version decision, the paper data update and
// the error alerts.
#pragma once

#include "platform/toolkit/toolkit.h"
#include "src/CUsb.h"

class CProgressBarWindow;

// ---- Model catalogue ----

enum CQueryForm { kQueryShort, kQueryPrefixed };

struct CModelRow {
    int selectionIndex;
    const char* modelName;
    char modelCode[2];  // bytes 3 and 4 of the status reply
    CQueryForm queryForm;
    // Target version and data file when the stored version begins with "V2",
    // and otherwise; equal where the model has no such rule.
    const char* targetIfV2;
    const char* target;
    const char* dataFileIfV2;
    const char* dataFile;
};

const CModelRow* ModelRowByIndex(int selectionIndex);        // null outside 1 to 8
const CModelRow* ModelRowByName(const char* modelName);      // whole-name match, case included
bool StoredVersionBeginsWithV2(const char* printerVersion);  // bytes 1 and 2 of the version reply
// "V1.500" for a name that matches no row.
const char* TargetVersionFor(const char* modelName, const char* printerVersion);
// Null for a name that matches no row.
const char* DataFileFor(const char* modelName, const char* printerVersion);
// The version query exchange in the row's form (the short one without a row):
// the 8-byte reply into printerVersion. A link result code.
int QueryPrinterVersion(CUsb* usb, const CModelRow* row, char* printerVersion);
// The update decision: the six stored bytes against the target, by unsigned byte value.
bool StoredVersionIsOlder(const char* storedVersion, const char* targetVersion);

// ---- The main window ----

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

public:
    WindowRef mWindow;
    char mPrinterVersion[8];
    char mTargetVersion[8];
};

extern CMainWindow* mptrMainWindow;
extern CUsb* mptrUsb;
extern CProgressBarWindow* mptrProgressBarWindow;
extern bool gConnect;

OSStatus EventHandlerProc(EventHandlerCallRef handlerCallRef, EventRef event, void* userData);
void myTimerEventHandler(EventLoopTimerRef timer, void* userData);
// A device plugged in while the window waits: the timer's probe, at once.
void myArrivalHandler(void* userData);
