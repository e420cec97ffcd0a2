// Finds the resources folder relative to the executable, so the program runs
// from the build tree and from an install prefix alike.
#include "platform/resources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace lmup::resources {
namespace {
std::string gRoot;

// readlink() adds no terminator, so the path is built from the count it returned. On failure the
// folder is ".", which makes the search relative to the working directory.
std::string exeDir() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return ".";
    std::string p(buf.data(), size_t(n));
    auto slash = p.rfind('/');
    // "/opt/lmup/bin/lmup" gives "/opt/lmup/bin"; "/lmup" gives an empty string, to which root()
    // adds "/resources", still a valid path.
    return slash == std::string::npos ? "." : p.substr(0, slash);
}
}  // namespace

std::string root() {
    if (!gRoot.empty()) return gRoot;
    // The variable is taken as it stands, without a check that the folder exists; missingFiles()
    // is what shows a wrong value.
    if (const char* env = std::getenv("LMUP_RESOURCES"); env && *env) return env;
    std::string dir = exeDir();
    for (const std::string& candidate : {dir + "/resources", dir + "/../share/lmup/resources"}) {
        if (isFolder(candidate)) return candidate;
    }
    // Neither candidate is a folder here, so a caller still gets a path to name, and
    // missingFiles() then lists every needed file.
    return dir + "/resources";
}

void setRoot(const std::string& path) { gRoot = path; }

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> missingFiles() {
    static const char* const kNeeded[] = {"main/MenuBar.ui", "main/SelectDialog.ui", "main/MainWindow.ui",
                                          "main/ProgressBarWindow.ui", "strings/lmup_en.qm"};
    const std::string folder = root();
    std::vector<std::string> missing;
    for (const char* name : kNeeded) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0)
            missing.emplace_back(name);
    }
    return missing;
}

}  // namespace lmup::resources
