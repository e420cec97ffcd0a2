// The stand-in data files: what each holds, the temporary folder they are
// made in, and each one present, missing or empty as asked.
#include "simulator/stand_ins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <vector>

#include "platform/trace/printer_models.h"

namespace lmup::sim {
namespace {

// Compares the text, not the pointers, so equal names from different table rows match.
bool listed(const std::vector<const char*>& names, const char* name) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return std::strcmp(n, name) == 0; });
}

// Every data file of the model table, each once, in the table's order.
const std::vector<const char*>& fileNames() {
    // Built on the first call and kept until the program ends, so the span standInFileNames()
    // gives out stays valid.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> made;
        for (const trace::PrinterModel& m : trace::kPrinterModels) {
            for (const char* name : {m.dataFile, m.dataFileIfV2}) {
                // A name shared by two models, or used for both fields of one, goes in once.
                // strcmp reads it, so neither field may be null.
                if (!listed(made, name)) made.push_back(name);
            }
        }
        return made;
    }();
    return names;
}

// Depends on the name's text alone, which gives a file the same contents on every run. The cast to
// uint8_t keeps the result the same whether char is signed or not.
uint64_t nameSeed(const char* name) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (const char* p = name; *p; ++p) {
        h ^= uint8_t(*p);
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string joinPath(const std::string& folder, const char* name) { return folder + "/" + name; }

std::string makeStandInFolder(std::ostream& errors) {
    std::vector<std::string> bases;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
        std::error_code ec;
        std::filesystem::path base =
            std::filesystem::absolute(tmp, ec);  // the working directory changes later
        if (!ec) bases.push_back(base.string());
    }
    if (bases.empty() || bases.front() != "/tmp") bases.push_back("/tmp");
    for (const std::string& base : bases) {
        std::string pattern = base + "/lmup-sim-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern is then the path of the folder made.
        if (mkdtemp(pattern.data())) return pattern;
        errors << "lmup-sim: cannot make a folder for the data files in " << base << ": "
               << std::strerror(errno) << "\n";
    }
    // The other functions take an empty path as no folder: states read as Missing, setting one
    // fails and removal does nothing.
    return {};
}

bool writeStandIn(const std::string& path, const Bytes& bytes, std::ostream& errors) {
    // O_EXCL makes the open fail if the path exists, even as a symbolic link, so a caller
    // replacing a file must unlink it first.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        errors << "lmup-sim: cannot create " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so it goes on from where it stopped. With no bytes
    // the loop is skipped and an empty file remains.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, hence EIO in the message. The partial file is removed.
        if (n <= 0) {
            errors << "lmup-sim: cannot write " << path << ": " << std::strerror(n < 0 ? errno : EIO) << "\n";
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += size_t(n);
    }
    // An error held back from earlier writes may only show here.
    if (::close(fd) != 0) {
        errors << "lmup-sim: cannot write " << path << ": " << std::strerror(errno) << "\n";
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// Takes away only what lmup-sim put there: a folder that holds anything else
// stays, so that nothing of the user's is lost.
void removeStandInFolder(const std::string& folder) {
    if (folder.empty()) return;
    for (const char* name : fileNames()) ::unlink(joinPath(folder, name).c_str());
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "lmup-sim: left %s in place: %s\n", folder.c_str(), std::strerror(errno));
    }
}

std::span<const char* const> standInFileNames() { return fileNames(); }

std::string standInHeader(const char* fileName) {
    return std::string("lmup-sim stand-in for ") + fileName + ": pseudo-random bytes, not paper data.\n";
}

Bytes standInContents(const char* fileName) {
    const std::string header = standInHeader(fileName);
    // Made at start-up for every file: sized once and filled eight bytes a
    // step, each word low byte first.
    Bytes out(header.size() + kStandInPayload);
    std::memcpy(out.data(), header.data(), header.size());
    uint8_t* at = out.data() + header.size();
    uint8_t* const end = out.data() + out.size();
    uint64_t state = nameSeed(fileName);
    while (at < end) {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);  // splitmix64
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        uint8_t word[8];
        for (int i = 0; i < 8; ++i) word[i] = uint8_t(z >> (8 * i));
        // 262144 payload bytes are exactly 32768 words; the minimum matters only if
        // kStandInPayload stops being a multiple of eight.
        const size_t n = std::min<size_t>(8, size_t(end - at));
        std::memcpy(at, word, n);
        at += n;
    }
    return out;
}

FileState standInState(const std::string& folder, const char* name) {
    if (folder.empty()) return FileState::Missing;
    struct stat st {};
    if (::stat(joinPath(folder, name).c_str(), &st) != 0) return FileState::Missing;
    if (!S_ISREG(st.st_mode)) return FileState::Other;
    if (st.st_size == 0) return FileState::Empty;
    // Judged by size alone, without reading the contents. The header is 61 bytes plus the name, so
    // a five-letter name gives 66 + 262144 = 262210.
    return size_t(st.st_size) == standInHeader(name).size() + kStandInPayload ? FileState::Present
                                                                              : FileState::Other;
}

bool setStandInState(const std::string& folder, const char* name, FileState state, std::ostream& errors) {
    // Checked before anything is unlinked, so only a catalogue name can be removed or written.
    if (folder.empty() || !listed(fileNames(), name)) return false;
    const std::string path = joinPath(folder, name);
    // The old file goes first because writeStandIn refuses an existing path; if the write then
    // fails, the state is Missing.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    switch (state) {
        case FileState::Missing:
            return true;
        case FileState::Empty:
            return writeStandIn(path, {}, errors);
        case FileState::Present:
            return writeStandIn(path, standInContents(name), errors);
        // A state that can be found but not asked for: the result is false.
        case FileState::Other:
            break;
    }
    return false;
}

}  // namespace lmup::sim
