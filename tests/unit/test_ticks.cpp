// The tick counter: real one moves at 60 Hz, the test clock steps per busy wait.
#include <gtest/gtest.h>
#include <time.h>

#include "platform/ticks/ticks.h"

namespace {

void spinToNextTick() {
    UInt32 start = TickCount();
    while (TickCount() == start) {
    }
}

TEST(Ticks, RealCounterAdvancesAboutSixtyPerSecond) {
    timespec a{}, b{};
    UInt32 t0 = TickCount();
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < 3; ++i) spinToNextTick();
    clock_gettime(CLOCK_MONOTONIC, &b);
    UInt32 t1 = TickCount();
    EXPECT_GE(t1 - t0, 3u);
    double seconds = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
    EXPECT_LT(seconds, 3 * (1.0 / 60) + 0.5);  // generous: shared machines are noisy
}

TEST(Ticks, TestClockCountsOneTickPerBusyWait) {
    lmup::ticks::TestClock clock(100);
    for (int i = 0; i < 7; ++i) spinToNextTick();
    EXPECT_EQ(clock.elapsed(), 7u);
    clock.advance(5);
    EXPECT_EQ(clock.now(), 112u);
}

TEST(Ticks, BusyWaitEndsWhenCounterWraps) {
    lmup::ticks::TestClock clock(0xffffffffu);
    spinToNextTick();
    EXPECT_EQ(clock.now(), 0u);
    EXPECT_EQ(clock.elapsed(), 1u);
}

TEST(Ticks, UninstalledClockFallsBackToRealCounter) {
    { lmup::ticks::TestClock clock(5); EXPECT_EQ(TickCount(), 5u); }
    UInt32 a = TickCount();
    EXPECT_NE(a, 5u);
}

}  // namespace
