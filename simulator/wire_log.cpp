// Recording and querying the wire log.
#include "simulator/wire_log.h"

#include <algorithm>
#include <cstdio>

#include "simulator/device.h"

namespace lmup::sim {

// Keeps wire traffic as one vector of entries in the order of the append calls, and answers each
// query by scanning it from the front. The caller takes a slot from append, which fills in the
// kind, device and interface, then adds the result and other fields itself, with attachBytes for
// the payload. The pointer leads into the vector, so it must be filled before the next append or
// clear, either of which may invalidate it. With the log off append returns null and nothing is
// stored.
WireEntry* WireLog::append(WireKind kind, const Device& device, uint8_t interface) {
    if (!mEnabled) return nullptr;
    WireEntry& e = mEntries.emplace_back();
    e.kind = kind;
    e.device = device.busId();
    e.object = device.objectId();
    e.deviceName = device.name();
    e.interface = interface;
    return &e;
}

// Records the full length even when fewer bytes are kept: with a cap of 16, a transfer of 100
// bytes stores length 100 and 16 bytes. A null pointer or a cap of 0 leaves the bytes as they
// were.
void WireLog::attachBytes(WireEntry& entry, const void* data, uint64_t length) const {
    entry.length = length;
    const size_t kept = size_t(std::min<uint64_t>(length, mByteCap));
    const auto* p = static_cast<const uint8_t*>(data);
    if (kept && p) entry.bytes.assign(p, p + kept);
}

std::vector<Bytes> WireLog::bulkOut(const Device& device, bool includeFailed) const {
    std::vector<Bytes> out;
    for (const WireEntry& e : mEntries) {
        // Matching on the object, not the bus identity, joins transfers from before and after a
        // re-plug into one sequence.
        if (e.kind == WireKind::BulkOut && e.object == device.objectId() && (includeFailed || e.ok()))
            out.push_back(e.bytes);
    }
    return out;
}

std::vector<Bytes> WireLog::bulkIn(const Device& device) const {
    std::vector<Bytes> out;
    for (const WireEntry& e : mEntries) {
        if (e.kind == WireKind::BulkIn && e.object == device.objectId() && e.ok()) out.push_back(e.bytes);
    }
    return out;
}

// Failed entries are included, and the copies stay valid after the log is cleared or grows.
std::vector<WireEntry> WireLog::of(const Device& device) const {
    std::vector<WireEntry> out;
    for (const WireEntry& e : mEntries) {
        if (e.object == device.objectId()) out.push_back(e);
    }
    return out;
}

std::vector<WireEntry> WireLog::ofKind(WireKind kind) const {
    std::vector<WireEntry> out;
    for (const WireEntry& e : mEntries) {
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

std::vector<std::pair<uint64_t, uint8_t>> WireLog::opened() const {
    std::vector<std::pair<uint64_t, uint8_t>> out;
    for (const WireEntry& e : mEntries) {
        if (e.kind == WireKind::Open && e.ok()) out.emplace_back(e.object, e.interface);
    }
    return out;
}

// Counts successful openings over the whole log; a later close does not lower the number.
size_t WireLog::openCount(const Device& device) const {
    return size_t(std::count_if(mEntries.begin(), mEntries.end(), [&](const WireEntry& e) {
        return e.kind == WireKind::Open && e.ok() && e.object == device.objectId();
    }));
}

// Selecting the same setting twice gives two elements, so repeats can be told from a single
// selection.
std::vector<uint8_t> WireLog::alternateSettings(const Device& device, uint8_t interface) const {
    std::vector<uint8_t> out;
    for (const WireEntry& e : mEntries) {
        if (e.kind == WireKind::SetAlternate && e.ok() && e.object == device.objectId() &&
            e.interface == interface)
            out.push_back(e.value);
    }
    return out;
}

size_t WireLog::bulkOutCount() const {
    return size_t(std::count_if(mEntries.begin(), mEntries.end(),
                                [](const WireEntry& e) { return e.kind == WireKind::BulkOut && e.ok(); }));
}

std::string WireLog::describe(const WireEntry& e) {
    // Indexed by the numeric value of the kind, so the order here must follow the enumerators of
    // WireKind.
    static constexpr const char* kNames[] = {"plug",    "unplug",   "open",    "close",      "set-alt",
                                             "control", "bulk-out", "bulk-in", "pipe-status"};
    char head[160];
    std::snprintf(head, sizeof head, "%s#%llu if%u %s", e.deviceName.c_str(), (unsigned long long)e.device,
                  unsigned(e.interface), kNames[size_t(e.kind)]);
    std::string line = head;
    char more[96];
    switch (e.kind) {
        case WireKind::SetAlternate:
            std::snprintf(more, sizeof more, " %u", unsigned(e.value));
            line += more;
            break;
        case WireKind::Control:
            std::snprintf(more, sizeof more, " %02x %02x %04x %04x %u", unsigned(e.setup.bmRequestType),
                          unsigned(e.setup.bRequest), unsigned(e.setup.wValue), unsigned(e.setup.wIndex),
                          unsigned(e.setup.wLength));
            line += more;
            break;
        case WireKind::BulkOut:
        case WireKind::BulkIn:
        case WireKind::PipeStatus:
            std::snprintf(more, sizeof more, " pipe %u ep %02x", unsigned(e.pipe), unsigned(e.endpoint));
            line += more;
            break;
        default:
            break;
    }
    if (e.kind == WireKind::Control || e.kind == WireKind::BulkOut || e.kind == WireKind::BulkIn) {
        std::snprintf(more, sizeof more, " [%llu]", (unsigned long long)e.length);
        line += more;
        if (!e.bytes.empty()) {
            // The mark is decided against the length, not the bytes held, so it appears both for a
            // payload over 64 bytes and for one the cap cut short: length 100 with 16 bytes kept
            // shows 16 and then the mark.
            const size_t shown = std::min<size_t>(e.bytes.size(), 64);
            line += ' ' + toHex(e.bytes.data(), shown);
            if (shown < e.length) line += " ...";
        }
    }
    // A result code is printed only on failure, so a line without an arrow is a success.
    if (!e.ok()) {
        std::snprintf(more, sizeof more, " -> 0x%08x", unsigned(e.result));
        line += more;
    }
    if (!e.note.empty()) line += "  (" + e.note + ")";
    return line;
}

std::string WireLog::dump() const {
    std::string out;
    for (const WireEntry& e : mEntries) {
        out += describe(e);
        out += '\n';
    }
    return out;
}

}  // namespace lmup::sim
