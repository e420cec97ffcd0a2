// The errno and URB status for a device's answer, and the client memory an
// ioctl argument points to.
#include "tests/usb/usbdevfs_client.h"

#include <cerrno>

namespace lmup::usbdevfs {

namespace {

// A device's answer as the ioctl's errno, one table...
struct ErrnoMapping {
    IOReturn code;
    int error;
};
constexpr ErrnoMapping kErrnoMap[] = {
    {kIOReturnNoDevice, ENODEV},   {kIOReturnExclusiveAccess, EBUSY}, {kIOReturnBadArgument, EINVAL},
    {kIOUSBPipeStalled, EPIPE},    {kIOReturnNotPrivileged, EACCES},  {kIOReturnNoMemory, ENOMEM},
    {kIOReturnOverrun, EOVERFLOW}, {kIOReturnNotFound, ENOENT},
};

// ...and a transfer's outcome as the URB status the host controller reports.
// Codes a bus cannot carry arrive as a protocol error.
constexpr ErrnoMapping kUrbStatusMap[] = {
    {kIOUSBPipeStalled, -EPIPE},
    {kIOReturnNoDevice, -ESHUTDOWN},
    {kIOReturnOverrun, -EOVERFLOW},
};

}  // namespace

int errnoFor(IOReturn code) {
    for (const ErrnoMapping& m : kErrnoMap)
        if (m.code == code) return m.error;
    return EIO;
}

int urbStatusFor(IOReturn code) {
    if (code == kIOReturnSuccess) return 0;
    for (const ErrnoMapping& m : kUrbStatusMap)
        if (m.code == code) return m.error;
    return -EPROTO;
}

Data resolve(UMockdevIoctlData* parent, size_t offset, size_t length) {
    if (!parent || length == 0) return Data();
    GError* error = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(parent, offset, length, &error);
    if (error) g_error_free(error);
    return Data(d);
}

gulong pointerArg(UMockdevIoctlData* arg) {
    gulong value = 0;
    if (arg && arg->data && size_t(arg->data_len) >= sizeof value)
        std::memcpy(&value, arg->data, sizeof value);
    return value;
}

}  // namespace lmup::usbdevfs
