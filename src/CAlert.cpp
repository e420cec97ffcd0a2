// The stop alert over the toolkit's standard alert.
#include "src/CAlert.h"

#include <cstdio>
#include <string>

#include "src/CLocalized.h"

namespace {

std::string Utf8Of(CFStringRef string) {
    const char* text = string ? lmStringUtf8(string) : nullptr;
    return text ? text : "";
}

std::string LocalizedUtf8(const char* key) {
    CFStringRef text = CopyLocalized(key);
    std::string utf8 = Utf8Of(text);
    CFRelease(text);
    return utf8;
}

// A label and its value on a line of their own; none without a value.
void AddLine(std::string* text, const char* labelKey, const std::string& value) {
    if (value.empty()) return;
    *text += LocalizedUtf8(labelKey) + " " + value + "\n";
}

std::string Or(const char* value) { return value ? value : ""; }

}  // namespace

CFStringRef CopyAlertDetails(const CAlertFacts& facts) {
    std::string text;
    if (facts.programVersion) AddLine(&text, "DetailsProgram", std::string("lmup ") + facts.programVersion);
    AddLine(&text, "DetailsModel", Or(facts.model));
    AddLine(&text, "DetailsModelCode", Or(facts.modelCode));
    AddLine(&text, "DetailsSerial", Utf8Of(facts.serialNumber));
    AddLine(&text, "DetailsPlace", Or(facts.place));
    AddLine(&text, "DetailsStored", Or(facts.storedVersion));
    AddLine(&text, "DetailsTarget", Or(facts.targetVersion));
    if (facts.stepKey) AddLine(&text, "DetailsStep", LocalizedUtf8(facts.stepKey));
    if (facts.key) {
        // The number as the alert shows it, then as the services know it: in
        // hex where it is a 32-bit USB code (file codes are 16-bit), and by name.
        char number[96];
        const unsigned bits = unsigned(facts.code);
        const char* name = facts.codeName ? facts.codeName : "";
        if (facts.code < -0x8000) {
            std::snprintf(number, sizeof number, "%d (0x%08x%s%s)", facts.code, bits, *name ? " " : "", name);
        } else if (*name) {
            std::snprintf(number, sizeof number, "%d (%s)", facts.code, name);
        } else {
            std::snprintf(number, sizeof number, "%d", facts.code);
        }
        AddLine(&text, "DetailsError", std::string(facts.key) + " " + number);
    }
    AddLine(&text, "DetailsReason", Utf8Of(facts.reason));
    AddLine(&text, "DetailsFile", Or(facts.dataFile));
    AddLine(&text, "DetailsFolder", Utf8Of(facts.dataFolder));
    AddLine(&text, "DetailsFoldersSearched", Utf8Of(facts.foldersLookedIn));
    if (!text.empty()) text.pop_back();  // no line break after the last line
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

CAlert::CAlert() : mExplanation(nullptr), mDetails(nullptr) { mMessage[0] = 0; }

CAlert::~CAlert() {
    if (mExplanation) CFRelease(mExplanation);
    if (mDetails) CFRelease(mDetails);
}

void CAlert::SetDetails(CFStringRef details) {
    if (mDetails) CFRelease(mDetails);
    mDetails = details ? CFStringCreateCopy(kCFAllocatorDefault, details) : nullptr;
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
    if (mDetails) {
        StandardAlertWithDetails(kAlertStopAlert, mMessage, mExplanation, mDetails, &param, &itemHit);
    } else if (mExplanation) {
        StandardAlertWithExplanation(kAlertStopAlert, mMessage, mExplanation, &param, &itemHit);
    } else {
        StandardAlert(kAlertStopAlert, mMessage, kNoExplanation, &param, &itemHit);
    }
}
