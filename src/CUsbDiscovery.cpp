// Finding printers: the registry walk over the printer-class interfaces, each
// held against the expected identity, the check for a serial number another
// printer tells too, the open of the match, and the two listings of what is
// on the bus. Worst cases as at the head of CUsb.cpp.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/trace/traced_backend.h"
#include "platform/trace/transfer_text.h"
#include "src/CUsbInternal.h"

using namespace lmup::link;

namespace {

constexpr UInt8 kPrinterClass = 7;
constexpr UInt8 kPrinterSubClass = 1;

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

// A printer of the expected maker that names another model: the window can
// tell the user which one is on the cable.
void NoteOtherModel(USBIOContext* ctx, const FoundIdentity& found) {
    if (!found.manufacturer || !found.model || cfcomparecstring(ctx->manufacturer, found.manufacturer) != 0 ||
        cfcomparecstring(ctx->model, found.model) == 0)
        return;
    if (!CFStringGetCString(found.model, ctx->otherModel, sizeof ctx->otherModel, kCFStringEncodingMacRoman))
        ctx->otherModel[0] = '\0';
}

// A device's text for the trace: printable, quoted; "none" when absent.
std::string Told(CFStringRef s) {
    const char* text = s ? lmStringUtf8(s) : nullptr;
    if (!text) return "none";
    return "\"" + lmup::trace::escapedBytes(reinterpret_cast<const UInt8*>(text), strlen(text)) + "\"";
}

// Why a candidate is not the printer expected: the first item that differs.
std::string Mismatch(const USBIOContext* ctx, const FoundIdentity& found) {
    if (cfcomparecstring(ctx->manufacturer, found.manufacturer) != 0)
        return found.manufacturer ? "another maker (" + Told(found.manufacturer) + ")" : "it names no maker";
    if (cfcomparecstring(ctx->model, found.model) != 0)
        return found.model ? "another model (" + Told(found.model) + ")" : "it names no model";
    if (cfcomparecstring(ctx->serialNumber, found.serial) != 0)
        return found.serial ? "another serial number (" + Told(found.serial) + ")"
                            : "it tells no serial number";
    return "it tells a serial number, and a printer without one is wanted at this place";
}

// The trace's line for a candidate the walk goes past, and why. Callers work
// out the reason only while a trace is written (lmup::trace::tracing()).
void PassOver(IOUSBInterfaceInterface* intf, const std::string& why) {
    UsbPlace where{};
    const bool whereKnown = intf && GetDevicePlace(intf, &where) == kIOReturnSuccess;
    UInt8 number = 0;
    const bool numbered = intf && GetInterfaceNumber(intf, &number) == kIOReturnSuccess;
    lmup::trace::passedOver(whereKnown ? &where : nullptr, numbered ? int(number) : -1, why);
}

std::string ClassText(UInt8 intfClass, UInt8 intfSubClass) {
    return "not a printer interface (class " + std::to_string(intfClass) + ", subclass " +
           std::to_string(intfSubClass) + ")";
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
    virtual void Described(IOUSBInterfaceInterface* /*intf*/, const FoundIdentity& /*found*/,
                           const UsbPlace& /*where*/, bool /*whereKnown*/) {}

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
// Where it is not, why in `why` (for the trace) when given.
bool IsPrinterInterface(IOUSBInterfaceInterface* intf, UInt8& protocol, std::string* why = nullptr) {
    UInt8 intfClass = 0, intfSubClass = 0;
    IOReturn r = GetInterfaceClass(intf, &intfClass);
    if (r == kIOReturnSuccess) r = GetInterfaceSubClass(intf, &intfSubClass);
    if (r == kIOReturnSuccess) r = GetInterfaceProtocol(intf, &protocol);
    const bool printer =
        r == kIOReturnSuccess && intfClass == kPrinterClass && intfSubClass == kPrinterSubClass;
    if (!printer && why)
        *why = r != kIOReturnSuccess ? "its class could not be read (" + std::to_string(r) + ")"
                                     : ClassText(intfClass, intfSubClass);
    return printer;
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
        const bool traced = lmup::trace::tracing();
        if (!intf) {
            if (traced) PassOver(nullptr, "no interface object (" + std::to_string(status) + ")");
            continue;
        }
        UInt8 protocol = 0;
        std::string why;
        if (!IsPrinterInterface(intf, protocol, traced ? &why : nullptr)) {
            if (traced) PassOver(intf, why);
            Release(intf);
            continue;
        }
        // Where it sits is known without asking the device.
        UsbPlace where{};
        bool whereKnown = GetDevicePlace(intf, &where) == kIOReturnSuccess;
        if (ctx->place && !(whereKnown && UsbSamePlace(where, *ctx->place))) {
            if (traced) PassOver(intf, "not at the place asked for");
            Release(intf);
            continue;
        }

        FoundIdentity found;
        const IOReturn described = ReadDescribedIdentity(intf, ctx, found);
        if (described == kIOReturnNotPrivileged) visitor.Refused(where, whereKnown);
        // Why the descriptors did not tell who it is, when they did not.
        auto unread = [&] {
            return described == kIOReturnNotPrivileged
                       ? std::string("access refused: its descriptors could not be read")
                       : "its device descriptor could not be read (" + std::to_string(described) + ")";
        };
        if (visitor.DescriptorsOnly()) {
            if (found.described) {
                visitor.Described(intf, found, where, whereKnown);
            } else if (traced) {
                PassOver(intf, unread());
            }
            Release(intf);
            continue;
        }
        if (found.described && NamedOtherwise(ctx, found)) {
            if (traced) PassOver(intf, Mismatch(ctx, found));
            NoteOtherModel(ctx, found);
            Release(intf);
            continue;
        }
        if (protocol != kProtocolBidirectional) SelectBidirectionalSetting(intf, protocol);
        if (found.described) AddDeviceIdIdentity(intf, found);

        const bool matches = MatchesExpected(ctx, found);
        taken = matches && visitor.Take(intf, found, where, whereKnown);
        if (taken) {
            status = GetDevice(intf, &ctx->device);
        } else {
            // A visitor that turns a match down says why itself.
            if (traced && !matches) PassOver(intf, found.described ? Mismatch(ctx, found) : unread());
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
    bool Take(IOUSBInterfaceInterface* intf, FoundIdentity& found, const UsbPlace& where,
              bool whereKnown) override {
        // A printer with two printer-class interfaces is one printer.
        if (Listed(where, whereKnown)) {
            if (lmup::trace::tracing()) PassOver(intf, "another interface of a printer listed already");
            return false;
        }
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
    void Described(IOUSBInterfaceInterface* intf, const FoundIdentity& found, const UsbPlace& where,
                   bool whereKnown) override {
        if (!found.manufacturer || cfcomparecstring(mManufacturer, found.manufacturer) != 0) {
            if (lmup::trace::tracing())
                PassOver(intf, found.manufacturer ? "another maker (" + Told(found.manufacturer) + ")"
                                                  : std::string("it names no maker"));
            return;
        }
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
    int PrintersFound() const { return mCount; }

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

// Worst case: the registry walk, plus per printer-class interface its device
// descriptor and three string descriptors, ≈ 4 s of control requests.
int UsbListPrinterModels(CFStringRef manufacturer, char (*models)[32], int capacity) {
    USBIOContext ctx{};
    ctx.manufacturer = manufacturer;
    ModelsVisitor visitor(manufacturer, models, capacity);
    WalkCandidates(&ctx, visitor);
    return visitor.PrintersFound();
}
