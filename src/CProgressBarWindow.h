// The progress window: a message line, a bar that shows how far a long
// operation has come, as a percentage of its maximum, and a line under the bar
// with the bytes of a long block sent so far. In add mode it sums the
// increments of the values it is given; a value below the previous one
// starts a fresh count from zero.
#pragma once

#include <chrono>

#include "platform/strings/strings.h"
#include "platform/toolkit/toolkit.h"

class CProgressBarWindow {
public:
    CProgressBarWindow();
    ~CProgressBarWindow();
    CProgressBarWindow(const CProgressBarWindow&) = delete;
    CProgressBarWindow& operator=(const CProgressBarWindow&) = delete;

    void Show();  // of the window's interface; the update shows it through Start
    void Hide();  // of the window's interface; the update hides it through End
    void Start(SInt16 maxValue, SInt16 startValue, Boolean isAddMode, Boolean isShow);
    void SetNowProgressValue(SInt16 value);
    void End(Boolean isHide);
    void SetMaxProgressValue(SInt16 maxValue);  // of the window's interface; the update sets it through Start
    void SetIsAddMode(Boolean isAddMode);       // of the window's interface; the update sets it through Start
    void SetMessage(CFStringRef key);
    // "131 KB of 262 KB" on the line under the bar; Start empties the line.
    // The line and the bar are set at once but drawn at once at most once a
    // tick (1/60 s), the line always at the block's end: a block that goes
    // at memory speed comes in hundreds of pieces, and drawing each would
    // cost more than sending it.
    void SetBytesSent(UInt32 sent, UInt32 total);

    WindowRef mWindow = nullptr;    // null when the interface file or the window could not be made
    SInt16 mNowProgressValue = 0;   // in the units of the maximum
    SInt16 mMaxProgressValue;       // stands for 100 percent
    SInt16 mIsAddMode = 0;          // nonzero: add mode
    SInt16 mLastProgressValue = 0;  // add mode: the value passed last
    Boolean mIsVisible;             // what this object last did, not read back from the window
    std::chrono::steady_clock::time_point mBytesDrawnAt{};  // the line under the bar, last drawn
    std::chrono::steady_clock::time_point mValueDrawnAt{};  // the bar, last drawn
};
