// The string tables' text for a key: the one lookup the program's files share.
// A key no table has gives itself back. The caller releases the text.
#pragma once

#include "platform/strings/strings.h"

inline CFStringRef CopyLocalized(CFStringRef key) {
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
}

// Keys are ASCII.
inline CFStringRef CopyLocalized(const char* key) {
    CFStringRef keyString = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFStringRef text = CopyLocalized(keyString);
    CFRelease(keyString);
    return text;
}
