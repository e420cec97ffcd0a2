// Wire log entries handed to the decoded trace.
#include "simulator/wire_trace.h"

namespace lmup::sim {
namespace {

trace::TransferKind kindOf(WireKind kind) {
    switch (kind) {
        case WireKind::Plug:
            return trace::TransferKind::Plug;
        case WireKind::Unplug:
            return trace::TransferKind::Unplug;
        case WireKind::Open:
            return trace::TransferKind::Open;
        case WireKind::Close:
            return trace::TransferKind::Close;
        case WireKind::SetAlternate:
            return trace::TransferKind::SetAlternate;
        case WireKind::Control:
            return trace::TransferKind::Control;
        case WireKind::BulkOut:
            return trace::TransferKind::BulkOut;
        case WireKind::BulkIn:
            return trace::TransferKind::BulkIn;
        case WireKind::PipeStatus:
            break;
    }
    return trace::TransferKind::PipeStatus;
}

}  // namespace

trace::Transfer transferOf(const WireEntry& e) {
    trace::Transfer t;
    t.kind = kindOf(e.kind);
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
