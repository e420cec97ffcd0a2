// The wire log of a virtual bus: every transfer, setting change and claim, in
// order, naming the device and interface, so that tests can assert on the exact
// bytes in the exact order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/trace/transfer_text.h"
#include "platform/usb/backend.h"
#include "simulator/bytes.h"

namespace lmup::sim {

class Device;

// The kinds of entry, as the decoded trace names them (platform/trace).
using WireKind = trace::TransferKind;

struct WireEntry {
    WireKind kind;
    IOReturn result = kIOReturnSuccess;
    uint64_t device = 0;  // the device's identity on the bus (ServiceKey::device)
    uint64_t object = 0;  // Device::objectId(): the same across re-plugging
    std::string deviceName;
    uint8_t interface = 0;
    uint8_t pipe = 0;         // pipe index the caller used (bulk, pipe status)
    uint8_t endpoint = 0;     // endpoint address behind it, 0 when there is none
    uint8_t value = 0;        // SetAlternate
    usb::ControlSetup setup;  // Control
    uint64_t length = 0;      // bytes moved; `bytes` holds at most the log's byte cap of them
    Bytes bytes;
    std::string note;  // what a replayed device said of this call (a divergence, a differing data block)

    bool ok() const { return result == kIOReturnSuccess; }
};

class WireLog {
public:
    const std::vector<WireEntry>& entries() const { return mEntries; }
    size_t size() const { return mEntries.size(); }
    void clear() { mEntries.clear(); }

    // A benchmark moving hundreds of MiB turns copying off, or the log off.
    void setByteCap(size_t cap) { mByteCap = cap; }
    size_t byteCap() const { return mByteCap; }
    void setEnabled(bool on) { mEnabled = on; }
    bool enabled() const { return mEnabled; }

    // Queries for tests. `includeFailed` also takes transfers that returned a code.
    std::vector<Bytes> bulkOut(const Device& device, bool includeFailed = false) const;
    std::vector<Bytes> bulkIn(const Device& device) const;  // successful reads, empty ones included
    std::vector<WireEntry> of(const Device& device) const;
    std::vector<WireEntry> ofKind(WireKind kind) const;
    // Interfaces that were opened successfully, in order, as (device object, interface).
    std::vector<std::pair<uint64_t, uint8_t>> opened() const;
    size_t openCount(const Device& device) const;
    // Alternate settings selected successfully on one interface, in order.
    std::vector<uint8_t> alternateSettings(const Device& device, uint8_t interface) const;
    // Every bulk OUT transfer of every device that was written successfully.
    size_t bulkOutCount() const;

    // One line per entry, for failure messages.
    std::string dump() const;
    static std::string describe(const WireEntry& entry);

    // For the bus: a new entry to fill, or null when the log is off.
    WireEntry* append(WireKind kind, const Device& device, uint8_t interface);
    void attachBytes(WireEntry& entry, const void* data, uint64_t length) const;

private:
    std::vector<WireEntry> mEntries;
    size_t mByteCap = std::numeric_limits<size_t>::max();
    bool mEnabled = true;
};

}  // namespace lmup::sim
