// The update window for one model and everything it does with the printer.
#include "src/CMainWindow.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files/files.h"
#include "platform/strings/strings.h"
#include "platform/trace/terminal_text.h"
#include "src/CAlert.h"
#include "src/CDeviceText.h"
#include "src/CFailureText.h"
#include "src/CPaperUpdate.h"
#include "src/CProgressBarWindow.h"

CMainWindow* mptrMainWindow = nullptr;
CUsb* mptrUsb = nullptr;
CProgressBarWindow* mptrProgressBarWindow = nullptr;

#ifndef LMUP_VERSION
#define LMUP_VERSION "unknown"
#endif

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

constexpr size_t kVersionLength = 6;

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
    // An empty line takes no room; a printer that refused access is on, so
    // the power-on line would send the user the wrong way.
    const bool empty = !wanted.accessRefused && !wanted.inUse && !wanted.otherModel;
    (empty ? HideControl : ShowControl)(Control(window, gStaticText2ControlID));
    (wanted.accessRefused ? HideControl : ShowControl)(Control(window, gStaticText4ControlID));
    gWait.secondLineShown = wanted;
}

// A wait of some ticks during which the windows stay drawn and answer.
void WaitTicks(int ticks) {
    for (int i = 0; i < ticks; ++i) {
        sleep(100UL);
        RunPendingEventsExceptInput();
    }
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

namespace {

// The line under an alert: the caller's, else the one the link's last failure
// calls for (TransmitError, UpdateError), else none.
CFStringRef CopyExplanation(const char* key, int code, CFStringRef reason) {
    if (reason) return CFStringCreateCopy(kCFAllocatorDefault, reason);
    if (mptrUsb && (std::strcmp(key, "TransmitError") == 0 || std::strcmp(key, "UpdateError") == 0))
        return CopyUsbReason(mptrUsb->mLastResult, code, mptrUsb->mReplyReceived, mptrUsb->mReplyDue);
    return nullptr;
}

}  // namespace

void CMainWindow::ShowErrorMessage(const char* key, int code, bool, CFStringRef reason, CFStringRef details) {
    if (!key) return;
    CAlert alert;
    CFStringRef explanation = CopyExplanation(key, code, reason);
    alert.SetExplanation(explanation);
    alert.SetDetails(details);
    CFStringRef message = CopyAlertMessage(key, code);
    alert.SetMessage(message);
    alert.ShowStopAlert();
    CFRelease(message);
    CFRelease(explanation);
}

void CMainWindow::ShowFailure(const char* key, int code, CFStringRef reason, const CFailureSite& site) {
    CFStringRef details = CopyDetails(key, code, reason, site);
    ShowErrorMessage(key, code, false, reason, details);
    CFRelease(details);
}

CFStringRef CMainWindow::CopyDetails(const char* key, int code, CFStringRef reason,
                                     const CFailureSite& site) const {
    CFStringRef explanation = CopyExplanation(key, code, reason);
    CAlertFacts facts;
    facts.programVersion = LMUP_VERSION;
    facts.model = mModelName;
    std::string modelCode;
    if (site.modelCode) {
        const CModelRow* named = ModelRowByCode(site.modelCode);
        modelCode = ModelCodeText(site.modelCode) + (named ? std::string(" (") + named->modelName + ")" : "");
        facts.modelCode = modelCode.c_str();
    }
    std::string serial, place;
    if (mptrUsb) {
        const UsbPrinterIdentity& printer =
            mptrUsb->mBound ? mptrUsb->mBoundPrinter : mptrUsb->mPendingPrinter;
        serial = Printable(Utf8(printer.serialNumber));
        if (printer.placeKnown) place = PlaceText(printer);
    }
    CFStringRef serialString = serial.empty() ? nullptr
                                              : CFStringCreateWithCString(kCFAllocatorDefault, serial.c_str(),
                                                                          kCFStringEncodingUTF8);
    facts.serialNumber = serialString;
    if (!place.empty()) facts.place = place.c_str();
    // The versions once the query has answered.
    const std::string stored = VersionText(mPrinterVersion + 1, kVersionLength);
    if (mTargetVersion[0]) {
        facts.storedVersion = stored.c_str();
        facts.targetVersion = mTargetVersion;
    }
    facts.stepKey = site.stepKey;
    facts.key = key;
    facts.code = code;
    facts.codeName = CodeName(key, code);
    facts.reason = site.reasonOnOneLine ? site.reasonOnOneLine : explanation;
    CFStringRef folder = nullptr, searched = nullptr;
    if (site.dataFile && site.dataSpec) {
        facts.dataFile = site.dataFile;
        if (site.dataSpec->parID > 0) {
            folder = FSCopySpecFolder(site.dataSpec);
        } else {
            searched = FSCopySearchedFolders();
        }
        facts.dataFolder = folder;
        facts.foldersLookedIn = searched;
    }
    CFStringRef details = CopyAlertDetails(facts);
    CFRelease(folder);
    CFRelease(searched);
    CFRelease(serialString);
    CFRelease(explanation);
    return details;
}

int CMainWindow::ShowCheckFailure(const CPrinterCheck& check) {
    switch (check.failedStep) {
        case kCheckPassed:
            return 0;
        case kCheckModelCode: {
            CFStringRef reason = CopyModelReason(check.modelCode);
            CFailureSite site;
            site.stepKey = "StepStatus";
            site.modelCode = check.modelCode;
            ShowFailure("ModelError", 0, reason, site);
            CFRelease(reason);
            return -1;
        }
        case kCheckStatus:
        case kCheckVersion:
            break;
    }
    CFailureSite site;
    site.stepKey = check.failedStep == kCheckStatus ? "StepStatus" : "StepVersion";
    ShowFailure("TransmitError", mptrUsb->mLastIOReturn, nullptr, site);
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
    // Six bytes of any value: shown as the bytes they are, never as a stand-in character.
    const std::string stored = VersionText(mPrinterVersion + 1, kVersionLength);
    const char* storedVersion = stored.c_str();

    if (check.updateNeeded) {
        SetFormattedText(mWindow, gStaticText1ControlID, "UpdateNeedMessage1", mModelName);
        SetFormattedText(mWindow, gStaticText2ControlID, "UpdateNeedMessage2", storedVersion, mTargetVersion);
        ShowControl(Control(mWindow, gStaticText2ControlID));
        SetUnformattedText(mWindow, gStaticText4ControlID, "DontPowerOffMessage");
        ShowControl(Control(mWindow, gStaticText4ControlID));
        ActivateControl(Control(mWindow, gUpdateButtonControlID));
    } else {
        SetFormattedText(mWindow, gStaticText1ControlID, "VersionMessage", mModelName, storedVersion);
        SetText(mWindow, gStaticText2ControlID, CFStringCreateCopy(kCFAllocatorDefault, CFSTR("")));
        HideControl(Control(mWindow, gStaticText2ControlID));  // empty: no gap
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
    // The window answers through the link's waits as between the data's
    // pieces: its events start nothing while the update runs.
    gRunDuringWaits = RunPendingEventsExceptInput;
    const int result = Update();
    gRunDuringWaits = nullptr;
    gWait.updating = false;
    return result;
}

namespace {

// The window's view of the update: the progress window, the alerts, and the
// texts of how it ended.
class CWindowUpdate : public CPaperUpdateObserver {
public:
    CWindowUpdate(CMainWindow* window, const CModelRow* row) : mMain(window), mRow(row) {}

    void ProgressReached(SInt16 value) override {
        if (mptrProgressBarWindow->mNowProgressValue < value)
            mptrProgressBarWindow->SetNowProgressValue(value);
    }
    // Only forward: the bar never moves back within a run. Between the pieces
    // of a long data block the windows are drawn and answer the desktop.
    void DataSent(UInt32 sent, UInt32 total, SInt16 value) override {
        mptrProgressBarWindow->SetBytesSent(sent, total);
        ProgressReached(value);
        RunPendingEventsExceptInput();
    }
    // The check after the stamp takes up to two seconds: the window says so.
    void StepStarted(CUpdateStep step) override {
        if (step == kStepCheck) mptrProgressBarWindow->SetMessage(CFSTR("ProgressCheckingMessage"));
    }
    void Failed(const CUpdateResult& r) override {
        static const char* const kStepKeys[] = {"StepStatus", "StepFile",  "StepPrefix",
                                                "StepData",   "StepStamp", "StepVersion"};
        CFailureSite site;
        site.stepKey = kStepKeys[r.step];
        if (r.dataFile) {
            site.dataFile = r.dataFile;
            site.dataSpec = &r.dataSpec;
        }
        const char* key = FailureKey(r);
        if (std::strcmp(key, "ModelError") == 0) site.modelCode = r.modelCode;
        CFStringRef oneLine = CopyFailureReason(r);
        site.reasonOnOneLine = oneLine;
        // The window lists the folders looked in one per line.
        CFStringRef reason = CopyFailureReason(r, true);
        mMain->ShowFailure(key, r.code, reason, site);
        CFRelease(reason);
        CFRelease(oneLine);
    }
    void Wait(int ticks) override { WaitTicks(ticks); }
    void Finished(const CUpdateResult& r) override {
        WindowRef window = mMain->mWindow;
        const char* model = mRow->modelName;
        const char* target = mMain->mTargetVersion;
        const std::string reported = VersionText(r.reported + 1, kVersionLength);
        if (r.outcome == kUpdateNotStored) {
            // Sent, but not stored: the window offers the update again.
            SetFormattedText(window, gStaticText1ControlID, "UpdateNotStoredMessage1", model);
            SetFormattedText(window, gStaticText2ControlID, "UpdateNotStoredMessage2", reported.c_str(),
                             target);
        } else if (r.outcome == kUpdateConfirmed || r.outcome == kUpdateUnchecked) {
            if (r.outcome == kUpdateConfirmed) {
                SetFormattedText(window, gStaticText1ControlID, "UpdateCompleteMessage1", model, target);
                SetFormattedText(window, gStaticText2ControlID, "UpdateConfirmedMessage", reported.c_str());
            } else {
                SetFormattedText(window, gStaticText1ControlID, "UpdateUncheckedMessage1", model, target);
                SetUnformattedText(window, gStaticText2ControlID, "UpdateUncheckedMessage2");
            }
            ShowControl(Control(window, gStaticText3ControlID));
            HideControl(Control(window, gStaticText4ControlID));
            HideControl(Control(window, gUpdateButtonControlID));
            ShowControl(Control(window, gOKButtonControlID));
        }
        mptrProgressBarWindow->End(true);  // a window left up would say the update still runs
    }

private:
    CMainWindow* mMain;
    const CModelRow* mRow;
};

}  // namespace

int CMainWindow::Update() {
    mptrProgressBarWindow->Start(100, 0, false, true);
    CWindowUpdate view(this, mRow);
    CUpdateResult result;
    RunPaperUpdate(mptrUsb, mRow, mPrinterVersion, mTargetVersion, &view, &result);
    return result.result;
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
