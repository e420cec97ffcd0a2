// The languages the program has: one built string table, lmup_<language>.qm
// under the resources' strings/, is one language. Tests that hold for every
// language loop over these, so a new table is tested without a test changed.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/resources.h"

namespace lmtest {

// English first (every language falls back to it), then the others by name.
inline std::vector<std::string> Languages() {
    std::vector<std::string> found;
    std::error_code error;
    const std::string prefix = "lmup_", suffix = ".qm";
    for (const auto& entry :
         std::filesystem::directory_iterator(lmup::resources::root() + "/strings", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix))
            found.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    }
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return a == "en" ? b != "en" : b == "en" ? false : a < b;
    });
    // None found means no tables built where the tests look: a loop over
    // nothing would pass, so stop here.
    if (found.empty() || found.front() != "en") {
        std::fprintf(stderr, "no lmup_en.qm under %s/strings\n", lmup::resources::root().c_str());
        std::abort();
    }
    return found;
}

}  // namespace lmtest
