// The names of what the USB layer hands out, beside it: return codes with
// the libusb errors behind them and the trace's words for them, and a
// device's place as the kernel names it. Every backend, the trace, the
// recording, the replay and the program's details take them from here.
#pragma once

#include <string>

#include "platform/usb/backend.h"

struct UsbPlace;

namespace lmup::usb {

// "kIOUSBPipeStalled" (success "kIOReturnSuccess"); null for a code without a name.
const char* returnCodeName(IOReturn code);
// The libusb error the libusb backend turns into this code ("LIBUSB_ERROR_PIPE";
// success "LIBUSB_SUCCESS"); null where none does.
const char* libusbErrorName(IOReturn code);
// The code for a libusb error named as libusb_error_name() names it;
// kIOReturnError for a name not in the table.
IOReturn returnCodeFromLibusbName(const char* libusbName);
// The trace's few words for a failure ("pipe stalled"; "error" for the rest).
const char* failureWords(IOReturn code);

// "1-2.3": the bus and the hub ports, as the kernel names USB devices; a root
// hub (no port) "usb1", which no device's place can equal.
std::string placeName(const Place& place);
// The same of a place as the program's USB services give it (usb.h).
std::string placeName(const UsbPlace& place);

}  // namespace lmup::usb
