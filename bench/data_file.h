// A complete update reads its data file from the working folder: the
// benchmarks run in one of their own (lmtest::WorkingFolder) and write there a
// stand-in of the size measured.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <vector>

namespace lmbench {

inline void WriteDataFile(size_t size, const char* name = "lmd3100v.bin") {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 2654435761u) >> 13);
    for (size_t left = size; left > 0;) {
        size_t n = std::min(left, chunk.size());
        out.write(chunk.data(), std::streamsize(n));
        left -= n;
    }
}

}  // namespace lmbench
