// A run recorded on the libusb backend against emulated printers, then played
// back on the virtual bus with the same command: the same output and exit
// status, the same bytes sent to each printer, and no divergence. An update,
// a listing (plain and --json) and an update that fails. Writes
// tests/recordings/libusb-*.jsonl when LMUP_WRITE_RECORDINGS is set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/strings/strings.h"
#include "platform/ticks/ticks.h"
#include "platform/trace/recording_backend.h"
#include "platform/trace/sha256.h"
#include "platform/usb/libusb_backend.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "simulator/replay.h"
#include "src/CCommandLine.h"
#include "src/CListCommand.h"
#include "src/CUpdateCommand.h"
#include "tests/data_file.h"
#include "tests/recorded.h"
#include "tests/update_run.h"
#include "tests/usb/usbdevfs.h"
#include "tests/usb/usbdevfs_others.h"

using namespace lmup::sim;
using lmtest::Recorded;
using lmup::trace::RecordingBackend;
using lmup::usbdevfs::EmulatedBus;

namespace {

// What a command gave: its exit status, standard output and error.
using Outcome = lmtest::UpdateRun;

// "1-2": where libusb finds a device, the name its records go by.
std::string DevOf(const EmulatedBus& emu, const Device& device) {
    const std::string node = emu.nodePath(device);
    return "1-" + std::to_string(std::stoi(node.substr(node.rfind('/') + 1)));
}

// The bytes a device took, write by write, a long one as its length and
// digest. The libusb backend sends a long write in 64 KiB pieces, and tries
// a piece that took nothing again; these reach the emulated device one by
// one, so pieces are joined to the write they belong to and tries that took
// nothing are left out.
std::vector<std::string> Writes(const WireLog& log, const Device& device) {
    constexpr size_t kPiece = 64 * 1024;
    std::vector<Bytes> joined;
    bool open = false;  // the last write was a whole piece: what follows may be more of it
    for (const Bytes& b : log.bulkOut(device, true)) {
        if (b.empty()) continue;
        if (open) {
            joined.back().insert(joined.back().end(), b.begin(), b.end());
        } else {
            joined.push_back(b);
        }
        open = b.size() == kPiece;
    }
    std::vector<std::string> out;
    for (const Bytes& b : joined)
        out.push_back(b.size() > 32
                          ? std::to_string(b.size()) + " bytes " + lmup::trace::sha256Hex(b.data(), b.size())
                          : lmtest::HexOf(b.data(), b.size()));
    return out;
}

class LibusbReplay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
        lmup::strings::setUserLanguages({"en"});
        char templ[] = "/tmp/lmup-libusb-replay-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        folder = templ;
        writeDataFile(5000);
    }
    void TearDown() override {
        lmup::usb::setBackend(nullptr);
        std::remove((folder + "/lmd3100v.bin").c_str());
        std::remove(folder.c_str());
        lmup::strings::setUserLanguages({});
    }

    // The data file of tests/usb/test_libusb_record.cpp, so that the libusb
    // fixtures replay with one file.
    void writeDataFile(size_t size) const {
        lmtest::WriteDataFile(folder + "/lmd3100v.bin", lmtest::DataBytes(size, 31, 9));
    }

    Outcome update() const {
        CUpdateRequest request;
        request.yes = true;
        request.json = json;
        request.dataFolder = folder;
        return lmtest::RunUpdate(request);
    }
    Outcome list() const {
        Outcome got;
        got.status = ListPrinters(json, &got.out, &got.err);
        return got;
    }

    // The command on the libusb backend (made after the devices are plugged),
    // recorded; the devices' wire log starts with it.
    Outcome record(const std::function<Outcome()>& command) {
        emu.log().clear();
        recorded.lines.clear();
        IOReturn why = kIOReturnSuccess;
        auto backend = lmup::usb::LibusbBackend::create(&why);
        EXPECT_NE(backend, nullptr) << std::hex << why;
        if (!backend) return {};
        std::vector<std::string> arguments = {updating ? "--update" : "--list"};
        if (updating) arguments.push_back("--yes");
        if (json) arguments.push_back("--json");
        // As lmup records: of another maker's device only what passes it over.
        RecordingBackend::Identity identity{"0.1.0", updating ? "update" : "list", arguments};
        identity.manufacturer = "Kestrova";
        RecordingBackend recording(backend.get(), recorded.sink(), identity, lmtest::TestClockTime(clock));
        lmup::usb::setBackend(&recording);
        Outcome got = command();
        recording.end();
        lmup::usb::setBackend(nullptr);
        return got;
    }

    // The same command on the virtual bus, playing what was recorded.
    Outcome replay(const std::function<Outcome()>& command) {
        Recording recording;
        std::string error;
        EXPECT_TRUE(parseRecording(recorded.text(), recording, error)) << error;
        replayed = std::make_unique<ReplayBus>(std::move(recording));
        InstalledBus installed(*replayed);
        return command();
    }

    // The lmup executable, as a user runs it with --record, on the emulated
    // bus; its recording read back.
    Outcome recordTheProgram(std::vector<std::string> options) {
        emu.log().clear();
        const std::string path = folder + "/run.jsonl";
        std::vector<std::string> args = {LMUP_EXECUTABLE, "--record", path};
        args.insert(args.end(), options.begin(), options.end());
        Outcome got;
        {
            // A sanitized lmup gets the preload ahead of its runtime, which the
            // runtime must be told to allow; its application object lives for
            // the process, by design.
            lmup::usbdevfs::OtherProgram lmup(emu, args,
                                              {"LMUP_RESOURCES=" LMUP_RESOURCES_DIR,
                                               "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                                              folder + "/out", folder + "/err");
            EXPECT_TRUE(lmup.started());
            EXPECT_TRUE(lmup.waitFor(std::chrono::seconds(30))) << lmup.errors();
            got = {lmup.exitStatus(), lmup.output(), lmup.errors()};
        }
        recorded.lines.clear();
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) recorded.lines.push_back(line + "\n");
        for (const char* name : {"/run.jsonl", "/out", "/err"}) std::remove((folder + name).c_str());
        return got;
    }

    // Records the command, replays it, and checks what both runs must share.
    Outcome recordAndReplay(const std::function<Outcome()>& command,
                            const std::vector<std::shared_ptr<Device>>& printers) {
        return replayAsRecorded(record(command), command, printers);
    }
    Outcome replayAsRecorded(const Outcome& onLibusb, const std::function<Outcome()>& command,
                             const std::vector<std::shared_ptr<Device>>& printers) {
        const Outcome onReplay = replay(command);
        EXPECT_EQ(onReplay, onLibusb);
        for (const auto& printer : printers) {
            const auto recorded = replayed->replayDevice(DevOf(emu, *printer));
            EXPECT_TRUE(recorded) << DevOf(emu, *printer) << " not in the recording";
            if (!recorded) continue;
            EXPECT_EQ(Writes(replayed->log(), *recorded), Writes(emu.logSnapshot(), *printer))
                << "replayed:\n"
                << replayed->log().dump() << "emulated:\n"
                << emu.logSnapshot().dump();
        }
        EXPECT_TRUE(replayed->report().events.empty()) << replayed->summary();
        EXPECT_TRUE(replayed->complete()) << replayed->summary();
        return onLibusb;
    }

    EmulatedBus emu;
    lmup::ticks::TestClock clock;  // pacing waits take no time
    std::string folder;
    bool json = false;
    bool updating = true;  // what the recording says ran: --update, else --list
    Recorded recorded;
    std::unique_ptr<ReplayBus> replayed;
};

TEST_F(LibusbReplay, AnUpdateReplaysToTheSameOutcomeAndBytes) {
    auto printer = emu.plug(makePrinter(Model::LM3100));
    printer->setVersion("V2.200");
    json = true;
    const Outcome got = recordAndReplay([this] { return update(); }, {printer});
    EXPECT_EQ(got.status, 0) << got;
    EXPECT_NE(got.out.find("\"result\":\"updated\",\"reported\":\"V2.300\""), std::string::npos) << got;
    EXPECT_EQ(printer->version(), "V2.300");
}

// Two models, one this user may not open, and another maker's printer,
// listed as lines and as JSON.
TEST_F(LibusbReplay, AListingReplaysToTheSameOutput) {
    auto needs = emu.plug(makePrinter(Model::LM3100));
    needs->setVersion("V2.200");
    auto current = emu.plug(makePrinter(Model::LM140));
    current->setVersion("V1.200");
    current->setSerialNumber("KS0000002");
    auto refused = emu.plug(makePrinter(Model::LM110));
    auto other = emu.plug(makeOtherMakersPrinter());
    ASSERT_TRUE(emu.refuseAccess(*refused));
    for (const bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "--json" : "lines");
        json = asJson;
        updating = false;
        const Outcome got = recordAndReplay([this] { return list(); }, {needs, current, refused, other});
        EXPECT_EQ(got.status, 0) << got;
        if (!asJson) {
            EXPECT_EQ(got.out,
                      "LM-3100  serial KS0000001  at 1-2  stored V2.200  target V2.300  update needed\n"
                      "LM-140  serial KS0000002  at 1-3  stored V1.200  target V1.200  up to date\n"
                      "printer  at 1-4  access refused: install the udev rule 70-lmup.rules and plug the "
                      "printer in again (see lmup(1), UDEV RULE)\n");
            recorded.keep("libusb-list-four-printers");
        } else {
            EXPECT_NE(got.out.find("\"place\":\"1-3\""), std::string::npos) << got;
        }
    }
    EXPECT_TRUE(emu.allowAccess(*refused));
}

// The kernel gives a root hub no port: libusb lists it without a port path, and
// it is named "usb1", never "1-1", the place of the printer on root port 1, in
// the listing, the recording and --at; the recording replays with the printer
// still a printer.
TEST_F(LibusbReplay, ARootHubNeverTakesThePlaceOfThePrinterOnRootPortOne) {
    emu.plug(makeRootHub(1));
    auto printer = makePrinter(Model::LM3100);
    lmup::usb::Place rootPort;
    rootPort.bus = 1;
    rootPort.depth = 1;
    rootPort.ports[0] = 1;
    printer->setPlace(rootPort);
    printer->setVersion("V2.200");
    emu.plug(printer);
    for (const bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "--json" : "lines");
        json = asJson;
        const Outcome got = recordAndReplay([this] { return list(); }, {});
        EXPECT_EQ(got.status, 0) << got;
        if (asJson) {
            EXPECT_NE(got.out.find("\"place\":\"1-1\""), std::string::npos) << got;
        } else {
            EXPECT_EQ(got.out,
                      "LM-3100  serial KS0000001  at 1-1  stored V2.200  target V2.300  update needed\n");
        }
        std::vector<std::string> listed, described;
        for (const QJsonValue& v : recorded.of("list").at(0)["services"].toArray())
            listed.push_back(v.toObject()["dev"].toString().toStdString());
        for (const QJsonObject& r : recorded.of("describe"))
            described.push_back(r["dev"].toString().toStdString());
        EXPECT_EQ(listed, (std::vector<std::string>{"usb1", "1-1"}));
        EXPECT_EQ(described, (std::vector<std::string>{"usb1", "1-1"}));
    }
    json = true;
    const Outcome updated = recordAndReplay(
        [this] {
            CUpdateRequest request;
            request.yes = true;
            request.json = true;
            request.place = "1-1";
            request.dataFolder = folder;
            return lmtest::RunUpdate(request);
        },
        {});
    EXPECT_EQ(updated.status, 0) << updated;
    EXPECT_NE(updated.out.find("\"place\":\"1-1\""), std::string::npos) << updated;
    EXPECT_NE(updated.out.find("\"result\":\"updated\",\"reported\":\"V2.300\""), std::string::npos)
        << updated;
    EXPECT_EQ(printer->version(), "V2.300");
}

// A failure on the wire replays to the same failure line and code.
TEST_F(LibusbReplay, AFailedUpdateReplaysToTheSameFailure) {
    struct Case {
        const char* name;
        size_t dataSize;
        std::function<void(VirtualPrinter&)> arm;
        IOReturn code;
        const char* reason;  // in the string tables' English
        const char* fixture;
    } const cases[] = {
        // The 12th write is the version stamp: its pipe stalls.
        {"stall at the stamp", 5000,
         [](VirtualPrinter& p) { p.faults().stall(kPrinterOutEndpoint, When::from(12)); }, kIOUSBPipeStalled,
         "the USB pipe stalled", "libusb-update-stall-at-stamp"},
        // In the data block's second 64 KiB piece: what the first took, the
        // program hears of only from the backend's progress.
        {"unplugged in the data", 200000,
         [](VirtualPrinter& p) { p.faults().unplugAt(kPrinterOutEndpoint, 11); }, kIOReturnNoDevice,
         "unplugged or switched off", nullptr},
    };
    json = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDataFile(c.dataSize);
        auto printer = emu.plug(makePrinter(Model::LM3100));
        printer->setVersion("V2.200");
        c.arm(*printer);
        const Outcome got = recordAndReplay([this] { return update(); }, {printer});
        EXPECT_EQ(got.status, 1) << got;
        const std::string failure =
            "\"result\":\"failed\",\"reported\":null,\"failure\":\"UpdateError\",\"code\":" +
            std::to_string(int(c.code));
        EXPECT_NE(got.out.find(failure), std::string::npos) << got;
        EXPECT_NE(got.out.find(c.reason), std::string::npos) << got;
        if (c.fixture) recorded.keep(c.fixture);
        emu.unplug(*printer);
        emu.settle();
    }
}

// The executable's own recordings (its libusb host, its hot-plug watch, real
// time between the records): a listing, as lines and as JSON, and an update,
// each replayed to what the program printed.
TEST_F(LibusbReplay, TheProgramsRecordingsReplayToWhatItPrinted) {
    auto needs = emu.plug(makePrinter(Model::LM3100));
    needs->setVersion("V2.200");
    auto other = emu.plug(makeOtherMakersPrinter());
    struct Case {
        std::vector<std::string> options;
        std::function<Outcome()> command;
        const char* printed;
    };
    const Case cases[] = {
        {{"--list"}, [this] { return list(); }, "LM-3100  serial KS0000001  at 1-2  stored V2.200"},
        {{"--list", "--json"}, [this] { return list(); }, "\"place\":\"1-2\""},
        {{"--update", "--yes", "--data-folder", folder, "--json"},
         [this] { return update(); },
         "\"result\":\"updated\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        json = c.options.back() == "--json";
        const Outcome got = replayAsRecorded(recordTheProgram(c.options), c.command, {needs, other});
        EXPECT_EQ(got.status, 0) << got;
        // Of the other maker's printer, not one of its texts: the replay passed it over all the same.
        const std::string all = recorded.text();
        for (const char* text : {"Orvell", "OP-20", "OR-55012"}) {
            const Bytes utf16 = stringDescriptor(text);
            EXPECT_EQ(all.find(lmtest::HexOf(utf16.data() + 2, utf16.size() - 2)), std::string::npos) << text;
            EXPECT_EQ(all.find(lmtest::HexOf(reinterpret_cast<const uint8_t*>(text), strlen(text))),
                      std::string::npos)
                << text;
        }
        const Bytes serial = stringDescriptor("KS0000001");
        EXPECT_NE(all.find(lmtest::HexOf(serial.data() + 2, serial.size() - 2)), std::string::npos);
        EXPECT_NE(got.out.find(c.printed), std::string::npos) << got;
    }
    EXPECT_EQ(needs->version(), "V2.300");
}

}  // namespace
