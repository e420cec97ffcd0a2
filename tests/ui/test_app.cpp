// The program as a user meets it, on the virtual printer: the selection dialog,
// the wait for the printer, the version decision, the update with its progress
// window, and every alert with its text and number, asserted on the windows and
// on the wire log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "platform/usb/backend.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CMainWindow.h"
#include "src/CModelCatalogue.h"
#include "src/CProgressBarWindow.h"
#include "tests/cf_text.h"
#include "tests/languages.h"
#include "tests/program_end.h"
#include "tests/program_texts.h"
#include "tests/ui/ui_test.h"

int lmupMain();  // the program's main(), built for the tests under this name

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;
using namespace lmtest;
using lmtest::Str;

namespace {

std::string StandIn(const std::string& name, size_t size) {
    std::string bytes = "stand-in " + name + "\x00\x1b\x40\xff";
    for (size_t i = 0; bytes.size() < size; ++i) bytes.push_back(char((i * 131 + name.size()) & 0xff));
    return bytes;
}

const char* const kDataFiles[] = {"lmd1100.bin", "lmd2300.bin", "lmd2300v.bin", "lmd3100v.bin",
                                  "lmd1300.bin", "lmd1400.bin", "lmd1500.bin",  "lmd3200.bin"};

// Records, at every bulk OUT transfer, what the progress window showed.
class WatchedPrinter : public VirtualPrinter {
public:
    using VirtualPrinter::VirtualPrinter;
    struct Seen {
        int bar;
        bool shown;
        std::string message;
    };
    std::vector<Seen> seen;

protected:
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override {
        WindowRef progress = ui::findWindow("ProgressBarWindow");
        seen.push_back({progress ? ui::value(progress, kBar) : -1, progress && ui::isVisible(progress),
                        progress ? ui::text(progress, ControlID{FourCC("lmUP"), 128}) : std::string()});
        VirtualPrinter::bulkOut(interface, endpoint, data, length);
    }
};

class AppTest : public UiFolderTest {
protected:
    AppTest() : UiFolderTest("app"), installed(bus), clock(500) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UiFolderTest::SetUp());
        for (const char* name : kDataFiles) writeFile(name, StandIn(name, 3000));
    }

    void TearDown() override {
        lmtest::endProgram();
        UiFolderTest::TearDown();
    }

    static void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    }

    std::shared_ptr<WatchedPrinter> plugPrinter(Model model, const char* version) {
        auto p = std::make_shared<WatchedPrinter>(model);
        p->setVersion(version);
        return bus.plug(p);
    }

    // Opens the main window for a selection index, as the dialog's OK does.
    WindowRef open(int index) {
        new CMainWindow(index);
        return mptrMainWindow ? mptrMainWindow->mWindow : nullptr;
    }

    // Runs fn inside the application event loop; true when the loop was ended
    // (by the program) before the test's own time limit.
    bool runInLoop(std::function<void()> fn) {
        // A safety net: if the program does not quit within some turns of the
        // loop, the test does, and says so.
        struct Net {
            bool active = true;
            bool fired = false;
            int turnsLeft = 200;
        };
        auto net = std::make_shared<Net>();
        auto watchPtr = std::make_shared<std::function<void()>>();
        *watchPtr = [net, weak = std::weak_ptr<std::function<void()>>(watchPtr)] {
            if (!net->active) return;
            if (--net->turnsLeft > 0) {
                if (auto again = weak.lock()) ui::post(*again);
                return;
            }
            net->fired = true;
            QuitApplicationEventLoop();
        };
        // Counting starts once fn has returned: the program quits from within it.
        ui::post([fn = std::move(fn), watchPtr] {
            fn();
            ui::post(*watchPtr);
        });
        RunApplicationEventLoop();
        net->active = false;
        return !net->fired;
    }

    // The alerts the next call raises, each answered with its OK button.
    std::vector<ui::Alert> answerAlerts(std::function<void()> fn, int expected) {
        std::vector<ui::Alert> seen;
        std::function<void()> arm = [&] {
            ui::onNextAlert([&](const ui::Alert& a) {
                seen.push_back(a);
                if (int(seen.size()) < expected) arm();
                ui::clickAlertButton("OK");
            });
        };
        arm();
        fn();
        return seen;
    }

    Bus bus;
    InstalledBus installed;
    lmup::ticks::TestClock clock;
};

// ---- Waiting for the printer ----

TEST_F(AppTest, PrinterAttachedAtStartIsQueriedBeforeTheWindowShows) {
    auto printer = plugPrinter(Model::LM3100, "V2.300");
    WindowRef w = open(4);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(ui::isVisible(w));
    EXPECT_EQ(ui::title(w), Formatted("WindowTitle", "LM-3100"));
    EXPECT_EQ(ui::text(w, kText1), Formatted("VersionMessage", "LM-3100", "V2.300"));
    auto out = bus.log().bulkOut(*printer);
    EXPECT_EQ(out,
              (std::vector<Bytes>{hexBytes("1b 40"), hexBytes("00"), hexBytes("1b 40"), hexBytes("1b 69 53"),
                                  hexBytes("1b 40"), hexBytes("1b 69 61 01 55 0b 04 10")}));
    // No timer: later ticks send nothing.
    ui::advanceTimers(5);
    EXPECT_EQ(bus.log().bulkOut(*printer).size(), out.size());
}

TEST_F(AppTest, PrinterAttachedLaterIsQueriedAtTheFirstTickAfterItAnswers) {
    WindowRef w = open(4);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(ui::isVisible(w));
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));
    EXPECT_EQ(ui::text(w, kText2), "");
    EXPECT_FALSE(ui::controlVisible(w, kText2)) << "an empty line leaves no gap";
    EXPECT_EQ(ui::text(w, kText4), Localized("PowerOnMessage"));
    EXPECT_TRUE(ui::controlVisible(w, kText4));
    EXPECT_FALSE(ui::controlEnabled(w, kUpdate));
    EXPECT_TRUE(ui::controlVisible(w, kCancel));

    EXPECT_EQ(ui::advanceTimers(0.9), 0);
    EXPECT_EQ(ui::advanceTimers(0.1), 1);  // first tick one second after start: still nobody
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));

    auto printer = plugPrinter(Model::LM3100, "V2.200");
    EXPECT_TRUE(bus.log().bulkOut(*printer).empty());
    ui::advanceTimers(1);
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNeedMessage1", "LM-3100"));
    EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateNeedMessage2", "V2.200", "V2.300"));
    EXPECT_EQ(ui::text(w, kText4), Localized("DontPowerOffMessage"));
    EXPECT_TRUE(ui::controlEnabled(w, kUpdate));
    EXPECT_FALSE(ui::controlVisible(w, kCancel));
    size_t sent = bus.log().bulkOut(*printer).size();
    EXPECT_EQ(sent, 6u);                 // probe, status, version
    EXPECT_EQ(ui::advanceTimers(3), 0);  // the timer went once connected
    EXPECT_EQ(bus.log().bulkOut(*printer).size(), sent);
}

TEST_F(AppTest, AnotherModelIsNeverReached) {
    auto other = plugPrinter(Model::LM230KS, "V2.100");
    WindowRef w = open(4);
    ui::advanceTimers(3);
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));
    EXPECT_EQ(bus.log().bulkOutCount(), 0u);
}

// Steps of a probe that a device answered with this code.
size_t RefusedSteps(const Bus& bus, const Device& device, IOReturn code) {
    size_t n = 0;
    for (const WireEntry& e : bus.log().of(device)) n += e.result == code;
    return n;
}

TEST_F(AppTest, PrinterRefusingAccessOrInUseIsNamedWhileWaitingAndConnectsOnceFree) {
    ASSERT_NE(Localized("AccessMessage"), "AccessMessage");
    ASSERT_NE(Localized("InUseMessage"), "InUseMessage");
    struct {
        const char* name;
        std::function<void(VirtualPrinter&)> refuse;
        IOReturn code;
        const char* key;
    } cases[] = {
        // What the libusb backend meets: the device node cannot be opened, so
        // control requests and claims fail and the identity cannot be read.
        {"device refused",
         [](VirtualPrinter& p) {
             p.faults().failControl(kIOReturnNotPrivileged).refuseOpen(kIOReturnNotPrivileged);
         },
         kIOReturnNotPrivileged, "AccessMessage"},
        // Identified, but its interface cannot be claimed.
        {"open refused", [](VirtualPrinter& p) { p.faults().refuseOpen(kIOReturnNotPrivileged); },
         kIOReturnNotPrivileged, "AccessMessage"},
        // Identified, but another program (the print system printing) holds it.
        {"held by another program",
         [](VirtualPrinter& p) { p.faults().refuseOpen(kIOReturnExclusiveAccess); }, kIOReturnExclusiveAccess,
         "InUseMessage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        bus.unplugAll();
        plugFillers(bus, 3);
        auto printer = plugPrinter(Model::LM3100, "V2.200");
        c.refuse(*printer);
        WindowRef w = open(4);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));
        EXPECT_EQ(ui::text(w, kText2), Localized(c.key));
        EXPECT_EQ(ui::text(w, kText4), Localized("PowerOnMessage"));
        EXPECT_TRUE(ui::controlVisible(w, kText2));
        // A printer that refuses access is on: the power-on line would mislead.
        EXPECT_EQ(ui::controlVisible(w, kText4), c.code != kIOReturnNotPrivileged);
        EXPECT_FALSE(ui::controlEnabled(w, kUpdate));

        size_t refused = RefusedSteps(bus, *printer, c.code);
        EXPECT_GE(refused, 1u);
        EXPECT_EQ(ui::advanceTimers(2), 2);
        EXPECT_GT(RefusedSteps(bus, *printer, c.code), refused);  // every tick probes again
        EXPECT_EQ(ui::text(w, kText2), Localized(c.key));
        EXPECT_TRUE(bus.log().bulkOut(*printer).empty());

        printer->faults().clear();  // the rule is in place and the printer plugged in again
        EXPECT_EQ(ui::advanceTimers(1), 1);
        EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNeedMessage1", "LM-3100"));
        EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateNeedMessage2", "V2.200", "V2.300"));
        EXPECT_TRUE(ui::controlEnabled(w, kUpdate));
        EXPECT_TRUE(ui::alertsShown().empty());
    }
}

TEST_F(AppTest, AccessTextGoesOnceNoProbeMeetsARefusal) {
    auto stranger = bus.plug(makeOtherMakersPrinter());  // a printer too, whose identity is unknown
    stranger->faults().failControl(kIOReturnNotPrivileged);
    WindowRef w = open(4);
    EXPECT_EQ(ui::text(w, kText2), Localized("AccessMessage"));
    bus.unplug(*stranger);
    ui::advanceTimers(1);
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));
    EXPECT_EQ(ui::text(w, kText2), "");
    // Plugged back with access: identified as another maker's, passed over in silence.
    stranger->faults().clear();
    bus.plug(stranger);
    ui::advanceTimers(2);
    EXPECT_EQ(ui::text(w, kText2), "");
}

TEST_F(AppTest, OtherDevicesRefusingAccessLeaveTheWaitingTextAlone) {
    // Not printers: the walk never asks them anything, whatever they would refuse.
    auto keyboard = bus.plug(makeKeyboard());
    keyboard->faults()
        .failControl(kIOReturnNotPrivileged)
        .refuseOpen(kIOReturnNotPrivileged)
        .failCreateInterface(kIOReturnNotPrivileged);
    WindowRef w = open(4);
    EXPECT_EQ(ui::text(w, kText2), "");
    ui::advanceTimers(2);
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-3100"));
    EXPECT_EQ(ui::text(w, kText2), "");
    plugPrinter(Model::LM3100, "V2.300");
    ui::advanceTimers(1);
    EXPECT_EQ(ui::text(w, kText1), Formatted("VersionMessage", "LM-3100", "V2.300"));
}

TEST_F(AppTest, ClosingTheWindowWhileWaitingEndsTheProgramWithoutAlert) {
    WindowRef w = open(4);
    bool closed = false;
    EXPECT_TRUE(runInLoop([&] { closed = ui::requestClose(w); }));
    EXPECT_FALSE(closed);  // the close is the program's: it ends instead
    EXPECT_TRUE(ui::alertsShown().empty());
}

// ---- Failures at the version decision ----

TEST_F(AppTest, WrongModelCodeShowsModelErrorAndEnds) {
    auto printer = plugPrinter(Model::LM3100, "V2.200");
    printer->setModelCode('0', 'Q');
    bool shownDuringAlert = true;
    bool ended = runInLoop([&] {
        ui::onNextAlert([&](const ui::Alert&) {
            WindowRef w = ui::findWindow("MainWindow");
            shownDuringAlert = w && ui::isVisible(w);
            ui::clickAlertButton("OK");
        });
        open(4);
    });
    EXPECT_TRUE(ended);
    ASSERT_EQ(ui::alertsShown().size(), 1u);
    const ui::Alert a = ui::alertsShown()[0];
    EXPECT_EQ(a.text, Localized("ModelError") + "0 )");
    EXPECT_TRUE(a.stopIcon);
    EXPECT_EQ(a.buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(shownDuringAlert);  // the alert comes before the window
    // No version query after the failed check.
    EXPECT_EQ(bus.log().bulkOut(*printer).size(), 4u);
}

TEST_F(AppTest, FailedExchangesShowTransmitErrorWithTheCodeAndEnd) {
    struct Case {
        const char* name;
        std::function<void(VirtualPrinter&)> arm;
        IOReturn code;
    } cases[] = {
        {"status reply stalls", [](VirtualPrinter& p) { p.faults().stall(kPrinterInEndpoint); },
         kIOUSBPipeStalled},
        {"version reply short", [](VirtualPrinter& p) { p.faults().shortReply(5, When::at(2)); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.unplugAll();
        auto printer = plugPrinter(Model::LM3100, "V2.200");
        c.arm(*printer);
        delete mptrMainWindow;
        mptrMainWindow = nullptr;
        ui::reset();
        ui::useManualTimers(true);
        bool ended = runInLoop([&] {
            ui::onNextAlert([&](const ui::Alert&) { ui::clickAlertButton("OK"); });
            open(4);
        });
        EXPECT_TRUE(ended);
        ASSERT_EQ(ui::alertsShown().size(), 1u);
        EXPECT_EQ(ui::alertsShown()[0].text, Localized("TransmitError") + std::to_string(c.code) + " )");
        WindowRef w = mptrMainWindow->mWindow;
        EXPECT_EQ(ui::text(w, kText1), "");  // no control changed
    }
}

// Under each alert, a plain line in the user's language on what its number
// stands for; ModelError names the code the printer answered and its model.
TEST_F(AppTest, AlertsSayWhatTheirNumberMeansInTheUsersLanguage) {
    struct Case {
        const char* name;
        std::function<void(VirtualPrinter&)> arm;
        std::string key;
        std::string reason;  // the localized key, or for ModelError the formatted one
    } cases[] = {
        {"status reply stalls", [](VirtualPrinter& p) { p.faults().stall(kPrinterInEndpoint); },
         "TransmitError", "ReasonStalled"},
        {"no reply", [](VirtualPrinter& p) { p.faults().dropReply(); }, "TransmitError", "ReasonNoReply"},
        // A reply that came short is told from none, with how much came.
        {"short reply", [](VirtualPrinter& p) { p.faults().shortReply(5); }, "TransmitError",
         "ReasonShortReply"},
        {"access refused at the open",
         [](VirtualPrinter& p) { p.faults().refuseOpen(kIOReturnNotPrivileged, When::at(2)); },
         "TransmitError", "ReasonAccess"},
        // Nothing found because the printer refused its descriptors: refused, not gone.
        {"access refused at the identification",
         [](VirtualPrinter& p) { p.faults().failControl(kIOReturnNotPrivileged, When::from(6)); },
         "TransmitError", "ReasonAccess"},
        {"held by another program",
         [](VirtualPrinter& p) { p.faults().refuseOpen(kIOReturnExclusiveAccess, When::at(2)); },
         "TransmitError", "ReasonInUse"},
        {"another model's code", [](VirtualPrinter& p) { p.setModelCode('0', 'Q'); }, "ModelError",
         "LM-230KS"},
        {"a code of no model", [](VirtualPrinter& p) { p.setModelCode('Z', 0x01); }, "ModelError", ""},
    };
    for (const std::string& language : lmtest::Languages()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language) + ": " + c.name);
            TearDown();
            SetUp();
            lmup::strings::setUserLanguages({language});
            bus.unplugAll();
            auto printer = plugPrinter(Model::LM3100, "V2.200");
            c.arm(*printer);
            runInLoop([&] {
                ui::onNextAlert([&](const ui::Alert&) { ui::clickAlertButton("OK"); });
                open(4);
            });
            ASSERT_EQ(ui::alertsShown().size(), 1u);
            const ui::Alert a = ui::alertsShown()[0];
            EXPECT_EQ(a.text.rfind(Localized(c.key.c_str()), 0), 0u);
            EXPECT_EQ(a.title, Localized("DisplayName"));
            EXPECT_NE(a.title, "lmup");
            // "(Error", the number and ")" are laid out as one unbreakable run.
            const std::string group = a.shown.substr(a.shown.rfind('('));
            EXPECT_EQ(group.find(' '), std::string::npos) << group;
            EXPECT_NE(group.find("\u2060"), std::string::npos) << group;
            std::string expected;
            if (c.reason == "ReasonShortReply") {
                expected = Formatted("ReasonShortReply", 5, 32);
                EXPECT_NE(expected.find('5'), std::string::npos) << expected;
                EXPECT_NE(expected.find("32"), std::string::npos) << expected;
            } else if (c.key != "ModelError") {
                expected = Localized(c.reason.c_str());
                EXPECT_NE(expected, c.reason) << "in the table";
            } else if (!c.reason.empty()) {
                expected = Formatted("ModelReason", "0Q", c.reason.c_str());
            } else {
                expected = Formatted("ModelUnknownReason", "5A 01", "");
            }
            EXPECT_EQ(a.explanation, expected);
            if (std::string(language) == "ja") {
                lmup::strings::setUserLanguages({"en"});
                EXPECT_NE(a.explanation,
                          c.key != "ModelError" ? Localized(c.reason.c_str()) : std::string("?"))
                    << "Japanese, not English";
            }
        }
    }
    lmup::strings::setUserLanguages({"en"});
}

// A serial number with an unpaired surrogate and a version byte outside ASCII:
// the window and the alert's details show them as the code unit and the byte
// they are, never as a stand-in character another printer could share.
TEST_F(AppTest, DetailsNameThePrinterExactly) {
    auto printer = plugPrinter(Model::LM3100,
                               "V2.1\x80"
                               "0");
    printer->setStringDescriptor(kSerialIndex, {8, 3, 'K', 0, 0x00, 0xdc, 'Q', 0});
    WindowRef w = open(4);
    ASSERT_TRUE(ui::alertsShown().empty());
    EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateNeedMessage2", "V2.1\\x800", "V2.300"));
    printer->faults().stall(kPrinterOutEndpoint);
    ui::onNextAlert([&](const ui::Alert&) { ui::clickAlertButton("OK"); });
    ui::press(w, kUpdate);
    ASSERT_EQ(ui::alertsShown().size(), 1u);
    const std::string details = ui::alertsShown()[0].details;
    EXPECT_NE(details.find(Localized("DetailsSerial") + " K\\udc00Q\n"), std::string::npos) << details;
    EXPECT_NE(details.find(Localized("DetailsStored") + " V2.1\\x800\n"), std::string::npos) << details;
    EXPECT_EQ(details.find("\xef\xbf\xbd"), std::string::npos) << details;
}

// Every alert the program raises, in English and Japanese: what a user copies
// from it (select all, Ctrl+C) and what a screen reader is given are its texts
// as composed, and its details tell a support call the program, the printer,
// its versions, the step, the number by name and the file.
TEST_F(AppTest, EveryAlertCopiesAsComposedAndTellsItsDetails) {
    // The folders, as {cwd}, {home}, {usr} and {sys}, are those of each case's fresh start.
    const std::string cwd = "{cwd}", home = "{home}", usr = "{usr}", sys = "{sys}";
    struct Case {
        const char* name;
        const char* stored;                             // the printer's version
        std::function<void(VirtualPrinter&)> arm;       // before the window opens
        std::function<void(VirtualPrinter&)> onUpdate;  // null: the alert comes as the window opens
        std::vector<std::pair<const char*, std::string>> details;  // label key, value; after the place
    };
    for (const std::string& language : lmtest::Languages()) {
        lmup::strings::setUserLanguages({language});
        auto reason = [](const char* key) { return Localized(key); };
        const Case cases[] = {
            {"the status reply stalls",
             "V2.200",
             [](VirtualPrinter& p) { p.faults().stall(kPrinterInEndpoint); },
             nullptr,
             {{"DetailsStep", Localized("StepStatus")},
              {"DetailsError", "TransmitError -536854449 (0xe000404f kIOUSBPipeStalled)"},
              {"DetailsReason", reason("ReasonStalled")}}},
            {"no reply to the version query",
             "V2.200",
             [](VirtualPrinter& p) { p.faults().dropReply(When::at(2)); },
             nullptr,
             {{"DetailsStep", Localized("StepVersion")},
              {"DetailsError", "TransmitError 0"},
              {"DetailsReason", reason("ReasonNoReply")}}},
            {"another model's code",
             "V2.200",
             [](VirtualPrinter& p) { p.setModelCode('0', 'Q'); },
             nullptr,
             {{"DetailsModelCode", "0Q (LM-230KS)"},
              {"DetailsStep", Localized("StepStatus")},
              {"DetailsError", "ModelError 0"},
              {"DetailsReason", Formatted("ModelReason", "0Q", "LM-230KS")}}},
            {"no data file",
             "V2.200",
             [](VirtualPrinter&) {},
             [](VirtualPrinter&) { unlink("lmd3100v.bin"); },
             {{"DetailsStored", "V2.200"},
              {"DetailsTarget", "V2.300"},
              {"DetailsStep", Localized("StepFile")},
              {"DetailsError", "FileError -43 (fnfErr)"},
              {"DetailsReason", Formatted("FileMissingReason", "lmd3100v.bin", CFStringRef(Str(home)),
                                          CFStringRef(Str(cwd + ", " + home + ", " + usr + ", " + sys)))},
              {"DetailsFile", "lmd3100v.bin"},
              {"DetailsFoldersSearched", cwd + ", " + home + ", " + usr + ", " + sys}}},
            {"an empty data file",
             "V2.200",
             [](VirtualPrinter&) {},
             [](VirtualPrinter&) { writeFile("lmd3100v.bin", ""); },
             {{"DetailsStored", "V2.200"},
              {"DetailsTarget", "V2.300"},
              {"DetailsStep", Localized("StepFile")},
              {"DetailsError", "FileError -39 (eofErr)"},
              {"DetailsReason", Formatted("FileEmptyReason", "lmd3100v.bin", CFStringRef(Str(cwd)))},
              {"DetailsFile", "lmd3100v.bin"},
              {"DetailsFolder", cwd}}},
            // OUT transfers of the update: ESC@, status, ESC@, prefix, ESC@, data.
            {"the data cut off",
             "V2.200",
             [](VirtualPrinter&) {},
             [](VirtualPrinter& p) {
                 p.faults().failWrite(kPrinterOutEndpoint, kIOReturnAborted, When::at(6));
             },
             {{"DetailsStored", "V2.200"},
              {"DetailsTarget", "V2.300"},
              {"DetailsStep", Localized("StepData")},
              {"DetailsError", "UpdateError -536870165 (0xe00002eb kIOReturnAborted)"},
              {"DetailsReason", reason("ReasonAborted")},
              {"DetailsFile", "lmd3100v.bin"},
              {"DetailsFolder", cwd}}},
            {"the printer unplugged at the stamp",
             "V1.200",
             [](VirtualPrinter&) {},
             [](VirtualPrinter& p) {
                 p.faults().failWrite(kPrinterOutEndpoint, kIOReturnNotResponding, When::at(8));
             },
             {{"DetailsStored", "V1.200"},
              {"DetailsTarget", "V1.300"},
              {"DetailsStep", Localized("StepStamp")},
              {"DetailsError", "UpdateError -536870163 (0xe00002ed kIOReturnNotResponding)"},
              {"DetailsReason", reason("ReasonUnplugged")},
              {"DetailsFile", "lmd3100v.bin"},
              {"DetailsFolder", cwd}}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language) + ": " + c.name);
            TearDown();
            SetUp();
            const std::pair<std::string, std::string> folders[] = {
                {"{cwd}", folder},
                {"{home}", folder + "/home-data/lmup/data"},
                {"{usr}", folder + "/usr-share/lmup/data"},
                {"{sys}", folder + "/share/lmup/data"}};
            ASSERT_EQ(
                std::system(("mkdir -p '" + folders[1].second + "' '" + folders[3].second + "'").c_str()), 0);
            setenv("XDG_DATA_HOME", (folder + "/home-data").c_str(), 1);
            setenv("XDG_DATA_DIRS", (folder + "/usr-share:" + folder + "/share/").c_str(), 1);
            lmup::strings::setUserLanguages({language});
            bus.unplugAll();
            auto printer = plugPrinter(Model::LM3100, c.stored);
            c.arm(*printer);
            std::string copied[3], spoken[3];
            ui::onNextAlert([&](const ui::Alert&) {
                for (auto part :
                     {ui::AlertPart::Message, ui::AlertPart::Explanation, ui::AlertPart::Details}) {
                    copied[int(part)] = ui::copyFromAlert(part);
                    spoken[int(part)] = ui::spokenFromAlert(part);
                }
                ui::clickAlertButton("OK");
            });
            if (c.onUpdate) {
                WindowRef w = open(4);
                c.onUpdate(*printer);
                ui::press(w, kUpdate);
            } else {
                runInLoop([&] { open(4); });
            }
            ASSERT_EQ(ui::alertsShown().size(), 1u);
            const ui::Alert a = ui::alertsShown()[0];
            EXPECT_EQ(copied[0], a.text);
            EXPECT_EQ(copied[1], a.explanation);
            EXPECT_EQ(copied[2], a.details);
            EXPECT_EQ(spoken[0], a.text);
            EXPECT_EQ(spoken[1], a.explanation);
            EXPECT_EQ(spoken[2], a.details);
            EXPECT_EQ(a.detailsButton, Localized("ShowDetailsButton"));

            std::string details = Localized("DetailsProgram") + " lmup " LMUP_VERSION_TEXT "\n" +
                                  Localized("DetailsModel") + " LM-3100\n";
            const std::string place = Localized("DetailsPlace") + " 1-1\n";
            bool placed = false;
            for (const auto& [label, value] : c.details) {
                if (!placed && std::string(label) != "DetailsModelCode") {
                    details += Localized("DetailsSerial") + " KS0000001\n" + place;
                    placed = true;
                }
                details += Localized(label) + " " + value + "\n";
            }
            details.pop_back();
            for (const auto& [key, value] : folders) {
                for (size_t at; (at = details.find(key)) != std::string::npos;)
                    details.replace(at, key.size(), value);
            }
            EXPECT_EQ(a.details, details);
            if (std::string(language) == "ja") {
                EXPECT_EQ(Localized("DetailsModel"), "選択した機種:");
            }
        }
    }
    lmup::strings::setUserLanguages({"en"});
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
}

// While waiting, an LM printer of another model on the cable is named on the
// second line; it is never opened, and the line empties once it goes.
TEST_F(AppTest, AnotherModelOnTheCableIsNamedWhileWaiting) {
    WindowRef w = open(1);  // LM-110 chosen
    EXPECT_EQ(ui::text(w, kText2), "");
    auto other = plugPrinter(Model::LM3100, "V2.200");
    bus.log().clear();
    ui::advanceTimers(1);
    EXPECT_EQ(ui::text(w, kText2), Formatted("OtherModelMessage", "LM-3100", "LM-110"));
    EXPECT_EQ(ui::text(w, kText1), Formatted("AcquiringMessage", "LM-110"));
    ui::advanceTimers(1);
    EXPECT_EQ(ui::text(w, kText2), Formatted("OtherModelMessage", "LM-3100", "LM-110"));
    EXPECT_TRUE(bus.log().bulkOut(*other).empty()) << "never written to";
    EXPECT_TRUE(bus.log().ofKind(WireKind::Open).empty()) << "never claimed";

    bus.unplug(*other);
    ui::advanceTimers(1);
    EXPECT_EQ(ui::text(w, kText2), "");

    auto foreign = std::shared_ptr<VirtualPrinter>(makeOtherMakersPrinter());
    bus.plug(foreign);
    ui::advanceTimers(1);
    EXPECT_EQ(ui::text(w, kText2), "") << "another maker's printer is not an LM model";

    plugPrinter(Model::LM110, "V1.400");
    ui::advanceTimers(1);
    EXPECT_TRUE(gConnect);
    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNeedMessage1", "LM-110"));
}

// ---- The version decision ----

struct VersionCase {
    int index;
    const char* model;
    const char* stored;  // six bytes
    bool updateNeeded;
    const char* target;
    const char* shown = nullptr;  // the stored version as the window shows it, where it says
};

class VersionDecision : public AppTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionDecision, ComparesSixBytesByUnsignedValue) {
    const VersionCase& c = GetParam();
    auto printer = std::make_shared<WatchedPrinter>(std::string_view(c.model), '0', 'O');
    const CModelRow* row = ModelRowByIndex(c.index);
    printer->setModelCode(UInt8(row->modelCode[0]), UInt8(row->modelCode[1]));
    printer->setVersion(std::string_view(c.stored, 6));
    bus.plug(printer);
    WindowRef w = open(c.index);
    ASSERT_TRUE(ui::alertsShown().empty());
    EXPECT_EQ(ui::controlEnabled(w, kUpdate) && ui::controlVisible(w, kUpdate), c.updateNeeded);
    EXPECT_EQ(ui::controlVisible(w, kOK), !c.updateNeeded);
    EXPECT_EQ(ui::controlVisible(w, kText3), !c.updateNeeded);
    EXPECT_EQ(std::string(mptrMainWindow->mTargetVersion), c.target);
    EXPECT_EQ(mptrMainWindow->mPrinterVersion[7], '\0');
    // Bytes outside ASCII as the bytes they are, never a stand-in character.
    if (c.shown) {
        EXPECT_EQ(ui::text(w, c.updateNeeded ? kText2 : kText1),
                  c.updateNeeded ? Formatted("UpdateNeedMessage2", c.shown, c.target)
                                 : Formatted("VersionMessage", c.model, c.shown));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionDecision,
                         ::testing::Values(VersionCase{1, "LM-110", "V1.500", false, "V1.500"},
                                           VersionCase{1, "LM-110", "V1.400", true, "V1.500"},
                                           VersionCase{1, "LM-110", "V2.000", false, "V1.500"},
                                           VersionCase{6, "LM-140", "V1.500", false, "V1.200"},
                                           VersionCase{4, "LM-3100", "V1.300", false, "V1.300"},
                                           VersionCase{4, "LM-3100", "V2.200", true, "V2.300", "V2.200"},
                                           VersionCase{3, "LM-230KS", "V1.600", false, "V1.500"},
                                           VersionCase{3, "LM-230KS", "V2.100", true, "V2.200"},
                                           VersionCase{3, "LM-230KS", "v2.100", false, "V1.500"},
                                           VersionCase{2, "LM-120", "V1.  0", true, "V1.500"},
                                           VersionCase{2, "LM-120",
                                                       "V1.\x80"
                                                       "00",
                                                       false, "V1.500", "V1.\\x8000"},
                                           VersionCase{5, "LM-130", "V1.5\0\0", true, "V1.500",
                                                       "V1.5\\x00\\x00"}));

// ---- The update ----

TEST_F(AppTest, UpdateSendsPrefixFileAndStampThenReportsCompletion) {
    auto printer = plugPrinter(Model::LM3100, "V2.200");
    WindowRef w = open(4);
    ASSERT_TRUE(ui::controlEnabled(w, kUpdate));
    bus.log().clear();
    printer->seen.clear();
    ASSERT_TRUE(ui::press(w, kUpdate));
    EXPECT_TRUE(ui::alertsShown().empty());

    std::string file = StandIn("lmd3100v.bin", 3000);
    EXPECT_EQ(
        bus.log().bulkOut(*printer),
        (std::vector<Bytes>{hexBytes("1b 40"), hexBytes("1b 69 53"), hexBytes("1b 40"),
                            hexBytes("1b 69 61 01"), hexBytes("1b 40"), Bytes(file.begin(), file.end()),
                            hexBytes("1b 40"), hexBytes("1b 69 61 01 55 0b 03 10 07 56 32 2e 33 30 30 20 20"),
                            hexBytes("1b 40"), hexBytes("1b 69 61 01 55 0b 04 10")}));
    EXPECT_EQ(printer->version(), "V2.300");

    // The bar at each transfer: 0 during the status check, 5 at the prefix,
    // 35 at the data, which takes it to 89 for the stamp, 90 for the check of
    // what the printer now holds, then hidden.
    // The message line says what is under way: sending up to the stamp, then
    // asking the printer what it stored.
    std::vector<int> bars;
    std::vector<std::string> messages;
    for (auto& s : printer->seen) {
        EXPECT_TRUE(s.shown);
        bars.push_back(s.bar);
        messages.push_back(s.message);
    }
    EXPECT_EQ(bars, (std::vector<int>{0, 0, 5, 5, 35, 35, 89, 89, 90, 90}));
    const std::string sending = Localized("ProgressMessage"), checking = Localized("ProgressCheckingMessage");
    EXPECT_NE(sending, checking);
    EXPECT_EQ(messages, (std::vector<std::string>{sending, sending, sending, sending, sending, sending,
                                                  sending, sending, checking, checking}));
    WindowRef progress = ui::findWindow("ProgressBarWindow");
    EXPECT_EQ(ui::value(progress, kBar), 90);
    EXPECT_FALSE(ui::isVisible(progress));

    EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateCompleteMessage1", "LM-3100", "V2.300"));
    EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateConfirmedMessage", "V2.300"));
    EXPECT_TRUE(ui::controlVisible(w, kText3));
    EXPECT_FALSE(ui::controlVisible(w, kText4));
    EXPECT_FALSE(ui::controlVisible(w, kUpdate));
    EXPECT_TRUE(ui::controlVisible(w, kOK));
}

TEST_F(AppTest, DataFileAndStampFollowTheStoredVersion) {
    struct {
        Model model;
        int index;
        const char* stored;
        const char* file;
        const char* stamp;
    } rows[] = {
        {Model::LM230KS, 3, "V2.100", "lmd2300v.bin", "V2.200"},
        {Model::LM230KS, 3, "V1.400", "lmd2300.bin", "V1.500"},
        {Model::LM3100, 4, "V1.200", "lmd3100v.bin", "V1.300"},
        {Model::LM120, 2, "V1.000", "lmd1100.bin", "V1.500"},
        {Model::LM3200W, 8, "V1.100", "lmd3200.bin", "V1.200"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        TearDown();
        SetUp();
        bus.unplugAll();
        auto printer = plugPrinter(r.model, r.stored);
        WindowRef w = open(r.index);
        ASSERT_TRUE(ui::press(w, kUpdate));
        ASSERT_TRUE(ui::alertsShown().empty());
        ASSERT_EQ(printer->dataBlocks().size(), 1u);
        std::string file = StandIn(r.file, 3000);
        EXPECT_EQ(printer->dataBlocks()[0].bytes, Bytes(file.begin(), file.end()));
        EXPECT_EQ(printer->version(), r.stamp);
    }
}

// The data file is looked for in the working directory, then
// $XDG_DATA_HOME/lmup/data, then lmup/data under each of $XDG_DATA_DIRS; the
// first folder that holds it wins. What cannot be sent is named with its
// folder and what is wrong, and nothing but the status check reaches the
// printer.
TEST_F(AppTest, DataFileIsFoundInTheDataFoldersOrItsProblemNamed) {
    const std::string name = "lmd3100v.bin";
    struct Row {
        const char* what;
        std::function<void(const std::string& home, const std::string& sys)> arrange;
        OSErr code;            // 0: the update completes
        std::string reason;    // the alert's line, "{home}" and "{sys}" for the folders
        std::string sentFrom;  // for a completed update: the folder whose file was sent
    };
    const Row rows[] = {
        // The folders one per line.
        {"missing everywhere", [&](auto&, auto&) { unlink(name.c_str()); }, -43,
         name +
             " is in none of these folders:\n{cwd}\n{home}\n{usr}\n{sys}\nPut it in {home} (no administrator "
             "rights needed).",
         ""},
        {"empty", [&](auto&, auto&) { writeFile(name, ""); }, -39,
         name + " in {cwd} is empty. Copy the file there again.", ""},
        {"a FIFO, refused without waiting for a writer",
         [&](auto&, auto&) {
             unlink(name.c_str());
             ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
         },
         -1302,
         name + " in {cwd} is not an ordinary file (it is a folder, a pipe or a device). Put the data file "
                "itself there.",
         ""},
        {"a folder",
         [&](auto&, auto&) {
             unlink(name.c_str());
             mkdir(name.c_str(), 0700);
         },
         -1302,
         name + " in {cwd} is not an ordinary file (it is a folder, a pipe or a device). Put the data file "
                "itself there.",
         ""},
        // Sparse: a length past the signed 32-bit count, without the disk space.
        {"over 2 GiB", [&](auto&, auto&) { ASSERT_EQ(truncate(name.c_str(), 0x80000000LL), 0); }, -1310,
         name + " in {cwd} is 2 GiB or larger, too large for a paper data file.", ""},
        {"in the user's data folder",
         [&](const std::string& home, auto&) {
             unlink(name.c_str());
             writeFile(home + "/" + name, StandIn("home", 3000));
         },
         0, "", "home"},
        {"in the second of the system folders",
         [&](auto&, const std::string& sys) {
             unlink(name.c_str());
             writeFile(sys + "/" + name, StandIn("sys", 3000));
         },
         0, "", "sys"},
        {"the working directory first",
         [&](const std::string& home, const std::string& sys) {
             writeFile(name, StandIn("cwd", 3000));
             writeFile(home + "/" + name, StandIn("home", 3000));
             writeFile(sys + "/" + name, StandIn("sys", 3000));
         },
         0, "", "cwd"},
        {"an empty file in the first folder is not passed over",
         [&](const std::string& home, auto&) {
             writeFile(name, "");
             writeFile(home + "/" + name, StandIn("home", 3000));
         },
         -39, name + " in {cwd} is empty. Copy the file there again.", ""},
        {"empty in the user's data folder",
         [&](const std::string& home, auto&) {
             unlink(name.c_str());
             writeFile(home + "/" + name, "");
         },
         -39, name + " in {home} is empty. Copy the file there again.", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        const std::string home = folder + "/home-data/lmup/data", usr = folder + "/usr-share/lmup/data",
                          sys = folder + "/share/lmup/data";
        ASSERT_EQ(std::system(("mkdir -p '" + home + "' '" + sys + "'").c_str()), 0);
        setenv("XDG_DATA_HOME", (folder + "/home-data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (folder + "/usr-share:" + folder + "/share/").c_str(), 1);
        bus.unplugAll();
        auto printer = plugPrinter(Model::LM3100, "V2.200");
        WindowRef w = open(4);
        r.arrange(home, sys);
        bus.log().clear();
        if (r.code == 0) {
            ASSERT_TRUE(ui::press(w, kUpdate));
            EXPECT_TRUE(ui::alertsShown().empty());
            const std::string sent = StandIn(r.sentFrom, 3000);
            ASSERT_EQ(bus.log().bulkOut(*printer).size(), 10u);
            EXPECT_EQ(bus.log().bulkOut(*printer)[5], Bytes(sent.begin(), sent.end()));
        } else {
            std::vector<ui::Alert> alerts = answerAlerts([&] { ui::press(w, kUpdate); }, 1);
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].text, Localized("FileError") + std::to_string(r.code) + " )");
            std::string reason = r.reason;
            for (auto [key, value] : {std::pair<std::string, std::string>{"{cwd}", folder},
                                      {"{home}", home},
                                      {"{usr}", usr},
                                      {"{sys}", sys}}) {
                for (size_t at; (at = reason.find(key)) != std::string::npos;)
                    reason.replace(at, key.size(), value);
            }
            EXPECT_EQ(alerts[0].explanation, reason);
            // Only the status check reached the printer.
            EXPECT_EQ(bus.log().bulkOut(*printer),
                      (std::vector<Bytes>{hexBytes("1b 40"), hexBytes("1b 69 53")}));
            EXPECT_FALSE(ui::isVisible(ui::findWindow("ProgressBarWindow")));
            EXPECT_TRUE(ui::controlEnabled(w, kUpdate));
        }
    }
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
}

// A file this user may not read; root reads it all the same.
TEST_F(AppTest, UnreadableDataFileIsNamed) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    auto printer = plugPrinter(Model::LM3100, "V2.200");
    WindowRef w = open(4);
    ASSERT_EQ(chmod("lmd3100v.bin", 0), 0);
    std::vector<ui::Alert> alerts = answerAlerts([&] { ui::press(w, kUpdate); }, 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, Localized("FileError") + "-54 )");
    EXPECT_EQ(alerts[0].explanation,
              "You may not read lmd3100v.bin in " + folder + ". Check the file's permissions.");
}

// A printer that takes the data block over many ticks: the bar climbs from 35
// toward 89 as the bytes go, never back, and the printer still gets one block.
TEST_F(AppTest, ProgressFollowsTheDataBlockAndNeverGoesBack) {
    auto printer = plugPrinter(Model::LM3100, "V2.200");
    WindowRef w = open(4);
    std::vector<int> values;
    std::vector<std::string> lines;  // the bytes line, as the bar moves during the data
    WindowRef progress = ui::findWindow("ProgressBarWindow");
    ui::watchValue(progress, kBar, [&](int v) {
        values.push_back(v);
        if (v > 35 && v < 90) lines.push_back(ui::text(progress, ControlID{FourCC("lmUP"), 130}));
    });
    printer->faults().slowWrite(kPrinterOutEndpoint, 100);  // 3000 bytes over 30 ticks
    bus.log().clear();
    ASSERT_TRUE(ui::press(w, kUpdate));
    EXPECT_TRUE(ui::alertsShown().empty());
    EXPECT_EQ(printer->version(), "V2.300");
    EXPECT_EQ(bus.log().bulkOut(*printer).size(), 10u);  // the data block is one transfer
    std::string file = StandIn("lmd3100v.bin", 3000);
    EXPECT_EQ(bus.log().bulkOut(*printer)[5], Bytes(file.begin(), file.end()));

    ASSERT_GE(values.size(), 10u);
    EXPECT_EQ(values.front(), 5);
    EXPECT_EQ(values.back(), 90);
    int between = 0;
    for (size_t i = 1; i < values.size(); ++i) {
        EXPECT_GT(values[i], values[i - 1]) << "at " << i;
        if (values[i] > 35 && values[i] < 89) ++between;
    }
    EXPECT_GE(between, 8) << "the bar moves while the data goes";
    EXPECT_NE(std::find(values.begin(), values.end(), 89), values.end());

    // One line for every piece of 100 bytes, each already there when the bar moves.
    std::vector<std::string> expected;
    for (int sent = 100; sent <= 3000; sent += 100)
        expected.push_back(sent < 1000 ? std::to_string(sent) + " bytes of 3 KB"
                                       : std::to_string(sent / 1000) + " KB of 3 KB");
    EXPECT_EQ(expected, lines);
}

// Counts that come late, fewer bytes than the bar already shows, leave it
// where it is: during the data block it only moves forward.
TEST_F(AppTest, ProgressArrivingOutOfOrderNeverMovesTheBarBack) {
    auto printer = plugPrinter(Model::LM3100, "V2.200");
    WindowRef w = open(4);
    std::vector<int> values;
    bool late = false;
    ui::watchValue(ui::findWindow("ProgressBarWindow"), kBar, [&](int v) {
        values.push_back(v);
        if (!late && v >= 60) {  // past the middle of the data block
            late = true;
            lmup::usb::reportWriteProgress(300, 3000);
            lmup::usb::reportWriteProgress(0, 3000);
        }
    });
    printer->faults().slowWrite(kPrinterOutEndpoint, 100);  // 3000 bytes over 30 ticks
    ASSERT_TRUE(ui::press(w, kUpdate));
    EXPECT_TRUE(ui::alertsShown().empty());
    EXPECT_EQ(printer->version(), "V2.300");
    EXPECT_TRUE(late);
    for (size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]) << "at " << i;
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 90);
}

// ---- The update as one transaction ----

// Takes the version stamp but stores it only when asked for its version the
// n-th time after it (never, with 0).
class StoresTheStampLate : public VirtualPrinter {
public:
    StoresTheStampLate(Model model, int storedAtQuery) : VirtualPrinter(model), mStoredAt(storedAtQuery) {}
    int queriesAfterStamp = 0;

protected:
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override {
        const Bytes b(data, data + length);
        if (b.size() == 17 && Bytes(b.begin(), b.begin() + 9) == hexBytes("1b 69 61 01 55 0b 03 10 07")) {
            mPending.assign(b.begin() + 9, b.begin() + 15);
            const std::string kept = version();
            VirtualPrinter::bulkOut(interface, endpoint, data, length);
            setVersion(kept);
            return;
        }
        if (!mPending.empty() && b == hexBytes("1b 69 61 01 55 0b 04 10") && ++queriesAfterStamp == mStoredAt)
            setVersion(mPending);
        VirtualPrinter::bulkOut(interface, endpoint, data, length);
    }

private:
    int mStoredAt;
    std::string mPending;
};

size_t Count(const Bus& bus, const Device& device, WireKind kind) {
    size_t n = 0;
    for (const WireEntry& e : bus.log().of(device)) n += e.kind == kind && e.ok();
    return n;
}

// After the stamp, on the connection it still holds, the window asks the
// printer which version it holds: what it says is what the window tells.
// From the update's status check to that answer the printer is claimed once
// and given back once, whatever the outcome.
TEST_F(AppTest, TheUpdateHoldsThePrinterOnceAndTellsWhatItThenHolds) {
    enum class Told { kConfirmed, kOldVersion, kNoAnswer };
    struct {
        const char* name;
        int storedAtQuery;  // 0: never
        bool answersTheCheck;
        Told told;
        int queries;
        UInt64 waitTicks;  // beyond the exchanges' own pacing waits
    } cases[] = {
        {"stored at once", 1, true, Told::kConfirmed, 1, 0},
        {"stored by the third ask", 3, true, Told::kConfirmed, 3, 2 * 30},
        {"never stored", 0, true, Told::kOldVersion, 5, 4 * 30},
        {"no answer to the check", 1, false, Told::kNoAnswer, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        bus.unplugAll();
        auto printer = std::make_shared<StoresTheStampLate>(Model::LM3100, c.storedAtQuery);
        printer->setVersion("V2.200");
        bus.plug(printer);
        WindowRef w = open(4);
        ASSERT_TRUE(ui::controlEnabled(w, kUpdate));
        // Replies of the update: its status check, then the check after the stamp.
        if (!c.answersTheCheck) printer->faults().dropReply(When::at(2));
        bus.log().clear();
        const UInt64 before = clock.elapsed();
        ASSERT_TRUE(ui::press(w, kUpdate));
        const UInt64 ticks = clock.elapsed() - before;

        EXPECT_TRUE(ui::alertsShown().empty()) << ui::alertsShown()[0].text;
        EXPECT_EQ(printer->queriesAfterStamp, c.queries);
        EXPECT_EQ(Count(bus, *printer, WireKind::Open), 1u) << bus.log().dump();
        EXPECT_EQ(Count(bus, *printer, WireKind::Close), 1u);
        EXPECT_FALSE(printer->isOpen(printer->printerInterface()));
        // The device descriptor is asked for once: the printer is identified at
        // the status check and not again.
        size_t described = 0;
        for (const WireEntry& e : bus.log().of(*printer))
            described += e.kind == WireKind::Control && e.setup.wValue == 0x0100 && e.setup.bRequest == 6;
        EXPECT_EQ(described, 1u);
        // The status check, the three sends (three waits each) and the checks
        // (six each; an unanswered one five and its eleven reads), and half a
        // second between asks.
        const UInt64 checkWaits = c.answersTheCheck ? UInt64(6 * c.queries) : 16u;
        EXPECT_EQ(ticks, 6 + 9 + checkWaits + c.waitTicks);
        EXPECT_FALSE(ui::isVisible(ui::findWindow("ProgressBarWindow")));

        switch (c.told) {
            case Told::kConfirmed:
                EXPECT_EQ(printer->version(), "V2.300");
                EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateCompleteMessage1", "LM-3100", "V2.300"));
                EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateConfirmedMessage", "V2.300"));
                break;
            case Told::kOldVersion:
                EXPECT_EQ(printer->version(), "V2.200");
                EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateNotStoredMessage1", "LM-3100"));
                EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateNotStoredMessage2", "V2.200", "V2.300"));
                break;
            case Told::kNoAnswer:
                EXPECT_EQ(ui::text(w, kText1), Formatted("UpdateUncheckedMessage1", "LM-3100", "V2.300"));
                EXPECT_EQ(ui::text(w, kText2), Formatted("UpdateUncheckedMessage2"));
                break;
        }
        // Only a printer that still reports the old version is offered the update again.
        const bool again = c.told == Told::kOldVersion;
        EXPECT_EQ(ui::controlEnabled(w, kUpdate) && ui::controlVisible(w, kUpdate), again);
        EXPECT_EQ(ui::controlVisible(w, kOK), !again);
        EXPECT_EQ(ui::controlVisible(w, kText4), again);
    }
}

// While a slow data block goes out the window keeps running its events: the
// bar repaints and posted work runs at least every 6 ticks (a tenth of a
// second), but neither a second Update, nor a tick's probe, nor an arrival
// starts anything; a quit request then ends the program once the update,
// which it does not cut off, has ended.
TEST_F(AppTest, EventsRunDuringALongDataBlockAndStartNothing) {
    auto printer = plugPrinter(Model::LM3100, "V2.200");
    std::vector<UInt32> ranAt;
    std::vector<int> barsSeen;
    bool ended = runInLoop([&] {
        WindowRef w = open(4);
        ASSERT_TRUE(ui::controlEnabled(w, kUpdate));
        WindowRef progress = ui::findWindow("ProgressBarWindow");
        printer->faults().slowWrite(kPrinterOutEndpoint, 50);  // 3000 bytes over 60 ticks
        auto during = std::make_shared<std::function<void()>>();
        *during = [&, progress, w, weak = std::weak_ptr<std::function<void()>>(during)] {
            const int bar = ui::value(progress, kBar);
            if (!ui::isVisible(progress)) return;
            if (bar > 35 && bar < 89) {
                ranAt.push_back(clock.now());
                barsSeen.push_back(bar);
                if (ranAt.size() == 3) {
                    ui::press(w, kUpdate);
                    ui::advanceTimers(1.0);
                    myArrivalHandler(nullptr);
                }
                if (ranAt.size() == 5) ui::deliverQuitRequest();
            }
            if (auto again = weak.lock()) ui::post(*again);
        };
        ui::post(*during);
        ui::press(w, kUpdate);
        // The posted work holds the last reference once the update is over.
        EXPECT_EQ(printer->version(), "V2.300");
    });
    EXPECT_TRUE(ended) << "the quit request ended the program";
    EXPECT_TRUE(ui::alertsShown().empty());
    ASSERT_GE(ranAt.size(), 5u);
    for (size_t i = 1; i < ranAt.size(); ++i) EXPECT_LE(UInt32(ranAt[i] - ranAt[i - 1]), 6u) << i;
    for (size_t i = 1; i < barsSeen.size(); ++i) EXPECT_GE(barsSeen[i], barsSeen[i - 1]);
    // One update: one status check, one prefix, one block, one stamp.
    const auto commands = printer->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), Command::VersionStamp), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), Command::DataBlock), 1);
    EXPECT_EQ(Count(bus, *printer, WireKind::Open), 4u);  // probe, status, version query, the update
}

// A click on Update that the window system queues during a slow data block
// waits with the rest of the user's input until the update is over, and is
// acted on then: the first stamp was not stored, so Update stayed active, and
// the click starts the second update, which is.
TEST_F(AppTest, AClickQueuedDuringTheDataIsActedOnOnlyAfterTheUpdate) {
    auto printer = plugPrinter(Model::LM3100, "V2.200");
    bool queued = false;
    size_t blocksAfterTheFirst = 0;
    runInLoop([&] {
        WindowRef w = open(4);
        ASSERT_TRUE(ui::controlEnabled(w, kUpdate));
        WindowRef progress = ui::findWindow("ProgressBarWindow");
        printer->faults().slowWrite(kPrinterOutEndpoint, 50);  // 3000 bytes over 60 ticks
        printer->faults().ignoreStamp(When::at(1));
        auto during = std::make_shared<std::function<void()>>();
        *during = [&, w, progress, weak = std::weak_ptr<std::function<void()>>(during)] {
            const int bar = ui::value(progress, kBar);
            if (!queued && ui::isVisible(progress) && bar > 35 && bar < 89)
                queued = ui::queueClick(w, kUpdate);
            if (!queued)
                if (auto again = weak.lock()) ui::post(*again);
        };
        ui::post(*during);
        ui::press(w, kUpdate);
        blocksAfterTheFirst = printer->dataBlocks().size();
    });
    EXPECT_TRUE(queued);
    EXPECT_EQ(blocksAfterTheFirst, 1u) << "the click was not acted on inside the update";
    const auto commands = printer->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), Command::VersionStamp), 2);
    EXPECT_EQ(printer->dataBlocks().size(), 2u);
    EXPECT_EQ(printer->version(), "V2.300");
}

// A stop signal during an update (the terminal that started the program
// closed, the session ending) is a quit request: the update runs to its end,
// and the alert it ends with is not left waiting for a user who has gone; the
// program ends.
TEST_F(AppTest, AStopSignalDuringAnUpdateLeavesNoAlertWaiting) {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ui::reset();
        auto printer = plugPrinter(Model::LM3100, "V2.200");
        // Shared with the posted work, which may run once more after this row.
        auto raised = std::make_shared<bool>(false);
        bool ended = runInLoop([&] {
            WindowRef w = open(4);
            ASSERT_TRUE(ui::controlEnabled(w, kUpdate));
            WindowRef progress = ui::findWindow("ProgressBarWindow");
            printer->faults().slowWrite(kPrinterOutEndpoint, 50);  // 3000 bytes over 60 ticks
            // The update's eighth write on the pipe, the stamp, meets a halted pipe.
            printer->faults().stall(kPrinterOutEndpoint, When::at(8));
            auto during = std::make_shared<std::function<void()>>();
            *during = [raised, signal, progress, weak = std::weak_ptr<std::function<void()>>(during)] {
                const int bar = ui::value(progress, kBar);
                if (!*raised && ui::isVisible(progress) && bar > 35 && bar < 89) {
                    *raised = true;
                    std::raise(signal);
                }
                if (*raised) return;
                if (auto again = weak.lock()) ui::post(*again);
            };
            ui::post(*during);
            ui::press(w, kUpdate);
        });
        EXPECT_TRUE(*raised);
        EXPECT_TRUE(ended) << "the quit request ended the program";
        EXPECT_TRUE(ui::alertsShown().empty()) << ui::alertsShown().front().text;
        ASSERT_EQ(printer->dataBlocks().size(), 1u);
        EXPECT_EQ(printer->dataBlocks().front().length, 3000u) << "the data went whole";
        EXPECT_EQ(printer->version(), "V2.200");
        lmtest::endProgram();
        bus.unplug(*printer);
    }
}

// A printer that takes nothing: the write ends after 5 s of test time with the
// time-out code, however large the block; the stamp is never sent.
TEST_F(AppTest, StuckPrinterFailsTheUpdateAfterFiveSeconds) {
    writeFile("lmd3100v.bin", StandIn("lmd3100v.bin", 4u << 20));
    auto printer = plugPrinter(Model::LM3100, "V2.200");
    WindowRef w = open(4);
    // OUT transfers of the update: ESC@, status, ESC@, prefix, ESC@, data.
    printer->faults().slowWrite(kPrinterOutEndpoint, 0, When::at(6));
    const UInt64 before = clock.elapsed();
    std::vector<ui::Alert> alerts = answerAlerts([&] { ui::press(w, kUpdate); }, 1);
    const UInt64 ticks = clock.elapsed() - before;
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, Localized("UpdateError") + std::to_string(kIOUSBTransactionTimeout) + " )");
    EXPECT_EQ(alerts[0].explanation, Localized("ReasonTimeout"));
    EXPECT_GE(ticks, 300u);
    EXPECT_LT(ticks, 330u) << "5 s and the exchanges' pacing, not a limit growing with the length";
    EXPECT_EQ(printer->version(), "V2.200");
    EXPECT_TRUE(ui::controlEnabled(w, kUpdate));
}

TEST_F(AppTest, SendFailingMidwayCanBeRunAgain) {
    auto printer = plugPrinter(Model::LM3100, "V2.200");
    WindowRef w = open(4);
    bus.log().clear();
    // OUT transfers of the update: ESC@, status, ESC@, prefix, ESC@, data...
    printer->faults().failWrite(kPrinterOutEndpoint, kIOReturnAborted, When::at(6));
    bool visibleDuringAlert = false;
    ui::onNextAlert([&](const ui::Alert&) {
        visibleDuringAlert = ui::isVisible(ui::findWindow("ProgressBarWindow"));
        ui::clickAlertButton("OK");
    });
    ui::press(w, kUpdate);
    ASSERT_EQ(ui::alertsShown().size(), 1u);
    EXPECT_EQ(ui::alertsShown()[0].text, Localized("UpdateError") + std::to_string(kIOReturnAborted) + " )");
    EXPECT_TRUE(visibleDuringAlert);
    EXPECT_FALSE(ui::isVisible(ui::findWindow("ProgressBarWindow")));  // hidden once dismissed
    EXPECT_EQ(printer->version(), "V2.200");                           // no stamp sent
    EXPECT_TRUE(ui::controlEnabled(w, kUpdate));

    printer->faults().clear();
    ASSERT_TRUE(ui::press(w, kUpdate));
    EXPECT_EQ(ui::alertsShown().size(), 1u);
    EXPECT_EQ(printer->version(), "V2.300");
    EXPECT_FALSE(ui::controlVisible(w, kUpdate));
}

TEST_F(AppTest, StatusCheckFailingAtUpdateSendsNoBlock) {
    auto printer = plugPrinter(Model::LM3100, "V2.200");
    WindowRef w = open(4);
    bus.unplug(*printer);
    std::vector<ui::Alert> alerts = answerAlerts([&] { ui::press(w, kUpdate); }, 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, Localized("TransmitError") + "0 )");
    EXPECT_FALSE(ui::isVisible(ui::findWindow("ProgressBarWindow")));
}

// ---- Start-up and the selection dialog ----

TEST_F(AppTest, ChoosingAModelOpensItsWindow) {
    plugPrinter(Model::LM230KS, "V2.200");
    int result = -1;
    std::string title;
    bool dialogHidden = false;
    ui::post([&] {
        WindowRef dialog = ui::findWindow("SelectDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(ui::isVisible(dialog));
        EXPECT_EQ(ui::value(dialog, kPopup), 3);  // the one LM printer on the cable
        std::vector<std::string> catalogue;       // the pop-up lists the catalogue, by selection index
        for (int index = 1; const CModelRow* row = ModelRowByIndex(index); ++index)
            catalogue.push_back(row->modelName);
        EXPECT_EQ(ui::items(dialog, kPopup), catalogue);
        EXPECT_TRUE(ui::choose(dialog, kPopup, 1));
        EXPECT_TRUE(ui::choose(dialog, kPopup, 3));
        EXPECT_EQ(ui::findWindow("MainWindow"), nullptr);  // choosing alone does nothing
        EXPECT_TRUE(ui::press(dialog, kSelectOK));
        dialogHidden = !ui::isVisible(dialog);
        WindowRef w = ui::findWindow("MainWindow");
        title = w ? ui::title(w) : "";
        ui::deliverQuitRequest();
    });
    result = lmupMain();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(dialogHidden);
    EXPECT_EQ(title, Formatted("WindowTitle", "LM-230KS"));
    EXPECT_EQ(std::string(mptrMainWindow->mModelName), "LM-230KS");
}

// The dialog preselects the model of a lone LM printer whose descriptors name
// it, from descriptor reads alone; anything else leaves the first item.
TEST_F(AppTest, DialogPreselectsTheOneLmPrinterOnTheCable) {
    struct Case {
        const char* what;
        std::vector<std::function<std::shared_ptr<VirtualPrinter>()>> plug;
        int preselected;
    } cases[] = {
        {"nothing on the cable", {}, 1},
        {"one LM-3100", {[] { return makePrinter(Model::LM3100); }}, 4},
        {"one LM-150W beside another maker's printer",
         {[] { return makePrinter(Model::LM150W); }, [] { return makeOtherMakersPrinter(); }},
         7},
        {"two LM printers",
         {[] { return makePrinter(Model::LM3100); }, [] { return makePrinter(Model::LM110); }},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        bus.unplugAll();
        for (const auto& make : c.plug) bus.plug(make());
        bus.log().clear();
        int shown = -1;
        ui::post([&] {
            shown = ui::value(ui::findWindow("SelectDialog"), kPopup);
            ui::deliverQuitRequest();
        });
        EXPECT_EQ(lmupMain(), 0);
        EXPECT_EQ(shown, c.preselected);
        for (const WireEntry& e : bus.log().entries()) {
            EXPECT_NE(int(e.kind), int(WireKind::Open)) << "nothing is claimed";
            EXPECT_NE(int(e.kind), int(WireKind::BulkOut)) << "no command is sent";
            if (e.kind == WireKind::Control) {
                EXPECT_EQ(e.setup.bRequest, 6) << "descriptor reads only";
            }
        }
    }
}

TEST_F(AppTest, QuitRequestInTheDialogEndsMain) {
    ui::post([] { ui::deliverQuitRequest(); });
    EXPECT_EQ(lmupMain(), 0);
    EXPECT_EQ(mptrMainWindow, nullptr);
}

TEST_F(AppTest, MissingInterfaceFileEndsMainWithItsCode) {
    lmup::resources::setRoot(folder + "/nothing-here");
    int result = lmupMain();
    lmup::resources::setRoot("");
    EXPECT_NE(result, 0);
    EXPECT_EQ(ui::findWindow("SelectDialog"), nullptr);
}

TEST_F(AppTest, IndexOutsideTheCatalogueMakesNoWindow) {
    int past = 1;  // the first index after the catalogue's last row
    while (ModelRowByIndex(past)) ++past;
    for (int index : {0, past, -1}) {
        CMainWindow* w = new CMainWindow(index);
        EXPECT_EQ(w->mWindow, nullptr);
        EXPECT_EQ(mptrMainWindow, nullptr);
        delete w;
    }
    EXPECT_EQ(bus.log().size(), 0u);
}

}  // namespace
