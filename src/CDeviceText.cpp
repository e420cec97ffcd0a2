// The texts of what a device tells: its version bytes, its identity strings,
// its place, and a serial number as typed after --list showed it.
#include "src/CDeviceText.h"

#include "platform/trace/traced_backend.h"
#include "platform/trace/transfer_text.h"

namespace {

void AppendCodePoint(std::string* out, unsigned c) {
    if (c < 0x80) {
        *out += char(c);
    } else if (c < 0x800) {
        *out += char(0xC0 | (c >> 6));
        *out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += char(0xE0 | (c >> 12));
        *out += char(0x80 | ((c >> 6) & 0x3F));
        *out += char(0x80 | (c & 0x3F));
    } else {
        *out += char(0xF0 | (c >> 18));
        *out += char(0x80 | ((c >> 12) & 0x3F));
        *out += char(0x80 | ((c >> 6) & 0x3F));
        *out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Six version bytes of any value, as the trace shows bytes: printable ASCII
// as it is, a backslash doubled, any other byte \xNN.
std::string VersionText(const char* bytes, size_t length) {
    return lmup::trace::escapedBytes(reinterpret_cast<const uint8_t*>(bytes), length);
}

// UTF-8, except that an unpaired surrogate keeps its own three-byte form in
// place of U+FFFD: a device's identity exactly as the device gave it.
std::string Utf8(CFStringRef s) {
    if (!s) return {};
    const UniChar* units = lmStringUtf16(s);
    const CFIndex length = CFStringGetLength(s);
    std::string out;
    for (CFIndex i = 0; i < length; ++i) {
        unsigned c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        AppendCodePoint(&out, c);
    }
    return out;
}

// What --serial was given, read as --list prints a serial: \\ a backslash,
// \xNN a byte, \uXXXX a code unit (a pair of them one character). A text with
// a backslash that starts none of these is the serial as typed.
std::string TypedText(const std::string& typed) {
    auto hexAt = [&](size_t at, size_t digits, unsigned* value) {
        if (at + digits > typed.size()) return false;
        *value = 0;
        for (size_t k = at; k < at + digits; ++k) {
            const char c = typed[k];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            *value = *value * 16 + unsigned(d);
        }
        return true;
    };
    std::string out;
    for (size_t i = 0; i < typed.size();) {
        if (typed[i] != '\\') {
            out += typed[i++];
            continue;
        }
        const char kind = i + 1 < typed.size() ? typed[i + 1] : '\0';
        unsigned value = 0, low = 0;
        if (kind == '\\') {
            out += '\\';
            i += 2;
        } else if (kind == 'x' && hexAt(i + 2, 2, &value)) {
            out += char(value);
            i += 4;
        } else if (kind == 'u' && hexAt(i + 2, 4, &value)) {
            i += 6;
            if (value >= 0xD800 && value <= 0xDBFF && i + 1 < typed.size() && typed[i] == '\\' &&
                typed[i + 1] == 'u' && hexAt(i + 2, 4, &low) && low >= 0xDC00 && low <= 0xDFFF) {
                value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            AppendCodePoint(&out, value);
        } else {
            return typed;
        }
    }
    return out;
}

std::string PlaceText(const UsbPrinterIdentity& identity) {
    return identity.placeKnown ? lmup::trace::placeName(identity.place) : "?";
}
