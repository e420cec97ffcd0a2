// What lmup-sim runs on: one virtual bus with filler devices and the device on
// the virtual cable (by default an LM printer that plugs in shortly after
// start), stand-in data files in a temporary working folder, and the panel
// that plays the printer. lmup-sim's lmup::host::start() makes one SimHost for
// the whole run and installs it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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

// Lower-case hex SHA-256, so that a block received can be checked against a
// file with sha256sum.
std::string sha256Hex(const uint8_t* data, size_t length);

// What is on the end of the virtual cable.
enum class DeviceKind : uint8_t {
    None,
    LmPrinter,           // an LM printer with its string descriptors
    LmPrinterIdOnly,     // no string descriptors: maker, model and serial only in the device ID
    OtherMakersPrinter,  // a printer-class printer of another maker
    NotAPrinter,         // a Kestrova-named USB storage device: no printer interface
};

// How the printer interface offers its protocols.
enum class AltSettings : uint8_t {
    Bidirectional,       // one setting, protocol 2
    FoundBySearch,       // setting 0 protocol 1 (no IN pipe), setting 1 protocol 2
    UnidirectionalOnly,  // one setting, protocol 1: nothing to read replies from
};

struct DeviceSetup {
    DeviceKind kind = DeviceKind::LmPrinter;
    Model model = Model::LM3100;
    AltSettings alternates = AltSettings::Bidirectional;
    std::string serial = "KS0000001";            // empty: none
    std::array<uint8_t, 2> modelCode{'0', 'P'};  // bytes 3 and 4 of the status reply
};

enum class SimFault : uint8_t {
    StallOut,
    StallIn,
    NoReply,
    SlowReply,   // delivered after `amount` empty reads
    ShortReply,  // only `amount` bytes
    UnplugDuringData,
    RefuseAccess,  // kIOReturnNotPrivileged on control requests and open, as for a device this user may not
                   // open
    Busy,          // open refused with kIOReturnExclusiveAccess: another program holds the printer
};

// Which exchange a fault hits. A fault for one exchange is gone once the
// program has dealt with it (the next turn of the event loop after it hit).
enum class FaultScope : uint8_t {
    NextExchange,
    VersionQuery,  // the exchange that reads the stored version
    DataBlock,     // the exchange that carries the paper data
    UntilCleared,  // every exchange
};

bool faultApplies(SimFault fault, FaultScope scope);
bool faultTakesAmount(SimFault fault);

struct ArmedFault {
    SimFault fault;
    FaultScope scope;
    uint32_t amount = 0;
    bool hit = false;  // its exchange came: it goes at the next poll
};

// The printer lmup-sim attaches. It tells its host each command as it arrives,
// before acting on it, so that faults meant for one exchange are put in place
// just in time; and it keeps the size and SHA-256 of every data block.
class SimPrinter : public VirtualPrinter {
public:
    using VirtualPrinter::VirtualPrinter;

    struct Received {
        uint64_t length;
        std::string sha256;
    };
    void setCommandHook(std::function<void(Command)> hook) { mHook = std::move(hook); }
    std::deque<Received>& received() { return mReceived; }  // oldest first; the host takes them

protected:
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override;

private:
    std::function<void(Command)> mHook;
    std::deque<Received> mReceived;
};

// What the device on the cable has received over the run. The printer's own
// history is taken in and cleared on every poll, so that a long run keeps little.
struct PrinterActivity {
    uint64_t commands = 0;
    uint64_t dataBlocks = 0;
    uint64_t dataBytes = 0;
    bool haveBlock = false;
    SimPrinter::Received lastBlock{0, {}};
    std::string lastBlockFile;  // the stand-in file it matches, if any
    bool haveStamp = false;
    std::string lastStamp;  // the six bytes the last version stamp wrote
};

// One wire log line as the panel shows it, decoded.
struct WireLine {
    uint64_t number;
    std::string text;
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
    // The LM printer the setup describes; on the bus only when the setup's
    // kind is a printer of Kestrova and it is plugged in.
    SimPrinter& printer() { return *mPrinter; }
    Device* attachedDevice() const {
        return mDevice.get();
    }  // on the cable, plugged in or not; null for None
    const SimSettings& settings() const { return mSettings; }
    const DeviceSetup& setup() const { return mSetup; }
    const std::string& dataFolder() const { return mFolder; }  // empty when none could be made
    const PrinterActivity& activity() const { return mActivity; }
    SimPanel* panel() const { return mPanel.get(); }

    bool plugged() const { return mDevice && mDevice->attached(); }
    bool plugPending() const;
    int plugDelayMs() const;  // of the pending plug-in; 0 when none is pending
    void plug();              // now; a timed plug still pending is dropped
    void unplug();

    // A new kind, model or set of alternate settings puts another device on
    // the cable: one plugged in is unplugged and the new one plugged in, as
    // swapping cables does. Serial number and model code change in place.
    void setSetup(const DeviceSetup& setup);
    void setStoredVersion(const Bytes& six);

    // A stand-in data file: present as made, missing, or empty. Only the
    // catalogue's names; false when there is no data folder or it fails.
    enum class FileState : uint8_t { Present, Missing, Empty, Other };
    FileState fileState(const char* name) const;
    bool setFileState(const char* name, FileState state);

    // A stalled pipe stays halted until its exchange is over (one exchange)
    // or clearFaults() runs (until cleared), as the program never clears it.
    bool armFault(SimFault fault, FaultScope scope, uint32_t amount = 0);
    void clearFaults();
    const std::vector<ArmedFault>& armedFaults() const { return mArmed; }

    // The decoded wire log since start (bounded), and a hook for new lines.
    const std::deque<WireLine>& wireLines() const { return mLines; }
    void clearWireLines();
    static constexpr size_t kWireLinesKept = 4000;

    // Takes in the wire log and the printer's news, retires faults whose
    // exchange is over, bounds the log and redraws the panel.
    void poll();

private:
    void rebuildDevice();
    void installStandingRules();
    void onCommand(Command command);
    void decode(const WireEntry& entry);
    void noteHit(const WireEntry& entry);

    SimSettings mSettings;
    DeviceSetup mSetup;
    Bus mBus;
    std::shared_ptr<SimPrinter> mPrinter;
    std::shared_ptr<Device> mDevice;
    std::string mFolder;
    std::vector<std::string> mFileDigests;  // SHA-256 of each stand-in, by standInFileNames() order
    PrinterActivity mActivity;
    std::vector<ArmedFault> mArmed;
    std::deque<WireLine> mLines;
    uint64_t mLineNumber = 0;
    size_t mLogRead = 0;                    // wire log entries taken in
    Command mLastRequest = Command::Probe;  // what the replies read next answer
    size_t mReplyOffset = 0;
    std::unique_ptr<QObject> mTimers;  // parent of the timers, so they end with the host
    QTimer* mPlugTimer = nullptr;
    std::unique_ptr<SimPanel> mPanel;
    bool mInstalled = false;
};

// The host that lmup::host::start() made, or null before it ran.
SimHost* runningHost();
// Makes the running host, installs it and shows its panel; once per process.
SimHost* startRunningHost();

}  // namespace lmup::sim
