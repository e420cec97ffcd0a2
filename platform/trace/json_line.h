// One JSON line of a recording, written by hand: the format is byte for byte
// what it has always been (every control character as \u00XX, other bytes as
// they are), which nlohmann-json's writer does not give: it writes \n, \t and
// the like in their short forms and refuses bytes that are not UTF-8. Private
// to trace/.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace lmup::trace::detail {

// One record being written: fields appended in order, closed by line().
class Line {
public:
    explicit Line(size_t expected = 128) { mText.reserve(expected); }

    Line& raw(std::string_view text) {
        mText += text;
        return *this;
    }
    Line& key(std::string_view name) {
        if (mText.empty()) {
            mText += '{';
        } else if (mText.back() != '{' && mText.back() != '[') {
            mText += ',';
        }
        mText += '"';
        mText += name;
        return raw("\":");
    }
    Line& number(std::string_view name, int64_t value) {
        key(name);
        char digits[24];
        const int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
        return raw(std::string_view(digits, size_t(n)));
    }
    Line& text(std::string_view name, std::string_view value) {
        key(name);
        return quoted(value);
    }
    // A JSON string, as a value or an array's item.
    Line& quoted(std::string_view value) {
        mText += '"';
        for (char c : value) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                mText += '\\';
                mText += c;
            } else if (u < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                mText += escaped;
            } else {
                mText += c;
            }
        }
        mText += '"';
        return *this;
    }
    Line& hex(std::string_view name, const uint8_t* data, size_t length) {
        static const char kHex[] = "0123456789abcdef";
        key(name);
        const size_t at = mText.size();
        mText.resize(at + 2 + 2 * length);
        char* out = mText.data() + at;
        *out++ = '"';
        for (size_t i = 0; i < length; ++i) {
            *out++ = kHex[data[i] >> 4];
            *out++ = kHex[data[i] & 15];
        }
        *out = '"';
        return *this;
    }
    std::string& line() {
        mText += "}\n";
        return mText;
    }

private:
    std::string mText;
};

}  // namespace lmup::trace::detail
