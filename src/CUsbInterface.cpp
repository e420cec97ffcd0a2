// One printer-class interface: what it tells of itself (string descriptors,
// the IEEE 1284 device ID, the alternate setting that speaks both ways), how
// identities compare, and the bulk transfers, close and pacing wait of an
// opened one. Worst cases as at the head of CUsb.cpp.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/ticks/ticks.h"
#include "src/CUsbInternal.h"

namespace {

constexpr UInt8 kProtocolUnidirectional = 1;

constexpr UInt8 kRequestGetDescriptor = 6;
constexpr UInt8 kRequestGetDeviceId = 0;
constexpr UInt16 kDeviceDescriptor = 0x0100;
constexpr UInt16 kStringDescriptor = 0x0300;
constexpr unsigned kDeviceDescriptorLength = 18;
constexpr unsigned kDescriptorBufferLength = 256;

// The IEEE 1284 device ID as text, or null. The answer is taken by its
// declared length, cut to the bytes that arrived and to the buffer.
// Worst case: 4 register reads and 2 control requests, ≈ 2 s.
CFStringRef CopyDeviceIdText(IOUSBInterfaceInterface* intf) {
    UInt8 configuration = 0, interfaceNumber = 0, alternate = 0, protocol = 0;
    if (GetConfigurationValue(intf, &configuration) != kIOReturnSuccess ||
        GetInterfaceNumber(intf, &interfaceNumber) != kIOReturnSuccess ||
        GetAlternateSetting(intf, &alternate) != kIOReturnSuccess ||
        GetInterfaceProtocol(intf, &protocol) != kIOReturnSuccess) {
        return nullptr;
    }

    UInt8 buffer[kDescriptorBufferLength] = {};
    IOUSBDevRequest request{};
    request.bmRequestType = 0xA1;
    request.bRequest = kRequestGetDeviceId;
    request.wValue = UInt16(configuration - 1);
    request.wIndex = UInt16((interfaceNumber << 8) | alternate);
    request.wLength = kDescriptorBufferLength;
    request.pData = buffer;
    if (ControlRequest(intf, 0, &request) != kIOReturnSuccess || request.wLenDone == 0) return nullptr;

    const UInt8* answer = buffer;
    size_t received = std::min<size_t>(request.wLenDone, kDescriptorBufferLength);
    size_t declared = size_t(buffer[0]) * 256 + buffer[1];
    std::unique_ptr<UInt8[]> larger;
    if (declared > kDescriptorBufferLength) {
        larger.reset(new (std::nothrow) UInt8[declared]());
        if (!larger) return nullptr;
        request.wLength = UInt16(declared);
        request.pData = larger.get();
        request.wLenDone = 0;
        if (ControlRequest(intf, 0, &request) != kIOReturnSuccess || request.wLenDone == 0) return nullptr;
        size_t capacity = declared;
        answer = larger.get();
        received = std::min<size_t>(request.wLenDone, capacity);
        declared = std::min<size_t>(size_t(answer[0]) * 256 + answer[1], capacity);
    }
    size_t length = std::min(declared, received);
    if (declared < 2 || length < 2) return nullptr;
    return CFStringCreateWithBytes(kCFAllocatorDefault, answer + 2, CFIndex(length - 2),
                                   kCFStringEncodingMacRoman, false);
}

}  // namespace

namespace lmup::link {

// Moves a candidate whose protocol is not bidirectional to the first
// bidirectional alternate setting above its current one; failing that, to the
// last unidirectional one found. The setting number is 8-bit, so the search
// ends at 255 even on a device that accepts every setting.
// Worst case: 255 × (control request for the setting) ≈ 255 s on a device
// that answers every selection slowly; a real printer has two or three.
void SelectBidirectionalSetting(IOUSBInterfaceInterface* intf, UInt8& protocol) {
    if (USBInterfaceOpen(intf) != kIOReturnSuccess) return;
    bool remembered = false;
    UInt8 rememberedSetting = 0;
    for (;;) {
        UInt8 current = 0;
        if (GetAlternateSetting(intf, &current) != kIOReturnSuccess) break;
        if (current == 0xFF) break;
        UInt8 next = UInt8(current + 1);
        if (SetAlternateInterface(intf, next) != kIOReturnSuccess) break;
        if (GetInterfaceProtocol(intf, &protocol) != kIOReturnSuccess) break;
        if (protocol == kProtocolUnidirectional) {
            remembered = true;
            rememberedSetting = next;
        }
        if (protocol == kProtocolBidirectional) break;
    }
    if (protocol != kProtocolBidirectional && remembered) SetAlternateInterface(intf, rememberedSetting);
    USBInterfaceClose(intf);
}

// The device descriptor and the string descriptors. They do not depend on the
// alternate setting, so they are read before the setting search. The device
// descriptor is the first request that opens the device, so a device this
// user may not open is refused there and cannot be identified.
// Worst case: four control requests, ≈ 4 s.
IOReturn ReadDescribedIdentity(IOUSBInterfaceInterface* intf, USBIOContext* ctx, FoundIdentity& found) {
    UInt8 device[kDeviceDescriptorLength] = {};  // bytes that do not arrive read as 0: no string
    IOUSBDevRequest request{};
    request.bmRequestType = 0x80;
    request.bRequest = kRequestGetDescriptor;
    request.wValue = kDeviceDescriptor;
    request.wIndex = 0;
    request.wLength = kDeviceDescriptorLength;
    request.pData = device;
    IOReturn described = ControlRequest(intf, 0, &request);
    if (described == kIOReturnNotPrivileged) ctx->accessRefused = true;
    if (described != kIOReturnSuccess) return described;
    if (request.wLenDone < kDeviceDescriptorLength) {
        std::memset(device + request.wLenDone, 0, kDeviceDescriptorLength - request.wLenDone);
    }
    found.described = true;
    found.model = usb_create_string(intf, device[15]);
    found.manufacturer = usb_create_string(intf, device[14]);
    found.serial = usb_create_string(intf, device[16]);
    return described;
}

// The items the strings left absent, from the device ID (in the setting the
// search left, which the request addresses).
void AddDeviceIdIdentity(IOUSBInterfaceInterface* intf, FoundIdentity& found) {
    // The ID is asked for even when the descriptors gave everything.
    CFStringRef id = CopyDeviceIdText(intf);
    if (!id) return;
    if (!found.manufacturer) {
        found.manufacturer = create_1284_substring(id, CFSTR("MFG:"));
        if (!found.manufacturer) found.manufacturer = create_1284_substring(id, CFSTR("MANUFACTURER:"));
    }
    if (!found.model) {
        found.model = create_1284_substring(id, CFSTR("MDL:"));
        if (!found.model) found.model = create_1284_substring(id, CFSTR("MODEL:"));
    }
    if (!found.serial) found.serial = create_1284_substring(id, CFSTR("SERN:"));
    CFRelease(id);
}

}  // namespace lmup::link

// Worst case: one control request, 1 s.
CFStringRef usb_create_string(IOUSBInterfaceInterface* intf, UInt8 index) {
    if (index == 0) return nullptr;
    UInt8 buffer[kDescriptorBufferLength] = {};
    IOUSBDevRequest request{};
    request.bmRequestType = 0x80;
    request.bRequest = kRequestGetDescriptor;
    request.wValue = UInt16(kStringDescriptor + index);
    request.wIndex = 0;
    request.wLength = kDescriptorBufferLength;
    request.pData = buffer;
    if (ControlRequest(intf, 0, &request) != kIOReturnSuccess || request.wLenDone == 0) return nullptr;

    unsigned declared = buffer[0];
    if (declared < 2 || declared >= 128) return nullptr;
    unsigned length =
        std::min<unsigned>(declared, std::min<UInt32>(request.wLenDone, kDescriptorBufferLength));
    if (length < 2) return nullptr;

    UniChar units[kDescriptorBufferLength / 2];
    CFIndex count = CFIndex((length - 2) / 2);
    for (CFIndex i = 0; i < count; ++i) {
        units[i] = UniChar(buffer[2 + 2 * i] | (buffer[3 + 2 * i] << 8));
    }
    return CFStringCreateWithCharacters(kCFAllocatorDefault, units, count);
}

CFStringRef create_1284_substring(CFStringRef idText, CFStringRef key) {
    if (!idText || !key) return nullptr;
    CFRange found = CFStringFind(idText, key, kCFCompareCaseInsensitive);
    if (found.location == kCFNotFound) return nullptr;

    CFIndex length = CFStringGetLength(idText);
    CFIndex start = found.location + found.length;
    CFRange space;
    while (start < length && CFStringFindWithOptions(idText, CFSTR(" "), CFRangeMake(start, length - start),
                                                     kCFCompareAnchored, &space)) {
        ++start;
    }
    CFIndex end = length;
    CFRange semicolon;
    if (start < length &&
        CFStringFindWithOptions(idText, CFSTR(";"), CFRangeMake(start, length - start), 0, &semicolon)) {
        end = semicolon.location;
    }
    return CFStringCreateWithSubstring(kCFAllocatorDefault, idText, CFRangeMake(start, end - start));
}

// Identities are compared exactly as the device gave them: the descriptor's
// UTF-16 code units, or one unit per byte of the device ID. A conversion would
// lose what it cannot represent (a lone surrogate, a C1 control), and a serial
// number holding such a character would then never match itself. By length,
// so a found item with a NUL inside is not taken for the text before it. An
// empty expected item matches anything.
int cfcomparecstring(CFStringRef expected, CFStringRef found) {
    const CFIndex expectedLength = expected ? CFStringGetLength(expected) : 0;
    if (expectedLength == 0) return 0;
    if (!found || CFStringGetLength(found) != expectedLength) return 1;
    return std::memcmp(lmStringUtf16(expected), lmStringUtf16(found),
                       size_t(expectedLength) * sizeof(UniChar)) == 0
               ? 0
               : 1;
}

// Worst case: the pipe-status query (1 s) and the write (5 s idle).
int UsbWrite(USBIOContext* ctx, const void* buffer, unsigned long length) {
    IOReturn ior = GetPipeStatus(ctx->intf, ctx->outPipeRef);
    if (ior == kIOReturnSuccess) {
        ior = length > 0xFFFFFFFFul ? kIOReturnBadArgument
                                    : WritePipe(ctx->intf, ctx->outPipeRef, buffer, UInt32(length));
    }
    if (ior != kIOReturnSuccess) {
        ctx->ioReturn = ior;
        return kUsbErrWrite;
    }
    return kUsbSuccess;
}

// Every attempt is charged 100 against the budget, so at most budget / 100
// attempts count. Worst case: that many × (pipe status 1 s + read 0.5 s +
// one tick): ≈ 15 s under the budget of 1000.
int UsbRead(USBIOContext* ctx, void* buffer, unsigned long* length, unsigned long readBudget) {
    unsigned long remaining = *length;
    unsigned long charged = 0;
    UInt8* position = static_cast<UInt8*>(buffer);
    IOReturn failure = kIOReturnSuccess;
    while (remaining != 0) {
        failure = GetPipeStatus(ctx->intf, ctx->inPipeRef);
        if (failure != kIOReturnSuccess) break;
        UInt32 delivered = UInt32(std::min<unsigned long>(remaining, 0xFFFFFFFFul));
        failure = ReadPipe(ctx->intf, ctx->inPipeRef, position, &delivered);
        if (failure != kIOReturnSuccess) break;
        sleep(100UL);
        charged += 100;
        // What the last allowed read brought is the printer's reply all the same.
        delivered = UInt32(std::min<unsigned long>(delivered, remaining));
        position += delivered;
        remaining -= delivered;
        if (charged > readBudget) break;
    }
    *length -= remaining;
    if (failure != kIOReturnSuccess) {
        ctx->ioReturn = failure;
        return kUsbErrRead;
    }
    if (remaining == 0) return kUsbSuccess;
    ctx->ioReturn = kIOReturnSuccess;
    return kUsbErrRead;
}

void ReleaseFoundIdentity(USBIOContext* ctx) { ctx->foundPrinter.Release(); }

void close(USBIOContext* ctx) {
    ReleaseFoundIdentity(ctx);  // the opened printer's identity goes with the connection
    if (!ctx->intf) return;
    USBInterfaceClose(ctx->intf);
    Release(ctx->intf);
    ctx->intf = nullptr;
}

void (*gRunDuringWaits)() = nullptr;

// Ends on the next edge of the 60 Hz tick counter, as the printer expects: the
// thread sleeps through most of the tick and reads the counter only for the last
// moment before the edge, so waiting costs next to no CPU. The caller's events
// run through the sleep, where it asked for them.
void sleep(unsigned long) {
    UInt32 start = TickCount();
    lmup::ticks::SleepBeforeTickAfter(start, gRunDuringWaits);
    while (TickCount() == start) {
    }
}
