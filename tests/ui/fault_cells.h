// The cells of the fault matrix: each exchange of a complete window run of an
// LM-3100 at V2.200, each step of it, each fault of the virtual printer that
// applies there, how the fault is armed and what the run must then do. Shared
// by the matrix and by the round trip of its cells through a recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/testing.h"
#include "platform/toolkit/toolkit.h"
#include "simulator/bytes.h"
#include "simulator/devices.h"
#include "tests/data_file.h"

namespace lmtest::cells {

using lmup::sim::Bytes;

// The exchanges of a complete run of an LM-3100 at V2.200, in order: the
// window's probe and version decision, then the update, which opens the
// printer once, at its status check, and holds it to the end of the check.
enum Exchange { kProbe, kStatus, kVersion, kUpdateStatus, kPrefix, kData, kStamp, kCheck, kExchanges };
inline const char* const kExchangeNames[] = {"probe",  "status", "version query", "update's status",
                                             "prefix", "data",   "version stamp", "check after the stamp"};
inline bool HasReply(Exchange e) {
    return e == kStatus || e == kVersion || e == kUpdateStatus || e == kCheck;
}
inline bool Opens(Exchange e) { return e <= kUpdateStatus; }

enum StepKind { kOpen, kInitWrite, kCommandWrite, kRead };
inline const char* const kStepNames[] = {"open", "ESC @", "command", "read"};

enum Fault {
    kStall,          // the pipe in use halts (at an open: the identification's first request)
    kUnplug,         // the printer leaves the bus as the step starts
    kRefusedOpen,    // the printer interface cannot be claimed
    kRefusedAccess,  // the device refuses every request of the identification
    kNoReply,
    kShortReply,       // 5 bytes, then nothing
    kSplitReply,       // over 4 reads: within the budget of 10
    kSplitPastBudget,  // over 12 reads
    kLateReply,        // 11 empty reads first: the budget is spent before it comes
    kFaults
};
inline const char* const kFaultNames[] = {"stall",     "unplug",      "refused open", "refused access",
                                          "no reply",  "short reply", "split reply",  "split past budget",
                                          "late reply"};

inline bool Applies(StepKind step, Fault fault, Exchange e) {
    switch (step) {
        case kOpen:
            return fault == kStall || fault == kUnplug || fault == kRefusedOpen || fault == kRefusedAccess;
        case kInitWrite:
        case kCommandWrite:
            return fault == kStall || fault == kUnplug;
        case kRead:
            if (fault == kRefusedOpen || fault == kRefusedAccess) return false;
            // An 8-byte reply cannot come over more than 8 reads.
            if (fault == kSplitPastBudget) return e != kVersion && e != kCheck;
            return true;
    }
    return false;
}

inline std::vector<StepKind> StepsOf(Exchange e) {
    std::vector<StepKind> steps;
    if (Opens(e)) steps.push_back(kOpen);
    steps.insert(steps.end(), {kInitWrite, kCommandWrite});
    if (HasReply(e)) steps.push_back(kRead);
    return steps;
}

struct Cell {
    Exchange exchange;
    StepKind step;
    Fault fault;

    std::string name() const {
        return std::string(kExchangeNames[exchange]) + ", " + kStepNames[step] + ": " + kFaultNames[fault];
    }
};

// Every cell that applies, exchange by exchange, step by step.
inline std::vector<Cell> AllCells() {
    std::vector<Cell> cells;
    for (int e = 0; e < kExchanges; ++e)
        for (StepKind step : StepsOf(Exchange(e)))
            for (int fault = 0; fault < kFaults; ++fault)
                if (Applies(step, Fault(fault), Exchange(e)))
                    cells.push_back({Exchange(e), step, Fault(fault)});
    return cells;
}

inline const size_t kFileSize = 3000;

// The data file the runs send.
inline Bytes DataFile() { return lmtest::DataBytes(kFileSize, 167, 13); }

// What the printer receives in a complete run, write by write.
inline std::vector<Bytes> CleanRun(const Bytes& file) {
    using lmup::sim::hexBytes;
    const Bytes init = hexBytes("1b 40");
    return {init, hexBytes("00"),
            init, hexBytes("1b 69 53"),
            init, hexBytes("1b 69 61 01 55 0b 04 10"),
            init, hexBytes("1b 69 53"),
            init, hexBytes("1b 69 61 01"),
            init, file,
            init, hexBytes("1b 69 61 01 55 0b 03 10 07 56 32 2e 33 30 30 20 20"),
            init, hexBytes("1b 69 61 01 55 0b 04 10")};
}

enum class Outcome {
    kCompletes,    // the run goes on as if nothing happened
    kWaits,        // the window waits for the printer, no alert
    kEnds,         // the version decision's alert, then the program ends
    kUpdateFails,  // the update's alert; the window stays, Update active
    kUnchecked,    // the update went out, but the printer could not be asked what it holds
};

struct Expected {
    Outcome outcome;
    const char* key = nullptr;
    IOReturn code = 0;
    size_t writes = 0;  // successful writes of the first run: a prefix of CleanRun
};

// From the workflow's rules: a failed probe waits on; a failed status check or
// version query at the window's opening shows "TransmitError" with the link's
// code and ends; at the update, a failed status check shows "TransmitError",
// a failed send "UpdateError", and the window stays. The code is the failed
// step's: 0 when no printer matched or a reply did not come within its budget,
// the refusal's when a printer refused this user. A check after the stamp
// that gets no answer is told in the window, without an alert.
inline Expected Expect(Exchange e, StepKind step, Fault fault) {
    IOReturn code = 0;
    bool fails = true;
    switch (fault) {
        case kStall:
            code = step == kOpen ? 0 : kIOUSBPipeStalled;  // an unread identity matches nothing
            break;
        case kUnplug:
            code = step == kOpen ? 0 : kIOReturnNoDevice;
            break;
        case kRefusedOpen:
            code = kIOReturnNotPrivileged;
            break;
        case kRefusedAccess:
            code = kIOReturnNotPrivileged;  // passed over: not found, because it refused
            break;
        case kSplitReply:
            fails = false;
            break;
        default:  // the reply does not come whole within the budget
            code = 0;
            break;
    }
    // Writes done before the failure: two per earlier exchange, plus the ESC @
    // of this one when the open and that write went through. A halted or gone
    // pipe fails the ESC @ too, whose outcome the exchange ignores.
    size_t writes = size_t(e) * 2;
    if (step == kCommandWrite) writes += 1;
    if (step == kRead) writes += 2;
    if (!fails) return {Outcome::kCompletes, nullptr, 0, 16};
    switch (e) {
        case kCheck:
            return {Outcome::kUnchecked, nullptr, 0, writes};
        case kProbe:
            return {Outcome::kWaits, nullptr, 0, writes};
        case kStatus:
        case kVersion:
            return {Outcome::kEnds, "TransmitError", code, writes};
        case kUpdateStatus:
            return {Outcome::kUpdateFails, "TransmitError", code, writes};
        default:
            return {Outcome::kUpdateFails, "UpdateError", code, writes};
    }
}

// Arms the fault for one step, counting from a printer just plugged in: each
// exchange up to the update's status check opens the interface once and asks
// five control requests to identify it (device descriptor, three strings,
// device ID); every exchange writes ESC @ and its command, and the four with a
// reply read it in one read.
inline void Arm(lmup::sim::VirtualPrinter& printer, Exchange e, StepKind step, Fault fault) {
    using namespace lmup::sim;
    FaultPlan& f = printer.faults();
    const uint32_t exchange = uint32_t(e) + 1;
    const uint32_t firstControl = uint32_t(e) * 5 + 1;
    const uint32_t write = uint32_t(e) * 2 + (step == kCommandWrite ? 2 : 1);
    uint32_t reply = 0;
    if (HasReply(e)) reply = e == kStatus ? 1 : e == kVersion ? 2 : e == kUpdateStatus ? 3 : 4;
    switch (step) {
        case kOpen:
            if (fault == kStall) f.stall(kControlPipe, When::at(firstControl));
            if (fault == kUnplug) f.unplugAt(kControlPipe, firstControl);
            if (fault == kRefusedOpen) f.refuseOpen(kIOReturnNotPrivileged, When::at(exchange));
            if (fault == kRefusedAccess) f.failControl(kIOReturnNotPrivileged, When::at(firstControl));
            break;
        case kInitWrite:
        case kCommandWrite:
            if (fault == kStall) f.stall(kPrinterOutEndpoint, When::at(write));
            if (fault == kUnplug) f.unplugAt(kPrinterOutEndpoint, write);
            break;
        case kRead:
            if (fault == kStall) f.stall(kPrinterInEndpoint, When::at(reply));
            if (fault == kUnplug) f.unplugAt(kPrinterInEndpoint, reply);
            if (fault == kNoReply) f.dropReply(When::at(reply));
            if (fault == kShortReply) f.shortReply(5, When::at(reply));
            if (fault == kSplitReply) f.splitReply(4, When::at(reply));
            if (fault == kSplitPastBudget) f.splitReply(12, When::at(reply));
            if (fault == kLateReply) f.delayReply(11, When::at(reply));
            break;
    }
}

// Runs fn inside the application event loop; true when the program ended
// the loop itself, before the safety net of 100 turns did.
inline bool RunInLoop(std::function<void()> fn) {
    namespace ui = lmup::toolkit::test;
    auto turns = std::make_shared<int>(100);
    auto fired = std::make_shared<bool>(false);
    auto watch = std::make_shared<std::function<void()>>();
    *watch = [turns, fired, weak = std::weak_ptr<std::function<void()>>(watch)] {
        if (*turns < 0) return;
        if (--*turns > 0) {
            if (auto again = weak.lock()) ui::post(*again);
            return;
        }
        *fired = true;
        QuitApplicationEventLoop();
    };
    ui::post([fn = std::move(fn), watch] {
        fn();
        ui::post(*watch);
    });
    RunApplicationEventLoop();
    *turns = -1;
    return !*fired;
}

}  // namespace lmtest::cells
