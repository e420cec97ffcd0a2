// The progress window's arithmetic and visibility, and the stop alert, on the
// real windows of the interface file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/resources.h"
#include "platform/strings/strings.h"
#include "platform/toolkit/testing.h"
#include "src/CAlert.h"
#include "src/CProgressBarWindow.h"
#include "tests/cf_text.h"
#include "tests/languages.h"
#include "tests/ui/ui_test.h"

namespace test = lmup::toolkit::test;

namespace {

// The window's controls share one signature and differ by number: 128 is the message line, 129 the
// bar and 130 the line of bytes sent. The helpers below read these from the toolkit, so a test
// sees what is displayed and not only the object's own fields.
ControlID id(SInt32 number) { return ControlID{FourCC("lmUP"), number}; }

// Looked up afresh at each call, so it gives null once the window has gone with its object; no
// reference is kept between tests.
WindowRef progressWindow() { return test::findWindow("ProgressBarWindow"); }
int bar() { return test::value(progressWindow(), id(129)); }
std::string messageLine() { return test::text(progressWindow(), id(128)); }
std::string bytesLine() { return test::text(progressWindow(), id(130)); }

// Repeats whole UTF-8 strings, so a multi-byte character is never split here. A count of zero or
// less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

using lmtest::Str;

class FeedbackTest : public UiTest {};

// The inner block ends the object's life before the last check, which then finds no window of that
// name.
TEST_F(FeedbackTest, ProgressWindowStartsHiddenAtHundredAndGoesWithItsObject) {
    {
        CProgressBarWindow progress;
        ASSERT_NE(nullptr, progress.mWindow);
        EXPECT_EQ(progress.mWindow, progressWindow());
        EXPECT_FALSE(test::isVisible(progress.mWindow));
        EXPECT_FALSE(progress.mIsVisible);
        EXPECT_EQ(100, progress.mMaxProgressValue);
        EXPECT_EQ("Sending the paper data to the printer. Please wait...", messageLine());
    }
    EXPECT_EQ(nullptr, progressWindow());
}

TEST_F(FeedbackTest, ProgressArithmetic) {
    // One call of SetNowProgressValue: the value passed in, the running value the object must then
    // hold, and the percentage the bar must show. In add mode the first two can differ.
    struct Step {
        SInt16 value;
        SInt16 now;
        int bar;
    };
    // In add mode a rising value adds its difference from the last one, and a falling value adds
    // all of itself as a new count. With maximum 200, the value 100 followed by 30 gives 130, then
    // 80 adds 50 and gives 180, so the bar is at 180 * 100 / 200 = 90. Sums are kept in 16 bits:
    // 32760 + 10 becomes -32766, and the bar pins at 0. The percentage needs a wider type: 1000 of
    // 1 is 100000, which cut to 16 bits would be negative and pin at the wrong end.
    struct Case {
        const char* what;
        SInt16 max, start;
        bool addMode;
        std::vector<Step> steps;
    } cases[] = {
        {"worked example in add mode",
         200,
         0,
         true,
         {{20, 20, 10}, {60, 60, 30}, {100, 100, 50}, {30, 130, 65}, {80, 180, 90}}},
        {"maximum 3 truncates", 3, 0, false, {{1, 1, 33}, {2, 2, 66}, {3, 3, 100}}},
        {"add mode: the same value again adds nothing",
         100,
         0,
         true,
         {{40, 40, 40}, {40, 40, 40}, {50, 50, 50}}},
        {"add mode: the first value adds all of itself", 100, 10, true, {{25, 35, 35}}},
        {"the same value twice", 100, 0, false, {{35, 35, 35}, {35, 35, 35}}},
        {"outside 0 to 100 the bar pins", 100, 0, false, {{150, 150, 100}, {-20, -20, 0}}},
        {"a percentage past 16 bits pins, never wraps", 1, 0, false, {{1000, 1000, 100}, {-1000, -1000, 0}}},
        {"add mode: 16-bit sums wrap", 100, 32760, true, {{10, -32766, 0}}},
        {"a negative maximum", -100, 0, false, {{50, 50, 0}}},
    };
    // One object serves all the cases, so each Start must clear what the case before left in the
    // running and last values.
    CProgressBarWindow progress;
    for (const Case& c : cases) {
        progress.Start(c.max, c.start, c.addMode, true);
        EXPECT_EQ(c.start, progress.mNowProgressValue) << c.what;
        // The last value starts at 0 even when the start value is not: from a start of 10, a first
        // value of 25 adds all 25 and gives 35.
        EXPECT_EQ(0, progress.mLastProgressValue) << c.what;
        for (const Step& s : c.steps) {
            progress.SetNowProgressValue(s.value);
            EXPECT_EQ(s.now, progress.mNowProgressValue) << c.what << ", value " << s.value;
            EXPECT_EQ(s.bar, bar()) << c.what << ", value " << s.value;
            EXPECT_TRUE(test::isVisible(progress.mWindow)) << c.what;
        }
    }
}

TEST_F(FeedbackTest, ProgressVisibilityFollowsTheObjectNotTheValue) {
    CProgressBarWindow progress;
    // The fourth argument of Start asks for the window to be shown; the third is add mode.
    progress.Start(100, 0, false, false);
    progress.SetNowProgressValue(40);
    EXPECT_EQ(40, bar()) << "the bar moves";
    EXPECT_FALSE(test::isVisible(progress.mWindow)) << "a hidden window stays hidden";
    EXPECT_FALSE(progress.mIsVisible);

    progress.Show();
    progress.SetNowProgressValue(90);
    progress.Start(100, 0, false, false);
    EXPECT_TRUE(test::isVisible(progress.mWindow)) << "Start without show leaves it shown";
    // End hides the window only when its argument is true. The flag mIsVisible must agree with the
    // real window after either call.
    progress.End(false);
    EXPECT_TRUE(test::isVisible(progress.mWindow));
    EXPECT_TRUE(progress.mIsVisible);
    progress.End(true);
    EXPECT_FALSE(test::isVisible(progress.mWindow));
    EXPECT_FALSE(progress.mIsVisible);

    progress.Start(100, 0, false, true);
    EXPECT_TRUE(test::isVisible(progress.mWindow));
    EXPECT_EQ(90, bar()) << "Start leaves the bar as the last run left it";
    progress.Hide();
    EXPECT_FALSE(test::isVisible(progress.mWindow));
    EXPECT_FALSE(progress.mIsVisible);
}

TEST_F(FeedbackTest, ProgressMaximumOfZeroKeepsTheBarAndAddModeKeepsTheLastValue) {
    CProgressBarWindow progress;
    progress.Start(100, 0, false, true);
    progress.SetNowProgressValue(60);
    // A maximum of zero allows no division, so the bar stays at 60 while the running value still
    // moves to 10.
    progress.SetMaxProgressValue(0);
    progress.SetNowProgressValue(10);
    EXPECT_EQ(10, progress.mNowProgressValue);
    EXPECT_EQ(60, bar());

    // Switching add mode on does not reset the last value (0 after Start).
    progress.SetMaxProgressValue(200);
    progress.SetIsAddMode(true);
    // The earlier values 60 and 10 were set outside add mode and did not become the last value. So
    // 70 is measured from 0 and added to the running 10, giving 80, and 80 of 200 puts the bar at
    // 40.
    progress.SetNowProgressValue(70);
    EXPECT_EQ(80, progress.mNowProgressValue);
    EXPECT_EQ(40, bar());
}

TEST_F(FeedbackTest, ProgressMessageIsLocalizedAndCutAtACharacterBoundary) {
    // Each of these characters takes two bytes in Mac Japanese, so 127 of them just fill the limit
    // of 254. With one ASCII letter in front the text is 255 bytes, and the cut must drop a whole
    // character, leaving 1 + 126 * 2 = 253.
    const std::string a127 = repeat("あ", 127);  // 254 bytes in Mac Japanese
    struct Case {
        const char* what;
        std::string key;  // keys not in the table show as themselves
        std::string shown;
    } cases[] = {
        {"a key of the table", "ProgressMessage", "Sending the paper data to the printer. Please wait..."},
        {"a key the table lacks", "NoSuchKey", "NoSuchKey"},
        {"254 bytes fit whole", a127, a127},
        {"255 bytes lose the whole last character", "a" + a127, "a" + repeat("あ", 126)},
        {"longer", repeat("あ", 130), a127},
        {"a character Mac Japanese lacks ends it", "abc😀def", "abc"},
    };
    CProgressBarWindow progress;
    progress.Show();
    for (const Case& c : cases) {
        progress.SetMessage(Str(c.key));
        EXPECT_EQ(c.shown, messageLine()) << c.what;
    }
    // The line still holds the text of the last case in the table, so that case's order matters to
    // the check below.
    progress.SetMessage(nullptr);
    EXPECT_EQ("abc", messageLine()) << "no key, no change";
}

// Sizes as a desktop shows them, KB and MB of 1000, cut down; the same figures
// in both languages. A new run starts with the line empty.
TEST_F(FeedbackTest, BytesLineShowsSentOfTotalInEitherLanguage) {
    // Figures are truncated, never rounded up: 999999 bytes stay 999 KB, and 1999999 bytes show as
    // 1.9 MB. KB has no decimals and MB has one. The last row is the largest 32-bit count.
    struct Case {
        UInt32 sent, total;
        const char* en;
        const char* ja;
    } cases[] = {
        {0, 999, "0 bytes of 999 bytes", "0 バイト / 999 バイト"},
        {999, 1000, "999 bytes of 1 KB", "999 バイト / 1 KB"},
        {131072, 262217, "131 KB of 262 KB", "131 KB / 262 KB"},
        {999999, 1000000, "999 KB of 1.0 MB", "999 KB / 1.0 MB"},
        {1999999, 3400000, "1.9 MB of 3.4 MB", "1.9 MB / 3.4 MB"},
        {4294967295u, 4294967295u, "4294.9 MB of 4294.9 MB", "4294.9 MB / 4294.9 MB"},
    };
    for (const char* language : {"en", "ja"}) {
        // The toolkit is reset and the language chosen before the window is created, so each pass
        // reads a window built under its own language.
        test::reset();
        lmup::strings::setUserLanguages({language});
        CProgressBarWindow progress;
        progress.Start(100, 0, false, true);
        EXPECT_EQ("", bytesLine()) << language;
        for (const Case& c : cases) {
            progress.SetBytesSent(c.sent, c.total);
            // The language is compared as a std::string because comparing the two char pointers
            // would compare addresses, not text.
            EXPECT_EQ(std::string(language) == "en" ? c.en : c.ja, bytesLine())
                << language << " " << c.sent << " of " << c.total;
        }
        // The line still holds the last row's figures here, so the empty text below shows that
        // Start clears it.
        progress.End(true);
        progress.Start(100, 0, false, true);
        EXPECT_EQ("", bytesLine()) << language << ": a new run";
    }
}

// The check after the stamp has its own message, in either language; a new run
// starts with the sending one again.
TEST_F(FeedbackTest, CheckingMessageAfterTheSendAndSendingAgainAtANewRun) {
    for (const char* language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        test::reset();
        lmup::strings::setUserLanguages({language});
        CProgressBarWindow progress;
        progress.Start(100, 0, false, true);
        // Read from the window and not written out, so the same comparison after the second Start
        // works in both languages.
        const std::string sending = messageLine();
        progress.SetMessage(CFSTR("ProgressCheckingMessage"));
        const std::string checking = messageLine();
        EXPECT_EQ(std::string(language) == "en" ? "Checking the printer. Please wait..."
                                                : "プリンタを確認しています。しばらくお待ちください。",
                  checking);
        progress.End(true);
        progress.Start(100, 0, false, true);
        EXPECT_EQ(sending, messageLine());
        // Together with the check above, this shows that the two messages really differ in this
        // language.
        EXPECT_NE(checking, messageLine());
    }
}

TEST_F(FeedbackTest, ProgressWindowWithoutInterfaceFileIsHarmless) {
    // A writable array, because mkdtemp replaces the X characters in place with the name it made.
    char empty[] = "/tmp/lmup-no-resources-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(empty));
    lmup::resources::setRoot(empty);
    {
        // With no interface file under the resource root there is no window. The object must still
        // keep its values, and each call below must do without a window, as must the destructor at
        // the end of this block.
        CProgressBarWindow progress;
        EXPECT_EQ(nullptr, progress.mWindow);
        EXPECT_EQ(100, progress.mMaxProgressValue);
        EXPECT_FALSE(progress.mIsVisible);
        progress.Start(100, 0, true, true);
        progress.SetNowProgressValue(50);
        EXPECT_EQ(50, progress.mNowProgressValue);
        progress.SetMessage(CFSTR("ProgressMessage"));
        progress.SetBytesSent(1000, 2000);
        progress.End(true);
        progress.Show();
        progress.Hide();
    }
    rmdir(empty);
}

TEST_F(FeedbackTest, StopAlertHasOneOKButtonAndTheMessageInEitherLanguage) {
    for (const std::string& language : lmtest::Languages()) {
        lmup::strings::setUserLanguages({language});
        CAlert alert;
        alert.SetMessage(CFSTR("プリンタと通信できませんでした。(Error -536870212 )"));
        test::Alert seen;
        bool clicked = false;
        // Registered before the alert is shown, because the alert is modal and the handler is what
        // answers it. It copies what was displayed and presses OK; clicked stays false if the
        // handler never ran or found no such button.
        test::onNextAlert([&](const test::Alert& a) {
            seen = a;
            clicked = test::clickAlertButton("OK");
        });
        alert.ShowStopAlert();
        EXPECT_TRUE(clicked) << language;
        EXPECT_EQ("プリンタと通信できませんでした。(Error -536870212 )", seen.text) << language;
        EXPECT_EQ(std::vector<std::string>{"OK"}, seen.buttons) << language;
        EXPECT_EQ("OK", seen.defaultButton) << language;
        EXPECT_TRUE(seen.stopIcon) << language;
        EXPECT_TRUE(seen.modal) << language;
        EXPECT_EQ("", seen.explanation) << language;
    }
}

TEST_F(FeedbackTest, StopAlertMessageLimits) {
    const std::string a127 = repeat("あ", 127);
    struct Case {
        const char* what;
        bool set;
        std::string message;
        // The expected length byte of the stored Pascal string, counted in Mac Japanese and not in
        // the UTF-8 of the source text.
        int length;  // bytes kept in Mac Japanese
        std::string shown;
    } cases[] = {
        {"no message set", false, "", 0, ""},
        {"254 bytes fit whole", true, a127, 254, a127},
        {"255 bytes: the last whole character goes", true, "a" + a127, 253, "a" + repeat("あ", 126)},
        {"255 ASCII bytes: cut to 254", true, std::string(255, 'x'), 254, std::string(254, 'x')},
        {"a character Mac Japanese lacks ends it", true, "OK 😀 then", 3, "OK "},
        {"a null message", true, "", 0, ""},
    };
    for (const Case& c : cases) {
        CAlert alert;
        // A row with set true and an empty message passes null to SetMessage; a row with set false
        // never calls it. Both must leave a message of length 0.
        if (c.set) {
            if (c.message.empty()) {
                alert.SetMessage(nullptr);
            } else {
                alert.SetMessage(Str(c.message));
            }
        }
        // The first byte of mMessage is its length. The limit is 254 although a length byte could
        // count to 255, so 255 ASCII letters lose one.
        EXPECT_EQ(c.length, alert.mMessage[0]) << c.what;
        std::string text;
        test::onNextAlert([&](const test::Alert& a) {
            text = a.text;
            test::clickAlertButton("OK");
        });
        alert.ShowStopAlert();
        EXPECT_EQ(c.shown, text) << c.what;
        // Shown again, it shows the same.
        alert.ShowStopAlert();
        // No handler is registered for the second showing, so its text is taken from the toolkit's
        // list of alerts shown, where it is the latest.
        EXPECT_EQ(c.shown, test::alertsShown().back().text) << c.what;
    }
}

}  // namespace
