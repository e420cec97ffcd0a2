// The USB backend on libusb-1.0: services from cached descriptors, devices
// opened only for control requests and claims, the printer driver detached
// while an interface is claimed, and every transfer under a time limit.
#include "platform/usb/libusb_backend.h"

#include <libusb.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/usb/libusb_arrivals.h"
#include "platform/usb/libusb_devices.h"
#include "platform/usb/names.h"

namespace lmup::usb {

namespace {

constexpr uint8_t kRequestGetStatus = 0x00;
constexpr uint8_t kRequestGetInterface = 0x0A;
constexpr uint8_t kStandardInFromEndpoint = 0x82;
constexpr uint8_t kStandardInFromInterface = 0x81;
constexpr uint8_t kEndpointHalted = 0x01;

// usbfs limits the memory of transfers in flight (16 MB by default); writes go
// out in pieces of this size, a multiple of every bulk packet size, so the
// device sees one unbroken transfer. Small enough that a piece goes out well
// within the stall limit even at a slow printer's pace, so the time of the
// last byte taken is known to within a piece.
constexpr uint32_t kWriteChunk = 64u << 10;

uint64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

using namespace libusb_detail;

class LibusbInterface final : public Interface {
public:
    LibusbInterface(std::shared_ptr<Device> device, size_t index, uint64_t deviceKey,
                    std::shared_ptr<Shared> shared)
        : mDevice(std::move(device)),
          mDesc(mDevice->interfaces[index]),
          mKey(deviceKey, mDesc.number),
          mShared(std::move(shared)) {}

    ~LibusbInterface() override {
        if (mClaimed) closeOnOurOwn();
    }

    IOReturn interfaceClass(uint8_t& value) override {
        const AltSetting* alt = nullptr;
        IOReturn r = current(alt);
        if (r == kIOReturnSuccess) value = alt->interfaceClass;
        return r;
    }
    IOReturn interfaceSubClass(uint8_t& value) override {
        const AltSetting* alt = nullptr;
        IOReturn r = current(alt);
        if (r == kIOReturnSuccess) value = alt->subClass;
        return r;
    }
    IOReturn interfaceProtocol(uint8_t& value) override {
        const AltSetting* alt = nullptr;
        IOReturn r = current(alt);
        if (r == kIOReturnSuccess) value = alt->protocol;
        return r;
    }

    // Worst case: detaching and claiming talk to no device; a remembered
    // setting costs one SET_INTERFACE under the kernel's own 5 s limit.
    IOReturn open() override {
        if (mClaimed) return kIOReturnExclusiveAccess;
        IOReturn r = acquireHandle();
        if (r != kIOReturnSuccess) return r;
        if (mHandle->claimed.count(mDesc.number)) return kIOReturnExclusiveAccess;
        libusb_device_handle* h = mHandle->h;
        mDetached = false;
        if (libusb_kernel_driver_active(h, mDesc.number) == 1) {
            int e = libusb_detach_kernel_driver(h, mDesc.number);
            if (e < 0 && e != LIBUSB_ERROR_NOT_FOUND) return ioReturnFromLibusb(e);
            mDetached = e == 0;
        }
        int e = libusb_claim_interface(h, mDesc.number);
        if (e < 0) {
            giveDriverBack();
            return ioReturnFromLibusb(e);
        }
        mHandle->claimed.insert(mDesc.number);
        mClaimed = true;
        mAsked.reset();
        // Claiming put the interface in setting 0 (the driver let go of it):
        // back to where the identification left it.
        auto remembered = mShared->remembered.find(mKey);
        if (remembered != mShared->remembered.end()) {
            const uint8_t setting = remembered->second;
            e = libusb_set_interface_alt_setting(h, mDesc.number, setting);
            OwnTransfer told;
            told.kind = OwnTransfer::Kind::SetAlternate;
            told.result = ioReturnFromLibusb(e);
            told.value = setting;
            tell(told);
            if (e < 0) {
                mShared->remembered.erase(remembered);
                closeOnOurOwn();
                return ioReturnFromLibusb(e);
            }
        }
        return kIOReturnSuccess;
    }

    IOReturn close() override {
        if (!mClaimed) return kIOReturnNotOpen;
        int e = libusb_release_interface(mHandle->h, mDesc.number);
        mHandle->claimed.erase(mDesc.number);
        mClaimed = false;
        mAsked.reset();
        giveDriverBack();
        return ioReturnFromLibusb(e);
    }

    IOReturn alternateSetting(uint8_t& value) override {
        const AltSetting* alt = nullptr;
        IOReturn r = current(alt);
        if (r == kIOReturnSuccess) value = alt->number;
        return r;
    }

    // Worst case: one SET_INTERFACE under the kernel's 5 s control limit.
    IOReturn setAlternateSetting(uint8_t value) override {
        if (!mClaimed) return kIOReturnNotOpen;
        if (!mDesc.find(value)) return kIOReturnBadArgument;
        int e = libusb_set_interface_alt_setting(mHandle->h, mDesc.number, value);
        if (e < 0) return ioReturnFromLibusb(e);
        mShared->remembered[mKey] = value;
        return kIOReturnSuccess;
    }

    IOReturn configurationValue(uint8_t& value) override {
        value = mDevice->configurationValue;
        return kIOReturnSuccess;
    }

    IOReturn interfaceNumber(uint8_t& value) override {
        value = mDesc.number;
        return kIOReturnSuccess;
    }

    // Worst case: opening the device, then one control transfer of
    // Timeouts::kControlMs (1 s).
    IOReturn controlRequest(const ControlSetup& setup, void* data, uint32_t& transferred) override {
        transferred = 0;
        IOReturn r = acquireHandle();
        if (r != kIOReturnSuccess) return r;
        int n = libusb_control_transfer(mHandle->h, setup.bmRequestType, setup.bRequest, setup.wValue,
                                        setup.wIndex, static_cast<unsigned char*>(data), setup.wLength,
                                        Timeouts::kControlMs);
        if (n < 0) return ioReturnFromLibusb(n);
        transferred = std::min<uint32_t>(uint32_t(n), setup.wLength);
        return kIOReturnSuccess;
    }

    IOReturn device(uint32_t& deviceService) override {
        deviceService = uint32_t(mDevice->bus) << 8 | mDevice->address;
        return kIOReturnSuccess;
    }

    IOReturn place(Place& out) override {
        out = placeOf(mDevice->dev, mDevice->bus, mDevice->address);
        return kIOReturnSuccess;
    }

    IOReturn numEndpoints(uint8_t& count) override {
        const AltSetting* alt = nullptr;
        IOReturn r = current(alt);
        if (r == kIOReturnSuccess) count = uint8_t(alt->endpoints.size());
        return r;
    }

    IOReturn pipeProperties(uint8_t pipe, PipeInfo& info) override {
        const Endpoint* ep = nullptr;
        IOReturn r = endpoint(pipe, ep);
        if (r != kIOReturnSuccess) return r;
        info = pipeInfoOf(*ep);
        return kIOReturnSuccess;
    }

    // Worst case: one GET_STATUS, Timeouts::kControlMs (1 s).
    IOReturn pipeStatus(uint8_t pipe) override {
        if (!mClaimed) return kIOReturnNotOpen;
        const Endpoint* ep = nullptr;
        IOReturn r = endpoint(pipe, ep);
        if (r != kIOReturnSuccess) return r;
        unsigned char status[2] = {};
        int n = libusb_control_transfer(mHandle->h, kStandardInFromEndpoint, kRequestGetStatus, 0,
                                        ep->address, status, sizeof status, Timeouts::kControlMs);
        if (n < 0) return ioReturnFromLibusb(n);
        if (n < 1) return kIOReturnIOError;
        return (status[0] & kEndpointHalted) ? kIOUSBPipeStalled : kIOReturnSuccess;
    }

    // Worst case: as writeInPieces, the device taking nothing for
    // Timeouts::kWriteStallMs (5 s) ends it; the pieces make one transfer.
    IOReturn writePipe(uint8_t pipe, const void* data, uint32_t length) override {
        const Endpoint* ep = nullptr;
        IOReturn r = transferEndpoint(pipe, LIBUSB_ENDPOINT_OUT, ep);
        if (r != kIOReturnSuccess) return r;
        auto send = [&](const uint8_t* piece, uint32_t offer, unsigned timeoutMs,
                        uint32_t& taken) -> IOReturn {
            int sent = 0;
            // Only read for OUT.
            int e = transfer(ep, const_cast<unsigned char*>(piece), int(offer), &sent, timeoutMs);
            taken = sent > 0 ? uint32_t(sent) : 0;
            if (e < 0) return ioReturnFromLibusb(e);
            return taken == offer ? kIOReturnSuccess : kIOReturnIOError;
        };
        return writeInPieces(static_cast<const uint8_t*>(data), length, kWriteChunk, nowMs, send);
    }

    // Worst case: one attempt of Timeouts::kReadAttemptMs (0.5 s). Timing out
    // is not an error: the attempt delivers what arrived, perhaps nothing.
    IOReturn readPipe(uint8_t pipe, void* data, uint32_t& length) override {
        uint32_t room = length;
        length = 0;
        const Endpoint* ep = nullptr;
        IOReturn r = transferEndpoint(pipe, LIBUSB_ENDPOINT_IN, ep);
        if (r != kIOReturnSuccess || room == 0) return r;
        int want = int(std::min<uint32_t>(room, INT_MAX));
        int got = 0;
        int e = transfer(ep, static_cast<unsigned char*>(data), want, &got, Timeouts::kReadAttemptMs);
        length = got < 0 ? 0 : std::min<uint32_t>(uint32_t(got), room);
        if (e == LIBUSB_ERROR_TIMEOUT) return kIOReturnSuccess;
        return ioReturnFromLibusb(e);
    }

private:
    // The setting the interface is in: the one last selected, else what the
    // device says while we hold it, else 0, where Linux leaves a released interface.
    // Worst case: one GET_INTERFACE per claim, Timeouts::kControlMs (1 s).
    IOReturn current(const AltSetting*& alt) {
        auto remembered = mShared->remembered.find(mKey);
        if (remembered != mShared->remembered.end()) {
            alt = mDesc.find(remembered->second);
            if (alt) return kIOReturnSuccess;
        }
        uint8_t number = 0;
        if (mClaimed) {
            if (!mAsked) {
                unsigned char value = 0;
                OwnTransfer told;
                told.setup = {kStandardInFromInterface, kRequestGetInterface, 0, mDesc.number, 1};
                int n = libusb_control_transfer(mHandle->h, told.setup.bmRequestType, told.setup.bRequest,
                                                told.setup.wValue, told.setup.wIndex, &value,
                                                told.setup.wLength, Timeouts::kControlMs);
                told.result = n < 0 ? ioReturnFromLibusb(n) : kIOReturnSuccess;
                told.data = &value;
                told.length = n > 0 ? 1 : 0;
                tell(told);
                // A device that stalls GET_INTERFACE is in setting 0 after the claim.
                if (n < 0 && n != LIBUSB_ERROR_PIPE) return ioReturnFromLibusb(n);
                mAsked = (n == 1 && mDesc.find(value)) ? value : 0;
            }
            number = *mAsked;
        }
        alt = mDesc.find(number);
        if (!alt) alt = &mDesc.alts.front();
        return kIOReturnSuccess;
    }

    IOReturn endpoint(uint8_t pipe, const Endpoint*& ep) {
        const AltSetting* alt = nullptr;
        IOReturn r = current(alt);
        if (r != kIOReturnSuccess) return r;
        if (pipe == 0 || pipe > alt->endpoints.size()) return kIOUSBUnknownPipeErr;
        ep = &alt->endpoints[pipe - 1];
        return kIOReturnSuccess;
    }

    // A bulk or interrupt pipe of the given direction on the claimed interface.
    IOReturn transferEndpoint(uint8_t pipe, uint8_t direction, const Endpoint*& ep) {
        if (!mClaimed) return kIOReturnNotOpen;
        IOReturn r = endpoint(pipe, ep);
        if (r != kIOReturnSuccess) return r;
        uint8_t type = ep->attributes & LIBUSB_TRANSFER_TYPE_MASK;
        if ((ep->address & LIBUSB_ENDPOINT_DIR_MASK) != direction ||
            (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_INTERRUPT))
            return kIOReturnBadArgument;
        return kIOReturnSuccess;
    }

    int transfer(const Endpoint* ep, unsigned char* data, int length, int* done, unsigned timeoutMs) {
        // libusb takes 0 for "no limit": never hand it that.
        if (timeoutMs == 0) timeoutMs = 1;
        if ((ep->attributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_INTERRUPT)
            return libusb_interrupt_transfer(mHandle->h, ep->address, data, length, done, timeoutMs);
        return libusb_bulk_transfer(mHandle->h, ep->address, data, length, done, timeoutMs);
    }

    IOReturn acquireHandle() {
        if (mHandle) return kIOReturnSuccess;
        mHandle = mDevice->handle.lock();
        if (mHandle) return kIOReturnSuccess;
        libusb_device_handle* h = nullptr;
        int e = libusb_open(mDevice->dev, &h);
        if (e < 0) return ioReturnFromLibusb(e);
        auto handle = std::make_shared<Handle>();
        handle->device = mDevice;
        handle->h = h;
        mDevice->handle = handle;
        mHandle = std::move(handle);
        return kIOReturnSuccess;
    }

    // A transfer of our own, to whoever watches the backend.
    void tell(OwnTransfer& told) {
        Observer* observer = mShared->observer;
        if (!observer) return;
        told.place = placeOf(mDevice->dev, mDevice->bus, mDevice->address);
        told.interface = mDesc.number;
        observer->ownTransfer(told);
    }

    // A claim given back that the program did not give back itself.
    void closeOnOurOwn() {
        OwnTransfer told;
        told.kind = OwnTransfer::Kind::Close;
        told.result = close();
        tell(told);
    }

    void giveDriverBack() {
        // The driver may refuse or be gone with the device; nothing to do then.
        if (mDetached) libusb_attach_kernel_driver(mHandle->h, mDesc.number);
        mDetached = false;
    }

    std::shared_ptr<Device> mDevice;
    const InterfaceDesc& mDesc;
    std::pair<uint64_t, uint8_t> mKey;
    std::shared_ptr<Shared> mShared;
    std::shared_ptr<Handle> mHandle;
    bool mClaimed = false;
    bool mDetached = false;
    std::optional<uint8_t> mAsked;  // GET_INTERFACE answer while claimed
};

// libusb on Linux learns of devices plugged in only from udevd's events, and
// its context lists only what it has learnt. Without udevd (a container, a
// minimal system) a running context never sees a new device; a context made
// afresh enumerates the bus itself. udevd's control socket is how libudev
// tells that udevd runs.
bool arrivalsAreTold() { return access("/run/udev/control", F_OK) == 0; }

}  // namespace

// By libusb's own name for the error, so that the one table (names.cpp)
// holds the pairs. Success first: libusb names 0 for transfers too.
IOReturn ioReturnFromLibusb(int libusbError) {
    if (libusbError == LIBUSB_SUCCESS) return kIOReturnSuccess;
    return returnCodeFromLibusbName(libusb_error_name(libusbError));
}

struct LibusbBackend::State {
    std::shared_ptr<Context> context;                     // the one hot-plug is watched on
    bool walked = false;                                  // the context's own enumeration used once
    std::map<uint64_t, std::shared_ptr<Device>> devices;  // as last listed
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    // Hot-plug (libusb_arrivals.cpp), on this context.
    LibusbArrivals arrivals;

    explicit State(std::shared_ptr<Context> c) : context(std::move(c)), arrivals(context->ctx) {}
};

std::unique_ptr<LibusbBackend> LibusbBackend::create(IOReturn* failure) {
    auto context = std::make_shared<Context>();
    int e = libusb_init(&context->ctx);
    if (e < 0) {
        context->ctx = nullptr;
        if (failure) *failure = ioReturnFromLibusb(e);
        return nullptr;
    }
    if (failure) *failure = kIOReturnSuccess;
    auto state = std::make_shared<State>(std::move(context));
    return std::unique_ptr<LibusbBackend>(new LibusbBackend(std::move(state)));
}

LibusbBackend::LibusbBackend(std::shared_ptr<State> state) : mState(std::move(state)) {}
LibusbBackend::~LibusbBackend() { mState->arrivals.stopWatching(); }

void LibusbBackend::setObserver(Observer* observer) { mState->shared->observer = observer; }

bool LibusbBackend::watchArrivals(std::function<void()> arrived) {
    return mState->arrivals.watchArrivals(std::move(arrived));
}

IOReturn LibusbBackend::listInterfaces(std::vector<ServiceKey>& out) {
    out.clear();
    // Each walk after the first looks at the bus through a fresh context
    // where no arrival can be told; devices listed keep theirs alive.
    std::shared_ptr<Context> walking = mState->context;
    if (mState->walked && !arrivalsAreTold()) {
        auto fresh = std::make_shared<Context>();
        if (libusb_init(&fresh->ctx) == 0)
            walking = std::move(fresh);
        else
            fresh->ctx = nullptr;
    }
    mState->walked = true;
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(walking->ctx, &list);
    if (count < 0) return ioReturnFromLibusb(int(count));

    std::map<uint64_t, std::shared_ptr<Device>> devices;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* dev = list[i];
        const uint8_t bus = libusb_get_bus_number(dev), address = libusb_get_device_address(dev);
        // A device we cannot use is passed over, not the bus; a trace says why.
        auto passOver = [&](const char* why) {
            if (Observer* observer = mState->shared->observer)
                observer->passedOver(placeOf(dev, bus, address), why);
        };
        libusb_device_descriptor dd{};
        if (libusb_get_device_descriptor(dev, &dd) < 0) {
            passOver("its device descriptor could not be read");
            continue;
        }
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(dev, &config) < 0) {
            passOver("its configuration could not be read");
            continue;
        }
        auto device = std::make_shared<Device>();
        const char* unusable = copyInterfaces(config, device->interfaces);
        device->configurationValue = config->bConfigurationValue;
        libusb_free_config_descriptor(config);
        if (unusable) {
            passOver(unusable);
            continue;
        }
        device->context = walking;
        device->bus = bus;
        device->address = address;
        device->dev = libusb_ref_device(dev);
        devices[deviceKey(dd.idVendor, dd.idProduct, device->bus, device->address)] = std::move(device);
    }
    libusb_free_device_list(list, 1);

    // Ordered by bus, address, then interface number: the same order on every walk.
    std::vector<std::pair<uint64_t, ServiceKey>> keys;
    for (auto& [key, device] : devices)
        for (const InterfaceDesc& intf : device->interfaces)
            keys.push_back({(key & 0xFFFF) << 8 | intf.number, ServiceKey{key, intf.number}});
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& k : keys) out.push_back(k.second);

    // Settings remembered for devices that are gone would only mislead.
    Remembered& remembered = mState->shared->remembered;
    for (auto it = remembered.begin(); it != remembered.end();)
        it = devices.count(it->first.first) ? std::next(it) : remembered.erase(it);
    mState->devices = std::move(devices);
    return kIOReturnSuccess;
}

IOReturn LibusbBackend::createInterface(const ServiceKey& key, std::unique_ptr<Interface>& out) {
    out.reset();
    auto found = mState->devices.find(key.device);
    if (found == mState->devices.end()) return kIOReturnNoDevice;
    const auto& interfaces = found->second->interfaces;
    for (size_t i = 0; i < interfaces.size(); ++i) {
        if (interfaces[i].number == key.interface) {
            out = std::make_unique<LibusbInterface>(found->second, i, key.device, mState->shared);
            return kIOReturnSuccess;
        }
    }
    return kIOReturnNotFound;
}

IOReturn LibusbBackend::describeInterface(const ServiceKey& key, InterfaceDescription& out) {
    out = {};
    auto found = mState->devices.find(key.device);
    if (found == mState->devices.end()) return kIOReturnNoDevice;
    const Device& device = *found->second;
    for (const InterfaceDesc& intf : device.interfaces) {
        if (intf.number != key.interface) continue;
        out.place = placeOf(device.dev, device.bus, device.address);
        out.configurationValue = device.configurationValue;
        for (const AltSetting& alt : intf.alts) {
            InterfaceDescription::Setting setting{alt.interfaceClass, alt.subClass, alt.protocol, {}};
            for (const Endpoint& ep : alt.endpoints) setting.endpoints.push_back(pipeInfoOf(ep));
            out.settings.push_back(std::move(setting));
        }
        return kIOReturnSuccess;
    }
    return kIOReturnNotFound;
}

}  // namespace lmup::usb
