// The --verbose trace over libusb against emulated printers: every transfer on
// the wire, the backend's own included, is one trace line, in the device's
// order, and every device the walk went past has a line saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "platform/trace/traced_backend.h"
#include "platform/usb/libusb_backend.h"
#include "simulator/devices.h"
#include "simulator/wire_trace.h"
#include "src/CCommandLine.h"
#include "src/CListCommand.h"
#include "src/CUpdateCommand.h"
#include "tests/usb/usbdevfs.h"
#include "tests/usb/usbdevfs_others.h"

using namespace lmup::sim;
using lmup::usbdevfs::EmulatedBus;

namespace {

// A wire entry as the trace tells it. libusb asks a pipe's status with
// GET_STATUS on the endpoint, which the program's trace shows as the pipe
// status it asked for: halted is a stalled pipe.
lmup::trace::Transfer AsTraced(const WireEntry& e) {
    lmup::trace::Transfer t = transferOf(e);
    if (e.kind == WireKind::Control && e.setup.bmRequestType == 0x82 && e.setup.bRequest == 0x00) {
        t.kind = lmup::trace::TransferKind::PipeStatus;
        t.endpoint = uint8_t(e.setup.wIndex);
        if (e.ok() && !e.bytes.empty() && (e.bytes[0] & 1)) t.result = kIOUSBPipeStalled;
    }
    return t;
}

bool IsPassedOver(const std::string& line) { return line.rfind("SKIP", 0) == 0; }

TEST(LibusbTrace, EveryTransferOnTheWireIsOneLineAndEveryDevicePassedOverSaysWhy) {
    EmulatedBus emu;
    ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    lmup::ticks::TestClock clock;  // pacing waits take no time
    char folder[] = "/tmp/lmup-libusb-trace-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/lmd3100v.bin";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 5000; ++i) out.put(char(i * 7));
    }

    // Bidirectional in setting 1 only: the walk selects it, and every claim
    // after that selects it again on its own.
    auto printer = makePrinter(Model::LM3100);
    printer->setVersion("V2.200");
    printer->setAlternateSettings({printerSetting(1), printerSetting(2)});
    emu.plug(printer);
    auto keyboard = emu.plug(makeKeyboard());
    auto other = emu.plug(makeOtherMakersPrinter());
    auto refused = emu.plug(makePrinter(Model::LM110));  // up to date: only asked
    refused->setVersion("V1.500");
    refused->setSerialNumber("KS0000005");
    const size_t start = emu.log().size();
    // Where libusb finds them: in the order plugged, from port 2 on.
    std::map<uint64_t, std::string> places{{printer->objectId(), "1-2"},
                                           {keyboard->objectId(), "1-3"},
                                           {other->objectId(), "1-4"},
                                           {refused->objectId(), "1-5"}};

    auto backend = lmup::usb::LibusbBackend::create();
    ASSERT_NE(backend, nullptr);
    std::vector<std::string> lines;
    {
        lmup::trace::TracedBackend traced(backend.get(), [&](const std::string& l) { lines.push_back(l); });
        lmup::usb::setBackend(&traced);
        CUpdateRequest request;
        request.yes = true;
        request.dataFolder = folder;
        FILE* quiet = std::fopen("/dev/null", "w");
        const int updated = UpdatePrinters(request, {stdin, quiet, quiet, false, false});
        std::fclose(quiet);
        EXPECT_EQ(updated, 0);
        EXPECT_EQ(printer->version(), "V2.300");

        // A walk where one printer refuses this user.
        ASSERT_TRUE(emu.refuseAccess(*refused));
        std::string out, err;
        EXPECT_EQ(ListPrinters(false, &out, &err), 0) << err;
        EXPECT_TRUE(emu.allowAccess(*refused));
        lmup::usb::setBackend(nullptr);
    }
    backend.reset();
    std::remove(file.c_str());
    std::remove(folder);

    // One for one, in order: each entry of the device's own record is the
    // trace's next transfer line, decoded the same way. The refused printer's
    // request was refused at the open, before anything reached its device.
    lmup::trace::TransferDecoder decoder;
    std::vector<std::string> expected, transfers, passedOver, neverSent;
    for (size_t i = start; i < emu.log().size(); ++i) {
        const WireEntry& e = emu.log().entries()[i];
        expected.push_back(decoder.line(AsTraced(e), places.at(e.object)));
    }
    for (const std::string& line : lines) {
        if (IsPassedOver(line)) {
            passedOver.push_back(line);
        } else if (line.find("FAILED: not privileged") != std::string::npos) {
            neverSent.push_back(line);
        } else {
            transfers.push_back(line);
        }
    }
    EXPECT_EQ(transfers, expected) << emu.log().dump();
    EXPECT_EQ(neverSent,
              std::vector<std::string>{"CTRL IN        0  [1-5] GET_DESCRIPTOR device  FAILED: not "
                                       "privileged (-536870207)"});

    // The backend's own transfers are among them: its GET_INTERFACE after a
    // claim, and the setting selected again at each claim after the walk's.
    auto count = [&](const std::string& text) {
        return std::count_if(transfers.begin(), transfers.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_GT(count("GET_INTERFACE 0  FAILED: pipe stalled"), 0);
    EXPECT_GT(count("SETTING           [1-2] select alternate setting 1"), 1);

    // Each device the walks went past, with why: the walk of the listing,
    // and those of the exchanges, which look for one printer at its place.
    std::set<std::string> told(passedOver.begin(), passedOver.end());
    auto line = [](const char* where, const std::string& why) {
        return "SKIP              [" + std::string(where) + "] interface 0 passed over: " + why;
    };
    EXPECT_EQ(told, (std::set<std::string>{
                        line("1-2", "not at the place asked for"),
                        line("1-3", "not a printer interface (class 3, subclass 1)"),
                        line("1-4", "another maker (\"Orvell\")"),
                        line("1-4", "not at the place asked for"),
                        line("1-5", "access refused: its descriptors could not be read"),
                    }));
}

// The lmup executable as a user runs it: its libusb host makes the bus at its
// first use, after the trace (and the recording under it) were put around it,
// and the backend's own transfers must still reach the trace through both.
TEST(LibusbTrace, TheProgramTracesTheBackendsOwnTransfersWithAndWithoutARecording) {
    EmulatedBus emu;
    ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    char folder[] = "/tmp/lmup-libusb-trace-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    auto printer = makePrinter(Model::LM3100);
    printer->setAlternateSettings({printerSetting(1), printerSetting(2)});
    emu.plug(printer);
    const std::string dir = folder;
    for (bool record : {false, true}) {
        SCOPED_TRACE(record ? "with --record" : "without");
        std::vector<std::string> args = {LMUP_EXECUTABLE, "--list", "--verbose"};
        if (record) args.insert(args.end(), {"--record", dir + "/run.jsonl"});
        lmup::usbdevfs::OtherProgram lmup(
            emu, args,
            {"LMUP_RESOURCES=" LMUP_RESOURCES_DIR, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
            dir + "/out", dir + "/err");
        ASSERT_TRUE(lmup.started());
        EXPECT_TRUE(lmup.waitFor(std::chrono::seconds(30))) << lmup.errors();
        EXPECT_EQ(lmup.exitStatus(), 0) << lmup.errors();
        const std::string trace = lmup.errors();
        EXPECT_NE(trace.find("] GET_INTERFACE 0"), std::string::npos) << trace;
        EXPECT_NE(trace.find("SETTING           [1-2] select alternate setting 1"), std::string::npos)
            << trace;
    }
    for (const char* name : {"/run.jsonl", "/out", "/err"}) std::remove((dir + name).c_str());
    std::remove(folder);
}

}  // namespace
