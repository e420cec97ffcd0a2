// The URBs of the emulated kernel: a submitted URB carried to the device
// through the interface that holds its endpoint (or, for a control request,
// the one it is addressed to), then queued on its open file: done, for the
// next reap, or waiting for a handshake until a discard or an unplug ends it.
#pragma once

#include <cstdint>

#include "tests/usb/usbdevfs_claims.h"
#include "tests/usb/usbdevfs_client.h"

namespace lmup::usbdevfs {

struct Urbs : Claims {
    bool isPrinterSetting(uint8_t interface, uint8_t setting) const;
    int controlInterface(OpenFile& file, const usb::ControlSetup& s, uint8_t& interface);

    enum Submitted { kDone = 0, kWaiting = 1 };
    static int finish(Urb& u, IOReturn r, uint32_t transferred, bool nak);

    int submitControl(OpenFile& file, Urb& u);
    int submitBulk(OpenFile& file, Urb& u);
    int submit(OpenFile& file, UMockdevIoctlData* arg);
    int reap(OpenFile& file, UMockdevIoctlData* arg);
    int discard(OpenFile& file, UMockdevIoctlData* arg);
};

}  // namespace lmup::usbdevfs
