// The progress window over the toolkit: the window "ProgressBarWindow" of the
// interface file, its message line and its bar.
#include "src/CProgressBarWindow.h"

#include <algorithm>

namespace {
const ControlID gMessageTextControlID = {FourCC("lmUP"), 128};
const ControlID gProgressBarControlID = {FourCC("lmUP"), 129};
}  // namespace

CProgressBarWindow::CProgressBarWindow() {
    IBNibRef nib = nullptr;
    if (CreateNibReference(CFSTR("main"), &nib) == noErr) {
        CreateWindowFromNib(nib, CFSTR("ProgressBarWindow"), &mWindow);
        DisposeNibReference(nib);
    }
    mIsVisible = false;
    mMaxProgressValue = 100;
}

CProgressBarWindow::~CProgressBarWindow() { DisposeWindow(mWindow); }

void CProgressBarWindow::Show() {
    mIsVisible = true;
    ShowWindow(mWindow);
}

void CProgressBarWindow::Hide() {
    mIsVisible = false;
    HideWindow(mWindow);
}

void CProgressBarWindow::Start(SInt16 maxValue, SInt16 startValue, Boolean isAddMode, Boolean isShow) {
    mMaxProgressValue = maxValue;
    mNowProgressValue = startValue;
    mLastProgressValue = 0;
    mIsAddMode = isAddMode ? 1 : 0;
    if (isShow) {
        mIsVisible = true;
        ShowWindow(mWindow);
    }
}

void CProgressBarWindow::SetNowProgressValue(SInt16 value) {
    if (mIsAddMode) {
        // 16-bit sums that wrap; a drop is a new sub-step that has counted value already.
        const int step = value < mLastProgressValue ? value : value - mLastProgressValue;
        mNowProgressValue = SInt16(mNowProgressValue + step);
        mLastProgressValue = value;
    } else {
        mNowProgressValue = value;
    }
    // A maximum of 0 has no percentage: the bar keeps what it shows.
    if (mMaxProgressValue != 0) {
        const SInt32 percent = SInt32(mNowProgressValue) * 100 / SInt32(mMaxProgressValue);
        ControlRef bar = nullptr;
        GetControlByID(mWindow, &gProgressBarControlID, &bar);
        // Beyond 16 bits the value would wrap to a wrong position; pinned, the bar shows full or empty.
        SetControlValue(bar, SInt16(std::clamp<SInt32>(percent, -32768, 32767)));
    }
    if (mIsVisible) ShowWindow(mWindow);
}

void CProgressBarWindow::End(Boolean isHide) {
    if (isHide) {
        mIsVisible = false;
        HideWindow(mWindow);
    }
}

void CProgressBarWindow::SetMaxProgressValue(SInt16 maxValue) { mMaxProgressValue = maxValue; }

void CProgressBarWindow::SetIsAddMode(Boolean isAddMode) { mIsAddMode = isAddMode ? 1 : 0; }

void CProgressBarWindow::SetMessage(CFStringRef key) {
    if (!key) return;
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
    // One length byte and at most 254 bytes; a longer text is cut at a character boundary.
    Str255 message;
    message[0] = 0;
    CFStringGetPascalString(text, message, 255, kCFStringEncodingMacJapanese);
    ControlRef line = nullptr;
    GetControlByID(mWindow, &gMessageTextControlID, &line);
    if (SetControlData(line, kControlEntireControl, kControlStaticTextTextTag, message[0], message + 1) ==
        noErr) {
        Draw1Control(line);
    }
    CFRelease(text);
}
