// What the "Virtual printer" panel plays, as the panel sees it: the device on
// the virtual cable and its setup, what the printer stores and has received,
// the armed faults, the stand-in data files and the decoded wire log. lmup-sim's
// SimHost is the one that implements it; the panel knows only this, so it
// never calls into the host's own code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "simulator/bytes.h"
#include "simulator/fault_arming.h"
#include "simulator/printer.h"
#include "simulator/sim_printer.h"
#include "simulator/stand_ins.h"

namespace lmup::sim {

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

class PanelHost {
public:
    using FileState = sim::FileState;
    // Wire lines kept, by the host and by the panel's log.
    static constexpr size_t kWireLinesKept = 4000;

    virtual ~PanelHost() = default;

    virtual const DeviceSetup& setup() const = 0;
    virtual void setSetup(const DeviceSetup& setup) = 0;
    virtual SimPrinter& printer() = 0;  // the LM printer the setup describes, plugged in or not
    virtual void setStoredVersion(const Bytes& six) = 0;

    virtual bool plugged() const = 0;
    virtual bool plugPending() const = 0;
    virtual void plug() = 0;
    virtual void unplug() = 0;

    virtual bool armFault(SimFault fault, FaultScope scope, uint32_t amount) = 0;
    virtual void clearFaults() = 0;
    virtual const std::vector<ArmedFault>& armedFaults() const = 0;

    virtual const std::string& dataFolder() const = 0;  // empty when none could be made
    virtual FileState fileState(const char* name) const = 0;
    virtual bool setFileState(const char* name, FileState state) = 0;

    // A replay of a recording (lmup-sim --replay): the file's name, and how far
    // the replay came; both empty otherwise.
    virtual std::string replayName() const { return {}; }
    virtual std::string replayStatus() const { return {}; }
    // The same, one line for each thing it says, a divergence named by its transfer.
    virtual std::vector<std::string> replayStatusLines() const { return {}; }

    virtual const PrinterActivity& activity() const = 0;
    virtual const std::deque<WireLine>& wireLines() const = 0;
    virtual void clearWireLines() = 0;
};

}  // namespace lmup::sim
