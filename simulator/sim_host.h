// What lmup-sim runs on: one virtual bus with filler devices and one virtual
// printer that plugs in shortly after start, stand-in data files in a temporary
// working folder, and the panel that drives the printer. lmup-sim's
// lmup::host::start() makes one SimHost for the whole run and installs it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "simulator/bus.h"
#include "simulator/printer.h"

class QObject;
class QTimer;

namespace lmup::sim {

class SimPanel;

struct SimSettings {
    Model model = Model::LM3100;
    std::string version = "V2.200";
    double plugDelaySeconds = 3.0;  // 0: on the bus from the start
};

// Longest plug delay taken from the environment: a day.
constexpr double kMaxPlugDelaySeconds = 86400.0;

// The defaults, changed by LMUP_SIM_MODEL (a model name, e.g. LM-230KS),
// LMUP_SIM_VERSION (six printable ASCII characters) and LMUP_SIM_PLUG_DELAY
// (seconds). An empty or unset variable keeps its default silently; a value
// that does not hold is reported on `errors` and the default kept.
SimSettings settingsFromEnvironment(std::ostream& errors);

// The data file names of the model catalogue, and what lmup-sim puts in each:
// a text header saying it is a stand-in, then kStandInPayload pseudo-random
// bytes, the same on every run and different for every name.
const std::array<const char*, 8>& standInFileNames();
constexpr size_t kStandInPayload = 256 * 1024;
std::string standInHeader(const char* fileName);
Bytes standInContents(const char* fileName);

// Faults the panel arms for the next exchange.
enum class SimFault : uint8_t { None, StallOut, StallIn, NoReply, UnplugDuringData, RefuseOpen };

// The printer lmup-sim attaches. It can also leave the bus as the next paper
// data block starts: armed, it waits for the prefix command sent alone, which
// the update sends just before the exchange that carries the data.
class SimPrinter : public VirtualPrinter {
public:
    explicit SimPrinter(Model model) : VirtualPrinter(model) {}
    void setUnplugDuringData(bool armed) { mUnplugDuringData = armed; }
    bool unplugDuringData() const { return mUnplugDuringData; }

protected:
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override;

private:
    bool mUnplugDuringData = false;
};

// What the printer has received over the run. The printer's own history is
// taken in and cleared on every poll, so that a long run keeps little.
struct PrinterActivity {
    struct Entry {
        Command command;
        uint64_t length;  // bytes of a data block, else 0
    };
    static constexpr size_t kRecent = 10;
    std::deque<Entry> recent;  // oldest first, at most kRecent
    uint64_t commands = 0;
    uint64_t dataBlocks = 0;
    uint64_t dataBytes = 0;

    void collect(VirtualPrinter& printer);
};

class SimHost {
public:
    // Wire log entries kept before the log is cleared, and the bytes kept of
    // each transfer, by the log and by the printer.
    static constexpr size_t kLogEntryLimit = 512;
    static constexpr size_t kByteCap = 4096;
    static constexpr int kPollMs = 250;

    // Needs a QApplication for its panel and timers; trouble making the data
    // folder is reported on `errors` and the run goes on without the files.
    SimHost(const SimSettings& settings, std::ostream& errors);
    ~SimHost();  // takes the bus back from the USB services if installed, removes the data folder
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // Makes this host the process's: its bus the USB backend, its data folder
    // the working directory, removed when the process exits.
    void install();
    void showPanel();

    Bus& bus() { return mBus; }
    SimPrinter& printer() { return *mPrinter; }
    const SimSettings& settings() const { return mSettings; }
    const std::string& dataFolder() const { return mFolder; }  // empty when none could be made
    const PrinterActivity& activity() const { return mActivity; }
    SimPanel* panel() const { return mPanel.get(); }

    bool plugged() const { return mPrinter->attached(); }
    bool plugPending() const;
    int plugDelayMs() const;  // of the pending plug-in; 0 when none is pending
    void plug();  // now; a timed plug still pending is dropped
    void unplug();

    // Steps count from the arming, so each hits the next exchange the program
    // makes. A stalled pipe stays halted until the program clears it or
    // clearFaults() runs, as a real one does.
    void armFault(SimFault fault);
    void clearFaults();  // rules, halts and the data-block unplug
    const std::vector<SimFault>& armedFaults() const { return mArmed; }

    // Takes in the printer's news, bounds the wire log and redraws the panel.
    void poll();

private:
    SimSettings mSettings;
    Bus mBus;
    std::shared_ptr<SimPrinter> mPrinter;
    std::string mFolder;
    PrinterActivity mActivity;
    std::vector<SimFault> mArmed;
    std::unique_ptr<QObject> mTimers;  // parent of the timers, so they end with the host
    QTimer* mPlugTimer = nullptr;
    std::unique_ptr<SimPanel> mPanel;
    bool mInstalled = false;
};

// The host that lmup::host::start() made, or null before it ran.
SimHost* runningHost();

}  // namespace lmup::sim
