// A string reference made from UTF-8 text for the length of a scope; null
// text gives a null reference.
#pragma once

#include <cstring>
#include <string>

#include "platform/strings/strings.h"

namespace lmtest {

class Str {
public:
    explicit Str(const std::string& utf8) : mRef(make(utf8.data(), utf8.size())) {}
    explicit Str(const char* utf8) : mRef(utf8 ? make(utf8, std::strlen(utf8)) : nullptr) {}
    ~Str() {
        if (mRef) CFRelease(mRef);
    }
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
    operator CFStringRef() const { return mRef; }

private:
    static CFStringRef make(const char* bytes, size_t length) {
        return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes),
                                       CFIndex(length), kCFStringEncodingUTF8, false);
    }
    CFStringRef mRef;
};

}  // namespace lmtest
