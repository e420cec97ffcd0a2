// The window's update and lmup --update --yes send a printer the same bytes,
// for every model and both data files of the LM-230KS; and the window's
// events running through the update's pacing waits change neither the bytes
// nor the waits, and start nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CMainWindow.h"
#include "src/CUpdateCommand.h"
#include "src/CUsb.h"
#include "tests/program_end.h"
#include "tests/program_texts.h"
#include "tests/ui/ui_test.h"

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;

namespace {

// Each row of the table is played twice against a new virtual printer on one simulated bus: first
// by pressing the window's update button, then by calling UpdatePrinters. Both runs must leave the
// printer at the row's target version, and their bulk-out transfers, read from the bus log, must
// be equal. The log is shared, so it is cleared before each recording, and the first printer is
// unplugged before the second run.
const char* const kDataFiles[] = {"lmd1100.bin", "lmd1300.bin",  "lmd1400.bin",  "lmd1500.bin",
                                  "lmd2300.bin", "lmd2300v.bin", "lmd3100v.bin", "lmd3200.bin"};

class SameBytes : public UiFolderTest {
protected:
    SameBytes() : UiFolderTest("same-bytes"), installed(bus), clock(500) {}

    void SetUp() override {
        // A fatal failure in the base SetUp returns only from that function; the macro makes this
        // one return too, before it writes files.
        ASSERT_NO_FATAL_FAILURE(UiFolderTest::SetUp());
        // Each file its own bytes, so that a wrong file choice shows.
        size_t seed = 1;
        for (const char* name : kDataFiles) {
            std::string bytes;
            // The first file gets 2007 bytes starting with 11, the eighth 2056 starting with 88,
            // so both length and content differ.
            for (size_t i = 0; i < 2000 + seed * 7; ++i) bytes += char((i * 29 + seed * 11) & 0xff);
            std::ofstream(name, std::ios::binary) << bytes;
            ++seed;
        }
    }
    void TearDown() override {
        // Also covers a test body left early by a failed ASSERT, before its own endProgram.
        lmtest::endProgram();
        UiFolderTest::TearDown();
    }

    std::shared_ptr<VirtualPrinter> plug(Model model, const char* version) {
        auto p = makePrinter(model);
        p->setVersion(version);
        p->setSerialNumber("KS0000001");
        return bus.plug(p);
    }

    Bus bus;
    // Declared after bus, which it is built from: members are destroyed in reverse order, so bus
    // outlives it.
    InstalledBus installed;
    lmup::ticks::TestClock clock;
};

TEST_F(SameBytes, TheCommandSendsWhatTheWindowSends) {
    // LM230KS has two rows because its target depends on the stored version: V2.100 goes to
    // V2.200, but V1.400 to V1.500.
    const struct {
        Model model;
        int index;
        const char* stored;
        const char* target;
    } rows[] = {
        {Model::LM110, 1, "V1.000", "V1.500"},   {Model::LM120, 2, "V1.400", "V1.500"},
        {Model::LM230KS, 3, "V2.100", "V2.200"}, {Model::LM230KS, 3, "V1.400", "V1.500"},
        {Model::LM3100, 4, "V2.200", "V2.300"},  {Model::LM130, 5, "V1.000", "V1.500"},
        {Model::LM140, 6, "V1.100", "V1.200"},   {Model::LM150W, 7, "V1.000", "V1.200"},
        {Model::LM3200W, 8, "V1.100", "V1.200"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.index) + " " + row.stored);
        bus.unplugAll();
        auto byWindow = plug(row.model, row.stored);
        new CMainWindow(row.index);
        ASSERT_TRUE(mptrMainWindow && ui::controlEnabled(mptrMainWindow->mWindow, lmtest::kUpdate))
            << bus.log().dump();
        // Drops what opening the window exchanged, so that only the update's own transfers are
        // compared.
        bus.log().clear();
        ASSERT_TRUE(ui::press(mptrMainWindow->mWindow, lmtest::kUpdate));
        ASSERT_TRUE(ui::alertsShown().empty());
        const std::vector<Bytes> window = bus.log().bulkOut(*byWindow, true);
        EXPECT_EQ(byWindow->version(), row.target);
        lmtest::endProgram();

        bus.unplugAll();
        bus.log().clear();
        auto byCommand = plug(row.model, row.stored);
        CUpdateRequest request;
        request.yes = true;
        FILE* sink = std::fopen("/dev/null", "w");
        const int status = UpdatePrinters(request, {sink, sink, sink, false, false});
        std::fclose(sink);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(byCommand->version(), row.target);
        std::vector<Bytes> command = bus.log().bulkOut(*byCommand, true);
        // The command's own check first: as --list asks, ESC @, the status
        // request, ESC @, the version query; then the update.
        ASSERT_GE(command.size(), 4u);
        EXPECT_EQ(command[1], hexBytes("1b 69 53"));
        // The size check above keeps this erase in range. Of six transfers, for example, the last
        // two would remain to be compared in order.
        command.erase(command.begin(), command.begin() + 4);
        EXPECT_EQ(command, window) << bus.log().dump();
    }
}

TEST_F(SameBytes, WorkPostedDuringTheUpdateRunsInItsWaitsAndStartsNothing) {
    std::shared_ptr<VirtualPrinter> second;
    auto update = [&](bool withWork, int* runs) {
        bus.unplugAll();
        auto printer = plug(Model::LM3100, "V2.200");
        new CMainWindow(4);
        EXPECT_TRUE(mptrMainWindow && ui::controlEnabled(mptrMainWindow->mWindow, lmtest::kUpdate));
        bus.log().clear();
        // Each run asks for a second update, lets the one-second timer tick
        // and plugs in a printer: all of it must be ignored while the update runs.
        bool updating = true;
        std::function<void()> work = [&] {
            if (!updating) return;
            ++*runs;
            ui::press(mptrMainWindow->mWindow, lmtest::kUpdate);
            ui::advanceTimers(1.0);
            if (*runs == 3) {
                second = plug(Model::LM3100, "V2.200");
                second->setSerialNumber("KS0000002");
            }
            ui::post(work);
        };
        if (withWork) ui::post(work);
        const UInt64 before = clock.elapsed();
        EXPECT_TRUE(ui::press(mptrMainWindow->mWindow, lmtest::kUpdate));
        const UInt64 waits = clock.elapsed() - before;
        updating = false;
        EXPECT_TRUE(ui::alertsShown().empty());
        EXPECT_EQ(printer->version(), "V2.300");
        std::vector<Bytes> sent = bus.log().bulkOut(*printer, true);
        ui::processEvents();  // the last posted run, after the update
        lmtest::endProgram();
        return std::make_pair(sent, waits);
    };
    int none = 0, runs = 0;
    const auto plain = update(false, &none);
    const auto busy = update(true, &runs);
    EXPECT_EQ(busy.first, plain.first);
    EXPECT_EQ(busy.second, plain.second);
    // At least once in each pacing wait of the update.
    EXPECT_GE(UInt64(runs), plain.second) << "the work ran " << runs << " times";
    ASSERT_TRUE(second);
    EXPECT_TRUE(bus.log().bulkOut(*second, true).empty()) << bus.log().dump();
}

}  // namespace
