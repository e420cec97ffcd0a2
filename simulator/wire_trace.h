// A wire log entry as the decoded trace takes it: the same fields, the bytes
// not copied.
#pragma once

#include "platform/trace/transfer_text.h"
#include "simulator/wire_log.h"

namespace lmup::sim {

trace::Transfer transferOf(const WireEntry& entry);

}  // namespace lmup::sim
