// lmup-sim's start-up and panel: the bus it installs, the printer plugged in
// after its delay, the stand-in data files in a working folder removed at
// exit, the environment settings, and the panel's controls on the printer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "platform/host.h"
#include "platform/strings/strings.h"
#include "simulator/bytes.h"
#include "simulator/sim_host.h"
#include "simulator/sim_panel.h"
#include "tests/languages.h"

namespace fs = std::filesystem;

namespace lmup::sim {
namespace {

// SetUp and FromEnvironment both clear the environment through this list. A setting read from a
// variable that is not named here could leak from the shell, or from one case into the next, and
// upset the checks that expect defaults.
constexpr const char* kVariables[] = {"LMUP_SIM_MODEL", "LMUP_SIM_VERSION", "LMUP_SIM_PLUG_DELAY"};

// Returns at once when an application object already exists, so tests can call it in any order and
// still share one. The offscreen platform is chosen only when QT_QPA_PLATFORM is unset: the tests
// then need no display, and a developer can still name another platform to watch them.
void ensureApplication() {
    if (QCoreApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static rather than locals of a function that returns.
    static int argc = 1;
    static char name[] = "test_sim_host";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives as long as the process, as the program's does
}

// Unsets rather than empties, so that a test starts from variables that are absent.
void clearVariables() {
    for (const char* v : kVariables) unsetenv(v);
}

// Runs the event loop while it waits, because timers and repaints on this thread would otherwise
// never happen. The condition is tested before the clock, so one that already holds returns true
// without an event being handled. The limit is checked between rounds and can be overrun by the
// length of one.
bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// A file that cannot be opened gives an empty result, not an error, so a caller has to compare
// size or contents to notice that it is missing.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One exchange as the link makes it: open, each block in one write, then one
// read of `read` bytes when asked for, close.
IOReturn exchange(Bus& bus, VirtualPrinter& printer, std::initializer_list<Bytes> blocks, uint32_t read = 0,
                  uint32_t* got = nullptr) {
    std::unique_ptr<usb::Interface> intf;
    IOReturn r = bus.createInterface({printer.busId(), printer.printerInterface()}, intf);
    // Nothing has been opened on these two early returns, so there is nothing to close. From the
    // first write on, every path runs through close() below.
    if (r != kIOReturnSuccess) return r;
    if ((r = intf->open()) != kIOReturnSuccess) return r;
    for (const Bytes& b : blocks) {
        // The first write that fails ends the sending, and its code becomes the result. The blocks
        // after it are not sent and no reply is read.
        if ((r = intf->writePipe(1, b.data(), uint32_t(b.size()))) != kIOReturnSuccess) break;
    }
    if (r == kIOReturnSuccess && read) {
        Bytes reply(read);
        // Goes in as the room in the buffer and comes back as the number of bytes read: a request
        // for 32 that gets a short reply can leave 3 here.
        uint32_t n = read;
        // The pipe's status is asked first, and an error there is returned without a read being
        // tried.
        r = intf->pipeStatus(2);
        if (r == kIOReturnSuccess) r = intf->readPipe(2, reply.data(), n);
        // A failed read reports 0 bytes. When no read was asked for, or a write failed, the
        // caller's count keeps its earlier value, so it means something only after an exchange
        // that got as far as reading.
        if (got) *got = r == kIOReturnSuccess ? n : 0;
    }
    intf->close();
    return r;
}

// Reads the 18-byte USB device descriptor without opening the interface, which exchange() cannot
// do. That lets a test tell a fault met on access from one met on open. Only the result code
// matters; the bytes are dropped.
IOReturn descriptor(Bus& bus, VirtualPrinter& printer) {
    std::unique_ptr<usb::Interface> intf;
    IOReturn r = bus.createInterface({printer.busId(), printer.printerInterface()}, intf);
    if (r != kIOReturnSuccess) return r;
    uint8_t buffer[18];
    uint32_t n = 0;
    return intf->controlRequest({0x80, 6, 0x0100, 0, 18}, buffer, n);
}

// Finds a control by widget type and object name together, at any depth in the panel, so renaming
// a control or changing its class fails here with the name printed. EXPECT is used because ASSERT
// returns without a value, which a function returning a pointer cannot do.
template <class W>
W* child(SimPanel& panel, const char* name) {
    W* w = panel.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

class SimHostTest : public ::testing::Test {
protected:
    // The application has to exist before a test builds a host, since the host's panel is made of
    // widgets. Clearing the variables keeps the shell's own simulator settings out of the
    // defaults.
    void SetUp() override {
        ensureApplication();
        clearVariables();
    }
};

// The start-up the toolkit runs: defaults, files in the new working
// directory, the bus installed, the printer plugged in after three seconds.
TEST_F(SimHostTest, StartWithDefaults) {
    // Taken before start(), which changes the working directory of the whole process.
    const fs::path before = fs::current_path();
    lmup::host::start();
    SimHost* host = runningHost();
    ASSERT_NE(host, nullptr);
    lmup::host::start();  // once per run
    EXPECT_EQ(runningHost(), host);

    EXPECT_EQ(&usb::backend(), &host->bus());
    ASSERT_FALSE(host->dataFolder().empty());
    EXPECT_EQ(fs::current_path(), fs::path(host->dataFolder()));
    EXPECT_NE(fs::current_path(), before);
    // A search backwards from position 0 can match only at the very start, so a result of 0 means
    // that the name begins with the prefix.
    EXPECT_EQ(fs::path(host->dataFolder()).filename().string().rfind("lmup-sim-", 0), 0u);
    for (const char* name : standInFileNames()) {
        const Bytes contents = readFile(name);  // relative: the working directory
        // The size is asserted first, so a missing or truncated file stops the test here with its
        // name instead of going on to the byte comparison.
        ASSERT_EQ(contents.size(), standInHeader(name).size() + kStandInPayload) << name;
        EXPECT_TRUE(contents == standInContents(name)) << name;
    }

    EXPECT_EQ(host->printer().name(), "LM-3100");
    EXPECT_EQ(host->printer().version(), "V2.200");
    // On the cable before the selection dialog shows, so the dialog can
    // preselect its model.
    EXPECT_TRUE(host->plugged());
    EXPECT_FALSE(host->plugPending());
    EXPECT_EQ(host->bus().deviceCount(), 3u);  // the fillers and the printer

    SimPanel* panel = host->panel();
    ASSERT_NE(panel, nullptr);
    // The program's first window comes first; without one, the panel follows
    // half a second on.
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }, 5000));
    EXPECT_EQ(panel->windowTitle(), simText("SimPanelTitle", "Virtual printer"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Allows a gap of up to 32 pixels. On a screen 800 wide starting at 0, right() is 799, so the
    // frame has to reach at least 767.
    EXPECT_GE(panel->frameGeometry().right(), screen.right() - 32) << "at the right, clear of the dialogs";
    EXPECT_GE(panel->frameGeometry().top(), screen.top());

    ASSERT_TRUE(waitUntil([&] { return host->plugged(); }, 6000));
    // The printer is the last entry because the bus held its fillers before the printer was
    // plugged in.
    EXPECT_EQ(host->bus().devices().back().get(), &host->printer());
    // The label is waited for rather than read at once, since the panel may catch up with the bus
    // only after further events. The expected words go through simText, so the check holds in
    // whatever language is in use.
    ASSERT_TRUE(waitUntil(
        [&] {
            return child<QLabel>(*panel, "connectionValue")->text() == simText("SimPluggedIn", "Plugged in");
        },
        1000));
}

// The process's host leaves nothing behind when the process exits normally.
TEST_F(SimHostTest, DataFolderGoesAtExit) {
    // The child runs this test again from the top: it takes the parent's folder.
    std::string base;
    // The threadsafe style starts the test program afresh for the child, which inherits this
    // variable. Finding it set, the child uses the parent's folder; without it, the child would
    // make a second one and the parent would look in the wrong place.
    if (const char* given = std::getenv("LMUP_TEST_EXIT_BASE")) {
        base = given;
    } else {
        char pattern[] = "/tmp/test_sim_host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        setenv("LMUP_TEST_EXIT_BASE", base.c_str(), 1);
    }
    // Has to be set before start() makes the data folder. The child checks that the folder's
    // parent is this base, so the search below looks where the folder really was.
    setenv("TMPDIR", base.c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child ends through std::exit, which runs exit handlers and static destructors as a
    // normal end of the program does; _exit would skip them. Code 3 marks a host that did not
    // start, or a folder that was in the wrong place or held an empty data file.
    EXPECT_EXIT(
        {
            lmup::host::start();
            SimHost* host = runningHost();
            const bool ok = host && fs::path(host->dataFolder()).parent_path() == fs::path(base) &&
                            fs::file_size(fs::path(host->dataFolder()) / "lmd3100v.bin") > 0;
            std::exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // Both are dropped so that later hosts in this process do not put their folders under a base
    // that is about to be deleted.
    unsetenv("TMPDIR");
    unsetenv("LMUP_TEST_EXIT_BASE");
    for (const auto& entry : fs::directory_iterator(base)) {  // Qt may leave its runtime folder
        EXPECT_NE(entry.path().filename().string().rfind("lmup-sim-", 0), 0u) << entry.path();
    }
    fs::remove_all(base);
}

TEST(SimSettings, FromEnvironment) {
    struct Case {
        const char* variable;
        const char* value;
        // Whether a message is expected on the error stream. It is checked both ways: an accepted
        // value must write nothing, a refused one must write something.
        bool reported;
        std::function<bool(const SimSettings&)> holds;
    };
    const SimSettings d;
    // Compares all three settings, not just the one under test, so a refused value must also leave
    // the other two alone.
    const auto defaults = [d](const SimSettings& s) {
        return s.model == d.model && s.version == d.version && s.plugDelaySeconds == d.plugDelaySeconds;
    };
    // Model names must match whole and in the same case. A version has six characters, so V1.40 is
    // one short, V1.4000 one over, and a tab is refused although the length is right. A delay is a
    // plain decimal number from 0 to 86400: 86401 is just past the end, and 1e3 is refused for its
    // form though 1000 would be in range. An empty model counts as unset, without a message.
    const Case cases[] = {
        {"LMUP_SIM_MODEL", "LM-230KS", false, [](const SimSettings& s) { return s.model == Model::LM230KS; }},
        {"LMUP_SIM_MODEL", "LM-3200W", false, [](const SimSettings& s) { return s.model == Model::LM3200W; }},
        {"LMUP_SIM_MODEL", "lm-230ks", true, defaults},
        {"LMUP_SIM_MODEL", "LM-230", true, defaults},
        {"LMUP_SIM_MODEL", "LM-230KSX", true, defaults},
        {"LMUP_SIM_MODEL", "", false, defaults},
        {"LMUP_SIM_VERSION", "V1.400", false, [](const SimSettings& s) { return s.version == "V1.400"; }},
        {"LMUP_SIM_VERSION", "v2.100", false, [](const SimSettings& s) { return s.version == "v2.100"; }},
        {"LMUP_SIM_VERSION", "V1.40", true, defaults},
        {"LMUP_SIM_VERSION", "V1.4000", true, defaults},
        {"LMUP_SIM_VERSION", "V1.4\t0", true, defaults},
        {"LMUP_SIM_VERSION", "V1.\xc3\xa9", true, defaults},  // six bytes, not ASCII
        {"LMUP_SIM_PLUG_DELAY", "0", false, [](const SimSettings& s) { return s.plugDelaySeconds == 0; }},
        {"LMUP_SIM_PLUG_DELAY", "1.5", false, [](const SimSettings& s) { return s.plugDelaySeconds == 1.5; }},
        {"LMUP_SIM_PLUG_DELAY", "86400", false,
         [](const SimSettings& s) { return s.plugDelaySeconds == 86400; }},
        {"LMUP_SIM_PLUG_DELAY", "86401", true, defaults},
        {"LMUP_SIM_PLUG_DELAY", "-1", true, defaults},
        {"LMUP_SIM_PLUG_DELAY", "3s", true, defaults},
        {"LMUP_SIM_PLUG_DELAY", "1e3", true, defaults},
        {"LMUP_SIM_PLUG_DELAY", "1.2.3", true, defaults},
        {"LMUP_SIM_PLUG_DELAY", ".", true, defaults},
        {"LMUP_SIM_PLUG_DELAY", "nan", true, defaults},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so exactly one variable is set and a message can only be about
        // that one.
        clearVariables();
        setenv(c.variable, c.value, 1);
        std::ostringstream errors;
        const SimSettings s = settingsFromEnvironment(errors);
        EXPECT_TRUE(c.holds(s)) << c.variable << "=" << c.value;
        EXPECT_EQ(!errors.str().empty(), c.reported) << c.variable << "=" << c.value << ": " << errors.str();
        if (c.reported) {
            EXPECT_NE(errors.str().find(c.variable), std::string::npos) << errors.str();
        }
    }
    clearVariables();
}

TEST(SimStandIns, HeaderThenDistinctPseudoRandomBytes) {
    const Bytes a = standInContents("lmd2300.bin");
    const Bytes b = standInContents("lmd2300v.bin");
    const std::string header = standInHeader("lmd2300.bin");
    EXPECT_NE(header.find("lmup-sim stand-in"), std::string::npos);
    EXPECT_EQ(std::string(a.begin(), a.begin() + header.size()), header);
    const Bytes payloadA(a.begin() + header.size(), a.end());
    // Counted back from the end because the two headers may differ in length; the payload has the
    // same size in both files.
    const Bytes payloadB(b.end() - kStandInPayload, b.end());
    EXPECT_FALSE(payloadA == payloadB);
    // Making the same file again must give the same bytes. Other tests rely on this when they
    // compare a file on disk, or a block received, with freshly made contents.
    EXPECT_TRUE(a == standInContents("lmd2300.bin"));
    size_t zeros = 0;
    for (uint8_t byte : payloadA) zeros += byte == 0;
    // The bound is twice the expected share of zeros, loose enough for chance but far below what a
    // payload of mostly zeros would give.
    EXPECT_LT(zeros, kStandInPayload / 128);  // about 1 in 256
}

// Hosts made directly, as host::start() does but not installed: the settings
// it takes, the panel's controls and what they do to the printer.
TEST_F(SimHostTest, SettingsTakeEffect) {
    std::ostringstream errors;
    SimHost host({Model::LM230KS, "V1.400", 0}, errors);
    EXPECT_TRUE(errors.str().empty()) << errors.str();
    EXPECT_TRUE(host.plugged()) << "a delay of 0 plugs in at start";
    EXPECT_FALSE(host.plugPending());
    EXPECT_EQ(host.printer().name(), "LM-230KS");
    EXPECT_EQ(host.printer().modelCode(), "0Q");
    EXPECT_EQ(host.printer().version(), "V1.400");
    ASSERT_NE(host.panel(), nullptr);
    EXPECT_EQ(child<QComboBox>(*host.panel(), "modelCombo")->currentText(), "LM-230KS");
    EXPECT_EQ(child<QLineEdit>(*host.panel(), "codeEdit")->text(), "0Q");
    // The label shows the version as text and then its bytes in hex, so versions that look alike
    // on screen can still be told apart.
    EXPECT_EQ(child<QLabel>(*host.panel(), "versionValue")->text(), "V1.400  (56 31 2e 34 30 30)");
}

TEST_F(SimHostTest, PanelPlugsAndSetsTheVersion) {
    std::ostringstream errors;
    // A delay of 60 seconds is far longer than the test takes, so the timed plug stays pending
    // until the button is clicked and does not interfere later.
    SimHost host({Model::LM3100, "V2.200", 60}, errors);
    SimPanel& panel = *host.panel();
    auto* plug = child<QPushButton>(panel, "plugButton");
    EXPECT_EQ(child<QLabel>(panel, "connectionValue")->text(), simText("SimPlugPending", "Plugs in shortly"));

    plug->click();
    EXPECT_TRUE(host.plugged());
    EXPECT_FALSE(host.plugPending()) << "plugging by hand drops the timed plug";
    EXPECT_EQ(plug->text(), simText("SimUnplug", "Unplug"));
    plug->click();
    EXPECT_FALSE(host.plugged());
    EXPECT_EQ(child<QLabel>(panel, "connectionValue")->text(), simText("SimNotPlugged", "Not plugged in"));
    plug->click();
    ASSERT_TRUE(host.plugged());

    // Text and hex edits follow each other; Set takes six bytes only.
    auto* edit = child<QLineEdit>(panel, "versionEdit");
    auto* hex = child<QLineEdit>(panel, "versionHexEdit");
    auto* set = child<QPushButton>(panel, "setVersionButton");
    // Everything is selected first so that the typing replaces the old version instead of adding
    // to it. The characters arrive as key events, the way a user's would.
    edit->selectAll();
    QTest::keyClicks(edit, "V1.99");
    EXPECT_EQ(hex->text(), "56 31 2e 39 39");
    EXPECT_FALSE(set->isEnabled()) << "five bytes are not a version";
    // The sixth character completes V1.990 and makes the version one that Set accepts.
    QTest::keyClicks(edit, "0");
    set->click();
    EXPECT_EQ(host.printer().version(), "V1.990");
    hex->selectAll();
    QTest::keyClicks(hex, "00 ff 5c 41 42 43");
    // Bytes that cannot be shown are written as \x and two digits, and a backslash is doubled so
    // that it cannot be mistaken for the start of such an escape: 00 ff 5c 41 42 43 becomes \x00,
    // \xff, two backslashes and ABC.
    EXPECT_EQ(edit->text(), "\\x00\\xff\\\\ABC");
    set->click();
    // The length is given because the version begins with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(host.printer().version(), std::string("\0\xff\\ABC", 6));
    EXPECT_EQ(child<QLabel>(panel, "versionValue")->text(), "\\x00\\xff\\\\ABC  (00 ff 5c 41 42 43)");
    hex->selectAll();
    QTest::keyClicks(hex, "00 ff 5");
    EXPECT_FALSE(set->isEnabled()) << "a lone digit";

    // The program's version stamp shows on the next poll.
    ASSERT_EQ(exchange(host.bus(), host.printer(),
                       {hexBytes("1b 40"), hexBytes("1b 69 61 01 55 0b 03 10 07 56 32 2e 33 30 30 20 20")}),
              kIOReturnSuccess);
    host.poll();
    EXPECT_TRUE(child<QLabel>(panel, "versionValue")->text().startsWith("V2.300"));
    // The stamp carries the version padded with two spaces; what is recorded has them removed.
    EXPECT_EQ(host.activity().lastStamp, "V2.300");
}

// Faults as the bus meets them: each for its exchange, retired by the poll
// after it hit, or until cleared.
// In each language the panel's buttons that do different things read
// differently: only the three Set buttons share their text.
TEST_F(SimHostTest, ButtonsThatDoDifferentThingsReadDifferently) {
    for (const std::string& language : lmtest::Languages()) {
        SCOPED_TRACE(language);
        // Set before the host is built, and a new host is built for each language, so the panel
        // takes its button texts in the language under test.
        lmup::strings::setUserLanguages({language});
        std::ostringstream errors;
        SimHost host({Model::LM3100, "V2.200", 60}, errors);
        std::map<QString, std::vector<QString>> byText;
        for (QPushButton* b : host.panel()->findChildren<QPushButton*>())
            byText[b->text()].push_back(b->objectName());
        for (auto& [text, names] : byText) {
            // The order in which the buttons are found should not matter, so the names are sorted
            // to match the alphabetical list below.
            std::sort(names.begin(), names.end());
            // A text used by one button passes. A shared text must belong to exactly the three Set
            // buttons, so a translation that gives Plug and some other button the same word fails,
            // and so does one where only two of the Set buttons agree.
            if (names.size() > 1) {
                EXPECT_EQ(names,
                          (std::vector<QString>{"setCodeButton", "setSerialButton", "setVersionButton"}))
                    << text.toStdString();
            }
        }
    }
    // The language setting outlives the hosts, so the last language tried is replaced before other
    // tests run.
    lmup::strings::setUserLanguages({});
}

TEST_F(SimHostTest, FaultsHitTheirExchange) {
    std::ostringstream errors;
    SimHost host({Model::LM3100, "V2.200", 0}, errors);
    Bus& bus = host.bus();
    SimPrinter& p = host.printer();
    const Bytes init = hexBytes("1b 40"), status = hexBytes("1b 69 53"), prefix = hexBytes("1b 69 61 01");
    const Bytes query = hexBytes("1b 69 61 01 55 0b 04 10");
    const Bytes stamp = hexBytes("1b 69 61 01 55 0b 03 10 07 56 32 2e 33 30 30 20 20");  // V2.300
    // Shared by all the exchanges below, so each check of it has to come directly after the
    // exchange it belongs to.
    uint32_t got = 0;

    // The fault covers the descriptor read and the exchange after it, because a hit only marks it
    // for removal and the next poll removes it. Without the poll, the two successes below would
    // still be refused.
    ASSERT_TRUE(host.armFault(SimFault::RefuseAccess, FaultScope::NextExchange));
    EXPECT_EQ(descriptor(bus, p), kIOReturnNotPrivileged);
    EXPECT_EQ(exchange(bus, p, {init}), kIOReturnNotPrivileged);
    host.poll();
    EXPECT_TRUE(host.armedFaults().empty());
    EXPECT_EQ(descriptor(bus, p), kIOReturnSuccess);
    EXPECT_EQ(exchange(bus, p, {init}), kIOReturnSuccess);

    // One that has not hit yet outlives a poll; a halt lasts until the poll after it.
    ASSERT_TRUE(host.armFault(SimFault::StallIn, FaultScope::NextExchange));
    // Nothing is read here, so the IN pipe is not used and the fault does not hit. The poll that
    // follows must therefore leave it armed.
    EXPECT_EQ(exchange(bus, p, {init}), kIOReturnSuccess);
    host.poll();
    ASSERT_EQ(host.armedFaults().size(), 1u);
    EXPECT_EQ(exchange(bus, p, {init, status}, 32, &got), kIOUSBPipeStalled);
    EXPECT_EQ(exchange(bus, p, {init, status}, 32, &got), kIOUSBPipeStalled);
    host.poll();
    EXPECT_EQ(exchange(bus, p, {init, status}, 32, &got), kIOReturnSuccess);
    EXPECT_EQ(got, 32u);

    // The version query's reply only.
    ASSERT_TRUE(host.armFault(SimFault::ShortReply, FaultScope::VersionQuery, 3));
    EXPECT_EQ(exchange(bus, p, {init, status}, 32, &got), kIOReturnSuccess);
    EXPECT_EQ(got, 32u);
    EXPECT_EQ(exchange(bus, p, {init, query}, 8, &got), kIOReturnSuccess);
    EXPECT_EQ(got, 3u);
    host.poll();
    EXPECT_EQ(exchange(bus, p, {init, query}, 8, &got), kIOReturnSuccess);
    EXPECT_EQ(got, 8u);

    // The data block's exchange: the prefix goes through, the data does not.
    ASSERT_TRUE(host.armFault(SimFault::StallOut, FaultScope::DataBlock));
    EXPECT_EQ(exchange(bus, p, {init, status}), kIOReturnSuccess);
    EXPECT_EQ(exchange(bus, p, {init, prefix}), kIOReturnSuccess);
    EXPECT_EQ(exchange(bus, p, {init, standInContents("lmd3100v.bin")}), kIOUSBPipeStalled);
    host.poll();
    EXPECT_EQ(exchange(bus, p, {init, stamp}), kIOReturnSuccess);
    EXPECT_EQ(p.version(), "V2.300");

    // The next stamp, however many exchanges away, is taken and not stored.
    host.setStoredVersion(textBytes("V2.200"));
    ASSERT_TRUE(host.armFault(SimFault::StampNotStored, FaultScope::NextExchange));
    EXPECT_EQ(exchange(bus, p, {init, status}, 32, &got), kIOReturnSuccess);
    host.poll();
    ASSERT_EQ(host.armedFaults().size(), 1u);
    // The stamp is accepted with a success code although it is not kept, so a program can notice
    // this fault only by asking for the version afterwards.
    EXPECT_EQ(exchange(bus, p, {init, stamp}), kIOReturnSuccess);
    EXPECT_EQ(p.version(), "V2.200");
    host.poll();
    EXPECT_TRUE(host.armedFaults().empty());
    EXPECT_EQ(host.activity().lastStamp, "V2.300") << "received all the same";
    EXPECT_EQ(exchange(bus, p, {init, stamp}), kIOReturnSuccess);
    EXPECT_EQ(p.version(), "V2.300");

    // The check after the stamp: a query before the stamp is answered, none
    // after it until the poll, on the stamp's connection or asked again.
    host.setStoredVersion(textBytes("V2.200"));
    ASSERT_TRUE(host.armFault(SimFault::NoReply, FaultScope::AfterStamp));
    EXPECT_EQ(exchange(bus, p, {init, query}, 8, &got), kIOReturnSuccess);
    EXPECT_EQ(got, 8u);
    host.poll();
    // No reply means a read that succeeds with 0 bytes, not one that fails, so the count has to be
    // checked as well as the code.
    EXPECT_EQ(exchange(bus, p, {init, stamp, query}, 8, &got), kIOReturnSuccess);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(exchange(bus, p, {init, query}, 8, &got), kIOReturnSuccess);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(p.version(), "V2.300") << "the stamp itself is stored";
    host.poll();
    EXPECT_TRUE(host.armedFaults().empty());
    EXPECT_EQ(exchange(bus, p, {init, query}, 8, &got), kIOReturnSuccess);
    EXPECT_EQ(got, 8u);

    ASSERT_TRUE(host.armFault(SimFault::Busy, FaultScope::UntilCleared));
    // Each round polls after the fault has hit, which would retire a fault armed for the next
    // exchange. This one has to survive all three rounds and go only with clearFaults().
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(exchange(bus, p, {init}), kIOReturnExclusiveAccess);
        host.poll();
    }
    host.clearFaults();
    EXPECT_EQ(exchange(bus, p, {init}), kIOReturnSuccess);

    // These pair a fault with a scope that does not fit it. armFault() returns false for each, and
    // the empty list at the end shows that a refused call arms nothing.
    EXPECT_FALSE(host.armFault(SimFault::UnplugDuringData, FaultScope::NextExchange));
    EXPECT_FALSE(host.armFault(SimFault::StallOut, FaultScope::VersionQuery))
        << "no way to hit its write alone";
    EXPECT_FALSE(host.armFault(SimFault::NoReply, FaultScope::DataBlock)) << "the data has no reply";
    EXPECT_FALSE(host.armFault(SimFault::Busy, FaultScope::AfterStamp)) << "nothing is opened for the check";
    EXPECT_FALSE(host.armFault(SimFault::StampNotStored, FaultScope::VersionQuery));
    EXPECT_TRUE(host.armedFaults().empty());
}

// What the panel can put on the cable, and what changes in place.
TEST_F(SimHostTest, DeviceKindsOnTheCable) {
    std::ostringstream errors;
    SimHost host({Model::LM3100, "V2.100", 0}, errors);
    // A copy that is edited and handed back at each step, so fields carry over: the serial number
    // set here is still in it when the kind changes further down.
    DeviceSetup s = host.setup();
    s.kind = DeviceKind::LmPrinterIdOnly;
    s.serial = "SN-7";
    host.setSetup(s);
    // Fetched after setSetup(), because changing the kind puts a new device in place of the old
    // one.
    SimPrinter& idOnly = host.printer();
    EXPECT_TRUE(host.plugged()) << "swapped while plugged in: the new one is plugged in";
    EXPECT_EQ(host.attachedDevice(), &idOnly);
    // Still three, so the old printer was taken off the bus and not left beside the new one.
    EXPECT_EQ(host.bus().deviceCount(), 3u);
    for (uint8_t i : {kManufacturerIndex, kProductIndex, kSerialIndex})
        EXPECT_EQ(idOnly.stringDescriptor(i), nullptr);
    // In a USB descriptor, a string index of 0 means that there is no such string. The device ID
    // below is then what still tells the model and the serial number.
    EXPECT_EQ(idOnly.descriptor().iProduct, 0);
    ASSERT_NE(idOnly.deviceId(), nullptr);
    EXPECT_EQ(*idOnly.deviceId(), deviceIdBytes("MFG:Kestrova;CMD:LMC;MDL:LM-3100;CLS:PRINTER;SERN:SN-7;"));
    EXPECT_EQ(idOnly.version(), "V2.100") << "the stored version goes with the printer";

    s.kind = DeviceKind::LmPrinter;
    // Gives interface 0 two settings, protocol 1 and then protocol 2, which in the USB printer
    // class are one-way and two-way. The two-way one is not first, so a program has to look
    // through the settings to find it.
    s.alternates = AltSettings::FoundBySearch;
    host.setSetup(s);
    ASSERT_EQ(host.printer().alternateSettings(0).size(), 2u);
    EXPECT_EQ(host.printer().alternateSettings(0)[0].protocol, 1);
    EXPECT_EQ(host.printer().alternateSettings(0)[1].protocol, 2);

    s.kind = DeviceKind::NotAPrinter;
    host.setSetup(s);
    ASSERT_NE(host.attachedDevice(), nullptr);
    // Interface class 8 is USB mass storage, where a printer would have class 7.
    EXPECT_EQ(host.attachedDevice()->alternateSettings(0).at(0).interfaceClass, 8);

    s.kind = DeviceKind::None;
    host.setSetup(s);
    EXPECT_EQ(host.attachedDevice(), nullptr);
    EXPECT_FALSE(host.plugged());
    EXPECT_EQ(host.bus().deviceCount(), 2u);

    // Serial number and model code change on the device plugged in.
    s.kind = DeviceKind::LmPrinter;
    host.setSetup(s);
    // With None selected nothing was on the cable, so the printer is plugged in here to give the
    // next steps an attached device to keep.
    host.plug();
    Device* before = host.attachedDevice();
    s.modelCode = {'0', 'Q'};
    s.serial = "";
    host.setSetup(s);
    // The same pointer shows that the device was changed in place, unlike a change of kind. The
    // two characters of the model code turn up as bytes 3 and 4 of its status reply.
    EXPECT_EQ(host.attachedDevice(), before);
    EXPECT_EQ(host.printer().statusReply()[3], '0');
    EXPECT_EQ(host.printer().statusReply()[4], 'Q');
    EXPECT_EQ(host.printer().descriptor().iSerialNumber, 0);
}

TEST_F(SimHostTest, DataFilesRemovedEmptiedAndRestored) {
    std::ostringstream errors;
    SimHost host({}, errors);
    const fs::path file = fs::path(host.dataFolder()) / "lmd1400.bin";
    EXPECT_EQ(host.fileState("lmd1400.bin"), SimHost::FileState::Present);
    // The steps go from present to missing to empty to present, so Empty has to create a file that
    // is not there, and Present has to write the full contents over an empty one.
    ASSERT_TRUE(host.setFileState("lmd1400.bin", SimHost::FileState::Missing));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(host.fileState("lmd1400.bin"), SimHost::FileState::Missing);
    ASSERT_TRUE(host.setFileState("lmd1400.bin", SimHost::FileState::Empty));
    EXPECT_EQ(fs::file_size(file), 0u);
    ASSERT_TRUE(host.setFileState("lmd1400.bin", SimHost::FileState::Present));
    EXPECT_TRUE(readFile(file) == standInContents("lmd1400.bin"));
    EXPECT_FALSE(host.setFileState("../lmd1400.bin", SimHost::FileState::Missing))
        << "the catalogue's names only";
    EXPECT_FALSE(host.setFileState("mine.txt", SimHost::FileState::Missing));
}

// The digest the panel shows is SHA-256 (sha256sum's), for small blocks and
// for the large ones made beside the printer's own pass; a block of no
// stand-in's size is named after no file.
TEST_F(SimHostTest, BlocksAreNamedBySha256) {
    // A null pointer is accepted together with a length of 0.
    EXPECT_EQ(sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const Bytes abc{'a', 'b', 'c'};
    EXPECT_EQ(sha256Hex(abc.data(), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    std::ostringstream errors;
    SimHost host({Model::LM3100, "V2.200", 0}, errors);
    // 5,242,883 bytes: large enough for the path that big blocks take, and 3 bytes past a multiple
    // of SHA-256's 64-byte block, so the digest also has to handle an incomplete last block.
    Bytes large((5u << 20) + 3);
    // Values wrap at 256, so the bytes run 3, 10, 17 and so on up to 255 at index 36, then go on
    // from 6. The expected digest below belongs to exactly this pattern and length; changing
    // either means computing it again.
    for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 7 + 3);
    ASSERT_EQ(exchange(host.bus(), host.printer(), {hexBytes("1b 40"), large}), kIOReturnSuccess);
    host.poll();
    // Length and digest describe the whole block as sent, even though the printer itself keeps no
    // more than kByteCap bytes of it.
    EXPECT_EQ(host.activity().lastBlock.length, large.size());
    EXPECT_EQ(host.activity().lastBlock.sha256,
              "13d59a59aa40a13c1a46ef0f3e71ac7912e76286b09918308acd9984bb06193f");
    EXPECT_EQ(host.activity().lastBlockFile, "");
}

// The panel's counts outlive the printer's history, which every poll clears,
// and the wire log, the decoded lines and the printer keep little.
TEST_F(SimHostTest, ActivityAndBoundedMemory) {
    std::ostringstream errors;
    SimHost host({Model::LM3100, "V2.200", 0}, errors);
    const Bytes data = standInContents("lmd3100v.bin");
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(exchange(host.bus(), host.printer(), {hexBytes("1b 40"), data}), kIOReturnSuccess);
        ASSERT_FALSE(host.printer().dataBlocks().empty());
        // Checked before the poll, which empties the history, so the cap has to be applied as the
        // data arrives and not when it is collected.
        EXPECT_LE(host.printer().dataBlocks().back().bytes.size(), SimHost::kByteCap);
        EXPECT_LE(host.bus().log().entries().back().bytes.size(), SimHost::kByteCap);
        host.poll();
        EXPECT_TRUE(host.printer().commands().empty());
        EXPECT_TRUE(host.printer().dataBlocks().empty());
    }
    // Two runs with two commands each, the initialisation and the data block. The count goes on
    // across polls although the printer's own list was emptied after each run.
    EXPECT_EQ(host.activity().commands, 4u);
    EXPECT_EQ(host.activity().dataBlocks, 2u);
    EXPECT_EQ(host.activity().dataBytes, 2 * data.size());
    EXPECT_EQ(host.activity().lastBlockFile, "lmd3100v.bin");
    EXPECT_EQ(host.activity().lastBlock.sha256, sha256Hex(data.data(), data.size()));
    EXPECT_TRUE(child<QLabel>(*host.panel(), "dataBlocksValue")->text().startsWith("2 "));

    // Half as many exchanges as lines kept are enough to fill the list, since one exchange adds
    // more than one line.
    for (size_t i = 0; i < SimHost::kWireLinesKept / 2; ++i) {
        ASSERT_EQ(exchange(host.bus(), host.printer(), {hexBytes("00")}), kIOReturnSuccess);
        // Polls at 0, 64, 128 and so on, so entries pile up in the bus's log between polls. The
        // final poll collects the rest before the limits are checked.
        if (i % 64 == 0) host.poll();
    }
    host.poll();
    EXPECT_LE(host.bus().log().size(), SimHost::kLogEntryLimit);
    EXPECT_EQ(host.wireLines().size(), SimHost::kWireLinesKept);
    // The newest line comes from the close of the last exchange, which shows that the oldest lines
    // are dropped and not the latest.
    EXPECT_NE(host.wireLines().back().text.find("release interface 0"), std::string::npos);
    EXPECT_LE(host.printer().received().size(), 64u);
}

// The data folder goes with its host, but never takes anything of the user's.
TEST_F(SimHostTest, DataFolderRemovalKeepsForeignFiles) {
    std::ostringstream errors;
    std::string kept;
    {
        SimHost host({}, errors);
        ASSERT_TRUE(fs::is_regular_file(fs::path(host.dataFolder()) / "lmd1100.bin"));
        // Copied out because the host, and its record of the folder, are gone by the time the
        // folder is checked.
        kept = host.dataFolder();
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the host is destroyed.
        std::ofstream(fs::path(kept) / "mine.txt") << "the user's";
    }
    EXPECT_TRUE(fs::exists(fs::path(kept) / "mine.txt"));
    EXPECT_FALSE(fs::exists(fs::path(kept) / "lmd1100.bin"));
    // The host left the folder because of the foreign file, so the test removes it. The second
    // host below has no such file, and there the folder itself must go.
    fs::remove_all(kept);
    {
        SimHost host({}, errors);
        kept = host.dataFolder();
    }
    EXPECT_FALSE(fs::exists(kept));
}

// The words of a recording's header reach the terminal escaped: a "lmup" that
// would set the terminal's title and clear it is shown as its bytes.
TEST(SimReplayStart, TheHeadersWordsAreEscaped) {
    Recording recording;
    std::string error;
    ASSERT_TRUE(
        parseRecording("{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":"
                       "\"0.1\\u001b]0;owned\\u0007\\u001b[2J\",\"backend\":\"virtual\"}\n",
                       recording, error))
        << error;
    ReplayBus bus(std::move(recording));
    // The file name holds an escape byte too and must be shown escaped, just like the words from
    // the header.
    EXPECT_EQ(replayStartLine(bus, "run\x1b[2J.jsonl"),
              "lmup-sim: replaying run\\x1b[2J.jsonl: 0 recorded devices, lmup 0.1\\x1b]0;owned\\x07\\x1b[2J "
              "on virtual; the recording was cut short (no end record)\n");
}

// lmup-sim --replay: the recording's devices alone on the bus, shown as a
// device of their own, and a divergence said on standard error, in the wire
// log and on the panel.
TEST_F(SimHostTest, AReplayPutsTheRecordedPrinterOnTheCable) {
    std::string error;
    // The reason is the system's own text for a missing file, after the path exactly as it was
    // given.
    EXPECT_FALSE(lmup::host::replayRecording("/nonexistent/rec.jsonl", error));
    EXPECT_EQ(error, "/nonexistent/rec.jsonl: No such file or directory");

    auto replay = ReplayBus::load(LMUP_RECORDINGS "/update-lm3100.jsonl", error);
    ASSERT_TRUE(replay) << error;
    // Taken before the pointer is moved into the host. The bus object stays where it is and only
    // its owner changes, so the reference is good for as long as the host lives.
    ReplayBus& bus = *replay;
    std::ostringstream errors;
    SimHost host(SimSettings{}, errors, std::move(replay), "update-lm3100.jsonl");
    ASSERT_EQ(&host.bus(), &bus);
    std::vector<std::string> names;
    for (const auto& d : bus.devices()) names.push_back(d->name());
    // Only the recorded devices are present: the fillers that a virtual bus starts with are not
    // added to a replay.
    EXPECT_EQ(names, (std::vector<std::string>{"recorded 1-1", "recorded 1-2"}));
    ASSERT_NE(host.panel(), nullptr);
    QComboBox* kind = child<QComboBox>(*host.panel(), "deviceCombo");
    EXPECT_EQ(kind->currentText(), QStringLiteral("Recorded printer (update-lm3100.jsonl)"));
    EXPECT_FALSE(kind->isEnabled());
    // Only what a recorded printer has: not the virtual printer's memory,
    // faults or blocks received.
    host.panel()->show();
    for (const char* name : {"versionEdit", "faultCombo", "lastBlockValue"})
        EXPECT_FALSE(child<QWidget>(*host.panel(), name)->isVisibleTo(host.panel())) << name;
    EXPECT_TRUE(child<QWidget>(*host.panel(), "fileCombo")->isVisibleTo(host.panel()));
    QLabel* connection = child<QLabel>(*host.panel(), "connectionValue");
    EXPECT_EQ(connection->text(), QStringLiteral("replayed 0 of 70 recorded transfers"));

    // The program claims the printer where the recording reads its descriptor.
    std::unique_ptr<usb::Interface> intf;
    ASSERT_EQ(bus.createInterface({bus.replayDevice("1-2")->busId(), 0}, intf), kIOReturnSuccess);
    // The recording has the descriptor read here that descriptor() makes, so opening first departs
    // from it. From then on the device acts as unplugged, hence the code for no device.
    EXPECT_EQ(intf->open(), kIOReturnNoDevice);
    const std::string divergence =
        "transfer 3: recorded CTRL IN 80 06 0100 0000 18 bytes, program asked OPEN interface 0; the printer "
        "now "
        "behaves as unplugged";
    // Standard error has the message as soon as the divergence happens; the wire log and the panel
    // are checked only after the poll.
    EXPECT_EQ(errors.str(), "lmup-sim: replay: " + divergence + "\n");
    host.poll();
    const auto& lines = host.wireLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const WireLine& l) {
        return l.text.find("<" + divergence + ">") != std::string::npos;
    }));
    // The label keeps to the transfer's number and points to the log, while the tooltip carries
    // the full sentence. The number is the transfer's place in the recording, not the count
    // replayed: here 3, with 1 replayed.
    EXPECT_EQ(connection->text().toStdString(),
              "replayed 1 of 70 recorded transfers\ndiverged: transfer 3 (see the wire log)");
    EXPECT_EQ(connection->toolTip().toStdString(),
              "replayed 1 of 70 recorded transfers; diverged: " + divergence);

    // The log stays scrolled to where its lines begin, the long one among them.
    host.panel()->show();
    QApplication::processEvents();
    auto* log = child<QPlainTextEdit>(*host.panel(), "wireLog");
    // Shows that some line is wider than the view. Without that, a scroll position of 0 would
    // prove nothing.
    EXPECT_GT(log->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(log->horizontalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace lmup::sim
