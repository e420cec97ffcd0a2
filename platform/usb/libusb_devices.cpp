// The derivations of the libusb backend's listed bus: each written once.
#include "platform/usb/libusb_devices.h"

namespace lmup::usb::libusb_detail {

// What the program's pipe calls and a recording's description say of an endpoint.
PipeInfo pipeInfoOf(const Endpoint& ep) {
    return PipeInfo{uint8_t((ep.address & LIBUSB_ENDPOINT_IN) ? 1 : 0),
                    uint8_t(ep.address & LIBUSB_ENDPOINT_ADDRESS_MASK),
                    uint8_t(ep.attributes & LIBUSB_TRANSFER_TYPE_MASK), ep.maxPacketSize, ep.interval};
}

// The bus and the hub ports. A root hub has no port: it keeps depth 0, which
// is named as the kernel names it ("usb1"), so it never takes the place of the
// device on root port 1. Without sysfs no device has a port path: the root hub
// is then the hub at the bus's first address, and any other device is given
// its address, which a replugged device does not keep.
Place placeOf(libusb_device* dev, uint8_t bus, uint8_t address) {
    Place out;
    out.bus = bus;
    int depth = libusb_get_port_numbers(dev, out.ports, int(Place::kMaxDepth));
    if (depth > 0) {
        out.depth = uint8_t(depth);
        return out;
    }
    libusb_device_descriptor d{};
    const bool hub =
        libusb_get_device_descriptor(dev, &d) == LIBUSB_SUCCESS && d.bDeviceClass == LIBUSB_CLASS_HUB;
    if (depth == 0 && (hub || address == 1)) return out;
    out.depth = 1;
    out.ports[0] = address;
    return out;
}

// Our key for a device: its bus position and its identity, so that another
// device given the same address after an unplug is not taken for this one.
uint64_t deviceKey(uint16_t vendor, uint16_t product, uint8_t bus, uint8_t address) {
    return uint64_t(vendor) << 48 | uint64_t(product) << 32 | uint64_t(bus) << 8 | address;
}

// Copies the active configuration's interfaces; for a description we will
// not use (libusb could not parse it, or it repeats an interface number), why.
const char* copyInterfaces(const libusb_config_descriptor* config, std::vector<InterfaceDesc>& out) {
    constexpr const char* kMalformed = "its configuration is malformed";
    if (!config || (config->bNumInterfaces > 0 && !config->interface)) return kMalformed;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& intf = config->interface[i];
        if (intf.num_altsetting < 1 || !intf.altsetting) return kMalformed;
        InterfaceDesc desc{intf.altsetting[0].bInterfaceNumber, {}};
        for (const InterfaceDesc& seen : out)
            if (seen.number == desc.number) return "its configuration repeats an interface number";
        for (int a = 0; a < intf.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = intf.altsetting[a];
            if (alt.bInterfaceNumber != desc.number) return kMalformed;
            if (alt.bNumEndpoints > 0 && !alt.endpoint) return kMalformed;
            AltSetting s{alt.bAlternateSetting,
                         alt.bInterfaceClass,
                         alt.bInterfaceSubClass,
                         alt.bInterfaceProtocol,
                         {}};
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                s.endpoints.push_back(Endpoint{ep.bEndpointAddress, ep.bmAttributes,
                                               uint16_t(ep.wMaxPacketSize & 0x7FF), ep.bInterval});
            }
            desc.alts.push_back(std::move(s));
        }
        out.push_back(std::move(desc));
    }
    return nullptr;
}

}  // namespace lmup::usb::libusb_detail
