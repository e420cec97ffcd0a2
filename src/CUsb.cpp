// The USB printer link: discovery and opening, bulk transfers with their read
// budget and pacing waits, and the exchanges of CUsb.
//
// Worst-case durations follow from the transfer limits of the USB services
// (control request 1 s, bulk read attempt 0.5 s, a bulk write 5 s of the
// printer taking nothing, "5 s idle" below; a pipe-status query is a control
// request) and the pacing wait (at most one tick, 1/60 s). They are written
// next to each operation below. A printer that keeps taking bytes, however
// slowly, keeps a write going: that is the printer working, not stuck.
#include "src/CUsb.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ticks/ticks.h"

namespace {

constexpr UInt8 kPrinterClass = 7;
constexpr UInt8 kPrinterSubClass = 1;
constexpr UInt8 kProtocolUnidirectional = 1;
constexpr UInt8 kProtocolBidirectional = 2;

constexpr UInt8 kRequestGetDescriptor = 6;
constexpr UInt8 kRequestGetDeviceId = 0;
constexpr UInt16 kDeviceDescriptor = 0x0100;
constexpr UInt16 kStringDescriptor = 0x0300;
constexpr unsigned kDeviceDescriptorLength = 18;
constexpr unsigned kDescriptorBufferLength = 256;

const UInt8 kInitialize[] = {0x1B, 0x40};  // ESC @
const UInt8 kProbe[] = {0x00};
const UInt8 kStatusRequest[] = {0x1B, 0x69, 0x53};  // ESC i S
constexpr int kStatusReplyLength = 32;
constexpr int kStatusReadBudget = 1000;
constexpr int kSettingsReplyLength = 32;
constexpr int kSettingsReadBudget = 4000;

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

// What a failed exchange leaves for its caller to read.
void RecordFailure(CUsb& usb, int result, const USBIOContext& ctx) {
    usb.mLastResult = result;
    usb.mLastIOReturn = ctx.ioReturn;
}

void ReleaseIfSet(CFStringRef& s) {
    if (s) CFRelease(s);
    s = nullptr;
}

// No printer is at this place: the bound identity when a printer without a
// serial number gave no place either, so that nothing matches it.
constexpr UsbPlace kNowhere = {0, 0xFF, {}};

// Opens the expected printer; what the open met stays on the link. Once
// connected, only the window's printer is accepted.
int OpenExpected(CUsb& usb, USBIOContext& ctx) {
    CFStringRef serial = usb.mSerialNumber;
    UsbOpenWhere where;
    if (usb.mBound) {
        const UsbPrinterIdentity& bound = usb.mBoundPrinter;
        if (bound.serialNumber) {
            serial = bound.serialNumber;
            if (bound.serialShared) {
                where.place = bound.placeKnown ? &bound.place : &kNowhere;
                where.placeWithoutSerial = false;
            }
        } else {
            where.place = bound.placeKnown ? &bound.place : &kNowhere;
        }
    } else {
        where.checkSharedSerial = true;  // the printer about to be bound
    }
    int result = UsbOpen(&ctx, usb.mManufacturer, usb.mModel, serial, where);
    usb.mAccessRefused = ctx.accessRefused;
    std::memcpy(usb.mOtherModel, ctx.otherModel, sizeof usb.mOtherModel);
    // Nothing found because a printer refused this user: that is what failed.
    if (result == kUsbErrNotFound && ctx.accessRefused) ctx.ioReturn = kIOReturnNotPrivileged;
    if (result != kUsbSuccess) return result;
    if (!usb.mBound) usb.mPendingPrinter = std::move(ctx.foundPrinter);
    ReleaseFoundIdentity(&ctx);
    return result;
}

// The exchange's connection: inside a transaction the one it holds (opened by
// its first exchange), else a fresh open. Either way the printer is sent
// ESC @ first, as the open's last step does.
int Connect(CUsb& usb, USBIOContext& local, USBIOContext*& ctx) {
    if (usb.mInTransaction && usb.mHeld.intf) {
        ctx = &usb.mHeld;
        UsbWrite(ctx, kInitialize, sizeof kInitialize);  // a refusal shows in the exchange's own first write
        return kUsbSuccess;
    }
    ctx = usb.mInTransaction ? &usb.mHeld : &local;
    return OpenExpected(usb, *ctx);
}

// The end of one exchange: a transaction's connection stays open.
void Disconnect(CUsb& usb, USBIOContext* ctx) {
    if (ctx != &usb.mHeld) close(ctx);
}

// The printer that answered the connection probe becomes the link's.
void Bind(CUsb& usb) {
    if (usb.mBound) return;
    usb.mBound = true;
    UsbPrinterIdentity& pending = usb.mPendingPrinter;
    UsbPrinterIdentity& bound = usb.mBoundPrinter;
    if (pending.serialNumber && CFStringGetLength(pending.serialNumber) > 0) {
        bound.serialNumber = pending.serialNumber;
        bound.serialShared = pending.serialShared;
    } else if (pending.serialNumber) {
        CFRelease(pending.serialNumber);
    }
    pending.serialNumber = nullptr;
    bound.place = pending.place;
    bound.placeKnown = pending.placeKnown;
}

// Identity found for one printer-class candidate; each item owned, null when absent.
struct FoundIdentity {
    CFStringRef manufacturer = nullptr;
    CFStringRef model = nullptr;
    CFStringRef serial = nullptr;
    bool described = false;  // the device descriptor arrived
    FoundIdentity() = default;
    FoundIdentity(const FoundIdentity&) = delete;
    FoundIdentity& operator=(const FoundIdentity&) = delete;
    ~FoundIdentity() {
        ReleaseIfSet(manufacturer);
        ReleaseIfSet(model);
        ReleaseIfSet(serial);
    }
};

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

bool HasSerialNumber(CFStringRef serial) { return serial && CFStringGetLength(serial) > 0; }

// An item the strings gave is final (the device ID never overrides it), so a
// candidate they already name otherwise cannot match: it is passed over before
// anything changes on it. So is one with a serial number where only a printer
// without one, at a known place, is wanted.
bool NamedOtherwise(const USBIOContext* ctx, const FoundIdentity& found) {
    if (found.manufacturer && cfcomparecstring(ctx->manufacturer, found.manufacturer) != 0) return true;
    if (found.model && cfcomparecstring(ctx->model, found.model) != 0) return true;
    if (found.serial && cfcomparecstring(ctx->serialNumber, found.serial) != 0) return true;
    return ctx->place && ctx->placeWithoutSerial && HasSerialNumber(found.serial);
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

// A printer of the expected maker that names another model: the window can
// tell the user which one is on the cable.
void NoteOtherModel(USBIOContext* ctx, const FoundIdentity& found) {
    if (!found.manufacturer || !found.model || cfcomparecstring(ctx->manufacturer, found.manufacturer) != 0 ||
        cfcomparecstring(ctx->model, found.model) == 0)
        return;
    if (!CFStringGetCString(found.model, ctx->otherModel, sizeof ctx->otherModel, kCFStringEncodingMacRoman))
        ctx->otherModel[0] = '\0';
}

bool MatchesExpected(const USBIOContext* ctx, const FoundIdentity& found) {
    if (ctx->place && ctx->placeWithoutSerial && HasSerialNumber(found.serial)) return false;
    return cfcomparecstring(ctx->manufacturer, found.manufacturer) == 0 &&
           cfcomparecstring(ctx->model, found.model) == 0 &&
           cfcomparecstring(ctx->serialNumber, found.serial) == 0;
}

// What a walk over the printer-class candidates does with each one it has
// identified: Take() keeps the interface (the walk ends there) or lets it go.
// A candidate that refused this user its descriptors is only counted.
class CandidateVisitor {
public:
    virtual bool Take(IOUSBInterfaceInterface* intf, FoundIdentity& found, const UsbPlace& where,
                      bool whereKnown) = 0;
    virtual void Refused(const UsbPlace& /*where*/, bool /*whereKnown*/) {}
    // A visitor that wants only what the descriptors say gets each described
    // candidate here and nothing more: no setting search, no device ID, no Take.
    virtual bool DescriptorsOnly() const { return false; }
    virtual void Described(const FoundIdentity& /*found*/, const UsbPlace& /*where*/, bool /*whereKnown*/) {}

protected:
    ~CandidateVisitor() = default;
};

// The interface object of a service, which is released; the plug-in's
// status: 0, or the code of a plug-in that could not be made.
IOReturn InterfaceOf(io_service_t service, IOUSBInterfaceInterface*& intf) {
    intf = nullptr;
    IOCFPlugInInterface* plugIn = nullptr;
    SInt32 score = 0;
    kern_return_t kr = IOCreatePlugInInterfaceForService(service, kIOUSBInterfaceUserClientTypeID,
                                                         kIOCFPlugInInterfaceID, &plugIn, &score);
    if (kr != kIOReturnSuccess || !plugIn) {
        IOObjectRelease(service);
        return kr != kIOReturnSuccess ? kr : kIOReturnError;
    }
    HRESULT hr = QueryInterface(plugIn, kIOUSBInterfaceInterfaceID, &intf);
    Release(plugIn);
    IOObjectRelease(service);
    if (hr != S_OK) intf = nullptr;
    return kIOReturnSuccess;
}

// Class 7, subclass 1, in its current setting; its protocol in `protocol`.
bool IsPrinterInterface(IOUSBInterfaceInterface* intf, UInt8& protocol) {
    UInt8 intfClass = 0, intfSubClass = 0;
    return GetInterfaceClass(intf, &intfClass) == kIOReturnSuccess &&
           GetInterfaceSubClass(intf, &intfSubClass) == kIOReturnSuccess &&
           GetInterfaceProtocol(intf, &protocol) == kIOReturnSuccess && intfClass == kPrinterClass &&
           intfSubClass == kPrinterSubClass;
}

// Whether a printer of the expected maker and model on another device, further
// on in the walk, tells the matched printer's serial number: in its string
// descriptor, else in its device ID, asked in the setting it is in. Nothing is
// claimed or changed on it. Worst case: per printer-class interface, its
// identification without the setting search (≈ 5 s of control requests).
bool SerialToldElsewhere(io_iterator_t iterator, const USBIOContext* ctx) {
    for (io_service_t service = IOIteratorNext(iterator); service; service = IOIteratorNext(iterator)) {
        IOUSBInterfaceInterface* intf = nullptr;
        InterfaceOf(service, intf);
        if (!intf) continue;
        UInt8 protocol = 0;
        io_service_t device = 0;
        if (!IsPrinterInterface(intf, protocol) ||
            (GetDevice(intf, &device) == kIOReturnSuccess && device == ctx->device)) {
            Release(intf);
            continue;
        }
        USBIOContext scratch{};  // what this candidate refuses is not the open's concern
        FoundIdentity found;
        ReadDescribedIdentity(intf, &scratch, found);
        bool same = false;
        if (found.described &&
            !(found.manufacturer && cfcomparecstring(ctx->manufacturer, found.manufacturer)) &&
            !(found.model && cfcomparecstring(ctx->model, found.model)) &&
            !(found.serial && cfcomparecstring(ctx->foundPrinter.serialNumber, found.serial))) {
            if (!found.manufacturer || !found.model || !found.serial) AddDeviceIdIdentity(intf, found);
            same = cfcomparecstring(ctx->manufacturer, found.manufacturer) == 0 &&
                   cfcomparecstring(ctx->model, found.model) == 0 && found.serial &&
                   cfcomparecstring(ctx->foundPrinter.serialNumber, found.serial) == 0;
        }
        Release(intf);
        if (same) return true;
    }
    return false;
}

// The registry walk of UsbOpen: every printer-class interface, its place,
// its identity from the descriptors, the setting search and the device ID,
// as the expected identity in ctx allows. Returns the walk's status (the last
// plug-in failure, else success) and leaves the open to the caller.
// Worst case: the registry walk, plus for each printer-class interface the
// alternate-setting search and its identification (≈ 6 s of control requests).
IOReturn WalkCandidates(USBIOContext* ctx, CandidateVisitor& visitor) {
    mach_port_t masterPort = MACH_PORT_NULL;
    kern_return_t kr = IOMasterPort(MACH_PORT_NULL, &masterPort);
    if (kr != kIOReturnSuccess) return kr;
    CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBInterfaceClassName);
    if (!matching) {
        mach_port_deallocate(mach_task_self(), masterPort);
        return kIOReturnSuccess;
    }
    io_iterator_t iterator = 0;
    IOReturn status = IOServiceGetMatchingServices(masterPort, matching, &iterator);
    if (status != kIOReturnSuccess) {
        mach_port_deallocate(mach_task_self(), masterPort);
        return status;
    }

    bool taken = false;
    while (!taken) {
        io_service_t service = IOIteratorNext(iterator);
        if (!service) break;

        IOUSBInterfaceInterface* intf = nullptr;
        status = InterfaceOf(service, intf);
        if (!intf) continue;
        UInt8 protocol = 0;
        if (!IsPrinterInterface(intf, protocol)) {
            Release(intf);
            continue;
        }
        // Where it sits is known without asking the device.
        UsbPlace where{};
        bool whereKnown = GetDevicePlace(intf, &where) == kIOReturnSuccess;
        if (ctx->place && !(whereKnown && UsbSamePlace(where, *ctx->place))) {
            Release(intf);
            continue;
        }

        FoundIdentity found;
        if (ReadDescribedIdentity(intf, ctx, found) == kIOReturnNotPrivileged)
            visitor.Refused(where, whereKnown);
        if (visitor.DescriptorsOnly()) {
            if (found.described) visitor.Described(found, where, whereKnown);
            Release(intf);
            continue;
        }
        if (found.described && NamedOtherwise(ctx, found)) {
            NoteOtherModel(ctx, found);
            Release(intf);
            continue;
        }
        if (protocol != kProtocolBidirectional) SelectBidirectionalSetting(intf, protocol);
        if (found.described) AddDeviceIdIdentity(intf, found);

        taken = MatchesExpected(ctx, found) && visitor.Take(intf, found, where, whereKnown);
        if (taken) {
            status = GetDevice(intf, &ctx->device);
        } else {
            NoteOtherModel(ctx, found);
            Release(intf);
        }
    }
    if (taken && status == kIOReturnSuccess && ctx->checkSharedSerial &&
        HasSerialNumber(ctx->foundPrinter.serialNumber))
        ctx->foundPrinter.serialShared = SerialToldElsewhere(iterator, ctx);

    IOObjectRelease(iterator);
    mach_port_deallocate(mach_task_self(), masterPort);
    return status;
}

// UsbOpen's visitor: the first match is the one opened.
class OpenVisitor final : public CandidateVisitor {
public:
    explicit OpenVisitor(USBIOContext* ctx) : mCtx(ctx) {}
    bool Take(IOUSBInterfaceInterface* intf, FoundIdentity& found, const UsbPlace& where,
              bool whereKnown) override {
        mCtx->intf = intf;
        mCtx->foundPrinter.serialNumber = found.serial;
        found.serial = nullptr;
        mCtx->foundPrinter.place = where;
        mCtx->foundPrinter.placeKnown = whereKnown;
        return true;
    }

private:
    USBIOContext* mCtx;
};

// UsbListPrinters's visitor: every match is noted and let go.
class ListVisitor final : public CandidateVisitor {
public:
    explicit ListVisitor(std::vector<UsbFoundPrinter>* out) : mOut(out) {}
    bool Take(IOUSBInterfaceInterface*, FoundIdentity& found, const UsbPlace& where,
              bool whereKnown) override {
        // A printer with two printer-class interfaces is one printer.
        if (Listed(where, whereKnown)) return false;
        UsbFoundPrinter printer{};
        printer.model = found.model;
        printer.identity.serialNumber = found.serial;
        found.model = nullptr;
        found.serial = nullptr;
        printer.identity.place = where;
        printer.identity.placeKnown = whereKnown;
        mOut->push_back(std::move(printer));
        return false;
    }
    void Refused(const UsbPlace& where, bool whereKnown) override {
        if (Listed(where, whereKnown)) return;
        UsbFoundPrinter printer{};
        printer.accessRefused = true;
        printer.identity.place = where;
        printer.identity.placeKnown = whereKnown;
        mOut->push_back(std::move(printer));
    }

private:
    bool Listed(const UsbPlace& where, bool whereKnown) const {
        if (!whereKnown) return false;
        for (const UsbFoundPrinter& p : *mOut) {
            if (p.identity.placeKnown && UsbSamePlace(p.identity.place, where)) return true;
        }
        return false;
    }
    std::vector<UsbFoundPrinter>* mOut;
};

// UsbListPrinterModels's visitor: the models that the descriptors of the
// expected maker's printers name, one per device.
class ModelsVisitor final : public CandidateVisitor {
public:
    ModelsVisitor(CFStringRef manufacturer, char (*models)[32], int capacity)
        : mManufacturer(manufacturer), mModels(models), mCapacity(capacity) {}
    bool DescriptorsOnly() const override { return true; }
    bool Take(IOUSBInterfaceInterface*, FoundIdentity&, const UsbPlace&, bool) override { return false; }
    void Described(const FoundIdentity& found, const UsbPlace& where, bool whereKnown) override {
        if (!found.manufacturer || cfcomparecstring(mManufacturer, found.manufacturer) != 0) return;
        // One entry per device, however many printer interfaces it has.
        if (whereKnown) {
            for (const UsbPlace& p : mSeen) {
                if (UsbSamePlace(p, where)) return;
            }
            mSeen.push_back(where);
        }
        if (mCount < mCapacity) {
            mModels[mCount][0] = '\0';
            if (found.model &&
                !CFStringGetCString(found.model, mModels[mCount], 32, kCFStringEncodingMacRoman))
                mModels[mCount][0] = '\0';
        }
        ++mCount;
    }
    int count() const { return mCount; }

private:
    CFStringRef mManufacturer;
    char (*mModels)[32];
    int mCapacity;
    int mCount = 0;
    std::vector<UsbPlace> mSeen;
};

}  // namespace

// Worst case: the walk (WalkCandidates), plus for the match the pipe reads
// and the ESC @ write (5 s idle).
int UsbOpen(USBIOContext* ctx, CFStringRef manufacturer, CFStringRef model, CFStringRef serialNumber,
            const UsbOpenWhere& where) {
    ctx->place = where.place;
    ctx->placeWithoutSerial = where.placeWithoutSerial;
    ctx->checkSharedSerial = where.checkSharedSerial;
    ctx->foundPrinter = UsbPrinterIdentity{};
    ctx->manufacturer = manufacturer;
    ctx->model = model;
    ctx->serialNumber = serialNumber;
    ctx->device = 0;
    ctx->intf = nullptr;
    ctx->outPipeRef = 0;
    ctx->inPipeRef = 0;
    ctx->accessRefused = false;
    ctx->otherModel[0] = '\0';

    OpenVisitor visitor(ctx);
    IOReturn status = WalkCandidates(ctx, visitor);
    if (status != kIOReturnSuccess) {
        ctx->ioReturn = status;
        if (ctx->intf) {
            Release(ctx->intf);
            ctx->intf = nullptr;
        }
        ReleaseFoundIdentity(ctx);
        return kUsbErrOpen;
    }
    if (!ctx->intf) {
        ctx->ioReturn = kIOReturnSuccess;
        return kUsbErrNotFound;
    }

    IOReturn ior = USBInterfaceOpen(ctx->intf);
    if (ior == kIOReturnNotPrivileged) ctx->accessRefused = true;
    UInt8 pipes = 0;
    if (ior == kIOReturnSuccess) ior = GetNumEndpoints(ctx->intf, &pipes);
    for (unsigned pipe = 1; ior == kIOReturnSuccess && pipe <= pipes; ++pipe) {
        UInt8 direction = 0, number = 0, transferType = 0, interval = 0;
        UInt16 maxPacketSize = 0;
        ior = GetPipeProperties(ctx->intf, UInt8(pipe), &direction, &number, &transferType, &maxPacketSize,
                                &interval);
        if (ior != kIOReturnSuccess || transferType != kUSBBulk) continue;
        if (direction == kUSBIn) ctx->inPipeRef = UInt8(pipe);
        if (direction == kUSBOut) ctx->outPipeRef = UInt8(pipe);
    }
    if (ior != kIOReturnSuccess) {
        ctx->ioReturn = ior;
        USBInterfaceClose(ctx->intf);
        Release(ctx->intf);
        ctx->intf = nullptr;
        ReleaseFoundIdentity(ctx);
        return kUsbErrOpen;
    }

    UsbWrite(ctx, kInitialize, sizeof kInitialize);  // a refusal shows in the exchange's own first write
    return kUsbSuccess;
}

// Worst case: as the walk of UsbOpen (WalkCandidates); nothing is opened.
int UsbListPrinters(CFStringRef manufacturer, std::vector<UsbFoundPrinter>* printers) {
    USBIOContext ctx{};
    ctx.manufacturer = manufacturer;
    ctx.model = nullptr;
    ctx.serialNumber = nullptr;
    ListVisitor visitor(printers);
    IOReturn status = WalkCandidates(&ctx, visitor);
    return status == kIOReturnSuccess ? kUsbSuccess : kUsbErrOpen;
}

void ReleaseFoundPrinters(std::vector<UsbFoundPrinter>* printers) {
    for (UsbFoundPrinter& p : *printers) ReleaseIfSet(p.model);
    printers->clear();  // the identities go with their entries
}

void ReleaseFoundIdentity(USBIOContext* ctx) { ctx->foundPrinter.Release(); }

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
        if (charged > readBudget) break;
        delivered = UInt32(std::min<unsigned long>(delivered, remaining));
        position += delivered;
        remaining -= delivered;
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

void close(USBIOContext* ctx) {
    ReleaseFoundIdentity(ctx);  // the opened printer's identity goes with the connection
    if (!ctx->intf) return;
    USBInterfaceClose(ctx->intf);
    Release(ctx->intf);
    ctx->intf = nullptr;
}

// Ends on the next edge of the 60 Hz tick counter, as the printer expects: the
// thread sleeps through most of the tick and reads the counter only for the last
// moment before the edge, so waiting costs next to no CPU.
void sleep(unsigned long) {
    UInt32 start = TickCount();
    lmup::ticks::SleepBeforeTickAfter(start);
    while (TickCount() == start) {
    }
}

// The bar's value for the bytes taken so far; the window keeps it from
// going back.
static void DataBlockProgress(UInt32 sent, UInt32 total, void* refCon) {
    CUsb* usb = static_cast<CUsb*>(refCon);
    if (!usb->mProgressBarWindow || !usb->mMoveProgress || total == 0) return;
    const SInt32 span = usb->mProgressTo - usb->mProgressFrom;
    const SInt16 value = SInt16(usb->mProgressFrom + SInt32(UInt64(sent) * UInt64(span) / total));
    usb->mMoveProgress(usb->mProgressBarWindow, value);
}

// Worst case: the registry walk, plus per printer-class interface its device
// descriptor and three string descriptors, ≈ 4 s of control requests.
int UsbListPrinterModels(CFStringRef manufacturer, char (*models)[32], int capacity) {
    USBIOContext ctx{};
    ctx.manufacturer = manufacturer;
    ModelsVisitor visitor(manufacturer, models, capacity);
    WalkCandidates(&ctx, visitor);
    return visitor.count();
}

CUsb::CUsb()
    : mProgressBarWindow(nullptr),
      mMoveProgress(nullptr),
      mManufacturer(nullptr),
      mModel(nullptr),
      mSerialNumber(nullptr),
      mLastResult(kUsbSuccess),
      mLastIOReturn(kIOReturnSuccess),
      mAccessRefused(false),
      mOtherModel{},
      mProgressFrom(0),
      mProgressTo(0),
      mBound(false),
      mInTransaction(false),
      mHeld{} {}

void CUsb::SetProgressRange(SInt16 from, SInt16 to) {
    mProgressFrom = from;
    mProgressTo = to;
}

CUsb::~CUsb() {
    EndTransaction();
    ReleaseIfSet(mManufacturer);
    ReleaseIfSet(mModel);
    ReleaseIfSet(mSerialNumber);
}

void CUsb::BeginTransaction() {
    EndTransaction();
    mHeld = USBIOContext{};
    mInTransaction = true;
}

void CUsb::EndTransaction() {
    if (!mInTransaction) return;
    mInTransaction = false;
    close(&mHeld);  // given back once, however the task ended
}

void CUsb::SetDeviceInf(CFStringRef manufacturer, CFStringRef model, CFStringRef serialNumber) {
    mBound = false;
    mBoundPrinter.Release();
    ReleaseIfSet(mManufacturer);
    ReleaseIfSet(mModel);
    ReleaseIfSet(mSerialNumber);
    if (manufacturer) mManufacturer = CFStringCreateCopy(kCFAllocatorDefault, manufacturer);
    if (model) mModel = CFStringCreateCopy(kCFAllocatorDefault, model);
    if (serialNumber) mSerialNumber = CFStringCreateCopy(kCFAllocatorDefault, serialNumber);
}

void CUsb::BindTo(CFStringRef serialNumber, const UsbPlace* place) {
    mPendingPrinter.Release();
    if (serialNumber) mPendingPrinter.serialNumber = CFStringCreateCopy(kCFAllocatorDefault, serialNumber);
    // A printer known from a walk stays where it was for the task.
    mPendingPrinter.serialShared = place != nullptr;
    mPendingPrinter.place = place ? *place : UsbPlace{};
    mPendingPrinter.placeKnown = place != nullptr;
    mBound = false;
    mBoundPrinter.Release();
    Bind(*this);
}

// Worst case: 2 ticks + open + 5 s idle (ESC @) + 5 s idle (probe byte).
int CUsb::TestComm() {
    sleep(100UL);
    USBIOContext local, *ctx = nullptr;
    int result = Connect(*this, local, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
        return result;
    }
    sleep(100UL);
    result = UsbWrite(ctx, kProbe, sizeof kProbe) == kUsbSuccess ? kUsbSuccess : kUsbErrDataWrite;
    Disconnect(*this, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
    } else {
        Bind(*this);
    }
    return result;
}

// Worst case: as GetSettings with a budget of 1000.
int CUsb::GetStatus(UInt8* reply) {
    return GetSettings(kStatusRequest, sizeof kStatusRequest, reply, kStatusReplyLength, kStatusReadBudget);
}

// Worst case: 5 ticks + open + 5 s idle (ESC @) + the command's write + the read
// (readBudget / 100 attempts of at most 1.5 s and one tick each).
int CUsb::GetSettings(const UInt8* command, int commandLength, UInt8* reply, int replyLength,
                      int readBudget) {
    sleep(100UL);
    USBIOContext local, *ctx = nullptr;
    int result = Connect(*this, local, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
        sleep(100UL);
        return result;
    }
    sleep(100UL);
    if (UsbWrite(ctx, command, static_cast<unsigned long>(std::max(commandLength, 0))) != kUsbSuccess) {
        result = kUsbErrRequestWrite;
    } else {
        sleep(100UL);
        unsigned long length = static_cast<unsigned long>(std::max(replyLength, 0));
        result = UsbRead(ctx, reply, &length, static_cast<unsigned long>(std::max(readBudget, 0)));
    }
    sleep(100UL);
    Disconnect(*this, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
    }
    sleep(100UL);
    return result;
}

// Worst case without a request: 3 ticks + open + 5 s idle (ESC @) + the data's
// write (5 s idle); a request adds its write and a read of up to 40 attempts.
int CUsb::SetSettings(const UInt8* data, int dataLength, const UInt8* request, int requestLength,
                      UInt8* reply) {
    sleep(100UL);
    USBIOContext local, *ctx = nullptr;
    int result = Connect(*this, local, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
        return result;
    }
    sleep(100UL);
    const bool showsProgress = mProgressBarWindow && mMoveProgress && mProgressFrom < mProgressTo;
    if (showsProgress) SetWritePipeProgressProc(&DataBlockProgress, this);
    result = UsbWrite(ctx, data, static_cast<unsigned long>(std::max(dataLength, 0))) == kUsbSuccess
                 ? kUsbSuccess
                 : kUsbErrDataWrite;
    if (showsProgress) SetWritePipeProgressProc(nullptr, nullptr);
    if (request && result == kUsbSuccess) {
        sleep(100UL);
        if (UsbWrite(ctx, request, static_cast<unsigned long>(std::max(requestLength, 0))) != kUsbSuccess) {
            result = kUsbErrRequestWrite;
        } else {
            sleep(100UL);
            unsigned long length = kSettingsReplyLength;
            result = UsbRead(ctx, reply, &length, kSettingsReadBudget);
        }
    }
    sleep(100UL);
    Disconnect(*this, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
    }
    return result;
}

void CUsb::miliSleep(unsigned long ignored) { sleep(ignored); }
