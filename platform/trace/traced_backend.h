// The program's own trace (--verbose, LMUP_DEBUG=1): a backend that passes
// every call to the one it wraps and writes each transfer, claim and setting
// as one decoded line, the same line the virtual printer's wire log shows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/usb/backend.h"
#include "platform/usb/names.h"
#include "platform/usb/usb.h"

namespace lmup::trace {

// Also traced: what the wrapped backend tells its observer of (the transfers
// it makes of its own accord, the devices it passes over), each where it
// happens among the calls' own lines. An observer set on this backend is told
// of the same, after the trace, so another wrapper can stand around it.
class TracedBackend final : public usb::Backend {
public:
    using Sink = std::function<void(const std::string& line)>;
    TracedBackend(usb::Backend* inner, Sink sink);
    ~TracedBackend() override;
    TracedBackend(const TracedBackend&) = delete;
    TracedBackend& operator=(const TracedBackend&) = delete;

    IOReturn listInterfaces(std::vector<usb::ServiceKey>& out) override;
    IOReturn createInterface(const usb::ServiceKey& key, std::unique_ptr<usb::Interface>& out) override;
    bool watchArrivals(std::function<void()> arrived) override;  // passed through, untraced
    IOReturn describeInterface(const usb::ServiceKey& key,
                               usb::InterfaceDescription& out) override;  // the same
    void setObserver(usb::Observer* observer) override;
    const char* name() const override;  // the wrapped backend's

    struct State;

private:
    std::shared_ptr<State> mState;
};

// Wraps the backend installed now, for the rest of the run, writing to stderr.
void traceToStandardError();

// Whether a trace is being written (a TracedBackend exists): what only the
// trace needs is worked out only then.
bool tracing();
// The trace's line for an interface the program's walk went past, and why
// (another maker, with the name it gives); nothing while no trace is written. `where`
// null: its place is not known; `interface` below 0: nor its number.
void passedOver(const UsbPlace* where, int interface, std::string_view why);
// A place as the program's USB services give it, named where the USB layer names it.
using usb::placeName;

}  // namespace lmup::trace
