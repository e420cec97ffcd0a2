// A recorded run played back on the virtual bus: one device per recorded
// device, built from its describe records, answering each call of the program
// from the recording in order. Where the program asks what the recording does
// not hold in that place, the replay says so and the device leaves the bus, so
// the program's failure path runs and nothing waits for an answer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simulator/bus.h"
#include "simulator/device.h"
#include "simulator/recording.h"

namespace lmup::sim {

struct ReplayEvent {
    enum class Kind : uint8_t {
        Divergence,  // the program asked what the recording does not hold there; the device left the bus
        Note,        // a difference that is no divergence: a data block of another length or digest
    };
    Kind kind = Kind::Note;
    size_t transfer = 0;  // the recorded transfer, numbered from 1 in file order; 0: past the last one
    size_t line = 0;      // its line in the file; 0: past the last one
    std::string dev;      // the recorded device, "1-2"
    std::string text;     // "transfer 37: recorded OUT 17 bytes …, program sent OUT 17 bytes …"
};

struct ReplayReport {
    std::vector<ReplayEvent> events;  // in the order they happened

    std::vector<ReplayEvent> divergences() const;
    std::vector<ReplayEvent> notes() const;
    bool diverged() const;
};

class ReplayBus;

// One recorded device on the bus. Its calls are matched in order; repeats of a
// recorded cycle (a waiting probe asked more or fewer times than recorded) are
// matched as repeats, and the data block by its place in the sequence.
class ReplayDevice final : public Device {
public:
    // The step of the recording a call is matched against.
    struct Step {
        const Record* record;
        size_t transfer;
    };
    ReplayDevice(ReplayBus& owner, std::string dev, std::vector<Step> steps);

    const std::string& dev() const { return mDev; }
    // Recorded calls answered so far, and all of them.
    size_t played() const { return mPlayed + pastDeparture(mNext) - mNext; }
    size_t stepCount() const { return mSteps.size(); }
    // Whether the program has come to the end of what was recorded of it.
    bool finished() const { return pastDeparture(mNext) >= mSteps.size(); }
    bool diverged() const { return mDiverged; }
    // Left the bus where the recorded virtual printer did: at its first answer
    // of kIOReturnNoDevice.
    bool departed() const { return mDeparted; }
    // Plugged in again by a walk that lists it.
    void returned();

    // The program makes an interface object for one of its interfaces.
    DeviceAnswer create(uint8_t interface);

protected:
    std::optional<DeviceAnswer> answerCall(const DeviceCall& call) override;

private:
    struct Asked {
        RecordOp op;
        const DeviceCall* call;  // null for create
        uint8_t interface;
    };
    DeviceAnswer answer(const Asked& asked);
    bool matches(const Asked& asked, size_t index, std::string* note) const;
    bool sameStep(size_t a, size_t b) const;
    bool repeatsAt(size_t at, size_t cycle) const;
    DeviceAnswer play(const Asked& asked, size_t index, std::string note);
    DeviceAnswer diverge(const Asked& asked);
    size_t pastDeparture(size_t index) const;

    ReplayBus& mOwner;
    std::string mDev;
    std::vector<Step> mSteps;
    size_t mNext = 0;
    size_t mPlayed = 0;
    bool mDiverged = false;
    bool mDeparted = false;
};

// The virtual bus of a replay: the recorded devices on it as the recorded
// walks found them (each walk of the program brings the bus to the next
// recorded walk: a device that arrived is plugged in, one that left is
// unplugged), answering as recorded.
class ReplayBus final : public Bus {
public:
    explicit ReplayBus(Recording recording);
    ~ReplayBus() override;

    // Reads the file and builds the bus; null with `error` ("FILE: line 7: …")
    // when it is no recording this program reads.
    static std::unique_ptr<ReplayBus> load(const std::string& path, std::string& error);

    const Recording& recording() const { return mRecording; }
    const std::vector<std::shared_ptr<ReplayDevice>>& replayDevices() const { return mDevices; }
    std::shared_ptr<ReplayDevice> replayDevice(const std::string& dev) const;
    const ReplayReport& report() const { return mReport; }
    // Every recorded call was asked for and nothing diverged.
    bool complete() const;
    // One line on how far the replay came ("replayed 42 of 42 recorded transfers; …").
    std::string summary() const;
    // What is played, before it starts: "2 recorded devices, lmup 0.1.0 on libusb".
    std::string description() const;
    // Its parts, one for each thing it says; a divergence named only by its
    // transfer unless `divergenceInFull`.
    std::vector<std::string> summaryParts(bool divergenceInFull = true) const;

    // Told of each divergence and note as it happens (lmup-sim: standard error).
    void setReporter(std::function<void(const ReplayEvent&)> reporter) { mReporter = std::move(reporter); }

    // usb::Backend
    IOReturn listInterfaces(std::vector<usb::ServiceKey>& out) override;
    IOReturn createInterface(const usb::ServiceKey& key, std::unique_ptr<usb::Interface>& out) override;

private:
    friend class ReplayDevice;
    void tell(ReplayEvent event);
    void bringTo(const Record& walk);

    Recording mRecording;
    std::vector<std::shared_ptr<ReplayDevice>> mDevices;
    std::vector<const Record*> mWalks;  // the recorded list records, in order
    size_t mNextWalk = 0;
    size_t mTransfers = 0;  // recorded transfers in all
    ReplayReport mReport;
    std::function<void(const ReplayEvent&)> mReporter;
};

// What a call or a recorded call is, in words: "OUT 17 bytes version stamp
// \"V2.300\"".
std::string describeRecord(const Record& record);

}  // namespace lmup::sim
