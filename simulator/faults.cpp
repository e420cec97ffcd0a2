// Fault rules of a virtual device and the step counters they are matched against.
#include "simulator/faults.h"

#include <algorithm>

namespace lmup::sim {

// Matches faults to device activity by counting. Adding a rule records the counter that its kind
// and target select, and a lookup compares the distance counted since then with the rule's step. A
// caller therefore counts a step first and then asks for its fault; only halted() looks one step
// ahead. Halts are also kept as flags apart from the rules, so clearHalt() has to deal with both.
FaultPlan::Domain FaultPlan::domainOf(FaultKind kind, uint8_t target) const {
    switch (kind) {
        case FaultKind::Stall:
        case FaultKind::FailWrite:
        case FaultKind::SlowWrite:
        case FaultKind::FailRead:
        case FaultKind::Unplug:
        case FaultKind::FailControl:
            return target == kAnyPipe ? kAnyTransfer : kPipe;
        case FaultKind::RefuseOpen:
            return target == kAnyInterface ? kAnyOpen : kOpen;
        case FaultKind::FailCreate:
            return target == kAnyInterface ? kAnyCreate : kCreate;
        case FaultKind::IgnoreStamp:
            return kStamp;
        default:
            return kReply;
    }
}

// add() takes a rule's base from here while the lookups read the counters directly, so both must
// settle on the same counter for a kind and target, or hits() would subtract unrelated counts.
uint32_t FaultPlan::counter(Domain domain, uint8_t target) const {
    switch (domain) {
        case kPipe:
            return mPipeSteps[target];
        case kAnyTransfer:
            return mAnyTransferSteps;
        case kOpen:
            return mOpenSteps[target];
        case kAnyOpen:
            return mAnyOpenSteps;
        case kCreate:
            return mCreateSteps[target];
        case kAnyCreate:
            return mAnyCreateSteps;
        case kReply:
            return mReplySteps;
        case kStamp:
            return mStampSteps;
    }
    return 0;
}

// With base 5 and step 2, count 6 misses, 7 hits, and 8 hits only when the rule is onward. The
// unsigned difference stays right when a counter wraps past zero.
bool FaultPlan::hits(const FaultRule& rule, uint32_t count) {
    const uint32_t relative = count - rule.base;
    return rule.when.onward ? relative >= rule.when.step : relative == rule.when.step;
}

FaultPlan& FaultPlan::add(FaultKind kind, uint8_t target, When when, IOReturn code, uint32_t amount) {
    if (when.step == 0) when.step = 1;  // step 0 is the past: read it as the next one
    mRules.push_back({kind, target, when, counter(domainOf(kind, target), target), code, amount});
    return *this;
}

FaultPlan& FaultPlan::stall(uint8_t endpoint, When when) {
    return add(FaultKind::Stall, endpoint, when, kIOUSBPipeStalled, 0);
}
FaultPlan& FaultPlan::failWrite(uint8_t endpoint, IOReturn code, When when) {
    return add(FaultKind::FailWrite, endpoint, when, code, 0);
}
FaultPlan& FaultPlan::slowWrite(uint8_t endpoint, uint32_t bytesPerTick, When when) {
    return add(FaultKind::SlowWrite, endpoint, when, kIOUSBTransactionTimeout, bytesPerTick);
}
FaultPlan& FaultPlan::failRead(uint8_t endpoint, IOReturn code, When when) {
    return add(FaultKind::FailRead, endpoint, when, code, 0);
}
FaultPlan& FaultPlan::unplugAt(uint8_t endpoint, uint32_t step) {
    return add(FaultKind::Unplug, endpoint, When::at(step), kIOReturnNoDevice, 0);
}
FaultPlan& FaultPlan::failControl(IOReturn code, When when) {
    return add(FaultKind::FailControl, kControlPipe, when, code, 0);
}
FaultPlan& FaultPlan::refuseOpen(IOReturn code, When when, uint8_t interface) {
    return add(FaultKind::RefuseOpen, interface, when, code, 0);
}
FaultPlan& FaultPlan::failCreateInterface(IOReturn code, When when, uint8_t interface) {
    return add(FaultKind::FailCreate, interface, when, code, 0);
}
// Reply and stamp rules have no target, but find() still compares it, so the 0 stored here must
// equal the 0 that replyFault() and stampFault() pass.
FaultPlan& FaultPlan::dropReply(When when) { return add(FaultKind::DropReply, 0, when, 0, 0); }
FaultPlan& FaultPlan::splitReply(uint32_t reads, When when) {
    return add(FaultKind::SplitReply, 0, when, 0, reads);
}
FaultPlan& FaultPlan::shortReply(uint32_t bytes, When when) {
    return add(FaultKind::ShortReply, 0, when, 0, bytes);
}
FaultPlan& FaultPlan::delayReply(uint32_t reads, When when) {
    return add(FaultKind::DelayReply, 0, when, 0, reads);
}
FaultPlan& FaultPlan::ignoreStamp(When when) { return add(FaultKind::IgnoreStamp, 0, when, 0, 0); }

void FaultPlan::clear() {
    mRules.clear();
    mHalted.fill(false);
}

void FaultPlan::clearHalt(uint8_t endpoint) {
    mHalted[endpoint] = false;
    // A stall rule whose step has come would halt the pipe again at once.
    std::erase_if(mRules, [&](const FaultRule& r) {
        // The + 1 tests the next transfer: with base 3 and step 2, the rule stays at counter 3 and
        // goes at counter 4. Stalls still to come are kept. A due kAnyPipe rule goes whichever
        // endpoint is cleared.
        return r.kind == FaultKind::Stall && (r.target == endpoint || r.target == kAnyPipe) &&
               counter(domainOf(r.kind, r.target), r.target) + 1 - r.base >= r.when.step;
    });
}

uint32_t FaultPlan::countTransfer(uint8_t endpoint) {
    ++mAnyTransferSteps;
    return ++mPipeSteps[endpoint];
}

uint32_t FaultPlan::countOpen(uint8_t interface) {
    ++mAnyOpenSteps;
    return ++mOpenSteps[interface];
}

uint32_t FaultPlan::countCreate(uint8_t interface) {
    ++mAnyCreateSteps;
    return ++mCreateSteps[interface];
}

uint32_t FaultPlan::countReply() { return ++mReplySteps; }

uint32_t FaultPlan::countStamp() { return ++mStampSteps; }

const FaultRule* FaultPlan::find(FaultKind kind, uint8_t target, uint32_t count) const {
    // Newest first, so a later rule overrides an earlier one for the same target. The pointer
    // returned leads into mRules and lasts only until the rules change.
    for (auto it = mRules.rbegin(); it != mRules.rend(); ++it) {
        if (it->kind == kind && it->target == target && hits(*it, count)) return &*it;
    }
    return nullptr;
}

// A rule for this very endpoint wins over a kAnyPipe rule, even one added later.
const FaultRule* FaultPlan::transferFault(FaultKind kind, uint8_t endpoint) const {
    if (const FaultRule* r = find(kind, endpoint, mPipeSteps[endpoint])) return r;
    return find(kind, kAnyPipe, mAnyTransferSteps);
}

const FaultRule* FaultPlan::interfaceFault(FaultKind kind, uint8_t interface) const {
    const bool open = kind == FaultKind::RefuseOpen;
    if (const FaultRule* r = find(kind, interface, open ? mOpenSteps[interface] : mCreateSteps[interface]))
        return r;
    return find(kind, kAnyInterface, open ? mAnyOpenSteps : mAnyCreateSteps);
}

const FaultRule* FaultPlan::replyFault(FaultKind kind) const { return find(kind, 0, mReplySteps); }

const FaultRule* FaultPlan::stampFault(FaultKind kind) const { return find(kind, 0, mStampSteps); }

bool FaultPlan::halted(uint8_t endpoint) const {
    if (mHalted[endpoint]) return true;
    // Looks ahead without counting, so asking for the state uses up no step. A When::at stall
    // stops matching once its transfer is counted; from then on only the flag set by halt() keeps
    // the pipe halted.
    return find(FaultKind::Stall, endpoint, mPipeSteps[endpoint] + 1) ||
           find(FaultKind::Stall, kAnyPipe, mAnyTransferSteps + 1);
}

}  // namespace lmup::sim
