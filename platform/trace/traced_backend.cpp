// Every call passed on to the wrapped backend, each transfer decoded to one
// line on the way back, so the trace shows what the device answered.
#include "platform/trace/traced_backend.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/trace/transfer_text.h"

namespace lmup::trace {

namespace {

// A failed lookup gives "?", so a trace line still has a name when the place is unknown.
std::string PlaceName(usb::Interface& intf) {
    usb::Place p;
    return intf.place(p) == kIOReturnSuccess ? placeName(p) : "?";
}

}  // namespace

// Shared by the backend and each interface it hands out, so an interface that outlives the backend
// can still write its lines. `inner` and `outer` are plain pointers and are not owned here.
struct TracedBackend::State final : usb::Observer {
    usb::Backend* inner;
    Sink sink;
    TransferDecoder decoder;  // one for the bus: replies follow the request they answer
    usb::Observer* outer = nullptr;
    // While a claim is being made, the backend's own transfers that complete
    // it: written after the claim's line, in the order the device saw them.
    bool claiming = false;
    std::vector<std::string> held;

    State(usb::Backend* i, Sink s) : inner(i), sink(std::move(s)) {}

    // Decoding happens at once, even when the line is then held. The decoder therefore sees
    // transfers in call order, and `held` keeps finished text rather than pointers into a caller's
    // buffer.
    void emit(const Transfer& t, const std::string& whose) { write(decoder.line(t, whose)); }
    void write(const std::string& line) {
        if (claiming) {
            held.push_back(line);
        } else {
            sink(line);
        }
    }
    // The flag drops before the flush, so that later lines go straight to the sink. Call it after
    // the claim's own line is written, or the held lines would come before it.
    void claimed() {
        claiming = false;
        for (const std::string& line : held) sink(line);
        held.clear();
    }

    // Reports a transfer the wrapped backend made by itself. No TracedInterface is involved, so
    // the name and interface number come from the report; the outer observer is told after the
    // line is written or held.
    void ownTransfer(const usb::OwnTransfer& own) override {
        Transfer t;
        t.result = own.result;
        t.interface = own.interface;
        switch (own.kind) {
            case usb::OwnTransfer::Kind::Control:
                t.kind = TransferKind::Control;
                t.setup = own.setup;
                t.length = own.length;
                t.bytes = own.data;
                // Without data the length is still reported, but the size is 0 so that no byte is
                // read through a null pointer.
                t.size = own.data ? own.length : 0;
                break;
            case usb::OwnTransfer::Kind::SetAlternate:
                t.kind = TransferKind::SetAlternate;
                t.value = own.value;
                break;
            case usb::OwnTransfer::Kind::Close:
                t.kind = TransferKind::Close;
                break;
        }
        emit(t, placeName(own.place));
        if (outer) outer->ownTransfer(own);
    }
    void passedOver(const usb::Place& where, const char* why) override {
        write(passedOverLine(placeName(where), "device", why));
        if (outer) outer->passedOver(where, why);
    }
};

namespace {

// The trace the program's walk writes to; the last one made.
TracedBackend::State* gTracing = nullptr;

// Calls the wrapped interface first, then writes the line from its result, which goes back to the
// caller unchanged. Plain queries such as the class or the endpoint count are passed on without a
// line.
class TracedInterface final : public usb::Interface {
public:
    // The name is read through `mInner`, since the parameter has been moved from by then. This
    // needs `mInner` declared before `mName`.
    TracedInterface(std::unique_ptr<usb::Interface> inner, std::shared_ptr<TracedBackend::State> state)
        : mInner(std::move(inner)), mState(std::move(state)), mName(PlaceName(*mInner)) {
        // If the number cannot be read, `mNumber` stays 0 and the lines carry that.
        uint8_t number = 0;
        if (mInner->interfaceNumber(number) == kIOReturnSuccess) mNumber = number;
    }

    IOReturn interfaceClass(uint8_t& v) override { return mInner->interfaceClass(v); }
    IOReturn interfaceSubClass(uint8_t& v) override { return mInner->interfaceSubClass(v); }
    IOReturn interfaceProtocol(uint8_t& v) override { return mInner->interfaceProtocol(v); }
    // Transfers reported during the inner open are held, then follow the claim's line: if it sets
    // an alternate setting, the sink gets Open first and SetAlternate second. The flag must drop
    // before `emit`, or the Open line would itself be queued behind them. A failed open takes the
    // same path, so nothing stays held.
    IOReturn open() override {
        mState->claiming = true;
        const IOReturn result = mInner->open();
        mState->claiming = false;
        mState->emit(base(TransferKind::Open, result), mName);
        mState->claimed();
        return result;
    }
    IOReturn close() override { return plain(TransferKind::Close, mInner->close()); }
    IOReturn alternateSetting(uint8_t& v) override { return mInner->alternateSetting(v); }
    IOReturn setAlternateSetting(uint8_t value) override {
        Transfer t = base(TransferKind::SetAlternate, mInner->setAlternateSetting(value));
        t.value = value;
        mState->emit(t, mName);
        return t.result;
    }
    IOReturn configurationValue(uint8_t& v) override { return mInner->configurationValue(v); }
    IOReturn interfaceNumber(uint8_t& v) override { return mInner->interfaceNumber(v); }
    IOReturn controlRequest(const usb::ControlSetup& setup, void* data, uint32_t& transferred) override {
        Transfer t = base(TransferKind::Control, mInner->controlRequest(setup, data, transferred));
        t.setup = setup;
        // `transferred` is read only after the inner call has set it. On failure it counts as 0,
        // so the trace shows no buffer content as if it had been exchanged.
        t.length = t.ok() ? transferred : 0;
        t.bytes = static_cast<const uint8_t*>(data);
        t.size = size_t(t.length);
        mState->emit(t, mName);
        return t.result;
    }
    IOReturn device(uint32_t& d) override { return mInner->device(d); }
    IOReturn place(usb::Place& out) override { return mInner->place(out); }
    IOReturn numEndpoints(uint8_t& count) override { return mInner->numEndpoints(count); }
    IOReturn pipeProperties(uint8_t pipe, usb::PipeInfo& info) override {
        return mInner->pipeProperties(pipe, info);
    }
    IOReturn pipeStatus(uint8_t pipe) override {
        Transfer t = base(TransferKind::PipeStatus, mInner->pipeStatus(pipe));
        t.endpoint = endpoint(pipe);
        mState->emit(t, mName);
        return t.result;
    }
    IOReturn writePipe(uint8_t pipe, const void* data, uint32_t length) override {
        Transfer t = base(TransferKind::BulkOut, mInner->writePipe(pipe, data, length));
        t.endpoint = endpoint(pipe);
        // The length asked for, even on failure: this call returns no count of what was sent.
        t.length = length;
        t.bytes = static_cast<const uint8_t*>(data);
        t.size = length;
        mState->emit(t, mName);
        return t.result;
    }
    IOReturn readPipe(uint8_t pipe, void* data, uint32_t& length) override {
        // `length` is the buffer's room on the way in and the count received on the way out, so
        // the room is saved first. With room for 512 and a reported 600, the line covers 512
        // bytes.
        const uint32_t room = length;
        Transfer t = base(TransferKind::BulkIn, mInner->readPipe(pipe, data, length));
        t.endpoint = endpoint(pipe);
        t.length = t.ok() ? std::min(length, room) : 0;  // never past what was received
        t.bytes = static_cast<const uint8_t*>(data);
        t.size = size_t(t.length);
        mState->emit(t, mName);
        return t.result;
    }

private:
    Transfer base(TransferKind kind, IOReturn result) const {
        Transfer t;
        t.kind = kind;
        t.result = result;
        t.interface = mNumber;
        return t;
    }
    IOReturn plain(TransferKind kind, IOReturn result) {
        mState->emit(base(kind, result), mName);
        return result;
    }
    // Builds the endpoint address, with the top bit set for a nonzero direction: number 2 gives
    // 0x82, or 0x02 when the direction is 0. A failed lookup gives 0.
    uint8_t endpoint(uint8_t pipe) {
        usb::PipeInfo info;
        if (mInner->pipeProperties(pipe, info) != kIOReturnSuccess) return 0;
        return uint8_t(info.number | (info.direction ? 0x80 : 0));
    }

    std::unique_ptr<usb::Interface> mInner;
    std::shared_ptr<TracedBackend::State> mState;
    std::string mName;
    uint8_t mNumber = 0;
};

}  // namespace

// Takes the inner backend's observer slot. `inner` must outlive this object, whose destructor
// calls it again.
TracedBackend::TracedBackend(usb::Backend* inner, Sink sink)
    : mState(std::make_shared<State>(inner, std::move(sink))) {
    inner->setObserver(mState.get());
    gTracing = mState.get();
}

TracedBackend::~TracedBackend() {
    mState->inner->setObserver(nullptr);
    // A tracer made later may have taken over `gTracing`; it is then left in place.
    if (gTracing == mState.get()) gTracing = nullptr;
}

// Kept here rather than passed to the inner backend, where it would displace the State and end the
// tracing of the backend's own transfers.
void TracedBackend::setObserver(usb::Observer* observer) { mState->outer = observer; }

IOReturn TracedBackend::listInterfaces(std::vector<usb::ServiceKey>& out) {
    return mState->inner->listInterfaces(out);
}

IOReturn TracedBackend::createInterface(const usb::ServiceKey& key, std::unique_ptr<usb::Interface>& out) {
    std::unique_ptr<usb::Interface> inner;
    IOReturn result = mState->inner->createInterface(key, inner);
    // `out` is left untouched on failure, or when success comes with no interface.
    if (result == kIOReturnSuccess && inner)
        out = std::make_unique<TracedInterface>(std::move(inner), mState);
    return result;
}

bool TracedBackend::watchArrivals(std::function<void()> arrived) {
    return mState->inner->watchArrivals(std::move(arrived));
}

IOReturn TracedBackend::describeInterface(const usb::ServiceKey& key, usb::InterfaceDescription& out) {
    return mState->inner->describeInterface(key, out);
}

const char* TracedBackend::name() const { return mState->inner->name(); }

bool tracing() { return gTracing != nullptr; }

// Does nothing when no trace is active. A null place is named "?", and a negative number means no
// particular interface: -1 gives "interface", 2 gives "interface 2".
void passedOver(const UsbPlace* where, int interface, std::string_view why) {
    if (!gTracing) return;
    const std::string name = where ? placeName(*where) : "?";
    gTracing->write(
        passedOverLine(name, interface < 0 ? "interface" : "interface " + std::to_string(interface), why));
}

// The static is built on the first call only, so a second call installs the same tracer again
// instead of wrapping it in another and doubling each line.
void traceToStandardError() {
    // Lives for the run, as the backend it wraps does.
    static TracedBackend* traced = new TracedBackend(
        &usb::backend(), [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    usb::setBackend(traced);
}

}  // namespace lmup::trace
