// Connecting at plug-in: a device plugged in while the window waits is probed
// at once from the event loop, once for each arrival; ticks and arrivals never
// run two probes at a time; a bus that cannot tell of arrivals leaves the
// one-second timer to find the printer.
#include <gtest/gtest.h>

#include <functional>

#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "platform/usb/usb.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CMainWindow.h"
#include "tests/program_end.h"
#include "tests/program_texts.h"
#include "tests/ui/ui_test.h"

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;
using namespace lmtest;

namespace {

// Counts the bus walks, one per probe that finds nothing, and runs a test's
// step at the next walk, after it has been made.
class WatchedBus : public Bus {
public:
    IOReturn listInterfaces(std::vector<lmup::usb::ServiceKey>& out) override {
        ++walks;
        IOReturn r = Bus::listInterfaces(out);
        if (auto step = std::exchange(afterNextWalk, nullptr)) step();
        return r;
    }
    int walks = 0;
    std::function<void()> afterNextWalk;
};

class ArrivalTest : public UiTest {
protected:
    ArrivalTest() : installed(bus), clock(500) {}

    void TearDown() override {
        endProgram();
        UiTest::TearDown();
    }

    WindowRef openWaiting() {
        new CMainWindow(4);
        EXPECT_FALSE(gConnect);
        return mptrMainWindow ? mptrMainWindow->mWindow : nullptr;
    }

    std::shared_ptr<VirtualPrinter> printer(const char* version = "V2.200") {
        auto p = makePrinter(Model::LM3100);
        p->setVersion(version);
        return p;
    }

    WatchedBus bus;
    InstalledBus installed;
    lmup::ticks::TestClock clock;
};

TEST_F(ArrivalTest, EachArrivalIsProbedOnceFromTheLoopAndAPrinterConnectsAtOnce) {
    WindowRef w = openWaiting();
    ASSERT_NE(w, nullptr);
    const int atStart = bus.walks;

    // Not from inside the plugging: the probe waits for the loop.
    bus.plug(makeKeyboard());
    EXPECT_EQ(bus.walks, atStart);
    ui::processEvents();
    EXPECT_EQ(bus.walks, atStart + 1);
    bus.plug(makeMassStorage());
    bus.plug(makeOtherMakersPrinter());
    ui::processEvents();
    ui::processEvents();
    EXPECT_EQ(bus.walks, atStart + 3);
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));

    auto p = bus.plug(printer());
    ui::processEvents();
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNeedMessage1", "LM-3100"));
    EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateNeedMessage2", "V2.200", "V2.300"));
    EXPECT_EQ(bus.log().bulkOut(*p),
              (std::vector<Bytes>{hexBytes("1b 40"), hexBytes("00"), hexBytes("1b 40"), hexBytes("1b 69 53"),
                                  hexBytes("1b 40"), hexBytes("1b 69 61 01 55 0b 04 10")}));

    // Connected: later arrivals probe nothing, and the timer is gone.
    const int connected = bus.walks;
    bus.plug(printer());
    ui::processEvents();
    EXPECT_EQ(ui::advanceTimers(2), 0);
    EXPECT_EQ(bus.walks, connected);
    EXPECT_EQ(bus.log().bulkOut(*p).size(), 6u);
}

TEST_F(ArrivalTest, ATickDuringAnArrivalsProbeStartsNoSecondOne) {
    WindowRef w = openWaiting();
    ASSERT_NE(w, nullptr);
    const int atStart = bus.walks;
    int ticks = -1;
    // The timer falls due while the arrival's probe runs (a loop run inside it).
    bus.afterNextWalk = [&] { ticks = ui::advanceTimers(1); };
    bus.plug(makeKeyboard());
    ui::processEvents();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(bus.walks, atStart + 1);
    // The timer goes on as before.
    EXPECT_EQ(ui::advanceTimers(1), 1);
    EXPECT_EQ(bus.walks, atStart + 2);
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));
}

TEST_F(ArrivalTest, APrinterPluggedDuringATicksProbeIsProbedOnceAfterIt) {
    WindowRef w = openWaiting();
    ASSERT_NE(w, nullptr);
    const int atStart = bus.walks;
    std::shared_ptr<VirtualPrinter> p;
    // After the tick's walk: that probe misses it, the arrival finds it.
    bus.afterNextWalk = [&] { p = bus.plug(printer()); };
    EXPECT_EQ(ui::advanceTimers(1), 1);
    EXPECT_EQ(bus.walks, atStart + 1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(bus.log().bulkOut(*p).empty());
    ui::processEvents();
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNeedMessage1", "LM-3100"));
    EXPECT_EQ(bus.log().bulkOut(*p).size(), 6u);
}

TEST_F(ArrivalTest, WithoutArrivalsTheTimerAloneFindsThePrinter) {
    bus.setReportsArrivals(false);
    WindowRef w = openWaiting();
    ASSERT_NE(w, nullptr);
    const int atStart = bus.walks;
    auto p = bus.plug(printer());
    ui::processEvents();
    EXPECT_EQ(bus.walks, atStart);
    EXPECT_TRUE(bus.log().bulkOut(*p).empty());
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));
    EXPECT_EQ(ui::advanceTimers(1), 1);
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNeedMessage1", "LM-3100"));
    EXPECT_EQ(bus.log().bulkOut(*p).size(), 6u);
}

// The handler and the timer are the window's: gone with it, and an arrival
// noted before then reaches nothing.
TEST_F(ArrivalTest, ArrivalsEndWithTheWindow) {
    ASSERT_NE(openWaiting(), nullptr);
    const int atStart = bus.walks;
    bus.plug(makeKeyboard());  // noted, not yet run
    endProgram();
    bus.plug(makeMassStorage());
    ui::processEvents();
    EXPECT_EQ(bus.walks, atStart);
    EXPECT_EQ(ui::advanceTimers(2), 0);
}

// The services' side: one handler at a time, each arrival delivered from the
// loop and never from inside the plugging.
TEST(ArrivalServices, DeliveredFromTheLoopOncePerArrivalAndRefusedWhereTheBusCannotTell) {
    ui::reset();
    Bus bus;
    InstalledBus installed(bus);
    static int calls = 0;
    calls = 0;
    auto count = [](void* refCon) { calls += *static_cast<int*>(refCon); };
    int one = 1, ten = 10;
    ASSERT_EQ(USBInstallArrivalHandler(count, &one), kIOReturnSuccess);
    bus.plug(makeKeyboard());
    bus.plug(makeMassStorage());
    EXPECT_EQ(calls, 0);
    ui::processEvents();
    EXPECT_EQ(calls, 2);
    // A later handler replaces it, also for arrivals noted before.
    bus.plug(makeKeyboard());
    ASSERT_EQ(USBInstallArrivalHandler(count, &ten), kIOReturnSuccess);
    ui::processEvents();
    EXPECT_EQ(calls, 2);
    bus.plug(makeMassStorage());
    ui::processEvents();
    EXPECT_EQ(calls, 12);

    bus.setReportsArrivals(false);
    EXPECT_EQ(USBInstallArrivalHandler(count, &one), kIOReturnUnsupported);
    bus.plug(makeKeyboard());
    ui::processEvents();
    EXPECT_EQ(calls, 12);
    EXPECT_EQ(USBInstallArrivalHandler(nullptr, nullptr), kIOReturnSuccess);
}

}  // namespace
