// The ioctl dispatch of a device node, and its open files' life.
#include "tests/usb/usbdevfs_ioctl.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

namespace lmup::usbdevfs {

namespace {

// What a current kernel offers; with scatter-gather libusb sends every
// transfer as one URB, as it does on real hardware.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

}  // namespace

// Serves the USBDEVFS_IOCTL wrapper: the struct names an interface and an inner request, and only
// taking a kernel driver off or binding one is known here. Any other inner code gives ENOTTY, as
// an unknown outer request does in handle.
int Node::driverIoctl(UMockdevIoctlData* arg) {
    usbdevfs_ioctl command{};
    if (!readArg(resolve(arg, 0, sizeof command), command)) return -EFAULT;
    if (command.ifno < 0 || !interfaces.count(uint8_t(command.ifno))) return -EINVAL;
    const uint8_t interface = uint8_t(command.ifno);
    if (command.ioctl_code == int(USBDEVFS_DISCONNECT)) return disconnect(interface);
    if (command.ioctl_code == int(USBDEVFS_CONNECT)) return bindPrinterDriver(interface);
    return -ENOTTY;
}

// Returns zero or a negative errno, which onIoctl turns into the client's result. Each case copies
// its argument out through resolve first, so a pointer that cannot be resolved ends in EFAULT
// before any state changes.
int Node::handle(OpenFile& file, unsigned long request, UMockdevIoctlData* arg) {
    if (!arg) return -EFAULT;
    // Asked before the dispatch, because the reap below and the ENODEV check both depend on
    // whether the device is still there.
    if (!gone) checkPresent();
    // After an unplug only reaping goes on, for what completed before.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) return reap(file, arg);
    if (gone) return -ENODEV;
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            Data d = resolve(arg, 0, sizeof(uint32_t));
            if (!d) return -EFAULT;
            writeArg(d, kCapabilities);
            return 0;
        }
        case USBDEVFS_SUBMITURB:
            return submit(file, arg);
        case USBDEVFS_DISCARDURB:
            return discard(file, arg);
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            unsigned int interface = 0;
            if (!readArg(resolve(arg, 0, sizeof interface), interface)) return -EFAULT;
            // Checked on the full width before the cast: 256 would otherwise become interface 0
            // and claim or release the wrong one.
            if (interface > 255) return -ENOENT;
            return request == USBDEVFS_CLAIMINTERFACE ? claim(file, uint8_t(interface))
                                                      : release(file, uint8_t(interface));
        }
        case USBDEVFS_SETINTERFACE: {
            usbdevfs_setinterface s{};
            if (!readArg(resolve(arg, 0, sizeof s), s)) return -EFAULT;
            if (s.interface > 255 || s.altsetting > 255) return -EINVAL;
            const uint8_t interface = uint8_t(s.interface);
            // The claim has to be settled before view is asked for the interface object that
            // carries the request.
            if (int e = use(file, interface); e < 0) return e;
            IOReturn r = kIOReturnSuccess;
            // When view gives no object it leaves its reason in r, so a failed view and a refused
            // request share the error return below.
            if (usb::Interface* v = view(file, interface, r))
                r = v->setAlternateSetting(uint8_t(s.altsetting));
            // Runs before r is looked at, so a device that went away during the request is noticed
            // on the failure path too.
            checkPresent();
            if (r != kIOReturnSuccess) return -errnoFor(r);
            note("setting " + number(interface) + " " + number(s.altsetting));
            return 0;
        }
        case USBDEVFS_GETDRIVER: {
            // The block is kept in d because this request goes both ways: the interface number is
            // read from it and the driver name written back to the same memory.
            Data d = resolve(arg, 0, sizeof(usbdevfs_getdriver));
            usbdevfs_getdriver g{};
            if (!readArg(d, g)) return -EFAULT;
            // The lookup uses the narrowed number, so 256 finds interface 0; the range test on the
            // next line still rejects it, and the iterator is not used before that.
            auto it = interfaces.find(uint8_t(g.interface));
            if (g.interface > 255 || it == interfaces.end()) return -ENODATA;
            // A claim through usbfs wins over a bound printer driver; with neither, the answer is
            // ENODATA.
            const char* name = it->second.claimedBy ? kUsbfsDriver
                               : it->second.bound   ? kPrinterDriver
                                                    : nullptr;
            if (!name) return -ENODATA;
            std::snprintf(g.driver, sizeof g.driver, "%s", name);
            writeArg(d, g);
            return 0;
        }
        case USBDEVFS_IOCTL:
            return driverIoctl(arg);
        case USBDEVFS_CLEAR_HALT: {
            unsigned int address = 0;
            if (!readArg(resolve(arg, 0, sizeof address), address)) return -EFAULT;
            uint8_t interface = 0, pipe = 0;
            // The range test comes first so that 0x181 is not taken for endpoint 0x81.
            // findEndpoint then fills in the interface whose claim is checked next.
            if (address > 255 || !findEndpoint(uint8_t(address), interface, pipe)) return -ENOENT;
            if (int e = use(file, interface); e < 0) return e;
            IOReturn r = kIOReturnSuccess;
            uint32_t transferred = 0;
            // CLEAR_FEATURE(ENDPOINT_HALT) on the endpoint.
            if (usb::Interface* v = view(file, interface, r))
                r = v->controlRequest({0x02, 0x01, 0, uint16_t(address), 0}, nullptr, transferred);
            checkPresent();
            return r == kIOReturnSuccess ? 0 : -errnoFor(r);
        }
        default:
            return -ENOTTY;
    }
}

// Closing a file gives up what it holds, as usbfs does.
void Node::closeFile(UMockdevIoctlClient* client) {
    // A client without an open file is ignored, so a second close does no harm.
    auto it = files.find(client);
    if (it == files.end()) return;
    OpenFile& file = *it->second;
    // release runs while the map is being walked, so it must change an entry's claim without
    // erasing the entry.
    for (auto& [n, k] : interfaces) {
        if (k.claimedBy == &file) release(file, n);
    }
    // Must come before the erase: OpenFile holds client as a plain pointer, and its destructor
    // would not drop that reference. The URBs left in its queues free their own memory with the
    // erase.
    forget(file);
    files.erase(it);
}

// The handler goes before the reference, since the unref may be the last one and destroy the
// client.
void Node::forget(OpenFile& file) {
    g_signal_handlers_disconnect_by_data(file.client, this);
    g_object_unref(file.client);
    file.client = nullptr;
}

// Finds or creates the open file, so it makes no difference whether onConnected or the first ioctl
// gets here first. The reference and the signal handler are taken just once per client, and forget
// undoes both.
OpenFile& Node::fileOf(UMockdevIoctlClient* client) {
    auto& slot = files[client];
    if (!slot) {
        slot = std::make_unique<OpenFile>();
        slot->client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
        g_signal_connect(client, "notify::connected", G_CALLBACK(onClosed), this);
    }
    return *slot;
}

// The signal reports a change of the property in either direction; only a client that is no longer
// connected has its file closed.
void Node::onClosed(GObject* object, GParamSpec*, gpointer self) {
    auto* node = static_cast<Node*>(self);
    auto* client = reinterpret_cast<UMockdevIoctlClient*>(object);
    if (umockdev_ioctl_client_get_connected(client)) return;
    std::lock_guard<std::recursive_mutex> guard(*node->lock);
    node->closeFile(client);
}

void Node::onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* node = static_cast<Node*>(self);
    std::lock_guard<std::recursive_mutex> guard(*node->lock);
    node->fileOf(client);
}

// A negative result such as -EBUSY becomes the return value -1 with errno EBUSY, as a system call
// reports it.
gboolean Node::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* node = static_cast<Node*>(self);
    long result = 0;
    {
        // The lock covers the lookup and the handling but is released before the completion, so
        // the client is not woken while the bus is still held.
        std::lock_guard<std::recursive_mutex> guard(*node->lock);
        result = node->handle(node->fileOf(client), umockdev_ioctl_client_get_request(client),
                              umockdev_ioctl_client_get_arg(client));
    }
    if (result < 0) {
        umockdev_ioctl_client_complete(client, -1, int(-result));
    } else {
        umockdev_ioctl_client_complete(client, result, 0);
    }
    // Tells umockdev that the ioctl was dealt with here.
    return TRUE;
}

}  // namespace lmup::usbdevfs
