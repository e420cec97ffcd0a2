// The object behind a CFStringRef and the encoding helpers that the string
// services share; private to platform/strings.
#pragma once

#include <string>
#include <string_view>

#include "platform/strings/strings.h"

struct LmString : LmObject {
    explicit LmString(std::u16string units, bool isStatic = false)
        : LmObject(isStatic), mUnits(std::move(units)) {}
    const std::u16string mUnits;
    // Filled on first request; the string itself never changes.
    mutable std::string mUtf8;
    mutable bool mUtf8Ready = false;
};

namespace lmup::strings::detail {

// One more reference to the object; static ones are not counted.
CFTypeRef retain(CFTypeRef obj);

// A new string with one reference, owned by the caller.
inline CFStringRef newString(std::u16string units) { return new LmString(std::move(units)); }

// Decodes 8-bit text. With replace, each byte that is not valid in the
// encoding becomes U+FFFD; without it, such a byte fails the whole decode.
// False also for an encoding we do not know.
bool decode(const UInt8* bytes, size_t count, CFStringEncoding encoding, bool replace, std::u16string& out);

// Encodes the longest whole-character prefix of text that converts and fits
// in capacity bytes into out. True only when all of text went in.
bool encodePrefix(std::u16string_view text, CFStringEncoding encoding, size_t capacity, std::string& out);

// UTF-8 with U+FFFD in place of unpaired surrogates.
std::string toUtf8(std::u16string_view text);

}  // namespace lmup::strings::detail
