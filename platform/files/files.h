// Reading a file's data from the default folder, with negative 16-bit result
// codes (file not found -43, ...). The default folder is a search path: the
// working directory, then $XDG_DATA_HOME/lmup/data, then lmup/data under each
// of $XDG_DATA_DIRS; a name resolves to the first of them that holds it.
#pragma once

#include <string>
#include <vector>

#include "platform/strings/strings.h"
#include "platform/types.h"

constexpr OSErr nsvErr = -35;       // no such volume
constexpr OSErr ioErr = -36;        // I/O error
constexpr OSErr bdNamErr = -37;     // bad file name
constexpr OSErr fnOpnErr = -38;     // file not open
constexpr OSErr eofErr = -39;       // end of file reached early
constexpr OSErr tmfoErr = -42;      // too many files open
constexpr OSErr fBsyErr = -47;      // the file changed while it was read
constexpr OSErr opWrErr = -49;      // the file is one this run writes (its recording)
constexpr OSErr fnfErr = -43;       // file not found
constexpr OSErr paramErr = -50;     // bad parameter
constexpr OSErr rfNumErr = -51;     // bad reference number
constexpr OSErr permErr = -54;      // permission denied
constexpr OSErr memFullErr = -108;  // not enough memory
constexpr OSErr dirNFErr = -120;    // folder not found
constexpr OSErr notAFileErr = -1302;
constexpr OSErr fsDataTooBigErr = -1310;  // too big for a signed 32-bit length

constexpr SInt8 fsRdPerm = 1;

struct FSSpec {
    SInt16 vRefNum;
    SInt32 parID;  // 1 + index of the data folder that holds it; 0 when none does
    Str63 name;    // length-prefixed; empty when the name was refused
};

// The default folder; volName may be null.
OSErr HGetVol(StringPtr volName, SInt16* vRefNum, SInt32* dirID);
// A name with '/' or NUL, "." or "..", empty or longer than 63 bytes is
// refused (bdNamErr), and the spec then opens nothing. In the default folder
// the name is looked for in each data folder in turn; fnfErr when none holds
// it (the spec then names the working directory).
OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec);
// Only a regular file opens (notAFileErr otherwise), and opening never waits
// for a writer or a device. A file kept from reading is refused (opWrErr).
OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, SInt16* refNum);
OSErr GetEOF(SInt16 refNum, SInt32* logEOF);  // fsDataTooBigErr past 2^31 - 1 bytes
// Reads *count bytes; on a short read *count says how many came (eofErr).
// fBsyErr when the file's size or modification time is no longer what it was
// at the open: the bytes read are not one moment's file.
OSErr FSRead(SInt16 refNum, SInt32* count, void* buffPtr);
OSErr FSClose(SInt16 refNum);

// The data folders in the order they are searched, as the user would type
// them (the home folder as "~"), joined by the separator; and the one a spec lies in,
// or the folder the user's own files belong in (~/.local/share/lmup/data by
// default) for a spec no folder holds. The caller releases the string.
CFStringRef FSCopySearchedFolders(const char* separator = ", ");
CFStringRef FSCopySpecFolder(const FSSpec* spec);
CFStringRef FSCopyUserDataFolder();

namespace lmup::files {
OSErr errorFromErrno(int err);           // the one errno → result code table
std::vector<std::string> dataFolders();  // full paths, in search order; "." first
// For the rest of the run, only these folders are searched, the first being
// where the user's files belong; an empty list goes back to the usual search.
void setDataFolders(const std::vector<std::string>& folders);
// The file at `path` (after symlinks), which this run writes, is never opened
// as a data file from now on, whatever name or folder leads to it. False when
// it cannot be looked at.
bool keepFromReading(const std::string& path);
void forgetKeptFromReading();  // between the runs of one test process
// Whether `path` names something that is there but is no folder (after symlinks).
bool existsButIsNoFolder(const std::string& path);
}  // namespace lmup::files
