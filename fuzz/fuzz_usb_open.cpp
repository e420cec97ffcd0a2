// Fuzzes a whole UsbOpen and the exchanges after it: the virtual printers'
// descriptors, string descriptors, device IDs, alternate settings, replies and
// faults all come from the input, then the link runs a sequence of exchanges.
// Each exchange must give one of its result codes, leave no interface open,
// write nothing when no printer matched, write only to a device it identified
// in that exchange, and, once connected, only to the window's printer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CUsb.h"

using namespace lmup::sim;

namespace {

// Says which oracle failed before the abort, so that a finding reads at once.
void Check(bool holds, int line = __builtin_LINE()) {
    if (holds) return;
    // The default argument is evaluated where Check is called, so the number printed is the line
    // of the failed oracle. The abort then makes the fuzzer keep the input.
    std::fprintf(stderr, "fuzz_usb_open: check at line %d failed\n", line);
    std::abort();
}

const IOReturn kCodes[] = {kIOReturnNotPrivileged, kIOReturnNoDevice, kIOReturnExclusiveAccess,
                           kIOUSBPipeStalled,      kIOReturnTimeout,  kIOReturnError};

// Four of the five choices give a pipe the simulator names, so that many faults land where the
// link works. The last takes any byte, including endpoint addresses that no setting declares.
uint8_t Pipe(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0:
            return kPrinterOutEndpoint;
        case 1:
            return kPrinterInEndpoint;
        case 2:
            return kControlPipe;
        case 3:
            return kAnyPipe;
        default:
            return in.ConsumeIntegral<uint8_t>();
    }
}

When Step(FuzzedDataProvider& in) {
    const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(1, 24);
    return in.ConsumeBool() ? When::at(n) : When::from(n);
}

void AddFault(FuzzedDataProvider& in, FaultPlan& f) {
    // Drawn before the kind of fault is known, so stalls, unplugs and the reply faults consume
    // input for a code they don't use.
    const IOReturn code = in.PickValueInArray(kCodes);
    switch (in.ConsumeIntegralInRange(0, 10)) {
        case 0:
            f.stall(Pipe(in), Step(in));
            break;
        case 1:
            f.failWrite(Pipe(in), code, Step(in));
            break;
        case 2:
            f.failRead(Pipe(in), code, Step(in));
            break;
        case 3:
            // An unplug takes a plain step number instead of a When, because a device that has
            // gone has no further steps to fault.
            f.unplugAt(Pipe(in), in.ConsumeIntegralInRange<uint32_t>(1, 24));
            break;
        case 4:
            f.failControl(code, Step(in));
            break;
        case 5:
            f.refuseOpen(code, Step(in));
            break;
        case 6:
            f.failCreateInterface(code, Step(in));
            break;
        case 7:
            f.dropReply(Step(in));
            break;
        case 8:
            // Amounts run from 0 to 40, past the 32 bytes handed to GetStatus, so the input can
            // reach both a cut at the very start and one beyond that buffer.
            f.splitReply(in.ConsumeIntegralInRange<uint32_t>(0, 40), Step(in));
            break;
        case 9:
            f.shortReply(in.ConsumeIntegralInRange<uint32_t>(0, 40), Step(in));
            break;
        default:
            f.delayReply(in.ConsumeIntegralInRange<uint32_t>(0, 20), Step(in));
            break;
    }
}

// Gives one to four settings, never none. About half the draws take class 7 and subclass 1, the
// USB printer class, so that a usable interface stays likely beside the arbitrary ones.
std::vector<AltSetting> Settings(FuzzedDataProvider& in) {
    std::vector<AltSetting> settings(in.ConsumeIntegralInRange<size_t>(1, 4));
    for (AltSetting& s : settings) {
        s.interfaceClass = in.ConsumeBool() ? 7 : in.ConsumeIntegral<uint8_t>();
        s.subClass = in.ConsumeBool() ? 1 : in.ConsumeIntegral<uint8_t>();
        s.protocol = in.ConsumeIntegralInRange<uint8_t>(0, 3);
        const size_t endpoints = in.ConsumeIntegralInRange<size_t>(0, 4);
        for (size_t i = 0; i < endpoints; ++i) {
            Endpoint e;
            // Bit 7 of the address is the direction, and transfer type 2 is bulk. Both are drawn
            // freely, so a setting may lack either bulk pipe, repeat an address or offer only
            // pipes of other types.
            e.address = in.ConsumeIntegral<uint8_t>();
            e.transferType = in.ConsumeIntegralInRange<uint8_t>(0, 3);
            s.endpoints.push_back(e);
        }
    }
    return settings;
}

// Starts from a working LM3100 and changes each part independently, so an input can break one
// answer while the others still let the link get further.
std::shared_ptr<VirtualPrinter> Printer(FuzzedDataProvider& in) {
    auto p = std::make_shared<VirtualPrinter>(Model::LM3100);
    DeviceDescriptor& d = p->descriptor();
    if (in.ConsumeBool()) {
        // Index 0 means the device has no such string. Indexes 1 to 4 are the ones the loop below
        // removes or replaces, and two fields may share one.
        d.iManufacturer = in.ConsumeIntegralInRange<uint8_t>(0, 4);
        d.iProduct = in.ConsumeIntegralInRange<uint8_t>(0, 4);
        d.iSerialNumber = in.ConsumeIntegralInRange<uint8_t>(0, 4);
    }
    for (uint8_t index = 1; index <= 4; ++index) {
        switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0:
                break;
            case 1:
                p->removeStringDescriptor(index);
                break;
            default:
                // Up to 300 bytes, more than the 255 that a descriptor's one-byte length can
                // state. Odd counts end in half a UTF-16 unit.
                p->setStringDescriptor(index, in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 300)));
                break;
        }
    }
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            break;
        case 1:
            p->removeDeviceId();
            break;
        case 2:
            p->setDeviceId(in.ConsumeRandomLengthString(600));
            break;
        default:
            p->setDeviceIdRaw(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 700)));
            break;
    }
    if (in.ConsumeBool()) p->setConfigurationValue(in.ConsumeIntegral<uint8_t>());
    if (in.ConsumeBool()) p->setAlternateSettings(Settings(in));
    if (in.ConsumeBool()) p->setModelCode(in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>());
    if (in.ConsumeBool()) {
        // Holds fewer than six bytes when the input runs out, so short versions are tried too.
        std::string v = in.ConsumeBytesAsString(6);
        p->setVersion(v);
        p->setVersionReplyFrame(in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>());
    }
    const int faults = in.ConsumeIntegralInRange(0, 3);
    // All go into the one plan of this printer, so up to three faults can meet in the same
    // exchange.
    for (int i = 0; i < faults; ++i) AddFault(in, p->faults());
    return p;
}

// Counts over the whole log, so a caller must take the number before an exchange and compare it
// afterwards.
size_t BulkOuts(const Bus& bus) { return bus.log().ofKind(WireKind::BulkOut).size(); }

bool AnyOpen(const Bus& bus, const std::vector<std::shared_ptr<VirtualPrinter>>& printers) {
    for (const auto& p : printers) {
        // Attachment is tested first: an unplugged printer counts as having nothing open, whatever
        // the link still held when it went.
        if (p->attached() && p->isOpen(p->printerInterface())) return true;
    }
    (void)bus;
    return false;
}

bool Contains(const Bytes& haystack, const std::string& needle) {
    // An empty needle is found at the start of any haystack that isn't empty, so a caller must
    // rule out empty text before it takes a match as proof.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Whether a device tells `serial` anywhere a serial number can come from: a
// string descriptor (its UTF-16 units as given, low byte first) or its device
// ID (one byte a character). Lenient on purpose: which source the link read
// depends on the faults of that exchange.
bool TellsSerial(const VirtualPrinter& p, CFStringRef serial) {
    const UniChar* units = lmStringUtf16(serial);
    std::string wide;
    for (CFIndex i = 0; i < CFStringGetLength(serial); ++i) {
        // Low byte first, as USB strings are sent: the unit 0x0041 adds the bytes 41 00.
        wide += char(units[i] & 0xff);
        wide += char(units[i] >> 8);
    }
    for (uint8_t index = 1; index <= 4; ++index) {
        const Bytes* b = p.stringDescriptor(index);
        if (b && Contains(*b, wide)) return true;
    }
    char roman[256] = {};
    const Bytes* id = p.deviceId();
    // The conversion fails when the serial has a character outside MacRoman or needs more than 255
    // bytes and the terminator. The device ID then counts as not telling it.
    return id && CFStringGetCString(serial, roman, sizeof roman, kCFStringEncodingMacRoman) &&
           Contains(*id, roman);
}

// Gives null for an object that is none of these printers, such as a filler device. The pointer is
// borrowed from the vector and must not outlive it.
const VirtualPrinter* PrinterOf(const std::vector<std::shared_ptr<VirtualPrinter>>& printers,
                                uint64_t object) {
    for (const auto& p : printers)
        if (p->objectId() == object) return p.get();
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Clock, bus and link are made anew for each input. Locals are destroyed in reverse order, so
    // the link declared further down goes while the bus and clock it uses still exist; keep that
    // order.
    lmup::ticks::TestClock clock(in.ConsumeIntegral<uint32_t>());
    Bus bus;
    InstalledBus installed(bus);
    // The checks below read the kind, setup and object of the entries but no payload, so the cap
    // takes nothing from them.
    bus.log().setByteCap(64);

    plugFillers(bus, in.ConsumeIntegralInRange<size_t>(0, 3));
    std::vector<std::shared_ptr<VirtualPrinter>> printers;
    const int count = in.ConsumeIntegralInRange(1, 2);
    // Both printers start as the same model, so with two plugged in the link may have to tell them
    // apart by their strings, IDs or place.
    for (int i = 0; i < count; ++i) printers.push_back(bus.plug(Printer(in)));

    CUsb usb;
    CFStringRef model = CFSTR("LM-3100");
    CFStringRef serial = CFSTR("");
    std::string modelText, serialText;
    if (in.ConsumeBool()) {
        modelText = in.ConsumeRandomLengthString(300);
        // MacRoman has a character for every byte value, so any bytes the input gives can serve as
        // a model name.
        model = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(modelText.data()),
                                        CFIndex(modelText.size()), kCFStringEncodingMacRoman, false);
    }
    if (in.ConsumeBool()) serial = nullptr;
    usb.SetDeviceInf(CFSTR("Kestrova"), model, serial);
    if (model) CFRelease(model);

    uint64_t windowsPrinter = 0;  // Device::objectId() of the printer the link connected to
    const int exchanges = in.ConsumeIntegralInRange(1, 6);
    for (int i = 0; i < exchanges; ++i) {
        const size_t outsBefore = BulkOuts(bus);
        // The log runs on across exchanges. This index marks where the entries of the coming one
        // begin.
        const size_t entriesBefore = bus.log().size();
        int kind = -1;
        int result = 0;
        bool exchange = true;
        switch (kind = in.ConsumeIntegralInRange(0, 4)) {
            case 0:
                result = usb.TestComm();
                // The accepted codes differ by method: 6 may come from TestComm and SetSettings
                // but not from GetStatus or GetSettings. A new result code must be added to the
                // check of each method that can give it.
                Check(result == 0 || result == 1 || result == 2 || result == 6);
                break;
            case 1: {
                std::vector<UInt8> reply(32);  // on the heap: a read past it is caught
                result = usb.GetStatus(reply.data());
                Check(result == 0 || (result >= 1 && result <= 3) || result == 5);
                break;
            }
            case 2: {
                static const UInt8 query[] = {0x1B, 0x69, 0x61, 0x01, 0x55, 0x0B, 0x04, 0x10};
                const int length = in.ConsumeIntegralInRange(1, 40);
                // Exactly as long as the length passed on, so there is no spare room in which a
                // reply longer than asked for could go unnoticed.
                std::vector<UInt8> reply(static_cast<size_t>(length));
                result = usb.GetSettings(query, sizeof query, reply.data(), length,
                                         in.ConsumeIntegralInRange(0, 4000));
                Check(result == 0 || (result >= 1 && result <= 3) || result == 5);
                break;
            }
            case 3: {
                // May be empty, in which case the call gets a length of 0 and a pointer that may
                // be null.
                std::vector<UInt8> block = in.ConsumeBytes<UInt8>(in.ConsumeIntegralInRange(0, 64));
                static const UInt8 request[] = {0x1B, 0x69, 0x53};
                // Request, its length and the reply buffer are given or left out together; a
                // request without a buffer for its answer is not tried.
                const bool withRequest = in.ConsumeBool();
                std::vector<UInt8> reply(32);
                result = usb.SetSettings(block.data(), int(block.size()), withRequest ? request : nullptr,
                                         withRequest ? int(sizeof request) : 0,
                                         withRequest ? reply.data() : nullptr);
                Check(result == 0 || (result >= 1 && result <= 3) || result == 5 || result == 6);
                break;
            }
            default: {
                // UsbOpen is called here with a context of its own, so the link's mLastResult and
                // mLastIOReturn say nothing about this result and their checks are skipped.
                exchange = false;
                USBIOContext ctx{};
                result = UsbOpen(&ctx, usb.mManufacturer, usb.mModel, usb.mSerialNumber);
                Check(result >= 0 && result <= 2);
                // Success and an open interface must go together both ways: a success without one
                // would be unusable, and a failure with one would leak it.
                Check((result == 0) == (ctx.intf != nullptr));
                if (result == 1) Check(ctx.ioReturn == 0);
                // Also called after a failed open, so close must accept a context that has no
                // interface.
                close(&ctx);
                Check(ctx.intf == nullptr);
                break;
            }
        }
        if (exchange && result != 0) Check(usb.mLastResult == result);
        // Not found: no code, but the refusal's when a printer refused this user.
        if (exchange && result == kUsbErrNotFound)
            Check(usb.mLastIOReturn == 0 ||
                  (usb.mAccessRefused && usb.mLastIOReturn == kIOReturnNotPrivileged));
        // Holds for the direct open too, which is why the exchange flag is not asked here.
        if (result == kUsbErrNotFound)
            Check(BulkOuts(bus) == outsBefore);  // nothing for a printer that did not match
        Check(!AnyOpen(bus, printers));          // every exchange closes what it opened

        // Written only after its device descriptor was asked for in this
        // exchange, and to one device at most.
        std::vector<uint64_t> identified, written;
        const auto& entries = bus.log().entries();
        for (size_t e = entriesBefore; e < entries.size(); ++e) {
            const WireEntry& w = entries[e];
            // This is the standard GET_DESCRIPTOR request: 0x80 reads from the device, and 0x0100
            // is descriptor type 1, the device descriptor, at index 0. Entries are walked in log
            // order, so a request that comes after a write does not excuse it.
            if (w.kind == WireKind::Control && w.setup.bmRequestType == 0x80 && w.setup.bRequest == 6 &&
                w.setup.wValue == 0x0100)
                identified.push_back(w.object);  // the bus identity is gone with an unplugged device
            if (w.kind != WireKind::BulkOut) continue;
            Check(std::find(identified.begin(), identified.end(), w.object) != identified.end());
            if (std::find(written.begin(), written.end(), w.object) == written.end())
                written.push_back(w.object);
        }
        Check(written.size() <= 1);
        // With nothing written there is no device to compare with the window's printer.
        if (!exchange || written.empty()) continue;
        if (windowsPrinter != 0 && written[0] != windowsPrinter) {
            // Another device is the window's printer only by the serial number it
            // was bound by; bound by its place, no other device ever is.
            const VirtualPrinter* other = PrinterOf(printers, written[0]);
            // The null test fails the run when the write went to a filler device.
            Check(other && usb.mBound && usb.mBoundPrinter.serialNumber);
            // The length is tested first because TellsSerial would find an empty serial in almost
            // any device.
            Check(CFStringGetLength(usb.mBoundPrinter.serialNumber) > 0 &&
                  TellsSerial(*other, usb.mBoundPrinter.serialNumber));
        }
        // Only a successful TestComm that wrote something sets this, and only once. A later move
        // to another device with the same serial leaves it alone, so each write to that other
        // device is checked again.
        if (kind == 0 && result == kUsbSuccess && windowsPrinter == 0) windowsPrinter = written[0];
    }
    return 0;
}
