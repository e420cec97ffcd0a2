// The printer lmup-sim attaches, which tells its host of every command, and
// the SHA-256 that names the blocks it receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/trace/sha256.h"
#include "simulator/printer.h"

namespace lmup::sim {

// Lower-case hex SHA-256, so that a block received can be checked against a
// file with sha256sum: the one the recordings name blocks by.
using trace::sha256Hex;

// The printer lmup-sim attaches. It tells its host each command as it arrives,
// before acting on it, so that faults meant for one exchange are put in place
// just in time; and it keeps the size and SHA-256 of every data block.
class SimPrinter : public VirtualPrinter {
public:
    using VirtualPrinter::VirtualPrinter;

    struct Received {
        uint64_t length;
        std::string sha256;
    };
    void setCommandHook(std::function<void(Command)> hook) { mHook = std::move(hook); }
    std::deque<Received>& received() { return mReceived; }  // oldest first; the host takes them

protected:
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override;

private:
    std::function<void(Command)> mHook;
    std::deque<Received> mReceived;
};

}  // namespace lmup::sim
