// The 60 Hz tick counter the link paces its exchanges with, and a test clock for it.
#pragma once

#include <time.h>

#include "platform/types.h"

// Ticks (1/60 s) since an arbitrary start; unsigned 32-bit, wraps to 0.
UInt32 TickCount();

namespace lmup::ticks {

// How long before a tick edge SleepBeforeTickAfter wakes: the wake-up latency
// of a sleeping thread is well under this on an idle machine, and the caller
// reads the counter for the rest, so the wait still ends on the edge itself.
constexpr long kWakeBeforeEdgeNs = 200000;

// Sleeps on CLOCK_MONOTONIC, the clock TickCount() reads, until shortly before
// the tick after `tick` begins, so that a wait for the next tick need not spin
// on the counter for the whole of it. Returns at once when that tick has
// already passed or is near, and always while a test clock is installed.
void SleepBeforeTickAfter(UInt32 tick);

// While the caller sleeps, its events keep moving: `during` runs at once and
// then after every kEventSliceNs of the sleep, until less than
// kQuietBeforeEdgeNs is left before the wake time (so that it cannot make the
// wait miss its edge). Under a test clock it runs once, and nothing sleeps.
constexpr long kEventSliceNs = 4000000;
constexpr long kQuietBeforeEdgeNs = 1000000;
void SleepBeforeTickAfter(UInt32 tick, void (*during)());

// The monotonic time SleepBeforeTickAfter sleeps to when the clock reads `now`:
// kWakeBeforeEdgeNs before the first nanosecond of tick `tick` + 1. False when
// there is nothing to sleep: `now` is no longer in `tick`, or already that close
// to the edge.
bool WakeTimeBeforeTickAfter(UInt32 tick, const timespec& now, timespec& wake);

// While installed, TickCount() reads this clock instead of CLOCK_MONOTONIC.
// Every read advances it by half a tick, so a busy wait for "the next tick"
// ends after exactly one tick of test time and takes no real time: the number
// of such waits is elapsed() - the value it had before.
class TestClock {
public:
    explicit TestClock(UInt32 startTick = 0);
    ~TestClock();  // uninstalls
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    UInt32 now() const;          // current tick, without advancing
    UInt64 elapsed() const;      // whole ticks since construction
    void advance(UInt32 ticks);  // step by hand
    UInt64 reads() const;        // TickCount() calls served

    UInt32 read();  // what TickCount() returns while installed

private:
    UInt64 mHalfTicks;  // since construction, in half ticks
    UInt32 mStart;
    UInt64 mReads = 0;
};

}  // namespace lmup::ticks
