// The printer's commands as they cross the bulk OUT pipe: what one transfer
// of these bytes is, for the virtual printer that answers it and for the
// decoded trace of the transfers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmup::trace {

constexpr size_t kStatusReplyLength = 32;
constexpr size_t kVersionReplyLength = 8;

// What the printer makes of one bulk OUT transfer.
enum class Command : uint8_t {
    Initialise,            // 1B 40
    Probe,                 // 00
    StatusRequest,         // 1B 69 53
    VersionQuery,          // 55 0B 04 10
    PrefixedVersionQuery,  // 1B 69 61 01 55 0B 04 10
    Prefix,                // 1B 69 61 01
    VersionStamp,          // 1B 69 61 01 55 0B 03 10 07 <6 chars> 20 20
    DataBlock,             // anything else
};

// What the printer makes of one bulk OUT transfer of these bytes.
Command classifyCommand(const uint8_t* data, size_t length);

// A command that the printer answers with a reply to read.
bool isQuery(Command command);

}  // namespace lmup::trace
