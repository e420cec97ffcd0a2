// The update of one printer, in one place for the window and the command line.
#include "src/CPaperUpdate.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/strings/strings.h"
#include "platform/trace/recording_backend.h"
#include "platform/trace/traced_backend.h"

namespace {

const UInt8 kPrefixCommand[] = {0x1B, 0x69, 0x61, 0x01};  // ESC i a 01
constexpr size_t kVersionLength = 6;

struct CCodeRow {
    int code;
    const char* name;  // as the code is known in the file services
    const char* key;   // what it stands for, told plainly; null: the general line
};

// What each USB code stands for, told plainly; a code not here gets the
// general line. Its name comes from the trace's one table of them. A code of
// 0 comes from a printer that was not found or did not answer at all.
struct CUsbReason {
    IOReturn code;
    const char* key;
};
const CUsbReason kUsbReasons[] = {
    {kIOReturnTimeout, "ReasonTimeout"},         {kIOUSBTransactionTimeout, "ReasonTimeout"},
    {kIOUSBPipeStalled, "ReasonStalled"},        {kIOReturnNoDevice, "ReasonUnplugged"},
    {kIOReturnNotResponding, "ReasonUnplugged"}, {kIOReturnNotPrivileged, "ReasonAccess"},
    {kIOReturnExclusiveAccess, "ReasonInUse"},   {kIOReturnBusy, "ReasonInUse"},
    {kIOReturnAborted, "ReasonAborted"},         {kIOReturnNoMemory, "ReasonNoMemory"},
    {kIOReturnNoResources, "ReasonNoMemory"},
};

// The file codes: one table; what is wrong with the file and where to put it.
const CCodeRow kFileCodes[] = {
    {fnfErr, "fnfErr", "FileMissingReason"},
    {eofErr, "eofErr", "FileEmptyReason"},
    {notAFileErr, "notAFileErr", "FileNotRegularReason"},
    {permErr, "permErr", "FilePermissionReason"},
    {fBsyErr, "fBsyErr", "FileChangedReason"},
    {fsDataTooBigErr, "fsDataTooBigErr", "FileTooBigReason"},
    {opWrErr, "opWrErr", "FileRecordingReason"},
    {nsvErr, "nsvErr", nullptr},
    {ioErr, "ioErr", nullptr},
    {bdNamErr, "bdNamErr", nullptr},
    {fnOpnErr, "fnOpnErr", nullptr},
    {tmfoErr, "tmfoErr", nullptr},
    {paramErr, "paramErr", nullptr},
    {rfNumErr, "rfNumErr", nullptr},
    {memFullErr, "memFullErr", nullptr},
    {dirNFErr, "dirNFErr", nullptr},
};

template <size_t N>
const CCodeRow* CodeRow(const CCodeRow (&table)[N], int code) {
    for (const CCodeRow& row : table) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

constexpr int kCheckAttempts = 5;        // the first query and up to four more,
constexpr int kCheckIntervalTicks = 30;  // half a second apart: about two seconds in all

// Asks the printer, on the update's connection, which version it now holds;
// a printer may take a moment to store the stamp, so an older answer is asked
// again. The last answer goes into `reported` (8 bytes, as the version reply).
CUpdateOutcome CheckStoredVersion(CUsb* usb, const CModelRow* row, const char* target, char* reported,
                                  CPaperUpdateObserver* observer) {
    CUpdateOutcome outcome = kUpdateUnchecked;
    for (int attempt = 0; attempt < kCheckAttempts; ++attempt) {
        if (attempt > 0) observer->Wait(kCheckIntervalTicks);
        char reply[8] = {};
        // A printer that does not answer is not asked again: each unanswered
        // query costs its whole read budget.
        if (QueryPrinterVersion(usb, row, reply) != kUsbSuccess) break;
        std::memcpy(reported, reply, sizeof reply);
        reported[7] = '\0';
        if (!StoredVersionIsOlder(reported + 1, target)) return kUpdateConfirmed;
        outcome = kUpdateNotStored;
    }
    return outcome;
}

// The link's hook for the bytes of the data block, to the observer.
void DataProgress(void* refCon, UInt32 sent, UInt32 total) {
    static_cast<CPaperUpdateObserver*>(refCon)->DataSent(sent, total);
}

void Fail(CUpdateResult* r, int result, const char* key, int code, CFStringRef reason,
          CPaperUpdateObserver* observer) {
    r->outcome = kUpdateFailed;
    r->result = result;
    r->key = key;
    r->code = code;
    r->reason = reason;
    observer->Failed(*r);
}

}  // namespace

CFStringRef CopyAlertMessage(const char* key, int code) {
    char buffer[256];
    CFStringRef text = CopyLocalized(key);
    // A text too long for the buffer is cut at a character boundary.
    CFStringGetCString(text, buffer, 255, kCFStringEncodingMacJapanese);
    CFStringRef message =
        CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%s%d )"), buffer, code);
    CFRelease(text);
    return message;
}

CFStringRef CopyUsbReason(int lastResult, IOReturn code, unsigned long received, unsigned long due) {
    if (code == kIOReturnSuccess && lastResult == kUsbErrRead && received > 0) {
        CFStringRef format = CopyLocalized("ReasonShortReply");
        CFStringRef reason =
            CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format, long(received), long(due));
        CFRelease(format);
        return reason;
    }
    if (code == kIOReturnSuccess) {
        return CopyLocalized(lastResult == kUsbErrNotFound ? "ReasonNotFound" : "ReasonNoReply");
    }
    for (const CUsbReason& row : kUsbReasons) {
        if (row.code == code) return CopyLocalized(row.key);
    }
    return CopyLocalized("ReasonUsbOther");
}

const char* CodeName(const char* key, int code) {
    if (!key || code == 0) return nullptr;
    if (std::strcmp(key, "FileError") != 0) return lmup::trace::returnCodeName(code);
    const CCodeRow* row = CodeRow(kFileCodes, code);
    return row ? row->name : nullptr;
}

// What a File Manager code means for this file, and where to put it.
CFStringRef CopyFileReason(OSErr code, const char* fileName, const FSSpec& spec, bool foldersOnLines) {
    const CCodeRow* row = CodeRow(kFileCodes, code);
    const char* key = row && row->key ? row->key : "FileReadReason";
    if (foldersOnLines && code == fnfErr) key = "FileMissingListReason";
    CFStringRef format = CopyLocalized(key);
    CFStringRef folder = FSCopySpecFolder(&spec);
    CFStringRef searched = FSCopySearchedFolders(foldersOnLines ? "\n" : ", ");
    CFStringRef reason = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format,
                                                  fileName ? fileName : "", folder, searched);
    CFRelease(format);
    CFRelease(folder);
    CFRelease(searched);
    return reason;
}

std::string PlaceText(const UsbPrinterIdentity& identity) {
    return identity.placeKnown ? lmup::trace::placeName(identity.place) : "?";
}

std::string ModelCodeText(const UInt8* code) {
    char shown[12];
    if (code[0] >= 0x21 && code[0] < 0x7F && code[1] >= 0x21 && code[1] < 0x7F) {
        std::snprintf(shown, sizeof shown, "%c%c", code[0], code[1]);
    } else {
        std::snprintf(shown, sizeof shown, "%02X %02X", code[0], code[1]);
    }
    return shown;
}

CFStringRef CopyModelReason(const UInt8* code) {
    const CModelRow* named = ModelRowByCode(code);
    CFStringRef format = CopyLocalized(named ? "ModelReason" : "ModelUnknownReason");
    CFStringRef reason = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format,
                                                  ModelCodeText(code).c_str(), named ? named->modelName : "");
    CFRelease(format);
    return reason;
}

OSErr ReadDataFile(const char* fileName, CDataFile* file) {
    Str255 name = {};
    if (fileName) {
        name[0] = UInt8(std::strlen(fileName));
        std::memcpy(name + 1, fileName, name[0]);
    }
    SInt16 volume = 0;
    SInt32 folder = 0;
    HGetVol(nullptr, &volume, &folder);
    FSMakeFSSpec(volume, folder, name, &file->spec);

    SInt16 refNum = 0;
    SInt32 length = 0;
    file->data.reset();
    file->length = 0;
    OSErr result = FSpOpenDF(&file->spec, fsRdPerm, &refNum);
    if (result != noErr) return result;
    result = GetEOF(refNum, &length);
    if (result == noErr && length <= 0) result = eofErr;
    if (result == noErr) {
        file->data.reset(new (std::nothrow) UInt8[size_t(length)]);
        if (!file->data) result = memFullErr;
    }
    if (result == noErr) {
        SInt32 count = length;
        result = FSRead(refNum, &count, file->data.get());
    }
    FSClose(refNum);
    if (result != noErr) {
        file->data.reset();
        return result;
    }
    file->length = length;
    return noErr;
}

void RunPaperUpdate(CUsb* usb, const CModelRow* row, const char* printerVersion, const char* target,
                    CPaperUpdateObserver* observer, CUpdateResult* r) {
    // One transaction: the printer that passed the status check is held (its
    // interface claimed) until the version check after the stamp, so no other
    // program's job reaches it in between.
    CUsbTransaction transaction(usb);
    // The result names the step under way, for a failure's details.
    auto start = [r, observer](CUpdateStep step) {
        r->step = step;
        observer->StepStarted(step);
    };
    UInt8 stamp[17] = {0x1B, 0x69, 0x61, 0x01, 0x55, 0x0B, 0x03, 0x10, 0x07};
    std::memcpy(stamp + 9, target, kVersionLength);
    stamp[15] = 0x20;
    stamp[16] = 0x20;

    start(kStepStatus);
    const CPrinterCheck check = CheckPrinterStatus(usb, row);
    if (check.failedStep == kCheckModelCode) {
        std::memcpy(r->modelCode, check.modelCode, sizeof r->modelCode);
        Fail(r, -1, "ModelError", 0, CopyModelReason(check.modelCode), observer);
    } else if (check.failedStep != kCheckPassed) {
        Fail(r, check.result, "TransmitError", usb->mLastIOReturn,
             CopyUsbReason(usb->mLastResult, usb->mLastIOReturn, usb->mReplyReceived, usb->mReplyDue),
             observer);
    }
    observer->ProgressReached(5);
    if (check.failedStep != kCheckPassed) return observer->Finished(*r);

    // The whole file is read before anything is sent: a file that cannot be
    // read, is empty or too large leaves the printer untouched.
    start(kStepFile);
    const char* fileName = DataFileFor(row, printerVersion);
    CDataFile file;
    const OSErr fileResult = ReadDataFile(fileName, &file);
    r->dataFile = fileName;
    r->dataSpec = file.spec;
    if (fileResult != noErr) {
        Fail(r, fileResult, "FileError", fileResult, CopyFileReason(fileResult, fileName, file.spec),
             observer);
        return observer->Finished(*r);
    }
    if (!observer->MayStartData()) {
        r->outcome = kUpdateStopped;
        return observer->Finished(*r);
    }

    start(kStepPrefix);
    int result = usb->SetSettings(kPrefixCommand, sizeof kPrefixCommand, nullptr, 0, nullptr);
    if (result == kUsbSuccess) {
        observer->ProgressReached(35);
        start(kStepData);
        // The bar follows the bytes of the data block from 35 toward 89.
        usb->SetProgressRange(35, 89);
        usb->mDataProgress = &DataProgress;
        usb->mDataProgressRefCon = observer;
        result = usb->SetSettings(file.data.get(), file.length, nullptr, 0, nullptr);
        usb->mDataProgress = nullptr;
        usb->mDataProgressRefCon = nullptr;
        usb->SetProgressRange(0, 0);
    }
    file.data.reset();  // held once, only as long as it is needed
    if (result == kUsbSuccess) {
        // Never back within a run: 35 only where the data did not move it on.
        observer->ProgressReached(35);
        start(kStepStamp);
        result = usb->SetSettings(stamp, sizeof stamp, nullptr, 0, nullptr);
    }
    if (result != kUsbSuccess) {
        Fail(r, result, "UpdateError", usb->mLastIOReturn,
             CopyUsbReason(usb->mLastResult, usb->mLastIOReturn, usb->mReplyReceived, usb->mReplyDue),
             observer);
        return observer->Finished(*r);
    }
    observer->ProgressReached(90);

    start(kStepCheck);
    r->outcome = CheckStoredVersion(usb, row, target, r->reported, observer);
    r->result = 0;
    observer->Finished(*r);
}
