// A recording of what lmup exchanged with each device (JSON Lines, one record a
// line), read into records for a replay. Every malformation is an error naming
// its line; nothing is read past what the file holds. No Qt, so that the fuzz
// target over it stays small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/trace/transfer_text.h"
#include "platform/usb/backend.h"
#include "simulator/bytes.h"
#include "simulator/device.h"
#include "simulator/recording_json.h"

namespace lmup::sim {

// What a recording may be: a line of at most 1 MiB, a file of at most 64 MiB
// (some hundred thousand records; a replay keeps them all, about 3 bytes for
// each byte of the file).
constexpr size_t kMaxRecordingLine = size_t(1) << 20;
constexpr uint64_t kMaxRecordingBytes = uint64_t(64) << 20;
constexpr int64_t kRecordingVersion = 1;

enum class RecordOp : uint8_t {
    List,
    Describe,
    Create,
    Open,
    Close,
    Setting,
    Control,
    PipeStatus,
    Out,
    In,
    Arrival,
    End,
};
const char* opName(RecordOp op);

struct RecordedService {
    std::string dev;
    uint8_t interface = 0;
    bool operator==(const RecordedService&) const = default;
};

struct Record {
    size_t line = 0;  // in the file, 1-based
    int64_t t = 0;    // microseconds since the recording started
    RecordOp op = RecordOp::End;
    std::string dev;  // "1-2.3"; empty for list, arrival and end
    uint8_t interface = 0;
    bool hasResult = false;
    IOReturn result = kIOReturnSuccess;
    std::string error;   // the result's name, on failure
    std::string libusb;  // the libusb error behind it, where there was one

    std::vector<RecordedService> services;  // list

    usb::Place place;  // describe
    uint8_t config = 1;
    std::vector<AltSetting> settings;

    uint8_t value = 0;  // setting

    usb::ControlSetup setup;  // control
    Bytes data;               // control, out, in: the bytes moved

    uint8_t endpoint = 0;  // pipe_status, out, in
    uint32_t length = 0;   // out
    uint32_t taken = 0;    // out
    std::string sha256;    // out of the data block, in place of its bytes: 64 hex digits
    uint32_t room = 0;     // in

    std::vector<JsonMember> unknown;  // fields kept as they were

    bool ok() const { return result == kIOReturnSuccess; }
    bool isDataBlock() const { return op == RecordOp::Out && !sha256.empty(); }
};

struct Recording {
    int64_t version = 0;
    std::string lmup;     // the version of lmup that wrote it
    std::string backend;  // the name the recorded backend gave itself: "libusb", "virtual", ...
    // What ran: "window", "list" or "update" ("" in a recording that does not
    // say: the window), and the command's options as lmup takes them.
    std::string mode;
    std::vector<std::string> arguments;
    std::vector<JsonMember> unknown;  // header fields kept as they were
    std::vector<Record> records;
    bool ended = false;  // the "end" record was read: lmup ended normally
    size_t lines = 0;    // lines read
    // A last line cut off in the middle (no line end, not a whole record) is
    // left out and named here, so that a recording from a run that crashed
    // still replays what it holds.
    std::string cutShort;
};

// Reads the whole text. False with `error` ("line 7: …") at the first malformation.
bool parseRecording(std::string_view text, Recording& out, std::string& error);
// The same from a file, a piece at a time; an unreadable file, one that is no
// regular file (a folder, a FIFO, a device) or one larger than
// kMaxRecordingBytes is an error naming the path.
bool readRecording(const std::string& path, Recording& out, std::string& error);

namespace detail {
// One line's object checked as the header or as a record (recording.cpp),
// for the line reader (recording_read.cpp): false with why, without the line.
bool headerFields(const JsonValue& object, Recording& out, std::string& error);
bool recordFields(const JsonValue& object, Record& r, std::string& error);
}  // namespace detail

// "1-2.3" from a place, as the kernel names USB devices, and back: a bus, then
// one to seven ports, each 0 to 255.
using usb::placeName;
bool parsePlaceName(const std::string& name, usb::Place& out);

}  // namespace lmup::sim
