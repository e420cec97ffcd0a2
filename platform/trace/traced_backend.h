// The program's own trace (--verbose, LMUP_DEBUG=1): a backend that passes
// every call to the one it wraps and writes each transfer, claim and setting
// as one decoded line, the same line the virtual printer's wire log shows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/usb/backend.h"

namespace lmup::trace {

class TracedBackend final : public usb::Backend {
public:
    using Sink = std::function<void(const std::string& line)>;
    TracedBackend(usb::Backend* inner, Sink sink);

    IOReturn listInterfaces(std::vector<usb::ServiceKey>& out) override;
    IOReturn createInterface(const usb::ServiceKey& key, std::unique_ptr<usb::Interface>& out) override;
    bool watchArrivals(std::function<void()> arrived) override;  // passed through, untraced

    struct State;

private:
    std::shared_ptr<State> mState;
};

// Wraps the backend installed now, for the rest of the run, writing to stderr.
void traceToStandardError();

}  // namespace lmup::trace
