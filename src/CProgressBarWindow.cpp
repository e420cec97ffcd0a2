// The progress window over the toolkit: the window "ProgressBarWindow" of the
// interface file, its message line, its bar and the line of bytes sent.
#include "src/CProgressBarWindow.h"

#include <algorithm>

#include "src/CLocalized.h"

namespace {
const ControlID gMessageTextControlID = {FourCC("lmUP"), 128};
const ControlID gProgressBarControlID = {FourCC("lmUP"), 129};
const ControlID gBytesTextControlID = {FourCC("lmUP"), 130};

// A size as desktop programs show it: bytes below 1 KB, whole KB (1000 bytes)
// below 1 MB, MB to a tenth from there. Cut down, never rounded up, so the
// figure sent never claims a byte the printer has not taken.
CFStringRef CopySizeText(UInt32 bytes) {
    CFStringRef format = nullptr;
    CFStringRef text = nullptr;
    if (bytes < 1000) {
        format = CopyLocalized(CFSTR("SizeBytes"));
        text = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format, long(bytes));
    } else if (bytes < 1000000) {
        format = CopyLocalized(CFSTR("SizeKB"));
        text = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format, long(bytes / 1000));
    } else {
        const UInt32 tenths = bytes / 100000;
        format = CopyLocalized(CFSTR("SizeMB"));
        text = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format, long(tenths / 10),
                                        long(tenths % 10));
    }
    CFRelease(format);
    return text;
}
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
    // The bytes of an earlier run are not this run's.
    mBytesDrawnAt = {};
    mValueDrawnAt = {};
    ControlRef bytesLine = nullptr;
    GetControlByID(mWindow, &gBytesTextControlID, &bytesLine);
    if (SetControlData(bytesLine, kControlEntireControl, kControlStaticTextTextTag, 0, nullptr) == noErr)
        Draw1Control(bytesLine);
    // An earlier run may have ended on the check's message.
    if (mWindow) SetMessage(CFSTR("ProgressMessage"));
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
    // Drawn at once, but not more than once a tick while a block goes out
    // (the events that run between its pieces draw what is left).
    const auto now = std::chrono::steady_clock::now();
    if (mIsVisible && now - mValueDrawnAt >= std::chrono::microseconds(16667)) {
        mValueDrawnAt = now;
        ShowWindow(mWindow);
    }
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
    CFStringRef text = CopyLocalized(key);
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

void CProgressBarWindow::SetBytesSent(UInt32 sent, UInt32 total) {
    // Not the tick counter: reading a test clock moves it.
    const auto now = std::chrono::steady_clock::now();
    const bool draw = sent >= total || now - mBytesDrawnAt >= std::chrono::microseconds(16667);
    if (draw) mBytesDrawnAt = now;
    CFStringRef sentText = CopySizeText(sent);
    CFStringRef totalText = CopySizeText(total);
    CFStringRef format = CopyLocalized(CFSTR("ProgressBytes"));
    CFStringRef text = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format, sentText, totalText);
    ControlRef line = nullptr;
    GetControlByID(mWindow, &gBytesTextControlID, &line);
    if (SetControlData(line, kControlEntireControl, kControlStaticTextCFStringTag, sizeof text, &text) ==
            noErr &&
        draw)
        Draw1Control(line);
    CFRelease(text);
    CFRelease(format);
    CFRelease(totalText);
    CFRelease(sentText);
}
