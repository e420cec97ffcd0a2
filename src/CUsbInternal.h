// What the link's own sources share: the identification of one candidate,
// which the walk in CUsbDiscovery.cpp asks of CUsbInterface.cpp, and the
// first bytes of every connection. Not for the rest of the program.
#pragma once

#include "src/CUsb.h"

namespace lmup::link {

constexpr UInt8 kProtocolBidirectional = 2;

inline constexpr UInt8 kInitialize[] = {0x1B, 0x40};  // ESC @

inline void ReleaseIfSet(CFStringRef& s) {
    if (s) CFRelease(s);
    s = nullptr;
}

// Identity found for one printer-class candidate; each item owned, null when absent.
struct FoundIdentity {
    CFStringRef manufacturer = nullptr;
    CFStringRef model = nullptr;
    CFStringRef serial = nullptr;
    bool described = false;  // the device descriptor arrived
    FoundIdentity() = default;
    FoundIdentity(const FoundIdentity&) = delete;
    FoundIdentity& operator=(const FoundIdentity&) = delete;
    ~FoundIdentity() {
        ReleaseIfSet(manufacturer);
        ReleaseIfSet(model);
        ReleaseIfSet(serial);
    }
};

// Moves a candidate whose protocol is not bidirectional to a bidirectional
// alternate setting where it has one; `protocol` is then the new setting's.
void SelectBidirectionalSetting(IOUSBInterfaceInterface* intf, UInt8& protocol);
// The device descriptor and the string descriptors; a refusal of this user
// is noted in ctx->accessRefused.
IOReturn ReadDescribedIdentity(IOUSBInterfaceInterface* intf, USBIOContext* ctx, FoundIdentity& found);
// The items the strings left absent, from the device ID.
void AddDeviceIdIdentity(IOUSBInterfaceInterface* intf, FoundIdentity& found);

}  // namespace lmup::link
