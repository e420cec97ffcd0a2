// One bulk OUT transfer classified as the printer does: exact bytes, one
// command per transfer.
#include "platform/trace/printer_commands.h"

#include <algorithm>
#include <cstring>

namespace lmup::trace {
namespace {

// A transfer is compared whole, its length first and then its bytes, and one that matches no
// command is a DataBlock. Since no two commands share both length and bytes, the tests in
// classifyCommand could run in another order with the same result.
constexpr uint8_t kInitialise[] = {0x1b, 0x40};
constexpr uint8_t kStatusRequest[] = {0x1b, 0x69, 0x53};
constexpr uint8_t kVersionQuery[] = {0x55, 0x0b, 0x04, 0x10};
constexpr uint8_t kPrefix[] = {0x1b, 0x69, 0x61, 0x01};
constexpr uint8_t kStampHead[] = {0x1b, 0x69, 0x61, 0x01, 0x55, 0x0b, 0x03, 0x10, 0x07};
constexpr size_t kStampLength = 17;

template <size_t N>
bool is(const uint8_t* data, uint32_t length, const uint8_t (&command)[N]) {
    return length == N && std::memcmp(data, command, N) == 0;
}

bool isPrefixedQuery(const uint8_t* data, uint32_t length) {
    return length == 8 && std::memcmp(data, kPrefix, 4) == 0 && std::memcmp(data + 4, kVersionQuery, 4) == 0;
}

// Nine head bytes, six characters that are not checked, then two spaces at 15 and 16: 9 + 6 + 2 =
// 17.
bool isStamp(const uint8_t* data, uint32_t length) {
    return length == kStampLength && std::memcmp(data, kStampHead, sizeof kStampHead) == 0 &&
           data[15] == 0x20 && data[16] == 0x20;
}

}  // namespace

Command classifyCommand(const uint8_t* data, size_t length) {
    const auto n = uint32_t(std::min<size_t>(length, UINT32_MAX));
    // A length beyond 32 bits was clamped above and so differs here; a plain cast could have
    // shrunk it to a command's length. An empty transfer ends as DataBlock without a byte being
    // read, because the length is tested before the data.
    if (n != length) return Command::DataBlock;
    if (is(data, n, kInitialise)) return Command::Initialise;
    if (n == 1 && data[0] == 0x00) return Command::Probe;
    if (is(data, n, kStatusRequest)) return Command::StatusRequest;
    if (is(data, n, kVersionQuery)) return Command::VersionQuery;
    if (isPrefixedQuery(data, n)) return Command::PrefixedVersionQuery;
    if (is(data, n, kPrefix)) return Command::Prefix;
    if (isStamp(data, n)) return Command::VersionStamp;
    return Command::DataBlock;
}

bool isQuery(Command c) {
    return c == Command::StatusRequest || c == Command::VersionQuery || c == Command::PrefixedVersionQuery;
}

}  // namespace lmup::trace
