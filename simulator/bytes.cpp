// Byte-string functions of the virtual bus.
#include "simulator/bytes.h"

#include <cstring>

#include "platform/trace/transfer_text.h"

namespace lmup::sim {

namespace {

// Turns text into the byte strings the virtual bus works with, and back, and computes digests of
// blocks. Both hex parsers build bytes from hexValue, whose -1 marks a character that is no digit:
// hexBytes skips it, bytesFromHex refuses the whole text. stringDescriptor pulls code points out
// of UTF-8 through nextCodePoint and writes them as UTF-16LE behind a two-byte header. The
// functions share no state and may be called in any order.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one code point and advances; malformed input yields U+FFFD and one byte.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    const auto b0 = uint8_t(s[i]);
    size_t need = b0 < 0x80 ? 0 : (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xe ? 2 : (b0 >> 3) == 0x1e ? 3 : 4;
    if (need == 0) {
        ++i;
        return b0;
    }
    // Checked before the loop below so that s[i + k] stays inside the text. With 3 bytes in all, i
    // at 1 and need 2, the last index would be 3, so the sequence counts as cut short.
    if (need == 4 || i + need >= s.size()) {  // stray continuation byte, or cut short
        ++i;
        return 0xfffd;
    }
    // Keeps the payload bits of the lead byte: 5 for need 1 (mask 0x1f), 4 for need 2, 3 for need
    // 3.
    char32_t cp = b0 & (0x3f >> need);
    for (size_t k = 1; k <= need; ++k) {
        const auto b = uint8_t(s[i + k]);
        if ((b & 0xc0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded
            // afresh: C3 41 gives U+FFFD, then "A".
            ++i;
            return 0xfffd;
        }
        cp = (cp << 6) | (b & 0x3f);
    }
    // Smallest code point for each count of continuation bytes; anything below it is an overlong
    // form, such as C0 80 for 0.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[need] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        ++i;
        return 0xfffd;
    }
    i += need + 1;
    return cp;
}

inline uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

}  // namespace

Bytes hexBytes(std::string_view hex) {
    Bytes out;
    int high = -1;
    for (char c : hex) {
        int v = hexValue(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

std::optional<Bytes> bytesFromHex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char ch : text) {
        if (ch == ' ') {
            if (high >= 0) return std::nullopt;  // a lone digit
            continue;
        }
        const int digit = hexValue(ch);
        if (digit < 0) return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(uint8_t(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return out;
}

std::optional<Bytes> bytesFromEscaped(std::string_view text) {
    Bytes out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = uint8_t(text[i]);
        if (c == '\\') {
            // Tested before \x, so that an escaped backslash followed by x41 stays a backslash and
            // the text x41.
            if (i + 1 < text.size() && text[i + 1] == '\\') {
                out.push_back('\\');
                ++i;
                continue;
            }
            if (i + 4 > text.size() || text[i + 1] != 'x' || hexValue(text[i + 2]) < 0 ||
                hexValue(text[i + 3]) < 0)
                return std::nullopt;
            out.push_back(uint8_t(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3])));
            i += 3;
        } else if (c >= 0x20 && c < 0x7f) {
            out.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string escapedFromBytes(const Bytes& bytes) { return trace::escapedBytes(bytes.data(), bytes.size()); }

std::string toHex(const uint8_t* data, size_t length) { return trace::hexText(data, length); }

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes stringDescriptor(std::string_view utf8) {
    Bytes out{0, 3};
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = nextCodePoint(utf8, i);
        char16_t units[2];
        size_t n = 1;
        // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, giving D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units[0] = char16_t(0xd800 + (cp >> 10));
            units[1] = char16_t(0xdc00 + (cp & 0x3ff));
            n = 2;
        } else {
            units[0] = char16_t(cp);
        }
        if (out.size() + 2 * n > 254) break;  // the length byte must hold the total
        for (size_t k = 0; k < n; ++k) {
            out.push_back(uint8_t(units[k] & 0xff));
            out.push_back(uint8_t(units[k] >> 8));
        }
    }
    out[0] = uint8_t(out.size());
    return out;
}

Bytes deviceIdBytes(std::string_view text) {
    // The count includes its own two bytes, so a 3-byte text starts with 00 05. Texts over 65533
    // bytes are cut to fit.
    const size_t total = text.size() + 2 > 0xffff ? 0xffff : text.size() + 2;
    Bytes out;
    out.reserve(total);
    out.push_back(uint8_t(total >> 8));
    out.push_back(uint8_t(total & 0xff));
    out.insert(out.end(), text.begin(), text.begin() + long(total - 2));
    return out;
}

uint64_t digest64(const void* data, size_t length) {
    // Word at a time so that a 256 MiB block costs little next to copying it.
    constexpr uint64_t kMul1 = 0x9e3779b97f4a7c15ull;
    constexpr uint64_t kMul2 = 0xc2b2ae3d27d4eb4full;
    const auto* p = static_cast<const uint8_t*>(data);
    // Mixing in the length separates inputs that differ only in trailing zeros: {1} and {1, 0}
    // have the same tail word.
    uint64_t h = 0x27d4eb2f165667c5ull ^ (uint64_t(length) * kMul1);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = rotl(h ^ (w * kMul2), 31) * kMul1;
    }
    uint64_t tail = 0;
    for (size_t k = 0; i + k < length; ++k) tail |= uint64_t(p[i + k]) << (8 * k);
    h = rotl(h ^ (tail * kMul2), 31) * kMul1;
    h ^= h >> 33;
    h *= kMul2;
    h ^= h >> 29;
    return h;
}

}  // namespace lmup::sim
