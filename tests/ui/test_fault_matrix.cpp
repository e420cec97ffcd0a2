// The fault matrix: every step of a complete run (each open, write and read of
// the probe, the status check, the version query, the three sends and the
// check of what the printer then holds) under every fault of the virtual
// printer. Each cell expects the alert and number,
// or the wait, that the workflow calls for, nothing sent past the failure,
// nothing ever sent to a printer that was not identified, and a complete update
// once the fault is gone.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CMainWindow.h"
#include "tests/program_end.h"
#include "tests/program_texts.h"
#include "tests/ui/ui_test.h"

int lmupMain();  // the program's main(), built for the tests under this name

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;
using namespace lmtest;

namespace {

// The exchanges of a complete run of an LM-3100 at V2.200, in order: the
// window's probe and version decision, then the update, which opens the
// printer once, at its status check, and holds it to the end of the check.
enum Exchange { kProbe, kStatus, kVersion, kUpdateStatus, kPrefix, kData, kStamp, kCheck, kExchanges };
const char* const kExchangeNames[] = {"probe",  "status", "version query", "update's status",
                                      "prefix", "data",   "version stamp", "check after the stamp"};
bool HasReply(Exchange e) { return e == kStatus || e == kVersion || e == kUpdateStatus || e == kCheck; }
bool Opens(Exchange e) { return e <= kUpdateStatus; }

enum StepKind { kOpen, kInitWrite, kCommandWrite, kRead };
const char* const kStepNames[] = {"open", "ESC @", "command", "read"};

enum Fault {
    kStall,          // the pipe in use halts (at an open: the identification's first request)
    kUnplug,         // the printer leaves the bus as the step starts
    kRefusedOpen,    // the printer interface cannot be claimed
    kRefusedAccess,  // the device refuses every request of the identification
    kNoReply,
    kShortReply,       // 5 bytes, then nothing
    kSplitReply,       // over 4 reads: within the budget of 10
    kSplitPastBudget,  // over 11 reads
    kLateReply,        // 10 empty reads first: the budget is spent before it comes
    kFaults
};
const char* const kFaultNames[] = {"stall",     "unplug",      "refused open", "refused access",
                                   "no reply",  "short reply", "split reply",  "split past budget",
                                   "late reply"};

bool Applies(StepKind step, Fault fault, Exchange e) {
    switch (step) {
        case kOpen:
            return fault == kStall || fault == kUnplug || fault == kRefusedOpen || fault == kRefusedAccess;
        case kInitWrite:
        case kCommandWrite:
            return fault == kStall || fault == kUnplug;
        case kRead:
            if (fault == kRefusedOpen || fault == kRefusedAccess) return false;
            // An 8-byte reply cannot come over more than 8 reads.
            if (fault == kSplitPastBudget) return e != kVersion && e != kCheck;
            return true;
    }
    return false;
}

const size_t kFileSize = 3000;

// What the printer receives in a complete run, write by write.
std::vector<Bytes> CleanRun(const Bytes& file) {
    const Bytes init = hexBytes("1b 40");
    return {init, hexBytes("00"),
            init, hexBytes("1b 69 53"),
            init, hexBytes("1b 69 61 01 55 0b 04 10"),
            init, hexBytes("1b 69 53"),
            init, hexBytes("1b 69 61 01"),
            init, file,
            init, hexBytes("1b 69 61 01 55 0b 03 10 07 56 32 2e 33 30 30 20 20"),
            init, hexBytes("1b 69 61 01 55 0b 04 10")};
}

enum class Outcome {
    kCompletes,    // the run goes on as if nothing happened
    kWaits,        // the window waits for the printer, no alert
    kEnds,         // the version decision's alert, then the program ends
    kUpdateFails,  // the update's alert; the window stays, Update active
    kUnchecked,    // the update went out, but the printer could not be asked what it holds
};

struct Expected {
    Outcome outcome;
    const char* key = nullptr;
    IOReturn code = 0;
    size_t writes = 0;  // successful writes of the first run: a prefix of CleanRun
};

// From the workflow's rules: a failed probe waits on; a failed status check or
// version query at the window's opening shows "TransmitError" with the link's
// code and ends; at the update, a failed status check shows "TransmitError",
// a failed send "UpdateError", and the window stays. The code is the failed
// step's: 0 when no printer matched or a reply did not come within its budget,
// the refusal's when a printer refused this user. A check after the stamp
// that gets no answer is told in the window, without an alert.
Expected Expect(Exchange e, StepKind step, Fault fault) {
    IOReturn code = 0;
    bool fails = true;
    switch (fault) {
        case kStall:
            code = step == kOpen ? 0 : kIOUSBPipeStalled;  // an unread identity matches nothing
            break;
        case kUnplug:
            code = step == kOpen ? 0 : kIOReturnNoDevice;
            break;
        case kRefusedOpen:
            code = kIOReturnNotPrivileged;
            break;
        case kRefusedAccess:
            code = kIOReturnNotPrivileged;  // passed over: not found, because it refused
            break;
        case kSplitReply:
            fails = false;
            break;
        default:  // the reply does not come whole within the budget
            code = 0;
            break;
    }
    // Writes done before the failure: two per earlier exchange, plus the ESC @
    // of this one when the open and that write went through. A halted or gone
    // pipe fails the ESC @ too, whose outcome the exchange ignores.
    size_t writes = size_t(e) * 2;
    if (step == kCommandWrite) writes += 1;
    if (step == kRead) writes += 2;
    if (!fails) return {Outcome::kCompletes, nullptr, 0, 16};
    switch (e) {
        case kCheck:
            return {Outcome::kUnchecked, nullptr, 0, writes};
        case kProbe:
            return {Outcome::kWaits, nullptr, 0, writes};
        case kStatus:
        case kVersion:
            return {Outcome::kEnds, "TransmitError", code, writes};
        case kUpdateStatus:
            return {Outcome::kUpdateFails, "TransmitError", code, writes};
        default:
            return {Outcome::kUpdateFails, "UpdateError", code, writes};
    }
}

// Arms the fault for one step, counting from a printer just plugged in: each
// exchange up to the update's status check opens the interface once and asks
// five control requests to identify it (device descriptor, three strings,
// device ID); every exchange writes ESC @ and its command, and the four with a
// reply read it in one read.
void Arm(VirtualPrinter& printer, Exchange e, StepKind step, Fault fault) {
    FaultPlan& f = printer.faults();
    const uint32_t exchange = uint32_t(e) + 1;
    const uint32_t firstControl = uint32_t(e) * 5 + 1;
    const uint32_t write = uint32_t(e) * 2 + (step == kCommandWrite ? 2 : 1);
    uint32_t reply = 0;
    if (HasReply(e)) reply = e == kStatus ? 1 : e == kVersion ? 2 : e == kUpdateStatus ? 3 : 4;
    switch (step) {
        case kOpen:
            if (fault == kStall) f.stall(kControlPipe, When::at(firstControl));
            if (fault == kUnplug) f.unplugAt(kControlPipe, firstControl);
            if (fault == kRefusedOpen) f.refuseOpen(kIOReturnNotPrivileged, When::at(exchange));
            if (fault == kRefusedAccess) f.failControl(kIOReturnNotPrivileged, When::at(firstControl));
            break;
        case kInitWrite:
        case kCommandWrite:
            if (fault == kStall) f.stall(kPrinterOutEndpoint, When::at(write));
            if (fault == kUnplug) f.unplugAt(kPrinterOutEndpoint, write);
            break;
        case kRead:
            if (fault == kStall) f.stall(kPrinterInEndpoint, When::at(reply));
            if (fault == kUnplug) f.unplugAt(kPrinterInEndpoint, reply);
            if (fault == kNoReply) f.dropReply(When::at(reply));
            if (fault == kShortReply) f.shortReply(5, When::at(reply));
            if (fault == kSplitReply) f.splitReply(4, When::at(reply));
            if (fault == kSplitPastBudget) f.splitReply(11, When::at(reply));
            if (fault == kLateReply) f.delayReply(10, When::at(reply));
            break;
    }
}

std::vector<StepKind> StepsOf(Exchange e) {
    std::vector<StepKind> steps;
    if (Opens(e)) steps.push_back(kOpen);
    steps.insert(steps.end(), {kInitWrite, kCommandWrite});
    if (HasReply(e)) steps.push_back(kRead);
    return steps;
}

class FaultMatrix : public UiFolderTest {
protected:
    FaultMatrix() : UiFolderTest("matrix"), installed(bus), clock(700) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UiFolderTest::SetUp());
        for (size_t i = 0; i < kFileSize; ++i) file.push_back(uint8_t((i * 167 + 13) & 0xff));
        std::ofstream("lmd3100v.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }

    void TearDown() override {
        closeWindow();
        UiFolderTest::TearDown();
    }

    void closeWindow() { lmtest::endProgram(); }

    // A fresh program state and bus: another model first on the bus, then the LM-3100.
    void fresh() {
        closeWindow();
        ui::reset();
        ui::useManualTimers(true);
        bus.unplugAll();
        bus.log().clear();
        other = bus.plug(makePrinter(Model::LM230KS));
        printer = bus.plug(makePrinter(Model::LM3100));
        printer->setVersion("V2.200");
    }

    // Runs fn inside the application event loop; true when the program ended
    // the loop itself, before the test's safety net did.
    bool runInLoop(std::function<void()> fn) {
        auto turns = std::make_shared<int>(100);
        auto fired = std::make_shared<bool>(false);
        auto watch = std::make_shared<std::function<void()>>();
        *watch = [turns, fired, weak = std::weak_ptr<std::function<void()>>(watch)] {
            if (*turns < 0) return;
            if (--*turns > 0) {
                if (auto again = weak.lock()) ui::post(*again);
                return;
            }
            *fired = true;
            QuitApplicationEventLoop();
        };
        ui::post([fn = std::move(fn), watch] {
            fn();
            ui::post(*watch);
        });
        RunApplicationEventLoop();
        *turns = -1;
        return !*fired;
    }

    WindowRef window() const { return mptrMainWindow ? mptrMainWindow->mWindow : nullptr; }
    bool updateOffered() const {
        return window() && ui::controlEnabled(window(), kUpdate) && ui::controlVisible(window(), kUpdate);
    }

    // Each version stamp the printer took follows, in its own exchange, the
    // whole data block, which follows the prefix.
    void expectStampsOnlyAfterWholeData() {
        const auto& commands = printer->commands();
        size_t block = 0;
        std::vector<size_t> blockAt(commands.size(), SIZE_MAX);
        for (size_t i = 0; i < commands.size(); ++i) {
            if (commands[i] == Command::DataBlock) blockAt[i] = block++;
        }
        for (size_t i = 0; i < commands.size(); ++i) {
            if (commands[i] != Command::VersionStamp) continue;
            ASSERT_GE(i, 4u);
            EXPECT_EQ(commands[i - 1], Command::Initialise);
            ASSERT_EQ(commands[i - 2], Command::DataBlock);
            EXPECT_EQ(printer->dataBlocks()[blockAt[i - 2]].length, file.size());
            EXPECT_EQ(commands[i - 3], Command::Initialise);
            EXPECT_EQ(commands[i - 4], Command::Prefix);
        }
    }

    void runCell(Exchange e, StepKind step, Fault fault) {
        fresh();
        Arm(*printer, e, step, fault);
        const Expected want = Expect(e, step, fault);

        bool ended = runInLoop([] { new CMainWindow(4); });
        ASSERT_NE(window(), nullptr);
        if (!ended && updateOffered()) ui::press(window(), kUpdate);

        // What the first run did.
        auto alerts = ui::alertsShown();
        if (want.key) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].text, Localized(want.key) + std::to_string(want.code) + " )");
        } else {
            EXPECT_TRUE(alerts.empty()) << alerts[0].text;
        }
        EXPECT_EQ(ended, want.outcome == Outcome::kEnds);
        if (want.outcome == Outcome::kWaits) {
            EXPECT_EQ(ui::text(window(), kText1), Formatted("AcquiringMessage", "LM-3100"));
            EXPECT_FALSE(ui::controlEnabled(window(), kUpdate));
        }
        if (want.outcome == Outcome::kUpdateFails) {
            EXPECT_TRUE(updateOffered());
            EXPECT_FALSE(ui::isVisible(ui::findWindow("ProgressBarWindow")));
        }
        std::vector<Bytes> clean = CleanRun(file);
        std::vector<Bytes> sent = bus.log().bulkOut(*printer);
        EXPECT_EQ(sent, std::vector<Bytes>(clean.begin(), clean.begin() + long(want.writes)))
            << bus.log().dump();
        const bool stamped = want.outcome == Outcome::kCompletes || want.outcome == Outcome::kUnchecked;
        EXPECT_EQ(printer->version(), stamped ? "V2.300" : "V2.200");
        // A failed exchange still closes the printer, so the next one can open it.
        EXPECT_FALSE(printer->attached() && printer->isOpen(printer->printerInterface()));

        // The fault is gone: the run goes on, or starts again, and completes.
        printer->faults().clear();
        if (!printer->attached()) bus.plug(printer);
        switch (want.outcome) {
            case Outcome::kWaits:
                ui::advanceTimers(1.0);
                ASSERT_TRUE(updateOffered());
                ui::press(window(), kUpdate);
                break;
            case Outcome::kEnds:
                closeWindow();
                ui::reset();
                ui::useManualTimers(true);
                new CMainWindow(4);
                ASSERT_TRUE(updateOffered());
                ui::press(window(), kUpdate);
                break;
            case Outcome::kUpdateFails:
                ui::press(window(), kUpdate);
                break;
            case Outcome::kCompletes:
            case Outcome::kUnchecked:
                break;
        }
        EXPECT_EQ(printer->version(), "V2.300");
        if (want.outcome == Outcome::kUnchecked) {
            EXPECT_EQ(ui::text(window(), kText1), Formatted("UpdateUncheckedMessage1", "LM-3100", "V2.300"));
            EXPECT_EQ(ui::text(window(), kText2), Formatted("UpdateUncheckedMessage2"));
        } else {
            EXPECT_EQ(ui::text(window(), kText1), Formatted("UpdateCompleteMessage1", "LM-3100", "V2.300"));
            EXPECT_EQ(ui::text(window(), kText2), Formatted("UpdateConfirmedMessage", "V2.300"));
        }
        EXPECT_FALSE(ui::controlVisible(window(), kUpdate));
        EXPECT_EQ(ui::alertsShown().size(), want.outcome == Outcome::kEnds ? 0u : alerts.size());
        expectStampsOnlyAfterWholeData();

        // Never anything for the printer that is not the one chosen.
        EXPECT_EQ(bus.log().openCount(*other), 0u);
        EXPECT_TRUE(bus.log().bulkOut(*other, true).empty());
    }

    Bus bus;
    InstalledBus installed;
    lmup::ticks::TestClock clock;
    std::shared_ptr<VirtualPrinter> other, printer;
    Bytes file;
};

TEST_F(FaultMatrix, EveryStepUnderEveryFault) {
    size_t steps = 0, cells = 0;
    for (int e = 0; e < kExchanges; ++e) {
        for (StepKind step : StepsOf(Exchange(e))) {
            ++steps;
            for (int fault = 0; fault < kFaults; ++fault) {
                if (!Applies(step, Fault(fault), Exchange(e))) continue;
                ++cells;
                SCOPED_TRACE(std::string(kExchangeNames[e]) + ", " + kStepNames[step] + ": " +
                             kFaultNames[fault]);
                runCell(Exchange(e), step, Fault(fault));
                if (HasFatalFailure()) return;
            }
        }
    }
    std::cout << "fault matrix: " << steps << " steps x " << int(kFaults) << " faults, " << cells
              << " cells that apply\n";
}

// The program from its dialog to the quit request, the printer plugged in
// while the window waits; in the sanitizer build the process must end without
// a leak of its own.
TEST_F(FaultMatrix, WholeProgramFromDialogToQuit) {
    fresh();
    bus.unplug(*printer);
    bool waited = false;
    ui::post([&] {
        WindowRef dialog = ui::findWindow("SelectDialog");
        ASSERT_TRUE(ui::choose(dialog, kPopup, 4));
        ASSERT_TRUE(ui::press(dialog, kSelectOK));
        waited = ui::text(window(), kText1) == Formatted("AcquiringMessage", "LM-3100");
        bus.plug(printer);
        ui::advanceTimers(1.0);
        ui::press(window(), kUpdate);
        ui::deliverQuitRequest();
    });
    EXPECT_EQ(lmupMain(), 0);
    EXPECT_TRUE(waited);
    EXPECT_EQ(printer->version(), "V2.300");
    EXPECT_TRUE(ui::alertsShown().empty());
}

}  // namespace
