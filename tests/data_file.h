// Made-up paper data files: the bytes, and the file written. Byte i is
// (i * step + offset) mod 256; each test keeps its own step and offset, since
// the recordings made with a file replay only with the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace lmtest {

inline std::vector<uint8_t> DataBytes(size_t size, unsigned step, unsigned offset) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t((i * step + offset) & 0xff);
    return bytes;
}

// The bytes, handed back for the test to compare with what the printer got.
inline std::vector<uint8_t> WriteDataFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

}  // namespace lmtest
