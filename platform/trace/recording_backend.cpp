// Every call passed on to the wrapped backend, the exchanges written one JSON
// line each once the call returns: a record says what the device answered.
// The line is built in memory and goes out in one write, flushed as it
// happens, so a run that crashes keeps what it recorded.
#include "platform/trace/recording_backend.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/trace/json_line.h"
#include "platform/trace/printer_commands.h"
#include "platform/trace/sha256.h"
#include "platform/trace/transfer_text.h"

namespace lmup::trace {

using detail::Line;

namespace {

// Whole microseconds, the rest cut off: 2 s and 5000999 ns give 2005000. The monotonic clock does
// not jump when the wall clock is set.
uint64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// ---- What a device tells of its maker, read as the program reads it ----
//
// The program identifies a candidate by its string descriptors (the model's,
// the maker's, the serial number's, at the indices its device descriptor
// gives) and, where they name no maker, by its IEEE 1284 device ID. Until the
// maker is known the records of its identification are held back; then they
// are written whole (the maker the run looks for) or with stand-ins for every
// text (another maker, or none): stand-ins that the program reads to the same
// end, so a replay passes the device over again by the same calls.

constexpr unsigned kBufferLength = 256;  // what the program asks of a string or device ID

bool isStringRequest(const usb::ControlSetup& s) {
    return s.bmRequestType == 0x80 && s.bRequest == 6 && (s.wValue >> 8) == 3 && (s.wValue & 0xff) != 0;
}
bool isDeviceDescriptorRequest(const usb::ControlSetup& s) {
    return s.bmRequestType == 0x80 && s.bRequest == 6 && s.wValue == 0x0100;
}
bool isDeviceIdRequest(const usb::ControlSetup& s) { return s.bmRequestType == 0xA1 && s.bRequest == 0; }

// A string descriptor's text as the program takes it: none (false) when the
// length byte is under 2 or 128 and above, or too little arrived.
bool stringText(const uint8_t* d, uint32_t n, std::u16string* text) {
    if (n == 0 || d[0] < 2 || d[0] >= 128) return false;
    const unsigned length = std::min<unsigned>(d[0], std::min<uint32_t>(n, kBufferLength));
    if (length < 2) return false;
    text->clear();
    for (unsigned i = 2; i + 1 < length; i += 2) text->push_back(char16_t(d[i] | (d[i + 1] << 8)));
    return true;
}

// What stands in a redacted string descriptor: no text where there was none
// (the length byte kept), an empty one where it was empty, else "*".
std::string stringStandIn(const uint8_t* d, uint32_t n) {
    std::u16string text;
    if (stringText(d, n, &text) && !text.empty()) return std::string("\x04\x03*\x00", 4);
    std::string kept(reinterpret_cast<const char*>(d), n);
    for (size_t i = 2; i < kept.size(); ++i) kept[i] = 0;
    return kept;
}

// A device ID with its length prefix kept (so that the program asks again
// for a longer one just as it did) and its text all spaces: no maker, model
// or serial number in it.
std::string deviceIdStandIn(const uint8_t* d, uint32_t n) {
    std::string kept(reinterpret_cast<const char*>(d), n);
    for (size_t i = 2; i < kept.size(); ++i) kept[i] = ' ';
    return kept;
}

enum class IdMaker : uint8_t { AskedAgain, None, Named };

// The maker in a device ID answer, as the program finds it: "MFG:", else
// "MANUFACTURER:", in any case, spaces after it skipped, up to ';'. An
// answer longer than the buffer is asked again, and only that one counts.
IdMaker deviceIdMaker(const uint8_t* d, uint32_t n, uint16_t wLength, std::string* maker) {
    if (n < 2) return IdMaker::None;
    size_t declared = size_t(d[0]) * 256 + d[1];
    if (declared > wLength) {
        if (wLength <= kBufferLength) return IdMaker::AskedAgain;
        declared = wLength;
    }
    const size_t length = std::min<size_t>(declared, n);
    if (declared < 2 || length < 2) return IdMaker::None;
    const std::string text(reinterpret_cast<const char*>(d) + 2, length - 2);
    auto find = [&](std::string_view key) {
        for (size_t at = 0; at + key.size() <= text.size(); ++at) {
            size_t k = 0;
            while (k < key.size() && std::tolower(static_cast<unsigned char>(text[at + k])) ==
                                         std::tolower(static_cast<unsigned char>(key[k])))
                ++k;
            if (k == key.size()) return at + k;
        }
        return std::string::npos;
    };
    size_t start = find("MFG:");
    if (start == std::string::npos) start = find("MANUFACTURER:");
    if (start == std::string::npos) return IdMaker::None;
    while (start < text.size() && text[start] == ' ') ++start;
    const size_t end = text.find(';', start);
    *maker = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return IdMaker::Named;
}

}  // namespace

struct RecordingBackend::State {
    usb::Backend* inner;
    Sink sink;
    Clock clock;
    uint64_t start = 0;
    bool libusb = true;
    bool ended = false;

    // Whether a device is one the run looks for, by its bus identity.
    enum class Verdict : uint8_t { Unknown, Ours, Other };
    struct DeviceFacts {
        Verdict verdict = Verdict::Unknown;
        uint8_t makerIndex = 0;  // iManufacturer, from the last device descriptor read
    };
    struct Held {
        std::string whole, redacted;  // redacted empty: the same as whole
    };
    std::string maker;  // empty: nothing held, nothing redacted
    std::map<uint64_t, DeviceFacts> devices;
    // The records of the one device being identified, held until its maker
    // is known or the program turns to another device (a crash loses them).
    bool holding = false;
    uint64_t heldDevice = 0;
    std::vector<Held> held;
    std::set<std::pair<uint64_t, uint8_t>> described;  // services whose "describe" is written
    // What the write being recorded got through, as the backend reported it;
    // of a data block, the digest of what was taken so far.
    uint32_t progressTaken = 0;
    // Set just while a data block is being written; the bytes remain the caller's.
    const uint8_t* block = nullptr;
    uint32_t blockLength = 0, digested = 0;
    Sha256 digest;

    // The bytes taken are digested as they go, between the pieces of the
    // write, rather than all at once before the next command.
    void tookBytes(uint32_t taken) {
        progressTaken = taken;
        // Reports are running totals, not increments: 4096 and then 8192 digest the first 4096
        // bytes and then the next 4096. A total that repeats or falls back adds nothing, and one
        // beyond the block is cut to its length.
        const uint32_t upTo = std::min(taken, blockLength);
        if (block && upTo > digested) {
            digest.update(block + digested, upTo - digested);
            digested = upTo;
        }
    }

    Line begin(std::string_view op, size_t expected = 128) {
        Line l(expected);
        l.number("t", int64_t(clock() - start)).text("op", op);
        return l;
    }
    void result(Line& l, IOReturn code) {
        l.number("result", code);
        if (code == kIOReturnSuccess) return;
        if (const char* name = returnCodeName(code)) {
            l.text("error", name);
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", unsigned(code));
            l.text("error", hex);
        }
        if (libusb)
            if (const char* name = libusbErrorName(code)) l.text("libusb", name);
    }
    void emit(const std::string& text) {
        if (!ended) sink(text);
    }
    // A record of no device (the header, a walk, an arrival, the end).
    void write(Line& l) {
        flushHeld();
        emit(l.line());
    }
    // A record of one device; `redacted`, where it differs, is what a device
    // of another maker keeps of it.
    void writeOf(uint64_t device, Line& l, std::string redacted = {}) {
        if (maker.empty()) {
            emit(l.line());
            return;
        }
        if (holding && heldDevice != device) flushHeld();
        const Verdict v = devices[device].verdict;
        if (v == Verdict::Unknown) {
            holding = true;
            heldDevice = device;
            held.push_back({std::move(l.line()), std::move(redacted)});
            return;
        }
        emit(v == Verdict::Other && !redacted.empty() ? redacted : l.line());
    }
    // Where the device is still unknown, it named no maker the program
    // takes: it was passed over.
    void flushHeld() {
        if (!holding) return;
        const bool whole = devices[heldDevice].verdict == Verdict::Ours;
        for (Held& h : held) emit(whole || h.redacted.empty() ? h.whole : h.redacted);
        held.clear();
        holding = false;
    }
    void decide(uint64_t device, Verdict v) {
        devices[device].verdict = v;
        if (holding && heldDevice == device) flushHeld();
    }
    bool isOurMaker(const std::u16string& text) const {
        if (text.size() != maker.size()) return false;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] != char16_t(static_cast<unsigned char>(maker[i]))) return false;
        return true;
    }

    // A control request's record: what its answer tells of the maker, and its
    // stand-in where it holds a text.
    void control(uint64_t device, const usb::ControlSetup& setup, const uint8_t* data, uint32_t moved,
                 IOReturn r, Line& whole, Line& withoutData) {
        if (maker.empty() || !data) {
            writeOf(device, whole);
            return;
        }
        // A failed request tells the program nothing, but what it moved is replaced all the same.
        const bool answered = r == kIOReturnSuccess;
        DeviceFacts& facts = devices[device];
        std::string standIn;
        bool named = false, ours = false;
        if (isDeviceDescriptorRequest(setup)) {
            if (answered)
                facts.makerIndex = moved > 14 ? data[14] : 0;  // bytes that did not arrive read as 0
        } else if (isStringRequest(setup)) {
            standIn = stringStandIn(data, moved);
            std::u16string text;
            if (answered && (setup.wValue & 0xff) == facts.makerIndex && stringText(data, moved, &text)) {
                named = true;
                ours = isOurMaker(text);
            }
        } else if (isDeviceIdRequest(setup)) {
            standIn = deviceIdStandIn(data, moved);
            std::string idMaker;
            if (answered && facts.verdict == Verdict::Unknown &&
                deviceIdMaker(data, moved, setup.wLength, &idMaker) == IdMaker::Named) {
                named = true;
                ours = idMaker == maker;
            }
        }
        std::string redacted;
        if (!standIn.empty() || isStringRequest(setup) || isDeviceIdRequest(setup)) {
            withoutData.hex("data", reinterpret_cast<const uint8_t*>(standIn.data()), standIn.size());
            redacted = withoutData.line();
        }
        writeOf(device, whole, std::move(redacted));
        if (named && facts.verdict == Verdict::Unknown) decide(device, ours ? Verdict::Ours : Verdict::Other);
    }
    std::string nameOf(const usb::ServiceKey& key) {
        usb::InterfaceDescription d;
        return inner->describeInterface(key, d) == kIOReturnSuccess ? placeName(d.place) : std::string("?");
    }
};

namespace {

class RecordingInterface final : public usb::Interface {
public:
    RecordingInterface(std::unique_ptr<usb::Interface> inner, std::shared_ptr<RecordingBackend::State> state,
                       std::string name, uint64_t device, uint8_t number)
        : mInner(std::move(inner)),
          mState(std::move(state)),
          mName(std::move(name)),
          mDevice(device),
          mNumber(number) {}

    IOReturn interfaceClass(uint8_t& v) override { return mInner->interfaceClass(v); }
    IOReturn interfaceSubClass(uint8_t& v) override { return mInner->interfaceSubClass(v); }
    IOReturn interfaceProtocol(uint8_t& v) override { return mInner->interfaceProtocol(v); }
    IOReturn open() override { return plain("open", mInner->open()); }
    IOReturn close() override { return plain("close", mInner->close()); }
    IOReturn alternateSetting(uint8_t& v) override { return mInner->alternateSetting(v); }
    IOReturn setAlternateSetting(uint8_t value) override {
        const IOReturn r = mInner->setAlternateSetting(value);
        mEndpoints.clear();
        Line l = record("setting");
        l.number("value", value);
        mState->result(l, r);
        mState->writeOf(mDevice, l);
        return r;
    }
    IOReturn configurationValue(uint8_t& v) override { return mInner->configurationValue(v); }
    IOReturn interfaceNumber(uint8_t& v) override { return mInner->interfaceNumber(v); }

    IOReturn controlRequest(const usb::ControlSetup& setup, void* data, uint32_t& transferred) override {
        const IOReturn r = mInner->controlRequest(setup, data, transferred);
        const uint8_t wire[8] = {setup.bmRequestType,    setup.bRequest,
                                 uint8_t(setup.wValue),  uint8_t(setup.wValue >> 8),
                                 uint8_t(setup.wIndex),  uint8_t(setup.wIndex >> 8),
                                 uint8_t(setup.wLength), uint8_t(setup.wLength >> 8)};
        // Never past the buffer the request gave.
        const uint32_t moved = data ? std::min<uint32_t>(transferred, setup.wLength) : 0;
        Line l = record("control", 160 + 2 * size_t(moved));
        l.hex("setup", wire, sizeof wire);
        mState->result(l, r);
        Line withoutData = l;
        l.hex("data", static_cast<const uint8_t*>(data), moved);
        mState->control(mDevice, setup, static_cast<const uint8_t*>(data), moved, r, l, withoutData);
        return r;
    }

    IOReturn device(uint32_t& d) override { return mInner->device(d); }
    IOReturn place(usb::Place& out) override { return mInner->place(out); }
    IOReturn numEndpoints(uint8_t& count) override { return mInner->numEndpoints(count); }
    IOReturn pipeProperties(uint8_t pipe, usb::PipeInfo& info) override {
        const IOReturn r = mInner->pipeProperties(pipe, info);
        // Not recorded, but remembered, so that a later transfer on this pipe can be given its
        // endpoint, even one that fails.
        if (r == kIOReturnSuccess) mEndpoints[pipe] = address(info);
        return r;
    }

    IOReturn pipeStatus(uint8_t pipe) override {
        const IOReturn r = mInner->pipeStatus(pipe);
        Line l = record("pipe_status");
        l.number("endpoint", endpoint(pipe, r));
        mState->result(l, r);
        mState->writeOf(mDevice, l);
        return r;
    }

    IOReturn writePipe(uint8_t pipe, const void* data, uint32_t length) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The paper data is the user's: its length and digest say which it was.
        const bool block = !bytes || classifyCommand(bytes, length) == Command::DataBlock;
        RecordingBackend::State& s = *mState;
        s.progressTaken = 0;
        s.digest = Sha256();
        s.digested = 0;
        s.block = block ? bytes : nullptr;
        s.blockLength = block && bytes ? length : 0;
        const IOReturn r = mInner->writePipe(pipe, data, length);
        const uint32_t taken = r == kIOReturnSuccess ? length : std::min(s.progressTaken, length);
        Line l = record("out", block ? 256 : 192 + 2 * size_t(length));
        l.number("endpoint", endpoint(pipe, r)).number("length", length);
        if (block) {
            // The whole block as the program gave it, taken or not.
            if (s.blockLength > s.digested) s.digest.update(bytes + s.digested, s.blockLength - s.digested);
            s.block = nullptr;
            s.blockLength = 0;
            const std::array<uint8_t, 32> digest = s.digest.finish();
            l.hex("sha256", digest.data(), digest.size());
        } else {
            l.hex("data", bytes, length);
        }
        mState->result(l, r);
        l.number("taken", taken);
        talkedTo();
        mState->writeOf(mDevice, l);
        return r;
    }

    IOReturn readPipe(uint8_t pipe, void* data, uint32_t& length) override {
        const uint32_t room = length;
        const IOReturn r = mInner->readPipe(pipe, data, length);
        const uint32_t delivered = data ? std::min(length, room) : 0;  // never past what was received
        Line l = record("in", 160 + 2 * size_t(delivered));
        l.number("endpoint", endpoint(pipe, r)).number("room", room);
        mState->result(l, r);
        l.hex("data", static_cast<const uint8_t*>(data), delivered);
        talkedTo();
        mState->writeOf(mDevice, l);
        return r;
    }

private:
    static uint8_t address(const usb::PipeInfo& info) {
        // Endpoint number in the low four bits, bit 7 for input: number 1 with a direction set
        // gives 0x81, number 2 without one gives 0x02.
        return uint8_t((info.number & 0x0F) | (info.direction ? 0x80 : 0));
    }

    // The opening fields of an interface's records, in order: t, op, dev, if.
    Line record(std::string_view op, size_t expected = 128) {
        Line l = mState->begin(op, expected);
        l.text("dev", mName).number("if", mNumber);
        return l;
    }

    IOReturn plain(std::string_view op, IOReturn r) {
        mEndpoints.clear();  // a claim may change the setting the pipes are of
        Line l = record(op);
        mState->result(l, r);
        mState->writeOf(mDevice, l);
        return r;
    }

    // The program talks to a printer only once it took it for one of the
    // maker it looks for: a device still unknown then is kept whole.
    void talkedTo() {
        if (!mState->maker.empty() &&
            mState->devices[mDevice].verdict == RecordingBackend::State::Verdict::Unknown)
            mState->decide(mDevice, RecordingBackend::State::Verdict::Ours);
    }

    // The endpoint behind a pipe, as the program last asked of it. The
    // backend is asked only after a transfer that went through: asking on
    // libusb may cost a request of its own on the wire, but not once a
    // transfer has succeeded on the pipe.
    uint8_t endpoint(uint8_t pipe, IOReturn transferResult) {
        auto known = mEndpoints.find(pipe);
        if (known != mEndpoints.end()) return known->second;
        usb::PipeInfo info;
        // 0 stands for an endpoint not known. It is not remembered, so a later transfer that
        // succeeds can still fill it in.
        if (transferResult != kIOReturnSuccess || mInner->pipeProperties(pipe, info) != kIOReturnSuccess)
            return 0;
        return mEndpoints[pipe] = address(info);
    }

    std::unique_ptr<usb::Interface> mInner;
    std::shared_ptr<RecordingBackend::State> mState;
    std::string mName;
    uint64_t mDevice;
    uint8_t mNumber;
    std::map<uint8_t, uint8_t> mEndpoints;  // pipe -> endpoint address
};

}  // namespace

RecordingBackend::RecordingBackend(usb::Backend* inner, Sink sink, const Identity& identity, Clock clock)
    : mState(std::make_shared<State>()) {
    mState->inner = inner;
    mState->sink = std::move(sink);
    mState->clock = clock ? std::move(clock) : Clock(monotonicUs);
    mState->start = mState->clock();
    // Only a result of libusb's stands for a libusb error.
    mState->libusb = std::string_view(inner->name()) == "libusb";
    mState->maker = identity.manufacturer;
    Line header;
    header.text("format", "lmup-recording")
        .number("version", kRecordingVersion)
        .text("lmup", identity.lmupVersion)
        .text("backend", inner->name());
    if (!identity.mode.empty()) {
        header.text("mode", identity.mode).key("arguments").raw("[");
        for (size_t i = 0; i < identity.arguments.size(); ++i)
            header.raw(i ? "," : "").quoted(identity.arguments[i]);
        header.raw("]");
    }
    mState->write(header);
    usb::setWriteProgressObserver([state = std::weak_ptr<State>(mState)](uint32_t taken, uint32_t) {
        if (auto s = state.lock()) s->tookBytes(taken);
    });
}

RecordingBackend::~RecordingBackend() {
    mState->flushHeld();
    usb::setWriteProgressObserver(nullptr);
}

void RecordingBackend::end() {
    Line l = mState->begin("end");
    // Written before the flag is set, or this record would be dropped too. A second call writes
    // nothing.
    mState->write(l);
    mState->ended = true;
}

IOReturn RecordingBackend::listInterfaces(std::vector<usb::ServiceKey>& out) {
    const IOReturn r = mState->inner->listInterfaces(out);
    Line l = mState->begin("list", 64 + 24 * out.size());
    mState->result(l, r);
    l.key("services").raw("[");
    // The braces are written raw, and key() puts no comma after them, which gives
    // [{"dev":...,"if":0},{"dev":...,"if":1}]. The list is written on failure as well, with
    // whatever the vector holds.
    for (size_t i = 0; i < out.size(); ++i)
        l.raw(i ? ",{" : "{").text("dev", mState->nameOf(out[i])).number("if", out[i].interface).raw("}");
    l.raw("]");
    mState->write(l);
    return r;
}

IOReturn RecordingBackend::createInterface(const usb::ServiceKey& key, std::unique_ptr<usb::Interface>& out) {
    usb::InterfaceDescription d;
    const bool described = mState->inner->describeInterface(key, d) == kIOReturnSuccess;
    std::string name = described ? placeName(d.place) : std::string("?");
    if (described && mState->described.insert({key.device, key.interface}).second) {
        Line l = mState->begin("describe", 256);
        l.text("dev", name).number("if", key.interface);
        l.key("place").raw("{").number("bus", d.place.bus).key("ports").raw("[");
        for (unsigned i = 0; i < d.place.depth && i < usb::Place::kMaxDepth; ++i)
            l.raw(i ? "," : "").raw(std::to_string(unsigned(d.place.ports[i])));
        l.raw("]}").number("config", d.configurationValue).key("settings").raw("[");
        for (size_t s = 0; s < d.settings.size(); ++s) {
            const usb::InterfaceDescription::Setting& setting = d.settings[s];
            l.raw(s ? ",{" : "{")
                .number("class", setting.interfaceClass)
                .number("subclass", setting.subClass)
                .number("protocol", setting.protocol)
                .key("endpoints")
                .raw("[");
            for (size_t e = 0; e < setting.endpoints.size(); ++e) {
                const usb::PipeInfo& ep = setting.endpoints[e];
                l.raw(e ? ",{" : "{")
                    .number("address", (ep.number & 0x0F) | (ep.direction ? 0x80 : 0))
                    .number("type", ep.transferType)
                    .number("maxPacket", ep.maxPacketSize)
                    .number("interval", ep.interval)
                    .raw("}");
            }
            l.raw("]}");
        }
        l.raw("]");
        mState->writeOf(key.device, l);
    }
    std::unique_ptr<usb::Interface> inner;
    const IOReturn r = mState->inner->createInterface(key, inner);
    if (!described && inner) {
        usb::Place p;
        if (inner->place(p) == kIOReturnSuccess) name = placeName(p);
    }
    Line l = mState->begin("create");
    l.text("dev", name).number("if", key.interface);
    mState->result(l, r);
    mState->writeOf(key.device, l);
    out.reset();
    if (r == kIOReturnSuccess && inner)
        out = std::make_unique<RecordingInterface>(std::move(inner), mState, std::move(name), key.device,
                                                   key.interface);
    return r;
}

bool RecordingBackend::watchArrivals(std::function<void()> arrived) {
    // An empty callback goes down as null. Wrapped, it would look like a real one and throw when
    // an arrival called it.
    if (!arrived) return mState->inner->watchArrivals(nullptr);
    return mState->inner->watchArrivals([state = std::weak_ptr<State>(mState), arrived = std::move(arrived)] {
        // Recorded before the callback runs, so the arrival stands ahead of the exchanges the
        // callback starts. The callback still runs when the state is gone.
        if (auto s = state.lock()) {
            Line l = s->begin("arrival");
            s->write(l);
        }
        arrived();
    });
}

// The backend's own transfers are not the program's exchanges: not recorded,
// but whoever traces above this one is still told of them.
void RecordingBackend::setObserver(usb::Observer* observer) { mState->inner->setObserver(observer); }

const char* RecordingBackend::name() const { return mState->inner->name(); }

IOReturn RecordingBackend::describeInterface(const usb::ServiceKey& key, usb::InterfaceDescription& out) {
    return mState->inner->describeInterface(key, out);
}

}  // namespace lmup::trace
