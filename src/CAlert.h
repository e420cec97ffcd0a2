// The stop alert: one message, a single button "OK", and a wait until the
// user has dismissed it; with a line under the message and details for a
// support call behind a button of their own.
#pragma once

#include "platform/strings/strings.h"
#include "platform/toolkit/toolkit.h"

// What a support call asks of a failure. A fact left null leaves its line out.
struct CAlertFacts {
    const char* programVersion = nullptr;
    const char* model = nullptr;      // the model chosen
    const char* modelCode = nullptr;  // what the printer answered, as text, where it matters
    CFStringRef serialNumber = nullptr;
    const char* place = nullptr;  // on the bus, "1-2.3"
    const char* storedVersion = nullptr;
    const char* targetVersion = nullptr;
    const char* stepKey = nullptr;  // string-table key of the step that failed
    const char* key = nullptr;      // the alert's
    int code = 0;
    const char* codeName = nullptr;  // kIOReturnNotResponding, fnfErr...
    CFStringRef reason = nullptr;
    const char* dataFile = nullptr;
    CFStringRef dataFolder = nullptr;       // the folder that holds it
    CFStringRef foldersLookedIn = nullptr;  // where it was looked for, when none held it
};

// One line per fact, a localized label then the value as it is; the caller
// releases the text.
CFStringRef CopyAlertDetails(const CAlertFacts& facts);

class CAlert {
public:
    CAlert();
    ~CAlert();
    CAlert(const CAlert&) = delete;
    CAlert& operator=(const CAlert&) = delete;

    void SetMessage(CFStringRef message);  // the string stays the caller's
    // A plain line under the message saying what went wrong; kept as a copy.
    void SetExplanation(CFStringRef explanation);
    // Details for a support call behind the button "Show Details…"; kept as a copy.
    void SetDetails(CFStringRef details);
    void ShowStopAlert();

    Str255 mMessage;           // length byte, then Mac Japanese text
    CFStringRef mExplanation;  // null: none
    CFStringRef mDetails;      // null: none
};
