// The one table of return codes and their names, and the place names.
#include "platform/usb/names.h"

#include <algorithm>
#include <cstring>

#include "platform/usb/usb.h"

namespace lmup::usb {
namespace {

// Translates USB return codes into text for logs and recordings, and device places into the
// kernel's style of name. One constant table serves both directions: lookups by code go through
// find, while the lookup by libusb name scans the rows itself. Nothing here keeps state, and the
// names returned are string literals, so callers may hold them without freeing them.
struct CodeName {
    IOReturn code;
    const char* name;
    const char* libusb;  // the libusb error the libusb backend maps to it, if any
    const char* words;   // the trace's, if not "error"
};

// A libusb error maps to one code and a code to at most one libusb error,
// so a recording names the libusb error a result stood for.
constexpr CodeName kCodeNames[] = {
    {kIOReturnSuccess, "kIOReturnSuccess", "LIBUSB_SUCCESS", nullptr},
    {kIOReturnError, "kIOReturnError", "LIBUSB_ERROR_OTHER", nullptr},
    {kIOReturnNoMemory, "kIOReturnNoMemory", "LIBUSB_ERROR_NO_MEM", nullptr},
    {kIOReturnNoResources, "kIOReturnNoResources", nullptr, nullptr},
    {kIOReturnNoDevice, "kIOReturnNoDevice", "LIBUSB_ERROR_NO_DEVICE", "no device"},
    {kIOReturnNotPrivileged, "kIOReturnNotPrivileged", "LIBUSB_ERROR_ACCESS", "not privileged"},
    {kIOReturnBadArgument, "kIOReturnBadArgument", "LIBUSB_ERROR_INVALID_PARAM", "bad argument"},
    {kIOReturnExclusiveAccess, "kIOReturnExclusiveAccess", "LIBUSB_ERROR_BUSY", "exclusive access"},
    {kIOReturnUnsupported, "kIOReturnUnsupported", "LIBUSB_ERROR_NOT_SUPPORTED", nullptr},
    {kIOReturnIOError, "kIOReturnIOError", "LIBUSB_ERROR_IO", nullptr},
    {kIOReturnNotOpen, "kIOReturnNotOpen", nullptr, "not open"},
    {kIOReturnBusy, "kIOReturnBusy", nullptr, nullptr},
    {kIOReturnTimeout, "kIOReturnTimeout", nullptr, nullptr},
    {kIOReturnNotReady, "kIOReturnNotReady", nullptr, nullptr},
    {kIOReturnOverrun, "kIOReturnOverrun", "LIBUSB_ERROR_OVERFLOW", nullptr},
    {kIOReturnAborted, "kIOReturnAborted", "LIBUSB_ERROR_INTERRUPTED", nullptr},
    {kIOReturnNotResponding, "kIOReturnNotResponding", nullptr, nullptr},
    {kIOReturnNotFound, "kIOReturnNotFound", "LIBUSB_ERROR_NOT_FOUND", "not found"},
    {kIOUSBPipeStalled, "kIOUSBPipeStalled", "LIBUSB_ERROR_PIPE", "pipe stalled"},
    {kIOUSBTransactionTimeout, "kIOUSBTransactionTimeout", "LIBUSB_ERROR_TIMEOUT", nullptr},
    {kIOUSBEndpointNotFound, "kIOUSBEndpointNotFound", nullptr, nullptr},
    {kIOUSBUnknownPipeErr, "kIOUSBUnknownPipeErr", nullptr, "unknown pipe"},
};

// Linear scan. The row returned lives in the constant table, and null means the code has no row,
// which each caller has to handle.
const CodeName* find(IOReturn code) {
    for (const CodeName& c : kCodeNames)
        if (c.code == code) return &c;
    return nullptr;
}

}  // namespace

const char* returnCodeName(IOReturn code) {
    const CodeName* c = find(code);
    return c ? c->name : nullptr;
}

// Null has two causes here: the code has no row, or its row has no libusb error, as with
// kIOReturnBusy.
const char* libusbErrorName(IOReturn code) {
    const CodeName* c = find(code);
    return c ? c->libusb : nullptr;
}

IOReturn returnCodeFromLibusbName(const char* libusbName) {
    // Rows without a libusb name are skipped before strcmp, which must not be given null. A null
    // argument ends in kIOReturnError, the same code LIBUSB_ERROR_OTHER gives, so the result alone
    // does not show whether the name was known.
    if (libusbName)
        for (const CodeName& c : kCodeNames)
            if (c.libusb && std::strcmp(c.libusb, libusbName) == 0) return c.code;
    return kIOReturnError;
}

const char* failureWords(IOReturn code) {
    const CodeName* c = find(code);
    // A missing row and a row without words both give "error". So does kIOReturnSuccess, so call
    // this for failures only.
    return c && c->words ? c->words : "error";
}

std::string placeName(const Place& place) {
    if (place.depth == 0) return "usb" + std::to_string(unsigned(place.bus));
    std::string name = std::to_string(unsigned(place.bus));
    // The first port follows a dash and later ones a dot: bus 1, depth 2, ports 2 and 3 give
    // "1-2.3". The second bound stops the loop at kMaxDepth when depth is larger.
    for (unsigned i = 0; i < place.depth && i < Place::kMaxDepth; ++i)
        name += (i == 0 ? "-" : ".") + std::to_string(unsigned(place.ports[i]));
    return name;
}

std::string placeName(const UsbPlace& where) {
    Place p;
    p.bus = where.bus;
    // Clamped before the copy, because p.depth is also the number of ports copied into p.ports.
    p.depth = std::min<uint8_t>(where.depth, Place::kMaxDepth);
    std::copy(where.ports, where.ports + p.depth, p.ports);
    return placeName(p);
}

}  // namespace lmup::usb
