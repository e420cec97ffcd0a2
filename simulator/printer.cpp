// The virtual printer's command interpreter, replies and class requests.
#include "simulator/printer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/trace/printer_models.h"

namespace lmup::sim {

namespace {

using lmup::trace::kPrinterModelCount;
using lmup::trace::kPrinterModels;

// LM-230KS is 0x0230, LM-3200W 0x3200.
constexpr uint16_t productIdOf(const char* name) {
    uint16_t id = 0;
    for (const char* p = name; *p; ++p) {
        // Decimal digits are taken as hex digits and other characters skipped: LM-110 goes 0x1,
        // 0x11, 0x110. Only the last four digits fit in the 16 bits.
        if (*p >= '0' && *p <= '9') id = uint16_t(id * 16 + (*p - '0'));
    }
    return id;
}

// Row i of the table becomes Model(i), and preset() indexes by that value, so the enum and the
// table must keep the same order. The assertions below stop the build when a named row moves.
constexpr std::array<ModelPreset, kPrinterModelCount> kPresets = [] {
    std::array<ModelPreset, kPrinterModelCount> made{};
    for (size_t i = 0; i < kPrinterModelCount; ++i) {
        const auto& m = kPrinterModels[i];
        made[i] = {Model(i), m.name, {m.code[0], m.code[1]}, productIdOf(m.name)};
    }
    return made;
}();

// The tests' names stand for the rows they name.
static_assert(std::string_view(kPresets[size_t(Model::LM110)].name) == "LM-110");
static_assert(std::string_view(kPresets[size_t(Model::LM120)].name) == "LM-120");
static_assert(std::string_view(kPresets[size_t(Model::LM230KS)].name) == "LM-230KS");
static_assert(std::string_view(kPresets[size_t(Model::LM3100)].name) == "LM-3100");
static_assert(std::string_view(kPresets[size_t(Model::LM130)].name) == "LM-130");
static_assert(std::string_view(kPresets[size_t(Model::LM140)].name) == "LM-140");
static_assert(std::string_view(kPresets[size_t(Model::LM150W)].name) == "LM-150W");
static_assert(std::string_view(kPresets[size_t(Model::LM3200W)].name) == "LM-3200W");
static_assert(kPresets[size_t(Model::LM230KS)].productId == 0x0230);

constexpr uint8_t kGetDeviceId = 0;
constexpr uint8_t kGetPortStatus = 1;
constexpr uint8_t kSoftReset = 2;

}  // namespace

std::span<const ModelPreset> modelPresets() { return kPresets; }

const ModelPreset& preset(Model model) { return kPresets[size_t(model)]; }

// The match is exact, suffix and case included. An unknown name gives null; a found preset lives
// in the static table, so the pointer stays valid.
const ModelPreset* findPreset(std::string_view name) {
    for (const ModelPreset& p : kPresets) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

AltSetting printerSetting(uint8_t protocol, uint8_t subClass) {
    // The endpoint constants are full addresses while the factories take the bare number, hence
    // the mask that drops the direction bit.
    AltSetting s{7, subClass, protocol, {Endpoint::bulkOut(kPrinterOutEndpoint & 0x0f)}};
    // Protocol 1 is the unidirectional one: without an IN pipe replyEndpoint() finds 0, and queued
    // replies cannot be read through this setting.
    if (protocol != 1) s.endpoints.push_back(Endpoint::bulkIn(kPrinterInEndpoint & 0x0f));
    return s;
}

VirtualPrinter::VirtualPrinter(Model model, uint8_t interfaceNumber)
    : VirtualPrinter(preset(model).name, preset(model).code[0], preset(model).code[1], interfaceNumber) {
    // The delegated constructor leaves product id 0x0001, which serves printers outside the table;
    // a preset model replaces it here.
    descriptor().product = preset(model).productId;
}

VirtualPrinter::VirtualPrinter(std::string_view modelName, char code0, char code1, uint8_t interfaceNumber)
    : Device(std::string(modelName), kKestrovaVendorId, 0x0001),
      mInterface(interfaceNumber),
      mCode{uint8_t(code0), uint8_t(code1)} {
    setManufacturer("Kestrova");
    setProduct(modelName);
    setSerialNumber("KS0000001");
    setDeviceId("MFG:Kestrova;CMD:LMC;MDL:" + std::string(modelName) + ";CLS:PRINTER;");
    addInterface(interfaceNumber, {printerSetting(2)});
    setVersion("V1.000");
    // Only the fixed head of the status reply is set here, byte 1 being the reply's own length.
    // statusReply() puts the model code over bytes 3 and 4 each time, whatever the fill holds
    // there.
    mStatusFill[0] = 0x80;
    mStatusFill[1] = uint8_t(kStatusReplyLength);
}

void VirtualPrinter::setAlternateSettings(std::vector<AltSetting> settings) {
    addInterface(mInterface, std::move(settings));
}

// An endpoint set explicitly wins. Otherwise the bulk IN pipe is looked up afresh in the current
// alternate setting, so switching settings takes effect at the next read. 0 means there is none;
// with several, the last one counts.
uint8_t VirtualPrinter::replyEndpoint() const {
    if (mReplyEndpoint) return mReplyEndpoint;
    const auto& settings = alternateSettings(mInterface);
    const uint8_t current = currentAlternateSetting(mInterface);
    if (current >= settings.size()) return 0;
    uint8_t found = 0;
    for (const Endpoint& e : settings[current].endpoints) {
        if (e.isIn() && e.transferType == 2) found = e.address;
    }
    return found;
}

void VirtualPrinter::setVersion(std::string_view version) {
    // Cleared first, so that a version shorter than the field ends in zeros and not in the tail of
    // the old one; a longer one is cut.
    mVersion.fill(0);
    std::copy_n(version.begin(), std::min(version.size(), mVersion.size()), mVersion.begin());
}

Bytes VirtualPrinter::statusReply() const {
    Bytes reply(mStatusFill.begin(), mStatusFill.end());
    reply[3] = mCode[0];
    reply[4] = mCode[1];
    return reply;
}

// The version sits in bytes 1 to 6 between two frame bytes: with "V1.000" the V is byte 1 and the
// last 0 is byte 6.
Bytes VirtualPrinter::versionReply() const {
    Bytes reply(kVersionReplyLength);
    reply[0] = mVersionFrame[0];
    std::copy(mVersion.begin(), mVersion.end(), reply.begin() + 1);
    reply[7] = mVersionFrame[1];
    return reply;
}

void VirtualPrinter::clearHistory() {
    mBlocks.clear();
    mCommands.clear();
}

IOReturn VirtualPrinter::classRequest(const usb::ControlSetup& setup, uint8_t* data, uint32_t& transferred) {
    transferred = 0;
    // GET_DEVICE_ID carries the interface in the high byte of wIndex and the alternate setting in
    // the low one; the other two requests carry the interface in the low byte. Interface 1,
    // setting 0 is thus 0x0100 here but 0x0001 below.
    const bool addressed = (setup.wIndex >> 8) == mInterface;
    if (setup.bmRequestType == 0xa1 && setup.bRequest == kGetDeviceId && addressed) {
        // wValue is a configuration index counted from zero, while configurationValue() counts
        // from one: configuration 1 is asked for with 0.
        const bool right = setup.wValue == uint16_t(configurationValue() - 1) &&
                           (setup.wIndex & 0xff) == currentAlternateSetting(mInterface);
        if (!mDeviceId || !right) return kIOUSBPipeStalled;
        // A short wLength cuts the ID without an error, so a host may read the first bytes alone
        // to learn the full length.
        const size_t n = std::min<size_t>(mDeviceId->size(), setup.wLength);
        if (n) std::memcpy(data, mDeviceId->data(), n);
        transferred = uint32_t(n);
        return kIOReturnSuccess;
    }
    if (setup.bmRequestType == 0xa1 && setup.bRequest == kGetPortStatus &&
        (setup.wIndex & 0xff) == mInterface) {
        if (setup.wLength) {
            data[0] = 0x18;  // selected, no error
            transferred = 1;
        }
        return kIOReturnSuccess;
    }
    if (setup.bmRequestType == 0x21 && setup.bRequest == kSoftReset && (setup.wIndex & 0xff) == mInterface) {
        // Only unread replies go; the stored version and the history outlast a reset.
        mReplies.clear();
        return kIOReturnSuccess;
    }
    return kIOUSBPipeStalled;
}

void VirtualPrinter::bulkOut(uint8_t interface, uint8_t, const uint8_t* data, uint32_t length) {
    if (interface == mInterface) interpret(data, length);
}

// Each call is taken as one whole command, with nothing carried over from the call before. The
// command is recorded before it is acted on, so the history also holds those that have no effect
// here.
void VirtualPrinter::interpret(const uint8_t* data, uint32_t length) {
    const Command command = classifyCommand(data, length);
    mCommands.push_back(command);
    switch (command) {
        case Command::Initialise:
            mReplies.clear();  // initialising drops what an earlier exchange left unread
            break;
        case Command::StatusRequest:
            queueReply(statusReply());
            break;
        case Command::VersionQuery:
        case Command::PrefixedVersionQuery:
            queueReply(versionReply());
            break;
        case Command::VersionStamp:
            // Counting comes before the lookup, because stampFault() judges the stamp just
            // counted. An ignored stamp uses up its step too.
            faults().countStamp();
            // The new version is copied from offset 9, so a transfer classified as a stamp must
            // hold at least 15 bytes.
            if (!faults().stampFault(FaultKind::IgnoreStamp))
                std::copy_n(data + 9, mVersion.size(), mVersion.begin());
            break;
        case Command::DataBlock: {
            DataBlock block;
            block.length = length;
            // Length and digest cover the whole block even when the cap below keeps only its first
            // bytes, so large blocks can still be told apart.
            block.digest = digest64(data, length);
            block.bytes.assign(data, data + std::min<size_t>(length, mDataByteCap));
            mBlocks.push_back(std::move(block));
            break;
        }
        case Command::Probe:
        case Command::Prefix:
            break;
    }
}

void VirtualPrinter::queueReply(Bytes reply) {
    FaultPlan& plan = faults();
    // A dropped reply is counted as well, so dropReply(When::at(1)) loses this reply and lets the
    // next one through. Short, delay and split rules can all act on the same reply.
    plan.countReply();
    if (plan.replyFault(FaultKind::DropReply)) return;
    PendingReply p;
    p.limit = reply.size();
    if (const FaultRule* f = plan.replyFault(FaultKind::ShortReply))
        p.limit = std::min<size_t>(p.limit, f->amount);
    if (const FaultRule* f = plan.replyFault(FaultKind::DelayReply)) p.delay = f->amount;
    if (const FaultRule* f = plan.replyFault(FaultKind::SplitReply)) p.parts = f->amount;
    // At least one part avoids a division by zero, and no more parts than bytes means none is
    // empty. The inner max keeps the clamp's bounds in order for an empty reply.
    p.parts = uint32_t(std::clamp<size_t>(p.parts, 1, std::max<size_t>(reply.size(), 1)));
    // Leftover bytes go one each to the first parts: 8 bytes over 3 reads come as 3, 3 and 2.
    p.partEnd = reply.size() / p.parts + (reply.size() % p.parts ? 1 : 0);
    // Moved only now, since the limit and the part sizes above are worked out from reply.size().
    p.bytes = std::move(reply);
    if (p.limit == 0) return;  // nothing would ever come
    mReplies.push_back(std::move(p));
}

uint32_t VirtualPrinter::bulkIn(uint8_t interface, uint8_t endpoint, uint8_t* data, uint32_t room) {
    if (interface != mInterface || endpoint != replyEndpoint() || room == 0 || mReplies.empty()) return 0;
    PendingReply& r = mReplies.front();
    // Only the reply at the front counts down, so delays of queued replies follow one another. A
    // delay of 2 gives two empty reads, and the third delivers.
    if (r.delay > 0) {
        --r.delay;
        return 0;
    }
    // One read ends at the end of the current part: the printer sent it as one transfer.
    const size_t end = std::min(r.partEnd, r.limit);
    // The offset stays below both the part's end and the limit while a reply is queued, so this
    // cannot wrap. A small buffer leaves the rest of the part for the next read.
    const size_t n = std::min<size_t>(room, end - r.offset);
    std::memcpy(data, r.bytes.data() + r.offset, n);
    r.offset += n;
    if (r.offset == r.partEnd && r.part + 1 < r.parts) {
        ++r.part;
        const size_t total = r.bytes.size();
        r.partEnd += total / r.parts + (r.part < total % r.parts ? 1 : 0);
    }
    // The limit can end a reply in mid-part: 8 bytes in 3 parts with a limit of 4 give 3 bytes,
    // then 1, and the rest is discarded with the entry.
    if (r.offset >= r.limit) mReplies.pop_front();
    return uint32_t(n);
}

}  // namespace lmup::sim
