// The stop alert: one message, a single button "OK", and a wait until the
// user has dismissed it.
#pragma once

#include "platform/strings/strings.h"
#include "platform/toolkit/toolkit.h"

class CAlert {
public:
    CAlert();
    ~CAlert();
    CAlert(const CAlert&) = delete;
    CAlert& operator=(const CAlert&) = delete;

    void SetMessage(CFStringRef message);  // the string stays the caller's
    // A plain line under the message saying what went wrong; kept as a copy.
    void SetExplanation(CFStringRef explanation);
    void ShowStopAlert();

    Str255 mMessage;           // length byte, then Mac Japanese text
    CFStringRef mExplanation;  // null: none
};
