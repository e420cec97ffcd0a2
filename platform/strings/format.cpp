// Builds strings from formats that come from the string tables. A table is
// outside input, so only the conversions the program uses are honoured and
// nothing in a format can make us read an argument that was not passed.
#include <cstring>
#include <string>

#include "platform/strings/string_object.h"

namespace {

const char16_t kNull[] = u"(null)";

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

void appendArg(std::u16string& out, const LmFormatArg& arg) {
    switch (arg.kind) {
        case LmFormatArg::kCString: {
            if (!arg.cstr) {
                out += kNull;
                break;
            }
            // Bytes that are not Mac Japanese still show, as U+FFFD, so the
            // reader sees that something was there.
            std::u16string text;
            lmup::strings::detail::decode(reinterpret_cast<const UInt8*>(arg.cstr), std::strlen(arg.cstr),
                                          kCFStringEncodingMacJapanese, true, text);
            out += text;
            break;
        }
        case LmFormatArg::kInt:
            for (char c : std::to_string(arg.i)) out += char16_t(c);
            break;
        case LmFormatArg::kString:
            if (arg.str) {
                out += arg.str->mUnits;
            } else {
                out += kNull;
            }
            break;
    }
}

LmFormatArg::Kind kindOf(char16_t conversion) {
    return conversion == u's'   ? LmFormatArg::kCString
           : conversion == u'd' ? LmFormatArg::kInt
                                : LmFormatArg::kString;
}

}  // namespace

CFStringRef lmStringCreateWithFormatArgs(CFStringRef format, const LmFormatArg* args, size_t count) {
    if (!format) return nullptr;
    if (!args) count = 0;
    const std::u16string& f = format->mUnits;
    const size_t n = f.size();
    std::u16string out;
    out.reserve(n);
    size_t nextArg = 0;  // for the conversions without a position
    for (size_t i = 0; i < n; ++i) {
        if (f[i] != u'%') {
            out += f[i];
            continue;
        }
        if (i + 1 < n && f[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // A conversion is %c or %N$c with c one of s, d, @ and N from 1.
        size_t k = i + 1;
        bool positional = false;
        size_t position = 0;
        if (k < n && isDigit(f[k]) && f[k] != u'0') {
            while (k < n && isDigit(f[k])) {
                // Any position past the argument count is as good as another;
                // capping keeps a long run of digits from overflowing.
                if (position <= count) position = position * 10 + size_t(f[k] - u'0');
                ++k;
            }
            positional = k < n && f[k] == u'$';
            if (positional) ++k;
        }
        const bool known =
            k < n && (f[k] == u's' || f[k] == u'd' || f[k] == u'@') && (positional || k == i + 1);
        if (!known) {
            // Shown as written: the '%' here, the rest as ordinary text.
            out += u'%';
            continue;
        }
        // A sequential conversion keeps its slot even when it cannot be used,
        // so the ones after it still meet the arguments meant for them.
        size_t index = positional ? position - 1 : nextArg++;
        if (index >= count || args[index].kind != kindOf(f[k])) {
            out += u'%';
            continue;
        }
        appendArg(out, args[index]);
        i = k;
    }
    return lmup::strings::detail::newString(std::move(out));
}
