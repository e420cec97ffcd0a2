// The text conversions the toolkit shares: string references to Qt, keys
// looked up in the string table, and length-prefixed Mac Japanese texts.
#include "platform/toolkit/internal.h"

namespace lmup::toolkit::detail {

QString toQString(CFStringRef str) {
    if (!str) return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(lmStringUtf16(str)), CFStringGetLength(str));
}

QString localized(const QString& key) {
    const QByteArray utf8 = key.toUtf8();
    CFStringRef keyString =
        CFStringCreateWithCString(kCFAllocatorDefault, utf8.constData(), kCFStringEncodingUTF8);
    if (!keyString) return key;
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), keyString, nullptr, nullptr);
    QString result = text ? toQString(text) : key;
    CFRelease(text);
    CFRelease(keyString);
    return result;
}

QString fromMacJapanesePascal(ConstStringPtr text) {
    if (!text) return {};
    // A cut inside a two-byte character, or a byte with no meaning, ends the text there.
    for (int length = text[0]; length > 0; --length) {
        CFStringRef str = CFStringCreateWithBytes(kCFAllocatorDefault, text + 1, length,
                                                  kCFStringEncodingMacJapanese, false);
        if (str) {
            QString result = toQString(str);
            CFRelease(str);
            return result;
        }
    }
    return {};
}

}  // namespace lmup::toolkit::detail
