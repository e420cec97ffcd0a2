// The toolkit on the offscreen platform: the interface file and its objects,
// controls by ID, static texts, values, events with their standard handling,
// the quit request from each of its sources, timers and the standard alert.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "platform/resources.h"
#include "platform/strings/strings.h"
#include "platform/toolkit/internal.h"
#include "platform/toolkit/testing.h"
#include "platform/toolkit/toolkit.h"
#include "tests/cf_text.h"
#include "tests/languages.h"
#include "tests/program_texts.h"
#include "tests/ui/ui_test.h"
#include "tests/working_folder.h"

namespace test = lmup::toolkit::test;
namespace detail = lmup::toolkit::detail;

namespace {

// The signature half of the control IDs the tests ask for. The lookup compares it exactly:
// ControlsFoundByIdInEachWindow asks for 128 under "lmUp", which differs in the case of one
// letter, and expects nothing to be found.
constexpr OSType kSignature = FourCC("lmUP");
ControlID id(SInt32 number) { return ControlID{kSignature, number}; }

using lmtest::Str;

// Holds an interface file reference for one scope. The default member values are set before the
// constructor body runs, so ref is null if the call leaves it alone and is not overwritten if the
// call fills it. The status is kept, not asserted, because a constructor cannot use the ASSERT
// macros; the test that cares checks it.
struct Nib {
    Nib() { status = CreateNibReference(CFSTR("main"), &ref); }
    ~Nib() { DisposeNibReference(ref); }
    IBNibRef ref = nullptr;
    OSStatus status;
};

// Drops the status of the lookup and answers null when it fails, since the lookup clears its
// result then. A wrong number therefore shows up in the next call made with the reference, which
// ActivateControl and SetControlData, for instance, answer with kToolkitErrParam.
ControlRef control(WindowRef window, SInt32 number) {
    ControlRef c = nullptr;
    const ControlID wanted = id(number);
    GetControlByID(window, &wanted, &c);
    return c;
}

// The form's pop-up comes empty; these are the items the program adds.
const std::vector<std::string> kPopupItems = {"LM-110", "LM-120", "LM-230KS", "LM-3100",
                                              "LM-130", "LM-140", "LM-150W",  "LM-3200W"};

// Loads a window from a reference that is disposed of on return, so a window has to outlive the
// reference it came from. Failures are recorded with EXPECT because ASSERT works only in functions
// returning void; the caller may get null and has to check where that matters.
WindowRef makeWindow(const std::string& name) {
    Nib nib;
    WindowRef window = nullptr;
    EXPECT_EQ(noErr, CreateWindowFromNib(nib.ref, Str(name), &window)) << name;
    if (name == "SelectDialog" && window) {
        // The pop-up has to be empty before the program's items go in. An item already there would
        // shift the values: with eight items added to an empty pop-up, value 1 is LM-110 and value
        // 4 is LM-3100.
        EXPECT_EQ(std::vector<std::string>{}, test::items(window, id(128)));
        for (const std::string& item : kPopupItems)
            EXPECT_EQ(noErr, AppendPopupItemWithCFString(control(window, 128), Str(item)));
    }
    // For SelectDialog the window comes back with its pop-up filled, so tests can set and read
    // values at once.
    return window;
}

// Tests that need the menu bar in a window call this before makeWindow. An ASSERT failing here
// leaves this helper only; the calling test goes on with the failure recorded.
void setMenuBar() {
    Nib nib;
    ASSERT_EQ(noErr, SetMenuBarFromNib(nib.ref, CFSTR("MenuBar")));
}

// What a handler saw and what it shall answer. The toolkit is given its address as user data, so
// it has to stay alive for as long as events can reach the window it is installed on.
struct Recorder {
    struct Seen {
        // The comparison covers kind and control number, so comparing two vectors checks the
        // events, their order and that no extra one came in between.
        UInt32 kind;
        // 0 for a window event, which has no control: a close is recorded as {kEventWindowClose,
        // 0}.
        SInt32 control;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // Not handled by default, so the standard handling of a button follows the hit.
    OSStatus hitResult = eventNotHandledErr;
    // Handled by default, so a close request is noted but the window stays open. Set to
    // eventNotHandledErr, it lets the standard handling close the window.
    OSStatus closeResult = noErr;
};

// Notes the event and gives the answer chosen in the Recorder for its class. For a control event
// it goes from the event to the control reference and from there to the ID, so these two lookups
// are tested from inside a handler as well.
OSStatus recordingHandler(EventHandlerCallRef, EventRef event, void* userData) {
    auto* r = static_cast<Recorder*>(userData);
    SInt32 number = 0;
    if (GetEventClass(event) == kEventClassControl) {
        ControlRef hit = nullptr;
        EXPECT_EQ(noErr, GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr,
                                           sizeof hit, nullptr, &hit));
        ControlID hitID{};
        EXPECT_EQ(noErr, GetControlID(hit, &hitID));
        EXPECT_EQ(kSignature, hitID.signature);
        number = hitID.id;
    }
    r->seen.push_back({GetEventKind(event), number});
    return GetEventClass(event) == kEventClassControl ? r->hitResult : r->closeResult;
}

// Both classes go to one handler, so a hit and the close request it leads to land in one list and
// their order can be checked.
const EventTypeSpec kEvents[] = {{kEventClassControl, kEventControlHit},
                                 {kEventClassWindow, kEventWindowClose}};

// May be called more than once for a window, with a different Recorder each time;
// HandlersRunNewestFirstUntilOneConsumes relies on both being kept.
void installRecorder(WindowRef window, Recorder* r) {
    ASSERT_EQ(noErr, InstallEventHandler(GetWindowEventTarget(window), NewEventHandlerUPP(recordingHandler),
                                         std::size(kEvents), kEvents, r, nullptr));
}

// Global because the quit handler is given nothing but a long of its own, and the tests use that
// long to check that it arrives unchanged.
struct QuitLog {
    int calls = 0;
    long refcon = 0;
    AEEventClass eventClass = 0;
    AEEventID eventID = 0;
} gQuit;

// Copies the class and ID out of the event while it is being delivered, then ends the loop as a
// program's quit handler would. The copies let a test check them after the event is gone.
OSErr quitHandler(const AppleEvent* event, AppleEvent*, long refcon) {
    ++gQuit.calls;
    gQuit.refcon = refcon;
    gQuit.eventClass = event->eventClass;
    gQuit.eventID = event->eventID;
    QuitApplicationEventLoop();
    return noErr;
}

// Clears the log before installing, so calls counts from 0 for this installation. Tests call it
// again halfway through to start a new count.
void installQuitHandler(long refcon = 0) {
    gQuit = QuitLog{};
    ASSERT_EQ(noErr, AEInstallEventHandler(kCoreEventClass, kAEQuitApplication,
                                           NewAEEventHandlerUPP(quitHandler), refcon, false));
}

// Runs the application event loop with fn posted into it; a watchdog ends a
// loop that nothing else ends, so a fault fails the test instead of hanging it.
void runLoopWith(std::function<void()> fn) {
    // The function is only queued here and runs once the loop turns, so it may end that loop
    // itself. A test whose loop is ended by a timer passes an empty function.
    test::post(std::move(fn));
    bool watchdog = false;
    QTimer::singleShot(5000, [&] {
        watchdog = true;
        QuitApplicationEventLoop();
    });
    RunApplicationEventLoop();
    EXPECT_FALSE(watchdog) << "the event loop did not end by itself";
}

class ToolkitTest : public UiTest {};

// Asks for each name both as a window and as a menu bar. An object of the other kind is
// kToolkitErrBadObject and a name nobody has is kToolkitErrNotFound. "../main/MainWindow" would
// lead back to a form that does exist, so kToolkitErrParam shows that the name itself is refused
// before anything is looked up.
TEST_F(ToolkitTest, EachObjectLoadsByNameAndOnlyAsItsKind) {
    struct Case {
        const char* name;
        OSStatus asWindow;
        OSStatus asMenuBar;
    } cases[] = {
        {"MenuBar", kToolkitErrBadObject, noErr},
        {"SelectDialog", noErr, kToolkitErrBadObject},
        {"MainWindow", noErr, kToolkitErrBadObject},
        {"ProgressBarWindow", noErr, kToolkitErrBadObject},
        {"NoSuchObject", kToolkitErrNotFound, kToolkitErrNotFound},
        {"../main/MainWindow", kToolkitErrParam, kToolkitErrParam},
        {"", kToolkitErrParam, kToolkitErrParam},
    };
    Nib nib;
    ASSERT_EQ(noErr, nib.status);
    for (const Case& c : cases) {
        // A pointer that is neither null nor a window, so that a result left untouched on failure
        // cannot pass for a cleared one.
        WindowRef window = reinterpret_cast<WindowRef>(&nib);  // must be cleared on failure
        EXPECT_EQ(c.asWindow, CreateWindowFromNib(nib.ref, Str(c.name), &window)) << c.name;
        if (c.asWindow == noErr) {
            EXPECT_EQ(window, test::findWindow(c.name));
            EXPECT_FALSE(test::isVisible(window)) << c.name << " starts hidden";
        } else {
            EXPECT_EQ(nullptr, window) << c.name;
        }
        // Runs for the window names too: the call that does not fit the object has to fail with
        // its own code, whatever the other call did.
        EXPECT_EQ(c.asMenuBar, SetMenuBarFromNib(nib.ref, Str(c.name))) << c.name;
    }
}

// The forms are built from the standard widgets: loading and showing every
// one of them, the menu bar with it, searches no Qt Designer plugin, image
// format or icon engine; and a form naming a plugin's widget is refused and
// names it.
std::vector<std::string> gPluginSearches;
// Qt takes a plain function as message handler, which can hold no state, so the findings go to a
// global. While it is installed it takes the place of the normal output: a message that names none
// of the three folders is dropped.
void notePluginSearch(QtMsgType, const QMessageLogContext&, const QString& message) {
    for (const char* folder : {"/designer", "/imageformats", "/iconengines"})
        if (message.contains(QLatin1String(folder))) gPluginSearches.push_back(message.toStdString());
}

TEST_F(ToolkitTest, FormsNeedNoPluginAndOneThatDoesIsRefusedByName) {
    // Qt reports the folders it searches for plugins in these two logging categories, at debug
    // level. Without the rules there would be no messages and the check for an empty list would
    // prove nothing.
    QLoggingCategory::setFilterRules(
        QStringLiteral("qt.core.plugin.factoryloader.debug=true\n"
                       "qt.core.library.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(notePluginSearch);
    setMenuBar();
    for (const char* name : {"SelectDialog", "MainWindow", "ProgressBarWindow"}) {
        WindowRef window = makeWindow(name);
        ASSERT_TRUE(window) << name;
        // Showing and processing events matters here, since some icons and images are made when
        // they are first drawn and not when the form is loaded.
        ShowWindow(window);
        test::processEvents();
    }
    // The handler goes back before the list is judged, so that later messages of Qt are printed as
    // usual again.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    // The text after the check is evaluated only when it fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(gPluginSearches.empty()) << gPluginSearches.front();
    // Forms that name a widget of a plugin are listed by the loader. Reporting them one by one
    // gives the name of each in the test output.
    for (const std::string& needing : detail::formsNeedingPlugins()) ADD_FAILURE() << needing;

    lmtest::WorkingFolder folder("plugin-form");
    ASSERT_TRUE(folder.ok());
    // An interface file is a folder named after it with one .ui file per object, so "main" and
    // "MainWindow" become main/MainWindow.ui below the resource root.
    ASSERT_EQ(0, mkdir((folder.path() + "/main").c_str(), 0700));
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // form is complete on disk before it is loaded below. FancyDial is declared as a custom
    // widget, which is how a Designer form refers to a class from elsewhere.
    std::ofstream(folder.path() + "/main/MainWindow.ui") << R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>MainWindow</class>
 <widget class="QDialog" name="MainWindow">
  <layout class="QVBoxLayout" name="layout">
   <item><widget class="FancyDial" name="dial"/></item>
  </layout>
 </widget>
 <customwidgets>
  <customwidget><class>FancyDial</class><extends>QWidget</extends><header>fancydial.h</header></customwidget>
 </customwidgets>
</ui>
)";
    // From here on "main" is found in the working folder, so the reference opened next is to the
    // form just written and not to the program's own.
    lmup::resources::setRoot(folder.path());
    Nib nib;
    WindowRef window = nullptr;
    // The form is well-formed and has the right name and kind; the unknown widget class alone
    // makes it a bad object. No half-built window may come back.
    EXPECT_EQ(kToolkitErrBadObject, CreateWindowFromNib(nib.ref, CFSTR("MainWindow"), &window));
    EXPECT_EQ(nullptr, window);
    // The entry gives the form and then the class, so whoever reads it knows which file to open
    // and what to replace.
    EXPECT_EQ(detail::formsNeedingPlugins(), std::vector<std::string>{"MainWindow: FancyDial"});
    lmup::resources::setRoot("");
    EXPECT_TRUE(folder.leave());
}

// The overflow button's icon, made only when first drawn, is the style's own.
TEST_F(ToolkitTest, MenuBarOverflowIconIsTheStylesOwn) {
    setMenuBar();
    WindowRef window = makeWindow("MainWindow");
    ASSERT_TRUE(window);
    ASSERT_FALSE(detail::windows().empty());
    // The window made last is at the back of the list.
    QMenuBar* bar = detail::windows().back()->menuBar.data();
    ASSERT_TRUE(bar);
    // Qt gives its overflow button this internal object name; there is no public way to reach it.
    auto* overflow = bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_TRUE(overflow);
    // The application style is a proxy around the platform's style. The expected icon is taken
    // from the base style and the shown one from the proxy, so the test notices when the proxy
    // puts in something else.
    auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_TRUE(proxy);
    // The icon is an arrow that points along the text, so a style may answer differently for the
    // two directions and both are compared.
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QStyleOption option;
        option.direction = direction;
        // Icons have no comparison of their own, so both are rendered at 16 pixels and compared as
        // images.
        const QImage own = proxy->baseStyle()
                               ->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option)
                               .pixmap(16)
                               .toImage();
        const QImage shown =
            proxy->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option).pixmap(16).toImage();
        // Two null images would compare equal, so the expected one is first shown to exist.
        EXPECT_FALSE(own.isNull());
        EXPECT_EQ(shown, own) << direction;
    }
    EXPECT_FALSE(overflow->icon().isNull());
    EXPECT_EQ(
        overflow->icon().pixmap(16).toImage(),
        proxy->baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(16).toImage());
}

TEST_F(ToolkitTest, MissingInterfaceFileGivesNonzeroCode) {
    // Any pointer that is not null will do: the call has to replace it with null when it fails.
    IBNibRef nib = reinterpret_cast<IBNibRef>(this);
    EXPECT_EQ(kToolkitErrNotFound, CreateNibReference(CFSTR("nothere"), &nib));
    EXPECT_EQ(nullptr, nib);
    // A name with a path in it is a wrong parameter, not a missing file, the same rule as for the
    // objects inside the file.
    EXPECT_EQ(kToolkitErrParam, CreateNibReference(CFSTR("main/.."), &nib));
    EXPECT_EQ(kToolkitErrParam, CreateNibReference(nullptr, &nib));
    EXPECT_EQ(kToolkitErrParam, CreateNibReference(CFSTR("main"), nullptr));

    // mkdtemp writes the final name over the X characters, so this has to be an array of its own
    // and not a pointer to a literal.
    char empty[] = "/tmp/lmup-no-resources-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(empty));
    // With the root in an empty folder even "main" is missing, so the error depends on what is on
    // disk and not on a list of known names.
    lmup::resources::setRoot(empty);
    EXPECT_EQ(kToolkitErrNotFound, CreateNibReference(CFSTR("main"), &nib));
    rmdir(empty);

    WindowRef window = nullptr;
    EXPECT_EQ(kToolkitErrParam, CreateWindowFromNib(nullptr, CFSTR("MainWindow"), &window));
    EXPECT_EQ(kToolkitErrParam, SetMenuBarFromNib(nullptr, CFSTR("MenuBar")));
}

// Control numbers are unique only within a window: 128 is the pop-up in SelectDialog, a button in
// MainWindow and a text in ProgressBarWindow. The table therefore gives the window with each
// number and checks the widget behind it by its Qt class.
TEST_F(ToolkitTest, ControlsFoundByIdInEachWindow) {
    enum Kind { kPopup, kButton, kText, kBar };
    struct Case {
        const char* window;
        SInt32 number;
        Kind kind;
    } cases[] = {
        {"SelectDialog", 128, kPopup},    {"SelectDialog", 129, kButton},
        {"MainWindow", 128, kButton},     {"MainWindow", 129, kButton},
        {"MainWindow", 130, kButton},     {"MainWindow", 131, kText},
        {"MainWindow", 132, kText},       {"MainWindow", 133, kText},
        {"MainWindow", 134, kText},       {"ProgressBarWindow", 128, kText},
        {"ProgressBarWindow", 129, kBar}, {"ProgressBarWindow", 130, kText},
    };
    // All three windows exist before the first lookup, so a search that strayed into another
    // window would find the wrong control and fail the check of its kind.
    for (const char* name : {"SelectDialog", "MainWindow", "ProgressBarWindow"}) makeWindow(name);
    for (const Case& c : cases) {
        WindowRef window = test::findWindow(c.window);
        ControlRef found = nullptr;
        const ControlID wanted = id(c.number);
        ASSERT_EQ(noErr, GetControlByID(window, &wanted, &found)) << c.window << " " << c.number;
        ControlID read{};
        EXPECT_EQ(noErr, GetControlID(found, &read));
        EXPECT_EQ(kSignature, read.signature);
        EXPECT_EQ(c.number, read.id);
        // Looking a control up twice has to give the same reference, because callers compare and
        // keep references.
        ControlRef again = nullptr;
        GetControlByID(window, &wanted, &again);
        EXPECT_EQ(found, again) << "one reference per control";
        QWidget* w = detail::liveControlWidget(found);
        switch (c.kind) {
            case kPopup:
                EXPECT_NE(nullptr, qobject_cast<QComboBox*>(w));
                break;
            case kButton:
                EXPECT_NE(nullptr, qobject_cast<QPushButton*>(w));
                break;
            case kText:
                EXPECT_NE(nullptr, qobject_cast<QLabel*>(w));
                break;
            case kBar:
                EXPECT_NE(nullptr, qobject_cast<QProgressBar*>(w));
                break;
        }
    }
    // Another signature, an unknown number, another window's number: none.
    WindowRef dialog = test::findWindow("SelectDialog");
    // 133 does exist, but in MainWindow. Finding it through the dialog would mean that the search
    // is not limited to the window asked.
    for (ControlID absent : {ControlID{FourCC("lmUp"), 128}, id(999), id(133)}) {
        ControlRef found = reinterpret_cast<ControlRef>(dialog);
        EXPECT_EQ(kToolkitErrNotFound, GetControlByID(dialog, &absent, &found)) << absent.id;
        EXPECT_EQ(nullptr, found);
    }
    // Read after the failed lookups, in the order the items were added; that order decides the
    // value of each item.
    EXPECT_EQ(kPopupItems, test::items(dialog, id(128)));
    // Items go only into a pop-up.
    EXPECT_EQ(kToolkitErrNotSupported, AppendPopupItemWithCFString(control(dialog, 129), CFSTR("x")));
    EXPECT_EQ(kToolkitErrParam, AppendPopupItemWithCFString(nullptr, CFSTR("x")));
}

// A form that names its owner ("dialogOf") is a dialog of that window: no menu
// bar, no minimise or maximise, window modal, centred on it; the owner is
// drawn inactive while it is up, its controls' own state untouched.
TEST_F(ToolkitTest, ProgressWindowIsADialogOfTheMainWindow) {
    setMenuBar();
    WindowRef main = makeWindow("MainWindow");
    WindowRef progress = makeWindow("ProgressBarWindow");
    // From here the test looks at the Qt widgets behind the references, since the owner, the
    // modality and the window flags have no call in the toolkit interface used here.
    QWidget* owner = detail::liveWindow(main)->widget;
    QWidget* dialog = detail::liveWindow(progress)->widget;
    ASSERT_TRUE(owner && dialog);
    EXPECT_EQ(dialog->parentWidget(), owner);
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // The mask holds both buttons, so the expression is true if either of them is there.
    EXPECT_FALSE(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(dialog->findChildren<QMenuBar*>().isEmpty());
    EXPECT_FALSE(owner->findChildren<QMenuBar*>().isEmpty());

    ShowWindow(main);
    // Moved after it is shown and away from the corner, so that the dialog has to take the owner's
    // present place to end up centred on it.
    owner->move(100, 80);
    QPushButton* update = owner->findChild<QPushButton*>("updateButton");
    ASSERT_NE(update, nullptr);
    // The button starts inactive. It has to be active here, or the later check that it is still
    // enabled could not hold and the colour noted below would say nothing about a usable button.
    ActivateControl(control(main, 128));
    const QColor active = update->palette().color(QPalette::Active, QPalette::ButtonText);
    ShowWindow(progress);
    // The distance is the horizontal plus the vertical offset in pixels. Up to 4 in all is
    // allowed, so being 2 off in both directions still passes.
    EXPECT_LE((dialog->frameGeometry().center() - owner->frameGeometry().center()).manhattanLength(), 4);
    // The inactive look is made in the palette: the colour for the active state now equals the one
    // for the disabled state, while isEnabled stays true. A program that asks for the control's
    // state is thus not misled by the dialog.
    EXPECT_EQ(update->palette().color(QPalette::Active, QPalette::ButtonText),
              update->palette().color(QPalette::Disabled, QPalette::ButtonText));
    EXPECT_TRUE(update->isEnabled()) << "the control's own state is the program's";
    HideWindow(progress);
    // The exact colour noted before has to return, not just some colour that differs from the
    // disabled one.
    EXPECT_EQ(update->palette().color(QPalette::Active, QPalette::ButtonText), active);
    // The dialog goes before its owner, because a Qt parent deletes its children along with
    // itself.
    DisposeWindow(progress);
    DisposeWindow(main);
}

TEST_F(ToolkitTest, EveryTextIsLookedUpInEnglishAndJapanese) {
    // The keys the interface file holds; none may reach the screen as such.
    const std::vector<std::string> keys = {
        "ApplicationName",     "MenuFile",       "MenuQuit",     "SelectDialogTitle", "SelectPrompt",
        "PrinterModelLabel",   "OKButton",       "UpdateButton", "CancelButton",      "ClosingMessage",
        "ProgressWindowTitle", "ProgressMessage"};
    struct Case {
        const char* language;
        const char* dialogTitle;
        const char* update;
        const char* closing;
    } cases[] = {
        {"en", "Select Printer", "Update", "Click OK to close this window."},
        {"ja", "プリンタの選択", "更新(U)", "「OK」をクリックしてウィンドウを閉じてください。"},
    };
    // The languages are set after the reset and before the menu bar and windows are loaded, so
    // that all texts of this round are looked up in the new language.
    for (const Case& c : cases) {
        test::reset();
        lmup::strings::setUserLanguages({c.language});
        setMenuBar();
        for (const char* name : {"SelectDialog", "MainWindow", "ProgressBarWindow"}) {
            WindowRef window = makeWindow(name);
            // A key on the screen would mean a text without a translation or one that was never
            // looked up. The minimum count guards against a list that is empty and so would
            // contain no key either.
            const std::vector<std::string> texts = test::allTexts(window);
            // The progress window, a dialog of the main window, has no menu bar.
            EXPECT_GE(texts.size(), std::string(name) == "ProgressBarWindow" ? 2u : 4u) << name;
            for (const std::string& text : texts) {
                EXPECT_EQ(keys.end(), std::find(keys.begin(), keys.end(), text)) << c.language << " " << name;
            }
        }
        EXPECT_EQ(c.dialogTitle, test::title(test::findWindow("SelectDialog")));
        WindowRef main = test::findWindow("MainWindow");
        EXPECT_EQ(c.update, test::text(main, id(128)));
        EXPECT_EQ("OK", test::text(main, id(129)));
        EXPECT_EQ(c.closing, test::text(main, id(133)));
        // Model names are the same in both languages, and the first item is the current one
        // without any value having been set.
        EXPECT_EQ("LM-110", test::text(test::findWindow("SelectDialog"), id(128)));
    }
}

// The cases run in order on one line of text and build on each other. "cut inside a character"
// expects the text of the case before it, which shows that a refused text changes nothing. "no
// characters" then empties the line, and the refused cases after it have to leave it empty.
TEST_F(ToolkitTest, StaticTextTakesStringsAndMacJapaneseBytes) {
    WindowRef window = makeWindow("MainWindow");
    ControlRef line = control(window, 131);
    // For this tag the data is the address of the reference and the size is that of the reference,
    // not of the text; hence &markup with sizeof(CFStringRef), and 4 as a wrong size on a platform
    // with pointers of 8 bytes.
    CFStringRef markup = CFSTR("Version <b>V1.500</b> & more");
    struct Case {
        const char* what;
        ControlRef target;
        ControlPartCode part;
        ResType tag;
        Size size;
        const void* data;
        OSStatus result;
        const char* shown;  // what the line reads afterwards
    } cases[] = {
        {"string", line, 0, kControlStaticTextCFStringTag, sizeof(CFStringRef), &markup, noErr,
         "Version <b>V1.500</b> & more"},
        {"Mac Japanese", line, 0, kControlStaticTextTextTag, 6, "\x83\x65\x83\x58\x83\x67", noErr, "テスト"},
        {"cut inside a character", line, 0, kControlStaticTextTextTag, 5, "\x83\x65\x83\x58\x83\x67",
         kToolkitErrBadText, "テスト"},
        {"no characters", line, 0, kControlStaticTextTextTag, 0, nullptr, noErr, ""},
        {"string of the wrong size", line, 0, kControlStaticTextCFStringTag, 4, &markup, kToolkitErrParam,
         ""},
        {"negative count", line, 0, kControlStaticTextTextTag, -1, "x", kToolkitErrParam, ""},
        {"another part", line, 1, kControlStaticTextTextTag, 1, "x", kToolkitErrParam, ""},
        {"unknown tag", line, 0, FourCC("font"), 1, "x", kToolkitErrNotSupported, ""},
        {"a button", control(window, 128), 0, kControlStaticTextTextTag, 1, "x", kToolkitErrNotSupported, ""},
        {"no control", nullptr, 0, kControlStaticTextTextTag, 1, "x", kToolkitErrParam, ""},
    };
    for (const Case& c : cases) {
        // The Mac Japanese text is three characters of two bytes. With a size of 5 the last one
        // lacks its second byte, and the whole text is refused rather than shown with two
        // characters.
        EXPECT_EQ(c.result, SetControlData(c.target, c.part, c.tag, c.size, c.data)) << c.what;
        EXPECT_EQ(c.shown, test::text(window, id(131))) << c.what;
    }
    // In plain text format the label shows <b> as typed. With Qt's automatic detection it could be
    // taken for markup and vanish.
    EXPECT_EQ(Qt::PlainText, qobject_cast<QLabel*>(detail::liveControlWidget(line))->textFormat());
}

TEST_F(ToolkitTest, DrawnTextGrowsTheWindowSoNothingIsClipped) {
    WindowRef window = makeWindow("MainWindow");
    ShowWindow(window);
    // The height is taken once the window is shown, so the growth measured below comes from the
    // text and not from the first layout.
    const int before = detail::liveWindow(window)->widget->height();
    ControlRef line = control(window, 132);
    // Mixes what is hard to wrap: a run of 40 letters without a break, Japanese without spaces,
    // and English words. The run of y at the end makes a missing last line a matter of real text.
    Str text(std::string(40, 'x') + " " +
             "プリンタの用紙データを更新しています。更新中はプリンタの電源を切らないでください。" +
             std::string(" The paper data of the printer is being brought up to date.") +
             " Do not switch the printer off while it is being updated. " + std::string(12, 'y'));
    CFStringRef ref = text;
    ASSERT_EQ(noErr, SetControlData(line, 0, kControlStaticTextCFStringTag, sizeof ref, &ref));
    // The window's size is checked only after this call, by which time the new text has to be laid
    // out and the window grown.
    Draw1Control(line);
    QWidget* top = detail::liveWindow(window)->widget;
    auto* label = qobject_cast<QLabel*>(detail::liveControlWidget(line));
    EXPECT_GT(top->height(), before);
    // heightForWidth gives the height the wrapped text needs at the label's present width, so a
    // smaller label would cut off lines. The next check makes sure that the label itself lies
    // inside the window.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_TRUE(top->rect().contains(label->geometry()));
}

// The pop-up runs from 1 to its 8 items and the bar from 0 to 100. Values outside go to the nearer
// end: 0 and -3 become 1, 9 becomes 8, -1 becomes 0, and both 101 and 32767, the largest SInt16,
// become 100.
TEST_F(ToolkitTest, ControlValuesArePinnedToTheirRange) {
    WindowRef dialog = makeWindow("SelectDialog");
    WindowRef progress = makeWindow("ProgressBarWindow");
    struct Case {
        WindowRef window;
        SInt32 number;
        SInt16 set;
        int read;
    } cases[] = {
        {dialog, 128, 1, 1},       {dialog, 128, 8, 8},     {dialog, 128, 4, 4},
        {dialog, 128, 0, 1},       {dialog, 128, 9, 8},     {dialog, 128, -3, 1},
        {progress, 129, 0, 0},     {progress, 129, 55, 55}, {progress, 129, 100, 100},
        {progress, 129, 101, 100}, {progress, 129, -1, 0},  {progress, 129, 32767, 100},
    };
    for (const Case& c : cases) {
        SetControlValue(control(c.window, c.number), c.set);
        EXPECT_EQ(c.read, test::value(c.window, id(c.number))) << c.number << " set to " << c.set;
    }
    // Ties the number to the item: counted from 1, the fourth is LM-3100.
    SetControlValue(control(dialog, 128), 4);
    EXPECT_EQ("LM-3100", test::text(dialog, id(128)));
    // There is no status to return, so no control reads as 0.
    EXPECT_EQ(0, GetControlValue(nullptr));
}

TEST_F(ToolkitTest, ControlsAndWindowsShowHideAndActivate) {
    WindowRef window = makeWindow("MainWindow");
    ControlRef update = control(window, 128);
    ControlRef cancel = control(window, 130);
    // The window itself has not been shown yet. What is asked here is the control's own state,
    // which can be visible inside a hidden window.
    EXPECT_FALSE(test::controlVisible(window, id(130)));
    ShowControl(cancel);
    EXPECT_TRUE(test::controlVisible(window, id(130)));
    HideControl(cancel);
    EXPECT_FALSE(test::controlVisible(window, id(130)));
    // The update button starts inactive in the form; the program has to activate it.
    EXPECT_FALSE(test::controlEnabled(window, id(128)));
    EXPECT_EQ(noErr, ActivateControl(update));
    EXPECT_TRUE(test::controlEnabled(window, id(128)));
    EXPECT_EQ(noErr, DeactivateControl(update));
    EXPECT_FALSE(test::controlEnabled(window, id(128)));
    EXPECT_EQ(kToolkitErrParam, ActivateControl(nullptr));

    EXPECT_EQ(noErr, SetWindowTitleWithCFString(window, CFSTR("LM-3100 の用紙データ")));
    EXPECT_EQ("LM-3100 の用紙データ", test::title(window));
    EXPECT_EQ(kToolkitErrParam, SetWindowTitleWithCFString(window, nullptr));
    ShowWindow(window);
    EXPECT_TRUE(test::isVisible(window));
    HideWindow(window);
    EXPECT_FALSE(test::isVisible(window));
}

// ShowWindow returns with the window drawn, its controls too, so that the
// caller may keep the event thread busy next; drawn once, not again over itself.
TEST_F(ToolkitTest, ShowWindowDrawsTheWindowOnceBeforeReturning) {
    // Counts the paint events of one widget. The filter returns false so that the event goes on to
    // the widget and the drawing takes place as it would without the counter.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    };
    setMenuBar();
    for (const char* name : {"SelectDialog", "MainWindow"}) {
        WindowRef window = makeWindow(name);
        QWidget* top = detail::liveWindow(window)->widget;
        ASSERT_NE(top, nullptr);
        // One button stands for the controls: the window's own paint event alone would not show
        // that its children were drawn.
        QWidget* button = top->findChild<QPushButton*>();
        ASSERT_NE(button, nullptr) << name;
        for (int showing = 1; showing <= 2; ++showing) {  // the first time and again after hiding
            // New counters for each showing, so 1 is expected both times and not a running total.
            PaintCounter onTop, onButton;
            top->installEventFilter(&onTop);
            button->installEventFilter(&onButton);
            // The filters are on for this call alone and no events are processed by the test, so a
            // paint that comes later is not counted. 0 would mean that the drawing was put off, 2
            // that the window was drawn over itself.
            ShowWindow(window);
            top->removeEventFilter(&onTop);
            button->removeEventFilter(&onButton);
            EXPECT_EQ(1, onTop.paints) << name << " showing " << showing;
            EXPECT_EQ(1, onButton.paints) << name << " showing " << showing;
            HideWindow(window);
        }
        DisposeWindow(window);
    }
}

// Follows one click through its stages with four settings of the recorder: no event at all, a hit
// alone, a hit and a refused close, and a hit and a close that is carried out. A hit the handler
// consumes ends the chain at the first stage.
TEST_F(ToolkitTest, ControlHitsReachTheHandlerAndCloseButtonsAskToClose) {
    using Seen = Recorder::Seen;
    WindowRef window = makeWindow("MainWindow");
    Recorder r;
    installRecorder(window, &r);
    ShowWindow(window);

    EXPECT_FALSE(test::press(window, id(128))) << "an inactive button takes no click";
    EXPECT_FALSE(test::press(window, id(129))) << "a hidden button takes no click";
    EXPECT_TRUE(r.seen.empty());

    ActivateControl(control(window, 128));
    // The button 128 has no standard action, so its hit is not followed by a close request even
    // though the handler left it unhandled.
    ASSERT_TRUE(test::press(window, id(128)));
    EXPECT_EQ(std::vector<Seen>({{kEventControlHit, 128}}), r.seen);

    // OK left to the standard handling asks to close; the handler keeps the window open.
    r.seen.clear();
    ShowControl(control(window, 129));
    ASSERT_TRUE(test::press(window, id(129)));
    // The hit comes first and the close request follows from it. The window stays because
    // closeResult is still noErr, which tells the standard handling that the request was dealt
    // with.
    EXPECT_EQ(std::vector<Seen>({{kEventControlHit, 129}, {kEventWindowClose, 0}}), r.seen);
    EXPECT_TRUE(test::isVisible(window));

    // A close left to the standard handling closes the window.
    r.seen.clear();
    r.closeResult = eventNotHandledErr;
    ShowControl(control(window, 130));
    ASSERT_TRUE(test::press(window, id(130)));
    EXPECT_EQ(std::vector<Seen>({{kEventControlHit, 130}, {kEventWindowClose, 0}}), r.seen);
    EXPECT_FALSE(test::isVisible(window));

    // A consumed hit goes no further.
    r.seen.clear();
    r.hitResult = noErr;
    r.closeResult = noErr;
    // The window closed above can be shown again: closing took it off the screen but did not
    // dispose of it, and its handler and the shown OK button are still in place.
    ShowWindow(window);
    ASSERT_TRUE(test::press(window, id(129)));
    EXPECT_EQ(std::vector<Seen>({{kEventControlHit, 129}}), r.seen);
}

TEST_F(ToolkitTest, HandlersRunNewestFirstUntilOneConsumes) {
    using Seen = Recorder::Seen;
    WindowRef dialog = makeWindow("SelectDialog");
    // Both start with hits unhandled, so an event passes through newer and on to older.
    Recorder older, newer;
    installRecorder(dialog, &older);
    installRecorder(dialog, &newer);
    ShowWindow(dialog);

    // Picking pop-up items hits the pop-up, which does nothing more.
    ASSERT_TRUE(test::choose(dialog, id(128), 3));
    EXPECT_EQ(3, test::value(dialog, id(128)));
    EXPECT_EQ(std::vector<Seen>({{kEventControlHit, 128}, {kEventControlHit, 128}}), older.seen);
    EXPECT_TRUE(test::isVisible(dialog));

    older.seen.clear();
    newer.seen.clear();
    // Now the newer handler consumes the hit. An empty list in the older one proves the order as
    // well: had the older one run first, it would have seen the hit.
    newer.hitResult = noErr;
    ASSERT_TRUE(test::press(dialog, id(129)));
    EXPECT_EQ(std::vector<Seen>({{kEventControlHit, 129}}), newer.seen);
    EXPECT_TRUE(older.seen.empty());
}

TEST_F(ToolkitTest, ClosingTheLastWindowDeliversTheQuitRequest) {
    installQuitHandler();
    WindowRef dialog = makeWindow("SelectDialog");
    WindowRef progress = makeWindow("ProgressBarWindow");
    ShowWindow(dialog);
    ShowWindow(progress);
    // The progress window is closed first while the dialog is still up, so the quit request has to
    // depend on what is left on screen and not on a window being closed.
    EXPECT_TRUE(test::requestClose(progress));
    EXPECT_EQ(0, gQuit.calls) << "another window is still on screen";
    // No event loop is running, so the request has to reach the handler as part of the close
    // itself.
    ASSERT_TRUE(test::typeKeys(dialog, "Esc"));
    EXPECT_FALSE(test::isVisible(dialog)) << "Escape asks to close";
    EXPECT_EQ(1, gQuit.calls);
}

TEST_F(ToolkitTest, QuitRequestReachesTheInstalledHandler) {
    struct Case {
        const char* source;
        std::function<bool(WindowRef)> send;
    } cases[] = {
        {"Quit command", [](WindowRef w) { return test::menuCommand(w, "quit"); }},
        {"Ctrl+Q", [](WindowRef w) { return test::typeKeys(w, "Ctrl+Q"); }},
        {"SIGTERM", [](WindowRef) { return raise(SIGTERM) == 0; }},
        {"SIGINT", [](WindowRef) { return raise(SIGINT) == 0; }},
        {"SIGHUP", [](WindowRef) { return raise(SIGHUP) == 0; }},
        {"session ending",
         [](WindowRef) {
             test::deliverQuitRequest();
             return true;
         }},
    };
    // Starts afresh for each source, so a handler or a count from one cannot make the next one
    // pass.
    for (const Case& c : cases) {
        test::reset();
        setMenuBar();
        WindowRef window = makeWindow("MainWindow");
        ShowWindow(window);
        // 42 differs from the default of 0, so it can only come from this installation.
        installQuitHandler(42);
        ASSERT_TRUE(c.send(window)) << c.source;
        // A signal interrupts the program at any point, so the quit handler need not have run when
        // raise returns; it has to have run once the pending events are processed.
        test::processEvents();
        EXPECT_EQ(1, gQuit.calls) << c.source;
        EXPECT_EQ(42, gQuit.refcon) << c.source;
        EXPECT_EQ(kCoreEventClass, gQuit.eventClass) << c.source;
        EXPECT_EQ(kAEQuitApplication, gQuit.eventID) << c.source;
    }
    // And the handler's QuitApplicationEventLoop ends the running loop.
    installQuitHandler();
    runLoopWith([] { raise(SIGTERM); });
    EXPECT_EQ(1, gQuit.calls);

    // A signal taken while no loop runs (during start-up) ends the loop that
    // starts next, at once; the one after runs as usual.
    installQuitHandler();
    ASSERT_EQ(0, raise(SIGTERM));
    test::processEvents();
    EXPECT_EQ(1, gQuit.calls);
    bool ran = false;
    test::post([&] { ran = true; });
    // The signal was remembered, so this loop ends before it reaches the function posted above.
    // That function stays queued.
    RunApplicationEventLoop();
    EXPECT_FALSE(ran);
    // The left-over function runs in this loop, ahead of the quit request posted after it. This
    // shows that the remembered quit was used up by one loop and that the loop before dropped no
    // events.
    runLoopWith([] { test::deliverQuitRequest(); });
    EXPECT_TRUE(ran);
}

TEST_F(ToolkitTest, QuitWithoutHandlerEndsTheLoopAndOutsideALoopDoesNothing) {
    QuitApplicationEventLoop();  // no loop: nothing to end, nothing kept for later
    // A quit kept for later would end the next loop before its first event.
    bool ran = false;
    runLoopWith([&] {
        ran = true;
        // With no handler installed the request has to end the loop by itself; otherwise the
        // watchdog does and fails the test.
        test::deliverQuitRequest();
    });
    EXPECT_TRUE(ran);
}

struct TimerLog {
    int ticks = 0;
    // The tick that ends the event loop. The count is raised before it is compared, so it is at
    // least 1 and a 0 here means that the loop is not ended.
    int quitAt = 0;
};

void countTick(EventLoopTimerRef, void* userData) {
    auto* log = static_cast<TimerLog*>(userData);
    if (++log->ticks == log->quitAt) QuitApplicationEventLoop();
}

// advanceTimers answers how many callbacks ran. After 0.999 seconds the one set for 0.5 has fired,
// and 0.001 more reaches the first tick of the other. Three further seconds add its ticks at 2, 3
// and 4 seconds, which makes 4 in all.
TEST_F(ToolkitTest, TimersFireOnTheManualClock) {
    TimerLog everySecond, once;
    ASSERT_EQ(noErr, InstallEventLoopTimer(GetCurrentEventLoop(), 1.0, kEventDurationSecond,
                                           NewEventLoopTimerUPP(countTick), &everySecond, nullptr));
    // An interval of 0 means a single shot, so its count is still 1 after four seconds.
    ASSERT_EQ(noErr, InstallEventLoopTimer(GetCurrentEventLoop(), 0.5, 0, countTick, &once, nullptr));
    EXPECT_EQ(1, test::advanceTimers(0.999));
    EXPECT_EQ(0, everySecond.ticks);
    EXPECT_EQ(1, test::advanceTimers(0.001));
    EXPECT_EQ(1, everySecond.ticks);
    EXPECT_EQ(3, test::advanceTimers(3.0));
    EXPECT_EQ(4, everySecond.ticks);
    EXPECT_EQ(1, once.ticks);

    // Not a number compares false with everything, so a test for a negative delay alone would let
    // it through. It is tried next to a negative delay, a negative interval and an interval far
    // too long.
    const double nan = std::nan("");
    struct Bad {
        EventLoopRef loop;
        double delay, interval;
        EventLoopTimerUPP proc;
    } bad[] = {
        {GetCurrentEventLoop(), -1, 1, countTick},  {GetCurrentEventLoop(), 1, -1, countTick},
        {GetCurrentEventLoop(), nan, 1, countTick}, {GetCurrentEventLoop(), 1, 1e12, countTick},
        {GetCurrentEventLoop(), 1, 1, nullptr},     {nullptr, 1, 1, countTick},
    };
    for (const Bad& b : bad) {
        EventLoopTimerRef timer = reinterpret_cast<EventLoopTimerRef>(this);
        EXPECT_EQ(kToolkitErrParam,
                  InstallEventLoopTimer(b.loop, b.delay, b.interval, b.proc, nullptr, &timer));
        EXPECT_EQ(nullptr, timer);
    }
}

TEST_F(ToolkitTest, RealTimersRunInsideTheEventLoop) {
    // Tests start with the manual clock; without this call the timer would wait for advanceTimers
    // and the loop for the watchdog.
    test::useManualTimers(false);
    TimerLog log;
    log.quitAt = 3;
    ASSERT_EQ(noErr, InstallEventLoopTimer(GetCurrentEventLoop(), 0.01, 0.01, countTick, &log, nullptr));
    // Nothing is posted to end the loop. The third tick does, and no fourth may come after it.
    runLoopWith([] {});
    EXPECT_EQ(3, log.ticks);
}

// A timer that removes another at one of its ticks, or itself at its first.
struct Remover {
    int ticks = 0;
    int removeAt = 1;
    EventLoopTimerRef target = nullptr;  // null: the timer itself
    const TimerLog* targetLog = nullptr;
    // How often the target had fired when it was removed; -1 until then, which no real count can
    // be.
    int targetTicksThen = -1;
    // Starts with a value other than noErr, so that a removal that was never tried does not look
    // like one that worked.
    OSStatus removed = 1;
    int quitAt = 0;
};

// Removes at one tick only, so the status is not overwritten by a second try. With no target it
// removes the timer whose callback is running at that moment, which the toolkit has to survive.
// The target's count is noted after the removal, as the number it may not go beyond.
void removeAtTick(EventLoopTimerRef self, void* userData) {
    auto* r = static_cast<Remover*>(userData);
    if (++r->ticks == r->removeAt) {
        r->removed = RemoveEventLoopTimer(r->target ? r->target : self);
        if (r->targetLog) r->targetTicksThen = r->targetLog->ticks;
    }
    if (r->ticks == r->quitAt) QuitApplicationEventLoop();
}

TEST_F(ToolkitTest, RemovedTimersNeverFireAgain) {
    // The same rules have to hold for both clocks, so the whole sequence is run on each.
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual clock" : "real time");
        test::reset();
        test::useManualTimers(manual);
        TimerLog removedLog;
        EventLoopTimerRef removed = nullptr;
        Remover self, other;
        ASSERT_EQ(noErr,
                  InstallEventLoopTimer(GetCurrentEventLoop(), 0.01, 0.01, removeAtTick, &self, nullptr));
        ASSERT_EQ(noErr,
                  InstallEventLoopTimer(GetCurrentEventLoop(), 0.01, 0.01, countTick, &removedLog, &removed));
        // Set after installing, which is early enough: callbacks run only while the clock is
        // advanced or the loop turns, both further down.
        other.target = removed;
        other.targetLog = &removedLog;
        other.removeAt = 3;
        // The target is removed at tick 3 and the run goes on to tick 8, so a target still
        // installed would have about five intervals in which to fire and be noticed.
        other.quitAt = 8;
        EventLoopTimerRef kept = nullptr;
        ASSERT_EQ(noErr,
                  InstallEventLoopTimer(GetCurrentEventLoop(), 0.01, 0.01, removeAtTick, &other, &kept));
        if (manual) {
            // 0.1 seconds hold about ten intervals of 0.01. At least 8 are asked for below, which
            // leaves room for rounding in the sum.
            test::advanceTimers(0.1);
        } else {
            runLoopWith([] {});
        }
        test::processEvents();  // a real timer's deletion, once back in the loop
        EXPECT_EQ(1, self.ticks) << "removed from its own callback";
        EXPECT_EQ(noErr, self.removed);
        EXPECT_EQ(noErr, other.removed);
        // The target has to have fired before its removal, or the equal counts below would also
        // fit a timer that never worked.
        EXPECT_GE(other.targetTicksThen, 1);
        EXPECT_EQ(other.targetTicksThen, removedLog.ticks);
        EXPECT_GE(other.ticks, 8);

        // Removed already, never installed, or none: refused.
        EXPECT_EQ(kToolkitErrParam, RemoveEventLoopTimer(removed));
        // The address of something that is not a timer: the reference has to be looked up among
        // the installed timers and not followed.
        EXPECT_EQ(kToolkitErrParam, RemoveEventLoopTimer(reinterpret_cast<EventLoopTimerRef>(&removedLog)));
        EXPECT_EQ(kToolkitErrParam, RemoveEventLoopTimer(nullptr));
        EXPECT_EQ(noErr, RemoveEventLoopTimer(kept));
        EXPECT_EQ(kToolkitErrParam, RemoveEventLoopTimer(kept));
    }
}

// Length-prefixed text as the alert takes it.
std::vector<unsigned char> pascal(const std::string& bytes) {
    // The length is a single byte, so a text may have 255 bytes at most. Bytes are copied as they
    // are, with no change of encoding, and an empty text becomes the one byte 0.
    std::vector<unsigned char> p{static_cast<unsigned char>(bytes.size())};
    for (char ch : bytes) p.push_back(static_cast<unsigned char>(ch));
    return p;
}

TEST_F(ToolkitTest, StandardAlertShowsItsTextAndButtons) {
    // The alert records below keep pointers into these vectors, so they have to live until the
    // last alert has been shown.
    const auto ok = pascal("OK"), cancel = pascal("Cancel"), other = pascal("Other");
    const auto none = pascal("");
    AlertStdAlertParamRec one{
        true, false, nullptr, ok.data(), nullptr, nullptr, kAlertStdAlertOKButton, 0, kWindowDefaultPosition};
    AlertStdAlertParamRec three{true,
                                false,
                                nullptr,
                                ok.data(),
                                cancel.data(),
                                other.data(),
                                kAlertStdAlertOKButton,
                                kAlertStdAlertCancelButton,
                                kWindowDefaultPosition};
    struct Case {
        const char* what;
        std::string message;  // Mac Japanese
        const AlertStdAlertParamRec* param;
        const char* click;
        std::string shown;
        // Left empty where only the number of buttons is checked, as in the case with three.
        std::vector<std::string> buttons;
        SInt16 item;
    } cases[] = {
        {"one button",
         "Printer gone (Error -536870212 )",
         &one,
         "OK",
         "Printer gone (Error -536870212 )",
         {"OK"},
         1},
        {"Mac Japanese", "\x83\x65\x83\x58\x83\x67", &one, "OK", "テスト", {"OK"}, 1},
        {"cut inside a character", "\x83\x65\x83", &one, "OK", "テ", {"OK"}, 1},
        {"no parameters", "x", nullptr, "OK", "x", {"OK"}, 1},
        {"three buttons", "y", &three, "Cancel", "y", {}, 2},
    };
    for (const Case& c : cases) {
        test::Alert seen;
        bool clicked = false;
        // Has to be set before the alert is opened, because StandardAlert does not return until a
        // button is chosen. The function runs while the alert is up, notes how it looks and
        // clicks.
        test::onNextAlert([&](const test::Alert& a) {
            seen = a;
            clicked = test::clickAlertButton(c.click);
        });
        // Here a text cut inside a character is shown as far as it goes: of three bytes the first
        // two make one character and the third is dropped. A static text refuses the same fault;
        // an alert still has something to tell.
        const auto message = pascal(c.message);
        SInt16 item = 0;
        EXPECT_EQ(noErr, StandardAlert(kAlertStopAlert, message.data(), none.data(), c.param, &item))
            << c.what;
        EXPECT_TRUE(clicked) << c.what;
        EXPECT_EQ(c.shown, seen.text) << c.what;
        EXPECT_EQ("", seen.explanation) << c.what;
        EXPECT_TRUE(seen.stopIcon) << c.what;
        EXPECT_TRUE(seen.modal) << c.what;
        EXPECT_EQ("OK", seen.defaultButton) << c.what;
        if (c.buttons.empty()) {
            EXPECT_EQ(3u, seen.buttons.size()) << c.what;
        } else {
            EXPECT_EQ(c.buttons, seen.buttons) << c.what;
        }
        // The item tells which button was clicked: 1 for OK and 2 for Cancel. It starts at 0, so a
        // result that is not written is noticed.
        EXPECT_EQ(c.item, item) << c.what;
    }
    // Nobody waiting for it: dismissed so that nothing hangs, and noted as such.
    const auto message = pascal("unexpected");
    StandardAlert(kAlertStopAlert, message.data(), none.data(), &one, nullptr);
    // One alert for each case and the one just dismissed.
    ASSERT_EQ(std::size(cases) + 1, test::alertsShown().size());
    EXPECT_FALSE(test::alertsShown().back().answered);
    EXPECT_TRUE(test::alertsShown().front().answered);
}

// Mac Japanese, length-prefixed, from UTF-8.
std::vector<unsigned char> macJapanese(const std::string& utf8) {
    // Room for the length byte and 255 more. Filled with zeros, it reads as an empty text until
    // something is written.
    std::vector<unsigned char> p(256, 0);
    CFStringGetPascalString(Str(utf8), p.data(), 255, kCFStringEncodingMacJapanese);
    return p;
}

// The alert shows its closing group and its paths unbroken, yet what a user
// copies from it and what a screen reader is given are the texts as composed;
// the details come behind a button of their own, titled in the user's language.
TEST_F(ToolkitTest, AlertTextsAreCopiedAndSpokenAsComposed) {
    const std::string details =
        "Program: lmup 1.0\nError: UpdateError -536870163 (0xe00002ed kIOReturnNotResponding)";
    struct Case {
        const char* what;
        std::string message;
        std::string explanation;
    } cases[] = {
        {"an English group", "Could not communicate with the printer. (Error -536854449 )",
         "The printer did not reply."},
        {"a Japanese group", "プリンタと通信できませんでした。(エラー -43 )",
         "プリンタが応答しませんでした。"},
        {"paths, one per line", "The paper data file could not be read. (Error -43 )",
         "lmd3100v.bin is in none of these folders:\n/tmp/a-b/c d\n~/.local/share/lmup/data\nPut it in "
         "~/.local/share/lmup/data (no administrator rights needed)."},
    };
    // No button titles are given at all; the alert still has to come up with its OK button.
    const AlertStdAlertParamRec one{
        true, false, nullptr, nullptr, nullptr, nullptr, kAlertStdAlertOKButton, 0, kWindowDefaultPosition};
    for (const std::string& language : lmtest::Languages()) {
        lmup::strings::setUserLanguages({language});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language) + ": " + c.what);
            test::Alert seen;
            // Indexed by the alert's part: message at 0, explanation at 1, details at 2. The
            // checks below rely on that order.
            std::string copied[3], spoken[3], shownExplanation;
            test::onNextAlert([&](const test::Alert& a) {
                seen = a;
                for (auto part :
                     {test::AlertPart::Message, test::AlertPart::Explanation, test::AlertPart::Details}) {
                    copied[int(part)] = test::copyFromAlert(part);
                    spoken[int(part)] = test::spokenFromAlert(part);
                }
                // Reads the label as laid out, under the name Qt gives it internally.
                // seen.explanation is the text as composed, so the two differ by the characters
                // that forbid a line break.
                auto* label = detail::openAlerts().back()->findChild<QLabel*>("qt_msgbox_informativelabel");
                if (label) shownExplanation = label->text().toStdString();
                // Comes last, since the alert and its labels can be read only while it is open.
                test::clickAlertButton("OK");
            });
            const auto message = macJapanese(c.message);
            EXPECT_EQ(noErr, StandardAlertWithDetails(kAlertStopAlert, message.data(), Str(c.explanation),
                                                      Str(details), &one, nullptr));
            EXPECT_EQ(c.message, seen.text);
            EXPECT_EQ(c.explanation, seen.explanation);
            EXPECT_EQ(details, seen.details);
            // U+2060 is the word joiner, which has no width and forbids a line break at its place.
            // It may be in the shown text but must not turn up in what is copied or spoken, which
            // the comparisons below would notice.
            EXPECT_NE(seen.shown.find("\u2060"), std::string::npos) << "the group is laid out unbroken";
            // Only the case with paths has a slash. In "/tmp/a-b/c d" a joiner has to follow a
            // slash, while none may stand between the c and the space, so a line can still be
            // broken there.
            if (c.explanation.find('/') != std::string::npos) {
                EXPECT_NE(shownExplanation.find("/\u2060"), std::string::npos) << "no break after a slash";
                EXPECT_EQ(shownExplanation.find("c\u2060 d"), std::string::npos) << "a space still breaks";
            }
            EXPECT_EQ(c.message, copied[0]);
            EXPECT_EQ(c.explanation, copied[1]);
            EXPECT_EQ(details, copied[2]);
            EXPECT_EQ(c.message, spoken[0]);
            EXPECT_EQ(c.explanation, spoken[1]);
            EXPECT_EQ(details, spoken[2]);
            EXPECT_EQ(std::vector<std::string>{"OK"}, seen.buttons);
            EXPECT_EQ(lmtest::Localized("ShowDetailsButton"), seen.detailsButton);
            // The comparison with the looked-up title would also pass if that text happened to be
            // Qt's own, so that title is ruled out separately.
            EXPECT_NE("Show Details...", seen.detailsButton) << "the program's own title, not Qt's";
            EXPECT_TRUE(test::alertsShown().back().answered);
        }
    }
    // The language is not tied to an alert and stays as last set, so it is put back before going
    // on.
    lmup::strings::setUserLanguages({"en"});
    // No details, no button for them.
    const auto message = macJapanese("x");
    StandardAlertWithExplanation(kAlertStopAlert, message.data(), nullptr, &one, nullptr);
    EXPECT_EQ("", test::alertsShown().back().detailsButton);
}

// From the keyboard alone: Ctrl+C on the alert copies its message and
// explanation as composed; Tab reaches the details button, Space shows the
// details, Tab moves into them and on out of them, Ctrl+A and Ctrl+C copy them.
// The details and the stop icon are named for a screen reader.
TEST_F(ToolkitTest, KeyboardAloneReachesSelectsAndCopiesAnAlertsDetails) {
    const std::string message = "The printer did not answer. (Error 0 )";
    const std::string explanation = "Check the cable.";
    const std::string details = "Program: lmup\nPlace: 1-4";
    const AlertStdAlertParamRec one{
        true, false, nullptr, nullptr, nullptr, nullptr, kAlertStdAlertOKButton, 0, kWindowDefaultPosition};
    for (const std::string& language : lmtest::Languages()) {
        SCOPED_TRACE(language);
        lmup::strings::setUserLanguages({language});
        std::string onButton, fromDetails, detailsName, iconName;
        bool detailsShown = false, reachedDetails = false, leftDetails = false;
        test::onNextAlert([&](const test::Alert&) {
            QMessageBox* box = detail::openAlerts().back();
            box->activateWindow();
            // The keys go to the widget that has the focus, which is known only once the alert is
            // the active window.
            QApplication::setActiveWindow(box);
            // Asked again for each key, since Tab moves the focus. Where no widget has it, the key
            // goes to the alert itself.
            auto focus = [box] { return QApplication::focusWidget() ? QApplication::focusWidget() : box; };
            auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
                QTest::keyClick(focus(), k, m);
            };
            // Emptied first, here and before the second copy, so that a text left from earlier
            // cannot pass for the one copied now.
            QGuiApplication::clipboard()->clear();
            key(Qt::Key_C, Qt::ControlModifier);
            onButton = QGuiApplication::clipboard()->text().toStdString();
            // The button is known by a property and not by its title, which changes with the
            // language. Six Tabs at most, so a button that cannot be reached fails the checks
            // below and does not hang the test.
            for (int i = 0; i < 6 && !focus()->property(detail::kAlertDetailsButtonProperty).toBool(); ++i)
                key(Qt::Key_Tab);
            key(Qt::Key_Space);
            auto* edit = box->findChild<QTextEdit*>();
            detailsShown = edit && edit->isVisible();
            // With no text field found, edit is null and never equals the focus: the loop runs out
            // after six Tabs and reachedDetails stays false.
            for (int i = 0; i < 6 && focus() != edit; ++i) key(Qt::Key_Tab);
            reachedDetails = edit && focus() == edit;
            QGuiApplication::clipboard()->clear();
            key(Qt::Key_A, Qt::ControlModifier);
            key(Qt::Key_C, Qt::ControlModifier);
            fromDetails = QGuiApplication::clipboard()->text().toStdString();
            key(Qt::Key_Tab);
            // A text field often takes Tab as a character to type. A user without a mouse would
            // then be caught in the details and could not get back to OK.
            leftDetails = focus() != edit;
            if (edit) detailsName = edit->accessibleName().toStdString();
            if (auto* icon = box->findChild<QLabel*>("qt_msgboxex_icon_label"))
                iconName = icon->accessibleName().toStdString();
            test::clickAlertButton("OK");
        });
        const auto pascalMessage = macJapanese(message);
        EXPECT_EQ(noErr, StandardAlertWithDetails(kAlertStopAlert, pascalMessage.data(), Str(explanation),
                                                  Str(details), &one, nullptr));
        // Message and explanation are copied as one text with an empty line between them.
        EXPECT_EQ(message + "\n\n" + explanation, onButton);
        EXPECT_TRUE(detailsShown);
        EXPECT_TRUE(reachedDetails);
        EXPECT_EQ(details, fromDetails);
        EXPECT_TRUE(leftDetails) << "Tab goes on from the details";
        EXPECT_EQ(lmtest::Localized("AlertDetailsName"), detailsName);
        EXPECT_EQ(lmtest::Localized("AlertStopIconName"), iconName);
        // Two empty texts would be equal, so a name missing from the language files would
        // otherwise pass.
        EXPECT_FALSE(detailsName.empty());
    }
    lmup::strings::setUserLanguages({"en"});
}

TEST_F(ToolkitTest, QuitRequestDismissesAnOpenAlert) {
    installQuitHandler();
    bool closedByQuit = false;
    // The alert is opened from inside the running loop, so two loops are nested: StandardAlert has
    // to return before the outer one can end.
    runLoopWith([&] {
        test::onNextAlert([&](const test::Alert&) {
            test::deliverQuitRequest();
            // Read right after the request, while StandardAlert has not yet returned: the alert is
            // still in the list of open ones but already off the screen.
            auto open = detail::openAlerts();
            closedByQuit = open.size() == 1 && !open.front()->isVisible();
        });
        const auto message = pascal("waiting");
        StandardAlert(kAlertStopAlert, message.data(), nullptr, nullptr, nullptr);
    });
    EXPECT_TRUE(closedByQuit);
    EXPECT_EQ(1, gQuit.calls);
}

// Answers that the hit was not handled, so the toolkit goes on to its standard handling with a
// window that no longer exists. For OK that would be a request to close it.
OSStatus disposingHandler(EventHandlerCallRef, EventRef, void* userData) {
    DisposeWindow(static_cast<WindowRef>(userData));
    return eventNotHandledErr;
}

TEST_F(ToolkitTest, DisposedReferencesAreRefused) {
    // Both references are kept beyond the window's life on purpose. The toolkit has to recognise
    // them as no longer valid without reading what they point to.
    WindowRef window = makeWindow("MainWindow");
    ControlRef line = control(window, 131);
    DisposeWindow(window);
    test::processEvents();
    EXPECT_EQ(nullptr, test::findWindow("MainWindow"));
    ControlRef found = nullptr;
    const ControlID wanted = id(131);
    EXPECT_EQ(kToolkitErrParam, GetControlByID(window, &wanted, &found));
    EXPECT_EQ(kToolkitErrParam, SetControlData(line, 0, kControlStaticTextTextTag, 1, "x"));
    EXPECT_EQ(kToolkitErrParam, SetWindowTitleWithCFString(window, CFSTR("x")));
    EXPECT_EQ(nullptr, GetWindowEventTarget(window));
    // These four return nothing; coming back without touching the window that is gone is all that
    // is asked. Disposing of it a second time is one of them.
    ShowWindow(window);
    Draw1Control(line);
    SetControlValue(line, 1);
    DisposeWindow(window);

    // A handler that disposes of its own window in the middle of a hit.
    WindowRef main = makeWindow("MainWindow");
    const EventTypeSpec hit[] = {{kEventClassControl, kEventControlHit}};
    ASSERT_EQ(noErr,
              InstallEventHandler(GetWindowEventTarget(main), disposingHandler, 1, hit, main, nullptr));
    ShowWindow(main);
    // OK, because its standard handling asks to close: that step comes after the handler and meets
    // the window already disposed of.
    ShowControl(control(main, 129));
    ASSERT_TRUE(test::press(main, id(129)));
    test::processEvents();
    EXPECT_EQ(nullptr, test::findWindow("MainWindow"));
}

// Off the GUI thread every window, control, event, timer and alert call is
// refused: named on standard error, counted, and nothing of Qt touched. The
// same references work from the GUI thread afterwards.
TEST_F(ToolkitTest, CallsFromAnotherThreadAreRefusedAndLeaveTheWidgetsAlone) {
    WindowRef main = makeWindow("MainWindow");
    WindowRef progress = makeWindow("ProgressBarWindow");
    ControlRef line = control(main, 131), update = control(main, 128), cancel = control(main, 130);
    ControlRef bar = control(progress, 129);
    ASSERT_TRUE(line && update && cancel && bar);
    // Sets up a state that the refused calls would visibly change: the title from "before" to
    // "after", the bar from 20 to 80, the progress window from hidden to shown. The checks at the
    // end compare with exactly these.
    ASSERT_EQ(noErr, SetWindowTitleWithCFString(main, CFSTR("before")));
    SetControlValue(bar, 20);
    ShowWindow(main);
    const std::string textBefore = test::text(main, id(131));
    EventTargetRef target = GetWindowEventTarget(main);
    Nib nib;
    Recorder recorder;
    TimerLog timerLog;
    // Due after 100 seconds, well beyond the 10 the clock is advanced below. It must not fire
    // there and must still be installed when it is removed at the end.
    EventLoopTimerRef laterTimer = nullptr;  // installed here, to be left installed
    ASSERT_EQ(noErr, InstallEventLoopTimer(GetCurrentEventLoop(), 100, 0, countTick, &timerLog, &laterTimer));
    const auto message = pascal("from elsewhere");
    // Built by hand, so that the calls that read an event can be made from the other thread, where
    // no event is delivered.
    LmEvent event;
    event.eventClass = kEventClassControl;
    event.kind = kEventControlHit;
    event.control = update;
    bool posted = false;

    struct Status {
        const char* operation;
        std::function<OSStatus()> call;
    };
    const Status statuses[] = {
        {"CreateNibReference",
         [] {
             IBNibRef made = nullptr;
             return CreateNibReference(CFSTR("main"), &made);
         }},
        {"SetMenuBarFromNib", [&] { return SetMenuBarFromNib(nib.ref, CFSTR("MenuBar")); }},
        {"CreateWindowFromNib",
         [&] {
             WindowRef made = nullptr;
             return CreateWindowFromNib(nib.ref, CFSTR("SelectDialog"), &made);
         }},
        {"SetWindowTitleWithCFString", [&] { return SetWindowTitleWithCFString(main, CFSTR("after")); }},
        {"GetControlByID",
         [&] {
             ControlRef found = line;
             const ControlID wanted = id(131);
             OSStatus r = GetControlByID(main, &wanted, &found);
             // Folds two conditions into one status: a reference that was not cleared turns the
             // answer into noErr, which then fails the comparison with kToolkitErrWrongThread. The
             // timer and the alert below do the same with their results.
             return found ? OSStatus(noErr) : r;
         }},
        {"GetControlID",
         [&] {
             ControlID read{};
             return GetControlID(line, &read);
         }},
        {"SetControlData", [&] { return SetControlData(line, 0, kControlStaticTextTextTag, 1, "x"); }},
        {"AppendPopupItemWithCFString", [&] { return AppendPopupItemWithCFString(line, CFSTR("x")); }},
        {"ActivateControl", [&] { return ActivateControl(update); }},
        {"DeactivateControl", [&] { return DeactivateControl(update); }},
        {"InstallEventHandler",
         [&] {
             return InstallEventHandler(target, recordingHandler, std::size(kEvents), kEvents, &recorder,
                                        nullptr);
         }},
        {"GetEventParameter",
         [&] {
             ControlRef hit = nullptr;
             return GetEventParameter(&event, kEventParamDirectObject, typeControlRef, nullptr, sizeof hit,
                                      nullptr, &hit);
         }},
        {"InstallEventLoopTimer",
         [&] {
             EventLoopTimerRef timer = reinterpret_cast<EventLoopTimerRef>(&timerLog);
             OSStatus r = InstallEventLoopTimer(GetCurrentEventLoop(), 0, 1, countTick, &timerLog, &timer);
             return timer ? OSStatus(noErr) : r;
         }},
        {"RemoveEventLoopTimer", [&] { return RemoveEventLoopTimer(laterTimer); }},
        {"AEInstallEventHandler",
         [] {
             return OSStatus(
                 AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, quitHandler, 7, false));
         }},
        {"StandardAlert",
         [&] {
             SInt16 hit = 1;
             // The hit starts at 1 and has to come back as 0, meaning that no button was chosen.
             OSErr r = StandardAlert(kAlertStopAlert, message.data(), nullptr, nullptr, &hit);
             return hit == 0 ? OSStatus(r) : OSStatus(noErr);
         }},
        {"StandardAlertWithExplanation",
         [&] {
             return OSStatus(StandardAlertWithExplanation(kAlertStopAlert, message.data(), CFSTR("why"),
                                                          nullptr, nullptr));
         }},
    };
    struct Other {
        const char* operation;
        // A call that returns nothing answers true here by way of the comma. For those the proof
        // is the line on standard error and the unchanged state afterwards. GetControlValue has to
        // answer 0 although the bar stands at 20.
        std::function<bool()> refused;  // what the call gave back says it did nothing
    };
    const Other others[] = {
        {"ShowWindow", [&] { return ShowWindow(progress), true; }},
        {"HideWindow", [&] { return HideWindow(main), true; }},
        {"DisposeWindow", [&] { return DisposeWindow(progress), true; }},
        {"DisposeNibReference", [&] { return DisposeNibReference(nib.ref), true; }},
        {"Draw1Control", [&] { return Draw1Control(line), true; }},
        {"ShowControl", [&] { return ShowControl(cancel), true; }},
        {"HideControl", [&] { return HideControl(line), true; }},
        {"SetControlValue", [&] { return SetControlValue(bar, 80), true; }},
        {"GetControlValue", [&] { return GetControlValue(bar) == 0; }},
        {"GetWindowEventTarget", [&] { return GetWindowEventTarget(main) == nullptr; }},
        {"GetEventKind", [&] { return GetEventKind(&event) == 0; }},
        {"GetEventClass", [&] { return GetEventClass(&event) == 0; }},
        {"RunApplicationEventLoop", [] { return RunApplicationEventLoop(), true; }},
        {"QuitApplicationEventLoop", [] { return QuitApplicationEventLoop(), true; }},
        {"RunPendingEventsExceptInput", [] { return RunPendingEventsExceptInput(), true; }},
        {"MainLoop::post", [&] { return lmup::loop::mainLoop()->post([&] { posted = true; }), true; }},
        {"MainLoop::watch", [] { return lmup::loop::mainLoop()->watch(0, true, false, [] {}) == 0; }},
        {"MainLoop::unwatch", [] { return lmup::loop::mainLoop()->unwatch(1), true; }},
    };

    std::vector<OSStatus> results;
    std::vector<bool> refused;
    testing::internal::CaptureStderr();
    // The calls run in the order of the tables, so result i belongs to entry i. The vectors are
    // written by this thread and read only after join, and the checks are made back on the test's
    // own thread.
    std::thread([&] {
        for (const Status& c : statuses) results.push_back(c.call());
        for (const Other& c : others) refused.push_back(c.refused());
    }).join();
    const std::string said = testing::internal::GetCapturedStderr();

    for (size_t i = 0; i < std::size(statuses); ++i) {
        EXPECT_EQ(kToolkitErrWrongThread, results[i]) << statuses[i].operation;
        // The space before "refused" ends the name, so the line for StandardAlertWithExplanation
        // does not count for StandardAlert.
        EXPECT_NE(std::string::npos, said.find(std::string(statuses[i].operation) + " refused"))
            << statuses[i].operation << " in: " << said;
    }
    for (size_t i = 0; i < std::size(others); ++i) {
        EXPECT_TRUE(refused[i]) << others[i].operation;
        EXPECT_NE(std::string::npos, said.find(std::string(others[i].operation) + " refused"))
            << others[i].operation << " in: " << said;
    }
    // 17 calls with a status and 18 others make 35. The counter and the number of lines both have
    // to match, so a call refused twice or an inner call reported as well would be noticed.
    const int calls = int(std::size(statuses) + std::size(others));
    EXPECT_EQ(calls, test::refusedCalls());
    EXPECT_EQ(calls, int(std::count(said.begin(), said.end(), '\n'))) << "one line per call";

    // Nothing was done: the windows, their controls, handlers, timers and the loop are as they were.
    test::processEvents();
    EXPECT_EQ(main, test::findWindow("MainWindow"));
    EXPECT_EQ(progress, test::findWindow("ProgressBarWindow"));
    EXPECT_EQ(nullptr, test::findWindow("SelectDialog"));
    EXPECT_EQ("before", test::title(main));
    EXPECT_EQ(textBefore, test::text(main, id(131)));
    EXPECT_TRUE(test::isVisible(main));
    EXPECT_FALSE(test::isVisible(progress));
    EXPECT_TRUE(test::controlVisible(main, id(131)));
    EXPECT_FALSE(test::controlVisible(main, id(130)));
    EXPECT_FALSE(test::controlEnabled(main, id(128)));
    EXPECT_EQ(20, test::value(progress, id(129)));
    EXPECT_TRUE(test::alertsShown().empty());
    // The refused timer had a delay of 0 and would fire at once if it had been installed after
    // all.
    EXPECT_EQ(0, test::advanceTimers(10));
    EXPECT_EQ(noErr, RemoveEventLoopTimer(laterTimer)) << "left installed";
    EXPECT_FALSE(posted);
    // A real click from the GUI thread. Only if the recorder had been installed after all would it
    // see this hit.
    ASSERT_EQ(noErr, ActivateControl(update));
    ASSERT_TRUE(test::press(main, id(128)));
    EXPECT_TRUE(recorder.seen.empty()) << "no handler was installed";
    // Cleared because earlier tests use the same log. If the refused handler had been installed,
    // the request would now count a call.
    gQuit = QuitLog{};
    test::deliverQuitRequest();
    EXPECT_EQ(0, gQuit.calls) << "no quit handler was installed";
    EXPECT_TRUE(detail::liveNib(nib.ref));

    // From the GUI thread the same references work, and nothing more is refused.
    SetControlValue(bar, 80);
    EXPECT_EQ(80, GetControlValue(bar));
    EXPECT_EQ(noErr, SetWindowTitleWithCFString(main, CFSTR("after")));
    EXPECT_EQ("after", test::title(main));
    // The count has not moved since the thread ended, so the checks and calls made here were all
    // accepted.
    EXPECT_EQ(calls, test::refusedCalls());
}

}  // namespace
