// Submitting, reaping and discarding URBs.
#include "tests/usb/usbdevfs_urbs.h"

#include <cerrno>
#include <cstddef>

namespace lmup::usbdevfs {

namespace {

// usbfs refuses transfers beyond its memory limit (16 MB by default).
constexpr int kUsbfsMemoryLimit = 16 << 20;
constexpr size_t kSetupLength = 8;

}  // namespace

bool Urbs::isPrinterSetting(uint8_t interface, uint8_t setting) const {
    if (!interfaces.count(interface)) return false;
    const auto& settings = device->alternateSettings(interface);
    return setting < settings.size() && settings[setting].interfaceClass == 7;
}

// Which of the file's interface objects carries a control request: the one it
// is addressed to, else one the file holds, else the first.
int Urbs::controlInterface(OpenFile& file, const usb::ControlSetup& s, uint8_t& interface) {
    const uint8_t recipient = s.bmRequestType & 0x1f;
    const bool vendor = (s.bmRequestType & 0x60) == 0x40;
    // GET_DEVICE_ID names the interface in its high byte, and usbfs lets
    // it through to a printer interface whoever holds it.
    if (s.bmRequestType == 0xA1 && s.bRequest == 0 && isPrinterSetting(s.wIndex >> 8, s.wIndex & 0xff)) {
        interface = uint8_t(s.wIndex >> 8);
        return 0;
    }
    if (!vendor && recipient == 1) {
        interface = uint8_t(s.wIndex & 0xff);
        return use(file, interface);
    }
    if (!vendor && recipient == 2 && (s.wIndex & 0x7f) != 0) {
        uint8_t pipe = 0;
        if (!findEndpoint(uint8_t(s.wIndex & 0xff), interface, pipe)) return -ENOENT;
        return use(file, interface);
    }
    for (const auto& [n, k] : interfaces) {
        if (k.claimedBy == &file) {
            interface = n;
            return 0;
        }
    }
    if (interfaces.empty()) return -ENOENT;
    interface = interfaces.begin()->first;
    return 0;
}

// Ends a URB with the device's answer, or leaves it waiting when the device
// gives no handshake: the host's time limit then ends it with a discard.
int Urbs::finish(Urb& u, IOReturn r, uint32_t transferred, bool nak) {
    if (r == kIOUSBTransactionTimeout || (r == kIOReturnSuccess && nak)) return kWaiting;
    u.fields()->status = urbStatusFor(r);
    u.fields()->actual_length = r == kIOReturnSuccess ? int(transferred) : 0;
    return kDone;
}

int Urbs::submitControl(OpenFile& file, Urb& u) {
    usbdevfs_urb* x = u.fields();
    if (x->buffer_length < int(kSetupLength) || !u.buffer) return -EINVAL;
    uint8_t* b = u.buffer.bytes();
    usb::ControlSetup s{b[0], b[1], uint16_t(b[2] | b[3] << 8), uint16_t(b[4] | b[5] << 8),
                        uint16_t(b[6] | b[7] << 8)};
    if (s.wLength > x->buffer_length - int(kSetupLength)) return -EINVAL;
    uint8_t interface = 0;
    if (int e = controlInterface(file, s, interface); e < 0) return e;
    IOReturn r = kIOReturnSuccess;
    uint32_t transferred = 0;
    if (usb::Interface* v = view(file, interface, r)) r = v->controlRequest(s, b + kSetupLength, transferred);
    checkPresent();
    return finish(u, r, transferred, false);
}

int Urbs::submitBulk(OpenFile& file, Urb& u) {
    usbdevfs_urb* x = u.fields();
    uint8_t interface = 0, pipe = 0;
    const sim::Endpoint* ep = findEndpoint(x->endpoint, interface, pipe);
    if (!ep) return -ENOENT;
    if (int e = use(file, interface); e < 0) return e;
    if (ep->transferType < 2) return -EINVAL;  // a control or isochronous endpoint
    if (x->type == USBDEVFS_URB_TYPE_INTERRUPT && ep->transferType != 3) return -EINVAL;
    IOReturn r = kIOReturnSuccess;
    usb::Interface* v = view(file, interface, r);
    if (!v) return -errnoFor(r);
    const uint32_t length = uint32_t(x->buffer_length);
    uint32_t transferred = length;
    if (ep->isIn()) {
        r = v->readPipe(pipe, u.buffer.bytes(), transferred);
    } else {
        r = v->writePipe(pipe, u.buffer.bytes(), length);
    }
    checkPresent();
    // A device with nothing to send answers an IN token with NAK.
    return finish(u, r, transferred, ep->isIn() && transferred == 0 && length > 0);
}

int Urbs::submit(OpenFile& file, UMockdevIoctlData* arg) {
    Urb u;
    u.address = pointerArg(arg);
    u.urb = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!u.urb) return -EFAULT;
    usbdevfs_urb* x = u.fields();
    if (x->buffer_length < 0) return -EINVAL;
    if (x->buffer_length > kUsbfsMemoryLimit) return -ENOMEM;
    if (x->buffer_length > 0) {
        u.buffer = resolve(u.urb.get(), offsetof(usbdevfs_urb, buffer), size_t(x->buffer_length));
        if (!u.buffer) return -EFAULT;
    }
    x->status = 0;
    x->actual_length = 0;
    int e = -EINVAL;
    if (x->type == USBDEVFS_URB_TYPE_CONTROL) {
        e = submitControl(file, u);
    } else if (x->type == USBDEVFS_URB_TYPE_BULK || x->type == USBDEVFS_URB_TYPE_INTERRUPT) {
        e = submitBulk(file, u);
    }
    if (e < 0) return e;
    if (e == kWaiting && !gone) {
        file.waiting.push_back(std::move(u));
    } else {
        if (e == kWaiting) {
            u.fields()->status = -ESHUTDOWN;
            u.fields()->actual_length = 0;
        }
        file.done.push_back(std::move(u));
    }
    return 0;
}

int Urbs::reap(OpenFile& file, UMockdevIoctlData* arg) {
    Data slot = resolve(arg, 0, sizeof(void*));
    if (!slot) return -EFAULT;
    if (file.done.empty()) return gone ? -ENODEV : -EAGAIN;
    Urb u = std::move(file.done.front());
    file.done.pop_front();
    umockdev_ioctl_data_set_ptr(slot.get(), 0, u.urb.get());
    return 0;
}

int Urbs::discard(OpenFile& file, UMockdevIoctlData* arg) {
    const gulong address = pointerArg(arg);
    for (auto it = file.waiting.begin(); it != file.waiting.end(); ++it) {
        if (it->address != address) continue;
        it->fields()->status = -ENOENT;
        it->fields()->actual_length = 0;
        file.done.push_back(std::move(*it));
        file.waiting.erase(it);
        return 0;
    }
    return -EINVAL;
}

}  // namespace lmup::usbdevfs
