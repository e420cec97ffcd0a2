// The texts of a failure, as the alerts and the command line give them: the
// message with its number, what a USB or file code means, which model a
// status reply's code belongs to, and the numbers' names.
#include "src/CFailureText.h"

#include <cstdio>
#include <cstring>

#include "platform/strings/strings.h"
#include "platform/trace/recording_backend.h"
#include "src/CModelCatalogue.h"

namespace {

const char* const kAccessFix =
    "install the udev rule 70-lmup.rules and plug the printer in again (see lmup(1), UDEV RULE)";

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

const char* FailureKey(const CUpdateResult& r) {
    if (r.outcome != kUpdateFailed) return nullptr;
    switch (r.step) {
        case kStepStatus:
            return r.result == -1 ? "ModelError" : "TransmitError";
        case kStepFile:
            return "FileError";
        case kStepPrefix:
        case kStepData:
        case kStepStamp:
        case kStepCheck:
            break;
    }
    return "UpdateError";
}

CFStringRef CopyFailureReason(const CUpdateResult& r, bool foldersOnLines) {
    const char* key = FailureKey(r);
    if (!key) return nullptr;
    if (std::strcmp(key, "ModelError") == 0) return CopyModelReason(r.modelCode);
    if (std::strcmp(key, "FileError") == 0)
        return CopyFileReason(OSErr(r.code), r.dataFile, r.dataSpec, foldersOnLines);
    return CopyUsbReason(r.linkResult, IOReturn(r.code), r.replyReceived, r.replyDue);
}

std::string AccessRefusedDetail() { return std::string("access refused: ") + kAccessFix; }

std::string NotServedDetail() { return "not a model this program updates: not read"; }

std::string OtherModelCodeDetail(const std::string& told, const std::string& expected) {
    return "model code " + told + " in its status, not " + expected + ": not read";
}

std::string NoAnswerDetail(CCheckStep failedStep, const CUsb& usb) {
    const char* step = failedStep == kCheckStatus ? "status request" : "version query";
    const int code = int(usb.mLastIOReturn);
    if (usb.mLastResult == kUsbErrRead && usb.mReplyReceived > 0) {
        return std::string("short reply to the ") + step + ": " + std::to_string(usb.mReplyReceived) +
               " of " + std::to_string(usb.mReplyDue) + " bytes (" + std::to_string(code) + ")";
    }
    return std::string("no answer to the ") + step + " (" + std::to_string(code) + ")";
}
