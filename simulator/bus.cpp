// The virtual bus and its interface objects. Every call on an interface object
// checks, in the order a host controller would meet them: the device is still
// there, the claim, the pipe, then the faults; only then does the device act.
#include "simulator/bus.h"

#include <time.h>

#include <algorithm>
#include <map>
#include <optional>

#include "platform/ticks/ticks.h"

namespace lmup::sim {

namespace detail {

// Keeps a set of simulated devices plugged in and lets the program's USB layer list, claim and use
// them like hardware. Bus and each SimInterface share one BusState, so an interface object can
// still answer kIOReturnNoDevice after its device or the Bus has gone. Opening, closing, changing
// the setting and transfers are offered to the device's answerCall first; if it returns nothing,
// the claim, the fault rules and the device's own handlers decide. These calls write their log
// entry last, so an unplug they cause is logged ahead of them. A claim is the owner pointer in the
// device's interface state, cleared on plugging and unplugging.
struct BusState {
    std::map<uint64_t, std::shared_ptr<Device>> devices;  // ids only grow: map order is plug order
    uint64_t nextId = 1;
    // Interfaces on all attached devices together; listInterfaces uses it only to reserve space,
    // so it does not decide what is listed.
    size_t interfaceTotal = 0;
    WireLog log;
    bool reportsArrivals = true;
    bool reportsWriteProgress = true;
    std::function<void()> arrived;

    // A null device, or one already on a bus, is ignored without a sign to the caller; Bus::attach
    // notices by comparing the device count.
    void attach(const std::shared_ptr<Device>& device) {
        if (!device || device->mBus) return;
        const uint64_t id = nextId++;
        device->mBus = this;
        device->mBusId = id;
        // Chosen before the device enters the map, so freePort compares it with the other devices
        // only.
        device->mPort = freePort(device->mPreferredPort);
        // A device plugged in again starts on setting 0 with no claims, whatever it was left in.
        for (auto& intf : device->mInterfaces) {
            intf.current = 0;
            intf.owner = nullptr;
        }
        devices.emplace(id, device);
        interfaceTotal += device->interfaceCount();
        log.append(WireKind::Plug, *device, 0);
    }

    // Gives the preferred port if it is free, else the lowest free one; 0 means no preference.
    // With ports 1 and 3 taken, a wish for 3 gets 2.
    uint8_t freePort(uint8_t preferred) const {
        auto taken = [this](unsigned port) {
            for (const auto& [id, d] : devices)
                if (d->mPort == port) return true;
            return false;
        };
        if (preferred != 0 && !taken(preferred)) return preferred;
        // The counter is wider than the port on purpose: a uint8_t would wrap from 255 to 0 and
        // never reach 256.
        for (unsigned port = 1; port < 256; ++port)
            if (!taken(port)) return uint8_t(port);
        return 0;  // a full hub: the bus has no more places to tell apart
    }

    bool detach(Device& device) {
        if (device.mBus != this) return false;
        // Logged while the device still has its bus id and port, which are cleared below.
        log.append(WireKind::Unplug, device, 0);
        auto it = devices.find(device.mBusId);
        // Without this reference, the erase could destroy the device that the rest of the function
        // still writes to.
        std::shared_ptr<Device> keep = it->second;  // the caller may be holding only a reference
        devices.erase(it);
        // The min keeps the unsigned total from wrapping below zero if the device now has more
        // interfaces than were added for it.
        interfaceTotal -= std::min(interfaceTotal, device.interfaceCount());
        device.mBus = nullptr;
        device.mBusId = 0;
        device.mPort = 0;
        for (auto& intf : device.mInterfaces) intf.owner = nullptr;
        // Called last, so the device's own handler already finds itself off the bus, without port
        // or claims.
        device.onDetach();
        return true;
    }
};

// Where a device is: the place a recording gave it, else bus 1, one hub, its
// port. The interface and the description say the same.
usb::Place placeOf(const Device& device) {
    if (device.fixedPlace()) return *device.fixedPlace();
    usb::Place place{};
    place.bus = 1;
    place.depth = 1;
    // Port 4 gives bus 1, depth 1, ports {4}, which placeName writes as "1-4".
    place.ports[0] = device.port();
    return place;
}

// What the pipe calls and the description say of an endpoint.
usb::PipeInfo pipeInfoOf(const Endpoint& ep) {
    // Direction uses the values of kUSBIn (1) and kUSBOut (0).
    return {uint8_t(ep.isIn() ? 1 : 0), ep.number(), ep.transferType, ep.maxPacketSize, ep.interval};
}

// One interface of one device for one stay on the bus. Creating it claims nothing: open() does
// that by storing this object's address as the owner, and the other methods compare against it.
class SimInterface final : public usb::Interface {
public:
    // mBusId is read through the member mDevice, since the parameter has been moved from by then.
    // This relies on mDevice being declared before mBusId.
    SimInterface(std::shared_ptr<BusState> bus, std::shared_ptr<Device> device, uint8_t number)
        : mBus(std::move(bus)), mDevice(std::move(device)), mBusId(mDevice->busId()), mNumber(number) {}

    // Gives back a claim still held, so the interface does not stay owned by a dead object. After
    // a successful close() the owner is already cleared and no second Close is logged.
    ~SimInterface() override {
        if (!gone() && state().owner == this) {
            state().owner = nullptr;
            mBus->log.append(WireKind::Close, *mDevice, mNumber);
        }
    }

    IOReturn interfaceClass(uint8_t& value) override {
        return fromSetting(value, &AltSetting::interfaceClass);
    }
    IOReturn interfaceSubClass(uint8_t& value) override { return fromSetting(value, &AltSetting::subClass); }
    IOReturn interfaceProtocol(uint8_t& value) override { return fromSetting(value, &AltSetting::protocol); }

    IOReturn open() override {
        IOReturn r = kIOReturnSuccess;
        if (gone()) {
            r = kIOReturnNoDevice;
        } else if (auto a = answer(call(WireKind::Open))) {
            r = *a;
            // When the device answers for itself, its success alone makes this object the owner;
            // the fault rules and the open count are not consulted.
            if (r == kIOReturnSuccess) state().owner = this;
        } else {
            // Counted before the refusal and ownership checks, so an open that fails on either
            // counts as well.
            mDevice->mFaults.countOpen(mNumber);
            if (const FaultRule* f = mDevice->mFaults.interfaceFault(FaultKind::RefuseOpen, mNumber)) {
                r = f->code;
            } else if (state().owner != nullptr) {
                r = kIOReturnExclusiveAccess;  // by someone else, or by this object already
            } else {
                state().owner = this;
            }
        }
        if (WireEntry* e = noted(mBus->log.append(WireKind::Open, *mDevice, mNumber))) e->result = r;
        return r;
    }

    // Without an answer from the device, only the owner can close: another object gets
    // kIOReturnNotOpen and the owner's claim stays.
    IOReturn close() override {
        IOReturn r = kIOReturnSuccess;
        if (gone()) {
            r = kIOReturnNoDevice;
        } else if (auto a = answer(call(WireKind::Close))) {
            r = *a;
            // answer() has run device code, so the attachment is checked again before the claim is
            // touched.
            if (r == kIOReturnSuccess && !gone()) state().owner = nullptr;
        } else if (state().owner != this) {
            r = kIOReturnNotOpen;
        } else {
            state().owner = nullptr;
        }
        if (WireEntry* e = noted(mBus->log.append(WireKind::Close, *mDevice, mNumber))) e->result = r;
        return r;
    }

    // Read from the stored state: no claim is needed, the device is not asked and nothing is
    // logged.
    IOReturn alternateSetting(uint8_t& value) override {
        if (gone()) return kIOReturnNoDevice;
        value = state().current;
        return kIOReturnSuccess;
    }

    IOReturn setAlternateSetting(uint8_t value) override {
        IOReturn r = kIOReturnSuccess;
        DeviceCall c = call(WireKind::SetAlternate);
        c.value = value;
        if (gone()) {
            r = kIOReturnNoDevice;
        } else if (auto a = answer(c)) {
            r = *a;
            // A value beyond the list is not stored even if the device accepts it, because
            // setting() indexes with current unchecked.
            if (r == kIOReturnSuccess && !gone() && value < state().settings.size()) state().current = value;
        } else if (state().owner != this) {
            r = kIOReturnNotOpen;
        } else if (value >= state().settings.size()) {
            // With two settings, 0 and 1 pass and 2 ends here.
            r = kIOReturnBadArgument;  // the device would stall SET_INTERFACE
        } else {
            state().current = value;
        }
        if (WireEntry* e = noted(mBus->log.append(WireKind::SetAlternate, *mDevice, mNumber))) {
            e->value = value;
            e->result = r;
        }
        return r;
    }

    IOReturn configurationValue(uint8_t& value) override {
        if (gone()) return kIOReturnNoDevice;
        value = mDevice->mConfigurationValue;
        return kIOReturnSuccess;
    }

    IOReturn interfaceNumber(uint8_t& value) override {
        if (gone()) return kIOReturnNoDevice;
        value = mNumber;
        return kIOReturnSuccess;
    }

    // Needs no claim: the owner is not looked at. transferred starts at 0, and a successful OUT
    // request reports the whole wLength.
    IOReturn controlRequest(const usb::ControlSetup& setup, void* data, uint32_t& transferred) override {
        transferred = 0;
        // The top bit of bmRequestType gives the direction: set means device to host.
        const bool in = (setup.bmRequestType & 0x80) != 0;
        auto* bytes = static_cast<uint8_t*>(data);
        IOReturn r = kIOReturnSuccess;
        if (gone()) {
            r = kIOReturnNoDevice;
        } else if (!bytes && setup.wLength) {
            r = kIOReturnBadArgument;
        } else if (auto a = answer(controlCall(setup, bytes, in), &transferred)) {
            r = *a;
            // An IN answer is cut to the caller's buffer; an OUT answer's own count is replaced by
            // 0, or by wLength on success.
            transferred = in ? std::min<uint32_t>(transferred, setup.wLength) : 0;
            if (!in && r == kIOReturnSuccess) transferred = setup.wLength;
        } else {
            FaultPlan& faults = mDevice->mFaults;
            // Counted before the rules are asked, and they are asked in order: an unplug wins over
            // a failure code, and that over a stall.
            faults.countTransfer(kControlPipe);
            if (faults.transferFault(FaultKind::Unplug, kControlPipe)) {
                mBus->detach(*mDevice);
                r = kIOReturnNoDevice;
            } else if (const FaultRule* f = faults.transferFault(FaultKind::FailControl, kControlPipe)) {
                r = f->code;
            } else if (faults.transferFault(FaultKind::Stall, kControlPipe)) {
                r = kIOUSBPipeStalled;  // a control stall lasts one request
            } else if ((setup.bmRequestType & 0x60) == 0) {
                // Bits 0x60 hold the request type, and zero is a standard request: 0x80 & 0x60 is
                // 0 and comes here, while 0xA1 & 0x60 is 0x20 and goes to classRequest, as vendor
                // requests (0x40) do.
                r = mDevice->standardRequest(setup, bytes, transferred);
            } else {
                r = mDevice->classRequest(setup, bytes, transferred);
            }
            if (!in && r == kIOReturnSuccess) transferred = setup.wLength;
        }
        if (WireEntry* e = noted(mBus->log.append(WireKind::Control, *mDevice, mNumber))) {
            e->setup = setup;
            e->result = r;
            if (in) {
                mBus->log.attachBytes(*e, bytes, transferred);
            } else if (bytes) {
                // Outgoing data is logged in full even when the request failed; incoming data only
                // as far as it was transferred.
                mBus->log.attachBytes(*e, bytes, setup.wLength);
            }
        }
        return r;
    }

    IOReturn device(uint32_t& deviceService) override {
        if (gone()) return kIOReturnNoDevice;
        // The bus id serves as the device number. Each plugging takes a new id, so a device
        // plugged in again counts as a different one and GetDevice gives it a new handle.
        deviceService = uint32_t(mBusId);
        return kIOReturnSuccess;
    }

    IOReturn place(usb::Place& out) override {
        if (gone()) return kIOReturnNoDevice;
        out = placeOf(*mDevice);
        return kIOReturnSuccess;
    }

    // Counts the current alternate setting only, so the valid pipe numbers can change after
    // setAlternateSetting.
    IOReturn numEndpoints(uint8_t& count) override {
        if (gone()) return kIOReturnNoDevice;
        count = uint8_t(setting().endpoints.size());
        return kIOReturnSuccess;
    }

    IOReturn pipeProperties(uint8_t pipe, usb::PipeInfo& info) override {
        if (gone()) return kIOReturnNoDevice;
        const Endpoint* ep = endpoint(pipe);
        if (!ep) return kIOUSBUnknownPipeErr;
        info = pipeInfoOf(*ep);
        return kIOReturnSuccess;
    }

    // Looks at the halt without counting a transfer. pipeCall fills in ep while the question to
    // the device is built, so the log entry has the endpoint address even when the device answers
    // or the claim is missing.
    IOReturn pipeStatus(uint8_t pipe) override {
        IOReturn r = kIOReturnSuccess;
        const Endpoint* ep = nullptr;
        if (gone()) {
            r = kIOReturnNoDevice;
        } else if (auto a = answer(pipeCall(WireKind::PipeStatus, pipe, ep))) {
            r = *a;
        } else if (state().owner != this) {
            r = kIOReturnNotOpen;
        } else if (!(ep = endpoint(pipe))) {
            r = kIOUSBUnknownPipeErr;
        } else if (mDevice->mFaults.halted(ep->address)) {
            r = kIOUSBPipeStalled;
        }
        if (WireEntry* e = noted(mBus->log.append(WireKind::PipeStatus, *mDevice, mNumber))) {
            e->pipe = pipe;
            e->endpoint = ep ? ep->address : 0;
            e->result = r;
        }
        return r;
    }

    IOReturn writePipe(uint8_t pipe, const void* data, uint32_t length) override {
        uint32_t taken = 0;
        const Endpoint* ep = nullptr;
        IOReturn r = kIOReturnSuccess;
        // When the device is gone, an empty call is built and answer() is skipped below;
        // prepareTransfer then supplies kIOReturnNoDevice.
        DeviceCall c = gone() ? DeviceCall{} : pipeCall(WireKind::BulkOut, pipe, ep);
        c.out = static_cast<const uint8_t*>(data);
        c.length = data ? length : 0;
        if (auto a = gone() ? std::nullopt : answer(c, &taken)) {
            r = *a;
            taken = std::min(taken, c.length);
            // An answering device takes its bytes in one step, so progress is told once, and not
            // at all if nothing was taken.
            if (const usb::WriteProgress report = progress(); report && taken > 0) report(taken, length);
        } else if ((r = prepareTransfer(pipe, false, data, length, ep)) == kIOReturnSuccess) {
            // FailWrite is asked before SlowWrite, so where both apply the write fails with
            // nothing taken.
            if (const FaultRule* f = mDevice->mFaults.transferFault(FaultKind::FailWrite, ep->address)) {
                r = f->code;
            } else if (const FaultRule* slow =
                           mDevice->mFaults.transferFault(FaultKind::SlowWrite, ep->address)) {
                r = takeSlowly(static_cast<const uint8_t*>(data), length, slow->amount, taken, progress());
                // One transfer for the device, however many ticks it took.
                if (taken > 0 || length == 0)
                    mDevice->bulkOut(mNumber, ep->address, static_cast<const uint8_t*>(data), taken);
            } else {
                // The device has the whole block before any progress is told, so the program's
                // callbacks run after the device has acted.
                mDevice->bulkOut(mNumber, ep->address, static_cast<const uint8_t*>(data), length);
                taken = length;
                reportInPieces(static_cast<const uint8_t*>(data), length, progress());
            }
        }
        if (WireEntry* e = noted(mBus->log.append(WireKind::BulkOut, *mDevice, mNumber))) {
            e->pipe = pipe;
            e->endpoint = ep ? ep->address : 0;
            e->result = r;
            // A success logs the whole block, a failure only the bytes taken before it.
            if (data) mBus->log.attachBytes(*e, data, r == kIOReturnSuccess ? length : taken);
        }
        return r;
    }

    // length carries the buffer size in and the received count out. It is zeroed at once, so each
    // failing check reports no bytes.
    IOReturn readPipe(uint8_t pipe, void* data, uint32_t& length) override {
        const uint32_t room = length;
        length = 0;
        const Endpoint* ep = nullptr;
        IOReturn r = kIOReturnSuccess;
        DeviceCall c = gone() ? DeviceCall{} : pipeCall(WireKind::BulkIn, pipe, ep);
        c.in = static_cast<uint8_t*>(data);
        c.room = data ? room : 0;
        if (auto a = gone() ? std::nullopt : answer(c, &length)) {
            r = *a;
            length = std::min(length, c.room);
        } else if ((r = prepareTransfer(pipe, true, data, room, ep)) == kIOReturnSuccess && room) {
            // Reached only with room in the buffer. A read that succeeds with 0 bytes means the
            // device had nothing to give.
            if (const FaultRule* f = mDevice->mFaults.transferFault(FaultKind::FailRead, ep->address)) {
                r = f->code;
            } else {
                length = mDevice->bulkIn(mNumber, ep->address, static_cast<uint8_t*>(data), room);
                if (length > room) length = room;  // a device never overfills the buffer
            }
        }
        if (WireEntry* e = noted(mBus->log.append(WireKind::BulkIn, *mDevice, mNumber))) {
            e->pipe = pipe;
            e->endpoint = ep ? ep->address : 0;
            e->result = r;
            mBus->log.attachBytes(*e, data, length);
        }
        return r;
    }

private:
    DeviceCall call(WireKind kind) const {
        DeviceCall c;
        c.kind = kind;
        c.interface = mNumber;
        return c;
    }
    // Fills only the side that matches the direction: in and room for IN, out and length for OUT.
    // A null OUT buffer gets length 0.
    DeviceCall controlCall(const usb::ControlSetup& setup, uint8_t* bytes, bool in) const {
        DeviceCall c = call(WireKind::Control);
        c.setup = setup;
        if (in) {
            c.in = bytes;
            c.room = setup.wLength;
        } else {
            c.out = bytes;
            c.length = bytes ? setup.wLength : 0;
        }
        return c;
    }
    // Also hands the endpoint back through ep; with no such pipe, ep is null and the call carries
    // address 0.
    DeviceCall pipeCall(WireKind kind, uint8_t pipe, const Endpoint*& ep) const {
        DeviceCall c = call(kind);
        ep = endpoint(pipe);
        c.endpoint = ep ? ep->address : 0;
        return c;
    }
    // The answer of a device that answers every call itself, or nothing; an
    // answer that unplugs it is kIOReturnNoDevice, as an unplug fault is.
    std::optional<IOReturn> answer(const DeviceCall& c, uint32_t* transferred = nullptr) {
        // An empty result means the simulator's own rules apply, and transferred is left as it
        // was.
        std::optional<DeviceAnswer> a = mDevice->answerCall(c);
        if (!a) return std::nullopt;
        // Kept until noted() moves it into the log entry that the same call writes at its end.
        mNote = std::move(a->note);
        if (transferred) *transferred = a->transferred;
        if (a->unplug) {
            // An unplug overrides the device's own result and count: nothing counts as
            // transferred.
            if (transferred) *transferred = 0;
            mBus->detach(*mDevice);
            return kIOReturnNoDevice;
        }
        return a->result;
    }

    // A printer that takes `rate` bytes a tick, by the same write rule as a
    // real one: one piece a tick, nothing taken for 5 s times out.
    static IOReturn takeSlowly(const uint8_t* data, uint32_t length, uint32_t rate, uint32_t& taken,
                               const usb::WriteProgress& progress) {
        const UInt32 start = TickCount();
        // Ticks run at 60 a second, so 90 ticks are 1500 ms. The subtraction is done in 32 bits,
        // so it stays right when the counter wraps.
        auto nowMs = [start] { return uint64_t(UInt32(TickCount() - start)) * 1000 / 60; };
        auto nextTick = [] {
            const UInt32 tick = TickCount();
            while (TickCount() == tick) {
            }
        };
        taken = 0;
        // At rate 100, 250 bytes go as 100, 100 and 50, one tick each. At rate 0 the offer is 1
        // byte, nothing is taken, and each send runs to its limit until the stall rule in
        // writeInPieces ends the write.
        auto send = [&](const uint8_t*, uint32_t offer, unsigned timeoutMs, uint32_t& took) -> IOReturn {
            took = 0;
            const uint64_t begin = nowMs();
            do {
                nextTick();
                took = std::min(offer, rate);
            } while (took == 0 && nowMs() - begin < timeoutMs);
            // writeInPieces does not return its own count, so the total is kept here for a write
            // that times out partway.
            taken += took;
            return took == offer ? kIOReturnSuccess : kIOUSBTransactionTimeout;
        };
        return usb::writeInPieces(data, length, std::max<uint32_t>(rate, 1), nowMs, send, progress);
    }

    // A printer that takes a block at once (one transfer, as it sees it) is
    // still told to the program in the pieces the libusb backend writes, so
    // the program runs its events between them as it does on a real bus.
    static void reportInPieces(const uint8_t* data, uint32_t length, const usb::WriteProgress& progress) {
        if (!progress || length == 0) return;
        // Not the tick counter: reading a test clock moves it.
        auto nowUs = [] {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
        };
        auto nowMs = [&] { return nowUs() / 1000; };
        // Takes each offer at once, so only the sizes matter: 150000 bytes make pieces ending at
        // 65536, 131072 and 150000.
        auto send = [](const uint8_t*, uint32_t offer, unsigned, uint32_t& took) -> IOReturn {
            took = offer;
            return kIOReturnSuccess;
        };
        // Told as often as the program runs its events through a wait, and
        // at the end: pieces that cost nothing here would otherwise have the
        // program draw its bar hundreds of times for a block taken at once.
        uint64_t toldAt = 0;
        // The first piece passes because toldAt is 0 and the last because taken equals total;
        // those between pass only once a slice has gone by since the last telling.
        auto tell = [&](uint32_t taken, uint32_t total) {
            const uint64_t now = nowUs();
            if (taken < total && toldAt != 0 && now - toldAt < uint64_t(lmup::ticks::kEventSliceNs / 1000))
                return;
            toldAt = now;
            progress(taken, total);
        };
        usb::writeInPieces(data, length, kPieceLength, nowMs, send, tell);
    }
    static constexpr uint32_t kPieceLength = 64u << 10;  // as the libusb backend's

    // The program hears of the bytes taken only from the bus that is its backend.
    usb::WriteProgress progress() const {
        // The empty function means nobody is to be told; the users of it test for that before
        // calling.
        return mBus->reportsWriteProgress ? usb::WriteProgress(usb::reportWriteProgress) : nullptr;
    }

    // The id is compared too, because the same device may be back: an object made under id 3 stays
    // gone when the device returns as id 5.
    bool gone() const { return !mDevice->attached() || mDevice->busId() != mBusId; }
    // Dereferenced unchecked: createInterface has made sure that the device has this interface.
    Device::InterfaceState& state() const { return *mDevice->interfaceState(mNumber); }
    const AltSetting& setting() const { return state().settings[state().current]; }
    const Endpoint* endpoint(uint8_t pipe) const {
        const auto& eps = setting().endpoints;
        // Pipes count from 1, so pipe 1 is the first endpoint; pipe 0 and numbers past the end
        // give null.
        return pipe >= 1 && pipe <= eps.size() ? &eps[pipe - 1] : nullptr;
    }

    IOReturn fromSetting(uint8_t& value, uint8_t AltSetting::*field) const {
        if (gone()) return kIOReturnNoDevice;
        value = setting().*field;
        return kIOReturnSuccess;
    }

    // The checks shared by both directions, then the step count and the faults
    // that end a transfer before the device sees it.
    IOReturn prepareTransfer(uint8_t pipe, bool in, const void* data, uint32_t length, const Endpoint*& ep) {
        if (gone()) return kIOReturnNoDevice;
        if (state().owner != this) return kIOReturnNotOpen;
        ep = endpoint(pipe);
        if (!ep) return kIOUSBUnknownPipeErr;
        // Types below 2 are control and isochronous; only bulk (2) and interrupt (3) pipes carry
        // these transfers.
        if (ep->isIn() != in || ep->transferType < 2) return kIOReturnBadArgument;
        if (!data && length) return kIOReturnBadArgument;
        if (in && length == 0) return kIOReturnSuccess;  // no room: nothing is asked of the device
        FaultPlan& faults = mDevice->mFaults;
        // Read before counting, so a halt that arises while this transfer is counted does not stop
        // this one.
        const bool haltedBefore = faults.halted(ep->address);
        faults.countTransfer(ep->address);
        // Checked ahead of the halt: a device due to be unplugged goes even if the endpoint is
        // halted.
        if (faults.transferFault(FaultKind::Unplug, ep->address)) {
            mBus->detach(*mDevice);
            return kIOReturnNoDevice;
        }
        if (haltedBefore) {
            // Set again after the counting, so that the endpoint is still halted for the next
            // transfer.
            faults.halt(ep->address);
            return kIOUSBPipeStalled;
        }
        return kIOReturnSuccess;
    }

    // The note of the answer just given, for the log entry of its call.
    WireEntry* noted(WireEntry* e) {
        // The note is cleared even when there is no entry to take it, or it would turn up on a
        // later call's entry.
        if (e) e->note = std::move(mNote);
        mNote.clear();
        return e;
    }

    // Shared, so the state and its log outlive the Bus while interface objects still use them.
    std::shared_ptr<BusState> mBus;
    std::shared_ptr<Device> mDevice;
    std::string mNote;
    uint64_t mBusId;
    uint8_t mNumber;
};

}  // namespace detail

Bus::Bus() : mState(std::make_shared<detail::BusState>()) {}

// Interface objects may keep devices alive after this, so the devices are detached here and drop
// their plain pointers to the bus state.
Bus::~Bus() { unplugAll(); }

void Bus::attach(std::shared_ptr<Device> device) {
    // A larger count afterwards shows that the device was accepted. The watcher is told only then,
    // when the device can already be listed.
    const size_t before = mState->devices.size();
    mState->attach(device);
    if (mState->arrived && mState->devices.size() > before) mState->arrived();
}

bool Bus::watchArrivals(std::function<void()> arrived) {
    // Noted before the move empties the argument. With arrivals off, asking for a watcher returns
    // false, which USBInstallArrivalHandler turns into kIOReturnUnsupported; removing one still
    // returns true.
    const bool asked = bool(arrived);
    mState->arrived = mState->reportsArrivals ? std::move(arrived) : nullptr;
    return mState->reportsArrivals || !asked;
}

void Bus::setReportsWriteProgress(bool reports) { mState->reportsWriteProgress = reports; }

// Turning reports off drops the watcher, and turning them on again does not bring it back.
void Bus::setReportsArrivals(bool reports) {
    mState->reportsArrivals = reports;
    if (!reports) mState->arrived = nullptr;
}

bool Bus::unplug(Device& device) { return mState->detach(device); }

// Each detach erases its map entry, so the loop takes the first one afresh each time; devices
// leave in the order they were plugged in.
void Bus::unplugAll() {
    while (!mState->devices.empty()) mState->detach(*mState->devices.begin()->second);
}

size_t Bus::deviceCount() const { return mState->devices.size(); }

std::vector<std::shared_ptr<Device>> Bus::devices() const {
    std::vector<std::shared_ptr<Device>> out;
    out.reserve(mState->devices.size());
    for (const auto& [id, device] : mState->devices) out.push_back(device);
    return out;
}

WireLog& Bus::log() { return mState->log; }
const WireLog& Bus::log() const { return mState->log; }

// Keys pair the bus id with the interface number, so a key listed before a replug no longer finds
// the device.
IOReturn Bus::listInterfaces(std::vector<usb::ServiceKey>& out) {
    out.clear();
    out.reserve(mState->interfaceTotal);
    for (const auto& [id, device] : mState->devices) {
        for (const auto& intf : device->mInterfaces) out.push_back({id, intf.number});
    }
    return kIOReturnSuccess;
}

IOReturn Bus::createInterface(const usb::ServiceKey& key, std::unique_ptr<usb::Interface>& out) {
    out.reset();
    auto it = mState->devices.find(key.device);
    if (it == mState->devices.end()) return kIOReturnNoDevice;
    Device& device = *it->second;
    if (!device.hasInterface(key.interface)) return kIOReturnNotFound;
    // Counted before the fault is asked, so a creation that a rule makes fail counts too; an
    // unknown device or interface does not.
    device.mFaults.countCreate(key.interface);
    if (const FaultRule* f = device.mFaults.interfaceFault(FaultKind::FailCreate, key.interface))
        return f->code;
    out = std::make_unique<detail::SimInterface>(mState, it->second, key.interface);
    return kIOReturnSuccess;
}

// Reads the description without creating an interface object: no claim, count, fault or log entry
// is involved. out is emptied first, so a failure leaves nothing old in it.
IOReturn Bus::describeInterface(const usb::ServiceKey& key, usb::InterfaceDescription& out) {
    out = {};
    auto it = mState->devices.find(key.device);
    if (it == mState->devices.end()) return kIOReturnNoDevice;
    const Device& device = *it->second;
    const Device::InterfaceState* intf = device.interfaceState(key.interface);
    if (!intf) return kIOReturnNotFound;
    out.place = detail::placeOf(device);
    out.configurationValue = device.mConfigurationValue;
    // Order is kept, so a setting's position in the result is the value setAlternateSetting takes.
    for (const AltSetting& alt : intf->settings) {
        usb::InterfaceDescription::Setting setting{alt.interfaceClass, alt.subClass, alt.protocol, {}};
        for (const Endpoint& ep : alt.endpoints) setting.endpoints.push_back(detail::pipeInfoOf(ep));
        out.settings.push_back(std::move(setting));
    }
    return kIOReturnSuccess;
}

}  // namespace lmup::sim
