// TickCount on CLOCK_MONOTONIC, or on the installed test clock.
#include "platform/ticks/ticks.h"

#include <errno.h>

namespace lmup::ticks {
namespace {
TestClock* gInstalled = nullptr;

constexpr UInt64 kNsPerSecond = 1000000000u;

// Tick k begins at the first nanosecond t with floor(t * 60 / 1e9) >= k.
UInt64 TicksAt(const timespec& ts) {
    // 64-bit intermediate so the count wraps cleanly at 2^32 ticks.
    return UInt64(ts.tv_sec) * 60u + UInt64(ts.tv_nsec) * 60u / kNsPerSecond;
}
}  // namespace

bool WakeTimeBeforeTickAfter(UInt32 tick, const timespec& now, timespec& wake) {
    const UInt64 current = TicksAt(now);
    if (UInt32(current) != tick) return false;
    const UInt64 edge = current + 1;
    // Seconds and the tick within the second apart, so nothing overflows.
    UInt64 seconds = edge / 60u;
    UInt64 ns = ((edge % 60u) * kNsPerSecond + 59u) / 60u;
    const UInt64 nowNs = UInt64(now.tv_nsec);
    const UInt64 nowSeconds = UInt64(now.tv_sec);
    // Both as nanoseconds relative to `now`'s second: the edge is less than a tick ahead.
    const UInt64 edgeFromNow = (seconds - nowSeconds) * kNsPerSecond + ns - nowNs;
    if (edgeFromNow <= UInt64(kWakeBeforeEdgeNs)) return false;
    if (ns >= UInt64(kWakeBeforeEdgeNs)) {
        ns -= UInt64(kWakeBeforeEdgeNs);
    } else {
        seconds -= 1;
        ns += kNsPerSecond - UInt64(kWakeBeforeEdgeNs);
    }
    wake.tv_sec = time_t(seconds);
    wake.tv_nsec = long(ns);
    return true;
}

void SleepBeforeTickAfter(UInt32 tick) {
    if (gInstalled) return;  // test time: no real time may pass
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec wake{};
    if (!WakeTimeBeforeTickAfter(tick, now, wake)) return;
    // An absolute time: a signal that interrupts the sleep resumes it to the same point.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
}

void SleepBeforeTickAfter(UInt32 tick, void (*during)()) {
    if (!during) return SleepBeforeTickAfter(tick);
    if (gInstalled) {
        during();
        return;
    }
    auto nsUntil = [](const timespec& to, const timespec& from) {
        return (long long)(to.tv_sec - from.tv_sec) * (long long)kNsPerSecond + (to.tv_nsec - from.tv_nsec);
    };
    timespec now{}, wake{};
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!WakeTimeBeforeTickAfter(tick, now, wake)) return;
        if (nsUntil(wake, now) > kQuietBeforeEdgeNs) {
            during();
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (!WakeTimeBeforeTickAfter(tick, now, wake)) return;
        }
        const bool last = nsUntil(wake, now) <= kEventSliceNs;
        timespec until = wake;
        if (!last) {
            until = now;
            until.tv_nsec += kEventSliceNs;
            if (until.tv_nsec >= long(kNsPerSecond)) {
                until.tv_nsec -= long(kNsPerSecond);
                until.tv_sec += 1;
            }
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        if (last) return;
    }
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
    return UInt32(lmup::ticks::TicksAt(ts));
}
