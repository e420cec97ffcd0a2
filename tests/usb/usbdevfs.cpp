// The kernel's side of usbdevfs for the simulator's devices: sysfs entries and
// device nodes in a umockdev testbed, and an ioctl handler per node that keeps
// claims and URB queues per open file, plays the printer driver, and moves the
// transfers to the device through a simulator bus.
#include "tests/usb/usbdevfs.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace lmup::usbdevfs {

namespace {

constexpr int kBusNumber = 1;
constexpr uint16_t kUsbDeviceMajor = 189;
// usbfs refuses transfers beyond its memory limit (16 MB by default).
constexpr int kUsbfsMemoryLimit = 16 << 20;
constexpr size_t kSetupLength = 8;
// What a current kernel offers; with scatter-gather libusb sends every
// transfer as one URB, as it does on real hardware.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr const char* kPrinterDriver = "usblp";
constexpr const char* kUsbfsDriver = "usbfs";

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

// One reference to umockdev's local copy of client memory.
class Data {
public:
    Data() = default;
    explicit Data(UMockdevIoctlData* p) : mP(p) {}
    ~Data() { reset(); }
    Data(Data&& other) noexcept : mP(std::exchange(other.mP, nullptr)) {}
    Data& operator=(Data&& other) noexcept {
        if (this != &other) {
            reset();
            mP = std::exchange(other.mP, nullptr);
        }
        return *this;
    }
    UMockdevIoctlData* get() const { return mP; }
    uint8_t* bytes() const { return mP ? mP->data : nullptr; }
    explicit operator bool() const { return mP != nullptr; }

private:
    void reset() {
        if (mP) g_object_unref(mP);
        mP = nullptr;
    }
    UMockdevIoctlData* mP = nullptr;
};

// The memory a pointer at `offset` of `parent` points to, `length` bytes of it.
Data resolve(UMockdevIoctlData* parent, size_t offset, size_t length) {
    if (!parent || length == 0) return Data();
    GError* error = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(parent, offset, length, &error);
    if (error) g_error_free(error);
    return Data(d);
}

// The argument of an ioctl that takes a pointer as it is (the URB's address).
gulong pointerArg(UMockdevIoctlData* arg) {
    gulong value = 0;
    if (arg && arg->data && size_t(arg->data_len) >= sizeof value)
        std::memcpy(&value, arg->data, sizeof value);
    return value;
}

template <class T>
bool readArg(const Data& d, T& out) {
    if (!d) return false;
    std::memcpy(&out, d.bytes(), sizeof out);
    return true;
}

template <class T>
void writeArg(const Data& d, const T& value) {
    std::memcpy(d.bytes(), &value, sizeof value);
}

struct Urb {
    Data urb;     // the usbdevfs_urb
    Data buffer;  // its data (with the setup packet in front for control transfers)
    gulong address = 0;
    usbdevfs_urb* fields() const { return reinterpret_cast<usbdevfs_urb*>(urb.bytes()); }
};

struct OpenFile {
    UMockdevIoctlClient* client = nullptr;                     // a reference, until the file closes
    std::map<uint8_t, std::unique_ptr<usb::Interface>> views;  // per interface, holding its claim
    std::deque<Urb> waiting;  // no handshake from the device (yet): ended by a discard or an unplug
    std::deque<Urb> done;     // for the next reap, in order of completion
};

struct KernelInterface {
    bool bound = false;             // the printer driver holds it
    OpenFile* claimedBy = nullptr;  // usbfs holds it for this file
};

// The printer driver's setting when it binds: the last bidirectional one with
// both bulk pipes, else the last unidirectional one, else the last IEEE 1284.4
// one. It binds only interfaces whose setting 0 is a printer.
std::optional<uint8_t> printerDriverSetting(const sim::Device& device, uint8_t number) {
    const auto& settings = device.alternateSettings(number);
    auto isPrinter = [](const sim::AltSetting& s) {
        return s.interfaceClass == 7 && s.subClass == 1 && s.protocol >= 1 && s.protocol <= 3;
    };
    if (settings.empty() || !isPrinter(settings[0])) return std::nullopt;
    int chosen[4] = {-1, -1, -1, -1};
    for (size_t i = 0; i < settings.size() && i < 256; ++i) {
        const sim::AltSetting& s = settings[i];
        if (!isPrinter(s)) continue;
        bool out = false, in = false;
        for (const sim::Endpoint& e : s.endpoints) {
            if (e.transferType == 2) (e.isIn() ? in : out) = true;
        }
        if (!out || (s.protocol > 1 && !in)) continue;
        chosen[s.protocol] = int(i);
    }
    for (int protocol : {2, 1, 3}) {
        if (chosen[protocol] >= 0) return uint8_t(chosen[protocol]);
    }
    return std::nullopt;
}

// The kernel's own requests are not the program's: they stay off the wire log.
class OffTheLog {
public:
    explicit OffTheLog(sim::WireLog& log) : mLog(log), mWas(log.enabled()) { log.setEnabled(false); }
    ~OffTheLog() { mLog.setEnabled(mWas); }
    OffTheLog(const OffTheLog&) = delete;
    OffTheLog& operator=(const OffTheLog&) = delete;

private:
    sim::WireLog& mLog;
    bool mWas;
};

std::string number(unsigned value) { return std::to_string(value); }

// Capabilities that let root open a file whatever its mode.
constexpr uint32_t kOverrideCapabilities = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

void setOverrideCapabilities(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    if (on) {
        data[0].effective |= data[0].permitted & kOverrideCapabilities;
    } else {
        data[0].effective &= ~kOverrideCapabilities;
    }
    syscall(SYS_capset, &header, data);
}

// Whether this thread may open the file as libusb opens a device node. The
// testbed's own path is not one umockdev redirects.
bool opens(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

struct Node;

struct EmulatedBus::State {
    UMockdevTestbed* bed = nullptr;
    std::string root;
    sim::Bus bus;
    std::recursive_mutex lock;
    std::vector<std::unique_ptr<Node>> nodes;
    int nextAddress = 2;
    int refusals = 0;

    Node* find(const sim::Device& device) const;
    void remove(Node& node);
};

struct Node {
    EmulatedBus::State* state = nullptr;
    std::shared_ptr<sim::Device> device;
    uint64_t busId = 0;
    std::string sysPath;
    std::string devPath;
    std::string filePath;
    UMockdevIoctlBase* handler = nullptr;
    bool gone = false;
    bool removed = false;
    bool refused = false;
    mode_t mode = 0644;
    std::map<uint8_t, KernelInterface> interfaces;
    std::map<UMockdevIoctlClient*, std::unique_ptr<OpenFile>> files;
    std::vector<KernelEvent> events;

    sim::Bus& bus() { return state->bus; }
    bool present() const { return device->attached() && device->busId() == busId; }

    void note(std::string what) { events.push_back({std::move(what), bus().log().size()}); }

    // Everything still waiting for the device ends as the device leaves.
    void markGone() {
        if (gone) return;
        gone = true;
        for (auto& [client, file] : files) {
            while (!file->waiting.empty()) {
                Urb u = std::move(file->waiting.front());
                file->waiting.pop_front();
                u.fields()->status = -ESHUTDOWN;
                u.fields()->actual_length = 0;
                file->done.push_back(std::move(u));
            }
        }
    }
    void checkPresent() {
        if (!present()) markGone();
    }

    // A setting change the kernel makes on its own: an interface let go of is
    // put back in setting 0, a binding driver selects its own.
    void kernelSelect(uint8_t interface, uint8_t setting) {
        if (!present() || device->currentAlternateSetting(interface) == setting) return;
        OffTheLog quiet(bus().log());
        std::unique_ptr<usb::Interface> k;
        if (bus().createInterface({busId, interface}, k) != kIOReturnSuccess) return;
        if (k->open() != kIOReturnSuccess) return;
        IOReturn r = k->setAlternateSetting(setting);
        k->close();
        if (r == kIOReturnSuccess) note("setting " + number(interface) + " " + number(setting));
    }

    // USBDEVFS_CONNECT: 1 when a driver took the interface, 0 when none fits.
    int bindPrinterDriver(uint8_t interface) {
        KernelInterface& k = interfaces[interface];
        if (k.bound || k.claimedBy) return -EBUSY;
        std::optional<uint8_t> setting = printerDriverSetting(*device, interface);
        if (!setting) return 0;
        k.bound = true;
        note(std::string("attach ") + kPrinterDriver + " " + number(interface));
        if (device->alternateSettings(interface).size() > 1) kernelSelect(interface, *setting);
        return 1;
    }

    usb::Interface* view(OpenFile& file, uint8_t interface, IOReturn& result) {
        auto it = file.views.find(interface);
        if (it != file.views.end()) return it->second.get();
        std::unique_ptr<usb::Interface> v;
        result = bus().createInterface({busId, interface}, v);
        if (result != kIOReturnSuccess) return nullptr;
        return (file.views[interface] = std::move(v)).get();
    }

    int claim(OpenFile& file, uint8_t interface) {
        auto it = interfaces.find(interface);
        if (it == interfaces.end()) return -ENOENT;
        KernelInterface& k = it->second;
        if (k.claimedBy == &file) return 0;
        if (k.claimedBy || k.bound) return -EBUSY;
        IOReturn r = kIOReturnSuccess;
        usb::Interface* v = view(file, interface, r);
        if (v) r = v->open();
        checkPresent();
        if (r != kIOReturnSuccess) return -errnoFor(r);
        k.claimedBy = &file;
        note("claim " + number(interface));
        return 0;
    }

    int release(OpenFile& file, uint8_t interface) {
        auto it = interfaces.find(interface);
        if (it == interfaces.end() || it->second.claimedBy != &file) return -EINVAL;
        if (auto v = file.views.find(interface); v != file.views.end()) v->second->close();
        it->second.claimedBy = nullptr;
        note("release " + number(interface));
        kernelSelect(interface, 0);
        return 0;
    }

    // usbfs lets a file use an interface it holds, and takes a free one for it.
    int use(OpenFile& file, uint8_t interface) {
        auto it = interfaces.find(interface);
        if (it == interfaces.end()) return -ENOENT;
        return it->second.claimedBy == &file ? 0 : claim(file, interface);
    }

    // The interface whose current setting has this endpoint, and its pipe index.
    const sim::Endpoint* findEndpoint(uint8_t address, uint8_t& interface, uint8_t& pipe) const {
        for (const auto& [n, k] : interfaces) {
            const auto& settings = device->alternateSettings(n);
            const uint8_t current = device->currentAlternateSetting(n);
            if (current >= settings.size()) continue;
            const auto& endpoints = settings[current].endpoints;
            for (size_t i = 0; i < endpoints.size(); ++i) {
                if (endpoints[i].address == address) {
                    interface = n;
                    pipe = uint8_t(i + 1);
                    return &endpoints[i];
                }
            }
        }
        return nullptr;
    }

    bool isPrinterSetting(uint8_t interface, uint8_t setting) const {
        if (!interfaces.count(interface)) return false;
        const auto& settings = device->alternateSettings(interface);
        return setting < settings.size() && settings[setting].interfaceClass == 7;
    }

    // Which of the file's interface objects carries a control request: the one it
    // is addressed to, else one the file holds, else the first.
    int controlInterface(OpenFile& file, const usb::ControlSetup& s, uint8_t& interface) {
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

    enum Submitted { kDone = 0, kWaiting = 1 };

    // Ends a URB with the device's answer, or leaves it waiting when the device
    // gives no handshake: the host's time limit then ends it with a discard.
    static int finish(Urb& u, IOReturn r, uint32_t transferred, bool nak) {
        if (r == kIOUSBTransactionTimeout || (r == kIOReturnSuccess && nak)) return kWaiting;
        u.fields()->status = urbStatusFor(r);
        u.fields()->actual_length = r == kIOReturnSuccess ? int(transferred) : 0;
        return kDone;
    }

    int submitControl(OpenFile& file, Urb& u) {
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
        if (usb::Interface* v = view(file, interface, r))
            r = v->controlRequest(s, b + kSetupLength, transferred);
        checkPresent();
        return finish(u, r, transferred, false);
    }

    int submitBulk(OpenFile& file, Urb& u) {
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

    int submit(OpenFile& file, UMockdevIoctlData* arg) {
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

    int reap(OpenFile& file, UMockdevIoctlData* arg) {
        Data slot = resolve(arg, 0, sizeof(void*));
        if (!slot) return -EFAULT;
        if (file.done.empty()) return gone ? -ENODEV : -EAGAIN;
        Urb u = std::move(file.done.front());
        file.done.pop_front();
        umockdev_ioctl_data_set_ptr(slot.get(), 0, u.urb.get());
        return 0;
    }

    int discard(OpenFile& file, UMockdevIoctlData* arg) {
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

    int driverIoctl(UMockdevIoctlData* arg) {
        usbdevfs_ioctl command{};
        if (!readArg(resolve(arg, 0, sizeof command), command)) return -EFAULT;
        if (command.ifno < 0 || !interfaces.count(uint8_t(command.ifno))) return -EINVAL;
        const uint8_t interface = uint8_t(command.ifno);
        KernelInterface& k = interfaces[interface];
        if (command.ioctl_code == int(USBDEVFS_DISCONNECT)) {
            if (k.claimedBy) return release(*k.claimedBy, interface);
            if (!k.bound) return -ENODATA;
            k.bound = false;
            note(std::string("detach ") + kPrinterDriver + " " + number(interface));
            kernelSelect(interface, 0);
            return 0;
        }
        if (command.ioctl_code == int(USBDEVFS_CONNECT)) return bindPrinterDriver(interface);
        return -ENOTTY;
    }

    int handle(OpenFile& file, unsigned long request, UMockdevIoctlData* arg) {
        if (!arg) return -EFAULT;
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
                if (interface > 255) return -ENOENT;
                return request == USBDEVFS_CLAIMINTERFACE ? claim(file, uint8_t(interface))
                                                          : release(file, uint8_t(interface));
            }
            case USBDEVFS_SETINTERFACE: {
                usbdevfs_setinterface s{};
                if (!readArg(resolve(arg, 0, sizeof s), s)) return -EFAULT;
                if (s.interface > 255 || s.altsetting > 255) return -EINVAL;
                const uint8_t interface = uint8_t(s.interface);
                if (int e = use(file, interface); e < 0) return e;
                IOReturn r = kIOReturnSuccess;
                if (usb::Interface* v = view(file, interface, r))
                    r = v->setAlternateSetting(uint8_t(s.altsetting));
                checkPresent();
                if (r != kIOReturnSuccess) return -errnoFor(r);
                note("setting " + number(interface) + " " + number(s.altsetting));
                return 0;
            }
            case USBDEVFS_GETDRIVER: {
                Data d = resolve(arg, 0, sizeof(usbdevfs_getdriver));
                usbdevfs_getdriver g{};
                if (!readArg(d, g)) return -EFAULT;
                auto it = interfaces.find(uint8_t(g.interface));
                if (g.interface > 255 || it == interfaces.end()) return -ENODATA;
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
    void closeFile(UMockdevIoctlClient* client) {
        auto it = files.find(client);
        if (it == files.end()) return;
        OpenFile& file = *it->second;
        for (auto& [n, k] : interfaces) {
            if (k.claimedBy == &file) release(file, n);
        }
        forget(file);
        files.erase(it);
    }

    void forget(OpenFile& file) {
        g_signal_handlers_disconnect_by_data(file.client, this);
        g_object_unref(file.client);
        file.client = nullptr;
    }

    OpenFile& fileOf(UMockdevIoctlClient* client) {
        auto& slot = files[client];
        if (!slot) {
            slot = std::make_unique<OpenFile>();
            slot->client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
            g_signal_connect(client, "notify::connected", G_CALLBACK(onClosed), this);
        }
        return *slot;
    }

    static void onClosed(GObject* object, GParamSpec*, gpointer self) {
        auto* node = static_cast<Node*>(self);
        auto* client = reinterpret_cast<UMockdevIoctlClient*>(object);
        if (umockdev_ioctl_client_get_connected(client)) return;
        std::lock_guard<std::recursive_mutex> guard(node->state->lock);
        node->closeFile(client);
    }

    static void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        auto* node = static_cast<Node*>(self);
        std::lock_guard<std::recursive_mutex> guard(node->state->lock);
        node->fileOf(client);
    }

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        auto* node = static_cast<Node*>(self);
        long result = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(node->state->lock);
            result = node->handle(node->fileOf(client), umockdev_ioctl_client_get_request(client),
                                  umockdev_ioctl_client_get_arg(client));
        }
        if (result < 0) {
            umockdev_ioctl_client_complete(client, -1, int(-result));
        } else {
            umockdev_ioctl_client_complete(client, result, 0);
        }
        return TRUE;
    }
};

// The device's latest plugging.
Node* EmulatedBus::State::find(const sim::Device& device) const {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        if ((*it)->device.get() == &device) return it->get();
    }
    return nullptr;
}

void EmulatedBus::State::remove(Node& node) {
    if (node.removed) return;
    node.removed = true;
    umockdev_testbed_uevent(bed, node.sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(bed, node.sysPath.c_str());
    unlink(node.filePath.c_str());
}

EmulatedBus::EmulatedBus() : mState(std::make_unique<State>()) {
    mState->bed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(mState->bed);
    mState->root = root;
    g_free(root);
}

EmulatedBus::~EmulatedBus() {
    State& s = *mState;
    // The testbed first, then every way into the nodes is cut before they go.
    g_object_unref(s.bed);
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    for (auto& n : s.nodes) {
        g_signal_handlers_disconnect_by_data(n->handler, n.get());
        g_object_unref(n->handler);
        for (auto& [client, file] : n->files) n->forget(*file);
        n->files.clear();
    }
    if (s.refusals > 0) setOverrideCapabilities(true);
}

bool EmulatedBus::inMockEnvironment() const { return umockdev_in_mock_environment(); }

sim::Bus& EmulatedBus::bus() { return mState->bus; }

void EmulatedBus::attach(std::shared_ptr<sim::Device> device) {
    State& s = *mState;
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!device || device->attached()) return;
    s.bus.attach(device);
    auto node = std::make_unique<Node>();
    node->state = &s;
    node->device = device;
    node->busId = device->busId();
    const int address = s.nextAddress++;
    for (unsigned n = 0; n < 256; ++n) {
        if (device->hasInterface(uint8_t(n))) node->interfaces[uint8_t(n)] = {};
    }

    // What the kernel keeps in sysfs: the device descriptor, then the
    // configuration as the device answers it.
    sim::Bytes descriptors = device->descriptor().bytes();
    if (!node->interfaces.empty()) {
        OffTheLog quiet(s.bus.log());
        std::unique_ptr<usb::Interface> v;
        if (s.bus.createInterface({node->busId, node->interfaces.begin()->first}, v) == kIOReturnSuccess) {
            std::vector<uint8_t> config(0xFFFF);
            uint32_t transferred = 0;
            if (v->controlRequest({0x80, 6, 0x0200, 0, 0xFFFF}, config.data(), transferred) ==
                kIOReturnSuccess)
                descriptors.insert(descriptors.end(), config.begin(), config.begin() + transferred);
        }
    }

    char name[16], busText[8], devText[8], devNumber[16], path[64];
    std::snprintf(name, sizeof name, "%d-%d", kBusNumber, address);
    std::snprintf(busText, sizeof busText, "%03d", kBusNumber);
    std::snprintf(devText, sizeof devText, "%03d", address);
    std::snprintf(devNumber, sizeof devNumber, "%u:%d", kUsbDeviceMajor,
                  (kBusNumber - 1) * 128 + address - 1);
    std::snprintf(path, sizeof path, "/dev/bus/usb/%s/%s", busText, devText);
    node->devPath = path;
    node->filePath = s.root + path;
    const std::string configuration = std::to_string(device->configurationValue());

    // The handler before the device, so that the node answers from the start.
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "client-connected", G_CALLBACK(Node::onConnected), node.get());
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(Node::onIoctl), node.get());
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(s.bed, path, node->handler, &error)) {
        std::fprintf(stderr, "usbdevfs: cannot attach %s: %s\n", path, error ? error->message : "?");
        if (error) g_error_free(error);
    }
    gchar* sys = umockdev_testbed_add_device(
        s.bed, "usb", name, nullptr,
        // attributes
        "busnum", std::to_string(kBusNumber).c_str(), "devnum", std::to_string(address).c_str(), "speed",
        "480", "bConfigurationValue", configuration.c_str(), "dev", devNumber, nullptr,
        // properties
        "DEVNAME", path, "DEVTYPE", "usb_device", "BUSNUM", busText, "DEVNUM", devText, nullptr);
    if (sys) {
        node->sysPath = sys;
        umockdev_testbed_set_attribute_binary(s.bed, sys, "descriptors", descriptors.data(),
                                              gssize(descriptors.size()));
        g_free(sys);
    }
    // The testbed records the node's number but leaves the file to us.
    gchar* dir = g_path_get_dirname(node->filePath.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    g_file_set_contents(node->filePath.c_str(), "", 0, nullptr);
    struct stat st {};
    if (stat(node->filePath.c_str(), &st) == 0) node->mode = st.st_mode & 07777;

    // The printer driver takes what it can, as at plug-in.
    Node& n = *node;
    s.nodes.push_back(std::move(node));
    for (auto& [number, k] : n.interfaces) {
        if (printerDriverSetting(*device, number)) n.bindPrinterDriver(number);
    }
}

void EmulatedBus::unplug(sim::Device& device) {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    mState->bus.unplug(device);
    if (Node* n = mState->find(device)) {
        n->markGone();
        mState->remove(*n);
    }
}

void EmulatedBus::settle() {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    for (auto& n : mState->nodes) {
        n->checkPresent();
        if (n->gone) mState->remove(*n);
    }
}

std::string EmulatedBus::nodePath(const sim::Device& device) const {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    Node* n = mState->find(device);
    return n ? n->devPath : std::string();
}

std::string EmulatedBus::driver(const sim::Device& device, uint8_t interface) const {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    Node* n = mState->find(device);
    if (!n || n->gone) return {};
    auto it = n->interfaces.find(interface);
    if (it == n->interfaces.end()) return {};
    return it->second.claimedBy ? kUsbfsDriver : it->second.bound ? kPrinterDriver : "";
}

std::vector<KernelEvent> EmulatedBus::kernelEvents(const sim::Device& device) const {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    Node* n = mState->find(device);
    return n ? n->events : std::vector<KernelEvent>{};
}

bool EmulatedBus::refuseAccess(const sim::Device& device) {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    Node* n = mState->find(device);
    if (!n) return false;
    if (!n->refused) {
        n->refused = true;
        chmod(n->filePath.c_str(), 0);
        if (mState->refusals++ == 0) setOverrideCapabilities(false);
    }
    return !opens(n->filePath);
}

bool EmulatedBus::allowAccess(const sim::Device& device) {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    Node* n = mState->find(device);
    if (!n) return false;
    if (n->refused) {
        n->refused = false;
        chmod(n->filePath.c_str(), n->mode);
        if (--mState->refusals == 0) setOverrideCapabilities(true);
    }
    return opens(n->filePath);
}

}  // namespace lmup::usbdevfs
