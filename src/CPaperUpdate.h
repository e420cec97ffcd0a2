// The paper data update of one printer, as one routine for the window and the
// command line: the status check, the data file, the prefix, the data, the
// stamp and the check of what the printer then stores; and the texts of its
// failures as the alerts give them. Each caller shows it in its own way
// through an observer.
#pragma once

#include <memory>
#include <string>

#include "platform/files/files.h"
#include "src/CLocalized.h"
#include "src/CModelCatalogue.h"
#include "src/CUsb.h"

// ---- The texts of a failure ----

// The alert's message: the key's text and the number, as "... (Error -43 )".
CFStringRef CopyAlertMessage(const char* key, int code);
// The line under it: what a USB code means, what is wrong with a data file and
// where to put it, which model a status reply's code belongs to.
// A read that ended short (received of due bytes, received > 0) says so.
CFStringRef CopyUsbReason(int lastResult, IOReturn code, unsigned long received = 0, unsigned long due = 0);
// foldersOnLines: the folders looked in one per line, as the window's alert
// lists them; else on one line, as the command line's lines do.
CFStringRef CopyFileReason(OSErr code, const char* fileName, const FSSpec& spec, bool foldersOnLines = false);
CFStringRef CopyModelReason(const UInt8* code);
// The two status bytes as text when they are printable, else in hex ("5A 01").
std::string ModelCodeText(const UInt8* code);
// The name a failure's number has in its service (kIOReturnNotResponding,
// fnfErr); null for 0 or a number without one.
const char* CodeName(const char* key, int code);
// "1-2.3": the bus, then the hub ports, as the kernel names USB devices; "?"
// where the place is not known.
std::string PlaceText(const UsbPrinterIdentity& identity);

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

struct CUpdateResult {
    CUpdateOutcome outcome = kUpdateFailed;
    int result = 0;             // 0, or the failure's link or file result (-1: another model code)
    const char* key = nullptr;  // the failure's alert: its key, number and line under it
    int code = 0;
    CFStringRef reason = nullptr;    // owned by the result
    char reported[8] = {};           // the last version reply after the stamp; [7] NUL
    CUpdateStep step = kStepStatus;  // the last step started
    UInt8 modelCode[2] = {};         // the status reply's, for ModelError
    const char* dataFile = nullptr;  // once looked for: its name and where
    FSSpec dataSpec{};

    CUpdateResult() = default;
    CUpdateResult(const CUpdateResult&) = delete;
    CUpdateResult& operator=(const CUpdateResult&) = delete;
    ~CUpdateResult() {
        if (reason) CFRelease(reason);
    }
};

class CPaperUpdateObserver {
public:
    virtual ~CPaperUpdateObserver() = default;
    virtual void StepStarted(CUpdateStep) {}
    // The progress bar's value has come this far (0 to 100, never back).
    virtual void ProgressReached(SInt16) {}
    // The bytes of the data block the printer has taken.
    virtual void DataSent(UInt32, UInt32) {}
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
