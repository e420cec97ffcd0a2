// Wire log entries handed to the decoded trace.
#include "simulator/wire_trace.h"

namespace lmup::sim {

trace::Transfer transferOf(const WireEntry& e) {
    trace::Transfer t;
    t.kind = e.kind;
    t.result = e.result;
    t.deviceName = e.deviceName;
    t.interface = e.interface;
    t.endpoint = e.endpoint;
    t.value = e.value;
    t.setup = e.setup;
    t.length = e.length;
    t.bytes = e.bytes.data();
    t.size = e.bytes.size();
    return t;
}

}  // namespace lmup::sim
