// The program's trace (--verbose): one update of the printer through the traced
// backend, each transfer one line, decoded as the virtual printer's wire log is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "platform/trace/traced_backend.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "simulator/wire_trace.h"
#include "src/CUsb.h"

using namespace lmup::sim;

namespace {

TEST(TracedBackend, OneUpdateLineByLineAsTheWireLogDecodesIt) {
    Bus bus;
    InstalledBus installed(bus);
    lmup::ticks::TestClock clock;
    plugFillers(bus, 2);
    auto printer = bus.plug(makePrinter(Model::LM3100));
    printer->setVersion("V2.200");
    bus.log().clear();

    std::vector<std::string> lines;
    lmup::trace::TracedBackend traced(&lmup::usb::backend(),
                                      [&](const std::string& line) { lines.push_back(line); });
    lmup::usb::setBackend(&traced);

    // The exchanges of the window: connection, status, version, then the update.
    CUsb usb;
    usb.SetDeviceInf(CFSTR("Kestrova"), CFSTR("LM-3100"), CFSTR(""));
    UInt8 reply[32] = {};
    const UInt8 query[] = {0x1B, 0x69, 0x61, 0x01, 0x55, 0x0B, 0x04, 0x10};
    const UInt8 prefix[] = {0x1B, 0x69, 0x61, 0x01};
    const UInt8 stamp[] = {0x1B, 0x69, 0x61, 0x01, 0x55, 0x0B, 0x03, 0x10, 0x07,
                           'V',  '2',  '.',  '3',  '0',  '0',  0x20, 0x20};
    std::vector<UInt8> data(3000, 0x5A);
    EXPECT_EQ(usb.TestComm(), kUsbSuccess);
    EXPECT_EQ(usb.GetStatus(reply), kUsbSuccess);
    EXPECT_EQ(usb.GetSettings(query, sizeof query, reply, 8, 1000), kUsbSuccess);
    EXPECT_EQ(usb.SetSettings(prefix, sizeof prefix, nullptr, 0, nullptr), kUsbSuccess);
    EXPECT_EQ(usb.SetSettings(data.data(), int(data.size()), nullptr, 0, nullptr), kUsbSuccess);
    EXPECT_EQ(usb.SetSettings(stamp, sizeof stamp, nullptr, 0, nullptr), kUsbSuccess);
    lmup::usb::setBackend(&bus);

    // The same transfers in the same order, each told the same way; before
    // them, the walk's lines for the two devices it went past.
    lmup::trace::TransferDecoder decoder;
    std::vector<std::string> expected;
    for (const WireEntry& e : bus.log().entries())
        expected.push_back(decoder.line(transferOf(e), e.device == printer->busId() ? "1-3" : "?"));
    std::vector<std::string> transfers, passedOver;
    for (const std::string& line : lines)
        (line.rfind("SKIP", 0) == 0 ? passedOver : transfers).push_back(line);
    EXPECT_EQ(transfers, expected);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        "SKIP              [1-1] interface 0 passed over: not a printer interface (class 3, subclass 1)");
    EXPECT_EQ(
        lines[1],
        "SKIP              [1-2] interface 0 passed over: not a printer interface (class 8, subclass 6)");

    // And what support reads in it: each command decoded, the replies with what they carry.
    auto has = [&](const std::string& text) {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    for (const char* text :
         {"initialise (ESC @)", "status reply, model code \"0P\"", "version reply \"V2.200\"",
          "paper data block, 3,000 bytes", "version stamp \"V2.300\"", "| 1b 69 53"})
        EXPECT_TRUE(has(text)) << text;
    ASSERT_FALSE(transfers.empty());
    EXPECT_EQ(transfers.front().rfind("CTRL IN       18  [1-3] GET_DESCRIPTOR device", 0), 0u)
        << transfers.front();
}

}  // namespace
