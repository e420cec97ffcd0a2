// File services on POSIX: the data folders' search path, one table of open
// files, errno mapped in one table.
#include "platform/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

namespace lmup::files {
namespace {

// Folder numbers in a spec start at 1: number n means entry n - 1 of dataFolders(). Number 0, the
// default, asks FSMakeFSSpec to search them all, and -1 is the one volume number it accepts.
constexpr SInt16 kDefaultVolume = -1;
constexpr SInt32 kDefaultFolder = 0;

struct ErrnoRow {
    int err;
    OSErr code;
};
// Scanned from the top by errorFromErrno. An errno with no row here comes out as ioErr.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, fnfErr},
    {ENOTDIR, dirNFErr},
    {EACCES, permErr},
    {EPERM, permErr},
    {EIO, ioErr},
    {EISDIR, notAFileErr},
    {EMFILE, tmfoErr},
    {ENFILE, tmfoErr},
    {ENAMETOOLONG, bdNamErr},
    {ELOOP, bdNamErr},
    {ENOMEM, memFullErr},
    {EFBIG, fsDataTooBigErr},
    {EOVERFLOW, fsDataTooBigErr},
    {EBADF, rfNumErr},
    {EINVAL, paramErr},
    {ENXIO, nsvErr},
    {ENODEV, nsvErr},
};

// What the file was at the open; a read that ends on anything else did not
// read one moment's file (it was still being written, or was replaced).
struct OpenFile {
    // Owned by the table entry from FSpOpenDF until FSClose closes it.
    int fd;
    off_t size;
    struct timespec modified;
};

std::map<SInt16, OpenFile>& openFiles() {
    static std::map<SInt16, OpenFile> files;
    return files;
}
// The next number to try, not necessarily a free one: FSpOpenDF skips numbers still in use and
// goes back to 1 after 32767.
SInt16 gNextRef = 1;

bool lookup(SInt16 refNum, int& fd) {
    auto it = openFiles().find(refNum);
    if (it == openFiles().end()) return false;
    fd = it->second.fd;
    return true;
}

// Compared down to the nanosecond, so a rewrite that keeps the size still shows through its
// modification time.
bool sameMoment(const struct stat& st, const OpenFile& f) {
    return st.st_size == f.size && st.st_mtim.tv_sec == f.modified.tv_sec &&
           st.st_mtim.tv_nsec == f.modified.tv_nsec;
}

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // A variable set to the empty string counts as unset and gives the fallback.
    return v && *v ? std::string(v) : fallback;
}

std::string home() { return envOr("HOME", ""); }

// Device and inode together identify a file whatever path, symlink or hard link leads to it. The
// ordering is there for std::set: device first, then inode.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator<(const FileId& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

std::set<FileId>& keptFromReading() {
    static std::set<FileId> files;
    return files;
}

// While this list is non-empty it replaces the working directory and the XDG folders altogether.
std::vector<std::string>& chosenFolders() {
    static std::vector<std::string> folders;
    return folders;
}

// An XDG variable's folders must be absolute; relative entries are ignored.
std::string userDataFolder() {
    if (!chosenFolders().empty()) return chosenFolders().front();
    std::string base = envOr("XDG_DATA_HOME", "");
    // With HOME=/home/user and no usable XDG_DATA_HOME the result is
    // /home/user/.local/share/lmup/data. Without HOME it is empty, and dataFolders then leaves the
    // user folder out.
    if (base.empty() || base[0] != '/') base = home().empty() ? std::string() : home() + "/.local/share";
    return base.empty() ? std::string() : base + "/lmup/data";
}

// As the user would type it: the working directory by its path, the home
// folder as "~".
std::string shown(std::string folder) {
    const std::string h = home();
    if (folder == ".") {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return folder;
        folder = cwd;
    }
    // The prefix must end at a path boundary: with home /home/ann, /home/ann/x becomes ~/x, but
    // /home/anna/x stays as it is.
    if (!h.empty() && h != "/" && folder.compare(0, h.size(), h) == 0 &&
        (folder.size() == h.size() || folder[h.size()] == '/'))
        return "~" + folder.substr(h.size());
    return folder;
}

CFStringRef copyText(const std::string& utf8) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.data()),
                                   CFIndex(utf8.size()), kCFStringEncodingUTF8, false);
}

}  // namespace

void setDataFolders(const std::vector<std::string>& folders) { chosenFolders() = folders; }

void forgetKeptFromReading() { keptFromReading().clear(); }

bool existsButIsNoFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The file must already exist at the call, since its device and inode are recorded, not its path.
bool keepFromReading(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    keptFromReading().insert(FileId{st.st_dev, st.st_ino});
    return true;
}

std::vector<std::string> dataFolders() {
    if (!chosenFolders().empty()) return chosenFolders();
    std::vector<std::string> folders{"."};
    if (std::string user = userDataFolder(); !user.empty()) folders.push_back(user);
    std::string dirs = envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    size_t start = 0;
    // Each pass moves start one past the colon. For "/a:/b" (size 5) the pieces begin at 0 and 3,
    // then start becomes 6 and the loop ends. Empty pieces are skipped below.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (!dir.empty() && dir[0] == '/') {
            std::string folder = (dir == "/" ? std::string() : dir) + "/lmup/data";
            // Trailing slashes were stripped first, so /usr/share and /usr/share/ give the same
            // folder. A duplicate keeps its earlier place in the search order.
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        }
        start = end + 1;
    }
    return folders;
}

OSErr errorFromErrno(int err) {
    for (const ErrnoRow& row : kErrnoTable) {
        if (row.err == err) return row.code;
    }
    return ioErr;
}

}  // namespace lmup::files

using namespace lmup::files;

OSErr HGetVol(StringPtr volName, SInt16* vRefNum, SInt32* dirID) {
    if (volName) volName[0] = 0;
    if (vRefNum) *vRefNum = kDefaultVolume;
    if (dirID) *dirID = kDefaultFolder;
    return noErr;
}

OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec) {
    if (!spec) return paramErr;
    spec->vRefNum = vRefNum;
    spec->parID = dirID;
    spec->name[0] = 0;
    // From here on a refusal leaves the name empty, which FSpOpenDF turns down with bdNamErr.
    if (vRefNum != kDefaultVolume || dirID < kDefaultFolder) return nsvErr;
    if (!fileName) return paramErr;
    unsigned length = fileName[0];
    // Str63 holds the length byte and at most 63 characters, so this bound also protects the copy
    // below.
    if (length == 0 || length > 63) return bdNamErr;
    const unsigned char* chars = fileName + 1;
    if (std::memchr(chars, '/', length) || std::memchr(chars, '\0', length)) return bdNamErr;
    if ((length == 1 && chars[0] == '.') || (length == 2 && chars[0] == '.' && chars[1] == '.'))
        return bdNamErr;
    std::memcpy(spec->name, fileName, length + 1);
    // With an explicit folder number only its range is checked. Whether the file is there shows at
    // the open.
    if (dirID != kDefaultFolder) return dirID <= SInt32(dataFolders().size()) ? noErr : dirNFErr;

    // The first folder in which the name is anything at all wins: a FIFO or an
    // empty file there is refused at the open rather than passed over, so the
    // user learns which file is in the way. A folder that cannot be searched
    // counts as holding it, for the same reason.
    const std::string name(reinterpret_cast<const char*>(chars), length);
    const std::vector<std::string> folders = dataFolders();
    for (size_t i = 0; i < folders.size(); ++i) {
        struct stat st {};
        if (::stat((folders[i] + "/" + name).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
            spec->parID = SInt32(i + 1);
            return noErr;
        }
    }
    // parID is still 0 and the name is filled in, so opening this spec tries the first data
    // folder.
    return fnfErr;
}

CFStringRef FSCopySearchedFolders(const char* separator) {
    std::string all;
    for (const std::string& folder : dataFolders()) all += (all.empty() ? "" : separator) + shown(folder);
    return copyText(all);
}

CFStringRef FSCopyUserDataFolder() {
    std::string user = userDataFolder();
    return copyText(user.empty() ? std::string(".") : shown(user));
}

CFStringRef FSCopySpecFolder(const FSSpec* spec) {
    const std::vector<std::string> folders = dataFolders();
    // Covers a null spec, number 0 and a number beyond the current list.
    if (!spec || spec->parID <= 0 || spec->parID > SInt32(folders.size())) return FSCopyUserDataFolder();
    return copyText(shown(folders[size_t(spec->parID - 1)]));
}

OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, SInt16* refNum) {
    if (!spec || !refNum) return paramErr;
    if (permission != fsRdPerm) return permErr;  // only reading is offered
    if (spec->name[0] == 0) return bdNamErr;
    // The list is built anew on each call, so a spec's folder number holds only while the chosen
    // folders and the environment stay as they were when it was made.
    const std::vector<std::string> folders = dataFolders();
    const size_t folder = spec->parID > 0 ? size_t(spec->parID - 1) : 0;
    if (folder >= folders.size()) return dirNFErr;
    const std::string path =
        folders[folder] + "/" + std::string(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
    // Looked at before it is opened, and opened without waiting: a FIFO would
    // wait for a writer, and opening a device can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errorFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return notAFileErr;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errorFromErrno(errno);
    // This look goes through the descriptor, so it describes the file actually opened, whatever
    // the path names by now.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // replaced between the two looks
        OSErr err = S_ISREG(st.st_mode) ? errorFromErrno(errno) : notAFileErr;
        ::close(fd);
        return err;
    }
    // Tested on the opened file's identity, so another name for the same file is refused too.
    if (keptFromReading().count(FileId{st.st_dev, st.st_ino})) {
        ::close(fd);
        return opWrErr;
    }
    // Reference numbers run from 1 to 32767. Stopping when all are taken guarantees that the
    // search below finds a free one.
    if (openFiles().size() >= size_t(SHRT_MAX)) {
        ::close(fd);
        return tmfoErr;
    }
    while (openFiles().count(gNextRef) || gNextRef <= 0) gNextRef = SInt16(gNextRef <= 0 ? 1 : gNextRef + 1);
    *refNum = gNextRef++;
    // Size and modification time are kept as the baseline FSRead compares against.
    openFiles()[*refNum] = OpenFile{fd, st.st_size, st.st_mtim};
    return noErr;
}

OSErr GetEOF(SInt16 refNum, SInt32* logEOF) {
    int fd;
    if (!lookup(refNum, fd)) return rfNumErr;
    if (!logEOF) return paramErr;
    struct stat st {};
    if (fstat(fd, &st) != 0) return errorFromErrno(errno);
    if (st.st_size > INT32_MAX) return fsDataTooBigErr;
    *logEOF = SInt32(st.st_size);
    return noErr;
}

OSErr FSRead(SInt16 refNum, SInt32* count, void* buffPtr) {
    int fd;
    if (!lookup(refNum, fd)) return rfNumErr;
    // A count of 0 is valid even with a null buffer.
    if (!count || *count < 0 || (*count > 0 && !buffPtr)) return paramErr;
    char* out = static_cast<char*>(buffPtr);
    SInt32 wanted = *count, got = 0;
    while (got < wanted) {
        // One read may return fewer bytes than asked for, so the loop goes on from out + got until
        // the count is met, the file ends or an error comes.
        ssize_t n = ::read(fd, out + got, size_t(wanted - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *count = got;
            return errorFromErrno(errno);
        }
        // End of file: got stays below wanted, which gives eofErr after the count is stored.
        if (n == 0) break;
        got += SInt32(n);
    }
    *count = got;
    if (got != wanted) return eofErr;
    struct stat st {};
    if (fstat(fd, &st) != 0) return errorFromErrno(errno);
    // Reached only when every byte asked for arrived, so with fBsyErr the buffer is full and
    // *count equals the request.
    if (!sameMoment(st, openFiles().at(refNum))) return fBsyErr;
    return noErr;
}

OSErr FSClose(SInt16 refNum) {
    int fd;
    if (!lookup(refNum, fd)) return rfNumErr;
    // The entry goes before the close, so the number is free again even when close reports an
    // error.
    openFiles().erase(refNum);
    return ::close(fd) == 0 ? noErr : ioErr;
}
