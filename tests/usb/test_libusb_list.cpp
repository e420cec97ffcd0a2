// lmup --list on the libusb backend against emulated printers: a line per
// printer, a printer this user may not open, and nothing on the wire but the
// status request and the version query.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ticks/ticks.h"
#include "platform/usb/libusb_backend.h"
#include "simulator/devices.h"
#include "src/CCommandLine.h"
#include "src/CListCommand.h"
#include "tests/usb/usbdevfs.h"

using namespace lmup::sim;
using lmup::usbdevfs::EmulatedBus;

namespace {

TEST(LibusbList, OneLinePerPrinterAndOnlyStatusAndVersionOnTheWire) {
    EmulatedBus emu;
    ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    lmup::ticks::TestClock clock;  // pacing waits take no time
    // The order of plugging gives the places in the expected text: this one is at 1-2, the next at
    // 1-3, the refused one at 1-4.
    auto needs = emu.plug(makePrinter(Model::LM3100));
    needs->setVersion("V2.200");
    auto current = emu.plug(makePrinter(Model::LM140));
    current->setVersion("V1.200");
    // The LM-3100 keeps the default KS0000001, so a serial of its own tells this printer's line
    // apart.
    current->setSerialNumber("KS0000002");
    auto refused = emu.plug(makePrinter(Model::LM110));
    emu.plug(makeOtherMakersPrinter());
    ASSERT_TRUE(emu.refuseAccess(*refused));

    IOReturn why = kIOReturnSuccess;
    auto backend = lmup::usb::LibusbBackend::create(&why);
    ASSERT_NE(backend, nullptr) << std::hex << why;
    // Only a raw pointer is handed over; `backend` still owns the object and has to outlive the
    // listing.
    lmup::usb::setBackend(backend.get());
    std::string out, err;
    int status = ListPrinters(false, &out, &err);
    // Unset before the reset below, or the registered pointer would dangle once the backend is
    // destroyed.
    lmup::usb::setBackend(nullptr);
    backend.reset();
    EXPECT_TRUE(emu.allowAccess(*refused));

    // A printer that refuses access gets its line in the output but does not make the listing
    // fail.
    EXPECT_EQ(status, 0) << err;
    // Three lines for four plugged printers: the other maker's is left out.
    EXPECT_EQ(out,
              "LM-3100  serial KS0000001  at 1-2  stored V2.200  target V2.300  update needed\n"
              "LM-140  serial KS0000002  at 1-3  stored V1.200  target V1.200  up to date\n"
              "printer  at 1-4  access refused: install the udev rule 70-lmup.rules and plug the printer in "
              "again (see lmup(1), UDEV RULE)\n");
    const Bytes init = hexBytes("1b 40"), statusRequest = hexBytes("1b 69 53");
    const Bytes prefixedQuery = hexBytes("1b 69 61 01 55 0b 04 10");
    for (const auto& printer : {needs, current})
        EXPECT_EQ(emu.log().bulkOut(*printer, true),
                  (std::vector<Bytes>{init, statusRequest, init, prefixedQuery}))
            << emu.log().dump();
    EXPECT_EQ(emu.log().bulkOut(*refused, true), std::vector<Bytes>{});
    // Two readable printers times four transfers makes 8, so the other maker's printer was sent
    // nothing either.
    EXPECT_EQ(emu.log().bulkOutCount(), 8u);
}

}  // namespace
