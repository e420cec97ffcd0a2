// lmup-sim as a support engineer drives it: the program's windows on the
// running host's virtual bus, and the "Virtual printer" panel's own widgets
// clicked and typed into. Every main-window state and alert comes from the
// panel alone, and the wire log shows each exchange decoded.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextCursor>
#include <QWheelEvent>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/strings/strings.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "simulator/sim_host.h"
#include "simulator/sim_panel.h"
#include "src/CMainWindow.h"
#include "src/CSelectDialog.h"
#include "tests/languages.h"
#include "tests/program_end.h"
#include "tests/program_texts.h"
#include "tests/ui/accessible_walk.h"
#include "tests/ui/ui_test.h"

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;
using namespace lmtest;

namespace {

// Both helpers dereference without a check. SetUpTestSuite asserts that the running host and its
// panel are not null before a test relies on them.
SimHost& host() { return *runningHost(); }
SimPanel& panel() { return *host().panel(); }

// Looks a control up by object name and widget type together, so a right name with the wrong type
// is also a miss. A miss records a failure and still returns null, because an ASSERT macro cannot
// be used in a function that returns a value. A name passed here therefore has to exist before the
// result is dereferenced.
template <class W>
W* widget(const char* name) {
    W* w = panel().findChild<W*>(QString::fromLatin1(name));
    if (!w) ADD_FAILURE() << "no widget " << name;
    return w;
}

// Sends a real mouse click, so the button has to be in the state a user would need: visible and
// enabled. A failed check leaves only this helper; the calling test goes on. Callers that cannot
// be sure of the state test isEnabled() first, as fresh() does.
void click(const char* name) {
    QPushButton* b = widget<QPushButton>(name);
    ASSERT_TRUE(b && b->isVisible() && b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton);
}

// Picks an entry by its item data, not by its row or its translated text, so reordering or
// rewording a list does not break the tests. findData() gives -1 for an absent value, and setting
// that index would clear the selection, hence the check before it.
void choose(const char* name, int value) {
    QComboBox* c = widget<QComboBox>(name);
    ASSERT_NE(c->findData(value), -1) << name;
    c->setCurrentIndex(c->findData(value));
}

// Selecting everything first makes the first key typed replace the old text. Keys are sent instead
// of calling setText() because QLineEdit emits textEdited only for a user's edit. Typing alone
// applies nothing: the callers press the matching set button afterwards.
void type(const char* name, const QString& text) {
    QLineEdit* e = widget<QLineEdit>(name);
    e->selectAll();
    QTest::keyClicks(e, text);
}

// Arms one fault the way a user does: the fault, its scope, the amount, then the button. The
// amount is used only by faults that take one, so arm(SimFault::ShortReply,
// FaultScope::NextExchange, 5) sets the spin box to 5, while for a stall the argument is ignored
// and the spin box is left as it was.
void arm(SimFault fault, FaultScope scope, int amount = 0) {
    choose("faultCombo", int(fault));
    choose("scopeCombo", int(scope));
    if (faultTakesAmount(fault)) widget<QSpinBox>("amountSpin")->setValue(amount);
    click("armButton");
}

class SimPanelTest : public UiTest {
protected:
    static void SetUpTestSuite() {
        // The printer waits for the panel's plug button.
        setenv("LMUP_SIM_PLUG_DELAY", "86400", 1);
        lmup::strings::setUserLanguages({"en"});
        ui::reset();
        ASSERT_NE(runningHost(), nullptr);
        ASSERT_NE(runningHost()->panel(), nullptr);
        // Shown once a window of the program is, or half a second on without one.
        ASSERT_TRUE(QTest::qWaitFor([] { return runningHost()->panel()->isVisible(); }, 5000));
    }

    // All the preparation is in fresh(), which calls UiTest::SetUp() itself, so that a test can
    // also call it between the rows of a table and start each row from the same state.
    void SetUp() override { fresh(); }
    // Not UiTest's: the host and its panel live for the whole process, and the
    // resource root the host pinned at its start stays.
    void TearDown() override { closeProgram(); }

    // The panel back at lmup-sim's start: an LM-3100 at V2.200, unplugged,
    // no faults, every stand-in file in place.
    void fresh() {
        // The program is ended before anything else because fresh() also runs in the middle of
        // tests, when a main window may still be open and would react to the device changes below.
        closeProgram();
        UiTest::SetUp();
        // The device kind goes back first: a test may have left the panel with nothing on the
        // cable, and click() insists on an enabled button.
        choose("deviceCombo", int(DeviceKind::LmPrinter));
        // One button both plugs in and unplugs, so it is clicked only when a printer is plugged.
        // An unconditional click would plug in one that is not.
        if (host().plugged()) click("plugButton");
        choose("modelCombo", int(Model::LM3100));
        choose("altCombo", int(AltSettings::Bidirectional));
        // Takes back a model code set by a test, such as the "0Q" of the alert table. The button
        // may be disabled when there is nothing to take back, and click() would then fail, hence
        // the guard; the clear-faults button below is guarded for the same reason.
        if (widget<QPushButton>("ownCodeButton")->isEnabled()) click("ownCodeButton");
        type("versionEdit", "V2.200");
        click("setVersionButton");
        if (widget<QPushButton>("clearFaultsButton")->isEnabled()) click("clearFaultsButton");
        // The file buttons act on the entry selected in the combo box, so each entry is selected
        // in turn and restored. That covers a file that a test removed or emptied.
        for (int i = 0; i < widget<QComboBox>("fileCombo")->count(); ++i) {
            widget<QComboBox>("fileCombo")->setCurrentIndex(i);
            click("restoreFileButton");
        }
        // The loop ends on the last entry. The missing-file and empty-file rows press their
        // buttons without choosing a file, so they depend on this one being selected.
        widget<QComboBox>("fileCombo")->setCurrentText("lmd3100v.bin");
        // Polling comes before clearing so that what the resets above still have pending reaches
        // the log now and is wiped with it. In the other order it could turn up in the log the
        // test reads.
        host().poll();
        click("clearLogButton");
    }

    static void closeProgram() { lmtest::endProgram(); }

    // The main window for LM-3100, as the dialog's OK opens it.
    WindowRef open(int index = 4) {
        // The new object is not kept here; it is reached through mptrMainWindow, and a null result
        // means that no main window is registered after the constructor. The index is the model
        // picked in the program: 4 stands for LM-3100 and 3 for LM-230KS.
        new CMainWindow(index);
        return mptrMainWindow ? mptrMainWindow->mWindow : nullptr;
    }

    // Polls first, so that the text includes exchanges that have happened but have not yet been
    // carried into the panel. Reading the panel directly after an action could miss the last
    // lines.
    static std::string log() {
        host().poll();
        return panel().wireLogText().toStdString();
    }

    lmup::ticks::TestClock clock;  // pacing waits take no real time
};

TEST_F(SimPanelTest, PluggingInWhileTheWindowWaitsShowsTheVersions) {
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));
    // Timer rounds with nothing plugged in must change nothing; after the plug is pressed, a
    // single round is enough for the window to find the printer and read its version.
    ui::advanceTimers(2);
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));

    click("plugButton");
    EXPECT_EQ(widget<QLabel>("connectionValue")->text(), simText("SimPluggedIn", "Plugged in"));
    ui::advanceTimers(1);
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNeedMessage1", "LM-3100"));
    EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateNeedMessage2", "V2.200", "V2.300"));
    EXPECT_TRUE(ui::controlEnabled(w, kUpdate));
    EXPECT_TRUE(ui::alertsShown().empty());

    // The exchanges in order, each command decoded, replies with what they carry.
    const std::string text = log();
    // Each search starts where the previous match began, so the steps must come in this order, but
    // other lines may lie between them and two neighbouring steps may share a line. The offset in
    // the failure message tells how far the exchange got.
    size_t at = 0;
    for (const char* step :
         {"plugged in: LM-3100", "GET_DESCRIPTOR string 2 \"LM-3100\"", "GET_DEVICE_ID \"MFG:Kestrova;",
          "claim interface 0", "initialise (ESC @)", "| 1b 40", "probe", "release interface 0",
          "status request", "| 1b 69 53", "status reply, model code \"0P\"", "version query, prefixed",
          "| 1b 69 61 01 55 0b 04 10", "version reply \"V2.200\""}) {
        const size_t found = text.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << " after offset " << at << " in\n" << text;
        at = found;
    }

    // Copy takes the log as text; a selection alone when there is one, as Ctrl+C does.
    click("copyLogButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
    QPlainTextEdit* view = widget<QPlainTextEdit>("wireLog");
    // A new cursor stands at the start of the document. Two moves down and one to the end of the
    // line, all keeping the anchor, select the first three lines without the last line's newline.
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 2);
    cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    // The nested calls find the first, second and third newline from the inside out, and the text
    // is cut before the third. For "a\nb\nc\nd" these are at 1, 3 and 5, which gives "a\nb\nc",
    // the same three lines as the cursor selects.
    const std::string firstLines = text.substr(0, text.find('\n', text.find('\n', text.find('\n') + 1) + 1));
    // The clipboard is emptied before each copy; otherwise the text left by the previous one could
    // satisfy the comparison.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), firstLines);
    QGuiApplication::clipboard()->clear();
    click("copyLogButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), firstLines);
}

TEST_F(SimPanelTest, RefusedAccessOrBusyIsNamedWhileWaitingUntilCleared) {
    const struct {
        SimFault fault;
        const char* key;
    } cases[] = {{SimFault::RefuseAccess, "AccessMessage"}, {SimFault::Busy, "InUseMessage"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        fresh();
        // The fault is armed before the printer is plugged in and the window opened, so that the
        // very first attempt to open the printer meets it. It has to last until cleared, because
        // the window tries again on later timer rounds and a fault for one exchange would be used
        // up.
        arm(c.fault, FaultScope::UntilCleared);
        click("plugButton");
        WindowRef w = open();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));
        EXPECT_EQ(ui::text(w, kText2), Formatted(c.key));
        ui::advanceTimers(2);
        EXPECT_EQ(ui::text(w, kText2), Formatted(c.key));
        EXPECT_EQ(log().find("initialise"), std::string::npos) << "nothing is sent to a printer not opened";

        click("clearFaultsButton");
        ui::advanceTimers(1);
        EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNeedMessage1", "LM-3100"));
        EXPECT_TRUE(ui::alertsShown().empty());
    }
}

TEST_F(SimPanelTest, UpdateShowsTheBlockAndTheStampReceived) {
    click("plugButton");
    WindowRef w = open();
    // No timer round follows the press: the checks below expect the block, the stamp and the
    // closing message to be done by the time it returns.
    ASSERT_TRUE(ui::press(w, kUpdate));
    EXPECT_TRUE(ui::alertsShown().empty());
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateCompleteMessage1", "LM-3100", "V2.300"));
    EXPECT_TRUE(ui::controlVisible(w, kOK));

    const std::string text = log();
    const Bytes file = standInContents("lmd3100v.bin");
    // The digest is 64 hex characters. The log line carries the first 16, while the label carries
    // them all; its two halves of 32 are looked for separately, so the label may break the digest
    // in the middle.
    const std::string digest = sha256Hex(file.data(), file.size());
    EXPECT_NE(
        text.find("paper data block, 262,217 bytes, SHA-256 " + digest.substr(0, 16) + "... = lmd3100v.bin"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("version stamp \"V2.300\""), std::string::npos);
    const QString block = widget<QLabel>("lastBlockValue")->text();
    EXPECT_TRUE(block.contains(QString::fromStdString(digest.substr(0, 32)))) << block.toStdString();
    EXPECT_TRUE(block.contains(QString::fromStdString(digest.substr(32))));
    EXPECT_TRUE(block.contains("lmd3100v.bin"));
    // The label shows the stamp as text and as its bytes: 56 is V, 32 is 2, 2e is the dot, 33 is 3
    // and 30 30 are the two zeros.
    EXPECT_EQ(widget<QLabel>("lastStampValue")->text(), "V2.300  (56 32 2e 33 30 30)");
    EXPECT_TRUE(widget<QLabel>("versionValue")->text().startsWith("V2.300"));
    // The values read alike, and the new-version edits follow the stamp.
    EXPECT_EQ(widget<QLabel>("lastBlockValue")->font(), widget<QLabel>("lastStampValue")->font());
    EXPECT_EQ(widget<QLineEdit>("versionEdit")->text(), "V2.300");
    EXPECT_EQ(widget<QLineEdit>("versionHexEdit")->text(), "56 32 2e 33 30 30");

    // What someone typed and has not set stays as typed.
    type("versionEdit", "V9.999");
    closeProgram();
    // The version is changed on the printer itself, not through the panel, so that the panel meets
    // a stored version different from the last one at its next poll. That is the moment when it
    // could overwrite the typed text.
    host().printer().setVersion("V2.200");
    host().poll();
    EXPECT_EQ(widget<QLineEdit>("versionEdit")->text(), "V9.999");
}

// Each alert of the program, from the panel's controls alone: armed before the
// window opens (the version decision) or before Update is pressed.
TEST_F(SimPanelTest, EveryAlertFromThePanel) {
    struct Case {
        const char* name;
        bool atUpdate;
        std::function<void()> arrange;
        const char* key;
        IOReturn code;
    };
    const Case cases[] = {
        {"IN pipe stalled at the status request", false,
         [] { arm(SimFault::StallIn, FaultScope::NextExchange); }, "TransmitError", kIOUSBPipeStalled},
        {"short status reply", false, [] { arm(SimFault::ShortReply, FaultScope::NextExchange, 5); },
         "TransmitError", 0},
        {"status reply later than the read budget", false,
         [] { arm(SimFault::SlowReply, FaultScope::NextExchange, 11); }, "TransmitError", 0},
        {"no reply to the version query", false, [] { arm(SimFault::NoReply, FaultScope::VersionQuery); },
         "TransmitError", 0},
        {"IN pipe stalled at the version query", false,
         [] { arm(SimFault::StallIn, FaultScope::VersionQuery); }, "TransmitError", kIOUSBPipeStalled},
        {"no protocol 2 setting, so no IN pipe", false,
         [] { choose("altCombo", int(AltSettings::UnidirectionalOnly)); }, "TransmitError",
         kIOUSBUnknownPipeErr},
        {"another model's code in the status reply", false,
         [] {
             type("codeEdit", "0Q");
             click("setCodeButton");
         },
         "ModelError", 0},
        {"OUT pipe stalled at the update's status request", true,
         [] { arm(SimFault::StallOut, FaultScope::NextExchange); }, "TransmitError", kIOUSBPipeStalled},
        {"printer held by another program", true, [] { arm(SimFault::Busy, FaultScope::NextExchange); },
         "TransmitError", kIOReturnExclusiveAccess},
        {"access refused", true, [] { arm(SimFault::RefuseAccess, FaultScope::NextExchange); },
         "TransmitError", kIOReturnNotPrivileged},
        {"unplugged at the status request", true, [] { click("plugButton"); }, "TransmitError", 0},
        {"OUT pipe stalled under the data block", true,
         [] { arm(SimFault::StallOut, FaultScope::DataBlock); }, "UpdateError", kIOUSBPipeStalled},
        {"unplugged during the data block", true,
         [] { arm(SimFault::UnplugDuringData, FaultScope::DataBlock); }, "UpdateError", kIOReturnNoDevice},
        {"data file missing", true, [] { click("removeFileButton"); }, "FileError", -43},
        {"data file empty", true, [] { click("emptyFileButton"); }, "FileError", -39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        click("plugButton");
        if (!c.atUpdate) c.arrange();
        WindowRef w = open();
        ASSERT_NE(w, nullptr);
        if (c.atUpdate) {
            ASSERT_TRUE(ui::alertsShown().empty());
            ASSERT_TRUE(ui::controlEnabled(w, kUpdate));
            c.arrange();
            ui::press(w, kUpdate);
        }
        ASSERT_EQ(ui::alertsShown().size(), 1u) << log();
        EXPECT_EQ(ui::alertsShown()[0].text, Formatted(c.key) + std::to_string(c.code) + " )") << log();
        EXPECT_TRUE(ui::alertsShown()[0].stopIcon);
        if (c.atUpdate) {
            EXPECT_EQ(host().printer().version(), "V2.200") << "no stamp after a failure";
        }
    }
}

// A fault for one exchange is gone once that exchange is over; one armed until
// cleared stays; a reply late within the budget still counts.
TEST_F(SimPanelTest, FaultsLastTheirExchangeOrUntilCleared) {
    click("plugButton");
    arm(SimFault::SlowReply, FaultScope::NextExchange, 9);
    WindowRef w = open();
    EXPECT_TRUE(ui::alertsShown().empty()) << log();
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNeedMessage1", "LM-3100"));
    // Proves that the delay really took place. Without it the test would also pass if the fault
    // had never been applied.
    EXPECT_NE(log().find("empty read"), std::string::npos);
    EXPECT_EQ(widget<QLabel>("armedValue")->text(), simText("SimArmedNothing", "Nothing"));

    // Armed only after the window has read the version, so the stall hits the first press of
    // Update and is used up by it.
    arm(SimFault::StallOut, FaultScope::NextExchange);
    ui::press(w, kUpdate);
    host().poll();
    ASSERT_EQ(ui::alertsShown().size(), 1u);
    ui::press(w, kUpdate);  // the halt went with its exchange
    // The list of alerts accumulates, so a count that is still 1 after the second press means that
    // this press raised none.
    EXPECT_EQ(ui::alertsShown().size(), 1u) << log();
    EXPECT_EQ(host().printer().version(), "V2.300");

    // Until cleared: the printer refuses every open, so the window keeps waiting.
    fresh();
    click("plugButton");
    arm(SimFault::Busy, FaultScope::UntilCleared);
    w = open();
    // Several rounds make the printer refuse more than one attempt; the label below must still
    // name the fault, where one for a single exchange would have gone.
    ui::advanceTimers(3);
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));
    EXPECT_NE(widget<QLabel>("armedValue")->text(), simText("SimArmedNothing", "Nothing"));
    EXPECT_NE(log().find("claim interface 0  FAILED: exclusive access (" +
                         std::to_string(kIOReturnExclusiveAccess) + ")"),
              std::string::npos)
        << "the log names the code as an alert would show it";
    click("clearFaultsButton");
    ui::advanceTimers(1);
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNeedMessage1", "LM-3100"));
    EXPECT_TRUE(ui::alertsShown().empty());
}

// A printer that takes the stamp and keeps its old version, until cleared; and
// a fault aimed at the check after the stamp, which the window's own version
// query does not meet.
TEST_F(SimPanelTest, StampNotStoredAndTheCheckAfterTheStamp) {
    click("plugButton");
    arm(SimFault::StampNotStored, FaultScope::UntilCleared);
    WindowRef w = open();
    ASSERT_TRUE(ui::controlEnabled(w, kUpdate)) << log();
    ui::press(w, kUpdate);
    // The log and the last-stamp label show what the printer received, the version label what it
    // stores. With this fault the two must differ: V2.300 received, V2.200 kept.
    EXPECT_NE(log().find("version stamp \"V2.300\""), std::string::npos) << log();
    EXPECT_EQ(widget<QLabel>("lastStampValue")->text(), "V2.300  (56 32 2e 33 30 30)");
    EXPECT_TRUE(widget<QLabel>("versionValue")->text().startsWith("V2.200"));
    EXPECT_EQ(widget<QLabel>("armedValue")->text(),
              "Does not store the stamp: every exchange, until cleared");
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNotStoredMessage1", "LM-3100"));
    EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateNotStoredMessage2", "V2.200", "V2.300"));
    EXPECT_TRUE(ui::controlEnabled(w, kUpdate));
    EXPECT_TRUE(ui::alertsShown().empty());

    // A window opened again reads the old version; cleared, the next stamp is stored.
    closeProgram();
    // The new window asks the printer again instead of relying on the earlier update, so it has to
    // offer V2.200 to V2.300 once more. The same window then carries out the successful update
    // after the fault is cleared.
    w = open();
    EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateNeedMessage2", "V2.200", "V2.300")) << log();
    click("clearFaultsButton");
    ui::press(w, kUpdate);
    host().poll();
    EXPECT_TRUE(widget<QLabel>("versionValue")->text().startsWith("V2.300"));
    EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateConfirmedMessage", "V2.300"));

    fresh();
    click("plugButton");
    arm(SimFault::NoReply, FaultScope::AfterStamp);
    // Opening the window runs a version query that must not use up this fault. Hence the checks
    // that no alert appears and that the fault is still shown as armed before Update is pressed.
    w = open();
    EXPECT_TRUE(ui::alertsShown().empty()) << log();
    EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateNeedMessage2", "V2.200", "V2.300"));
    EXPECT_EQ(widget<QLabel>("armedValue")->text(), "No reply: the version check after the stamp");
    ui::press(w, kUpdate);
    host().poll();
    EXPECT_TRUE(widget<QLabel>("versionValue")->text().startsWith("V2.300")) << "the stamp itself is stored";
    // The stamp went through and only the check got no answer, so the window reports an unchecked
    // update and raises no alert. The fault has then met its exchange and is no longer armed.
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateUncheckedMessage1", "LM-3100", "V2.300"));
    EXPECT_TRUE(ui::alertsShown().empty());
    EXPECT_EQ(widget<QLabel>("armedValue")->text(), simText("SimArmedNothing", "Nothing"));
}

// The main window's states from the device the panel attaches.
// Moving through the device list with the arrow keys or the wheel passes
// over its devices without plugging any in (nor unplugging at "Nothing"): it
// opens the list, and Enter there chooses. The model and setting lists alike.
TEST_F(SimPanelTest, TheDeviceListChoosesOnEnterNotOnWhatItPasses) {
    click("plugButton");
    ASSERT_TRUE(host().plugged());
    for (const char* name : {"deviceCombo", "modelCombo", "altCombo"}) {
        SCOPED_TRACE(name);
        QComboBox* list = widget<QComboBox>(name);
        const DeviceSetup before = host().setup();
        const int shown = list->currentIndex();
        list->setFocus();
        for (Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Home,
                            Qt::Key_End, Qt::Key_PageUp})
            QTest::keyClick(list, key);
        QWheelEvent wheel(QPointF(5, 5), list->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list, &wheel);
        EXPECT_EQ(shown, list->currentIndex());
        EXPECT_EQ(int(before.kind), int(host().setup().kind));
        EXPECT_EQ(int(before.model), int(host().setup().model));
        EXPECT_EQ(int(before.alternates), int(host().setup().alternates));
        EXPECT_TRUE(host().plugged());
        EXPECT_TRUE(list->view()->isVisible()) << "the keys open the list";
        list->hidePopup();
    }
    // Chosen in the open list with Enter: that device is on the cable.
    QComboBox* devices = widget<QComboBox>("deviceCombo");
    devices->setFocus();
    QTest::keyClick(devices, Qt::Key_Down);
    ASSERT_TRUE(devices->view()->isVisible());
    const int other = devices->findData(int(DeviceKind::OtherMakersPrinter));
    devices->view()->setCurrentIndex(devices->model()->index(other, 0));
    QTest::keyClick(devices->view(), Qt::Key_Return);
    EXPECT_EQ(other, devices->currentIndex());
    EXPECT_EQ(int(DeviceKind::OtherMakersPrinter), int(host().setup().kind));
}

// The main window's states from the device the panel attaches.
TEST_F(SimPanelTest, DevicesAndStoredVersions) {
    // The three outcomes are told apart below by the window's text and buttons: still acquiring,
    // Update enabled, or OK shown with Update hidden.
    enum State { Waiting, UpdateNeeded, UpToDate };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int index;  // the model picked in the program
        State state;
        const char* inLog = "";
    };
    const Case cases[] = {
        {"up to date",
         [] {
             // Equal to the version the program offers, so there is nothing to update.
             type("versionEdit", "V2.300");
             click("setVersionButton");
         },
         4, UpToDate},
        {"identity only in the device ID", [] { choose("deviceCombo", int(DeviceKind::LmPrinterIdOnly)); }, 4,
         UpdateNeeded, "GET_DEVICE_ID \"MFG:Kestrova;CMD:LMC;MDL:LM-3100;CLS:PRINTER;SERN:KS0000001;\""},
        {"protocol 2 found by the setting search",
         [] { choose("altCombo", int(AltSettings::FoundBySearch)); }, 4, UpdateNeeded,
         "select alternate setting 1"},
        {"stored version typed in hex, a byte past the target's",
         [] {
             // The fourth byte decides: 80 against the 33 of V2.300. It counts as higher only if
             // bytes are compared as unsigned; as a signed char it would be negative, and the
             // window would offer an update.
             type("versionHexEdit", "56 32 2e 80 30 30");
             click("setVersionButton");
         },
         4, UpToDate},
        {"stored version typed with an escape, a byte below the target's",
         [] {
             // After C++ unescaping, the field receives V2.\x0100. The panel's escape takes two
             // hex digits, giving the byte 01 followed by the characters 00. Since 01 is below 33,
             // an update is needed.
             type("versionEdit", "V2.\\x0100");
             click("setVersionButton");
         },
         4, UpdateNeeded},
        {"stored version with an escaped backslash, past the target",
         [] {
             // The field receives V2.\\00, which the panel reads as one backslash followed by 00.
             // A backslash is 5c, above 33, so the stored version counts as newer than the target.
             type("versionEdit", "V2.\\\\00");
             click("setVersionButton");
         },
         4, UpToDate},
        {"another maker's printer", [] { choose("deviceCombo", int(DeviceKind::OtherMakersPrinter)); }, 4,
         Waiting},
        {"not a printer", [] { choose("deviceCombo", int(DeviceKind::NotAPrinter)); }, 4, Waiting},
        {"nothing on the cable", [] { choose("deviceCombo", int(DeviceKind::None)); }, 4, Waiting},
        {"another model picked in the program", [] {}, 3, Waiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.arrange();
        // The button can be disabled, as when nothing is on the cable, and click() would then
        // report a failure in a row whose point is that the window keeps waiting.
        if (widget<QPushButton>("plugButton")->isEnabled()) click("plugButton");
        WindowRef w = open(c.index);
        // The rounds matter most for the waiting rows: they give the window several chances to
        // accept a device that it must go on ignoring.
        ui::advanceTimers(3);
        EXPECT_TRUE(ui::alertsShown().empty()) << log();
        const char* model = c.index == 4 ? "LM-3100" : "LM-230KS";
        switch (c.state) {
            case Waiting:
                // The name expected is that of the model picked in the program, not of the device
                // attached. With index 3 the window goes on waiting for an LM-230KS although an
                // LM-3100 is plugged in.
                EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", model)) << log();
                break;
            case UpdateNeeded:
                EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNeedMessage1", model)) << log();
                EXPECT_TRUE(ui::controlEnabled(w, kUpdate));
                break;
            case UpToDate:
                EXPECT_TRUE(ui::controlVisible(w, kOK)) << log();
                EXPECT_FALSE(ui::controlVisible(w, kUpdate));
                break;
        }
        EXPECT_NE(log().find(c.inLog), std::string::npos) << c.inLog;
    }
}

}  // namespace

namespace {

// Finds a window by its object name among the application's top-level widgets and returns the
// first match, or null if there is none.
QWidget* programWindow(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(name)) return w;
    }
    return nullptr;
}

// Under a dark theme the program's windows are as dark as the panel, those
// shown after the change and those already up; and the panel goes beside them.
TEST_F(SimPanelTest, ProgramWindowsFollowThePanelsPaletteAndThePanelGoesBesideThem) {
    // The panel outlives this test, so its palette is kept here and put back at the end; otherwise
    // later tests would run with the dark one.
    const QPalette before = panel().palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x20, 0x22, 0x25));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    WindowRef early = open();
    ASSERT_NE(early, nullptr);
    panel().setPalette(dark);
    EXPECT_EQ(programWindow("MainWindow")->palette().color(QPalette::Window), dark.color(QPalette::Window));
    closeProgram();
    // Lets events left over from the closed window run before another window with the same object
    // name is opened and looked up.
    QApplication::processEvents();

    ASSERT_NE(open(), nullptr);
    QWidget* main = programWindow("MainWindow");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->palette().color(QPalette::Window), dark.color(QPalette::Window));
    EXPECT_EQ(main->palette().color(QPalette::WindowText), dark.color(QPalette::WindowText));

    // Right of the program's window when there is room, else left of it,
    // top edges level; else where it is.
    const QRect area(0, 0, 1920, 1080);
    // The numbers imply a gap of 12. Row one: 600 + 500 + 12 = 1112, and 1112 + 700 fits in 1920.
    // Row two: 1712 + 700 does not fit, so it goes left, to 1200 - 12 - 700 = 488. Row three: 900
    // + 600 passes 1080, so the top moves up to 480. Row four: 1612 + 700 is too wide and 400 -
    // 712 is negative, so there is no position.
    struct Case {
        QRect window;
        QSize panel;
        std::optional<QPoint> at;
    } cases[] = {
        {{600, 300, 500, 300}, {700, 600}, QPoint(1112, 300)},
        {{1200, 300, 500, 300}, {700, 600}, QPoint(488, 300)},
        {{600, 900, 500, 150}, {700, 600}, QPoint(1112, 480)},  // kept on the screen
        {{400, 300, 1200, 300}, {700, 600}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SimPanel::besidePosition(area, c.window, c.panel), c.at)
            << c.window.x() << "," << c.window.y();
        if (c.at) {
            EXPECT_FALSE(QRect(*c.at, c.panel).intersects(c.window));
        }
    }
    panel().setPalette(before);
}

// On a 1366x768 screen and on a 1920x1080 one no window covers another: the
// panel starts at the right edge, goes beside the selection dialog when there
// is room, and each program window that would cover it goes beside it, the
// real windows' frames in either language (a title bar and border added, as a
// desktop draws them).
TEST_F(SimPanelTest, NoWindowCoversAnotherOnA1366x768ScreenOrLarger) {
    const QMargins frame(1, 30, 1, 1);
    for (const std::string& language : lmtest::Languages()) {
        SCOPED_TRACE(language);
        lmup::strings::setUserLanguages({language});
        SimPanel own(host());
        own.refresh();
        own.adjustSize();
        const QSize panelSize = own.size().grownBy(frame);
        IBNibRef nib = nullptr;
        ASSERT_EQ(noErr, CreateNibReference(CFSTR("main"), &nib));
        WindowRef dialog = nullptr;
        ASSERT_EQ(noErr, CreateSelectDialog(nib, &dialog));
        DisposeNibReference(nib);
        ShowWindow(dialog);
        const QSize dialogSize = programWindow("SelectDialog")->size().grownBy(frame);
        WindowRef w = open();
        ASSERT_NE(w, nullptr);
        ShowWindow(w);
        const QSize mainSize = programWindow("MainWindow")->size().grownBy(frame);
        for (const QRect area : {QRect(0, 0, 1366, 768), QRect(0, 0, 1920, 1080)}) {
            SCOPED_TRACE(std::to_string(area.width()) + "x" + std::to_string(area.height()));
            auto centred = [&](QSize size) {
                return QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
            };
            QRect panel(SimPanel::edgePosition(area, panelSize), panelSize);
            QRect select = centred(dialogSize);
            if (auto at = SimPanel::besidePosition(area, select, panelSize)) panel.moveTopLeft(*at);
            if (auto at = SimPanel::clearOf(area, panel, select)) select.moveTopLeft(*at);
            QRect main = centred(mainSize);
            auto at = SimPanel::clearOf(area, panel, main);
            if (!at && panel.intersects(main)) {
                panel.moveLeft(area.right() + 1 - panel.width());
                at = SimPanel::clearOf(area, panel, main);
            }
            if (at) main.moveTopLeft(*at);
            EXPECT_FALSE(panel.intersects(select)) << "the dialog is gone by then, but still";
            EXPECT_FALSE(panel.intersects(select));
            EXPECT_FALSE(panel.intersects(main))
                << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height() << " main "
                << main.x() << "," << main.y() << " " << main.width() << "x" << main.height();
            for (const QRect& r : {panel, select, main}) {
                EXPECT_TRUE(area.contains(r))
                    << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            }
        }
        closeProgram();
        DisposeWindow(dialog);
    }
    lmup::strings::setUserLanguages({"en"});
}

// A screen reader can say every control of the panel, in English and Japanese:
// named, each its own name, the pop-ups and the rows' first controls by their
// row's label. The texts are looked up as the panel is built, so each language
// gets a panel of its own.
TEST_F(SimPanelTest, EveryControlOfThePanelIsNamedInEitherLanguage) {
    for (const std::string& language : lmtest::Languages()) {
        SCOPED_TRACE(language);
        lmup::strings::setUserLanguages({language});
        SimPanel own(host());
        auto* fault = own.findChild<QComboBox*>("faultCombo");
        fault->setCurrentIndex(fault->findData(int(SimFault::SlowReply)));  // one with an amount
        own.refresh();
        own.show();
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&own);
        ASSERT_NE(nullptr, window);
        EXPECT_EQ(QAccessible::Window, window->role());
        EXPECT_EQ(simText("SimPanelTitle", "Virtual printer").toStdString(),
                  window->text(QAccessible::Name).toStdString());
        for (const std::string& f : UnnamedControls(&own)) ADD_FAILURE() << f;
        for (const AccessibleNode& n : AccessibleNodes(&own)) {
            if (n.object == "versionEdit") {
                EXPECT_EQ(simText("SimNewVersion", "New version:").toStdString(), n.name);
            } else if (n.object == "versionHexEdit") {
                EXPECT_EQ(simText("SimNewVersionHexName", "").toStdString(), n.name);
            }
        }
    }
}

}  // namespace
