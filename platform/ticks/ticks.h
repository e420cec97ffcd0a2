// The 60 Hz tick counter the link paces its exchanges with, and a test clock for it.
#pragma once

#include "platform/types.h"

// Ticks (1/60 s) since an arbitrary start; unsigned 32-bit, wraps to 0.
UInt32 TickCount();

namespace lmup::ticks {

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

    UInt32 now() const;             // current tick, without advancing
    UInt64 elapsed() const;         // whole ticks since construction
    void advance(UInt32 ticks);     // step by hand
    UInt64 reads() const;           // TickCount() calls served

    UInt32 read();  // what TickCount() returns while installed

private:
    UInt64 mHalfTicks;  // since construction, in half ticks
    UInt32 mStart;
    UInt64 mReads = 0;
};

}  // namespace lmup::ticks
