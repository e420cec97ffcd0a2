// The printer lmup-sim attaches: its command hook and the digests of what it received.
#include "simulator/sim_printer.h"

#include <algorithm>
#include <future>
#include <memory>
#include <system_error>

namespace lmup::sim {
namespace {
constexpr uint32_t kDigestAsideFrom = 4u << 20;
}

void SimPrinter::bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) {
    const Command command = classifyCommand(data, length);
    if (interface == printerInterface() && mHook) mHook(command);
    const bool block = interface == printerInterface() && command == Command::DataBlock;
    // A large block's SHA-256 is made beside the printer's own pass over it;
    // the bytes stay the caller's until this returns.
    std::future<std::string> digest;
    if (block && length >= kDigestAsideFrom) {
        try {
            digest = std::async(std::launch::async, [data, length] { return sha256Hex(data, length); });
        } catch (const std::system_error&) {
            // No thread to be had: made here after the pass instead.
        }
    }
    VirtualPrinter::bulkOut(interface, endpoint, data, length);
    if (block) {
        mReceived.push_back({length, digest.valid() ? digest.get() : sha256Hex(data, length)});
        if (mReceived.size() > 64) mReceived.pop_front();  // the host takes them on every poll
    }
}

}  // namespace lmup::sim
