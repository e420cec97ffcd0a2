// TickCount on CLOCK_MONOTONIC, or on the installed test clock.
#include "platform/ticks/ticks.h"

#include <time.h>

namespace lmup::ticks {
namespace {
TestClock* gInstalled = nullptr;
}

TestClock::TestClock(UInt32 startTick) : mHalfTicks(0), mStart(startTick) { gInstalled = this; }
TestClock::~TestClock() {
    if (gInstalled == this) gInstalled = nullptr;
}
UInt32 TestClock::now() const { return UInt32(mStart + UInt32(mHalfTicks / 2)); }
UInt64 TestClock::elapsed() const { return mHalfTicks / 2; }
void TestClock::advance(UInt32 ticks) { mHalfTicks += UInt64(ticks) * 2; }
UInt64 TestClock::reads() const { return mReads; }
UInt32 TestClock::read() {
    UInt32 t = now();
    ++mHalfTicks;
    ++mReads;
    return t;
}

}  // namespace lmup::ticks

UInt32 TickCount() {
    if (lmup::ticks::gInstalled) return lmup::ticks::gInstalled->read();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 64-bit intermediate so the count wraps cleanly at 2^32 ticks.
    UInt64 ticks = UInt64(ts.tv_sec) * 60u + UInt64(ts.tv_nsec) * 60u / 1000000000u;
    return UInt32(ticks);
}
