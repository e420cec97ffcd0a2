// The tick counter: real one moves at 60 Hz, the test clock steps per busy wait;
// where the sleep of a pacing wait ends.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>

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

timespec At(time_t seconds, long ns) {
    timespec ts{};
    ts.tv_sec = seconds;
    ts.tv_nsec = ns;
    return ts;
}

// Where the sleep of a pacing wait ends: a margin before the next tick's first
// nanosecond (tick k of a second starts at ceil(k * 1e9 / 60) ns), or nowhere.
TEST(Ticks, SleepWakesShortlyBeforeTheNextTickEdge) {
    const long margin = lmup::ticks::kWakeBeforeEdgeNs;
    struct Case {
        const char* what;
        UInt32 tick;
        timespec now;
        bool sleeps;
        timespec wake;
    };
    const Case cases[] = {
        {"start of a second, edge at 16666667 ns", 600, At(10, 0), true, At(10, 16666667 - margin)},
        {"inside tick 7 of second 10", 607, At(10, 120000000), true, At(10, 133333334 - margin)},
        {"last tick of a second: edge is the next second", 659, At(10, 999000000), true,
         At(10, 1000000000 - margin)},
        {"just before the margin", 600, At(10, 16666667 - margin - 1), true, At(10, 16666667 - margin)},
        {"inside the margin: spin only", 600, At(10, 16666667 - margin), false, {}},
        {"the tick has passed", 599, At(10, 0), false, {}},
        {"counter wraps to 0 at the edge", 0xffffffffu, At(71582788, 250000000), true,
         At(71582788, 266666667 - margin)},
    };
    for (const Case& c : cases) {
        timespec wake{};
        bool sleeps = lmup::ticks::WakeTimeBeforeTickAfter(c.tick, c.now, wake);
        EXPECT_EQ(sleeps, c.sleeps) << c.what;
        if (!sleeps || !c.sleeps) continue;
        EXPECT_EQ(wake.tv_sec, c.wake.tv_sec) << c.what;
        EXPECT_EQ(wake.tv_nsec, c.wake.tv_nsec) << c.what;
    }
}

double MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Asked about the real counter's tick just after it began, the sleep would last
// most of a tick (16.5 ms); on the test clock it must not sleep at all. The
// shortest of three tries, so one preemption cannot fail it.
TEST(Ticks, SleepTakesNoTimeOnTheTestClock) {
    lmup::ticks::TestClock clock(0);
    double shortest = 1e9;
    for (int i = 0; i < 3; ++i) {
        UInt32 tick = MonotonicTicks();
        while (MonotonicTicks() == tick) {
        }
        const double start = MonotonicMs();
        lmup::ticks::SleepBeforeTickAfter(MonotonicTicks());
        shortest = std::min(shortest, MonotonicMs() - start);
    }
    EXPECT_LT(shortest, 8.0) << "slept on the real clock while the test clock was installed";
    EXPECT_EQ(clock.reads(), 0u);
}

// The caller's events run through the sleep: at once, then between slices of
// it while the edge is far enough. On the test clock once, without a read.
int gDuringRuns = 0;
void CountRun() { ++gDuringRuns; }

TEST(Ticks, SleepRunsTheCallersEventsThroughIt) {
    {
        lmup::ticks::TestClock clock(0);
        gDuringRuns = 0;
        lmup::ticks::SleepBeforeTickAfter(TickCount(), CountRun);
        EXPECT_EQ(gDuringRuns, 1);
        EXPECT_EQ(clock.reads(), 1u);  // the caller's own
    }
    // Just after an edge a whole tick (16.7 ms) is ahead: one run at once and
    // one after each 4 ms slice that leaves more than 1 ms. The most of three
    // tries, so one preemption cannot fail it.
    int most = 0;
    for (int i = 0; i < 3; ++i) {
        UInt32 tick = MonotonicTicks();
        while (MonotonicTicks() == tick) {
        }
        gDuringRuns = 0;
        lmup::ticks::SleepBeforeTickAfter(MonotonicTicks(), CountRun);
        most = std::max(most, gDuringRuns);
    }
    EXPECT_GE(most, 4);
    EXPECT_LE(most, 5);
}

TEST(Ticks, UninstalledClockFallsBackToRealCounter) {
    {
        lmup::ticks::TestClock clock(5);
        EXPECT_EQ(TickCount(), 5u);
    }
    UInt32 a = TickCount();
    EXPECT_NE(a, 5u);
}

}  // namespace
