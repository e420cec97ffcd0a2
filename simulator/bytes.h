// Byte strings for the virtual bus: hex literals for tests, descriptor encoding,
// and the 64-bit digest that stands in for the bytes of very large transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmup::sim {

using Bytes = std::vector<uint8_t>;

// "1b 40", "1B40" or "1b:40" all give {0x1b, 0x40}; characters other than hex
// digits separate nothing and are skipped, a trailing odd digit is dropped.
Bytes hexBytes(std::string_view hex);

// Hex pairs as a user types them, spaces between them optional; nothing
// when the text holds anything else or a lone digit.
std::optional<Bytes> bytesFromHex(std::string_view text);

// Bytes typed as text: printable ASCII as it stands, \xNN for any byte and
// \\ for a backslash; nothing when the text holds anything else. And back.
std::optional<Bytes> bytesFromEscaped(std::string_view text);
std::string escapedFromBytes(const Bytes& bytes);

// Lower-case hex, bytes separated by one space.
std::string toHex(const uint8_t* data, size_t length);
inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }

// Bytes of a text, as they stand.
Bytes textBytes(std::string_view text);

// A well-formed USB string descriptor (length, type 3, UTF-16LE) for UTF-8 text;
// malformed UTF-8 becomes U+FFFD. Texts too long for one descriptor are cut.
Bytes stringDescriptor(std::string_view utf8);

// A device ID as the printer class sends it: two big-endian length bytes that
// count themselves, then the text.
Bytes deviceIdBytes(std::string_view text);

// Fast non-cryptographic digest; equal bytes give equal digests.
uint64_t digest64(const void* data, size_t length);
inline uint64_t digest64(const Bytes& bytes) { return digest64(bytes.data(), bytes.size()); }

}  // namespace lmup::sim
