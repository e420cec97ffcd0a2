// Renders every window in English and in Japanese to PNG files, in the states
// the program puts them in, for looking at the layout by eye.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/strings/strings.h"
#include "platform/toolkit/testing.h"
#include "src/CAlert.h"
#include "src/CProgressBarWindow.h"
#include "src/CSelectDialog.h"
#include "tests/languages.h"

namespace test = lmup::toolkit::test;

namespace {

// Controls are found by signature and number together, so every number used below must exist in
// the nib under this same signature.
ControlID id(SInt32 number) { return ControlID{FourCC("lmUP"), number}; }

// The text stays the caller's: callers release their string right after this call.
void setText(WindowRef window, SInt32 number, CFStringRef text) {
    ControlRef control = nullptr;
    const ControlID wanted = id(number);
    GetControlByID(window, &wanted, &control);
    // The data is the CFStringRef itself, so the size is that of the reference and its address is
    // passed, not the characters.
    SetControlData(control, 0, kControlStaticTextCFStringTag, sizeof text, &text);
    Draw1Control(control);
}

// The localized text of key, formatted with up to two 8-bit arguments.
CFStringRef text(const char* key, const char* a = nullptr, const char* b = nullptr) {
    // The key doubles as the fallback value, so a key with no translation shows up in the picture
    // as the key itself.
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFStringRef format = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k, k, nullptr);
    // Arguments fill from the left: b counts only together with a. They are C strings, so the
    // localized formats must take them with %s, not %@. The caller owns the result and must
    // release it.
    CFStringRef result = b   ? CFStringCreateWithFormat(nullptr, nullptr, format, a, b)
                         : a ? CFStringCreateWithFormat(nullptr, nullptr, format, a)
                             : CFStringCreateWithFormat(nullptr, nullptr, format);
    CFRelease(format);
    CFRelease(k);
    return result;
}

// op is a plain function pointer, so a lambda passed here must capture nothing. Activating and
// deactivating go through lambdas because those Carbon calls return a status, which this signature
// has no place for.
void control(WindowRef window, SInt32 number, void (*op)(ControlRef)) {
    ControlRef c = nullptr;
    const ControlID wanted = id(number);
    GetControlByID(window, &wanted, &c);
    op(c);
}

// A picture that can't be written is reported on stderr and the run goes on with the next one.
void shoot(WindowRef window, const std::string& path) {
    if (!test::grab(window, path)) std::fprintf(stderr, "ui_shots: could not write %s\n", path.c_str());
    std::printf("%s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp/lmup-shots";
    // The result is ignored, so a folder left by an earlier run is used again. Only the last part
    // of the path is created; its parent must exist.
    mkdir(folder.c_str(), 0755);
    for (const std::string& language : lmtest::Languages()) {
        // The language must be set before the nib is opened and any text is looked up, since both
        // are localized as they load.
        lmup::strings::setUserLanguages({language});
        test::reset();
        // Nothing here advances the timers, so the pictures don't depend on how long the run
        // takes.
        test::useManualTimers(true);
        // For the language "en" and the default folder, the first picture is
        // /tmp/lmup-shots/en-select.png.
        const std::string prefix = folder + "/" + language + "-";
        IBNibRef nib = nullptr;
        if (CreateNibReference(CFSTR("main"), &nib) != noErr) return 1;
        SetMenuBarFromNib(nib, CFSTR("MenuBar"));
        WindowRef dialog = nullptr, main = nullptr;
        CreateSelectDialog(nib, &dialog);
        CreateWindowFromNib(nib, CFSTR("MainWindow"), &main);
        // The windows outlive the nib reference, which is needed only to create them.
        DisposeNibReference(nib);

        ShowWindow(dialog);
        shoot(dialog, prefix + "select.png");
        HideWindow(dialog);

        // Waiting for the printer.
        CFStringRef title = text("WindowTitle", "LM-230KS");
        SetWindowTitleWithCFString(main, title);
        CFRelease(title);
        CFStringRef t1 = text("AcquiringMessage", "LM-230KS"), t4 = text("PowerOnMessage");
        setText(main, 131, t1);
        setText(main, 132, CFSTR(""));
        setText(main, 134, t4);
        CFRelease(t1);
        CFRelease(t4);
        control(main, 128, [](ControlRef c) { DeactivateControl(c); });
        control(main, 130, ShowControl);
        ShowWindow(main);
        shoot(main, prefix + "main-waiting.png");

        // An update is needed.
        t1 = text("UpdateNeedMessage1", "LM-230KS");
        CFStringRef t2 = text("UpdateNeedMessage2", "V2.100", "V2.200");
        t4 = text("DontPowerOffMessage");
        setText(main, 131, t1);
        setText(main, 132, t2);
        setText(main, 134, t4);
        CFRelease(t1);
        CFRelease(t2);
        CFRelease(t4);
        control(main, 128, [](ControlRef c) { ActivateControl(c); });
        control(main, 130, HideControl);
        shoot(main, prefix + "main-update.png");

        CProgressBarWindow progress;
        // The bar's value and the byte counts are set separately: the first picture is taken
        // before any counts are given, the second has the bar at 62 with about half the bytes
        // sent.
        progress.Start(100, 0, false, true);
        progress.SetNowProgressValue(35);
        shoot(progress.mWindow, prefix + "progress.png");
        progress.SetNowProgressValue(62);
        progress.SetBytesSent(131072, 262217);
        shoot(progress.mWindow, prefix + "progress-bytes.png");
        progress.SetNowProgressValue(80);
        progress.SetBytesSent(2150000, 3400000);
        shoot(progress.mWindow, prefix + "progress-megabytes.png");
        progress.End(true);

        // Done.
        t1 = text("UpdateCompleteMessage1", "LM-230KS", "V2.200");
        t2 = text("UpdateCompleteMessage2");
        setText(main, 131, t1);
        setText(main, 132, t2);
        CFRelease(t1);
        CFRelease(t2);
        // These four changes stay in force for main-current.png, which replaces only the texts of
        // 131 and 132.
        control(main, 133, ShowControl);
        control(main, 134, HideControl);
        control(main, 128, HideControl);
        control(main, 129, ShowControl);
        shoot(main, prefix + "main-complete.png");

        // Up to date, on a fresh window.
        t1 = text("VersionMessage", "LM-3100", "V1.300");
        setText(main, 131, t1);
        setText(main, 132, CFSTR(""));
        CFRelease(t1);
        shoot(main, prefix + "main-current.png");

        for (const char* key : {"TransmitError", "UpdateError"}) {
            CFStringRef message = text(key);
            // The number and the closing bracket follow the localized message, so the text ends in
            // "-536870212 )".
            CFStringRef full =
                CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@%d )"), message, -536870212);
            CAlert alert;
            alert.SetMessage(full);
            const std::string path = prefix + "alert-" + key + ".png";
            // The handler must be in place before the alert is shown: it takes the picture while
            // the alert is up, then presses OK so that ShowStopAlert can return. It holds path by
            // reference, which lives until the end of this pass.
            test::onNextAlert([&](const test::Alert&) {
                test::grabAlert(path);
                test::clickAlertButton("OK");
            });
            alert.ShowStopAlert();
            std::printf("%s\n", path.c_str());
            // Released only once the alert has been answered, so the text is valid for as long as
            // it is on screen.
            CFRelease(full);
            CFRelease(message);
        }
    }
    test::reset();
    return 0;
}
