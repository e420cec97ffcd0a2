// String references: 8-bit conversions and their cut rules, search, substring,
// comparison, formatting and the localized lookup with its fallbacks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "platform/strings/strings.h"

namespace {

// Lets a unique_ptr give back one reference when it goes out of scope. unique_ptr skips the
// deleter for a null pointer, so a failed creation can be held and tested like a result.
struct Release {
    void operator()(const LmString* s) const { CFRelease(s); }
};
using Owned = std::unique_ptr<const LmString, Release>;

// The length is passed explicitly, so the text need not end at a NUL. Bytes that are not valid
// UTF-8 give null, which is why several tests assert the result before using it.
Owned utf8(const std::string& text) {
    return Owned(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                         CFIndex(text.size()), kCFStringEncodingUTF8, false));
}

// A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The same character takes three bytes here and two in kSjisA, so a source text built from kA is
// expected back as the same number of kSjisA.
const std::string kA = "\xE3\x81\x82";  // あ, two bytes in Mac Japanese
const std::string kSjisA = "\x82\xA0";

TEST(StringsObjects, LiteralsAreSharedAndSurviveRelease) {
    // Releasing null has to return normally; a crash here would end the whole test program.
    CFRelease(nullptr);
    CFStringRef a = CFSTR("Kestrova");
    EXPECT_EQ(a, CFSTR("Kestrova"));
    // Two releases without a retain: a literal has to stay readable however often it is released,
    // since other users hold the same pointer.
    CFRelease(a);
    CFRelease(a);
    EXPECT_STREQ(lmStringUtf8(a), "Kestrova");

    CFStringRef s = CFStringCreateWithCString(nullptr, "LM-3100", kCFStringEncodingMacRoman);
    CFStringRef copy = CFStringCreateCopy(nullptr, s);
    // The source goes first, so the copy must keep its text alive by itself.
    CFRelease(s);
    EXPECT_STREQ(lmStringUtf8(copy), "LM-3100");
    CFRelease(copy);
}

TEST(StringsCreate, InvalidBytesGiveNull) {
    struct Case {
        std::string bytes;
        CFStringEncoding encoding;
    };
    // One row for each way a conversion can fail. In the first, 0xC3 opens a two-byte sequence,
    // but 0x28 is no continuation byte; in the fourth, 0x20 is no valid second byte after the lead
    // byte 0x82.
    const Case cases[] = {
        {"\xC3\x28", kCFStringEncodingUTF8},
        {"\xED\xA0\x80", kCFStringEncodingUTF8},   // a surrogate written as UTF-8
        {"ab\x82", kCFStringEncodingMacJapanese},  // lead byte cut off by the end
        {"\x82\x20", kCFStringEncodingMacJapanese},
        {"a", 0x7777},  // an encoding we do not know
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFStringCreateWithCString(nullptr, c.bytes.c_str(), c.encoding), nullptr) << c.bytes;
    }
    // Null input gives null, also when a nonzero or negative length comes with it.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, nullptr, 3, kCFStringEncodingUTF8, false), nullptr);
    EXPECT_EQ(CFStringCreateWithCharacters(nullptr, nullptr, -1), nullptr);

    // Three bytes go in and two UTF-16 units come out, so length and index count units, not bytes.
    // Index 2 is one past the end and -1 lies before the start; both read as 0.
    Owned ja(CFStringCreateWithCString(nullptr, ("x" + kSjisA).c_str(), kCFStringEncodingMacJapanese));
    ASSERT_TRUE(ja);
    EXPECT_EQ(CFStringGetLength(ja.get()), 2);
    EXPECT_EQ(CFStringGetCharacterAtIndex(ja.get(), 1), 0x3042);
    EXPECT_EQ(CFStringGetCharacterAtIndex(ja.get(), 2), 0);
    EXPECT_EQ(CFStringGetCharacterAtIndex(ja.get(), -1), 0);
}

TEST(StringsCreate, UnpairedSurrogateIsKeptButDoesNotConvert) {
    const UniChar units[] = {'a', 0xD800, 'b'};
    Owned s(CFStringCreateWithCharacters(nullptr, units, 3));
    ASSERT_TRUE(s);
    EXPECT_EQ(CFStringGetLength(s.get()), 3);
    EXPECT_EQ(lmStringUtf16(s.get())[1], 0xD800);
    // The literal is split because a hex escape takes every hex digit after it: written in one
    // piece, the b would become part of \xBD. Other literals in these tests are split for the same
    // reason.
    EXPECT_STREQ(lmStringUtf8(s.get()),
                 "a\xEF\xBF\xBD"
                 "b");
    char buffer[16];
    // This conversion stops at the lone surrogate, reports failure and leaves the text before it,
    // terminated. lmStringUtf8 above goes on instead, with a replacement character in its place.
    EXPECT_FALSE(CFStringGetCString(s.get(), buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "a");
}

TEST(StringsConvert, MacRomanRoundTripsEveryByte) {
    std::vector<UInt8> all;
    // Starts at 1 because the result is read back as a C string, which a zero byte would end
    // early.
    for (int b = 1; b < 256; ++b) all.push_back(UInt8(b));
    Owned s(
        CFStringCreateWithBytes(nullptr, all.data(), CFIndex(all.size()), kCFStringEncodingMacRoman, false));
    ASSERT_TRUE(s);
    // Each Mac Roman byte becomes one UTF-16 unit. The 255 characters and the NUL then fill back
    // exactly, so the conversion must succeed with no byte to spare.
    EXPECT_EQ(CFStringGetLength(s.get()), 255);
    char back[256];
    ASSERT_TRUE(CFStringGetCString(s.get(), back, sizeof back, kCFStringEncodingMacRoman));
    EXPECT_EQ(std::string(back), std::string(all.begin(), all.end()));

    // Known letters land on their Mac Roman bytes.
    Owned letters = utf8("Caf\xC3\xA9 \xC3\x9C\xC3\x9F");  // Café Üß
    ASSERT_TRUE(CFStringGetCString(letters.get(), back, sizeof back, kCFStringEncodingMacRoman));
    EXPECT_EQ(std::string(back), "Caf\x8E \x86\xA7");
}

// Every row writes into a buffer with guard bytes after bufferSize, which must
// stay untouched.
TEST(StringsConvert, CutRules) {
    enum Form { kC, kPascal };
    // One conversion: the text, the form and size of the buffer, the bytes that must arrive, and
    // in whole the value the call must return, false as soon as anything was left out.
    struct Case {
        std::string text;  // UTF-8
        CFStringEncoding encoding;
        Form form;
        // Both forms spend one byte of this on overhead: the length byte in front of Pascal text,
        // or the NUL behind a C string.
        CFIndex bufferSize;
        std::string expected;  // bytes in the encoding
        bool whole;
    };
    const CFStringEncoding ja = kCFStringEncodingMacJapanese;
    // The rows with a leading "a" shift the two-byte characters so that the limit falls inside
    // one. "a" and 127 characters need 1 + 254 = 255 bytes, but a buffer of 255 has room for 254.
    // After the "a", 253 bytes are left, which hold 126 characters in 252 bytes; the last byte
    // stays unused, as half a character must not be written. In the same way the cap of 255 bytes
    // leaves 254 after the "a", so 127 of the 128 characters fit.
    const Case cases[] = {
        // Pascal: 255-byte buffer holds 254 bytes of text.
        {repeat(kA, 127), ja, kPascal, 255, repeat(kSjisA, 127), true},
        {"a" + repeat(kA, 127), ja, kPascal, 255, "a" + repeat(kSjisA, 126), false},
        {repeat("a", 255), ja, kPascal, 255, repeat("a", 254), false},
        {repeat("a", 255), ja, kPascal, 256, repeat("a", 255), true},
        // Never more than 255 bytes of text, whatever the buffer.
        {"a" + repeat(kA, 128), ja, kPascal, 300, "a" + repeat(kSjisA, 127), false},
        {repeat("a", 256), ja, kPascal, 300, repeat("a", 255), false},
        {"x", ja, kPascal, 1, "", false},
        {"", ja, kPascal, 1, "", true},
        // C string: bufferSize counts the NUL.
        {repeat(kA, 127), ja, kC, 255, repeat(kSjisA, 127), true},
        {"a" + repeat(kA, 127), ja, kC, 255, "a" + repeat(kSjisA, 126), false},
        {kA + kA, ja, kC, 4, kSjisA, false},
        {"x", ja, kC, 1, "", false},
        // ASCII stays ASCII in Mac Japanese, backslash and tilde included.
        {"C:\\dir~1", ja, kC, 32, "C:\\dir~1", true},
        // Row 13 characters are there.
        {"\xE2\x91\xA0", ja, kC, 8, "\x87\x40", true},
        // A character with no form in the encoding ends the text before it.
        {kA + "\xC3\xA9" + kA, ja, kPascal, 255, kSjisA, false},
        {"ab\xE6\x97\xA5"
         "cd",
         kCFStringEncodingMacRoman, kC, 32, "ab", false},
        {"ab\xE6\x97\xA5"
         "cd",
         kCFStringEncodingMacRoman, kPascal, 32, "ab", false},
        // UTF-8 is cut before a character, never inside it.
        {"a\xC3\xA9", kCFStringEncodingUTF8, kC, 3, "a", false},
        {"a\xC3\xA9", kCFStringEncodingUTF8, kC, 4, "a\xC3\xA9", true},
    };
    for (const Case& c : cases) {
        // Shortened because some texts run to hundreds of bytes; the size tells rows with the same
        // beginning apart.
        SCOPED_TRACE(c.text.substr(0, 12) + " size " + std::to_string(c.bufferSize));
        Owned s = utf8(c.text);
        ASSERT_TRUE(s);
        // Eight guard bytes follow the part the call is told about. Since the fill is not zero, a
        // terminator or length byte found later must have been written by the call.
        std::vector<UInt8> buffer(size_t(c.bufferSize) + 8, 0xEE);
        std::string got;
        if (c.form == kC) {
            EXPECT_EQ(
                CFStringGetCString(s.get(), reinterpret_cast<char*>(buffer.data()), c.bufferSize, c.encoding),
                c.whole);
            got = reinterpret_cast<const char*>(buffer.data());
        } else {
            EXPECT_EQ(CFStringGetPascalString(s.get(), buffer.data(), c.bufferSize, c.encoding), c.whole);
            // Pascal text has no terminator: the first byte gives the length and the text starts
            // at the second. With a buffer of 1 only the length byte fits, so "x" fails with
            // length 0 while the empty string succeeds.
            got.assign(reinterpret_cast<const char*>(buffer.data()) + 1, buffer[0]);
        }
        EXPECT_EQ(got, c.expected);
        // ASSERT stops at the first guard byte that changed, so one overrun does not report
        // several times.
        for (size_t i = size_t(c.bufferSize); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
    }
}

TEST(StringsConvert, NoBufferOrNoString) {
    Owned s = utf8("text");
    EXPECT_FALSE(CFStringGetCString(s.get(), nullptr, 10, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetPascalString(s.get(), nullptr, 10, kCFStringEncodingUTF8));
    // With a size of zero or less there is no room even for a terminator, so the byte must keep
    // its value.
    char c = 'z';
    EXPECT_FALSE(CFStringGetCString(s.get(), &c, 0, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetCString(s.get(), &c, -5, kCFStringEncodingUTF8));
    EXPECT_EQ(c, 'z');
    // Filled beforehand, so the empty string seen after the call with a null source can only come
    // from that call: a failure still leaves a terminated buffer.
    char buffer[8] = "xxxxxxx";
    EXPECT_FALSE(CFStringGetCString(nullptr, buffer, sizeof buffer, kCFStringEncodingMacRoman));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(CFStringGetCString(s.get(), buffer, sizeof buffer, 0x7777));
    EXPECT_STREQ(buffer, "");
    EXPECT_STREQ(lmStringUtf8(nullptr), "");
    EXPECT_EQ(CFStringGetLength(nullptr), 0);
}

TEST(StringsSearch, Find) {
    struct Case {
        std::string text, find;
        CFIndex location, length;  // range to search; length -1: to the end
        CFOptionFlags options;
        CFRange expected;
    };
    const std::string id = "MFG:Kestrova;MDL:LM-3100;";
    const CFRange none{kCFNotFound, 0};
    // Locations count from the start of the whole string, not of the searched range: "kes"
    // searched from 2 is found at 2. In the id, "MFG:Kestrova;" takes 4 + 8 + 1 = 13 units, so
    // "MDL:" starts at 13. An anchored search matches only at the start of the range. A match must
    // lie wholly inside it: "cde" ends at 5, so a range of four units from 0 misses it. The last
    // row's length of 5 counts É as one unit, though it is two bytes in UTF-8.
    const Case cases[] = {
        {id, "MDL:", 0, -1, 0, {13, 4}},
        {id, "mdl:", 0, -1, 0, none},
        {id, "mdl:", 0, -1, kCFCompareCaseInsensitive, {13, 4}},
        {id, "3100;", 0, -1, 0, {20, 5}},
        {"  Kestrova", " ", 0, -1, kCFCompareAnchored, {0, 1}},
        {"  Kestrova", " ", 2, -1, kCFCompareAnchored, none},
        {"  Kestrova", "kes", 2, -1, kCFCompareAnchored | kCFCompareCaseInsensitive, {2, 3}},
        {"a;b;", ";", 0, -1, kCFCompareAnchored, none},
        {"a;b;", ";", 2, -1, 0, {3, 1}},
        {"abcdef", "cde", 0, 4, 0, none},  // runs past the range
        {"abcdef", "cde", 2, 3, 0, {2, 3}},
        {"abc", "", 0, -1, 0, none},
        {"abc", "abcd", 0, -1, 0, none},
        {"\xC3\x89"
         "COLE",
         "\xC3\xA9"
         "cole",
         0,
         -1,
         kCFCompareCaseInsensitive,
         {0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.find);
        Owned s = utf8(c.text), f = utf8(c.find);
        // Turns -1 into the units left after the location: for "  Kestrova" from 2 that is 10 - 2
        // = 8.
        CFIndex length = c.length < 0 ? CFStringGetLength(s.get()) - c.location : c.length;
        // Starts with values no row expects, so a miss passes only if the call itself writes
        // kCFNotFound and 0.
        CFRange got{99, 99};
        EXPECT_EQ(CFStringFindWithOptions(s.get(), f.get(), CFRangeMake(c.location, length), c.options, &got),
                  c.expected.location != kCFNotFound);
        EXPECT_EQ(got.location, c.expected.location);
        EXPECT_EQ(got.length, c.expected.length);
        // CFStringFind takes no range, so it can be compared only for rows that search the whole
        // string.
        if (c.location == 0 && c.length < 0) {
            CFRange whole = CFStringFind(s.get(), f.get(), c.options);
            EXPECT_EQ(whole.location, c.expected.location);
        }
    }
    Owned s = utf8("abc"), f = utf8("b");
    CFRange got{};
    // Both ranges reach outside the three units: the first ends at 7, the second begins before 0.
    // Neither may report a match.
    EXPECT_FALSE(CFStringFindWithOptions(s.get(), f.get(), CFRangeMake(2, 5), 0, &got));
    EXPECT_FALSE(CFStringFindWithOptions(s.get(), f.get(), CFRangeMake(-1, 2), 0, &got));
    EXPECT_EQ(CFStringFind(nullptr, f.get(), 0).location, kCFNotFound);
}

TEST(StringsSearch, Substring) {
    Owned s = utf8("Kestrova");
    struct Case {
        CFIndex location, length;
        const char* expected;  // null: no string
    };
    // A range may start at the very end if it is empty: {8, 0} gives an empty string, while {9, 0}
    // gives null. {7, 2} passes the end by one and is refused, not shortened. With LONG_MAX,
    // adding location and length would overflow, so the bounds have to be checked without relying
    // on that sum.
    const Case cases[] = {
        {0, 8, "Kestrova"}, {1, 3, "est"},    {8, 0, ""},
        {0, 0, ""},         {7, 2, nullptr},  {9, 0, nullptr},
        {-1, 2, nullptr},   {2, -1, nullptr}, {1, LONG_MAX, nullptr},
    };
    for (const Case& c : cases) {
        Owned sub(CFStringCreateWithSubstring(nullptr, s.get(), CFRangeMake(c.location, c.length)));
        // Null and an empty string are different answers here, so the null rows check the pointer
        // and not the text.
        if (!c.expected) {
            EXPECT_FALSE(sub) << c.location << "," << c.length;
        } else {
            ASSERT_TRUE(sub) << c.location << "," << c.length;
            EXPECT_STREQ(lmStringUtf8(sub.get()), c.expected);
        }
    }
    EXPECT_EQ(CFStringCreateWithSubstring(nullptr, nullptr, CFRangeMake(0, 0)), nullptr);
}

TEST(StringsFormat, Conversions) {
    // Typed variables give each argument its kind; the two nulls below are a null string reference
    // and a null C string, which a bare nullptr would not tell apart.
    CFStringRef x = CFSTR("x");
    CFStringRef nullString = nullptr;
    const char* nullText = nullptr;
    struct Case {
        const char* format;
        std::vector<LmFormatArg> args;
        const char* expected;
    };
    // The format is UTF-8, but %s arguments are read as Mac Japanese. Numbered arguments count
    // from 1 and may repeat or come out of order. A conversion that cannot be filled is copied as
    // written. In "%s %s" with 5 and "b", the first %s meets a number and stays, yet uses up its
    // slot, so the second one prints "b". 0xE00002BC does not fit a positive int and prints as
    // 3758097084 - 4294967296 = -536870212.
    const Case cases[] = {
        {"%s%d )", {"Transmit error ", int(0xE00002BC)}, "Transmit error -536870212 )"},
        {"%s%d )", {"ModelError", 0}, "ModelError0 )"},
        {"plain", {}, "plain"},
        {"100%%", {}, "100%"},
        {"%s and %@", {"a", x}, "a and x"},
        {"%2$s / %1$s", {"a", "b"}, "b / a"},
        {"%2$@ %1$d %1$d", {5, x}, "x 5 5"},
        {"\xE6\x97\xA5 %s", {"\x82\xA0"}, "\xE6\x97\xA5 \xE3\x81\x82"},  // Mac Japanese argument
        {"%s", {"C:\\dir~1"}, "C:\\dir~1"},
        {"%s|%@", {nullText, nullString}, "(null)|(null)"},
        // Bytes that are not Mac Japanese show as replacement characters.
        {"[%s]", {"a\x82 b\x82"}, "[a\xEF\xBF\xBD b\xEF\xBF\xBD]"},
        // Hostile or mistaken formats: shown as written, no argument read.
        {"%n%x%5d%*s%ld%1d%", {1, "s"}, "%n%x%5d%*s%ld%1d%"},
        {"%s %s %s", {"a"}, "a %s %s"},
        {"%d", {}, "%d"},
        {"%3$s", {"a", "b"}, "%3$s"},
        {"%0$s", {"a"}, "%0$s"},
        {"%99999999999999999999999$s", {"a"}, "%99999999999999999999999$s"},
        {"%1$", {"a"}, "%1$"},
        {"%1$q", {"a"}, "%1$q"},
        // The wrong kind is shown literally, and keeps its slot.
        {"%d", {"text"}, "%d"},
        {"%@", {"text"}, "%@"},
        {"%s %s", {5, "b"}, "%s b"},
        {"%2$d", {1, "b"}, "%2$d"},
    };
    for (const Case& c : cases) {
        Owned format = utf8(c.format);
        // The count goes along with the pointer, so a conversion past the last argument can be
        // noticed; the rows without arguments pass a count of 0.
        Owned out(lmStringCreateWithFormatArgs(format.get(), c.args.data(), c.args.size()));
        ASSERT_TRUE(out) << c.format;
        EXPECT_STREQ(lmStringUtf8(out.get()), c.expected) << c.format;
    }
    EXPECT_EQ(lmStringCreateWithFormatArgs(nullptr, nullptr, 0), nullptr);

    // The template form as the program writes it.
    char model[12] = "LM-3100";
    Owned out(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%s: %d"), model, 7));
    EXPECT_STREQ(lmStringUtf8(out.get()), "LM-3100: 7");
}

// Runs the lookups against the fixture tables. The resource root and the user languages are
// settings of the whole process, so TearDown has to put both back or later tests would see them.
class StringsLocalized : public ::testing::Test {
protected:
    void SetUp() override {
        lmup::resources::setRoot(LMUP_STRINGS_FIXTURE);
        lmup::strings::reloadTables();
    }
    void TearDown() override {
        lmup::strings::setUserLanguages({});
        lmup::resources::setRoot("");
        lmup::strings::reloadTables();
    }
    // Without a value the key is passed as the value, so a miss shows up as the key. The result is
    // copied into a std::string before text and k release their references.
    static std::string lookup(const char* key, CFStringRef value) {
        Owned k = utf8(key);
        Owned text(
            CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k.get(), value ? value : k.get(), nullptr));
        return lmStringUtf8(text.get());
    }
};

TEST_F(StringsLocalized, FallsBackToEnglishThenToValue) {
    struct Case {
        std::vector<std::string> languages;
        const char* key;
        const char* expected;
    };
    // Languages are tried in order, then English, then the value. German supplies no text here, so
    // {"de", "ja"} ends in Japanese and {"de"} alone in English. A region falls back to its
    // language, as ja_JP does to Japanese. An empty translation counts as missing, so
    // EmptyInJapanese gives the English text.
    const Case cases[] = {
        {{"ja_JP"},
         "Both",
         "\xE4\xB8\xA1\xE6\x96\xB9\xE3\x81\xAB\xE3\x81\x82\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x99"},
        {{"ja_JP"}, "OnlyEnglish", "Only in English"},
        {{"ja_JP"}, "EmptyInJapanese", "Left empty in Japanese"},
        {{"ja_JP"}, "Nowhere", "Nowhere"},
        {{"de", "ja"},
         "Both",
         "\xE4\xB8\xA1\xE6\x96\xB9\xE3\x81\xAB\xE3\x81\x82\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x99"},
        {{"de"}, "Both", "Both, in English"},
        {{"en_GB"}, "OnlyEnglish", "Only in English"},
    };
    for (const Case& c : cases) {
        lmup::strings::setUserLanguages(c.languages);
        EXPECT_EQ(lookup(c.key, nullptr), c.expected) << c.languages[0] << " " << c.key;
    }
    // The languages of the last row are still set here. A value given by the caller wins over the
    // key when no table has an entry.
    EXPECT_EQ(lookup("Nowhere", CFSTR("Given value")), "Given value");
    Owned k = utf8("Nowhere");
    // Called directly because lookup never passes a null value; the key must come back in that
    // case too.
    Owned keyOnly(CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k.get(), nullptr, nullptr));
    EXPECT_STREQ(lmStringUtf8(keyOnly.get()), "Nowhere");
}

TEST_F(StringsLocalized, NoTablesGiveTheKey) {
    // Under this root there are no tables to read, so neither Japanese nor the English fallback
    // can supply a text.
    lmup::resources::setRoot("/nonexistent");
    lmup::strings::setUserLanguages({"ja"});
    EXPECT_EQ(lookup("Both", nullptr), "Both");
}

TEST(StringsLanguages, FromTheEnvironment) {
    struct Case {
        const char *language, *lcAll, *lcMessages, *lang;
        std::vector<std::string> expected;
    };
    // The entries of LANGUAGE come first, then one locale: the first nonempty of LC_ALL,
    // LC_MESSAGES and LANG. A name with a region is followed by its bare language, so fr_CA adds
    // fr. The codeset and modifier are dropped: ja_JP.eucJP@mod gives ja_JP and ja. C and POSIX
    // add nothing, and entries containing slashes are left out.
    const Case cases[] = {
        {"fr_CA:de", nullptr, nullptr, "ja_JP.UTF-8", {"fr_CA", "fr", "de", "ja_JP", "ja"}},
        {nullptr, "ja_JP.eucJP@mod", "de_DE", "fr_FR", {"ja_JP", "ja"}},
        {nullptr, nullptr, "de_DE", "fr_FR", {"de_DE", "de"}},
        {nullptr, "", "", "C", {}},
        {"../../etc:x/y:en", nullptr, nullptr, "POSIX", {"en"}},
    };
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::string> saved;
    // Kept apart from the values because an unset variable and an empty one are different states
    // to restore.
    std::vector<bool> had;
    for (const char* name : names) {
        const char* v = getenv(name);
        had.push_back(v != nullptr);
        saved.push_back(v ? v : "");
    }
    for (const Case& c : cases) {
        const char* values[] = {c.language, c.lcAll, c.lcMessages, c.lang};
        for (int i = 0; i < 4; ++i) {
            // A null in a row means unset. Clearing it matters, since the value of the row before,
            // or of the machine running the tests, would otherwise remain.
            if (values[i]) {
                setenv(names[i], values[i], 1);
            } else {
                unsetenv(names[i]);
            }
        }
        // EXPECT and not ASSERT: a failed row must not leave the test before the loop below
        // restores the environment.
        EXPECT_EQ(lmup::strings::userLanguages(), c.expected);
    }
    for (int i = 0; i < 4; ++i) {
        if (had[i]) {
            setenv(names[i], saved[i].c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
}

}  // namespace

// The program's own tables, as written: a button a text asks to click is named
// the one way of its language, 「更新」 in Japanese, with its title as the
// button shows it less the access key.
namespace {

// Maps each message id to its translation. The text is kept as it stands in the file, with XML
// escapes such as &amp; not decoded. A file that cannot be opened gives an empty map.
std::map<std::string, std::string> tableOf(const std::string& language) {
    std::ifstream in(std::string(LMUP_STRING_TABLES) + "/lmup_" + language + ".ts");
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::map<std::string, std::string> table;
    // The pattern contains a parenthesis followed by a quote, which would end a plain raw string,
    // hence the re delimiter. [\s\S] also matches line breaks, which a dot does not, and the lazy
    // repeats stop at the nearest closing tag.
    const std::regex message(R"re(<message id="([^"]+)">[\s\S]*?<translation>([\s\S]*?)</translation>)re");
    // The iterator refers to both text and message without copying them, so both must be named
    // variables that outlive the loop.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), message); it != std::sregex_iterator();
         ++it)
        table[(*it)[1]] = (*it)[2];
    return table;
}

}  // namespace

TEST(StringsTables, JapaneseNamesEachButtonToClickInCornerBrackets) {
    auto ja = tableOf("ja");
    auto en = tableOf("en");
    // An unreadable or nearly empty table would let the loop below pass with hardly anything
    // checked.
    ASSERT_GT(ja.size(), 50u);
    // Cuts the title before its access key: 更新(&amp;U) becomes 更新. It searches for the escaped
    // ampersand because tableOf does not decode it. A title without an access key is returned
    // whole.
    auto title = [&](const char* key) {
        std::string t = ja[key];
        const size_t mnemonic = t.find("(&amp;");
        return mnemonic == std::string::npos ? t : t.substr(0, mnemonic);
    };
    // Pairs the name used in the English texts with the Japanese title taken from the table, so a
    // renamed button must be renamed in the texts that mention it as well.
    const std::map<std::string, std::string> buttons = {
        {"OK", title("OKButton")}, {"Update", title("UpdateButton")}, {"Cancel", title("CancelButton")}};
    int named = 0;
    for (const auto& [key, text] : ja) {
        SCOPED_TRACE(key + ": " + text);
        EXPECT_EQ(std::string::npos, text.find('[')) << "a button in square brackets";
        for (const auto& [english, japanese] : buttons) {
            // The English text decides whether a message asks for a click on this button. A key
            // missing from the English table reads as empty and is skipped; the entry this adds
            // goes into en, not into the map being walked.
            if (en[key].find("lick " + english) == std::string::npos) continue;  // Click, click
            ++named;
            EXPECT_NE(std::string::npos, text.find("「" + japanese + "」をクリック"));
        }
    }
    // If the English wording changed and nothing matched any more, the check above would never
    // run; this minimum makes that a failure.
    EXPECT_GE(named, 4);
}
