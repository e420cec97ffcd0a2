// The decoded trace of USB transfers: one text line per transfer, the same
// for the virtual printer's panel and for the program's own trace. A pure
// function of the transfers seen: the decoder remembers only which request
// the replies now being read answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/trace/printer_commands.h"
#include "platform/usb/backend.h"
#include "platform/usb/names.h"

namespace lmup::trace {

enum class TransferKind : uint8_t {
    Plug,
    Unplug,
    Open,
    Close,
    SetAlternate,  // `value` is the setting asked for
    Control,       // `setup`; `bytes` the data sent (OUT) or received (IN)
    BulkOut,       // `bytes` as written
    BulkIn,        // `bytes` as delivered
    PipeStatus,
};

// One transfer as the trace sees it; `bytes` are the first `size` of the
// `length` moved, and are not kept.
struct Transfer {
    TransferKind kind = TransferKind::Plug;
    IOReturn result = kIOReturnSuccess;
    std::string_view deviceName;
    uint8_t interface = 0;
    uint8_t endpoint = 0;
    uint8_t value = 0;
    usb::ControlSetup setup;
    uint64_t length = 0;
    const uint8_t* bytes = nullptr;
    size_t size = 0;

    bool ok() const { return result == kIOReturnSuccess; }
};

// The command a bulk OUT transfer carried; one whose bytes were not all kept
// is a data block.
Command commandOf(const Transfer& transfer);

// Printable ASCII as it stands, a backslash doubled, any other byte \xNN.
std::string escapedBytes(const uint8_t* data, size_t length);
// Lower-case hex, bytes separated by one space.
std::string hexText(const uint8_t* data, size_t length);
// A count with its thousands marked: "262,144".
std::string thousands(uint64_t n);
// A device's place, named where the USB layer names it.
using usb::placeName;

// The line for what a walk went past: `where` the device's place, `what`
// "device" or "interface N", `why` in a few words. In the columns of a
// transfer's line, so that it reads in its place among them.
std::string passedOverLine(std::string_view where, std::string_view what, std::string_view why);

class TransferDecoder {
public:
    // `whose` names the device when it is not the one being watched; `note`
    // is added to what the line says (before a failure).
    std::string line(const Transfer& transfer, std::string_view whose = {}, std::string_view note = {});

private:
    Command mLastRequest = Command::Probe;  // what the replies read next answer
    size_t mReplyOffset = 0;
};

}  // namespace lmup::trace
