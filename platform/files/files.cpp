// File services on POSIX: one table of open files, errno mapped in one table.
#include "platform/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

namespace lmup::files {
namespace {

constexpr SInt16 kDefaultVolume = -1;
constexpr SInt32 kDefaultFolder = 0;

struct ErrnoRow {
    int err;
    OSErr code;
};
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

std::map<SInt16, int>& openFiles() {
    static std::map<SInt16, int> files;
    return files;
}
SInt16 gNextRef = 1;

bool lookup(SInt16 refNum, int& fd) {
    auto it = openFiles().find(refNum);
    if (it == openFiles().end()) return false;
    fd = it->second;
    return true;
}

}  // namespace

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
    if (vRefNum != kDefaultVolume || dirID != kDefaultFolder) return nsvErr;
    if (!fileName) return paramErr;
    unsigned length = fileName[0];
    if (length == 0 || length > 63) return bdNamErr;
    const unsigned char* chars = fileName + 1;
    if (std::memchr(chars, '/', length) || std::memchr(chars, '\0', length)) return bdNamErr;
    if ((length == 1 && chars[0] == '.') || (length == 2 && chars[0] == '.' && chars[1] == '.'))
        return bdNamErr;
    std::memcpy(spec->name, fileName, length + 1);
    return noErr;
}

OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, SInt16* refNum) {
    if (!spec || !refNum) return paramErr;
    if (permission != fsRdPerm) return permErr;  // only reading is offered
    if (spec->name[0] == 0) return bdNamErr;
    char path[64];
    std::memcpy(path, spec->name + 1, spec->name[0]);
    path[spec->name[0]] = '\0';
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errorFromErrno(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        OSErr err = S_ISREG(st.st_mode) ? errorFromErrno(errno) : notAFileErr;
        ::close(fd);
        return err;
    }
    if (openFiles().size() >= size_t(SHRT_MAX)) {
        ::close(fd);
        return tmfoErr;
    }
    while (openFiles().count(gNextRef) || gNextRef <= 0) gNextRef = SInt16(gNextRef <= 0 ? 1 : gNextRef + 1);
    *refNum = gNextRef++;
    openFiles()[*refNum] = fd;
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
    if (!count || *count < 0 || (*count > 0 && !buffPtr)) return paramErr;
    char* out = static_cast<char*>(buffPtr);
    SInt32 wanted = *count, got = 0;
    while (got < wanted) {
        ssize_t n = ::read(fd, out + got, size_t(wanted - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *count = got;
            return errorFromErrno(errno);
        }
        if (n == 0) break;
        got += SInt32(n);
    }
    *count = got;
    return got == wanted ? noErr : eofErr;
}

OSErr FSClose(SInt16 refNum) {
    int fd;
    if (!lookup(refNum, fd)) return rfNumErr;
    openFiles().erase(refNum);
    return ::close(fd) == 0 ? noErr : ioErr;
}
