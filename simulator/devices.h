// Ready-made devices to populate a virtual bus: Kestrova printers, another
// maker's printer, and devices that are not printers at all.
#pragma once

#include <cstddef>
#include <memory>

#include "simulator/bus.h"
#include "simulator/printer.h"

namespace lmup::sim {

constexpr uint16_t kOtherMakerVendorId = 0x7e58;

std::shared_ptr<VirtualPrinter> makePrinter(Model model = Model::LM3100);

// A printer-class printer of maker "Orvell", model "OP-20", that speaks the same
// commands: the identity alone must keep it apart.
std::shared_ptr<VirtualPrinter> makeOtherMakersPrinter();

// HID keyboard: one interface, class 3 subclass 1 protocol 1, interrupt IN.
std::shared_ptr<Device> makeKeyboard();
// Mass storage: class 8 subclass 6 protocol 0x50, bulk OUT and IN.
std::shared_ptr<Device> makeMassStorage();
// A bus's root hub, as the kernel shows one: hub class, one interface of class 9
// with an interrupt IN pipe, at the place of no port (depth 0) on `bus`.
std::shared_ptr<Device> makeRootHub(uint8_t bus = 1);
// A Kestrova-named composite device: interface 0 a HID, interface 1 class 7
// subclass 5 protocol 2 with bulk pipes, answering printer commands. Only
// subclass 1 is a printer, so it must never be identified.
std::shared_ptr<VirtualPrinter> makeCompositeSubclass5(Model model = Model::LM3100);

// Plugs non-printer devices (keyboards, storage, three-interface composites)
// until exactly `interfaces` more interfaces are on the bus.
void plugFillers(Bus& bus, size_t interfaces);

}  // namespace lmup::sim
