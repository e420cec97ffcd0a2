// The update of one printer, in one place for the window and the command line.
#include "src/CPaperUpdate.h"

#include <cstring>
#include <new>
#include <string>

namespace {

const UInt8 kPrefixCommand[] = {0x1B, 0x69, 0x61, 0x01};  // ESC i a 01
constexpr size_t kVersionLength = 6;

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
void DataProgress(void* refCon, UInt32 sent, UInt32 total, SInt16 value) {
    static_cast<CPaperUpdateObserver*>(refCon)->DataSent(sent, total, value);
}

void Fail(CUpdateResult* r, int result, int code, CPaperUpdateObserver* observer) {
    r->outcome = kUpdateFailed;
    r->result = result;
    r->code = code;
    observer->Failed(*r);
}

// What the link met in its failed exchange, for the failure's words.
void FailOnTheLink(CUpdateResult* r, int result, const CUsb* usb, CPaperUpdateObserver* observer) {
    r->linkResult = usb->mLastResult;
    r->replyReceived = usb->mReplyReceived;
    r->replyDue = usb->mReplyDue;
    Fail(r, result, usb->mLastIOReturn, observer);
}

}  // namespace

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
        Fail(r, -1, 0, observer);
    } else if (check.failedStep != kCheckPassed) {
        FailOnTheLink(r, check.result, usb, observer);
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
        Fail(r, fileResult, fileResult, observer);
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
        FailOnTheLink(r, result, usb, observer);
        return observer->Finished(*r);
    }
    observer->ProgressReached(90);

    start(kStepCheck);
    r->outcome = CheckStoredVersion(usb, row, target, r->reported, observer);
    r->result = 0;
    observer->Finished(*r);
}
