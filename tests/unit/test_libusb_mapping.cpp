// The libusb backend's error mapping and the time limits of writes.
#include <gtest/gtest.h>
#include <libusb.h>

#include "platform/usb/libusb_backend.h"

namespace {

using lmup::usb::ioReturnFromLibusb;
using lmup::usb::Timeouts;

TEST(LibusbMapping, EveryLibusbErrorHasItsReturnCode) {
    struct Case {
        int libusb;
        IOReturn expected;
    };
    const Case cases[] = {
        {LIBUSB_SUCCESS, kIOReturnSuccess},
        {LIBUSB_ERROR_IO, kIOReturnIOError},
        {LIBUSB_ERROR_INVALID_PARAM, kIOReturnBadArgument},
        {LIBUSB_ERROR_ACCESS, kIOReturnNotPrivileged},
        {LIBUSB_ERROR_NO_DEVICE, kIOReturnNoDevice},
        {LIBUSB_ERROR_NOT_FOUND, kIOReturnNotFound},
        {LIBUSB_ERROR_BUSY, kIOReturnExclusiveAccess},
        {LIBUSB_ERROR_TIMEOUT, kIOUSBTransactionTimeout},
        {LIBUSB_ERROR_OVERFLOW, kIOReturnOverrun},
        {LIBUSB_ERROR_PIPE, kIOUSBPipeStalled},
        {LIBUSB_ERROR_INTERRUPTED, kIOReturnAborted},
        {LIBUSB_ERROR_NO_MEM, kIOReturnNoMemory},
        {LIBUSB_ERROR_NOT_SUPPORTED, kIOReturnUnsupported},
        {LIBUSB_ERROR_OTHER, kIOReturnError},
        {-55, kIOReturnError},  // not a libusb error: still a failure
        {1, kIOReturnError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libusb);
        IOReturn got = ioReturnFromLibusb(c.libusb);
        EXPECT_EQ(got, c.expected);
        // Failures carry the top bit, so no failure can read as success.
        if (c.libusb != LIBUSB_SUCCESS) {
            EXPECT_LT(got, 0);
        }
    }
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
