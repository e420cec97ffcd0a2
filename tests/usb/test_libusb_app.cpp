// The whole program on the libusb backend, against an emulated LM-3100: chosen
// in the selection dialog, found, its version read, updated with the data file,
// and the data received unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/strings/strings.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "simulator/devices.h"
#include "tests/program_texts.h"
#include "tests/usb/usbdevfs.h"
#include "tests/working_folder.h"

int lmupMain();  // the program's main(), built for the tests under this name

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;
using namespace lmtest;

namespace {

// LM-3100 picked in the selection dialog and OK pressed: its main window, or
// null when any of that failed.
WindowRef OpenLm3100Window() {
    WindowRef dialog = ui::findWindow("SelectDialog");
    if (!dialog || !ui::choose(dialog, kPopup, 4) || !ui::press(dialog, kSelectOK)) return nullptr;
    return ui::findWindow("MainWindow");
}

struct KernelEventAt {
    std::string what;
    size_t at;
};

// Many of the backend's 64 KiB write pieces, and not a whole number of packets.
Bytes DataFile() {
    Bytes b((3u << 19) + 7);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 2654435761u) >> 13);
    return b;
}

// The printer driver's comings and goings on interface 0 while the wire log
// grew past `from` up to `to`.
std::vector<KernelEventAt> DriverEvents(const lmup::usbdevfs::EmulatedBus& emu, const Device& device,
                                        size_t from, size_t to) {
    std::vector<KernelEventAt> out;
    for (const lmup::usbdevfs::KernelEvent& e : emu.kernelEvents(device))
        if ((e.what == "detach usblp 0" || e.what == "attach usblp 0") && e.wirePosition > from &&
            e.wirePosition <= to)
            out.push_back({e.what, e.wirePosition});
    return out;
}

// Position in the wire log of the last bulk-out transfer to the device.
size_t LastWriteAt(const WireLog& log, const Device& device) {
    size_t at = 0;
    const auto& entries = log.entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == WireKind::BulkOut && entries[i].device == device.busId()) at = i;
    return at;
}

// From the update's status check to its last write the printer is claimed
// once, with its driver off (no other program's job can slip in), and given
// back once, after it; the driver is back after.
void ExpectHeldOnceForTheUpdate(lmup::usbdevfs::EmulatedBus& emu, const Device& printer, size_t updateStart,
                                size_t updateEnd) {
    auto events = DriverEvents(emu, printer, updateStart, updateEnd);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].what, "detach usblp 0");
    EXPECT_EQ(events[1].what, "attach usblp 0");
    EXPECT_GT(events[1].at, LastWriteAt(emu.bus().log(), printer));
    EXPECT_EQ(emu.driver(printer, 0), "usblp");
    std::vector<size_t> claims, releases;
    for (const lmup::usbdevfs::KernelEvent& e : emu.kernelEvents(printer)) {
        if (e.wirePosition <= updateStart || e.wirePosition > updateEnd) continue;
        if (e.what == "claim 0") claims.push_back(e.wirePosition);
        if (e.what == "release 0") releases.push_back(e.wirePosition);
    }
    ASSERT_EQ(claims.size(), 1u);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_GT(releases[0], LastWriteAt(emu.bus().log(), printer));
}

TEST(LibusbApp, FindsTheLM3100ReadsItsVersionAndUpdatesIt) {
    lmup::usbdevfs::EmulatedBus emu;
    ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    lmtest::WorkingFolder folder("libusb-app");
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
    size_t updateStart = 0, updateEnd = 0;
    std::vector<int> bar;
    ui::post([&] {
        WindowRef w = OpenLm3100Window();
        ASSERT_NE(w, nullptr);
        ui::watchValue(ui::findWindow("ProgressBarWindow"), kBar, [&](int v) { bar.push_back(v); });
        offered1 = ui::text(w, kText1);
        offered2 = ui::text(w, kText2);
        updateEnabled = ui::controlEnabled(w, kUpdate);
        beforeUpdate = emu.log().bulkOut(*printer);
        updateStart = emu.log().size();
        if (updateEnabled) ui::press(w, kUpdate);
        updateEnd = emu.log().size();
        completed = ui::text(w, kText1);
        ui::deliverQuitRequest();
    });
    EXPECT_EQ(lmupMain(), 0);

    EXPECT_EQ(ui::refusedCalls(), 0) << "the program was called from another thread";
    EXPECT_TRUE(ui::alertsShown().empty()) << ui::alertsShown()[0].text;
    EXPECT_EQ(offered1, Formatted("UpdateNeedMessage1", "LM-3100"));
    EXPECT_EQ(offered2, Formatted("UpdateNeedMessage2", "V2.200", "V2.300"));
    EXPECT_TRUE(updateEnabled);
    EXPECT_EQ(completed, Formatted("UpdateCompleteMessage1", "LM-3100", "V2.300"));
    EXPECT_EQ(printer->version(), "V2.300");

    // Probe, status and version query before the update; status, prefix,
    // data, stamp and the check of the version in it, each exchange begun
    // with ESC @.
    const Bytes init = hexBytes("1b 40"), status = hexBytes("1b 69 53");
    EXPECT_EQ(beforeUpdate, (std::vector<Bytes>{init, hexBytes("00"), init, status, init,
                                                hexBytes("1b 69 61 01 55 0b 04 10")}));
    std::vector<Bytes> out = emu.log().bulkOut(*printer);
    const size_t piece = 64u << 10, pieces = (data.size() + piece - 1) / piece;
    ASSERT_EQ(out.size(), 15 + pieces) << emu.log().dump();
    EXPECT_EQ(std::vector<Bytes>(out.begin() + 6, out.begin() + 11),
              (std::vector<Bytes>{init, status, init, hexBytes("1b 69 61 01"), init}));
    EXPECT_EQ(std::vector<Bytes>(out.begin() + 11 + long(pieces), out.end()),
              (std::vector<Bytes>{init, hexBytes("1b 69 61 01 55 0b 03 10 07 56 32 2e 33 30 30 20 20"), init,
                                  hexBytes("1b 69 61 01 55 0b 04 10")}));

    // The file goes out in the backend's pieces, and arrives as it is.
    EXPECT_EQ(out[11].size(), piece);
    Bytes received;
    for (const auto& block : printer->dataBlocks())
        received.insert(received.end(), block.bytes.begin(), block.bytes.end());
    EXPECT_EQ(printer->dataBlocks().size(), pieces);
    EXPECT_TRUE(received == data) << received.size() << " bytes received of " << data.size();

    // The bar climbs with the backend's pieces as they go, never back: the
    // program hears of them from libusb alone, never from the device's side.
    int between = 0;
    for (size_t i = 1; i < bar.size(); ++i) {
        EXPECT_GT(bar[i], bar[i - 1]) << "at " << i;
        if (bar[i] > 35 && bar[i] < 89) ++between;
    }
    EXPECT_GE(between, 10) << "the bar moves while the data goes";

    // The other model was identified and passed over, never written to.
    EXPECT_TRUE(emu.log().bulkOut(*other).empty());
    ExpectHeldOnceForTheUpdate(emu, *printer, updateStart, updateEnd);
}

// Two LM-3100s: the window's printer (A) is unplugged as its data block starts.
// The update fails with its alert; the other (B), though of the same model,
// receives nothing and is never claimed; A plugged in again is brought up to date.
TEST(LibusbApp, AnUpdateReachesOnlyTheWindowsPrinter) {
    lmup::usbdevfs::EmulatedBus emu;
    ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    lmtest::WorkingFolder folder("libusb-app");
    ASSERT_TRUE(folder.ok());
    const Bytes data(3000, 0x5a);
    std::ofstream("lmd3100v.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));

    auto a = emu.plug(makePrinter(Model::LM3100));
    a->setVersion("V2.200");
    auto b = emu.plug(makePrinter(Model::LM3100));
    b->setSerialNumber("KS0000002");
    b->setVersion("V2.200");

    lmup::ticks::TestClock clock(500);
    lmup::strings::setUserLanguages({"en"});
    ui::reset();
    ui::useManualTimers(true);

    bool offered = false;
    std::string again;
    ui::post([&] {
        WindowRef w = OpenLm3100Window();
        ASSERT_NE(w, nullptr);
        offered = ui::controlEnabled(w, kUpdate);
        // Writes of the update: ESC @ and status, ESC @ and prefix, ESC @, data.
        a->faults().unplugAt(kPrinterOutEndpoint, 6);
        if (offered) ui::press(w, kUpdate);
        emu.settle();
        a->faults().clear();
        emu.plug(a);
        ui::press(w, kUpdate);
        again = ui::text(w, kText1);
        ui::deliverQuitRequest();
    });
    EXPECT_EQ(lmupMain(), 0);

    EXPECT_EQ(ui::refusedCalls(), 0) << "the program was called from another thread";
    ASSERT_TRUE(offered);
    auto alerts = ui::alertsShown();
    ASSERT_EQ(alerts.size(), 1u) << emu.log().dump();
    EXPECT_EQ(alerts[0].text, Localized("UpdateError") + std::to_string(kIOReturnNoDevice) + " )");
    EXPECT_EQ(again, Formatted("UpdateCompleteMessage1", "LM-3100", "V2.300"));
    EXPECT_EQ(a->version(), "V2.300");
    EXPECT_TRUE(emu.log().bulkOut(*b, true).empty()) << emu.log().dump();
    EXPECT_EQ(b->version(), "V2.200");
    // B was never claimed either: its strings name another serial number.
    for (const lmup::usbdevfs::KernelEvent& e : emu.kernelEvents(*b))
        EXPECT_NE(e.what, "claim 0") << e.wirePosition;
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
        WindowRef w = OpenLm3100Window();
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

    EXPECT_EQ(ui::refusedCalls(), 0) << "the program was called from another thread";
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

// Plugged in while the window waits: libusb's hot-plug event, handled on the
// event loop, probes at once; the one-second timer never fires here.
TEST(LibusbApp, APrinterPluggedInWhileTheWindowWaitsConnectsWithoutATick) {
    lmup::usbdevfs::EmulatedBus emu;
    ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    emu.plug(makeKeyboard());

    lmup::ticks::TestClock clock(500);
    lmup::strings::setUserLanguages({"en"});
    ui::reset();
    ui::useManualTimers(true);

    std::string waiting1, connected1, connected2;
    std::vector<Bytes> sent;
    ui::post([&] {
        WindowRef w = OpenLm3100Window();
        ASSERT_NE(w, nullptr);
        waiting1 = ui::text(w, kText1);
        auto printer = emu.plug(makePrinter(Model::LM3100));
        printer->setVersion("V2.200");
        // libusb learns of it on its own thread: wait for the loop to hear.
        for (int i = 0; i < 500 && ui::text(w, kText1) == waiting1; ++i) {
            ui::processEvents();
            usleep(10000);
        }
        connected1 = ui::text(w, kText1);
        connected2 = ui::text(w, kText2);
        sent = emu.log().bulkOut(*printer);
        ui::deliverQuitRequest();
    });
    EXPECT_EQ(lmupMain(), 0);

    EXPECT_EQ(ui::refusedCalls(), 0) << "the program was called from another thread";
    EXPECT_TRUE(ui::alertsShown().empty()) << ui::alertsShown()[0].text;
    EXPECT_EQ(waiting1, Formatted("AcquiringMessage", "LM-3100"));
    EXPECT_EQ(connected1, Formatted("UpdateNeedMessage1", "LM-3100"));
    EXPECT_EQ(connected2, Formatted("UpdateNeedMessage2", "V2.200", "V2.300"));
    const Bytes init = hexBytes("1b 40");
    EXPECT_EQ(sent, (std::vector<Bytes>{init, hexBytes("00"), init, hexBytes("1b 69 53"), init,
                                        hexBytes("1b 69 61 01 55 0b 04 10")}));
}

}  // namespace
