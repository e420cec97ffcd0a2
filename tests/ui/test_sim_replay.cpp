// lmup-sim --replay as a user runs it: lmup-sim's running host started on a
// recording of the window program (tests/recordings/window-*.jsonl), the
// program's window on its bus, Update pressed. The recorded update completes
// again, with lmup-sim's own stand-in file in place of the recorded data (a
// note, not a divergence); the recorded failure gives the same alert and
// number. lmup-sim starts one host for its process: ctest runs each test in
// a process of its own.
#include <gtest/gtest.h>

#include <QLabel>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "simulator/sim_host.h"
#include "simulator/sim_panel.h"
#include "src/CMainWindow.h"
#include "tests/program_end.h"
#include "tests/program_texts.h"
#include "tests/ui/ui_test.h"

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;
using namespace lmtest;

namespace {

class SimReplayTest : public UiTest {
protected:
    // The application object, and with it the host, only once the recording
    // is chosen.
    void SetUp() override {}

    // lmup-sim --replay <name>: the host made on the recording as the
    // application object starts.
    bool startOn(const std::string& name) {
        if (runningHost()) return false;
        std::string error;
        EXPECT_TRUE(lmup::host::replayRecording(LMUP_RECORDINGS "/" + name, error)) << error;
        ui::reset();
        UiTest::SetUp();
        return runningHost() && runningHost()->replay();
    }

    void TearDown() override {
        endProgram();
        UiTest::TearDown();
    }

    // The LM-3100's window, as the dialog's OK opens it, and its Update.
    static WindowRef openAndUpdate() {
        new CMainWindow(4);
        WindowRef w = mptrMainWindow ? mptrMainWindow->mWindow : nullptr;
        if (w) {
            EXPECT_TRUE(ui::press(w, kUpdate));
        }
        return w;
    }

    static std::string connection() {
        runningHost()->poll();
        return runningHost()->panel()->findChild<QLabel*>("connectionValue")->text().toStdString();
    }

    lmup::ticks::TestClock clock;  // pacing waits take no real time
};

#define START_ON(name)                                                 \
    if (!startOn(name))                                                \
        GTEST_SKIP() << "lmup-sim has one host per process: run this " \
                        "test in a process of its own (ctest does)";

TEST_F(SimReplayTest, ARecordedUpdateCompletesAgainWithTheStandInFile) {
    START_ON("window-update-lm3100.jsonl");
    WindowRef w = openAndUpdate();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(ui::alertsShown().empty());
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateCompleteMessage1", "LM-3100", "V2.300"));
    EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateConfirmedMessage", "V2.300"));

    const ReplayBus& bus = *runningHost()->replay();
    EXPECT_TRUE(bus.report().divergences().empty()) << bus.summary();
    ASSERT_EQ(bus.report().notes().size(), 1u) << bus.summary();
    EXPECT_NE(bus.report().notes().front().text.find("data block"), std::string::npos)
        << bus.report().notes().front().text;
    EXPECT_TRUE(bus.complete()) << bus.summary();
    EXPECT_NE(connection().find("\n1 note"), std::string::npos) << connection();
    EXPECT_EQ(connection().find("diverged"), std::string::npos) << connection();
}

TEST_F(SimReplayTest, ARecordedFailureGivesTheSameAlertAndNumber) {
    START_ON("window-update-stall-at-stamp.jsonl");
    WindowRef w = openAndUpdate();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(ui::alertsShown().size(), 1u);
    EXPECT_EQ(ui::alertsShown().front().text,
              Localized("UpdateError") + std::to_string(kIOUSBPipeStalled) + " )");
    EXPECT_TRUE(ui::controlEnabled(w, kUpdate));

    const ReplayBus& bus = *runningHost()->replay();
    EXPECT_TRUE(bus.report().divergences().empty()) << bus.summary();
    EXPECT_EQ(connection().find("diverged"), std::string::npos) << connection();
}

}  // namespace
