// A virtual USB device: its device descriptor, raw string descriptors, one active
// configuration of interfaces with alternate settings, the state the bus keeps
// per interface (current setting, claim), its faults, and hooks for behaviour.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/trace/transfer_text.h"
#include "platform/usb/backend.h"
#include "simulator/bytes.h"
#include "simulator/faults.h"

namespace lmup::sim {

class Bus;
namespace detail {
struct BusState;
class SimInterface;
}  // namespace detail

struct Endpoint {
    uint8_t address = 0;       // bit 7 set for IN
    uint8_t transferType = 2;  // 0 control, 1 isochronous, 2 bulk, 3 interrupt
    uint16_t maxPacketSize = 512;
    uint8_t interval = 0;

    static Endpoint bulkOut(uint8_t number, uint16_t maxPacket = 512) {
        return {uint8_t(number & 0x0f), 2, maxPacket, 0};
    }
    static Endpoint bulkIn(uint8_t number, uint16_t maxPacket = 512) {
        return {uint8_t(0x80 | (number & 0x0f)), 2, maxPacket, 0};
    }
    static Endpoint interruptIn(uint8_t number, uint16_t maxPacket = 8, uint8_t interval = 10) {
        return {uint8_t(0x80 | (number & 0x0f)), 3, maxPacket, interval};
    }
    bool isIn() const { return (address & 0x80) != 0; }
    uint8_t number() const { return address & 0x0f; }
};

// One alternate setting; its number is its position in the interface's list.
struct AltSetting {
    uint8_t interfaceClass = 0;
    uint8_t subClass = 0;
    uint8_t protocol = 0;
    std::vector<Endpoint> endpoints;
};

struct DeviceDescriptor {
    uint16_t bcdUSB = 0x0200;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    uint8_t maxPacketSize0 = 64;
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t bcdDevice = 0x0100;
    uint8_t iManufacturer = 0;  // 0: none
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
    Bytes bytes() const;  // the 18 bytes on the wire
};

// Where setManufacturer() and friends put their strings.
constexpr uint8_t kManufacturerIndex = 1;
constexpr uint8_t kProductIndex = 2;
constexpr uint8_t kSerialIndex = 3;

// One call on an interface of a device that answers every call itself (a
// recorded device played back): what the program asked, as it reaches the wire.
struct DeviceCall {
    trace::TransferKind kind =
        trace::TransferKind::Open;  // Open, Close, SetAlternate, Control, PipeStatus, BulkOut, BulkIn
    uint8_t interface = 0;
    uint8_t endpoint = 0;  // the pipe's endpoint address in the current setting; 0: no such pipe
    uint8_t value = 0;     // SetAlternate
    usb::ControlSetup setup;
    const uint8_t* out = nullptr;  // the bytes sent (bulk OUT, control OUT)
    uint32_t length = 0;
    uint8_t* in = nullptr;  // room for the bytes received (bulk IN, control IN)
    uint32_t room = 0;
};

struct DeviceAnswer {
    IOReturn result = kIOReturnSuccess;
    uint32_t transferred = 0;  // bytes put into `in`, or bytes of `out` taken
    bool unplug = false;  // the device leaves the bus: this call and all later ones give kIOReturnNoDevice
    std::string note;     // said beside the call in the wire log
};

class Device {
public:
    Device(std::string name, uint16_t vendor, uint16_t product);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The name the wire log shows.
    const std::string& name() const { return mName; }
    void setName(std::string name) { mName = std::move(name); }

    DeviceDescriptor& descriptor() { return mDescriptor; }
    const DeviceDescriptor& descriptor() const { return mDescriptor; }

    // Well-formed strings at their usual indices; the descriptor points at them.
    void setManufacturer(std::string_view utf8);
    void setProduct(std::string_view utf8);
    void setSerialNumber(std::string_view utf8);
    // Raw descriptor bytes sent as given (cut to the request's length), so that a
    // test can lie in the length byte. Without a descriptor the request stalls.
    // Index 0 (the language list) answers 04 03 09 04 unless set.
    void setStringDescriptor(uint8_t index, Bytes raw);
    void removeStringDescriptor(uint8_t index);
    const Bytes* stringDescriptor(uint8_t index) const;

    uint8_t configurationValue() const { return mConfigurationValue; }
    void setConfigurationValue(uint8_t value) { mConfigurationValue = value; }

    // Interfaces are listed in the order added. Adding a number twice replaces
    // its settings. Change them while unplugged: the bus reads them live.
    void addInterface(uint8_t number, std::vector<AltSetting> settings);
    size_t interfaceCount() const { return mInterfaces.size(); }
    bool hasInterface(uint8_t number) const { return mIndex[number] >= 0; }
    const std::vector<AltSetting>& alternateSettings(uint8_t number) const;
    uint8_t currentAlternateSetting(uint8_t number) const;
    bool isOpen(uint8_t number) const;

    FaultPlan& faults() { return mFaults; }

    // The port it is plugged into on the bus's one hub: the one asked for when
    // free, else the lowest free one. 0 while unplugged.
    void setPreferredPort(uint8_t port) { mPreferredPort = port; }
    uint8_t port() const { return mPort; }
    // A place behind hubs, or on another bus, as a recording names it; the
    // hub port above is then only the bus's own bookkeeping.
    void setPlace(const usb::Place& place) { mPlace = place; }
    const std::optional<usb::Place>& fixedPlace() const { return mPlace; }

    bool attached() const { return mBus != nullptr; }
    uint64_t busId() const { return mBusId; }  // ServiceKey::device while attached, else 0
    uint64_t objectId() const { return mObjectId; }

protected:
    // Behaviour hooks; the bus has checked the pipe, the claim and the faults.
    // Class and vendor requests (setup.bmRequestType bits 5-6 nonzero). The
    // default stalls, as a device without such requests does.
    virtual IOReturn classRequest(const usb::ControlSetup& setup, uint8_t* data, uint32_t& transferred);
    virtual void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length);
    // Returns the bytes delivered, at most `room`.
    virtual uint32_t bulkIn(uint8_t interface, uint8_t endpoint, uint8_t* data, uint32_t room);
    virtual void onDetach() {}
    // A device that answers every call itself returns its answer; the bus then
    // checks only that the device is there, skips its faults and standard
    // requests, and keeps the claim and current setting as the answer says.
    // The default answers nothing, and the bus acts as above.
    virtual std::optional<DeviceAnswer> answerCall(const DeviceCall& call) {
        (void)call;
        return std::nullopt;
    }

private:
    friend class Bus;
    friend struct detail::BusState;
    friend class detail::SimInterface;

    struct InterfaceState {
        uint8_t number = 0;
        std::vector<AltSetting> settings;
        uint8_t current = 0;
        const void* owner = nullptr;  // the interface object holding the claim
    };
    InterfaceState* interfaceState(uint8_t number);
    const InterfaceState* interfaceState(uint8_t number) const;
    IOReturn standardRequest(const usb::ControlSetup& setup, uint8_t* data, uint32_t& transferred);

    std::string mName;
    DeviceDescriptor mDescriptor;
    std::map<uint8_t, Bytes> mStrings;
    uint8_t mConfigurationValue = 1;
    std::vector<InterfaceState> mInterfaces;
    std::array<int16_t, 256> mIndex;  // interface number -> position in mInterfaces
    FaultPlan mFaults;
    detail::BusState* mBus = nullptr;
    uint64_t mBusId = 0;
    uint8_t mPreferredPort = 0;
    uint8_t mPort = 0;
    std::optional<usb::Place> mPlace;
    uint64_t mObjectId;
};

}  // namespace lmup::sim
