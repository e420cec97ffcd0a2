// The update window for one model and everything it does with the printer.
#include "src/CMainWindow.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/files/files.h"
#include "platform/strings/strings.h"
#include "src/CAlert.h"
#include "src/CProgressBarWindow.h"

CMainWindow* mptrMainWindow = nullptr;
CUsb* mptrUsb = nullptr;
CProgressBarWindow* mptrProgressBarWindow = nullptr;

namespace {

constexpr OSType kSignature = FourCC("lmUP");
const ControlID gUpdateButtonControlID = {kSignature, 128};
const ControlID gOKButtonControlID = {kSignature, 129};
const ControlID gCancelButtonControlID = {kSignature, 130};
const ControlID gStaticText1ControlID = {kSignature, 131};
const ControlID gStaticText2ControlID = {kSignature, 132};
const ControlID gStaticText3ControlID = {kSignature, 133};
const ControlID gStaticText4ControlID = {kSignature, 134};

const EventTypeSpec kEvents[] = {
    {kEventClassControl, kEventControlHit},
    {kEventClassWindow, kEventWindowClose},
};

constexpr SInt32 kUpdateButtonNumber = 128;

const UInt8 kPrefixCommand[] = {0x1B, 0x69, 0x61, 0x01};  // ESC i a 01
constexpr size_t kVersionLength = 6;

CFStringRef CopyLocalized(const char* key) {
    CFStringRef keyString = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingMacJapanese);
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), keyString, keyString, nullptr);
    CFRelease(keyString);
    return text;
}

ControlRef Control(WindowRef window, const ControlID& id) {
    ControlRef control = nullptr;
    GetControlByID(window, &id, &control);
    return control;
}

// Sets a static text and redraws it at once (the event thread stays busy
// while the printer is talked to); the text is released after the redraw.
void SetText(WindowRef window, const ControlID& id, CFStringRef text) {
    ControlRef control = Control(window, id);
    SetControlData(control, 0, kControlStaticTextCFStringTag, sizeof(CFStringRef), &text);
    Draw1Control(control);
    CFRelease(text);
}

template <class... A>
void SetFormattedText(WindowRef window, const ControlID& id, const char* key, A... args) {
    CFStringRef format = CopyLocalized(key);
    CFStringRef text = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format, args...);
    CFRelease(format);
    SetText(window, id, text);
}

void SetUnformattedText(WindowRef window, const ControlID& id, const char* key) {
    SetText(window, id, CopyLocalized(key));
}

// The waiting window's second line names what keeps a printer that is on
// from being reached, which the power-on text alone would leave the user
// guessing: a printer that refused this user access, or an LM printer of
// another model than the one chosen.
struct CSecondLine {
    bool accessRefused;
    bool inUse;
    const CModelRow* otherModel;
    bool operator==(const CSecondLine&) const = default;
};

// The window's wait for its printer and what may run meanwhile, in one place.
struct CWaitState {
    // The printer reached (gConnect); set before the version query, so that a
    // tick or an arrival during it or its alert does nothing.
    bool connected;
    // The one-second probe while waiting; removed, with the arrival handler,
    // once connected.
    EventLoopTimerRef timer;
    // A tick and an arrival share the probe; one that comes while a probe runs
    // (from a loop run inside it) starts no second one.
    bool probing;
    // While the update runs, the events it lets through start nothing: no
    // second update, and no probe (the window is connected).
    bool updating;
    // What the second line shows, so that a tick redraws it only when that changes.
    CSecondLine secondLineShown;
};
CWaitState gWait = {false, nullptr, false, false, {false, false, nullptr}};

// The timer and the arrival handler are for the wait alone.
void StopWaiting() {
    if (gWait.timer) RemoveEventLoopTimer(gWait.timer);
    gWait.timer = nullptr;
    USBInstallArrivalHandler(nullptr, nullptr);
}

// The printer was found, but another program holds it (the print system
// printing, say): its claim was refused as busy.
bool HeldByAnotherProgram(const CUsb& usb) {
    return usb.mLastResult == kUsbErrOpen &&
           (usb.mLastIOReturn == kIOReturnExclusiveAccess || usb.mLastIOReturn == kIOReturnBusy);
}

void ShowWaitingSecondLine(WindowRef window, const CUsb& usb, const char* chosenModel, bool always) {
    const CModelRow* other = ModelRowByName(usb.mOtherModel);
    if (other && std::strcmp(other->modelName, chosenModel) == 0) other = nullptr;
    // Refused access is the likelier fix, so it is told first; a printer in
    // use is the one chosen, so no other model is named beside it.
    const bool inUse = !usb.mAccessRefused && HeldByAnotherProgram(usb);
    const CSecondLine wanted = {usb.mAccessRefused, inUse, usb.mAccessRefused || inUse ? nullptr : other};
    if (!always && wanted == gWait.secondLineShown) return;
    if (wanted.accessRefused) {
        SetUnformattedText(window, gStaticText2ControlID, "AccessMessage");
    } else if (wanted.inUse) {
        SetUnformattedText(window, gStaticText2ControlID, "InUseMessage");
    } else if (wanted.otherModel) {
        SetFormattedText(window, gStaticText2ControlID, "OtherModelMessage", wanted.otherModel->modelName,
                         chosenModel);
    } else {
        SetText(window, gStaticText2ControlID, CFStringCreateCopy(kCFAllocatorDefault, CFSTR("")));
    }
    gWait.secondLineShown = wanted;
}

// ---- Reasons under the alert's message ----

struct CReasonRow {
    IOReturn code;
    const char* key;
};

// What a USB code stands for, told plainly; one table. A code of 0 comes
// from a printer that was not found or did not answer at all.
const CReasonRow kUsbReasons[] = {
    {kIOReturnTimeout, "ReasonTimeout"},         {kIOUSBTransactionTimeout, "ReasonTimeout"},
    {kIOUSBPipeStalled, "ReasonStalled"},        {kIOReturnNoDevice, "ReasonUnplugged"},
    {kIOReturnNotResponding, "ReasonUnplugged"}, {kIOReturnNotPrivileged, "ReasonAccess"},
    {kIOReturnExclusiveAccess, "ReasonInUse"},   {kIOReturnBusy, "ReasonInUse"},
    {kIOReturnAborted, "ReasonAborted"},         {kIOReturnNoMemory, "ReasonNoMemory"},
    {kIOReturnNoResources, "ReasonNoMemory"},
};

CFStringRef CopyUsbReason(int lastResult, IOReturn code) {
    if (code == kIOReturnSuccess) {
        return CopyLocalized(lastResult == kUsbErrNotFound ? "ReasonNotFound" : "ReasonNoReply");
    }
    for (const CReasonRow& row : kUsbReasons) {
        if (row.code == code) return CopyLocalized(row.key);
    }
    return CopyLocalized("ReasonUsbOther");
}

// What a File Manager code means for this file, and where to put it.
CFStringRef CopyFileReason(OSErr code, const char* fileName, const FSSpec& spec) {
    const char* key = "FileReadReason";
    switch (code) {
        case fnfErr:
            key = "FileMissingReason";
            break;
        case eofErr:
            key = "FileEmptyReason";
            break;
        case notAFileErr:
            key = "FileNotRegularReason";
            break;
        case permErr:
            key = "FilePermissionReason";
            break;
        case fBsyErr:
            key = "FileChangedReason";
            break;
        case fsDataTooBigErr:
            key = "FileTooBigReason";
            break;
        default:
            break;
    }
    CFStringRef format = CopyLocalized(key);
    CFStringRef folder = FSCopySpecFolder(&spec);
    CFStringRef searched = FSCopySearchedFolders();
    CFStringRef reason = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format,
                                                  fileName ? fileName : "", folder, searched);
    CFRelease(format);
    CFRelease(folder);
    CFRelease(searched);
    return reason;
}

// The model code from the printer, as text when it is printable, else in hex.
CFStringRef CopyModelReason(const UInt8* code) {
    char shown[12];
    if (code[0] >= 0x21 && code[0] < 0x7F && code[1] >= 0x21 && code[1] < 0x7F) {
        std::snprintf(shown, sizeof shown, "%c%c", code[0], code[1]);
    } else {
        std::snprintf(shown, sizeof shown, "%02X %02X", code[0], code[1]);
    }
    const CModelRow* named = ModelRowByCode(code);
    CFStringRef format = CopyLocalized(named ? "ModelReason" : "ModelUnknownReason");
    CFStringRef reason =
        CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format, shown, named ? named->modelName : "");
    CFRelease(format);
    return reason;
}

// What the printer said to the version query after the stamp.
enum class CStoredCheck { kConfirmed, kOlder, kNoAnswer };

constexpr int kCheckAttempts = 5;        // the first query and up to four more,
constexpr int kCheckIntervalTicks = 30;  // half a second apart: about two seconds in all

// A wait of some ticks during which the windows stay drawn and answer.
void WaitTicks(int ticks) {
    for (int i = 0; i < ticks; ++i) {
        sleep(100UL);
        RunPendingEventsExceptInput();
    }
}

// Asks the printer, on the update's connection, which version it now holds;
// a printer may take a moment to store the stamp, so an older answer is asked
// again. The last answer goes into `reported` (8 bytes, as the version reply).
CStoredCheck CheckStoredVersion(const CModelRow* row, const char* target, char* reported) {
    CStoredCheck outcome = CStoredCheck::kNoAnswer;
    for (int attempt = 0; attempt < kCheckAttempts; ++attempt) {
        if (attempt > 0) WaitTicks(kCheckIntervalTicks);
        char reply[8] = {};
        // A printer that does not answer is not asked again: each unanswered
        // query costs its whole read budget.
        if (QueryPrinterVersion(mptrUsb, row, reply) != kUsbSuccess) break;
        std::memcpy(reported, reply, sizeof reply);
        reported[7] = '\0';
        if (!StoredVersionIsOlder(reported + 1, target)) return CStoredCheck::kConfirmed;
        outcome = CStoredCheck::kOlder;
    }
    return outcome;
}

}  // namespace

bool& gConnect = gWait.connected;

CMainWindow::CMainWindow(int selectionIndex)
    : mModelName{},
      mRow(ModelRowByIndex(selectionIndex)),
      mWindow(nullptr),
      mPrinterVersion{},
      mTargetVersion{} {
    if (!mRow) return;  // no window for a model the catalogue does not have

    IBNibRef nib = nullptr;
    if (CreateNibReference(CFSTR("main"), &nib) != noErr) return;
    OSStatus created = CreateWindowFromNib(nib, CFSTR("MainWindow"), &mWindow);
    DisposeNibReference(nib);
    if (created != noErr || !mWindow) {
        mWindow = nullptr;
        return;
    }

    mptrUsb = new CUsb;
    mptrProgressBarWindow = new CProgressBarWindow;
    mptrMainWindow = this;

    InstallEventHandler(GetWindowEventTarget(mWindow), NewEventHandlerUPP(EventHandlerProc),
                        sizeof kEvents / sizeof kEvents[0], kEvents, nullptr, nullptr);

    CFStringRef model =
        CFStringCreateWithCString(kCFAllocatorDefault, mRow->modelName, kCFStringEncodingMacRoman);
    mptrUsb->SetDeviceInf(CFSTR("Kestrova"), model, CFSTR(""));
    CFRelease(model);
    std::strcpy(mModelName, mRow->modelName);

    CFStringRef format = CopyLocalized("WindowTitle");
    CFStringRef title = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format, mModelName);
    SetWindowTitleWithCFString(mWindow, title);
    CFRelease(format);
    CFRelease(title);

    mptrUsb->mProgressBarWindow = mptrProgressBarWindow;
    // Only forward: the bar never moves back within a run. Between the pieces
    // of a long data block the windows are drawn and answer the desktop.
    mptrUsb->mMoveProgress = [](CProgressBarWindow* window, SInt16 value) {
        if (value > window->mNowProgressValue) window->SetNowProgressValue(value);
        RunPendingEventsExceptInput();
    };

    if (mptrUsb->TestComm() != kUsbSuccess) {
        gWait.connected = false;
        SetFormattedText(mWindow, gStaticText1ControlID, "AcquiringMessage", mModelName);
        ShowWaitingSecondLine(mWindow, *mptrUsb, mModelName, true);
        SetUnformattedText(mWindow, gStaticText4ControlID, "PowerOnMessage");
        DeactivateControl(Control(mWindow, gUpdateButtonControlID));
        ShowControl(Control(mWindow, gCancelButtonControlID));
        InstallEventLoopTimer(GetCurrentEventLoop(), 1.0 * kEventDurationSecond, 1.0 * kEventDurationSecond,
                              NewEventLoopTimerUPP(myTimerEventHandler), nullptr, &gWait.timer);
        // A printer plugged in is probed at once, not at the next tick; where
        // the bus cannot tell of arrivals the timer alone finds it.
        USBInstallArrivalHandler(myArrivalHandler, nullptr);
    } else {
        gWait.connected = true;
        if (GetVersion() != 0) QuitApplicationEventLoop();
    }

    ShowWindow(mWindow);
}

CMainWindow::~CMainWindow() {
    StopWaiting();
    if (mptrProgressBarWindow) delete mptrProgressBarWindow;
    if (mptrUsb) delete mptrUsb;
    mptrProgressBarWindow = nullptr;
    mptrUsb = nullptr;
    if (mWindow) DisposeWindow(mWindow);
    if (mptrMainWindow == this) mptrMainWindow = nullptr;
}

void CMainWindow::ShowErrorMessage(const char* key, int code, bool, CFStringRef reason) {
    if (!key) return;
    CAlert alert;
    if (reason) {
        alert.SetExplanation(reason);
    } else if (mptrUsb && (std::strcmp(key, "TransmitError") == 0 || std::strcmp(key, "UpdateError") == 0)) {
        CFStringRef usbReason = CopyUsbReason(mptrUsb->mLastResult, code);
        alert.SetExplanation(usbReason);
        CFRelease(usbReason);
    }
    char buffer[256];
    std::strncpy(buffer, key, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    CFStringRef keyString =
        CFStringCreateWithCString(kCFAllocatorDefault, buffer, kCFStringEncodingMacJapanese);
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), keyString, keyString, nullptr);
    // A text too long for the buffer is cut at a character boundary.
    CFStringGetCString(text, buffer, 255, kCFStringEncodingMacJapanese);
    CFStringRef message =
        CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%s%d )"), buffer, code);
    alert.SetMessage(message);
    alert.ShowStopAlert();
    CFRelease(keyString);
    CFRelease(text);
    CFRelease(message);
}

int CMainWindow::ShowCheckFailure(const CPrinterCheck& check) {
    switch (check.failedStep) {
        case kCheckPassed:
            return 0;
        case kCheckModelCode: {
            CFStringRef reason = CopyModelReason(check.modelCode);
            ShowErrorMessage("ModelError", 0, false, reason);
            CFRelease(reason);
            return -1;
        }
        case kCheckStatus:
        case kCheckVersion:
            break;
    }
    ShowErrorMessage("TransmitError", mptrUsb->mLastIOReturn, false);
    return check.result;
}

int CMainWindow::CheckStatus() { return ShowCheckFailure(CheckPrinterStatus(mptrUsb, mRow)); }

int CMainWindow::GetVersion() {
    const CPrinterCheck check = CheckPrinterVersion(mptrUsb, mRow);
    // The window keeps the reply as it came once the query ran, even a short one.
    if (check.failedStep == kCheckPassed || check.failedStep == kCheckVersion) {
        std::memcpy(mPrinterVersion, check.printerVersion, sizeof mPrinterVersion);
    }
    const int result = ShowCheckFailure(check);
    if (result != 0) return result;

    std::memcpy(mTargetVersion, check.target, kVersionLength + 1);
    const char* storedVersion = mPrinterVersion + 1;

    if (check.updateNeeded) {
        SetFormattedText(mWindow, gStaticText1ControlID, "UpdateNeedMessage1", mModelName);
        SetFormattedText(mWindow, gStaticText2ControlID, "UpdateNeedMessage2", storedVersion, mTargetVersion);
        SetUnformattedText(mWindow, gStaticText4ControlID, "DontPowerOffMessage");
        ActivateControl(Control(mWindow, gUpdateButtonControlID));
    } else {
        SetFormattedText(mWindow, gStaticText1ControlID, "VersionMessage", mModelName, storedVersion);
        SetText(mWindow, gStaticText2ControlID, CFStringCreateCopy(kCFAllocatorDefault, CFSTR("")));
        ShowControl(Control(mWindow, gStaticText3ControlID));
        HideControl(Control(mWindow, gStaticText4ControlID));
        HideControl(Control(mWindow, gUpdateButtonControlID));
        ShowControl(Control(mWindow, gOKButtonControlID));
    }
    HideControl(Control(mWindow, gCancelButtonControlID));
    return 0;
}

int CMainWindow::UpdatePaper3100() {
    if (gWait.updating) return eventNotHandledErr;
    gWait.updating = true;
    const int result = Update();
    gWait.updating = false;
    return result;
}

int CMainWindow::Update() {
    // One transaction: the printer that passed the status check is held (its
    // interface claimed) until the version check after the stamp, so no other
    // program's job reaches it in between.
    CUsbTransaction transaction(mptrUsb);
    UInt8 stamp[17] = {0x1B, 0x69, 0x61, 0x01, 0x55, 0x0B, 0x03, 0x10, 0x07};
    std::memcpy(stamp + 9, mTargetVersion, kVersionLength);
    stamp[15] = 0x20;
    stamp[16] = 0x20;

    mptrProgressBarWindow->Start(100, 0, false, true);
    int result = CheckStatus();
    mptrProgressBarWindow->SetNowProgressValue(5);
    if (result != 0) {
        mptrProgressBarWindow->End(true);
        return result;
    }

    // The whole file is read before anything is sent: a file that cannot be
    // read, is empty or too large leaves the printer untouched.
    const char* fileName = DataFileFor(mRow, mPrinterVersion);
    Str255 name = {};
    if (fileName) {
        name[0] = UInt8(std::strlen(fileName));
        std::memcpy(name + 1, fileName, name[0]);
    }
    SInt16 volume = 0;
    SInt32 folder = 0;
    FSSpec spec{};
    HGetVol(nullptr, &volume, &folder);
    FSMakeFSSpec(volume, folder, name, &spec);

    SInt16 file = 0;
    SInt32 length = 0;
    UInt8* data = nullptr;
    OSErr fileResult = FSpOpenDF(&spec, fsRdPerm, &file);
    if (fileResult == noErr) {
        fileResult = GetEOF(file, &length);
        if (fileResult == noErr && length <= 0) fileResult = eofErr;
        if (fileResult == noErr) {
            data = new (std::nothrow) UInt8[size_t(length)];
            if (!data) fileResult = memFullErr;
        }
        if (fileResult == noErr) {
            SInt32 count = length;
            fileResult = FSRead(file, &count, data);
        }
        FSClose(file);
    }
    if (fileResult != noErr) {
        delete[] data;
        CFStringRef reason = CopyFileReason(fileResult, fileName, spec);
        ShowErrorMessage("FileError", fileResult, false, reason);
        CFRelease(reason);
        mptrProgressBarWindow->End(true);
        return fileResult;
    }

    result = mptrUsb->SetSettings(kPrefixCommand, sizeof kPrefixCommand, nullptr, 0, nullptr);
    if (result == kUsbSuccess) {
        mptrProgressBarWindow->SetNowProgressValue(35);
        // The bar follows the bytes of the data block from 35 toward 89.
        mptrUsb->SetProgressRange(35, 89);
        result = mptrUsb->SetSettings(data, length, nullptr, 0, nullptr);
        mptrUsb->SetProgressRange(0, 0);
    }
    delete[] data;  // held once, only as long as it is needed
    if (result == kUsbSuccess) {
        // Never back within a run: 35 only where the data did not move it on.
        if (mptrProgressBarWindow->mNowProgressValue < 35) mptrProgressBarWindow->SetNowProgressValue(35);
        result = mptrUsb->SetSettings(stamp, sizeof stamp, nullptr, 0, nullptr);
    }
    if (result != kUsbSuccess) {
        ShowErrorMessage("UpdateError", mptrUsb->mLastIOReturn, false);
        mptrProgressBarWindow->End(true);  // a window left up would say the update still runs
        return result;
    }
    mptrProgressBarWindow->SetNowProgressValue(90);

    char reported[8] = {};
    const CStoredCheck check = CheckStoredVersion(mRow, mTargetVersion, reported);
    if (check == CStoredCheck::kOlder) {
        // Sent, but not stored: the window offers the update again.
        SetFormattedText(mWindow, gStaticText1ControlID, "UpdateNotStoredMessage1", mModelName);
        SetFormattedText(mWindow, gStaticText2ControlID, "UpdateNotStoredMessage2", reported + 1,
                         mTargetVersion);
        mptrProgressBarWindow->End(true);
        return 0;
    }
    if (check == CStoredCheck::kConfirmed) {
        SetFormattedText(mWindow, gStaticText1ControlID, "UpdateCompleteMessage1", mModelName,
                         mTargetVersion);
        SetFormattedText(mWindow, gStaticText2ControlID, "UpdateConfirmedMessage", reported + 1);
    } else {
        SetFormattedText(mWindow, gStaticText1ControlID, "UpdateUncheckedMessage1", mModelName,
                         mTargetVersion);
        SetUnformattedText(mWindow, gStaticText2ControlID, "UpdateUncheckedMessage2");
    }
    ShowControl(Control(mWindow, gStaticText3ControlID));
    HideControl(Control(mWindow, gStaticText4ControlID));
    HideControl(Control(mWindow, gUpdateButtonControlID));
    ShowControl(Control(mWindow, gOKButtonControlID));

    mptrProgressBarWindow->End(true);
    return 0;
}

OSStatus EventHandlerProc(EventHandlerCallRef, EventRef event, void*) {
    if (GetEventClass(event) == kEventClassControl && GetEventKind(event) == kEventControlHit) {
        ControlRef control = nullptr;
        GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr, sizeof control, nullptr,
                          &control);
        ControlID id{};
        GetControlID(control, &id);
        if (id.id == kUpdateButtonNumber) return mptrMainWindow->UpdatePaper3100();
        return eventNotHandledErr;
    }
    if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowClose) {
        QuitApplicationEventLoop();
        return noErr;
    }
    return eventNotHandledErr;
}

void myTimerEventHandler(EventLoopTimerRef, void*) {
    if (gWait.connected || gWait.probing) return;
    gWait.probing = true;
    const int probe = mptrUsb->TestComm();
    gWait.probing = false;
    if (probe != kUsbSuccess) {
        ShowWaitingSecondLine(mptrMainWindow->mWindow, *mptrUsb, mptrMainWindow->mModelName, false);
        return;
    }
    gWait.connected = true;
    StopWaiting();
    if (mptrMainWindow->GetVersion() != 0) QuitApplicationEventLoop();
}

void myArrivalHandler(void*) { myTimerEventHandler(nullptr, nullptr); }
