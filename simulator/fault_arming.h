// The faults lmup-sim's panel arms: what each does, which exchange it hits,
// and how it becomes rules of the device's FaultPlan.
#pragma once

#include <cstdint>
#include <vector>

#include "simulator/faults.h"
#include "simulator/printer.h"
#include "simulator/wire_log.h"

namespace lmup::sim {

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
    // The version stamp is taken and the stored version stays: later queries answer the old one.
    StampNotStored,
};

// Which exchange a fault hits. A fault for one exchange is gone once the
// program has dealt with it (the next turn of the event loop after it hit).
enum class FaultScope : uint8_t {
    NextExchange,
    VersionQuery,  // the exchange that reads the stored version
    DataBlock,     // the exchange that carries the paper data
    // Everything after the version stamp until the exchange is over: the check the
    // program makes of the stored version, however often it asks.
    AfterStamp,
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

class FaultArming {
public:
    // False when the fault cannot hit that exchange.
    bool arm(SimFault fault, FaultScope scope, uint32_t amount = 0);
    void clear() { mArmed.clear(); }
    const std::vector<ArmedFault>& armed() const { return mArmed; }

    // The rules of faults that wait for their exchange, laid afresh; a halt
    // whose exchange is over goes with the old ones.
    void layStandingRules(FaultPlan& plan) const;
    // As a command reaches the printer, before it acts on it: faults meant for
    // the version query or the data block go into its plan just in time.
    void onCommand(Command command, FaultPlan& printerPlan);
    // A transfer of the device on the cable: a failure marks the fault it shows.
    void noteHit(const WireEntry& entry);
    // Drops the faults that hit; true when any went.
    bool retireHit();

private:
    std::vector<ArmedFault> mArmed;
};

}  // namespace lmup::sim
