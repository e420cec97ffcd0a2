// Playing a recording back: building the devices from their describe records,
// matching each call against the recorded one, and the rules for what is no
// divergence (repeated waiting probes, a data block of other content).
#include "simulator/replay.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/trace/printer_commands.h"
#include "platform/trace/sha256.h"
#include "platform/trace/terminal_text.h"
#include "platform/trace/transfer_text.h"

namespace lmup::sim {

namespace {

using trace::thousands;

// The longest cycle of calls taken for a repeat: a whole waiting probe (walk
// aside: create, open, the identification's requests, two writes, close) fits.
constexpr size_t kMaxCycle = 64;

// Only these ops become steps of a device and get a transfer number. A list or describe record
// shapes the bus and the devices instead, and arrival and end records are passed over when the
// steps are built.
bool isTransfer(RecordOp op) {
    switch (op) {
        case RecordOp::Create:
        case RecordOp::Open:
        case RecordOp::Close:
        case RecordOp::Setting:
        case RecordOp::Control:
        case RecordOp::PipeStatus:
        case RecordOp::Out:
        case RecordOp::In:
            return true;
        default:
            return false;
    }
}

// A kind without a recorded counterpart becomes End. No step has that op, because isTransfer()
// keeps it out, so such a call can match nothing and ends as a divergence.
RecordOp opOf(trace::TransferKind kind) {
    switch (kind) {
        case trace::TransferKind::Open:
            return RecordOp::Open;
        case trace::TransferKind::Close:
            return RecordOp::Close;
        case trace::TransferKind::SetAlternate:
            return RecordOp::Setting;
        case trace::TransferKind::Control:
            return RecordOp::Control;
        case trace::TransferKind::PipeStatus:
            return RecordOp::PipeStatus;
        case trace::TransferKind::BulkOut:
            return RecordOp::Out;
        case trace::TransferKind::BulkIn:
            return RecordOp::In;
        default:
            return RecordOp::End;
    }
}

// Compares the request as asked, wLength included; the bytes that go with it are compared by the
// callers.
bool sameSetup(const usb::ControlSetup& a, const usb::ControlSetup& b) {
    return a.bmRequestType == b.bmRequestType && a.bRequest == b.bRequest && a.wValue == b.wValue &&
           a.wIndex == b.wIndex && a.wLength == b.wLength;
}

std::string commandName(const Record& r) {
    // Has to come before the classification: a data block's record holds a digest in place of its
    // bytes, so there is nothing in r.data to classify.
    if (r.isDataBlock()) return "data block";
    const uint8_t* d = r.data.data();
    switch (trace::classifyCommand(d, r.data.size())) {
        case trace::Command::Initialise:
            return "ESC @";
        case trace::Command::Probe:
            return "probe";
        case trace::Command::StatusRequest:
            return "status request";
        case trace::Command::VersionQuery:
            return "version query";
        case trace::Command::PrefixedVersionQuery:
            return "prefixed version query";
        case trace::Command::Prefix:
            return "prefix";
        case trace::Command::VersionStamp:
            // The stamp's own text is the six bytes at offsets 9 to 14; what precedes them is left
            // out of the wording.
            return "version stamp " + escapedFromBytes(Bytes(d + 9, d + 15));
        case trace::Command::DataBlock:
            return "data block";
    }
    return "?";
}

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x", v & 0xff);
    return b;
}

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v & 0xffff);
    return b;
}

}  // namespace

// Words both sides of a divergence, the recorded step and the program's call turned into a Record,
// so that the two can be compared by eye. It gives what was asked and leaves out the answer.
std::string describeRecord(const Record& r) {
    const std::string onInterface = " on interface " + std::to_string(r.interface);
    switch (r.op) {
        case RecordOp::Create:
            return "CREATE interface " + std::to_string(r.interface);
        case RecordOp::Open:
            return "OPEN interface " + std::to_string(r.interface);
        case RecordOp::Close:
            return "CLOSE interface " + std::to_string(r.interface);
        case RecordOp::Setting:
            return "SETTING " + std::to_string(r.value) + onInterface;
        case RecordOp::Control: {
            const usb::ControlSetup& s = r.setup;
            std::string text = std::string((s.bmRequestType & 0x80) ? "CTRL IN " : "CTRL OUT ") +
                               hex2(s.bmRequestType) + " " + hex2(s.bRequest) + " " + hex4(s.wValue) + " " +
                               hex4(s.wIndex) + " " + std::to_string(s.wLength) + " bytes";
            // Only a request towards the device shows its bytes, since there they are part of what
            // was asked. For an IN request they would be the device's answer.
            if (!(s.bmRequestType & 0x80) && !r.data.empty()) text += " " + toHex(r.data);
            return text;
        }
        case RecordOp::PipeStatus:
            return "PIPE STATUS endpoint " + hex2(r.endpoint);
        case RecordOp::Out:
            // The endpoint is named only when it is not 0x01, which keeps the common line short.
            return "OUT " + thousands(r.length) + " bytes " + commandName(r) +
                   (r.endpoint != 0x01 ? " to endpoint " + hex2(r.endpoint) : "");
        case RecordOp::In:
            return "IN up to " + std::to_string(r.room) + " bytes from endpoint " + hex2(r.endpoint);
        default:
            return opName(r.op);
    }
}

std::vector<ReplayEvent> ReplayReport::divergences() const {
    std::vector<ReplayEvent> out;
    for (const ReplayEvent& e : events)
        if (e.kind == ReplayEvent::Kind::Divergence) out.push_back(e);
    return out;
}

std::vector<ReplayEvent> ReplayReport::notes() const {
    std::vector<ReplayEvent> out;
    for (const ReplayEvent& e : events)
        if (e.kind == ReplayEvent::Kind::Note) out.push_back(e);
    return out;
}

bool ReplayReport::diverged() const {
    return std::any_of(events.begin(), events.end(),
                       [](const ReplayEvent& e) { return e.kind == ReplayEvent::Kind::Divergence; });
}

// Vendor and product start as 0, which the bus's constructor later takes as "not yet known" when
// it looks for a recorded device descriptor. The base is built before mDev, so dev is still whole
// when the name is put together.
ReplayDevice::ReplayDevice(ReplayBus& owner, std::string dev, std::vector<Step> steps)
    : Device("recorded " + dev, 0, 0), mOwner(owner), mDev(std::move(dev)), mSteps(std::move(steps)) {}

// Making an interface object is a recorded step like any other but has no DeviceCall, hence the
// null. matches() and play() read the call only for ops that have one.
DeviceAnswer ReplayDevice::create(uint8_t interface) {
    return answer({RecordOp::Create, nullptr, interface});
}

// The optional is always filled: a call the recording does not hold gets the divergence answer, so
// nothing is left over for other handling.
std::optional<DeviceAnswer> ReplayDevice::answerCall(const DeviceCall& call) {
    return answer({opOf(call.kind), &call, call.interface});
}

// Decides only whether the call fits the step at index and changes nothing, so answer() can try
// several places. An index past the end is simply no match, which lets mNext stand there once all
// is played. Open, close and create need no more than the same op and interface.
bool ReplayDevice::matches(const Asked& asked, size_t index, std::string*) const {
    if (index >= mSteps.size()) return false;
    const Record& r = *mSteps[index].record;
    if (r.op != asked.op || r.interface != asked.interface) return false;
    const DeviceCall* c = asked.call;
    switch (r.op) {
        case RecordOp::Setting:
            return c->value == r.value;
        case RecordOp::Control: {
            if (!sameSetup(c->setup, r.setup)) return false;
            const bool in = (r.setup.bmRequestType & 0x80) != 0;
            // An OUT request that failed may have recorded none of its bytes.
            if (!in && r.data.size() == r.setup.wLength)
                return c->length == r.data.size() &&
                       (r.data.empty() || std::memcmp(c->out, r.data.data(), c->length) == 0);
            // Reached by IN requests, whose bytes are the answer, and by OUT requests recorded
            // short. With wLength 4 and no bytes recorded, the setup alone decides.
            return true;
        }
        case RecordOp::PipeStatus:
            return c->endpoint == r.endpoint;
        case RecordOp::Out:
            if (c->endpoint != r.endpoint) return false;
            // The data block is matched by its place in the sequence, whatever it holds.
            if (r.isDataBlock())
                return trace::classifyCommand(c->out, c->length) == trace::Command::DataBlock;
            // The length is compared first, so memcmp never reads past either buffer, and an empty
            // transfer skips it altogether.
            return c->length == r.data.size() &&
                   (r.data.empty() || std::memcmp(c->out, r.data.data(), c->length) == 0);
        case RecordOp::In:
            // The room counts as part of the question: a read of up to 64 bytes does not match a
            // recorded read of up to 512 on the same endpoint.
            return c->endpoint == r.endpoint && c->room == r.room;
        default:
            return true;
    }
}

// Compares answers as well as questions, so a probe that failed is no repeat of one that
// succeeded. Time, line and error names are left out, as they may differ between true repeats.
bool ReplayDevice::sameStep(size_t a, size_t b) const {
    const Record& x = *mSteps[a].record;
    const Record& y = *mSteps[b].record;
    return x.op == y.op && x.interface == y.interface && x.result == y.result && x.value == y.value &&
           sameSetup(x.setup, y.setup) && x.data == y.data && x.endpoint == y.endpoint &&
           x.length == y.length && x.taken == y.taken && x.sha256 == y.sha256 && x.room == y.room;
}

// The `cycle` steps from `at` repeat the `cycle` steps before them.
bool ReplayDevice::repeatsAt(size_t at, size_t cycle) const {
    // The first test keeps at - cycle from wrapping below zero, the second keeps the later copy
    // within the recording.
    if (at < cycle || at + cycle > mSteps.size()) return false;
    for (size_t k = 0; k < cycle; ++k)
        if (!sameStep(at + k, at - cycle + k)) return false;
    return true;
}

// Finds the step that answers a call. The recorded order comes first, then repeats with the
// shortest cycle first, and only when no cycle up to kMaxCycle fits is it a divergence. After one
// divergence every call gets kIOReturnNoDevice without a look at the steps.
DeviceAnswer ReplayDevice::answer(const Asked& asked) {
    if (mDiverged) return {kIOReturnNoDevice, 0, true, {}};
    if (matches(asked, mNext, nullptr)) return play(asked, mNext, {});
    // Take steps A B A B C with mNext at C. If the program asks A, cycle 2 finds that steps 2 and
    // 3 repeat 0 and 1, plays step 2 again and puts mNext on 3, so B fits next and then C, or A
    // once more.
    for (size_t cycle = 1; cycle <= kMaxCycle && cycle <= mNext; ++cycle) {
        // Once more than recorded: the last copy of a recorded repeat is played again.
        if (repeatsAt(mNext - cycle, cycle) && matches(asked, mNext - cycle, nullptr))
            return play(asked, mNext - cycle, {});
        // Fewer times than recorded: the copies left are passed over.
        if (repeatsAt(mNext, cycle)) {
            // Take A B A B A B C after a single A B, so mNext is 2. If the program asks C, j goes
            // from 2 to 4 to 6, where no copy is left, and C is played from there.
            size_t j = mNext;
            while (repeatsAt(j, cycle)) j += cycle;
            if (matches(asked, j, nullptr)) return play(asked, j, {});
        }
    }
    return diverge(asked);
}

// Answers from the step at index and goes on behind it, so mNext can move back for an extra repeat
// or forward over copies left out. mPlayed counts answers given, not steps covered: extra repeats
// raise it, skipped copies do not.
DeviceAnswer ReplayDevice::play(const Asked& asked, size_t index, std::string note) {
    mNext = index + 1;
    ++mPlayed;
    const Step& step = mSteps[index];
    const Record& r = *step.record;
    DeviceAnswer a;
    a.result = r.result;
    // A virtual printer that answers kIOReturnNoDevice has left the bus: from
    // then on it answers nothing, not even what the recording does not hold
    // (its endpoints, its place), and the program's path after the failure
    // turns on those. A device behind libusb keeps its descriptors, so there
    // the recorded calls go on being matched one by one.
    if (r.result == kIOReturnNoDevice && mOwner.mRecording.backend == "virtual") {
        // From here pastDeparture() passes over the recorded calls that failed the same way, until
        // a walk lists the device again.
        mDeparted = true;
        a.unplug = true;
    }
    const DeviceCall* c = asked.call;
    switch (r.op) {
        case RecordOp::Control:
            if ((r.setup.bmRequestType & 0x80) && c->in) {
                // The smaller of the two sizes, so the caller's buffer is never overrun: 18
                // recorded bytes into room for 8 copy 8.
                a.transferred = uint32_t(std::min<size_t>(r.data.size(), c->room));
                if (a.transferred) std::memcpy(c->in, r.data.data(), a.transferred);
            }
            break;
        case RecordOp::Out:
            a.transferred = r.taken;
            if (r.isDataBlock()) {
                const std::string where = "transfer " + std::to_string(step.transfer) + ": ";
                // Blocks of different length cannot have the same content, so the digest is worked
                // out only when the lengths agree.
                if (c->length != r.length) {
                    note = where + "the data block is " + thousands(c->length) + " bytes, the recorded one " +
                           thousands(r.length) + " (the data files differ)";
                } else if (trace::sha256Hex(c->out, c->length) != r.sha256) {
                    note = where +
                           "the data block's SHA-256 differs from the recorded one (the data files differ)";
                }
                // The printer cannot have taken more than the program sent: with 5000 recorded as
                // taken and a block of 4096, the answer is 4096.
                a.transferred = std::min(r.taken, c->length);
            }
            break;
        case RecordOp::In:
            if (c->in) {
                a.transferred = uint32_t(std::min<size_t>(r.data.size(), c->room));
                if (a.transferred) std::memcpy(c->in, r.data.data(), a.transferred);
            }
            break;
        default:
            break;
    }
    if (!note.empty()) {
        // The note goes both into the report and back with the answer. The event takes its copy
        // first, because the next line moves the string away.
        mOwner.tell({ReplayEvent::Kind::Note, step.transfer, r.line, mDev, note});
        a.note = std::move(note);
    }
    return a;
}

// While the device is gone the bus answers every call with kIOReturnNoDevice,
// as the recorded bus did: the recorded calls that got that answer were made
// then and are passed over.
size_t ReplayDevice::pastDeparture(size_t index) const {
    // Changes nothing itself, so played() and finished() can ask it at any time; returned() makes
    // the skip final. With mNext at 5, steps 5 and 6 recorded as kIOReturnNoDevice and step 7 as a
    // success, it gives 7.
    if (!mDeparted) return index;
    while (index < mSteps.size() && mSteps[index].record->result == kIOReturnNoDevice) ++index;
    return index;
}

// Back on the bus at a walk that lists it again.
void ReplayDevice::returned() {
    // Must be asked before mDeparted is cleared, or it would hand mNext back unchanged. The
    // skipped steps count as played, since the program had no way to make those calls.
    const size_t next = pastDeparture(mNext);
    mPlayed += next - mNext;
    mNext = next;
    mDeparted = false;
}

DeviceAnswer ReplayDevice::diverge(const Asked& asked) {
    mDiverged = true;
    // The call is put into the form of a record so that describeRecord() can word it like the
    // recorded one. mNext stays where it is and names the step that was expected.
    Record sent;
    sent.op = asked.op;
    sent.interface = asked.interface;
    if (const DeviceCall* c = asked.call) {
        sent.value = c->value;
        sent.setup = c->setup;
        sent.endpoint = c->endpoint;
        sent.room = c->room;
        sent.length = c->length;
        if (c->out && (asked.op == RecordOp::Out || asked.op == RecordOp::Control)) {
            // A data block is named, not shown.
            const bool block = asked.op == RecordOp::Out &&
                               trace::classifyCommand(c->out, c->length) == trace::Command::DataBlock;
            if (!block) sent.data.assign(c->out, c->out + c->length);
            // No digest, only a mark: a non-empty sha256 makes isDataBlock() true, so the text
            // says "data block" without its bytes being copied.
            if (block) sent.sha256 = "-";
        }
    }
    const bool sends =
        asked.op == RecordOp::Out || (asked.op == RecordOp::Control && !(sent.setup.bmRequestType & 0x80));
    const std::string program =
        std::string(sends ? "program sent " : "program asked ") + describeRecord(sent);
    ReplayEvent e;
    e.kind = ReplayEvent::Kind::Divergence;
    e.dev = mDev;
    // Past the last step there is no recorded call to set against the program's, so transfer and
    // line stay 0 and the text names the last transfer instead.
    if (mNext < mSteps.size()) {
        const Step& step = mSteps[mNext];
        e.transfer = step.transfer;
        e.line = step.record->line;
        e.text = "transfer " + std::to_string(step.transfer) + ": recorded " + describeRecord(*step.record) +
                 ", " + program;
    } else {
        const std::string last =
            mSteps.empty() ? "no transfer" : "transfer " + std::to_string(mSteps.back().transfer);
        e.text = "after " + last + ": recorded nothing more of " + mDev + ", " + program;
    }
    e.text += "; the printer now behaves as unplugged";
    // Takes its copy of the text before the event is moved into the report.
    DeviceAnswer a{kIOReturnNoDevice, 0, true, e.text};
    mOwner.tell(std::move(e));
    return a;
}

// Steps and walks are pointers into mRecording.records, taken after the recording has been moved
// into the member. That vector must not change for as long as the bus lives. First the records are
// sorted by device, then the devices are built, then the bus is set to its starting state.
ReplayBus::ReplayBus(Recording recording) : mRecording(std::move(recording)) {
    std::map<std::string, std::vector<ReplayDevice::Step>> steps;
    std::map<std::string, std::vector<uint8_t>> interfaces;  // in the order first seen
    std::map<std::string, std::map<uint8_t, const Record*>> described;
    std::vector<std::string> order;
    // Called for every mention of a device, so one that was only listed still gets an entry, with
    // no steps. The separate order list keeps the devices as the file has them, where the map
    // would put "1-10" before "1-2".
    auto see = [&](const std::string& dev, uint8_t interface) {
        if (!steps.count(dev)) {
            steps[dev];
            order.push_back(dev);
        }
        auto& list = interfaces[dev];
        if (std::find(list.begin(), list.end(), interface) == list.end()) list.push_back(interface);
    };
    for (const Record& r : mRecording.records) {
        if (r.op == RecordOp::List) {
            mWalks.push_back(&r);
            for (const RecordedService& s : r.services) see(s.dev, s.interface);
        } else if (r.op == RecordOp::Describe) {
            see(r.dev, r.interface);
            // emplace leaves an existing entry alone, so the first describe record of an interface
            // is the one used.
            described[r.dev].emplace(r.interface, &r);
        } else if (isTransfer(r.op)) {
            see(r.dev, r.interface);
            // Numbers run from 1 through the whole file and are shared by all devices, so a
            // transfer number in a message is unique.
            steps[r.dev].push_back({&r, ++mTransfers});
        }
    }
    for (const std::string& dev : order) {
        auto device = std::make_shared<ReplayDevice>(*this, dev, std::move(steps[dev]));
        usb::Place place;
        const Record* first = nullptr;
        for (uint8_t number : interfaces[dev]) {
            const Record* d = described[dev].count(number) ? described[dev][number] : nullptr;
            // An interface that was listed or used but never described is still added, with no
            // alternate settings.
            device->addInterface(number, d ? d->settings : std::vector<AltSetting>{});
            if (d && !first) first = d;
        }
        // Place and configuration belong to the whole device, so the first described interface
        // speaks for all. Without one, the place is read back from the name.
        if (first) {
            place = first->place;
            device->setConfigurationValue(first->config);
        } else {
            parsePlaceName(dev, place);
        }
        device->setPlace(place);
        // The last port of the path: for "1-2.3" the ports are 2 and 3, so port 3. A depth of 0
        // has no port to index.
        if (place.depth) device->setPreferredPort(place.ports[place.depth - 1]);
        mDevices.push_back(device);
    }
    // Vendor and product as the recorded device descriptor gives them, for the panel.
    for (const Record& r : mRecording.records) {
        // A successful standard request for the device descriptor, with at least the 12 bytes that
        // reach to the end of the product number.
        if (r.op != RecordOp::Control || !r.ok() || r.setup.bmRequestType != 0x80 || r.setup.bRequest != 6 ||
            r.setup.wValue != 0x0100 || r.data.size() < 12)
            continue;
        if (auto d = replayDevice(r.dev); d && d->descriptor().vendor == 0 && d->descriptor().product == 0) {
            // Both numbers are little-endian: bytes 34 12 give 0x1234. Once either is non-zero,
            // later descriptors of the same device are ignored.
            d->descriptor().vendor = uint16_t(r.data[8] | (r.data[9] << 8));
            d->descriptor().product = uint16_t(r.data[10] | (r.data[11] << 8));
        }
    }
    // The bus starts as the first walk found it; without walks, with every device.
    if (mWalks.empty()) {
        for (const auto& d : mDevices) attach(d);
    } else {
        // mNextWalk stays at 0, so the program's first walk applies this record again, which then
        // finds nothing to change. If the recorded walk failed, the bus starts empty.
        bringTo(*mWalks.front());
    }
}

// The devices keep a reference to this bus and are held by shared pointers, so they are taken off
// it while its members still exist.
ReplayBus::~ReplayBus() { unplugAll(); }

std::unique_ptr<ReplayBus> ReplayBus::load(const std::string& path, std::string& error) {
    Recording recording;
    if (!readRecording(path, recording, error)) return nullptr;
    return std::make_unique<ReplayBus>(std::move(recording));
}

std::shared_ptr<ReplayDevice> ReplayBus::replayDevice(const std::string& dev) const {
    for (const auto& d : mDevices)
        if (d->dev() == dev) return d;
    return nullptr;
}

// Goes by position, not by the count of answers: a run that asked fewer repeats than recorded is
// complete even though the summary counts fewer transfers than the total.
bool ReplayBus::complete() const {
    if (mReport.diverged()) return false;
    return std::all_of(mDevices.begin(), mDevices.end(), [](const auto& d) { return d->finished(); });
}

std::vector<std::string> ReplayBus::summaryParts(bool divergenceInFull) const {
    size_t played = 0;
    for (const auto& d : mDevices) played += std::min(d->played(), d->stepCount());
    std::vector<std::string> parts = {"replayed " + std::to_string(played) + " of " +
                                      std::to_string(mTransfers) +
                                      (mTransfers == 1 ? " recorded transfer" : " recorded transfers")};
    const auto divergences = mReport.divergences();
    if (!divergences.empty()) {
        const std::string& text = divergences.front().text;
        parts.push_back("diverged: " +
                        (divergenceInFull ? text : text.substr(0, text.find(':')) + " (see the wire log)"));
    }
    const size_t notes = mReport.notes().size();
    if (notes) parts.push_back(std::to_string(notes) + (notes == 1 ? " note" : " notes"));
    if (!mRecording.ended) {
        std::string cut = "the recording was cut short (no end record)";
        if (!mRecording.cutShort.empty()) cut += ", " + mRecording.cutShort;
        parts.push_back(cut);
    }
    return parts;
}

std::string ReplayBus::description() const {
    const size_t devices = mDevices.size();
    // The recording's own words, escaped: they reach a terminal.
    return std::to_string(devices) + (devices == 1 ? " recorded device" : " recorded devices") + ", lmup " +
           Printable(mRecording.lmup) + " on " + Printable(mRecording.backend) +
           (mRecording.ended ? "" : "; the recording was cut short (no end record)");
}

std::string ReplayBus::summary() const {
    std::string s;
    for (const std::string& part : summaryParts()) s += (s.empty() ? "" : "; ") + part;
    return s;
}

void ReplayBus::tell(ReplayEvent event) {
    // Stored before it is reported. The reporter gets a reference into the vector, good only
    // during the call, since a later event may move the storage.
    mReport.events.push_back(std::move(event));
    if (mReporter) mReporter(mReport.events.back());
}

// The devices the walk found are on the bus, the others not; a device that
// diverged stays unplugged.
void ReplayBus::bringTo(const Record& walk) {
    // A failed walk says nothing about which devices were there, so the bus stays as it is.
    if (!walk.ok()) return;
    for (const auto& d : mDevices) {
        const bool listed = std::any_of(walk.services.begin(), walk.services.end(),
                                        [&](const RecordedService& s) { return s.dev == d->dev(); });
        if (listed && !d->attached() && !d->diverged()) {
            // Has to come before the attach, so that the first call after the return is matched
            // against the steps behind the departure.
            if (d->departed()) d->returned();
            attach(d);
        } else if (!listed && d->attached()) {
            unplug(*d);
        }
    }
}

// Each call uses up one recorded walk. Once they run out, the bus keeps its last state and is
// listed as it stands.
IOReturn ReplayBus::listInterfaces(std::vector<usb::ServiceKey>& out) {
    if (mNextWalk < mWalks.size()) {
        const Record& walk = *mWalks[mNextWalk++];
        bringTo(walk);
        if (!walk.ok()) {
            // The caller gets the recorded failure and an empty list, not keys left from an
            // earlier walk.
            out.clear();
            return walk.result;
        }
    }
    return Bus::listInterfaces(out);
}

IOReturn ReplayBus::createInterface(const usb::ServiceKey& key, std::unique_ptr<usb::Interface>& out) {
    out.reset();
    for (const auto& d : mDevices) {
        if (!d->attached() || d->busId() != key.device) continue;
        // The recorded create step is played before the interface is really made, so a recorded
        // failure or a divergence leaves out null. Only an attached device with the key's bus id
        // is asked; a key that fits none goes straight to the base class.
        DeviceAnswer a = d->create(key.interface);
        if (a.unplug) {
            unplug(*d);
            return kIOReturnNoDevice;
        }
        if (a.result != kIOReturnSuccess) return a.result;
        break;
    }
    return Bus::createInterface(key, out);
}

}  // namespace lmup::sim
