// 8-bit text encodings on iconv: Mac Roman, Mac Japanese and UTF-8 to and
// from the UTF-16 that strings are kept in.
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <map>
#include <utility>

#include "platform/strings/string_object.h"

namespace lmup::strings::detail {
namespace {

// Mac Japanese is carried by CP932, not SHIFT_JIS: glibc's SHIFT_JIS reads the
// bytes 0x5C and 0x7E as YEN SIGN and OVERLINE, so a backslash or tilde in a
// message, a format or a model name would change on the way through and could
// not be written back at all; and SHIFT_JIS lacks the row-13 characters
// (circled digits, Roman numerals, unit symbols) that Mac Japanese has and
// that Japanese texts use. CP932 keeps ASCII as it is and has those rows.
const char* iconvName(CFStringEncoding encoding) {
    switch (encoding) {
        case kCFStringEncodingMacRoman:
            return "MACINTOSH";
        case kCFStringEncodingMacJapanese:
            return "CP932";
        case kCFStringEncodingUTF8:
            return "UTF-8";
        default:
            return nullptr;
    }
}

const char* nativeUtf16() { return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE"; }

// Opening a converter is far dearer than using one, so each is opened once.
class Converters {
public:
    ~Converters() {
        for (auto& entry : mOpen) {
            if (entry.second != kNone) iconv_close(entry.second);
        }
    }
    iconv_t get(CFStringEncoding encoding, bool toUnicode) {
        auto key = std::make_pair(encoding, toUnicode);
        auto found = mOpen.find(key);
        if (found == mOpen.end()) {
            const char* name = iconvName(encoding);
            iconv_t cd = kNone;
            if (name) cd = toUnicode ? iconv_open(nativeUtf16(), name) : iconv_open(name, nativeUtf16());
            found = mOpen.emplace(key, cd).first;
        }
        if (found->second != kNone) iconv(found->second, nullptr, nullptr, nullptr, nullptr);
        return found->second;
    }
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

private:
    std::map<std::pair<CFStringEncoding, bool>, iconv_t> mOpen;
};

thread_local Converters gConverters;

}  // namespace

bool decode(const UInt8* bytes, size_t count, CFStringEncoding encoding, bool replace, std::u16string& out) {
    out.clear();
    iconv_t cd = gConverters.get(encoding, true);
    if (cd == Converters::kNone) return false;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    size_t inLeft = count;
    char16_t chunk[256];
    while (inLeft > 0) {
        char* o = reinterpret_cast<char*>(chunk);
        size_t oLeft = sizeof chunk;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        int error = errno;
        out.append(chunk, (sizeof chunk - oLeft) / sizeof(char16_t));
        if (r != size_t(-1) || error == E2BIG) continue;
        // EILSEQ, or EINVAL for a multibyte character cut off by the end.
        if (!replace) return false;
        out += u'\uFFFD';
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

bool encodePrefix(std::u16string_view text, CFStringEncoding encoding, size_t capacity, std::string& out) {
    out.clear();
    iconv_t cd = gConverters.get(encoding, false);
    if (cd == Converters::kNone) return false;
    // No encoding here needs more than 3 bytes for a UTF-16 unit, so a larger
    // capacity than that is never used and need not be allocated.
    size_t room = std::min(capacity, text.size() * 3 + 8);
    out.resize(room);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    size_t inLeft = text.size() * sizeof(char16_t);
    char* o = out.data();
    size_t oLeft = room;
    // iconv stops before the first character that does not convert or does
    // not fit whole, which is the prefix wanted.
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    bool whole = r != size_t(-1) && inLeft == 0;
    if (whole && iconv(cd, nullptr, nullptr, &o, &oLeft) == size_t(-1)) whole = false;
    out.resize(room - oLeft);
    return whole;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace lmup::strings::detail
