// Fuzzes the status and version replies through CMainWindow::GetVersion (and
// so the catalogue's check), on the real windows offscreen: the input picks
// the model, the printer's model code, status bytes, stored version, reply
// frame and how each reply comes (dropped, short, split, late). The result,
// the one alert and the decision are checked against the workflow's rules.
// Every input lays out the window and the alert, so this target is for the
// texts and the link; the decision alone, far faster, is fuzz_version_check.cpp.
#include <fuzzer/FuzzedDataProvider.h>

#include <QMessageBox>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "platform/toolkit/internal.h"
#include "platform/toolkit/testing.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CMainWindow.h"
#include "src/CModelCatalogue.h"

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

const ControlID kUpdate{FourCC("lmUP"), 128};
const ControlID kOK{FourCC("lmUP"), 129};

ControlRef Control(WindowRef window, const ControlID& id) {
    ControlRef control = nullptr;
    GetControlByID(window, &id, &control);
    return control;
}

// One window per model, made once: a window runs its version decision once in
// the program, but nothing in it stops it from running again.
struct ModelWindow {
    std::shared_ptr<VirtualPrinter> printer;
    CMainWindow* window = nullptr;
    CUsb* usb = nullptr;
    CProgressBarWindow* progress = nullptr;
};

// The alerts of one input, each dismissed at once by its OK button. Kept here
// rather than in the test support's history, which grows with every alert.
std::vector<std::string> gAlerts;

struct Fixture {
    lmup::ticks::TestClock clock;
    Bus bus;
    InstalledBus installed{bus};
    ModelWindow models[8];

    Fixture() {
        lmup::strings::setUserLanguages({"en"});
        ui::reset();
        ui::useManualTimers(true);
        lmup::toolkit::detail::setAlertHook([](QMessageBox* box) {
            // The message as composed, not as shown (which holds its closing group together).
            gAlerts.push_back(
                box->property(lmup::toolkit::detail::kAlertMessageProperty).toString().toStdString());
            lmup::toolkit::detail::dismissAlert(box);
        });
        gAlerts.reserve(4);
        bus.log().setEnabled(false);
        for (int i = 0; i < 8; ++i) models[i].printer = bus.plug(makePrinter(lmup::sim::Model(i)));
        for (int i = 0; i < 8; ++i) {
            models[i].window = new CMainWindow(i + 1);
            models[i].usb = mptrUsb;
            models[i].progress = mptrProgressBarWindow;
            Check(models[i].window->mWindow != nullptr);
        }
    }
};

enum class ReplyFault { kNone, kDrop, kShort, kSplit, kLate };

struct Reply {
    ReplyFault fault = ReplyFault::kNone;
    uint32_t amount = 0;
};

Reply ConsumeReply(FuzzedDataProvider& in) {
    Reply r;
    r.fault = ReplyFault(in.ConsumeIntegralInRange(0, 4));
    r.amount = in.ConsumeIntegralInRange<uint32_t>(0, 40);
    return r;
}

void Arm(FaultPlan& f, const Reply& r, uint32_t step) {
    switch (r.fault) {
        case ReplyFault::kNone:
            break;
        case ReplyFault::kDrop:
            f.dropReply(When::at(step));
            break;
        case ReplyFault::kShort:
            f.shortReply(r.amount, When::at(step));
            break;
        case ReplyFault::kSplit:
            f.splitReply(r.amount, When::at(step));
            break;
        case ReplyFault::kLate:
            f.delayReply(r.amount, When::at(step));
            break;
    }
}

// Whether a reply of `length` bytes comes whole within the read budget of
// 1000: eleven read attempts, the bytes of the last one counted.
bool Arrives(const Reply& r, uint32_t length) {
    switch (r.fault) {
        case ReplyFault::kNone:
            return true;
        case ReplyFault::kDrop:
            return false;
        case ReplyFault::kShort:
            return r.amount >= length;
        case ReplyFault::kSplit: {
            const uint32_t reads = r.amount < 1 ? 1 : r.amount > length ? length : r.amount;
            return reads <= 11;
        }
        case ReplyFault::kLate:
            return r.amount + 1 <= 11;
    }
    return false;
}

std::string Target(int index, const char* stored) {
    const bool v2 = stored[0] == 'V' && stored[1] == '2';
    switch (index) {
        case 3:
            return v2 ? "V2.200" : "V1.500";
        case 4:
            return v2 ? "V2.300" : "V1.300";
        case 6:
        case 7:
        case 8:
            return "V1.200";
        default:
            return "V1.500";
    }
}

std::string AlertText(const char* key, int code) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFStringRef t = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k, k, nullptr);
    std::string s = std::string(lmStringUtf8(t)) + std::to_string(code) + " )";
    CFRelease(k);
    CFRelease(t);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;  // the windows live for the run, as in the program
    FuzzedDataProvider in(data, size);
    const int index = in.ConsumeIntegralInRange(1, 8);
    ModelWindow& m = fixture->models[index - 1];
    mptrMainWindow = m.window;
    mptrUsb = m.usb;
    mptrProgressBarWindow = m.progress;

    VirtualPrinter& printer = *m.printer;
    printer.faults().clear();
    const CModelRow* row = ModelRowByIndex(index);
    UInt8 code[2] = {UInt8(row->modelCode[0]), UInt8(row->modelCode[1])};
    if (in.ConsumeBool()) {
        code[0] = in.ConsumeIntegral<UInt8>();
        code[1] = in.ConsumeIntegral<UInt8>();
    }
    printer.setModelCode(code[0], code[1]);
    std::array<uint8_t, kStatusReplyLength> fill{};
    std::vector<uint8_t> fillBytes = in.ConsumeBytes<uint8_t>(fill.size());
    std::copy(fillBytes.begin(), fillBytes.end(), fill.begin());
    printer.setStatusFill(fill);
    char stored[6] = {};
    std::vector<uint8_t> version = in.ConsumeBytes<uint8_t>(6);
    if (!version.empty()) std::memcpy(stored, version.data(), version.size());
    printer.setVersion(std::string_view(stored, 6));
    printer.setVersionReplyFrame(in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>());
    const Reply status = ConsumeReply(in), query = ConsumeReply(in);
    Arm(printer.faults(), status, 1);
    Arm(printer.faults(), query, 2);

    // Update inactive: only an update found needed activates it.
    WindowRef w = m.window->mWindow;
    DeactivateControl(Control(w, kUpdate));
    const bool updateShownBefore = ui::controlVisible(w, kUpdate);
    const bool okShownBefore = ui::controlVisible(w, kOK);

    gAlerts.clear();
    const int result = m.window->GetVersion();
    const bool updateActive = ui::controlEnabled(w, kUpdate);
    const bool updateShown = ui::controlVisible(w, kUpdate);
    const bool okShown = ui::controlVisible(w, kOK);
    const std::vector<std::string>& alerts = gAlerts;

    const bool codeMatches = code[0] == UInt8(row->modelCode[0]) && code[1] == UInt8(row->modelCode[1]);
    if (!Arrives(status, kStatusReplyLength)) {
        Check(result == kUsbErrRead);
        Check(alerts.size() == 1 && alerts[0] == AlertText("TransmitError", 0));
    } else if (!codeMatches) {
        Check(result == -1);
        Check(alerts.size() == 1 && alerts[0] == AlertText("ModelError", 0));
    } else if (!Arrives(query, kVersionReplyLength)) {
        Check(result == kUsbErrRead);
        Check(alerts.size() == 1 && alerts[0] == AlertText("TransmitError", 0));
    } else {
        Check(result == 0);
        Check(alerts.empty());
        Check(std::memcmp(m.window->mPrinterVersion + 1, stored, 6) == 0);
        Check(m.window->mPrinterVersion[7] == '\0');
        const std::string target = Target(index, stored);
        Check(target == m.window->mTargetVersion);
        const bool needed = std::memcmp(stored, target.data(), 6) < 0;
        Check(updateActive == needed);
        if (needed) {
            Check(updateShown == updateShownBefore && okShown == okShownBefore);
        } else {
            Check(!updateShown && okShown);
        }
    }
    // A failure changes no control.
    if (result != 0) Check(!updateActive && updateShown == updateShownBefore && okShown == okShownBefore);
    return 0;
}
