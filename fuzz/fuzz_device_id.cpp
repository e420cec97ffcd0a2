// Fuzzes the IEEE 1284 device ID fields and the identity comparison: the input
// is a key length, the key, and the ID text as the printer sends it (Mac Roman).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/CUsb.h"

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

// The properties every value found in an ID text must have.
void CheckValue(CFStringRef text, CFStringRef key) {
    CFStringRef value = create_1284_substring(text, key);
    if (!value) return;
    const CFIndex length = CFStringGetLength(value);
    Check(length <= CFStringGetLength(text));
    for (CFIndex i = 0; i < length; ++i) Check(CFStringGetCharacterAtIndex(value, i) != u';');
    // Blanks after the key are skipped: the value starts with none.
    if (length > 0) Check(CFStringGetCharacterAtIndex(value, 0) != u' ');
    // A value the buffer holds is satisfied by itself; anything satisfies the empty one.
    if (length <= 255) Check(cfcomparecstring(value, value) == 0);
    Check(cfcomparecstring(CFSTR(""), value) == 0);
    Check(cfcomparecstring(nullptr, value) == 0);
    cfcomparecstring(CFSTR("Kestrova"), value);
    cfcomparecstring(value, text);
    CFRelease(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t keyLength = data[0] % 16 < size - 1 ? data[0] % 16 : size - 1;
    const UInt8* keyBytes = data + 1;
    const UInt8* textBytes = keyBytes + keyLength;
    const size_t textLength = size - 1 - keyLength;

    CFStringRef text = CFStringCreateWithBytes(kCFAllocatorDefault, textBytes, CFIndex(textLength),
                                               kCFStringEncodingMacRoman, false);
    CFStringRef key = CFStringCreateWithBytes(kCFAllocatorDefault, keyBytes, CFIndex(keyLength),
                                              kCFStringEncodingMacRoman, false);
    if (text) {
        for (CFStringRef k :
             {CFSTR("MFG:"), CFSTR("MANUFACTURER:"), CFSTR("MDL:"), CFSTR("MODEL:"), CFSTR("SERN:")})
            CheckValue(text, k);
        if (key) CheckValue(text, key);
        Check(create_1284_substring(nullptr, CFSTR("MDL:")) == nullptr);
        Check(create_1284_substring(text, nullptr) == nullptr);
        Check(cfcomparecstring(CFSTR("LM-3100"), nullptr) != 0);
    }
    if (key) CFRelease(key);
    if (text) CFRelease(text);
    return 0;
}
