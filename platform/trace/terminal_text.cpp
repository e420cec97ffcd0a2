// One escaping for every text from a device or a file that reaches a
// terminal or a JSON document.
#include "platform/trace/terminal_text.h"

#include <cstdio>

namespace {

// An unpaired surrogate at `i`, in the three-byte form in which a device
// text keeps one: no character, so it is shown as the code unit it is, and
// two device texts that differ only there never print alike.
size_t LoneSurrogateAt(const std::string& text, size_t i, unsigned* codePoint) {
    if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xED) return 0;
    const unsigned b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
    if ((b1 & 0xE0) != 0xA0 || (b2 & 0xC0) != 0x80) return 0;
    *codePoint = 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    return 3;
}

bool IsSurrogate(unsigned codePoint) { return codePoint >= 0xD800 && codePoint <= 0xDFFF; }

// The control or format character, or the unpaired surrogate, at `i` of a
// UTF-8 text: its length in bytes (0 for none) and its code point. C0, DEL and C1; the bidirectional
// marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), with which a device text could make a
// terminal show the rest of a line in another order; the line and paragraph
// separators U+2028 and U+2029, which break a line where none is seen; and
// U+FEFF, which shows as nothing.
size_t ControlAt(const std::string& text, size_t i, unsigned* codePoint) {
    auto byte = [&](size_t k) {
        return k < text.size() ? unsigned(static_cast<unsigned char>(text[k])) : 0u;
    };
    if (const size_t lone = LoneSurrogateAt(text, i, codePoint)) return lone;
    const unsigned c = byte(i);
    if (c < 0x20 || c == 0x7F) {
        *codePoint = c;
        return 1;
    }
    if (c == 0xC2 && (byte(i + 1) & 0xE0) == 0x80) {
        *codePoint = byte(i + 1);
        return 2;
    }
    if (c == 0xD8 && byte(i + 1) == 0x9C) {
        *codePoint = 0x061C;
        return 2;
    }
    if (c == 0xE2 && (byte(i + 1) & 0xC0) == 0x80 && (byte(i + 2) & 0xC0) == 0x80) {
        const unsigned cp = 0x2000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        if (cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
            (cp >= 0x2066 && cp <= 0x2069)) {
            *codePoint = cp;
            return 3;
        }
    }
    if (c == 0xEF && byte(i + 1) == 0xBB && byte(i + 2) == 0xBF) {
        *codePoint = 0xFEFF;
        return 3;
    }
    return 0;
}

}  // namespace

// Device and file texts go to a terminal: an unpaired surrogate is shown as
// its code unit, \uXXXX; a control or format character is shown as its UTF-8
// bytes, each \xNN, a backslash doubled; never passed through.
std::string Printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned codePoint = 0;
        const size_t control = ControlAt(text, i, &codePoint);
        if (control == 0) {
            if (text[i] == '\\') out += '\\';
            out += text[i++];
            continue;
        }
        if (IsSurrogate(codePoint)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", codePoint);
            out += hex;
            i += control;
            continue;
        }
        for (const size_t end = i + control; i < end; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(static_cast<unsigned char>(text[i])));
            out += hex;
        }
    }
    return out;
}

// The same characters as \uXXXX, so that a script that shows a
// field is as safe as the text line.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned codePoint = 0;
        const size_t control = ControlAt(text, i, &codePoint);
        if (control != 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", codePoint);
            out += hex;
            i += control;
            continue;
        }
        if (text[i] == '"' || text[i] == '\\') out += '\\';
        out += text[i++];
    }
    return out + "\"";
}
