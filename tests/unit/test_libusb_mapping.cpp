// The libusb backend's error mapping, the names a recording gives its
// errors, and the time limits of writes.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/trace/recording_backend.h"
#include "platform/usb/libusb_backend.h"
#include "platform/usb/usb.h"

namespace {

using lmup::usb::ioReturnFromLibusb;
using lmup::usb::Timeouts;

// What the table must guarantee, rather than a copy of it: every error libusb
// names is a failure of its own, and the codes users read in an alert are the
// ones the README explains.
TEST(LibusbMapping, EveryLibusbErrorIsAFailureOfItsOwn) {
    EXPECT_EQ(ioReturnFromLibusb(LIBUSB_SUCCESS), kIOReturnSuccess);
    std::map<IOReturn, int> seen;
    for (int code = -1; code >= -99; --code) {
        if (std::string(libusb_error_name(code)) == "**UNKNOWN**") continue;  // not a libusb error
        SCOPED_TRACE(libusb_error_name(code));
        const IOReturn got = ioReturnFromLibusb(code);
        // Failures carry the top bit, so no failure can read as success.
        EXPECT_LT(got, 0);
        const auto [at, fresh] = seen.emplace(got, code);
        EXPECT_TRUE(fresh) << "the same code as " << libusb_error_name(at->second);
    }
    EXPECT_EQ(seen.size(), size_t(LIBUSB_ERROR_COUNT - 1)) << "every error libusb has, success aside";
    for (int other : {-55, -100, 1, 7}) EXPECT_LT(ioReturnFromLibusb(other), 0) << other;
}

// A recording names a failure by its code and, on libusb, by the libusb error
// behind it: read back through the table, each must be the error it came from.
TEST(LibusbMapping, ARecordingNamesTheLibusbErrorBehindEachCode) {
    for (int code = -1; code >= -99; --code) {
        if (std::string(libusb_error_name(code)) == "**UNKNOWN**") continue;
        const IOReturn mapped = ioReturnFromLibusb(code);
        const char* name = lmup::trace::libusbErrorName(mapped);
        EXPECT_STREQ(name, libusb_error_name(code));
        EXPECT_NE(lmup::trace::returnCodeName(mapped), nullptr) << libusb_error_name(code);
    }
    // Codes libusb never gives have no libusb name.
    EXPECT_EQ(lmup::trace::libusbErrorName(kIOReturnNotOpen), nullptr);
    EXPECT_EQ(lmup::trace::libusbErrorName(kIOReturnNotResponding), nullptr);
}

TEST(LibusbMapping, CodesUsersReadAreTheReadmes) {
    struct Case {
        int libusb;
        IOReturn shown;  // as the README's "When the printer is not found" lists it
    };
    const Case cases[] = {
        {LIBUSB_ERROR_TIMEOUT, -536854447},
        {LIBUSB_ERROR_PIPE, -536854449},
        {LIBUSB_ERROR_NO_DEVICE, -536870208},
        {LIBUSB_ERROR_ACCESS, -536870207},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ioReturnFromLibusb(c.libusb), c.shown) << libusb_error_name(c.libusb);
}

// The write rule on a clock of its own: a device that takes nothing for 5 s
// ends the write, whatever its length; one that keeps taking is never cut off.
TEST(WriteRule, StallEndsAWriteAndSlowProgressNeverDoes) {
    struct Case {
        const char* what;
        uint32_t length;
        uint32_t takesPerCall;  // bytes the device takes each time msPerCall has passed; 0: none
        unsigned msPerCall;
        IOReturn result;
        uint64_t endsAtMs;
    } cases[] = {
        {"stuck from the first byte", 4u << 20, 0, 0, kIOUSBTransactionTimeout, 5000},
        {"stuck on a short block", 17, 0, 0, kIOUSBTransactionTimeout, 5000},
        {"a byte every 4.9 s, 3 bytes", 3, 1, 4900, kIOReturnSuccess, 3 * 4900},
        {"slow but steady, 1 MiB in pieces", 1u << 20, 4096, 1000, kIOReturnSuccess, 256 * 1000},
        {"stops after 10 bytes", 100, 10, 100, kIOUSBTransactionTimeout, 100 + 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t now = 0;
        uint64_t nextTakeAt = c.msPerCall;
        uint32_t given = 0;
        struct Seen {
            const uint64_t* now;
            std::vector<std::pair<uint64_t, uint32_t>> at;  // when, taken so far
        } seen{&now, {}};
        SetWritePipeProgressProc(
            [](UInt32 taken, UInt32, void* refCon) {
                auto* s = static_cast<Seen*>(refCon);
                s->at.push_back({*s->now, taken});
            },
            &seen);
        std::vector<uint8_t> data(c.length);
        IOReturn r = lmup::usb::writeInPieces(
            data.data(), c.length, 64u << 10, [&] { return now; },
            [&](const uint8_t*, uint32_t offer, unsigned timeoutMs, uint32_t& taken) -> IOReturn {
                EXPECT_LE(timeoutMs, lmup::usb::Timeouts::kWritePieceMs);
                taken = 0;
                const bool stopped = c.takesPerCall == 0 || (c.length == 100 && given >= 10);
                if (stopped || now + timeoutMs < nextTakeAt) {
                    now += timeoutMs;
                    return kIOUSBTransactionTimeout;
                }
                now = std::max(now, nextTakeAt);
                nextTakeAt = now + c.msPerCall;
                taken = std::min(offer, c.takesPerCall);
                given += taken;
                return taken == offer ? kIOReturnSuccess : kIOUSBTransactionTimeout;
            });
        SetWritePipeProgressProc(nullptr, nullptr);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(now, c.endsAtMs);
        // Heard of at least every piece time limit, and never going back.
        uint64_t last = 0;
        for (size_t k = 0; k < seen.at.size(); ++k) {
            EXPECT_LE(seen.at[k].first - last, lmup::usb::Timeouts::kWritePieceMs) << k;
            last = seen.at[k].first;
            if (k > 0) {
                EXPECT_GE(seen.at[k].second, seen.at[k - 1].second);
            }
        }
        if (c.result == kIOReturnSuccess) {
            ASSERT_FALSE(seen.at.empty());
            EXPECT_EQ(seen.at.back().second, c.length);
        }
    }
}

// The watcher's own time, the program running its events between pieces,
// is not the device standing still: a device that takes a byte each second
// is never cut off, however long the watcher takes; one that takes nothing
// still ends after 5 s of offering.
TEST(WriteRule, TheWatchersTimeIsNotTheDevicesStandingStill) {
    for (bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "takes a byte a second" : "takes nothing");
        uint64_t now = 0, offered = 0;
        uint64_t nextTakeAt = 1000;
        IOReturn r = lmup::usb::writeInPieces(
            std::vector<uint8_t>(5).data(), 5, 64u << 10, [&] { return now; },
            [&](const uint8_t*, uint32_t offer, unsigned timeoutMs, uint32_t& taken) -> IOReturn {
                taken = 0;
                if (!takes || now + timeoutMs < nextTakeAt) {
                    now += timeoutMs;
                    offered += timeoutMs;
                    return kIOUSBTransactionTimeout;
                }
                offered += nextTakeAt - now;
                now = nextTakeAt;
                nextTakeAt = now + 1000;
                taken = 1;
                return taken == offer ? kIOReturnSuccess : kIOUSBTransactionTimeout;
            },
            [&](uint32_t, uint32_t) { now += 4500; });
        EXPECT_EQ(r, takes ? kIOReturnSuccess : kIOUSBTransactionTimeout);
        if (!takes) {
            EXPECT_EQ(offered, 5000u);
        }
    }
}

}  // namespace
