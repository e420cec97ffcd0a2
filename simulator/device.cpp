// Descriptors, standard requests and interface state of a virtual USB device.
#include "simulator/device.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace lmup::sim {

namespace {

// Keeps the description and interface state of a virtual device and answers standard control
// requests from them. The setters fill the descriptor, the string map and the interface list;
// standardRequest encodes these anew for each request, so a change shows in the next answer. An
// index array leads from an interface number to its place in the list, and the lookups go through
// it. The default hooks stall class requests, ignore bulk output and deliver no input. Object ids
// count up from 1, atomically, so devices built on different threads get different ones.
std::atomic<uint64_t> gNextObjectId{1};

constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;

const std::vector<AltSetting> kNoSettings;

void put16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xff));
    out.push_back(uint8_t(v >> 8));
}

// Copies an answer cut to the request's length, as the device would send it.
IOReturn answer(const Bytes& bytes, const usb::ControlSetup& setup, uint8_t* data, uint32_t& transferred) {
    // A host may ask for just the first 9 bytes of a configuration to learn its total length, and
    // gets those 9. The buffer must have room for wLength bytes; it is not touched when nothing is
    // to be copied.
    const size_t n = std::min<size_t>(bytes.size(), setup.wLength);
    if (n) std::memcpy(data, bytes.data(), n);
    transferred = uint32_t(n);
    return kIOReturnSuccess;
}

}  // namespace

Bytes DeviceDescriptor::bytes() const {
    Bytes out{18, 1};
    put16(out, bcdUSB);
    out.insert(out.end(), {deviceClass, deviceSubClass, deviceProtocol, maxPacketSize0});
    put16(out, vendor);
    put16(out, product);
    put16(out, bcdDevice);
    // The closing 1 is the number of configurations, matching standardRequest, which answers for
    // configuration index 0 alone.
    out.insert(out.end(), {iManufacturer, iProduct, iSerialNumber, 1});
    return out;
}

Device::Device(std::string name, uint16_t vendor, uint16_t product)
    : mName(std::move(name)), mObjectId(gNextObjectId++) {
    mDescriptor.vendor = vendor;
    mDescriptor.product = product;
    // -1 means no such interface. Zeros would send each unknown number to the first interface in
    // the list.
    mIndex.fill(-1);
}

Device::~Device() = default;

void Device::setManufacturer(std::string_view utf8) {
    mDescriptor.iManufacturer = kManufacturerIndex;
    mStrings[kManufacturerIndex] = sim::stringDescriptor(utf8);
}

void Device::setProduct(std::string_view utf8) {
    mDescriptor.iProduct = kProductIndex;
    mStrings[kProductIndex] = sim::stringDescriptor(utf8);
}

void Device::setSerialNumber(std::string_view utf8) {
    mDescriptor.iSerialNumber = kSerialIndex;
    mStrings[kSerialIndex] = sim::stringDescriptor(utf8);
}

void Device::setStringDescriptor(uint8_t index, Bytes raw) { mStrings[index] = std::move(raw); }

// The index in the device descriptor stays as it is, so a request for a removed product string
// stalls. Removing index 0 brings back the built-in language list.
void Device::removeStringDescriptor(uint8_t index) { mStrings.erase(index); }

const Bytes* Device::stringDescriptor(uint8_t index) const {
    auto it = mStrings.find(index);
    return it == mStrings.end() ? nullptr : &it->second;
}

void Device::addInterface(uint8_t number, std::vector<AltSetting> settings) {
    if (settings.empty()) settings.emplace_back();  // every interface has setting 0
    // A replaced interface keeps its place in the list and its claim. The current setting survives
    // if the new list still has it: with setting 2 current and two new settings, it falls back to
    // 0.
    if (InterfaceState* existing = interfaceState(number)) {
        existing->settings = std::move(settings);
        if (existing->current >= existing->settings.size()) existing->current = 0;
        return;
    }
    // Taken before the push, the size is the new entry's position. Entries are not removed or
    // reordered, so stored positions stay right.
    mIndex[number] = int16_t(mInterfaces.size());
    // Growing the vector can move its entries, so a pointer from interfaceState must not be kept
    // across this call.
    mInterfaces.push_back({number, std::move(settings), 0, nullptr});
}

const std::vector<AltSetting>& Device::alternateSettings(uint8_t number) const {
    const InterfaceState* s = interfaceState(number);
    // Both branches are lvalues, so the caller gets a reference and no copy; unknown numbers share
    // one empty list.
    return s ? s->settings : kNoSettings;
}

uint8_t Device::currentAlternateSetting(uint8_t number) const {
    const InterfaceState* s = interfaceState(number);
    return s ? s->current : 0;
}

bool Device::isOpen(uint8_t number) const {
    const InterfaceState* s = interfaceState(number);
    return s && s->owner != nullptr;
}

Device::InterfaceState* Device::interfaceState(uint8_t number) {
    return mIndex[number] < 0 ? nullptr : &mInterfaces[size_t(mIndex[number])];
}

const Device::InterfaceState* Device::interfaceState(uint8_t number) const {
    return mIndex[number] < 0 ? nullptr : &mInterfaces[size_t(mIndex[number])];
}

IOReturn Device::classRequest(const usb::ControlSetup&, uint8_t*, uint32_t& transferred) {
    transferred = 0;
    return kIOUSBPipeStalled;
}

void Device::bulkOut(uint8_t, uint8_t, const uint8_t*, uint32_t) {}

uint32_t Device::bulkIn(uint8_t, uint8_t, uint8_t*, uint32_t) { return 0; }

// Bits 5-6 of the request type are not looked at here, so the caller must have sorted out class
// and vendor requests first.
IOReturn Device::standardRequest(const usb::ControlSetup& setup, uint8_t* data, uint32_t& transferred) {
    transferred = 0;
    const bool in = (setup.bmRequestType & 0x80) != 0;
    const uint8_t recipient = setup.bmRequestType & 0x1f;
    if (in && setup.bRequest == kGetDescriptor && recipient == 0) {
        const uint8_t type = uint8_t(setup.wValue >> 8);
        const uint8_t index = uint8_t(setup.wValue & 0xff);
        if (type == 1 && index == 0) return answer(mDescriptor.bytes(), setup, data, transferred);
        if (type == 2 && index == 0) {
            // The total length at bytes 2 and 3 is filled in once all is appended. One interface
            // with two endpoints makes 9 + 9 + 7 + 7 = 32, sent as 20 00. The interface count
            // covers interfaces, not their alternate settings.
            Bytes config{9, 2, 0, 0, uint8_t(mInterfaces.size()), mConfigurationValue, 0, 0x80, 50};
            for (const InterfaceState& intf : mInterfaces) {
                for (size_t alt = 0; alt < intf.settings.size(); ++alt) {
                    const AltSetting& s = intf.settings[alt];
                    config.insert(config.end(), {9, 4, intf.number, uint8_t(alt), uint8_t(s.endpoints.size()),
                                                 s.interfaceClass, s.subClass, s.protocol, 0});
                    for (const Endpoint& e : s.endpoints) {
                        config.insert(config.end(), {7, 5, e.address, e.transferType});
                        put16(config, e.maxPacketSize);
                        config.push_back(e.interval);
                    }
                }
            }
            config[2] = uint8_t(config.size() & 0xff);
            config[3] = uint8_t(config.size() >> 8);
            return answer(config, setup, data, transferred);
        }
        if (type == 3) {
            // A descriptor set for index 0 wins over the built-in list below. The language in
            // wIndex is ignored.
            if (const Bytes* s = stringDescriptor(index)) return answer(*s, setup, data, transferred);
            if (index == 0) return answer(Bytes{4, 3, 0x09, 0x04}, setup, data, transferred);
        }
        return kIOUSBPipeStalled;
    }
    if (in && setup.bRequest == kGetConfiguration && recipient == 0) {
        return answer(Bytes{mConfigurationValue}, setup, data, transferred);
    }
    if (in && setup.bRequest == kGetStatus) {
        Bytes status{0, 0};
        // Bit 0 reports a halted endpoint; for other recipients the status stays 00 00.
        if (recipient == 2 && mFaults.halted(uint8_t(setup.wIndex & 0xff))) status[0] = 1;
        return answer(status, setup, data, transferred);
    }
    if (!in && setup.bRequest == kClearFeature && recipient == 2 && setup.wValue == 0) {
        mFaults.clearHalt(uint8_t(setup.wIndex & 0xff));  // ENDPOINT_HALT
        return kIOReturnSuccess;
    }
    return kIOUSBPipeStalled;
}

}  // namespace lmup::sim
