// What the tests that drive the whole program read it by: the control IDs of
// its windows, and its texts as the string tables give them.
#pragma once

#include <string>

#include "platform/strings/strings.h"
#include "platform/toolkit/toolkit.h"

namespace lmtest {

constexpr OSType kSig = FourCC("lmUP");
// The main window.
const ControlID kUpdate{kSig, 128}, kOK{kSig, 129}, kCancel{kSig, 130};
const ControlID kText1{kSig, 131}, kText2{kSig, 132}, kText3{kSig, 133}, kText4{kSig, 134};
// The progress window's bar.
const ControlID kBar{kSig, 129};
// The selection dialog.
const ControlID kPopup{kSig, 128}, kSelectOK{kSig, 129};

// The text of `key` for the current language, as the program looks it up.
inline std::string Localized(const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFStringRef t = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k, k, nullptr);
    std::string s = lmStringUtf8(t);
    CFRelease(k);
    CFRelease(t);
    return s;
}

// The text of `key` formatted with `args`, as the program formats it.
template <class... A>
std::string Formatted(const char* key, A... args) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFStringRef f = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k, k, nullptr);
    CFStringRef t = CFStringCreateWithFormat(nullptr, nullptr, f, args...);
    std::string s = lmStringUtf8(t);
    CFRelease(k);
    CFRelease(f);
    CFRelease(t);
    return s;
}

}  // namespace lmtest
