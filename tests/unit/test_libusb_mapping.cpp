// The libusb backend's error mapping and the time limits of writes.
#include <gtest/gtest.h>
#include <libusb.h>

#include <map>
#include <string>

#include "platform/usb/libusb_backend.h"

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

TEST(LibusbMapping, WriteTimeoutGrowsWithLength) {
    struct Case {
        uint64_t length;
        unsigned ms;
    };
    const Case cases[] = {
        {0, 2000},
        {63, 2000},
        {64, 2001},
        {64 * 1000, 3000},
        {uint64_t(1) << 20, 2000 + 16384},
        {0xFFFFFFFFull, 2000 + 67108863},
        {uint64_t(1) << 40, 0xFFFFFFFFu},  // saturates, never wraps to a short limit
    };
    unsigned previous = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(Timeouts::writeMs(c.length), c.ms);
        EXPECT_GE(Timeouts::writeMs(c.length), previous);
        previous = Timeouts::writeMs(c.length);
    }
}

}  // namespace
