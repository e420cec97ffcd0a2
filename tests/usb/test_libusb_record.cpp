// lmup --update --record on the libusb backend against an emulated printer:
// the same records as on the virtual bus (the walk, the description, the
// device ID, the data block as its length and digest), libusb's names for a
// failure, and the wire byte for byte the same with the recording as without;
// the same through the lmup executable.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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
#include "src/CUpdateCommand.h"
#include "tests/data_file.h"
#include "tests/recorded.h"
#include "tests/update_run.h"
#include "tests/usb/usbdevfs.h"
#include "tests/usb/usbdevfs_others.h"

using namespace lmup::sim;
using lmtest::HexOf;
using lmtest::Recorded;
using lmup::trace::RecordingBackend;
using lmup::usbdevfs::EmulatedBus;

namespace {

// Keeps only the exit status and drops the printed output. `yes` stands for --yes, and the
// explicit data folder points the run at the file the fixture wrote.
int Update(const std::string& folder) {
    CUpdateRequest request;
    request.yes = true;
    request.dataFolder = folder;
    return lmtest::RunUpdate(request).status;
}

// Everything the device saw, in order, with the bytes.
std::vector<std::string> Wire(const WireLog& log) {
    std::vector<std::string> out;
    // The transfer's result goes in beside its description and bytes, so two runs compare equal
    // only if the device also answered each transfer alike.
    for (const WireEntry& e : log.entries())
        out.push_back(WireLog::describe(e) + " " + std::to_string(e.result) + " " +
                      HexOf(e.bytes.data(), e.bytes.size()));
    return out;
}

// Holds one emulated LM-3100 and a libusb backend made on it. Tests in this process go through
// run(), while the executable's test uses only the emulated bus, the printer and the folder. A
// fatal assertion in SetUp() skips the test body, but TearDown() still runs.
class LibusbRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
        lmup::strings::setUserLanguages({"en"});
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char templ[] = "/tmp/lmup-libusb-record-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        folder = templ;
        file = lmtest::WriteDataFile(folder + "/lmd3100v.bin", lmtest::DataBytes(5000, 31, 9));
        // Plugged in before the backend is created below, so the printer is already on the bus
        // when libusb starts.
        printer = emu.plug(makePrinter(Model::LM3100));
        printer->setVersion("V2.200");
        IOReturn why = kIOReturnSuccess;
        backend = lmup::usb::LibusbBackend::create(&why);
        ASSERT_NE(backend, nullptr) << std::hex << why;
    }
    void TearDown() override {
        // The global pointer is cleared first, while what it could point at still exists. The
        // recorder goes before the backend, because it was built on a raw pointer to it.
        lmup::usb::setBackend(nullptr);
        recording.reset();
        backend.reset();
        std::remove((folder + "/lmd3100v.bin").c_str());
        // Removing a directory works only once it is empty, so the data file goes first and a test
        // must delete whatever else it put here.
        std::remove(folder.c_str());
        lmup::strings::setUserLanguages({});
    }

    // One update, recorded or not, from a printer at V2.200; the wire it made.
    std::vector<std::string> run(bool record) {
        // A finished update leaves the printer at V2.300; without this reset the next run would
        // start from a printer that is already up to date.
        printer->setVersion("V2.200");
        emu.log().clear();
        if (record) {
            recording = std::make_unique<RecordingBackend>(
                backend.get(), recorded.sink(),
                RecordingBackend::Identity{"0.1.0", "update", {"--update", "--yes"}},
                lmtest::TestClockTime(clock));
        }
        // The cast gives both branches a common type: the two pointers are to different backend
        // classes, and ?: would not find their shared base by itself.
        lmup::usb::setBackend(record ? static_cast<lmup::usb::Backend*>(recording.get()) : backend.get());
        status = Update(folder);
        // Called while the recorder is still installed and alive; the tests expect the "end"
        // record to be the last one, after a failed update too.
        if (record) recording->end();
        lmup::usb::setBackend(nullptr);
        return Wire(emu.log());
    }

    EmulatedBus emu;
    lmup::ticks::TestClock clock;  // pacing waits take no time
    std::string folder;
    // The bytes as written to disk, from which the tests work out the expected length and digest
    // of the data block.
    Bytes file;
    std::shared_ptr<VirtualPrinter> printer;
    std::unique_ptr<lmup::usb::LibusbBackend> backend;
    std::unique_ptr<RecordingBackend> recording;
    // run() does not empty this between runs, so a test that counts records makes one recorded run
    // only.
    Recorded recorded;
    int status = -1;
};

// Three runs, plain, recorded and plain again, must give one wire log. The status checks keep two
// runs that failed alike from passing as equal.
TEST_F(LibusbRecord, AnUpdateIsRecordedAndTheWireIsTheSame) {
    const std::vector<std::string> plain = run(false);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(run(true), plain);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(run(false), plain);  // and the recording left nothing behind
    recorded.keep("libusb-update-lm3100");

    ASSERT_FALSE(recorded.lines.empty());
    // Compared as raw text, so the order of the keys and the closing newline count as well as the
    // values.
    EXPECT_EQ(recorded.lines.front(),
              "{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"0.1.0\",\"backend\":\"libusb\","
              "\"mode\":\"update\",\"arguments\":[\"--update\",\"--yes\"]}\n");
    const std::vector<QJsonObject> records = recorded.records();
    for (const QJsonObject& r : records) ASSERT_FALSE(r.contains("bad")) << r["bad"].toString().toStdString();
    EXPECT_EQ(records.back()["op"].toString(), "end");

    const auto described = recorded.of("describe");
    ASSERT_EQ(described.size(), 1u) << recorded.text();
    EXPECT_EQ(described[0]["dev"].toString(), "1-2");
    const QJsonObject setting = described[0]["settings"].toArray().at(0).toObject();
    EXPECT_EQ(setting["class"].toInt(), 7);
    // Address 1 is endpoint 1 OUT; 130 is 0x82, endpoint 2 with the IN bit set. Type 2 is bulk.
    // The keys come out alphabetically because QJsonObject keeps them sorted.
    EXPECT_EQ(QJsonDocument(setting["endpoints"].toArray()).toJson(QJsonDocument::Compact),
              "[{\"address\":1,\"interval\":0,\"maxPacket\":512,\"type\":2},"
              "{\"address\":130,\"interval\":0,\"maxPacket\":512,\"type\":2}]");

    bool deviceId = false;
    // A setup packet starting a1 00 is the printer class's GET_DEVICE_ID request: device to host,
    // class, interface. One such answer naming the model is enough, whatever the other control
    // transfers hold.
    for (const QJsonObject& c : recorded.of("control"))
        deviceId =
            deviceId || (c["setup"].toString().startsWith("a100") &&
                         QByteArray::fromHex(c["data"].toString().toLatin1()).contains("MDL:LM-3100;"));
    EXPECT_TRUE(deviceId) << recorded.text();

    std::vector<std::string> writes;
    // A record with a digest becomes "length digest", any other its hex data, so one list can hold
    // both kinds in the order sent.
    for (const QJsonObject& o : recorded.of("out"))
        writes.push_back(o.contains("sha256") ? std::to_string(o["length"].toInt()) + " " +
                                                    o["sha256"].toString().toStdString()
                                              : o["data"].toString().toStdString());
    const std::string block =
        std::to_string(file.size()) + " " + lmup::trace::sha256Hex(file.data(), file.size());
    // Fourteen writes: four for the walk, two for the status check, then prefix, data, stamp and
    // final query, each of these after its own 1b40. The data block is therefore the tenth write.
    EXPECT_EQ(writes,
              (std::vector<std::string>{"1b40", "1b6953", "1b40", "1b696101550b0410", "1b40", "1b6953",
                                        "1b40", "1b696101", "1b40", block, "1b40",
                                        "1b696101550b03100756322e3330302020", "1b40", "1b696101550b0410"}));
    // Sixteen bytes from the middle of the data must not appear as hex anywhere, which shows that
    // the block was recorded by digest alone.
    EXPECT_EQ(recorded.text().find(HexOf(file.data() + 1000, 16)), std::string::npos);
}

// The records say what lmup saw, whichever backend it saw it through: the same
// update on the virtual bus, the printer at the same place, records the same
// records but for their times and the header's backend.
TEST_F(LibusbRecord, TheVirtualBusRecordsTheSameRecords) {
    run(true);
    ASSERT_EQ(status, 0);
    Recorded onLibusb = recorded;

    Bus bus;
    auto same = makePrinter(Model::LM3100);
    // Port 2 makes this printer "1-2", as on the emulated bus; any other place would change the
    // device name in the records.
    same->setPreferredPort(2);
    bus.plug(same)->setVersion("V2.200");
    Recorded onVirtual;
    {
        RecordingBackend virtualRecording(&bus, onVirtual.sink(), {"0.1.0", "update", {"--update", "--yes"}},
                                          lmtest::TestClockTime(clock));
        lmup::usb::setBackend(&virtualRecording);
        EXPECT_EQ(Update(folder), 0);
        virtualRecording.end();
        lmup::usb::setBackend(nullptr);
    }
    auto withoutTimes = [](const Recorded& r) {
        std::vector<std::string> out;
        // Taken by value because the time is removed from it. Nothing else is dropped, so a
        // difference in any other field fails the comparison.
        for (QJsonObject o : r.records()) {
            o.remove("t");
            out.push_back(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
        }
        return out;
    };
    EXPECT_EQ(withoutTimes(onVirtual), withoutTimes(onLibusb));
}

TEST_F(LibusbRecord, AnUnpluggedPrinterIsRecordedWithLibusbsName) {
    // Counts writes to the OUT endpoint: nine commands go before the data block, which makes it
    // the tenth.
    printer->faults().unplugAt(kPrinterOutEndpoint, 10);  // as the data block starts
    run(true);
    emu.settle();
    EXPECT_NE(status, 0);
    const QJsonObject* failure = nullptr;
    const std::vector<QJsonObject> records = recorded.records();
    // Bound by reference because `failure` keeps the address of an element of `records`; a copy
    // would be gone after its turn of the loop. A record without a "result" reads as 0 and is
    // passed over.
    for (const QJsonObject& r : records)
        if (!failure && r["result"].toInt() != 0) failure = &r;
    ASSERT_NE(failure, nullptr) << recorded.text();
    EXPECT_EQ((*failure)["op"].toString(), "out") << recorded.text();
    EXPECT_EQ((*failure)["length"].toInt(), int(file.size()));
    EXPECT_EQ((*failure)["error"].toString(), "kIOReturnNoDevice");
    EXPECT_EQ((*failure)["libusb"].toString(), "LIBUSB_ERROR_NO_DEVICE");
    EXPECT_EQ((*failure)["taken"].toInt(), 0);
    EXPECT_EQ(records.back()["op"].toString(), "end");
}

// getline strips the newline and it is put back, so the lines have the form the recorder's own
// lines have. A file that cannot be opened gives an empty list, which the caller has to check for.
std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    return lines;
}

// The lmup executable itself, as a user runs it, on the emulated bus: its
// libusb host and command line, with the recording and without.
TEST_F(LibusbRecord, TheProgramRecordsAnUpdateAndSendsTheSame) {
    const std::string recordingPath = folder + "/run.jsonl";
    // The program is a separate process, but the printer and the wire log live in this one, so
    // both are set up and inspected here. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    auto runLmup = [&](bool record) {
        printer->setVersion("V2.200");
        emu.log().clear();
        std::vector<std::string> args = {LMUP_EXECUTABLE, "--update", "--yes", "--data-folder", folder};
        if (record) args.insert(args.end(), {"--record", recordingPath});
        // A sanitized lmup gets the preload ahead of its runtime, which the
        // runtime must be told to allow; its application object lives for the
        // process, by design.
        lmup::usbdevfs::OtherProgram lmup(
            emu, args,
            {"LMUP_RESOURCES=" LMUP_RESOURCES_DIR, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
            folder + "/out", folder + "/err");
        EXPECT_TRUE(lmup.started());
        EXPECT_TRUE(lmup.waitFor(std::chrono::seconds(30))) << lmup.errors();
        EXPECT_EQ(lmup.exitStatus(), 0) << lmup.errors();
        EXPECT_EQ(printer->version(), "V2.300");
        return Wire(emu.logSnapshot());
    };
    const std::vector<std::string> plain = runLmup(false);
    EXPECT_EQ(runLmup(true), plain);

    recorded.lines = FileLines(recordingPath);
    // These files are deleted before the assertions that could end the test early, so TearDown()
    // finds the folder empty.
    std::remove(recordingPath.c_str());
    std::remove((folder + "/out").c_str());
    std::remove((folder + "/err").c_str());
    ASSERT_FALSE(recorded.lines.empty());
    // The program was also given --data-folder and --record, yet the header lists neither those
    // options nor their paths.
    EXPECT_EQ(recorded.lines.front(),
              "{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"" LMUP_VERSION_TEXT
              "\",\"backend\":\"libusb\",\"mode\":\"update\",\"arguments\":[\"--update\",\"--yes\"]}\n");
    const std::vector<QJsonObject> records = recorded.records();
    for (const QJsonObject& r : records) ASSERT_FALSE(r.contains("bad")) << r["bad"].toString().toStdString();
    EXPECT_EQ(records.back()["op"].toString(), "end");
    const auto lists = recorded.of("list");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(QJsonDocument(lists.front()["services"].toArray()).toJson(QJsonDocument::Compact),
              "[{\"dev\":\"1-2\",\"if\":0}]");
    const auto described = recorded.of("describe");
    ASSERT_EQ(described.size(), 1u) << recorded.text();
    EXPECT_EQ(described[0]["dev"].toString(), "1-2");
    // Searched for as text, so the four fields must stand side by side in this order: for 5000
    // bytes, length 5000, the digest, result 0, taken 5000.
    const std::string block = "\"length\":" + std::to_string(file.size()) + ",\"sha256\":\"" +
                              lmup::trace::sha256Hex(file.data(), file.size()) +
                              "\",\"result\":0,\"taken\":" + std::to_string(file.size());
    EXPECT_NE(recorded.text().find(block), std::string::npos) << recorded.text();
    EXPECT_EQ(recorded.text().find(HexOf(file.data() + 1000, 16)), std::string::npos);
}

}  // namespace
