// The whole program on the libusb backend, against an emulated LM-3100: chosen
// in the selection dialog, found, its version read, updated with the data file,
// and the data received unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/strings/strings.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "simulator/devices.h"
#include "tests/program_texts.h"
#include "tests/usb/usbdevfs.h"

int lmupMain();  // the program's main(), built for the tests under this name

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;
using namespace lmtest;

namespace {

// Past the backend's 1 MiB write pieces, and not a whole number of packets.
Bytes DataFile() {
    Bytes b((3u << 19) + 7);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 2654435761u) >> 13);
    return b;
}

class Folder {
public:
    Folder() {
        char tmpl[] = "/tmp/lmup-libusb-app-XXXXXX";
        if (mkdtemp(tmpl)) mPath = tmpl;
        if (!getcwd(mOld, sizeof mOld)) mOld[0] = '\0';
        if (!mPath.empty() && chdir(mPath.c_str()) != 0) mPath.clear();
    }
    ~Folder() {
        std::error_code ec;
        if (mOld[0] && chdir(mOld) == 0 && !mPath.empty()) std::filesystem::remove_all(mPath, ec);
    }
    bool ok() const { return !mPath.empty(); }

private:
    std::string mPath;
    char mOld[4096] = {};
};

TEST(LibusbApp, FindsTheLM3100ReadsItsVersionAndUpdatesIt) {
    lmup::usbdevfs::EmulatedBus emu;
    ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    Folder folder;
    ASSERT_TRUE(folder.ok());
    const Bytes data = DataFile();
    std::ofstream("lmd3100v.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));

    // On the bus before the program starts libusb; fillers around it.
    emu.plug(makeKeyboard());
    auto other = emu.plug(makePrinter(Model::LM230KS));
    auto printer = emu.plug(makePrinter(Model::LM3100));
    printer->setVersion("V2.200");
    emu.plug(makeMassStorage());

    lmup::ticks::TestClock clock(500);  // the link's pacing waits take no time
    lmup::strings::setUserLanguages({"en"});
    ui::reset();
    ui::useManualTimers(true);

    std::string offered1, offered2, completed;
    bool updateEnabled = false;
    std::vector<Bytes> beforeUpdate;
    ui::post([&] {
        WindowRef dialog = ui::findWindow("SelectDialog");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(ui::choose(dialog, kPopup, 4));  // LM-3100
        ASSERT_TRUE(ui::press(dialog, kSelectOK));
        WindowRef w = ui::findWindow("MainWindow");
        ASSERT_NE(w, nullptr);
        offered1 = ui::text(w, kText1);
        offered2 = ui::text(w, kText2);
        updateEnabled = ui::controlEnabled(w, kUpdate);
        beforeUpdate = emu.log().bulkOut(*printer);
        if (updateEnabled) ui::press(w, kUpdate);
        completed = ui::text(w, kText1);
        ui::deliverQuitRequest();
    });
    EXPECT_EQ(lmupMain(), 0);

    EXPECT_TRUE(ui::alertsShown().empty()) << ui::alertsShown()[0].text;
    EXPECT_EQ(offered1, Formatted("UpdateNeedMessage1", "LM-3100"));
    EXPECT_EQ(offered2, Formatted("UpdateNeedMessage2", "V2.200", "V2.300"));
    EXPECT_TRUE(updateEnabled);
    EXPECT_EQ(completed, Formatted("UpdateCompleteMessage1", "LM-3100", "V2.300"));
    EXPECT_EQ(printer->version(), "V2.300");

    // Probe, status and version query before the update; status, prefix,
    // data and stamp in it, each exchange opened with ESC @.
    const Bytes init = hexBytes("1b 40"), status = hexBytes("1b 69 53");
    EXPECT_EQ(beforeUpdate, (std::vector<Bytes>{init, hexBytes("00"), init, status, init,
                                                hexBytes("1b 69 61 01 55 0b 04 10")}));
    std::vector<Bytes> out = emu.log().bulkOut(*printer);
    ASSERT_EQ(out.size(), 15u) << emu.log().dump();
    EXPECT_EQ(std::vector<Bytes>(out.begin() + 6, out.begin() + 11),
              (std::vector<Bytes>{init, status, init, hexBytes("1b 69 61 01"), init}));
    EXPECT_EQ(std::vector<Bytes>(out.begin() + 13, out.end()),
              (std::vector<Bytes>{init, hexBytes("1b 69 61 01 55 0b 03 10 07 56 32 2e 33 30 30 20 20")}));

    // The file goes out in the backend's pieces, and arrives as it is.
    EXPECT_EQ(out[11].size(), 1u << 20);
    Bytes received;
    for (const auto& block : printer->dataBlocks())
        received.insert(received.end(), block.bytes.begin(), block.bytes.end());
    EXPECT_EQ(printer->dataBlocks().size(), 2u);
    EXPECT_TRUE(received == data) << received.size() << " bytes received of " << data.size();

    // The other model was identified and passed over, never written to.
    EXPECT_TRUE(emu.log().bulkOut(*other).empty());
    EXPECT_EQ(emu.driver(*printer, 0), "usblp");
}

// The printer's device node refuses this user: the window waits, says so on
// its second line, keeps probing, and connects once access is granted.
TEST(LibusbApp, APrinterThatRefusesAccessIsNamedUntilAccessIsGranted) {
    lmup::usbdevfs::EmulatedBus emu;
    ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    emu.plug(makeKeyboard());
    auto printer = emu.plug(makePrinter(Model::LM3100));
    printer->setVersion("V2.200");
    ASSERT_TRUE(emu.refuseAccess(*printer));

    lmup::ticks::TestClock clock(500);
    lmup::strings::setUserLanguages({"en"});
    ui::reset();
    ui::useManualTimers(true);

    std::string waiting1, waiting2, stillWaiting2, granted1, granted2;
    bool allowed = false;
    std::vector<Bytes> sentWhileRefused;
    ui::post([&] {
        WindowRef dialog = ui::findWindow("SelectDialog");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(ui::choose(dialog, kPopup, 4));
        ASSERT_TRUE(ui::press(dialog, kSelectOK));
        WindowRef w = ui::findWindow("MainWindow");
        ASSERT_NE(w, nullptr);
        waiting1 = ui::text(w, kText1);
        waiting2 = ui::text(w, kText2);
        ui::advanceTimers(3);
        stillWaiting2 = ui::text(w, kText2);
        sentWhileRefused = emu.log().bulkOut(*printer);
        allowed = emu.allowAccess(*printer);
        ui::advanceTimers(1);
        granted1 = ui::text(w, kText1);
        granted2 = ui::text(w, kText2);
        ui::deliverQuitRequest();
    });
    EXPECT_EQ(lmupMain(), 0);

    EXPECT_TRUE(ui::alertsShown().empty()) << ui::alertsShown()[0].text;
    EXPECT_EQ(waiting1, Formatted("AcquiringMessage", "LM-3100"));
    EXPECT_EQ(waiting2, Formatted("AccessMessage"));
    EXPECT_NE(waiting2, "AccessMessage") << "the key has a text";
    EXPECT_EQ(stillWaiting2, waiting2);
    EXPECT_TRUE(sentWhileRefused.empty());
    EXPECT_TRUE(allowed);
    EXPECT_EQ(granted1, Formatted("UpdateNeedMessage1", "LM-3100"));
    EXPECT_EQ(granted2, Formatted("UpdateNeedMessage2", "V2.200", "V2.300"));
}

}  // namespace
