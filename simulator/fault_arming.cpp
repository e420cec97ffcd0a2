// Faults armed from the panel, turned into the device's fault plan: standing
// rules laid at once, rules for one exchange laid as its command arrives, and
// each fault retired once the exchange it was meant for is over.
#include "simulator/fault_arming.h"

#include <algorithm>

#include "simulator/printer.h"

namespace lmup::sim {

using trace::isQuery;

bool faultApplies(SimFault fault, FaultScope scope) {
    switch (scope) {
        case FaultScope::NextExchange:
        case FaultScope::UntilCleared:
            return fault != SimFault::UnplugDuringData;
        case FaultScope::VersionQuery:
            return fault == SimFault::StallIn || fault == SimFault::NoReply || fault == SimFault::SlowReply ||
                   fault == SimFault::ShortReply;
        case FaultScope::DataBlock:
            // The data block goes on the connection the update's status check
            // opened: there is no open for it to refuse.
            return fault == SimFault::StallOut || fault == SimFault::UnplugDuringData;
        case FaultScope::AfterStamp:
            // The check goes on the connection the stamp came on: nothing is opened for it.
            return fault == SimFault::StallOut || fault == SimFault::StallIn || fault == SimFault::NoReply ||
                   fault == SimFault::SlowReply || fault == SimFault::ShortReply;
    }
    return false;
}

bool faultTakesAmount(SimFault fault) {
    return fault == SimFault::SlowReply || fault == SimFault::ShortReply;
}

namespace {

bool isReplyFault(SimFault fault) {
    return fault == SimFault::NoReply || fault == SimFault::SlowReply || fault == SimFault::ShortReply;
}

void installRule(FaultPlan& plan, const ArmedFault& f, When when) {
    switch (f.fault) {
        case SimFault::StallOut:
            plan.stall(kPrinterOutEndpoint, when);
            break;
        case SimFault::StallIn:
            plan.stall(kPrinterInEndpoint, when);
            break;
        case SimFault::NoReply:
            plan.dropReply(when);
            break;
        case SimFault::SlowReply:
            plan.delayReply(f.amount, when);
            break;
        case SimFault::ShortReply:
            plan.shortReply(f.amount, when);
            break;
        case SimFault::UnplugDuringData:
            // Next on the OUT pipe come the 1B 40 that opens the data exchange, then the data.
            plan.unplugAt(kPrinterOutEndpoint, 2);
            break;
        case SimFault::RefuseAccess:
            plan.failControl(kIOReturnNotPrivileged, when).refuseOpen(kIOReturnNotPrivileged, when);
            break;
        case SimFault::Busy:
            plan.refuseOpen(kIOReturnExclusiveAccess, when);
            break;
        case SimFault::StampNotStored:
            plan.ignoreStamp(when);
            break;
    }
}

}  // namespace

bool FaultArming::arm(SimFault fault, FaultScope scope, uint32_t amount) {
    if (!faultApplies(fault, scope)) return false;
    mArmed.push_back({fault, scope, amount, false});
    return true;
}

bool FaultArming::retireHit() {
    const size_t before = mArmed.size();
    std::erase_if(mArmed, [](const ArmedFault& f) { return f.hit; });
    return mArmed.size() != before;
}

// The rules of faults that wait for their exchange, laid afresh; a halt whose
// exchange is over goes with the old ones.
void FaultArming::layStandingRules(FaultPlan& plan) const {
    plan.clear();
    for (const ArmedFault& f : mArmed) {
        if (f.hit) continue;
        if (f.scope == FaultScope::UntilCleared) {
            installRule(plan, f, When::always());
        } else if (f.scope == FaultScope::NextExchange) {
            // A reply fault takes the next reply; access faults last the whole
            // exchange, which may open the printer twice.
            const bool whole = f.fault == SimFault::RefuseAccess || f.fault == SimFault::Busy;
            installRule(plan, f, whole ? When::from(1) : When::at(1));
        }
    }
}

// Runs inside the exchange, as the command arrives and before the printer acts on it.
void FaultArming::onCommand(Command command, FaultPlan& printerPlan) {
    for (ArmedFault& f : mArmed) {
        if (f.hit) continue;
        const bool stamp = command == Command::VersionStamp;
        if (f.scope == FaultScope::NextExchange && isReplyFault(f.fault) && isQuery(command)) {
            f.hit = true;
        } else if (f.scope == FaultScope::NextExchange && f.fault == SimFault::StampNotStored && stamp) {
            f.hit = true;  // its rule, laid for the next stamp, takes this one
        } else if (f.scope == FaultScope::AfterStamp && stamp) {
            // Every query and read of the check, until the poll after the exchange.
            installRule(printerPlan, f, When::always());
            f.hit = true;
        } else if (f.scope == FaultScope::VersionQuery &&
                   (command == Command::VersionQuery || command == Command::PrefixedVersionQuery)) {
            installRule(printerPlan, f, When::at(1));
            f.hit = true;
        } else if (f.scope == FaultScope::DataBlock && command == Command::Prefix) {
            // The update sends the prefix alone just before the exchange that carries the data:
            // 1B 40 comes first there (step 1), then the data (step 2).
            const bool access = f.fault == SimFault::RefuseAccess || f.fault == SimFault::Busy;
            installRule(printerPlan, f, access ? When::from(1) : When::at(2));
            f.hit = true;
        }
    }
}

void FaultArming::noteHit(const WireEntry& e) {
    if (e.ok()) return;
    for (ArmedFault& f : mArmed) {
        if (f.hit || f.scope != FaultScope::NextExchange) continue;
        switch (f.fault) {
            case SimFault::StallOut:
                f.hit = e.result == kIOUSBPipeStalled && e.endpoint == kPrinterOutEndpoint;
                break;
            case SimFault::StallIn:
                f.hit = e.result == kIOUSBPipeStalled && e.endpoint == kPrinterInEndpoint;
                break;
            case SimFault::RefuseAccess:
                f.hit = e.result == kIOReturnNotPrivileged;
                break;
            case SimFault::Busy:
                f.hit = e.kind == WireKind::Open && e.result == kIOReturnExclusiveAccess;
                break;
            default:
                break;
        }
    }
}

}  // namespace lmup::sim
