// What lmup-sim runs on: one virtual bus with filler devices and the device on
// the virtual cable (by default an LM printer that plugs in shortly after
// start), stand-in data files in a temporary working folder, and the panel
// that plays the printer. lmup-sim's lmup::host::start() makes one SimHost for
// the whole run and installs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/trace/transfer_text.h"
#include "simulator/bus.h"
#include "simulator/fault_arming.h"
#include "simulator/panel_host.h"
#include "simulator/printer.h"
#include "simulator/replay.h"
#include "simulator/sim_printer.h"
#include "simulator/sim_settings.h"
#include "simulator/stand_ins.h"

class QObject;
class QTimer;

namespace lmup::sim {

class SimPanel;

class SimHost : public PanelHost {
public:
    // Wire log entries kept before the log is cleared, and the bytes kept of
    // each transfer, by the log and by the printer.
    static constexpr size_t kLogEntryLimit = 512;
    static constexpr size_t kByteCap = 4096;
    static constexpr int kPollMs = 250;

    // Needs a QApplication for its panel and timers; trouble making the data
    // folder is reported on `errors` and the run goes on without the files.
    SimHost(const SimSettings& settings, std::ostream& errors);
    // lmup-sim --replay: the recorded devices of `replay` on the bus in place
    // of the fillers and the virtual printer; `name` is the recording's file
    // name, as the panel shows it. Divergences and notes go to `errors`.
    SimHost(const SimSettings& settings, std::ostream& errors, std::unique_ptr<ReplayBus> replay,
            std::string name);
    ~SimHost() override;  // takes the bus back from the USB services if installed, removes the data folder
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // Makes this host the process's: its bus the USB backend, its data folder
    // the working directory, removed when the process exits.
    void install();
    void showPanel();

    Bus& bus() { return mBus; }
    ReplayBus* replay() const { return mReplay; }  // null unless replaying
    std::string replayName() const override { return mReplayName; }
    std::string replayStatus() const override;
    std::vector<std::string> replayStatusLines() const override;
    // The LM printer the setup describes; on the bus only when the setup's
    // kind is a printer of Kestrova and it is plugged in.
    SimPrinter& printer() override { return *mPrinter; }
    Device* attachedDevice() const {
        return mDevice.get();
    }  // on the cable, plugged in or not; null for None
    const SimSettings& settings() const { return mSettings; }
    const DeviceSetup& setup() const override { return mSetup; }
    const std::string& dataFolder() const override { return mFolder; }  // empty when none could be made
    const PrinterActivity& activity() const override { return mActivity; }
    SimPanel* panel() const { return mPanel.get(); }

    bool plugged() const override { return mDevice && mDevice->attached(); }
    bool plugPending() const override;
    int plugDelayMs() const;  // of the pending plug-in; 0 when none is pending
    void plug() override;     // now; a timed plug still pending is dropped
    void unplug() override;

    // A new kind, model or set of alternate settings puts another device on
    // the cable: one plugged in is unplugged and the new one plugged in, as
    // swapping cables does. Serial number and model code change in place.
    void setSetup(const DeviceSetup& setup) override;
    void setStoredVersion(const Bytes& six) override;

    // A stand-in data file: present as made, missing, or empty. Only the
    // catalogue's names; false when there is no data folder or it fails.
    FileState fileState(const char* name) const override;
    bool setFileState(const char* name, FileState state) override;

    // A stalled pipe stays halted until its exchange is over (one exchange)
    // or clearFaults() runs (until cleared), as the program never clears it.
    bool armFault(SimFault fault, FaultScope scope, uint32_t amount = 0) override;
    void clearFaults() override;
    const std::vector<ArmedFault>& armedFaults() const override { return mFaults.armed(); }

    // The decoded wire log since start (bounded), and a hook for new lines.
    const std::deque<WireLine>& wireLines() const override { return mLines; }
    void clearWireLines() override;

    // Takes in the wire log and the printer's news, retires faults whose
    // exchange is over, bounds the log and redraws the panel.
    void poll();

private:
    void rebuildDevice();
    void installStandingRules();
    void takeIn(const WireEntry& entry);
    std::string noteActivity(const WireEntry& entry);

    SimSettings mSettings;
    DeviceSetup mSetup;
    std::unique_ptr<Bus> mOwnedBus;  // a plain bus, or the replay's
    Bus& mBus;
    ReplayBus* mReplay = nullptr;
    std::string mReplayName;
    std::shared_ptr<SimPrinter> mPrinter;
    std::shared_ptr<Device> mDevice;
    std::string mFolder;
    std::vector<std::string>
        mFileDigests;  // SHA-256 of each stand-in, by standInFileNames() order; empty until needed
    PrinterActivity mActivity;
    FaultArming mFaults;
    trace::TransferDecoder mDecoder;
    std::deque<WireLine> mLines;
    uint64_t mLineNumber = 0;
    size_t mLogRead = 0;               // wire log entries taken in
    std::unique_ptr<QObject> mTimers;  // parent of the timers, so they end with the host
    QTimer* mPlugTimer = nullptr;
    std::unique_ptr<SimPanel> mPanel;
    bool mInstalled = false;
    // What the last poll saw of what changes without a wire log entry.
    struct PolledState {
        bool plugged = false;
        bool plugPending = false;
        std::string version;
        bool operator==(const PolledState&) const = default;
    };
    PolledState mPolled;
};

// The host that lmup::host::start() made, or null before it ran.
SimHost* runningHost();
// Makes the running host, installs it and shows its panel; once per process.
// With a replay, the recorded devices are on its bus (lmup-sim --replay), and
// how far it came is said on standard error at exit.
SimHost* startRunningHost(std::unique_ptr<ReplayBus> replay = nullptr, std::string replayName = {});
// lmup-sim --replay of a recording of lmup --list or --update: its devices on
// the bus with no host, window or panel, the stand-in data files in the
// working folder, and at exit how far it came; once per process.
void startCommandReplay(std::unique_ptr<ReplayBus> replay, std::string replayName);
// The line on standard error that a replay starts with: the file, its devices,
// the lmup and backend it names (escaped for the terminal), whether it was cut short.
std::string replayStartLine(const ReplayBus& replay, const std::string& replayName);

}  // namespace lmup::sim
