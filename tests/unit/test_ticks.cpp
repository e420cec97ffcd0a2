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

UInt32 MonotonicTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return UInt32(UInt64(ts.tv_sec) * 60u + UInt64(ts.tv_nsec) * 60u / 1000000000u);
}

TEST(Ticks, RealCounterIsSixtiethsOfTheMonotonicClock) {
    for (int i = 0; i < 3; ++i) {
        UInt32 before = MonotonicTicks();
        UInt32 tick = TickCount();
        UInt32 after = MonotonicTicks();
        EXPECT_LE(before, tick);
        EXPECT_LE(tick, after);
        spinToNextTick();
    }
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
