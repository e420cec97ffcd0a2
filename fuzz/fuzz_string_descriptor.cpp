// Fuzzes the string descriptor decoding: the input is the descriptor a device
// answers for string index 2, as raw bytes (its length byte may lie), and the
// decoded string is checked against the descriptor rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CUsb.h"

using namespace lmup::sim;

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

struct Fixture {
    Bus bus;
    InstalledBus installed{bus};
    std::shared_ptr<VirtualPrinter> printer = bus.plug(makePrinter(Model::LM3100));
    IOUSBInterfaceInterface* intf = nullptr;

    Fixture() {
        bus.log().setEnabled(false);
        io_iterator_t it = 0;
        IOServiceGetMatchingServices(MACH_PORT_NULL, IOServiceMatching(kIOUSBInterfaceClassName), &it);
        io_service_t service = IOIteratorNext(it);
        IOCFPlugInInterface* plugIn = nullptr;
        SInt32 score = 0;
        IOCreatePlugInInterfaceForService(service, kIOUSBInterfaceUserClientTypeID, kIOCFPlugInInterfaceID,
                                          &plugIn, &score);
        QueryInterface(plugIn, kIOUSBInterfaceInterfaceID, &intf);
        Release(plugIn);
        IOObjectRelease(service);
        IOObjectRelease(it);
        Check(intf != nullptr);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;  // one device for the whole run
    fixture->printer->setStringDescriptor(kProductIndex, Bytes(data, data + size));

    CFStringRef s = usb_create_string(fixture->intf, kProductIndex);
    // What arrives is the descriptor cut to the 256 bytes asked for.
    const size_t received = size < 256 ? size : 256;
    if (received == 0 || data[0] < 2 || data[0] >= 128) {
        Check(s == nullptr);
        return 0;
    }
    const size_t length = data[0] < received ? data[0] : received;
    if (length < 2) {
        Check(s == nullptr);
        return 0;
    }
    Check(s != nullptr);
    const CFIndex units = CFIndex((length - 2) / 2);
    Check(CFStringGetLength(s) == units);
    for (CFIndex i = 0; i < units; ++i) {
        const UniChar expected = UniChar(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
        Check(CFStringGetCharacterAtIndex(s, i) == expected);
    }
    cfcomparecstring(CFSTR("LM-3100"), s);
    CFRelease(s);
    Check(usb_create_string(fixture->intf, 0) == nullptr);
    return 0;
}
