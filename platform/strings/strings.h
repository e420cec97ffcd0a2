// Immutable, reference-counted string references and the text services the
// program uses: 8-bit conversions (Mac Roman, Mac Japanese), search,
// formatting and the localized string table.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/types.h"

// Every object behind a CFTypeRef is one of these; CFRelease drops a reference.
struct LmObject {
    explicit LmObject(bool isStatic = false) : mStatic(isStatic) {}
    virtual ~LmObject() = default;
    int mRefs = 1;
    bool mStatic;  // literals from CFSTR live for the whole run
};

struct LmString;
typedef const LmString* CFStringRef;
typedef const void* CFTypeRef;
typedef const void* CFAllocatorRef;
typedef const void* CFDictionaryRef;
typedef uint16_t UniChar;
typedef uint32_t CFStringEncoding;
typedef uint32_t CFOptionFlags;

#define kCFAllocatorDefault nullptr

enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingMacJapanese = 1,
    kCFStringEncodingUTF8 = 0x08000100,
};

enum : CFOptionFlags {
    kCFCompareCaseInsensitive = 1,
    kCFCompareAnchored = 8,
};

constexpr CFIndex kCFNotFound = -1;
struct CFRange {
    CFIndex location;
    CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

void CFRelease(CFTypeRef obj);  // null is ignored

// A literal (ASCII or UTF-8) that lives for the whole run; releasing it is harmless.
CFStringRef lmStaticString(const char* utf8);
#define CFSTR(s) lmStaticString("" s "")

// Null when the bytes are not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex numChars);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef str);
// Null when the range does not lie within the string.
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef str, CFRange range);

CFIndex CFStringGetLength(CFStringRef str);  // UTF-16 code units
UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx);

// First occurrence; {kCFNotFound, 0} when absent. Anchored: only at the start.
CFRange CFStringFind(CFStringRef str, CFStringRef find, CFOptionFlags options);
Boolean CFStringFindWithOptions(CFStringRef str, CFStringRef find, CFRange rangeToSearch,
                                CFOptionFlags options, CFRange* result);

// 8-bit conversions into a caller's buffer of bufferSize bytes (terminator or
// length byte included). When the text does not fit or a character has no
// form in the encoding, the buffer receives the longest whole-character prefix
// that fits and converts, and the result is false.
Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
Boolean CFStringGetPascalString(CFStringRef str, StringPtr buffer, CFIndex bufferSize,
                                CFStringEncoding encoding);

// The string as UTF-8 (for the toolkit and tests); empty for null.
// Returned pointer lives as long as the string.
const char* lmStringUtf8(CFStringRef str);
// The CFStringGetLength(str) UTF-16 code units of the string, exactly as held
// (unpaired surrogates included); an empty text for null. Lives as the string.
const UniChar* lmStringUtf16(CFStringRef str);

// ---- Formatting ----
// Conversions: %s (8-bit NUL-terminated text, read as Mac Japanese, which is
// ASCII-compatible), %d (int), %@ (string reference), %% and the positional
// forms %1$s, %2$d, %1$@. A format is outside input: any other conversion, a
// conversion whose argument is missing or of another kind is shown literally.
struct LmFormatArg {
    enum Kind { kCString, kInt, kString } kind;
    const char* cstr = nullptr;
    long long i = 0;
    CFStringRef str = nullptr;
    LmFormatArg(const char* s) : kind(kCString), cstr(s) {}
    LmFormatArg(char* s) : kind(kCString), cstr(s) {}
    LmFormatArg(const unsigned char* s) : kind(kCString), cstr(reinterpret_cast<const char*>(s)) {}
    LmFormatArg(unsigned char* s) : kind(kCString), cstr(reinterpret_cast<const char*>(s)) {}
    LmFormatArg(int v) : kind(kInt), i(v) {}
    LmFormatArg(long v) : kind(kInt), i(v) {}
    LmFormatArg(CFStringRef s) : kind(kString), str(s) {}
};
CFStringRef lmStringCreateWithFormatArgs(CFStringRef format, const LmFormatArg* args, size_t count);

template <class... A>
CFStringRef CFStringCreateWithFormat(CFAllocatorRef, CFDictionaryRef, CFStringRef format, A... args) {
    if constexpr (sizeof...(A) == 0) {
        return lmStringCreateWithFormatArgs(format, nullptr, 0);
    } else {
        const LmFormatArg list[] = {LmFormatArg(args)...};
        return lmStringCreateWithFormatArgs(format, list, sizeof...(A));
    }
}

// ---- Localized string table ----
struct LmBundle;
typedef LmBundle* CFBundleRef;
CFBundleRef CFBundleGetMainBundle();
// Looks key up in the table of the user's language, then in English; returns
// a new reference to value (or to key when value is null) when neither has it.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName);

namespace lmup::strings {
// The user's languages, most wanted first ("ja_JP", "ja", ...), from
// LANGUAGE, then the first set of LC_ALL, LC_MESSAGES, LANG.
std::vector<std::string> userLanguages();
// For tests: use these languages in place of the environment's (an empty list
// goes back to the environment). Drops the loaded tables.
void setUserLanguages(const std::vector<std::string>& languages);
// Drops the loaded tables so that the next lookup loads them again, from
// lmup::resources::root() as it is then.
void reloadTables();
}  // namespace lmup::strings
