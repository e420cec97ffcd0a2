// The recording of a run (--record FILE): a backend that passes every call to
// the one it wraps and writes each exchange with the devices as one JSON line,
// as it happens (a device's identification once its maker is known), so that
// what a printer did can be replayed without it. The format is in lmup(1),
// RECORDINGS.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb/backend.h"
#include "platform/usb/names.h"

namespace lmup::trace {

constexpr int kRecordingVersion = 1;

// The names a recording gives a result: the return code's ("kIOUSBPipeStalled"),
// and the libusb error it stands for ("LIBUSB_ERROR_PIPE"), or null for none.
using usb::libusbErrorName;
using usb::returnCodeName;

class RecordingBackend final : public usb::Backend {
public:
    using Sink = std::function<void(std::string_view line)>;  // one record, with its '\n'
    using Clock = std::function<uint64_t()>;                  // microseconds, any origin

    struct Identity {
        std::string lmupVersion;
        // What ran: "window", "list" or "update" (empty: not said), and the
        // options of the command as lmup takes them ("--update", "--yes", ...),
        // so that a replay runs it again.
        std::string mode;
        std::vector<std::string> arguments;
        // The maker of the printers the run looks for (ASCII). A device that
        // names another maker, or none, is one the program passes over: of its
        // identification only what passes it over again is kept (its string
        // descriptors and device ID stand-ins, its descriptor, class and
        // place as they were). Empty: every record whole.
        std::string manufacturer = {};
    };

    // Writes the header at once; the times of the records count from here.
    // No clock: CLOCK_MONOTONIC.
    RecordingBackend(usb::Backend* inner, Sink sink, const Identity& identity, Clock clock = {});
    ~RecordingBackend() override;

    // The last record, of a run that ended as it should; nothing is written after it.
    void end();

    IOReturn listInterfaces(std::vector<usb::ServiceKey>& out) override;
    IOReturn createInterface(const usb::ServiceKey& key, std::unique_ptr<usb::Interface>& out) override;
    bool watchArrivals(std::function<void()> arrived) override;
    IOReturn describeInterface(const usb::ServiceKey& key, usb::InterfaceDescription& out) override;
    void setObserver(usb::Observer* observer) override;
    const char* name() const override;  // the wrapped backend's, which the header names

    struct State;

private:
    std::shared_ptr<State> mState;
};

// A file the run reads (a data file, a recording replayed), which the
// recording must never be: `what` names it for the user.
struct ReadByTheRun {
    std::string path;
    std::string what;
};

// The recording file of the run. Opened before any device is touched; false,
// with why, when it cannot be written, or when it is (after symlinks, by device
// and inode) one of the files the run reads, which is then left as it was.
// `program` names who says so should a write fail later (the run goes on
// without the recording then).
bool openRecording(const std::string& path, const std::string& program, std::string* why,
                   const std::vector<ReadByTheRun>& readByTheRun = {});
// Wraps the backend installed now, for the rest of the run, writing to the
// file opened; "end" is written when the process exits normally.
void recordRun(const RecordingBackend::Identity& identity);

}  // namespace lmup::trace
