// A complete update reads its data file from the working folder: the
// benchmarks make a temporary one, write a stand-in of the size measured, and
// remove the folder afterwards.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace lmbench {

class DataFolder {
public:
    DataFolder() {
        char tmpl[] = "/tmp/lmup-bench-XXXXXX";
        if (!getcwd(mOld, sizeof mOld)) mOld[0] = '\0';
        if (mkdtemp(tmpl) && chdir(tmpl) == 0) mPath = tmpl;
    }
    ~DataFolder() {
        // Only a folder this object made, and only once it has left it.
        if (mPath.empty() || !mOld[0] || chdir(mOld) != 0) return;
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

private:
    std::string mPath;
    char mOld[4096] = {};
};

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
