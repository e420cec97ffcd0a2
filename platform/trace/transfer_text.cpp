// The decoded trace: one line per transfer, the printer's commands and
// replies named, standard requests and failures spelt out.
#include "platform/trace/transfer_text.h"

#include <algorithm>
#include <cstdio>

namespace lmup::trace {
namespace {

// Printable ASCII as it is; every other code unit (an unpaired surrogate
// too) as \uXXXX and a backslash doubled, so that two texts that differ in
// one unit never read alike.
std::string utf16Ascii(const uint8_t* d, size_t size) {
    std::string out;
    // The first byte of a string descriptor is its own length in bytes. Taking the smaller of that
    // and the bytes at hand keeps the loop inside the buffer when the device claims more than it
    // sent, and leaves out anything after the declared end.
    const size_t declared = size == 0 ? 0 : std::min<size_t>(d[0], size);
    // Text starts after the length and type bytes. The test on i + 1 drops an odd last byte: with
    // 5 declared, bytes 2 and 3 make a unit and byte 4 is left.
    for (size_t i = 2; i + 1 < declared; i += 2) {
        // USB sends UTF-16 units low byte first.
        const unsigned unit = d[i] | (d[i + 1] << 8);
        if (unit >= 0x20 && unit < 0x7f) {
            if (unit == '\\') out += '\\';
            out += char(unit);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", unit);
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::string thousands(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three. For 262144 that
        // is at i = 3, and i = 0, where six are left, is ruled out so that no comma leads.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string escapedBytes(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '\\') {
            out += char(p[i]);
        } else {
            char hex[8];
            // The backslash format has no conversion in it, so the byte passed along is ignored
            // there; 0x1b takes the other format and reads \x1b.
            std::snprintf(hex, sizeof hex, p[i] == '\\' ? "\\\\" : "\\x%02x", unsigned(p[i]));
            out += hex;
        }
    }
    return out;
}

std::string hexText(const uint8_t* data, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Two digits and a space for each byte, one more than is used, since no space leads.
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (i) out.push_back(' ');
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0xf]);
    }
    return out;
}

Command commandOf(const Transfer& e) {
    // The classifier is given complete commands only, as the start of a long block could read like
    // a short command.
    return e.size == e.length ? classifyCommand(e.bytes, e.size) : Command::DataBlock;
}

// Bulk transfers change the decoder's state, so each must be passed once and in the order it
// happened; a reply is named by the last write that succeeded.
std::string TransferDecoder::line(const Transfer& e, std::string_view whose, std::string_view note) {
    char head[64];
    std::string kind, length, hex, what;
    const bool transfer =
        e.kind == TransferKind::Control || e.kind == TransferKind::BulkOut || e.kind == TransferKind::BulkIn;
    if (transfer) {
        length = std::to_string(e.length);
        const size_t shown = std::min<size_t>(e.size, 17);
        hex = hexText(e.bytes, shown);
        // Compared with the full length, not with the bytes kept, so the dots show for bytes cut
        // here and for bytes never kept. A transfer of no bytes leaves the hex empty and gets no
        // hex column.
        if (shown < e.length) hex += " ...";
    }
    switch (e.kind) {
        case TransferKind::Plug:
            kind = "PLUG";
            what = "plugged in: " + std::string(e.deviceName);
            break;
        case TransferKind::Unplug:
            kind = "UNPLUG";
            what = "unplugged: " + std::string(e.deviceName);
            break;
        case TransferKind::Open:
            kind = "OPEN";
            what = "claim interface " + std::to_string(e.interface);
            break;
        case TransferKind::Close:
            kind = "CLOSE";
            what = "release interface " + std::to_string(e.interface);
            break;
        case TransferKind::SetAlternate:
            kind = "SETTING";
            what = "select alternate setting " + std::to_string(e.value);
            break;
        case TransferKind::PipeStatus:
            kind = "CHECK";
            std::snprintf(head, sizeof head, "pipe status, endpoint %02x", unsigned(e.endpoint));
            what = head;
            break;
        case TransferKind::Control: {
            const usb::ControlSetup& s = e.setup;
            // The top bit of the request type gives the direction, set for device to host.
            kind = (s.bmRequestType & 0x80) ? "CTRL IN" : "CTRL OUT";
            if (s.bmRequestType == 0x80 && s.bRequest == 6) {
                // The high byte of wValue is the descriptor type and the low byte its index:
                // 0x0302 is string 2.
                const unsigned type = s.wValue >> 8, index = s.wValue & 0xff;
                if (type == 1) {
                    what = "GET_DESCRIPTOR device";
                } else if (type == 2) {
                    what = "GET_DESCRIPTOR configuration";
                } else if (type == 3) {
                    what = "GET_DESCRIPTOR string " + std::to_string(index);
                    // String 0 holds a list of language codes, not text, so it is not decoded.
                    if (e.ok() && index != 0) what += " \"" + utf16Ascii(e.bytes, e.size) + "\"";
                } else {
                    what = "GET_DESCRIPTOR type " + std::to_string(type);
                }
            } else if (s.bmRequestType == 0xa1 && s.bRequest == 0) {
                what = "GET_DEVICE_ID";
                // The reply begins with a two-byte length, which is skipped; a reply of two bytes
                // or fewer has no text to show.
                if (e.ok() && e.size > 2) {
                    std::string id(e.bytes + 2, e.bytes + e.size);
                    // One character replaces one byte, so the cut at 80 below counts bytes of the
                    // reply.
                    for (char& c : id) c = uint8_t(c) >= 0x20 && uint8_t(c) < 0x7f ? c : '?';
                    what += " \"" + id.substr(0, 80) + (id.size() > 80 ? "..." : "") + "\"";
                }
            } else if (s.bRequest == 1 && (s.bmRequestType & 0x1f) == 2) {
                what = "CLEAR_FEATURE endpoint halt";
            } else if (s.bmRequestType == 0x81 && s.bRequest == 0x0a) {
                what = "GET_INTERFACE " + std::to_string(s.wIndex);
                if (e.ok() && e.size >= 1) what += ", setting " + std::to_string(e.bytes[0]);
            } else if (s.bmRequestType == 0x01 && s.bRequest == 0x0b) {
                what = "SET_INTERFACE " + std::to_string(s.wIndex) + ", setting " + std::to_string(s.wValue);
            } else if (s.bmRequestType == 0x82 && s.bRequest == 0) {
                // The low byte of wIndex is the endpoint address with its direction bit, so IN
                // endpoint 1 shows as 81.
                std::snprintf(head, sizeof head, "GET_STATUS endpoint %02x", unsigned(s.wIndex & 0xff));
                what = head;
                // Bit 0 of the first status byte is the halt flag.
                if (e.ok() && e.size >= 1) what += (e.bytes[0] & 1) ? ", halted" : ", not halted";
            } else {
                std::snprintf(head, sizeof head, "request %02x %02x %04x %04x", unsigned(s.bmRequestType),
                              unsigned(s.bRequest), unsigned(s.wValue), unsigned(s.wIndex));
                what = head;
            }
            break;
        }
        case TransferKind::BulkOut: {
            kind = "OUT";
            const Command c = commandOf(e);
            // A failed write leaves the earlier request and its reply count standing, so reads
            // after it are still matched to that request.
            if (e.ok()) {
                mLastRequest = c;
                mReplyOffset = 0;
            }
            switch (c) {
                case Command::Initialise:
                    what = "initialise (ESC @)";
                    break;
                case Command::Probe:
                    what = "probe";
                    break;
                case Command::StatusRequest:
                    what = "status request";
                    break;
                case Command::VersionQuery:
                    what = "version query";
                    break;
                case Command::PrefixedVersionQuery:
                    what = "version query, prefixed";
                    break;
                case Command::Prefix:
                    what = "prefix command";
                    break;
                case Command::VersionStamp:
                    // Reads bytes 9 to 14, relying on the classifier to name a version stamp only
                    // when the command is that long.
                    what = "version stamp \"" + escapedBytes(e.bytes + 9, 6) + "\"";
                    break;
                case Command::DataBlock:
                    what = "paper data block, " + thousands(e.length) + " bytes";
                    break;
            }
            break;
        }
        case TransferKind::BulkIn: {
            kind = "IN";
            const size_t n = e.size;
            // Taken before the count moves on, since this read's range starts where the last one
            // ended.
            const size_t from = mReplyOffset;
            if (e.ok()) mReplyOffset += n;
            // Zero stands for a request with no reply of known length; what is read after it is
            // called just a reply.
            const size_t whole = mLastRequest == Command::StatusRequest ? kStatusReplyLength
                                 : isQuery(mLastRequest)                ? kVersionReplyLength
                                                                        : 0;
            if (!e.ok()) {
                what = "read";
            } else if (n == 0) {
                what = "empty read";
            } else if (whole == 0) {
                what = "reply";
            } else {
                what = mLastRequest == Command::StatusRequest ? "status reply" : "version reply";
                // The fields below sit at fixed places from the start of the reply, so they are
                // picked out only when one read brought all of it.
                if (from == 0 && n >= whole) {
                    what += mLastRequest == Command::StatusRequest
                                ? ", model code \"" + escapedBytes(e.bytes + 3, 2) + "\""
                                : " \"" + escapedBytes(e.bytes + 1, 6) + "\"";
                } else {
                    // Counted from 1: a first read of 8 bytes shows 1-8, and a next one of 4 shows
                    // 9-12.
                    what += ", bytes " + std::to_string(from + 1) + "-" + std::to_string(from + n) + " of " +
                            std::to_string(whole);
                }
            }
            break;
        }
    }
    what += note;
    if (!e.ok()) {
        std::snprintf(head, sizeof head, "  FAILED: %s (%d)", usb::failureWords(e.result), int(e.result));
        what += head;
    }
    // Plug and unplug lines already carry the device's name.
    if (!whose.empty() && e.kind != TransferKind::Plug && e.kind != TransferKind::Unplug)
        what = "[" + std::string(whose) + "] " + what;
    char line[64];
    std::snprintf(line, sizeof line, "%-8s %7s  ", kind.c_str(), length.c_str());
    std::string text = line + what;
    // The hex starts after 64 characters so that it lines up from line to line. A probe of 8 bytes
    // has 18 characters of columns and 5 of text, so 41 spaces follow; text of 64 or more gets a
    // single space.
    if (!hex.empty()) text += std::string(text.size() < 64 ? 64 - text.size() : 1, ' ') + "| " + hex;
    return text;
}

std::string passedOverLine(std::string_view where, std::string_view what, std::string_view why) {
    char line[64];
    std::snprintf(line, sizeof line, "%-8s %7s  ", "SKIP", "");
    // The parentheses make a string of the bracketed place first, as a character array and a
    // literal cannot be added.
    return line + ("[" + std::string(where) + "] ") + std::string(what) + " passed over: " + std::string(why);
}

}  // namespace lmup::trace
