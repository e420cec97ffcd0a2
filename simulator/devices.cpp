// Ready-made virtual devices.
#include "simulator/devices.h"

namespace lmup::sim {

namespace {

// Keyboard, dock and composite printer share this one boot-keyboard style setting, so a change
// here reaches all three.
AltSetting hidSetting() { return {3, 1, 1, {Endpoint::interruptIn(1)}}; }
AltSetting storageSetting() { return {8, 6, 0x50, {Endpoint::bulkOut(1), Endpoint::bulkIn(2)}}; }

}  // namespace

std::shared_ptr<VirtualPrinter> makePrinter(Model model) { return std::make_shared<VirtualPrinter>(model); }

std::shared_ptr<VirtualPrinter> makeOtherMakersPrinter() {
    auto p = std::make_shared<VirtualPrinter>("OP-20", '9', 'Z');
    // The constructor has already filled in Kestrova's vendor id, strings and device ID, so each
    // is overwritten after construction. The product string needs no change: the constructor took
    // it from the model name.
    p->descriptor().vendor = kOtherMakerVendorId;
    p->descriptor().product = 0x0020;
    p->setManufacturer("Orvell");
    p->setSerialNumber("OR-55012");
    p->setDeviceId("MFG:Orvell;CMD:ORV;MDL:OP-20;CLS:PRINTER;");
    return p;
}

std::shared_ptr<Device> makeKeyboard() {
    auto d = std::make_shared<Device>("keyboard", 0x7e60, 0x0001);
    d->setManufacturer("Tessel");
    d->setProduct("Tessel Keyboard");
    d->addInterface(0, {hidSetting()});
    return d;
}

std::shared_ptr<Device> makeMassStorage() {
    auto d = std::make_shared<Device>("storage", 0x7e61, 0x0002);
    d->setManufacturer("Quillon");
    d->setProduct("Quillon Flash Disk");
    d->setSerialNumber("QF0001");
    d->addInterface(0, {storageSetting()});
    return d;
}

std::shared_ptr<Device> makeRootHub(uint8_t bus) {
    auto d = std::make_shared<Device>("root hub", 0x1d6b, 0x0002);
    d->descriptor().deviceClass = 9;
    d->setManufacturer("Linux xhci-hcd");
    d->setProduct("xHCI Host Controller");
    d->addInterface(0, {AltSetting{9, 0, 0, {Endpoint::interruptIn(1, 4, 12)}}});
    usb::Place place;
    place.bus = bus;
    d->setPlace(place);
    d->setPreferredPort(255);  // its bookkeeping port out of the way of the devices'
    return d;
}

std::shared_ptr<VirtualPrinter> makeCompositeSubclass5(Model model) {
    // Interface number 1 makes the base class answer commands there only; what is written to the
    // HID on interface 0 is ignored.
    auto p = std::make_shared<VirtualPrinter>(model, 1);
    p->setName(std::string(preset(model).name) + "-composite");
    p->setAlternateSettings({printerSetting(2, 5)});
    p->addInterface(0, {hidSetting()});
    return p;
}

// Seven interfaces become keyboard, storage, dock, storage, keyboard: 1 + 1 + 3 + 1 + 1. The
// devices are built without a place of their own, which is left to the bus.
void plugFillers(Bus& bus, size_t interfaces) {
    size_t n = 0;
    while (interfaces > 0) {
        // The dock is plugged only while at least three interfaces are still wanted, so the
        // unsigned count cannot wrap below zero. With four wanted, the third turn has two left and
        // plugs a keyboard instead.
        if (interfaces >= 3 && n % 3 == 2) {
            auto d = std::make_shared<Device>("composite", 0x7e62, 0x0003);
            d->setManufacturer("Tessel");
            d->setProduct("Tessel Dock");
            d->addInterface(0, {hidSetting()});
            d->addInterface(1, {storageSetting()});
            d->addInterface(2, {{0xff, 0, 0, {Endpoint::bulkOut(3), Endpoint::bulkIn(4)}}});
            bus.attach(d);
            interfaces -= 3;
        } else {
            bus.attach(n % 2 ? makeMassStorage() : makeKeyboard());
            interfaces -= 1;
        }
        ++n;
    }
}

}  // namespace lmup::sim
