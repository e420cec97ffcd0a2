// Reading a file's data from the default folder (the process's working
// directory), with negative 16-bit result codes (file not found -43, ...).
#pragma once

#include "platform/types.h"

constexpr OSErr nsvErr = -35;       // no such volume
constexpr OSErr ioErr = -36;        // I/O error
constexpr OSErr bdNamErr = -37;     // bad file name
constexpr OSErr fnOpnErr = -38;     // file not open
constexpr OSErr eofErr = -39;       // end of file reached early
constexpr OSErr tmfoErr = -42;      // too many files open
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
    SInt32 parID;
    Str63 name;  // length-prefixed; empty when the name was refused
};

// The default folder; volName may be null.
OSErr HGetVol(StringPtr volName, SInt16* vRefNum, SInt32* dirID);
// A name with '/' or NUL, "." or "..", empty or longer than 63 bytes is
// refused (bdNamErr), and the spec then opens nothing.
OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec);
OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, SInt16* refNum);
OSErr GetEOF(SInt16 refNum, SInt32* logEOF);  // fsDataTooBigErr past 2^31 - 1 bytes
// Reads *count bytes; on a short read *count says how many came (eofErr).
OSErr FSRead(SInt16 refNum, SInt32* count, void* buffPtr);
OSErr FSClose(SInt16 refNum);

namespace lmup::files {
OSErr errorFromErrno(int err);  // the one errno → result code table
}
