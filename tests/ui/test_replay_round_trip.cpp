// Each cell of the fault matrix recorded and played back: the window program
// runs on the virtual printer with the fault armed, through the recording
// backend; then the same program runs on a replay of that recording. The
// replay must reach the same outcome (the same alert with the same number, the
// same wait or the same completion) with the same transfers on the wire, and
// nothing in it may diverge. A waiting window's probes, asked more or fewer
// times than recorded, are matched as repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "platform/trace/recording_backend.h"
#include "platform/usb/backend.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "simulator/recording.h"
#include "simulator/replay.h"
#include "src/CMainWindow.h"
#include "tests/program_end.h"
#include "tests/program_texts.h"
#include "tests/recorded.h"
#include "tests/ui/fault_cells.h"
#include "tests/ui/fault_fixture.h"
#include "tests/ui/ui_test.h"

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;
using lmup::trace::RecordingBackend;
using namespace lmtest;
using namespace lmtest::cells;

namespace {

// A wire entry as the device saw it, whichever device it was: what was asked,
// what came of it and the bytes moved.
std::string TransferText(const WireEntry& e) {
    char head[96];
    std::snprintf(head, sizeof head,
                  "kind %d if %u ep %02x value %u setup %02x %02x %04x %04x %u: %d, %llu bytes ", int(e.kind),
                  e.interface, e.endpoint, e.value, e.setup.bmRequestType, e.setup.bRequest, e.setup.wValue,
                  e.setup.wIndex, e.setup.wLength, int(e.result), static_cast<unsigned long long>(e.length));
    return head + toHex(e.bytes);
}

// What one run of the window did: what the user saw and what each device got.
struct Seen {
    bool ended = false;  // the program ended its event loop
    std::vector<std::string> alerts;
    std::string text1, text2;
    bool updateOffered = false;
    std::vector<Bytes> sent;  // bulk OUT to the LM-3100, failed writes included
    // Every transfer of each device, plugging aside: a replayed device leaves
    // the bus at the next walk, the virtual one at the fault itself.
    std::vector<std::string> printerWire, otherWire;
};

class ReplayRoundTrip : public FaultCellTest {
protected:
    ReplayRoundTrip() : FaultCellTest("roundtrip") {}

    void TearDown() override {
        endProgram();
        lmup::usb::setBackend(nullptr);
        FaultCellTest::TearDown();
    }

    static std::vector<std::string> transfersOf(const WireLog& log, const Device& device) {
        std::vector<std::string> out;
        for (const WireEntry& e : log.of(device))
            if (e.kind != WireKind::Plug && e.kind != WireKind::Unplug) out.push_back(TransferText(e));
        return out;
    }

    // The window opened on the backend installed, Update pressed when it is
    // offered, then `ticks` seconds of the window's timers.
    static Seen runWindow(const Bus& bus, const Device& printer, const Device& other, int ticks) {
        endProgram();
        ui::reset();
        ui::useManualTimers(true);
        Seen seen;
        seen.ended = RunInLoop([] { new CMainWindow(4); });
        if (!seen.ended && updateOffered()) ui::press(window(), kUpdate);
        for (int i = 0; i < ticks && !seen.ended; ++i) ui::advanceTimers(1.0);
        for (const ui::Alert& a : ui::alertsShown()) seen.alerts.push_back(a.text);
        if (window()) {
            seen.text1 = ui::text(window(), kText1);
            seen.text2 = ui::text(window(), kText2);
        }
        seen.updateOffered = updateOffered();
        endProgram();
        seen.sent = bus.log().bulkOut(printer, true);
        seen.printerWire = transfersOf(bus.log(), printer);
        seen.otherWire = transfersOf(bus.log(), other);
        return seen;
    }

    // The cell run on the virtual bus through the recording backend; the
    // recording's text.
    // No cell: the run without a fault. `keepAs` names the fixture of
    // tests/recordings/ the recording is kept as (with LMUP_WRITE_RECORDINGS).
    std::string record(const Cell* cell, int ticks, Seen& seen, const char* keepAs = nullptr) {
        Bus bus;
        auto other = bus.plug(makePrinter(Model::LM230KS));
        auto printer = bus.plug(makePrinter(Model::LM3100));
        printer->setVersion("V2.200");
        if (cell) Arm(*printer, cell->exchange, cell->step, cell->fault);
        Recorded recorded;
        RecordingBackend recording(&bus, recorded.sink(), {"0.1.0", "window", {}}, TestClockTime(clock));
        lmup::usb::setBackend(&recording);
        seen = runWindow(bus, *printer, *other, ticks);
        recording.end();
        lmup::usb::setBackend(nullptr);
        if (keepAs) recorded.keep(keepAs);
        return recorded.text();
    }
    std::string record(const Cell& cell, int ticks, Seen& seen, const char* keepAs = nullptr) {
        return record(&cell, ticks, seen, keepAs);
    }

    // The same program on a replay of the recording.
    std::unique_ptr<ReplayBus> replay(const std::string& text, int ticks, Seen& seen) {
        Recording recording;
        std::string error;
        EXPECT_TRUE(parseRecording(text, recording, error)) << error;
        EXPECT_TRUE(recording.ended);
        auto bus = std::make_unique<ReplayBus>(std::move(recording));
        auto printer = bus->replayDevice("1-2");
        auto other = bus->replayDevice("1-1");
        EXPECT_TRUE(printer && other);
        if (!printer || !other) return bus;
        lmup::usb::setBackend(bus.get());
        seen = runWindow(*bus, *printer, *other, ticks);
        lmup::usb::setBackend(nullptr);
        return bus;
    }

    static void expectSame(const Seen& replayed, const Seen& original) {
        EXPECT_EQ(replayed.ended, original.ended);
        EXPECT_EQ(replayed.alerts, original.alerts);
        EXPECT_EQ(replayed.text1, original.text1);
        EXPECT_EQ(replayed.text2, original.text2);
        EXPECT_EQ(replayed.updateOffered, original.updateOffered);
        EXPECT_EQ(replayed.sent, original.sent);
        EXPECT_EQ(replayed.printerWire, original.printerWire);
        EXPECT_EQ(replayed.otherWire, original.otherWire);
    }
};

// Every cell of the matrix; a waiting window goes on probing for three
// seconds of its timers.
TEST_F(ReplayRoundTrip, EveryCellReplaysToTheRecordedOutcomeWithTheSameWire) {
    {
        SCOPED_TRACE("no fault");
        Seen original, replayed;
        const std::string text = record(nullptr, 0, original, "window-update-lm3100");
        EXPECT_TRUE(original.alerts.empty());
        EXPECT_EQ(original.text2, Formatted("UpdateConfirmedMessage", "V2.300"));
        const auto bus = replay(text, 0, replayed);
        ASSERT_TRUE(bus);
        expectSame(replayed, original);
        EXPECT_TRUE(bus->report().events.empty()) << bus->summary();
        EXPECT_TRUE(bus->complete()) << bus->summary();
    }
    for (const Cell& cell : AllCells()) {
        SCOPED_TRACE(cell.name());
        const Expected want = Expect(cell.exchange, cell.step, cell.fault);
        const int ticks = want.outcome == Outcome::kWaits ? 3 : 0;
        Seen original, replayed;
        const bool kept = cell.exchange == kStamp && cell.step == kCommandWrite && cell.fault == kStall;
        const std::string text =
            record(cell, ticks, original, kept ? "window-update-stall-at-stamp" : nullptr);
        // The run recorded is the matrix's: its alert and number, or none.
        if (want.key) {
            EXPECT_EQ(original.alerts,
                      std::vector<std::string>{Localized(want.key) + std::to_string(want.code) + " )"});
        } else {
            EXPECT_TRUE(original.alerts.empty());
        }
        const auto bus = replay(text, ticks, replayed);
        ASSERT_TRUE(bus);
        expectSame(replayed, original);
        EXPECT_TRUE(bus->report().events.empty()) << bus->summary();
        EXPECT_TRUE(bus->complete()) << bus->summary();
        if (HasFailure()) return;
    }
}

// A window that waits probes on each second; its replay, longer or shorter
// than the recorded wait, plays the recorded probes as repeats: the same wait,
// nothing that diverges, and the probes' writes those recorded, repeated or
// cut short.
TEST_F(ReplayRoundTrip, AWaitLongerOrShorterThanRecordedPlaysTheProbesAsRepeats) {
    const std::string waiting = Formatted("AcquiringMessage", "LM-3100");
    bool anyWait = false;
    for (const Cell& cell : AllCells()) {
        if (Expect(cell.exchange, cell.step, cell.fault).outcome != Outcome::kWaits) continue;
        Seen original;
        const std::string text = record(cell, 4, original);
        // A fault that lasts one probe only ends the wait at the next.
        if (original.text1 != waiting) continue;
        anyWait = true;
        for (int ticks : {9, 1}) {
            SCOPED_TRACE(cell.name() + ", " + std::to_string(ticks) + " s of the recorded 4");
            Seen replayed;
            const auto bus = replay(text, ticks, replayed);
            ASSERT_TRUE(bus);
            EXPECT_EQ(replayed.text1, waiting);
            EXPECT_EQ(replayed.alerts, original.alerts);
            EXPECT_FALSE(replayed.updateOffered);
            EXPECT_FALSE(bus->report().diverged()) << bus->summary();
            const std::vector<Bytes>& shorter = ticks < 4 ? replayed.sent : original.sent;
            const std::vector<Bytes>& longer = ticks < 4 ? original.sent : replayed.sent;
            ASSERT_LE(shorter.size(), longer.size());
            EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin()));
            for (const Bytes& write : replayed.sent)
                EXPECT_NE(std::find(original.sent.begin(), original.sent.end(), write), original.sent.end());
            if (ticks > 4) {
                EXPECT_TRUE(bus->complete()) << bus->summary();
            }
            if (HasFailure()) return;
        }
    }
    EXPECT_TRUE(anyWait);
}

}  // namespace
