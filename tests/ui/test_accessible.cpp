// What a screen reader reads in each window of the program, in English and
// Japanese: every control and text on screen named from the string table, in
// every state the program puts the window in, and the descriptions of the bar
// and of the update window's second line.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/strings/strings.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/internal.h"
#include "platform/toolkit/testing.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CMainWindow.h"
#include "src/CSelectDialog.h"
#include "tests/program_end.h"
#include "tests/program_texts.h"
#include "tests/ui/accessible_walk.h"
#include "tests/ui/ui_test.h"

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;

namespace {

// Control ids count only within their window: 128 is Update in the main window, but the same
// signature and id name the message line in the progress window.
constexpr ControlID kUpdate = {FourCC("lmUP"), 128};
constexpr ControlID kBar = {FourCC("lmUP"), 129};

// Null when the toolkit has no live window for the reference, so callers pass the result on
// without checking it here.
QWidget* widgetOf(WindowRef window) {
    LmWindow* w = lmup::toolkit::detail::liveWindow(window);
    return w ? w->widget.data() : nullptr;
}

// The window's nodes on screen, shown first when it is not.
std::vector<lmtest::AccessibleNode> nodesOf(WindowRef window) {
    // The window stays shown afterwards; a caller that needs it hidden again has to hide it.
    if (!ui::isVisible(window)) ShowWindow(window);
    return lmtest::AccessibleNodes(widgetOf(window));
}

// Returns the first match as a pointer into the caller's vector, or null. The vector must outlive
// the pointer, so callers keep the nodes in a named variable rather than passing a temporary.
const lmtest::AccessibleNode* find(const std::vector<lmtest::AccessibleNode>& nodes,
                                   const std::string& object) {
    for (const lmtest::AccessibleNode& n : nodes) {
        if (n.object == object) return &n;
    }
    return nullptr;
}

struct Language {
    const char* code;
    const char* barName;
    const char* barDescription;
    const char* secondLineDescription;
    const char* modelLabel;
};

// The expected words are spelled out here instead of being read through Localized, so a wrong or
// swapped entry in the string table fails the test.
const Language kLanguages[] = {
    {"en", "Update progress", "How much of the paper data the printer has received",
     "What the printer holds, or why it cannot be used yet", "Printer model:"},
    {"ja", "更新の進み具合", "プリンタが受け取った用紙データの割合", "プリンタの状態、またはまだ使えない理由",
     "プリンタの機種(M):"},
};

class AccessibleTest : public UiFolderTest {
protected:
    AccessibleTest() : UiFolderTest("accessible"), installed(bus), clock(500) {}

    void SetUp() override {
        // Stops here if the base set-up failed, before the relative file name below could be
        // written in some other folder.
        ASSERT_NO_FATAL_FAILURE(UiFolderTest::SetUp());
        std::ofstream("lmd3100v.bin", std::ios::binary) << std::string(3000, 'x');
    }
    void TearDown() override {
        lmtest::endProgram();
        UiFolderTest::TearDown();
    }

    // Every fault of the window as it is now, with where it was seen.
    static void expectAllNamed(WindowRef window, const std::string& state) {
        // A fatal failure leaves only this helper, and the calling test goes on. The faults below
        // are non-fatal, so one run reports them all.
        ASSERT_NE(nullptr, window) << state;
        if (!ui::isVisible(window)) ShowWindow(window);
        for (const std::string& fault : lmtest::UnnamedControls(widgetOf(window)))
            ADD_FAILURE() << state << ": " << fault;
    }

    // Declaration order matters: installed is built from bus, so bus must be constructed before it
    // and destroyed after it.
    Bus bus;
    InstalledBus installed;
    lmup::ticks::TestClock clock;
};

TEST_F(AccessibleTest, EveryWindowInEveryStateIsNamedInEitherLanguage) {
    for (const Language& l : kLanguages) {
        SCOPED_TRACE(l.code);
        lmtest::endProgram();
        ui::reset();
        ui::useManualTimers(true);
        // Set before the nib is opened and any window is made, so that every window of this pass
        // is built under this language.
        lmup::strings::setUserLanguages({l.code});
        IBNibRef nib = nullptr;
        ASSERT_EQ(noErr, CreateNibReference(CFSTR("main"), &nib));
        ASSERT_EQ(noErr, SetMenuBarFromNib(nib, CFSTR("MenuBar")));
        WindowRef dialog = nullptr;
        ASSERT_EQ(noErr, CreateSelectDialog(nib, &dialog));
        DisposeNibReference(nib);
        expectAllNamed(dialog, "model selection");
        const auto dialogNodes = nodesOf(dialog);
        const lmtest::AccessibleNode* popup = find(dialogNodes, "printerPopup");
        ASSERT_NE(nullptr, popup);
        EXPECT_EQ(l.modelLabel, popup->label) << "the pop-up is labelled";
        // The program too has the dialog hidden by the time the main window is up.
        HideWindow(dialog);

        // Waiting for the printer: the waiting texts and Cancel.
        new CMainWindow(4);
        // The new window is reached through this global, which stays null for an index outside the
        // catalogue; index 4 is the LM-3100.
        ASSERT_NE(nullptr, mptrMainWindow);
        WindowRef main = mptrMainWindow->mWindow;
        expectAllNamed(main, "waiting");
        auto printer = std::make_shared<VirtualPrinter>(Model::LM3100);
        // Older than the V2.300 this model is updated to, so Update is offered. With V2.300 stored
        // there would be no update to watch.
        printer->setVersion("V2.200");
        bus.plug(printer);
        // The printer was plugged in after the window opened, so it is found at the next
        // one-second tick.
        ui::advanceTimers(1);
        expectAllNamed(main, "update needed");
        const auto mainNodes = nodesOf(main);
        const lmtest::AccessibleNode* second = find(mainNodes, "messageText2");
        ASSERT_NE(nullptr, second) << "the second line is on screen";
        EXPECT_EQ(l.secondLineDescription, second->description);

        // The progress window halfway through the data, its bytes line filled.
        bool seen = false;
        WindowRef progress = ui::findWindow("ProgressBarWindow");
        // Must be set before the press, which runs the whole update before it returns. The data
        // moves the bar from 35 to 89, so the first value from 60 on falls about halfway; seen
        // limits the checks to that one moment. A failed ASSERT leaves only this callback.
        ui::watchValue(progress, kBar, [&](int value) {
            if (seen || value < 60) return;
            seen = true;
            expectAllNamed(progress, "progress");
            const auto nodes = nodesOf(progress);
            const lmtest::AccessibleNode* bar = find(nodes, "progressBar");
            ASSERT_NE(nullptr, bar);
            EXPECT_EQ(l.barName, bar->name);
            EXPECT_EQ(l.barDescription, bar->description);
            const lmtest::AccessibleNode* bytes = find(nodes, "bytesText");
            ASSERT_NE(nullptr, bytes);
            EXPECT_EQ(bytes->content, bytes->name) << "the bytes line reads as it shows";
        });
        // The count starts when the fault is set: ESC@, status, ESC@, prefix, ESC@, then the data
        // as the sixth write. At 100 bytes a tick the 3000 bytes take 30 ticks; at full speed the
        // bar would jump from 35 to 89.
        printer->faults().slowWrite(kPrinterOutEndpoint, 100, When::at(6));
        ASSERT_TRUE(ui::press(main, kUpdate));
        EXPECT_TRUE(seen);
        expectAllNamed(main, "complete");
        // The bus outlives the pass. A printer left on it would be found as the next window opens,
        // and the waiting state would never be seen.
        bus.unplug(*printer);
    }
}

// Each new state of the update window is told to a screen reader as its text,
// in either language: waiting, update needed, the check after the stamp, the
// end; the bytes line, which changes all the time, is not. During the update
// the Update button, drawn greyed under the progress window, is reported
// unavailable, and available again once it is gone.
TEST_F(AccessibleTest, NewStatesAreAnnouncedAndTheUpdateButtonIsReportedAsDrawn) {
    for (const Language& l : kLanguages) {
        SCOPED_TRACE(l.code);
        lmtest::endProgram();
        ui::reset();
        ui::useManualTimers(true);
        lmup::strings::setUserLanguages({l.code});
        new CMainWindow(4);
        ASSERT_NE(nullptr, mptrMainWindow);
        WindowRef main = mptrMainWindow->mWindow;
        ShowWindow(main);
        // Collects the texts of one object's alerts in the order told, skipping the first "from"
        // entries of the log.
        auto alerted = [](const std::string& object, size_t from = 0) {
            std::vector<std::string> texts;
            const auto told = ui::toldScreenReaders();
            for (size_t i = from; i < told.size(); ++i)
                if (told[i].object == object && told[i].event == "alert") texts.push_back(told[i].text);
            return texts;
        };
        auto printer = std::make_shared<VirtualPrinter>(Model::LM3100);
        printer->setVersion("V2.200");
        bus.plug(printer);
        ui::advanceTimers(1);
        const std::string needed = ui::text(main, ControlID{FourCC("lmUP"), 131});
        // Exactly one: the change to "update needed" is told, and the waiting text the window
        // opened with adds no alert on this line.
        EXPECT_EQ(alerted("messageText1").size(), 1u);
        EXPECT_EQ(alerted("messageText1"), std::vector<std::string>{needed});
        EXPECT_FALSE(alerted("messageText2").empty());

        QPushButton* update = widgetOf(main)->findChild<QPushButton*>("updateButton");
        ASSERT_NE(nullptr, update);
        // Qt owns this interface and keeps it while the button lives, so it is not deleted here
        // and can be asked again during and after the update.
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(update);
        ASSERT_NE(nullptr, button);
        EXPECT_FALSE(button->state().disabled);
        EXPECT_EQ(QAccessible::Button, button->role());
        // Fails only if an action interface exists but offers no action; having none at all
        // passes.
        EXPECT_FALSE(button->actionInterface() && button->actionInterface()->actionNames().isEmpty());
        bool disabledDuring = false, seen = false;
        WindowRef progress = ui::findWindow("ProgressBarWindow");
        // Only records the state; the expectations follow once the press has returned.
        ui::watchValue(progress, kBar, [&](int value) {
            if (seen || value < 60) return;
            seen = true;
            disabledDuring = button->state().disabled;
        });
        printer->faults().slowWrite(kPrinterOutEndpoint, 100, When::at(6));
        // Marks the end of the log so far, so the checks below see only what the update itself
        // tells.
        const size_t before = ui::toldScreenReaders().size();
        ASSERT_TRUE(ui::press(main, kUpdate));
        EXPECT_TRUE(seen);
        EXPECT_TRUE(disabledDuring) << "reported as drawn, greyed";
        // The sending text shown earlier on this line is not expected as an alert, only the change
        // to checking.
        EXPECT_EQ(alerted("messageText", before),
                  std::vector<std::string>{lmtest::Localized("ProgressCheckingMessage")});
        EXPECT_TRUE(alerted("bytesText", before).empty());
        const std::string complete = ui::text(main, ControlID{FourCC("lmUP"), 131});
        EXPECT_EQ(alerted("messageText1", before), std::vector<std::string>{complete});
        bool stateChanged = false;
        // Searches the whole log, not just the part after the mark, and asks only that some state
        // change of the button was told.
        for (const ui::ToldScreenReaders& t : ui::toldScreenReaders())
            stateChanged |= t.object == "updateButton" && t.event == "state";
        EXPECT_TRUE(stateChanged);
        // Update is hidden once the version is confirmed; this looks at the disabled flag alone,
        // not at whether the button shows.
        EXPECT_FALSE(button->state().disabled);
        bus.unplug(*printer);
    }
}

}  // namespace
