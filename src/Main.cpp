// Start-up and model selection: the menu bar, the selection dialog, the quit
// request and the application event loop.
#include "platform/toolkit/toolkit.h"
#include "src/CCommandLine.h"
#include "src/CMainWindow.h"
#include "src/CModelCatalogue.h"
#include "src/CSelectDialog.h"

WindowRef gSelectDialog = nullptr;

namespace {

constexpr OSType kSignature = FourCC("lmUP");
const ControlID gPrinterPopupControlID = {kSignature, 128};
const ControlID gOKButtonControlID = {kSignature, 129};

const EventTypeSpec kEvents[] = {{kEventClassControl, kEventControlHit}};

// One LM printer on the cable whose descriptors name a catalogue model is the
// likeliest choice; with none, or more than one, the first item stays.
SInt16 PreselectedIndex() {
    char models[2][32] = {};
    if (UsbListPrinterModels(CFSTR("Kestrova"), models, 2) != 1) return 1;
    const CModelRow* row = ModelRowByName(models[0]);
    return row ? SInt16(row->selectionIndex) : SInt16(1);
}

}  // namespace

OSErr QuitEventHandler(const AppleEvent*, AppleEvent*, long) {
    QuitApplicationEventLoop();
    return noErr;
}

OSStatus SelectWindowEventHandler(EventHandlerCallRef, EventRef event, void*) {
    ControlRef control = nullptr;
    GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr, sizeof control, nullptr,
                      &control);
    ControlID id{};
    GetControlID(control, &id);
    if (id.id == gOKButtonControlID.id) {
        ControlRef popup = nullptr;
        GetControlByID(gSelectDialog, &gPrinterPopupControlID, &popup);
        int selectionIndex = int(GetControlValue(popup));
        // The pop-up offers only catalogue models; anything else leaves the dialog up.
        if (ModelRowByIndex(selectionIndex)) {
            HideWindow(gSelectDialog);
            new CMainWindow(selectionIndex);  // records itself in mptrMainWindow and lives for the run
        }
    }
    return eventNotHandledErr;
}

namespace {

// The selection dialog and the application event loop: the run of the window.
int RunSelectionDialog() {
    IBNibRef nib = nullptr;
    OSStatus err = CreateNibReference(CFSTR("main"), &nib);
    if (err != noErr) return int(err);
    err = SetMenuBarFromNib(nib, CFSTR("MenuBar"));
    if (err != noErr) return int(err);
    err = CreateSelectDialog(nib, &gSelectDialog);
    DisposeNibReference(nib);
    if (err != noErr || !gSelectDialog) return err != noErr ? int(err) : 1;  // nothing to choose from

    ControlRef popup = nullptr;
    GetControlByID(gSelectDialog, &gPrinterPopupControlID, &popup);
    SetControlValue(popup, PreselectedIndex());

    int quitHandlerResult = AEInstallEventHandler(kCoreEventClass, kAEQuitApplication,
                                                  NewAEEventHandlerUPP(QuitEventHandler), 0, false);
    InstallEventHandler(GetWindowEventTarget(gSelectDialog), NewEventHandlerUPP(SelectWindowEventHandler),
                        sizeof kEvents / sizeof kEvents[0], kEvents, nullptr, nullptr);
    ShowWindow(gSelectDialog);
    RunApplicationEventLoop();
    return quitHandlerResult;
}

}  // namespace

// The command line first: --help, --version and --list open no window, and a
// run that cannot show one ends with a line that says why.
int main(int argc, char* argv[]) {
    CCommandLine commandLine(argc, argv);
    int status = 0;
    if (commandLine.Run(&status)) return status;
    return RunSelectionDialog();
}

#ifdef main
// Built for the tests, main is renamed; they start it as the desktop does, with
// no arguments.
int main() { return main(0, nullptr); }
#endif
