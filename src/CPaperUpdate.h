// The paper data update of one printer, as one routine for the window and the
// command line: the status check, the data file, the prefix, the data, the
// stamp and the check of what the printer then stores. Each caller shows it
// in its own way through an observer.
#pragma once

#include <memory>
#include <string>

#include "platform/files/files.h"
#include "src/CLocalized.h"
#include "src/CModelCatalogue.h"
#include "src/CUsb.h"

// ---- The data file ----

struct CDataFile {
    FSSpec spec{};                  // where it was looked for or found
    std::unique_ptr<UInt8[]> data;  // the whole file once read
    SInt32 length = 0;
};
// Reads the whole file from the data folders; noErr, or why it cannot be used
// (an empty file is eofErr).
OSErr ReadDataFile(const char* fileName, CDataFile* file);

// ---- One update ----

enum CUpdateStep { kStepStatus, kStepFile, kStepPrefix, kStepData, kStepStamp, kStepCheck };

enum CUpdateOutcome {
    kUpdateFailed,     // an alert's failure; the printer may hold part of the data
    kUpdateStopped,    // stopped before the prefix: no data sent
    kUpdateConfirmed,  // the printer reports the target (or a later version)
    kUpdateNotStored,  // the printer still reports an older version
    kUpdateUnchecked,  // sent, but the printer did not answer the check
};

// What happened, as facts: the callers give them their words (CFailureText).
struct CUpdateResult {
    CUpdateOutcome outcome = kUpdateFailed;
    int result = 0;                  // 0, or the failure's link or file result (-1: another model code)
    int code = 0;                    // the number the failure's alert shows: a USB or file code
    char reported[8] = {};           // the last version reply after the stamp; [7] NUL
    CUpdateStep step = kStepStatus;  // the last step started; with result, which failure it was
    UInt8 modelCode[2] = {};         // the status reply's, for another model's
    const char* dataFile = nullptr;  // once looked for: its name and where
    FSSpec dataSpec{};
    // What the link met in the failed exchange (CUsb::mLastResult, and a reply
    // that ended short: the bytes received of those due).
    SInt32 linkResult = 0;
    unsigned long replyReceived = 0;
    unsigned long replyDue = 0;
};

class CPaperUpdateObserver {
public:
    virtual ~CPaperUpdateObserver() = default;
    virtual void StepStarted(CUpdateStep) {}
    // The progress bar's value has come this far (0 to 100, never back).
    virtual void ProgressReached(SInt16) {}
    // The bytes of the data block the printer has taken, and the progress
    // bar's value for them (from 35 toward 89; ProgressReached's rule).
    virtual void DataSent(UInt32, UInt32, SInt16) {}
    // The failure as its alert tells it, at the moment it happens.
    virtual void Failed(const CUpdateResult&) {}
    // A pause of some ticks between the checks after the stamp.
    virtual void Wait(int ticks) = 0;
    // Asked before the first byte of data; false stops the update there.
    virtual bool MayStartData() { return true; }
    // The end, however it came; the printer is still held.
    virtual void Finished(const CUpdateResult&) {}
};

// Updates the printer `usb` is bound to, which the version query found at
// printerVersion (the 8-byte reply): held from the status check to the check
// after the stamp, in one transaction.
void RunPaperUpdate(CUsb* usb, const CModelRow* row, const char* printerVersion, const char* target,
                    CPaperUpdateObserver* observer, CUpdateResult* result);
