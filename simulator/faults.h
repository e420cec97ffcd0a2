// Faults a virtual device takes: stalled pipes, failing transfers, refused access,
// failing interface creation, unplugging mid-exchange, late, split, short or
// missing replies, and version stamps not stored. Steps count from the moment a
// fault is added.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/usb/return_codes.h"

namespace lmup::sim {

constexpr uint8_t kControlPipe = 0x00;   // the default pipe, as an endpoint address
constexpr uint8_t kAnyPipe = 0xff;       // every transfer of the device, control ones included
constexpr uint8_t kAnyInterface = 0xff;  // every interface of the device

// Which steps a fault hits: the n-th one counted from when the fault is added
// (1 is the next), once or from then on.
struct When {
    uint32_t step = 1;
    bool onward = true;
    static When at(uint32_t n) { return {n, false}; }
    static When from(uint32_t n) { return {n, true}; }
    static When always() { return {1, true}; }
};

enum class FaultKind : uint8_t {
    Stall,        // pipe halted: pipeStatus and the transfer give kIOUSBPipeStalled
    FailWrite,    // bulk OUT transfer returns a code, nothing reaches the device
    FailRead,     // bulk IN transfer returns a code, nothing is delivered
    Unplug,       // the device leaves the bus as the transfer starts
    FailControl,  // control request returns a code (refused access: kIOReturnNotPrivileged)
    RefuseOpen,   // open() returns a code (taken by someone else: kIOReturnExclusiveAccess)
    FailCreate,   // createInterface returns a code for this service
    DropReply,    // the reply is never delivered
    SplitReply,   // the reply comes over `amount` reads
    ShortReply,   // only the first `amount` bytes of the reply come, then nothing
    DelayReply,   // the first `amount` reads after the reply is ready deliver nothing
    SlowWrite,    // bulk OUT: the device takes `amount` bytes per tick (0: none at all)
    IgnoreStamp,  // a version stamp is taken but the stored version stays
};

struct FaultRule {
    FaultKind kind;
    uint8_t target;  // endpoint address (transfer faults) or interface number; unused for replies
    When when;
    uint32_t base;  // counter value when the rule was added
    IOReturn code;
    uint32_t amount;
};

class FaultPlan {
public:
    // Transfer faults; `endpoint` is the endpoint address (0x01 OUT 1, 0x82 IN 2), or
    // kAnyPipe. Steps count transfers on that pipe. A stall halts the pipe from its
    // step on, pipeStatus included, and the halt stays until clearHalt() or clear(),
    // as a real halted pipe does; so When::at and When::from mean the same for it.
    FaultPlan& stall(uint8_t endpoint, When when = When::always());
    FaultPlan& failWrite(uint8_t endpoint, IOReturn code, When when = When::always());
    FaultPlan& failRead(uint8_t endpoint, IOReturn code, When when = When::always());
    FaultPlan& unplugAt(uint8_t endpoint, uint32_t step);
    // The device takes a write's bytes at `bytesPerTick` (1/60 s) on the tick
    // counter; 0 takes nothing, so the write times out after 5 s.
    FaultPlan& slowWrite(uint8_t endpoint, uint32_t bytesPerTick, When when = When::always());
    // Steps count control requests to the device.
    FaultPlan& failControl(IOReturn code, When when = When::always());
    // Steps count open() calls (createInterface calls) on that interface, or on any.
    FaultPlan& refuseOpen(IOReturn code = kIOReturnExclusiveAccess, When when = When::always(),
                          uint8_t interface = kAnyInterface);
    FaultPlan& failCreateInterface(IOReturn code, When when = When::always(),
                                   uint8_t interface = kAnyInterface);
    // Reply faults; steps count the replies the device makes.
    FaultPlan& dropReply(When when = When::always());
    FaultPlan& splitReply(uint32_t reads, When when = When::always());
    FaultPlan& shortReply(uint32_t bytes, When when = When::always());
    FaultPlan& delayReply(uint32_t reads, When when = When::always());
    // The printer takes a version stamp (the transfer succeeds and the wire log
    // shows it) but keeps the version it stored, which later queries answer.
    // Steps count the version stamps it receives.
    FaultPlan& ignoreStamp(When when = When::always());

    void clear();  // rules and halts go; counters keep counting
    void clearHalt(uint8_t endpoint);
    bool empty() const { return mRules.empty(); }
    const std::vector<FaultRule>& rules() const { return mRules; }

    // Used by the bus and the devices. count*() starts a step and returns its number;
    // the lookups return the last matching rule, or null.
    uint32_t countTransfer(uint8_t endpoint);  // also advances the kAnyPipe counter
    uint32_t countOpen(uint8_t interface);
    uint32_t countCreate(uint8_t interface);
    uint32_t countReply();
    uint32_t countStamp();
    const FaultRule* transferFault(FaultKind kind, uint8_t endpoint) const;  // for the step just counted
    const FaultRule* interfaceFault(FaultKind kind, uint8_t interface) const;
    const FaultRule* replyFault(FaultKind kind) const;
    const FaultRule* stampFault(FaultKind kind) const;
    // Halted now, or would the next transfer on the pipe hit a stall rule?
    bool halted(uint8_t endpoint) const;
    void halt(uint8_t endpoint) { mHalted[endpoint] = true; }

private:
    enum Domain : uint8_t { kPipe, kAnyTransfer, kOpen, kAnyOpen, kCreate, kAnyCreate, kReply, kStamp };
    uint32_t counter(Domain domain, uint8_t target) const;
    static bool hits(const FaultRule& rule, uint32_t count);
    FaultPlan& add(FaultKind kind, uint8_t target, When when, IOReturn code, uint32_t amount);
    Domain domainOf(FaultKind kind, uint8_t target) const;
    const FaultRule* find(FaultKind kind, uint8_t target, uint32_t count) const;

    std::vector<FaultRule> mRules;
    std::array<uint32_t, 256> mPipeSteps{};
    std::array<uint32_t, 256> mOpenSteps{};
    std::array<uint32_t, 256> mCreateSteps{};
    std::array<bool, 256> mHalted{};
    uint32_t mAnyTransferSteps = 0;
    uint32_t mAnyOpenSteps = 0;
    uint32_t mAnyCreateSteps = 0;
    uint32_t mReplySteps = 0;
    uint32_t mStampSteps = 0;
};

}  // namespace lmup::sim
