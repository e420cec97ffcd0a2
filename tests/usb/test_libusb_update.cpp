// lmup --update --yes --json on the libusb backend against emulated printers:
// the exact results, each printer's bulk OUT exactly the update's bytes, and
// another maker's printer left alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/ticks/ticks.h"
#include "platform/usb/libusb_backend.h"
#include "simulator/devices.h"
#include "src/CUpdateCommand.h"
#include "tests/data_file.h"
#include "tests/printer_bytes.h"
#include "tests/update_run.h"
#include "tests/usb/usbdevfs.h"

using namespace lmup::sim;
using lmtest::Stamp;
using lmup::usbdevfs::EmulatedBus;

namespace {

// The fake devices, the backend and the data folder are all set up first, then one update run goes
// over them. The backend and the files are taken down before the first EXPECT, so a failed check
// leaves neither behind. The wire log belongs to the emulated bus, which is why it can still be
// read after the backend is gone.
TEST(LibusbUpdate, TwoPrintersUpdatedWithTheUpdatesBytesAndExactResults) {
    EmulatedBus emu;
    ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    lmup::ticks::TestClock clock;  // pacing waits take no time
    char folder[] = "/tmp/lmup-libusb-update-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The bytes written are kept, to be compared with what reaches the printer. The two files
    // differ in length, 5000 and 3000, so data sent to the wrong model fails the comparison.
    const Bytes lm3100 =
        lmtest::WriteDataFile(std::string(folder) + "/lmd3100v.bin", lmtest::DataBytes(5000, 17, 3));
    const Bytes lm140 =
        lmtest::WriteDataFile(std::string(folder) + "/lmd1400.bin", lmtest::DataBytes(3000, 17, 7));

    // The order of plugging decides the places in the expected JSON: the bus numbers devices from
    // 2, so this printer is at 1-2 and the next at 1-3.
    auto first = emu.plug(makePrinter(Model::LM3100));
    first->setVersion("V2.200");
    auto second = emu.plug(makePrinter(Model::LM140));
    second->setVersion("V1.100");
    second->setSerialNumber("KS0000002");
    auto other = emu.plug(makeOtherMakersPrinter());

    IOReturn why = kIOReturnSuccess;
    auto backend = lmup::usb::LibusbBackend::create(&why);
    ASSERT_NE(backend, nullptr) << std::hex << why;
    lmup::usb::setBackend(backend.get());
    CUpdateRequest request;
    request.yes = true;
    request.json = true;
    request.dataFolder = folder;
    const lmtest::UpdateRun run = lmtest::RunUpdate(request);
    const int status = run.status;
    const std::string &results = run.out, &progress = run.err;
    // Taken out of the global setting before the backend is destroyed, so that no pointer to a
    // dead object stays there.
    lmup::usb::setBackend(nullptr);
    backend.reset();
    std::remove((std::string(folder) + "/lmd3100v.bin").c_str());
    std::remove((std::string(folder) + "/lmd1400.bin").c_str());
    std::remove(folder);

    EXPECT_EQ(status, 0) << progress;
    EXPECT_EQ(
        results,
        "[\n"
        "  {\"model\":\"LM-3100\",\"serial\":\"KS0000001\",\"place\":\"1-2\",\"status\":\"update needed\","
        "\"stored\":\"V2.200\",\"target\":\"V2.300\",\"update_needed\":true,\"result\":\"updated\","
        "\"reported\":\"V2.300\"},\n"
        "  {\"model\":\"LM-140\",\"serial\":\"KS0000002\",\"place\":\"1-3\",\"status\":\"update needed\","
        "\"stored\":\"V1.100\",\"target\":\"V1.200\",\"update_needed\":true,\"result\":\"updated\","
        "\"reported\":\"V1.200\"}\n"
        "]\n");
    const Bytes init = hexBytes("1b 40"), statusRequest = hexBytes("1b 69 53");
    const Bytes query = hexBytes("1b 69 61 01 55 0b 04 10"), prefix = hexBytes("1b 69 61 01");
    // The query goes out twice: once before the data, and again after the stamp, when the printer
    // already holds the new version.
    auto update = [&](const Bytes& data, const char* target) {
        return std::vector<Bytes>{init,   statusRequest, init, query, init,          statusRequest, init,
                                  prefix, init,          data, init,  Stamp(target), init,          query};
    };
    EXPECT_EQ(emu.log().bulkOut(*first, true), update(lm3100, "V2.300")) << emu.log().dump();
    EXPECT_EQ(emu.log().bulkOut(*second, true), update(lm140, "V1.200")) << emu.log().dump();
    EXPECT_EQ(emu.log().bulkOut(*other, true), std::vector<Bytes>{});
    EXPECT_EQ(first->version(), "V2.300");
    EXPECT_EQ(second->version(), "V1.200");
}

}  // namespace
