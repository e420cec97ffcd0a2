// The stop alert over the toolkit's standard alert.
#include "src/CAlert.h"

CAlert::CAlert() : mExplanation(nullptr) { mMessage[0] = 0; }

CAlert::~CAlert() {
    if (mExplanation) CFRelease(mExplanation);
}

void CAlert::SetExplanation(CFStringRef explanation) {
    if (mExplanation) CFRelease(mExplanation);
    mExplanation = explanation ? CFStringCreateCopy(kCFAllocatorDefault, explanation) : nullptr;
}

void CAlert::SetMessage(CFStringRef message) {
    // 255 with the length byte: at most 254 bytes of text. A longer message,
    // or one with a character that Mac Japanese lacks, keeps its longest
    // whole-character prefix, so the alert still reads sensibly.
    mMessage[0] = 0;
    CFStringGetPascalString(message, mMessage, 255, kCFStringEncodingMacJapanese);
}

void CAlert::ShowStopAlert() {
    static const unsigned char kOKText[] = {2, 'O', 'K'};
    static const unsigned char kNoExplanation[] = {0};
    AlertStdAlertParamRec param;
    param.movable = true;
    param.helpButton = false;
    param.filterProc = nullptr;
    param.defaultText = kOKText;
    param.cancelText = nullptr;
    param.otherText = nullptr;
    param.defaultButton = kAlertStdAlertOKButton;
    param.cancelButton = 0;
    param.position = kWindowDefaultPosition;
    SInt16 itemHit = 0;
    if (mExplanation) {
        StandardAlertWithExplanation(kAlertStopAlert, mMessage, mExplanation, &param, &itemHit);
    } else {
        StandardAlert(kAlertStopAlert, mMessage, kNoExplanation, &param, &itemHit);
    }
}
