// A working folder of a test's or benchmark's own: the program reads its data
// files from the working directory, so each run gets a fresh, empty one under
// /tmp, and leaves nothing there afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace lmtest {

class WorkingFolder {
public:
    // Makes /tmp/lmup-<name>-XXXXXX and enters it.
    explicit WorkingFolder(const std::string& name) {
        if (!getcwd(mOld, sizeof mOld)) return;  // with nowhere to go back to, stay out
        std::string path = "/tmp/lmup-" + name + "-XXXXXX";
        if (!mkdtemp(path.data())) return;
        if (chdir(path.c_str()) != 0) {
            rmdir(path.c_str());
            return;
        }
        mPath = path;
    }
    ~WorkingFolder() { leave(); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    // False when the folder could not be made or entered.
    bool ok() const { return !mPath.empty(); }
    const std::string& path() const { return mPath; }

    // Back to the folder it was entered from, then the folder removed with
    // everything in it; false when either failed. Only a folder this object
    // made, and only once it is no longer the working directory.
    bool leave() {
        if (mPath.empty()) return true;
        if (chdir(mOld) != 0) return false;
        std::error_code error;
        std::filesystem::remove_all(mPath, error);
        mPath.clear();
        return !error;
    }

private:
    std::string mPath;
    char mOld[4096] = {};
};

}  // namespace lmtest
