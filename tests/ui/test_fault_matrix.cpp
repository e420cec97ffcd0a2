// The fault matrix: every step of a complete run (each open, write and read of
// the probe, the status check, the version query, the three sends and the
// check of what the printer then holds) under every fault of the virtual
// printer. Each cell expects the alert and number,
// or the wait, that the workflow calls for, nothing sent past the failure,
// nothing ever sent to a printer that was not identified, and a complete update
// once the fault is gone.
#include <gtest/gtest.h>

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
#include "tests/ui/fault_cells.h"
#include "tests/ui/fault_fixture.h"
#include "tests/ui/ui_test.h"

int lmupMain();  // the program's main(), built for the tests under this name

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;
using namespace lmtest;
using namespace lmtest::cells;

namespace {

class FaultMatrix : public FaultCellTest {
protected:
    FaultMatrix() : FaultCellTest("matrix"), installed(bus) {}

    void TearDown() override {
        closeWindow();
        FaultCellTest::TearDown();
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

        bool ended = RunInLoop([] { new CMainWindow(4); });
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
    std::shared_ptr<VirtualPrinter> other, printer;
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
