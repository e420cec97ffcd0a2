// String references: reference counting, creation from 8-bit and UTF-16 text,
// access, search and conversion back into 8-bit buffers.
#include <QChar>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/strings/string_object.h"

using lmup::strings::detail::decode;
using lmup::strings::detail::encodePrefix;
using lmup::strings::detail::newString;

namespace {

// Lets callers treat null as an empty string. The empty string is static because a reference to it
// is returned.
const std::u16string& unitsOf(CFStringRef str) {
    static const std::u16string kEmpty;
    return str ? str->mUnits : kEmpty;
}

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at i (an unpaired surrogate stands for itself), moving i past it.
char32_t nextCodePoint(const std::u16string& s, size_t& i, size_t end) {
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A pair cut by end is not joined:
    // its first half is returned alone and nothing at or past end is read.
    char32_t c = s[i++];
    if (isHigh(char16_t(c)) && i < end && isLow(s[i])) c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    return c;
}

// One code point folds to one code point, so a letter never matches a sequence of several. ASCII
// is handled without asking Qt.
char32_t fold(char32_t c, bool caseless) {
    if (!caseless) return c;
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    return QChar::toCaseFolded(c);
}

// Units of s matched by find when the match starts at start and stays before end; -1 if none.
long matchAt(const std::u16string& s, size_t start, size_t end, const std::u16string& find, bool caseless) {
    // i and j move separately, by one or two units per code point, so the length returned is the
    // one measured in s. Comparing code points also keeps a lone high surrogate in find from
    // matching the first half of a pair in s.
    size_t i = start, j = 0;
    while (j < find.size()) {
        if (i >= end) return -1;
        if (fold(nextCodePoint(s, i, end), caseless) != fold(nextCodePoint(find, j, find.size()), caseless)) {
            return -1;
        }
    }
    return long(i - start);
}

// Subtracting avoids the overflow that location + length could cause with huge values. For length
// 5, {5, 0} is accepted and {3, 3} is refused, as 3 > 5 - 3.
bool rangeWithin(CFRange range, CFIndex length) {
    return range.location >= 0 && range.length >= 0 && range.location <= length &&
           range.length <= length - range.location;
}

}  // namespace

namespace lmup::strings::detail {

// The untyped pointer is read back as an LmObject, so that base must lie at the very start of
// every object passed in. Null passes through unchanged.
CFTypeRef retain(CFTypeRef obj) {
    auto* object = static_cast<const LmObject*>(obj);
    if (object && !object->mStatic) ++const_cast<LmObject*>(object)->mRefs;
    return obj;
}

}  // namespace lmup::strings::detail

void CFRelease(CFTypeRef obj) {
    auto* object = const_cast<LmObject*>(static_cast<const LmObject*>(obj));
    if (!object || object->mStatic) return;
    // An object starts with a count of 1, so a release with no retain before it destroys it. The
    // virtual destructor lets the delete work through the base type.
    if (--object->mRefs == 0) delete object;
}

CFStringRef lmStaticString(const char* utf8) {
    if (!utf8) utf8 = "";
    // One object per distinct literal, so a CFSTR in a loop costs no memory.
    static std::mutex lock;
    // Never deleted, so literals stay usable even while other static objects are being destroyed
    // at exit.
    static auto* interned = new std::unordered_map<std::string, const LmString*>;
    // Held over both lookup and insertion, so two threads asking for the same new literal get one
    // object.
    std::lock_guard<std::mutex> guard(lock);
    auto found = interned->find(utf8);
    if (found != interned->end()) return found->second;
    std::u16string units;
    // Decoding with replacement turns a bad byte into U+FFFD instead of failing, since callers of
    // CFSTR do not expect null.
    decode(reinterpret_cast<const UInt8*>(utf8), std::strlen(utf8), kCFStringEncodingUTF8, true, units);
    const LmString* str = new LmString(std::move(units), true);
    interned->emplace(utf8, str);
    return str;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding) {
    if (!cStr) return nullptr;
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(cStr), CFIndex(std::strlen(cStr)),
                                   encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean) {
    // Null bytes with a count of 0 are accepted and make an empty string.
    if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
    std::u16string units;
    if (!decode(bytes, size_t(numBytes), encoding, false, units)) return nullptr;
    return newString(std::move(units));
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    if (numChars < 0 || (!chars && numChars > 0)) return nullptr;
    // chars may be null here, and a std::u16string must not be built from a null pointer.
    if (numChars == 0) return newString(std::u16string());
    return newString(std::u16string(reinterpret_cast<const char16_t*>(chars), size_t(numChars)));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str) {
    // Strings never change, so a copy can be the same object.
    return static_cast<CFStringRef>(lmup::strings::detail::retain(str));
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range) {
    if (!str || !rangeWithin(range, CFStringGetLength(str))) return nullptr;
    // The cut is made in UTF-16 units and may split a surrogate pair; lmStringUtf8() then shows
    // the half as U+FFFD.
    return newString(str->mUnits.substr(size_t(range.location), size_t(range.length)));
}

CFIndex CFStringGetLength(CFStringRef str) { return CFIndex(unitsOf(str).size()); }

UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx) {
    const std::u16string& units = unitsOf(str);
    // An index out of range gives 0, the same as a U+0000 held in the string; compare with the
    // length to tell them apart.
    return (idx >= 0 && size_t(idx) < units.size()) ? units[size_t(idx)] : 0;
}

CFRange CFStringFind(CFStringRef str, CFStringRef find, CFOptionFlags options) {
    CFRange result{kCFNotFound, 0};
    CFStringFindWithOptions(str, find, CFRangeMake(0, CFStringGetLength(str)), options, &result);
    return result;
}

Boolean CFStringFindWithOptions(CFStringRef str, CFStringRef find, CFRange rangeToSearch,
                                CFOptionFlags options, CFRange* result) {
    if (result) *result = CFRange{kCFNotFound, 0};
    // An empty find counts as absent, not as a match at the start.
    if (!str || !find || find->mUnits.empty() || !rangeWithin(rangeToSearch, CFStringGetLength(str))) {
        return false;
    }
    const bool caseless = options & kCFCompareCaseInsensitive;
    const size_t begin = size_t(rangeToSearch.location);
    const size_t end = begin + size_t(rangeToSearch.length);
    // Anchored means at the start of the range, not of the string. Looking for "ab" in "abab" over
    // {1, 3} fails when anchored, since unit 1 is 'b', and otherwise gives {2, 2}.
    const size_t lastStart = (options & kCFCompareAnchored) ? begin : end;
    for (size_t start = begin; start < end && start <= lastStart; ++start) {
        long matched = matchAt(str->mUnits, start, end, find->mUnits, caseless);
        if (matched >= 0) {
            if (result) *result = CFRange{CFIndex(start), CFIndex(matched)};
            return true;
        }
    }
    return false;
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!buffer || bufferSize <= 0) return false;
    std::string bytes;
    // One byte is kept for the terminator: "abcd" into 4 bytes stores "abc" and returns false. An
    // unknown encoding leaves bytes empty, so the buffer still becomes a valid empty string.
    bool whole = encodePrefix(unitsOf(str), encoding, size_t(bufferSize - 1), bytes);
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    // A null str encodes wholly as empty text, so it needs its own test to be reported as a
    // failure.
    return whole && str;
}

Boolean CFStringGetPascalString(CFStringRef str, StringPtr buffer, CFIndex bufferSize,
                                CFStringEncoding encoding) {
    if (!buffer || bufferSize <= 0) return false;
    std::string bytes;
    // The length must fit in the first byte, hence the cap of 255 however large the buffer: 64
    // bytes hold up to 63 of text, 300 hold 255. No terminator is written.
    bool whole = encodePrefix(unitsOf(str), encoding, size_t(std::min<CFIndex>(bufferSize - 1, 255)), bytes);
    buffer[0] = UInt8(bytes.size());
    std::memcpy(buffer + 1, bytes.data(), bytes.size());
    return whole && str;
}

const char* lmStringUtf8(CFStringRef str) {
    if (!str) return "";
    // The text is converted once and then left alone, which keeps pointers handed out earlier
    // valid.
    if (!str->mUtf8Ready) {
        str->mUtf8 = lmup::strings::detail::toUtf8(str->mUnits);
        str->mUtf8Ready = true;
    }
    return str->mUtf8.c_str();
}

const UniChar* lmStringUtf16(CFStringRef str) {
    // Null yields a pointer to the static empty string, so the result can be read up to its
    // terminator without a null check.
    return reinterpret_cast<const UniChar*>(unitsOf(str).c_str());
}
