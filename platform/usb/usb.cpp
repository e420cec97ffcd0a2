// The program's USB services over the installed backend: a table of live
// handles (iterators, services, devices, plug-ins, interface objects) so that a
// stale or unknown handle is answered with an error code and never followed.
#include "platform/usb/usb.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/main_loop.h"
#include "platform/usb/backend.h"

namespace lmup::usb {
namespace {

// The bus when no backend is installed: nothing attached.
class EmptyBackend final : public Backend {
public:
    const char* name() const override { return "none"; }
    IOReturn listInterfaces(std::vector<ServiceKey>& out) override {
        out.clear();
        return kIOReturnSuccess;
    }
    IOReturn createInterface(const ServiceKey&, std::unique_ptr<Interface>& out) override {
        out.reset();
        return kIOReturnNoDevice;
    }
};

Backend* gBackend = nullptr;

}  // namespace

Backend& backend() {
    static EmptyBackend empty;
    return gBackend ? *gBackend : empty;
}

void setBackend(Backend* b) { gBackend = b; }

namespace {
WritePipeProgressProcPtr gWriteProgress = nullptr;
void* gWriteProgressRefCon = nullptr;
}  // namespace

namespace {
WriteProgress gWriteObserver;
}  // namespace

void setWriteProgressObserver(WriteProgress observer) { gWriteObserver = std::move(observer); }

void reportWriteProgress(uint32_t taken, uint32_t total) {
    if (gWriteObserver) gWriteObserver(taken, total);
    if (gWriteProgress) gWriteProgress(taken, total, gWriteProgressRefCon);
}

// Worst case: the device takes a byte just under every kWriteStallMs; a
// device that takes nothing ends it after kWriteStallMs.
IOReturn writeInPieces(const uint8_t* data, uint32_t length, uint32_t piece,
                       const std::function<uint64_t()>& nowMs, const SendPiece& send,
                       const WriteProgress& progress) {
    uint32_t done = 0;
    uint64_t lastTaken = nowMs();
    if (piece == 0) piece = 1;
    do {
        const uint64_t idle = nowMs() - lastTaken;
        if (idle >= Timeouts::kWriteStallMs) return kIOUSBTransactionTimeout;
        const uint32_t offer = std::min(length - done, piece);
        const unsigned limit =
            unsigned(std::min<uint64_t>(Timeouts::kWriteStallMs - idle, Timeouts::kWritePieceMs));
        uint32_t taken = 0;
        IOReturn r = send(data + done, offer, limit, taken);
        taken = std::min(taken, offer);
        if (taken > 0) {
            done += taken;
            lastTaken = nowMs();
        }
        if (progress) {
            // The watcher's own time (the program running its events) is not
            // the device taking nothing: it does not count toward the 5 s.
            const uint64_t reported = nowMs();
            progress(done, length);
            lastTaken += nowMs() - reported;
        }
        if (r == kIOUSBTransactionTimeout) continue;  // the stall rule above decides when it ends
        if (r != kIOReturnSuccess) return r;
        if (taken < offer) continue;  // a short piece without an error: offer the rest again
    } while (done < length);
    return kIOReturnSuccess;
}

}  // namespace lmup::usb

using lmup::usb::ControlSetup;
using lmup::usb::Interface;
using lmup::usb::PipeInfo;
using lmup::usb::ServiceKey;

// Declared opaque in usb.h; only its address is used as a token.
struct LmMatching {
    int unused = 0;
};

namespace {

constexpr mach_port_t kMasterPort = 0x0b07;
constexpr mach_port_t kTaskPort = 0x0103;

// One backend interface object, shared by every interface object a plug-in
// hands out. The claim is given back when the last holder goes, so that an
// interface object released while open does not keep the printer driver away.
struct Held {
    std::unique_ptr<Interface> impl;
    bool open = false;
    ~Held() {
        if (open) impl->close();
    }
};

enum class Kind { Iterator, Service, Device, PlugIn, Intf };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
    // Iterator
    std::vector<ServiceKey> keys;
    size_t next = 0;
    // Service
    ServiceKey key;
    // Device
    uint32_t deviceNumber = 0;
    // PlugIn, Intf
    std::shared_ptr<Held> held;
    uint32_t refs = 1;
    uint32_t intfToken = 0;  // PlugIn: the interface object it last handed out
};

// Handles are never reused, so a released one stays unknown for good. Kept on
// the heap for the whole run: nothing here is torn down at exit, when the
// backend it would close against may already be gone.
struct Table {
    std::map<uint32_t, Object> objects;
    std::set<const LmMatching*> matchings;
    std::map<uint32_t, uint32_t> deviceHandles;  // device number -> handle
    uint32_t last = 0;

    uint32_t add(Object&& o) {
        do {
            ++last;
        } while (last == 0 || objects.count(last));
        objects.emplace(last, std::move(o));
        return last;
    }
    Object* find(uint32_t handle, Kind kind) {
        auto it = objects.find(handle);
        if (it == objects.end() || it->second.kind != kind) return nullptr;
        return &it->second;
    }
};

Table& table() {
    static Table* t = new Table;
    return *t;
}

template <typename P>
uint32_t tokenOf(P* p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
template <typename P>
P* pointerOf(uint32_t token) {
    return reinterpret_cast<P*>(uintptr_t(token));
}

// The interface object behind an IOUSBInterfaceInterface*, or null.
Held* heldOf(IOUSBInterfaceInterface* intf) {
    if (!intf || uintptr_t(intf) > UINT32_MAX) return nullptr;
    Object* o = table().find(tokenOf(intf), Kind::Intf);
    return o ? o->held.get() : nullptr;
}

// Pipe indices 1..endpoints of the current alternate setting.
IOReturn checkPipe(Held* h, UInt8 pipeRef) {
    UInt8 count = 0;
    IOReturn r = h->impl->numEndpoints(count);
    if (r != kIOReturnSuccess) return r;
    if (pipeRef == 0 || pipeRef > count) return kIOUSBUnknownPipeErr;
    return kIOReturnSuccess;
}

}  // namespace

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
    if (!masterPort) return kIOReturnBadArgument;
    *masterPort = kMasterPort;
    return kIOReturnSuccess;
}

mach_port_t mach_task_self() { return kTaskPort; }

kern_return_t mach_port_deallocate(mach_port_t task, mach_port_t port) {
    // The master port is a fixed name with nothing behind it to free.
    if (task != kTaskPort || port != kMasterPort) return kIOReturnBadArgument;
    return kIOReturnSuccess;
}

CFMutableDictionaryRef IOServiceMatching(const char* className) {
    if (!className || std::string_view(className) != kIOUSBInterfaceClassName) return nullptr;
    auto* m = new LmMatching;
    table().matchings.insert(m);
    return m;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFMutableDictionaryRef matching,
                                           io_iterator_t* existing) {
    Table& t = table();
    if (existing) *existing = 0;
    if (!matching || !t.matchings.count(matching)) return kIOReturnBadArgument;
    // Consumed whatever happens next.
    t.matchings.erase(matching);
    delete matching;
    if (!existing || (masterPort != kMasterPort && masterPort != MACH_PORT_NULL)) return kIOReturnBadArgument;

    Object it(Kind::Iterator);
    IOReturn r = lmup::usb::backend().listInterfaces(it.keys);
    if (r != kIOReturnSuccess) return r;
    *existing = t.add(std::move(it));
    return kIOReturnSuccess;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    Table& t = table();
    Object* it = t.find(iterator, Kind::Iterator);
    if (!it || it->next >= it->keys.size()) return 0;
    Object service(Kind::Service);
    service.key = it->keys[it->next++];
    return t.add(std::move(service));
}

kern_return_t IOObjectRelease(io_object_t object) {
    Table& t = table();
    auto found = t.objects.find(object);
    if (found == t.objects.end()) return kIOReturnBadArgument;
    switch (found->second.kind) {
        case Kind::Iterator:
        case Kind::Service:
            t.objects.erase(found);
            return kIOReturnSuccess;
        case Kind::Device:
            // Belongs to the interface it was asked of, as the link expects:
            // one handle per device for the run, nothing to give back.
            return kIOReturnSuccess;
        case Kind::PlugIn:
        case Kind::Intf:
            break;
    }
    return kIOReturnBadArgument;
}

kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType, IOCFPlugInInterface** theInterface,
                                                SInt32* theScore) {
    Table& t = table();
    if (theInterface) *theInterface = nullptr;
    if (theScore) *theScore = 0;
    if (!theInterface) return kIOReturnBadArgument;
    Object* s = t.find(service, Kind::Service);
    if (!s) return kIOReturnBadArgument;
    if (pluginType != kIOUSBInterfaceUserClientTypeID || interfaceType != kIOCFPlugInInterfaceID)
        return kIOReturnUnsupported;

    std::unique_ptr<Interface> impl;
    IOReturn r = lmup::usb::backend().createInterface(s->key, impl);
    if (r != kIOReturnSuccess) return r;
    if (!impl) return kIOReturnError;
    Object plugIn(Kind::PlugIn);
    plugIn.held = std::make_shared<Held>();
    plugIn.held->impl = std::move(impl);
    *theInterface = pointerOf<IOCFPlugInInterface>(t.add(std::move(plugIn)));
    return kIOReturnSuccess;
}

HRESULT QueryInterface(IOCFPlugInInterface* plugIn, CFUUIDRef iid, IOUSBInterfaceInterface** out) {
    Table& t = table();
    if (out) *out = nullptr;
    if (!out || !plugIn || uintptr_t(plugIn) > UINT32_MAX) return E_NOINTERFACE;
    Object* p = t.find(tokenOf(plugIn), Kind::PlugIn);
    if (!p || iid != kIOUSBInterfaceInterfaceID) return E_NOINTERFACE;
    // Asked again, the plug-in hands out the same object with one more reference.
    if (Object* existing = t.find(p->intfToken, Kind::Intf)) {
        ++existing->refs;
        *out = pointerOf<IOUSBInterfaceInterface>(p->intfToken);
        return S_OK;
    }
    Object intf(Kind::Intf);
    intf.held = p->held;
    p->intfToken = t.add(std::move(intf));  // map nodes stay put: p is still valid
    *out = pointerOf<IOUSBInterfaceInterface>(p->intfToken);
    return S_OK;
}

namespace {
UInt32 releaseToken(uint32_t token, Kind kind) {
    Table& t = table();
    Object* o = t.find(token, kind);
    if (!o) return 0;
    if (--o->refs > 0) return o->refs;
    t.objects.erase(token);
    return 0;
}
}  // namespace

UInt32 Release(IOCFPlugInInterface* plugIn) {
    if (!plugIn || uintptr_t(plugIn) > UINT32_MAX) return 0;
    return releaseToken(tokenOf(plugIn), Kind::PlugIn);
}

UInt32 Release(IOUSBInterfaceInterface* intf) {
    if (!intf || uintptr_t(intf) > UINT32_MAX) return 0;
    return releaseToken(tokenOf(intf), Kind::Intf);
}

namespace {
template <typename Get>
IOReturn readByte(IOUSBInterfaceInterface* intf, UInt8* out, Get get) {
    Held* h = heldOf(intf);
    if (!h || !out) return kIOReturnBadArgument;
    UInt8 value = 0;
    IOReturn r = get(*h->impl, value);
    if (r == kIOReturnSuccess) *out = value;
    return r;
}
}  // namespace

IOReturn GetInterfaceClass(IOUSBInterfaceInterface* intf, UInt8* intfClass) {
    return readByte(intf, intfClass, [](Interface& i, UInt8& v) { return i.interfaceClass(v); });
}

IOReturn GetInterfaceSubClass(IOUSBInterfaceInterface* intf, UInt8* intfSubClass) {
    return readByte(intf, intfSubClass, [](Interface& i, UInt8& v) { return i.interfaceSubClass(v); });
}

IOReturn GetInterfaceProtocol(IOUSBInterfaceInterface* intf, UInt8* intfProtocol) {
    return readByte(intf, intfProtocol, [](Interface& i, UInt8& v) { return i.interfaceProtocol(v); });
}

IOReturn USBInterfaceOpen(IOUSBInterfaceInterface* intf) {
    Held* h = heldOf(intf);
    if (!h) return kIOReturnBadArgument;
    if (h->open) return kIOReturnExclusiveAccess;
    IOReturn r = h->impl->open();
    if (r == kIOReturnSuccess) h->open = true;
    return r;
}

IOReturn USBInterfaceClose(IOUSBInterfaceInterface* intf) {
    Held* h = heldOf(intf);
    if (!h) return kIOReturnBadArgument;
    if (!h->open) return kIOReturnNotOpen;
    h->open = false;
    return h->impl->close();
}

// Worst case: the backend may ask the device once per claim, Timeouts::kControlMs (1 s).
IOReturn GetAlternateSetting(IOUSBInterfaceInterface* intf, UInt8* intfAltSetting) {
    return readByte(intf, intfAltSetting, [](Interface& i, UInt8& v) { return i.alternateSetting(v); });
}

IOReturn SetAlternateInterface(IOUSBInterfaceInterface* intf, UInt8 alternateSetting) {
    Held* h = heldOf(intf);
    if (!h) return kIOReturnBadArgument;
    if (!h->open) return kIOReturnNotOpen;
    return h->impl->setAlternateSetting(alternateSetting);
}

IOReturn GetConfigurationValue(IOUSBInterfaceInterface* intf, UInt8* configVal) {
    return readByte(intf, configVal, [](Interface& i, UInt8& v) { return i.configurationValue(v); });
}

IOReturn GetInterfaceNumber(IOUSBInterfaceInterface* intf, UInt8* intfNumber) {
    return readByte(intf, intfNumber, [](Interface& i, UInt8& v) { return i.interfaceNumber(v); });
}

// Worst case: one control transfer, Timeouts::kControlMs (1 s).
IOReturn ControlRequest(IOUSBInterfaceInterface* intf, UInt8 pipeRef, IOUSBDevRequest* req) {
    Held* h = heldOf(intf);
    if (!h || !req) return kIOReturnBadArgument;
    req->wLenDone = 0;
    if (pipeRef != 0) return kIOUSBUnknownPipeErr;
    if (req->wLength > 0 && !req->pData) return kIOReturnBadArgument;
    ControlSetup setup{req->bmRequestType, req->bRequest, req->wValue, req->wIndex, req->wLength};
    uint32_t transferred = 0;
    IOReturn r = h->impl->controlRequest(setup, req->pData, transferred);
    // Never report more than the buffer the caller offered.
    req->wLenDone = transferred > req->wLength ? req->wLength : transferred;
    return r;
}

IOReturn GetDevice(IOUSBInterfaceInterface* intf, io_service_t* device) {
    Held* h = heldOf(intf);
    if (!h || !device) return kIOReturnBadArgument;
    uint32_t number = 0;
    IOReturn r = h->impl->device(number);
    if (r != kIOReturnSuccess) return r;
    Table& t = table();
    auto found = t.deviceHandles.find(number);
    if (found != t.deviceHandles.end()) {
        *device = found->second;
        return kIOReturnSuccess;
    }
    Object d(Kind::Device);
    d.deviceNumber = number;
    uint32_t handle = t.add(std::move(d));
    t.deviceHandles.emplace(number, handle);
    *device = handle;
    return kIOReturnSuccess;
}

IOReturn GetDevicePlace(IOUSBInterfaceInterface* intf, UsbPlace* place) {
    Held* h = heldOf(intf);
    if (!h || !place) return kIOReturnBadArgument;
    lmup::usb::Place p;
    IOReturn r = h->impl->place(p);
    if (r != kIOReturnSuccess) return r;
    if (p.depth > lmup::usb::Place::kMaxDepth) return kIOReturnError;
    *place = UsbPlace{};
    place->bus = p.bus;
    place->depth = p.depth;
    for (unsigned i = 0; i < p.depth; ++i) place->ports[i] = p.ports[i];
    return kIOReturnSuccess;
}

bool UsbSamePlace(const UsbPlace& a, const UsbPlace& b) {
    if (a.bus != b.bus || a.depth != b.depth || a.depth > sizeof a.ports) return false;
    for (unsigned i = 0; i < a.depth; ++i)
        if (a.ports[i] != b.ports[i]) return false;
    return true;
}

IOReturn GetNumEndpoints(IOUSBInterfaceInterface* intf, UInt8* intfNumEndpoints) {
    return readByte(intf, intfNumEndpoints, [](Interface& i, UInt8& v) { return i.numEndpoints(v); });
}

IOReturn GetPipeProperties(IOUSBInterfaceInterface* intf, UInt8 pipeRef, UInt8* direction, UInt8* number,
                           UInt8* transferType, UInt16* maxPacketSize, UInt8* interval) {
    Held* h = heldOf(intf);
    if (!h || !direction || !number || !transferType || !maxPacketSize || !interval)
        return kIOReturnBadArgument;
    IOReturn r = checkPipe(h, pipeRef);
    if (r != kIOReturnSuccess) return r;
    PipeInfo info;
    r = h->impl->pipeProperties(pipeRef, info);
    if (r != kIOReturnSuccess) return r;
    *direction = info.direction;
    *number = info.number;
    *transferType = info.transferType;
    *maxPacketSize = info.maxPacketSize;
    *interval = info.interval;
    return kIOReturnSuccess;
}

// Worst case: one control transfer (GET_STATUS), Timeouts::kControlMs (1 s).
IOReturn GetPipeStatus(IOUSBInterfaceInterface* intf, UInt8 pipeRef) {
    Held* h = heldOf(intf);
    if (!h) return kIOReturnBadArgument;
    if (!h->open) return kIOReturnNotOpen;
    IOReturn r = checkPipe(h, pipeRef);
    if (r != kIOReturnSuccess) return r;
    return h->impl->pipeStatus(pipeRef);
}

// Worst case: as writeInPieces; nothing taken for 5 s ends it.
IOReturn WritePipe(IOUSBInterfaceInterface* intf, UInt8 pipeRef, const void* buf, UInt32 size) {
    Held* h = heldOf(intf);
    if (!h || (size > 0 && !buf)) return kIOReturnBadArgument;
    if (!h->open) return kIOReturnNotOpen;
    IOReturn r = checkPipe(h, pipeRef);
    if (r != kIOReturnSuccess) return r;
    return h->impl->writePipe(pipeRef, buf, size);
}

// Worst case: one read attempt, Timeouts::kReadAttemptMs (0.5 s); timing out
// with nothing received is a read that delivered no bytes.
IOReturn ReadPipe(IOUSBInterfaceInterface* intf, UInt8 pipeRef, void* buf, UInt32* size) {
    Held* h = heldOf(intf);
    if (!h || !size) return kIOReturnBadArgument;
    UInt32 room = *size;
    *size = 0;
    if (room > 0 && !buf) return kIOReturnBadArgument;
    if (!h->open) return kIOReturnNotOpen;
    IOReturn r = checkPipe(h, pipeRef);
    if (r != kIOReturnSuccess) return r;
    uint32_t received = room;
    r = h->impl->readPipe(pipeRef, buf, received);
    *size = received > room ? room : received;
    return r;
}

void SetWritePipeProgressProc(WritePipeProgressProcPtr proc, void* refCon) {
    lmup::usb::gWriteProgress = proc;
    lmup::usb::gWriteProgressRefCon = refCon;
}

namespace {
// The arrival handler. Each installation has its own number, so that an
// arrival noted for an earlier one (perhaps on another bus) is dropped.
struct Arrivals {
    USBArrivalProcPtr proc = nullptr;
    void* refCon = nullptr;
    uint64_t installation = 0;
};
Arrivals gArrivals;
}  // namespace

IOReturn USBInstallArrivalHandler(USBArrivalProcPtr proc, void* refCon) {
    const uint64_t installation = ++gArrivals.installation;
    gArrivals.proc = nullptr;
    gArrivals.refCon = nullptr;
    lmup::usb::Backend& bus = lmup::usb::backend();
    if (!proc) {
        bus.watchArrivals(nullptr);
        return kIOReturnSuccess;
    }
    lmup::loop::MainLoop* loop = lmup::loop::mainLoop();
    if (!loop) return kIOReturnNotReady;
    // The backend only takes note; the handler runs once control is back in
    // the loop, so that no USB call is made from inside the bus's own.
    const bool told = bus.watchArrivals([loop, installation] {
        loop->post([installation] {
            if (gArrivals.installation == installation && gArrivals.proc) gArrivals.proc(gArrivals.refCon);
        });
    });
    if (!told) return kIOReturnUnsupported;
    gArrivals.proc = proc;
    gArrivals.refCon = refCon;
    return kIOReturnSuccess;
}
