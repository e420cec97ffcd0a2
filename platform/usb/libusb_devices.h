// The libusb backend's copy of the bus as it was listed: descriptors copied
// out of libusb, open devices, what the interface objects share, and the
// derivations of a place, a key and pipe information from them. Private to usb/.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/usb/backend.h"

namespace lmup::usb::libusb_detail {

struct Endpoint {
    uint8_t address;
    uint8_t attributes;
    uint16_t maxPacketSize;
    uint8_t interval;
};

struct AltSetting {
    uint8_t number;
    uint8_t interfaceClass;
    uint8_t subClass;
    uint8_t protocol;
    std::vector<Endpoint> endpoints;
};

struct InterfaceDesc {
    uint8_t number;
    std::vector<AltSetting> alts;

    const AltSetting* find(uint8_t alt) const {
        for (const AltSetting& a : alts)
            if (a.number == alt) return &a;
        return nullptr;
    }
};

struct Context {
    libusb_context* ctx = nullptr;
    ~Context() {
        if (ctx) libusb_exit(ctx);
    }
};

struct Handle;

// One attached device as it was listed: its descriptors copied out of libusb.
struct Device {
    std::shared_ptr<Context> context;  // outlives every device reference
    libusb_device* dev = nullptr;
    uint8_t bus = 0;
    uint8_t address = 0;
    uint8_t configurationValue = 0;
    std::vector<InterfaceDesc> interfaces;
    std::weak_ptr<Handle> handle;  // shared by the interface objects that opened it
    ~Device() {
        if (dev) libusb_unref_device(dev);
    }
};

// An open device; closed when the last interface object that used it goes.
struct Handle {
    std::shared_ptr<Device> device;
    libusb_device_handle* h = nullptr;
    std::set<uint8_t> claimed;
    ~Handle() {
        if (h) libusb_close(h);
    }
};

// The alternate setting last selected on each interface, by service.
using Remembered = std::map<std::pair<uint64_t, uint8_t>, uint8_t>;

// What the backend and its interface objects share.
struct Shared {
    Remembered remembered;
    Observer* observer = nullptr;  // told of the transfers we make of our own accord
};

// What the program's pipe calls and a recording's description say of an endpoint.
PipeInfo pipeInfoOf(const Endpoint& ep);
// The bus and the hub ports, as the kernel names them.
Place placeOf(libusb_device* dev, uint8_t bus, uint8_t address);
uint64_t deviceKey(uint16_t vendor, uint16_t product, uint8_t bus, uint8_t address);
// Null, or why the configuration is passed over.
const char* copyInterfaces(const libusb_config_descriptor* config, std::vector<InterfaceDesc>& out);

}  // namespace lmup::usb::libusb_detail
