// The recording of a run (--record): SHA-256 held to the standard's vectors
// and to libcrypto; an update and a walk on the virtual bus recorded record by
// record, in the wire log's order with its bytes, the paper data as its length
// and digest only; failures with their codes; arrivals; what a failed write
// got through.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/strings/strings.h"
#include "platform/trace/recording_backend.h"
#include "platform/trace/sha256.h"
#include "platform/trace/traced_backend.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "simulator/replay.h"
#include "src/CCommandLine.h"
#include "src/CListCommand.h"
#include "src/CUpdateCommand.h"
#include "tests/data_file.h"
#include "tests/recorded.h"
#include "tests/update_run.h"

using namespace lmup::sim;
using lmtest::HexOf;
using lmtest::Recorded;
using lmup::trace::RecordingBackend;
using lmup::trace::Sha256;

namespace {

// The whole message is hashed in one call. A failure comes back as text that no hex digest can
// equal, so a broken libcrypto shows up as a failed comparison with its reason in the output.
std::string Libcrypto(const uint8_t* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr) != 1) return "libcrypto failed";
    return HexOf(digest, size);
}

TEST(Sha256, TheStandardsVectors) {
    const std::string million(1000000, 'a');
    struct Vector {
        std::string message;
        const char* digest;
    } const vectors[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : vectors)
        EXPECT_EQ(lmup::trace::sha256Hex(v.message.data(), v.message.size()), v.digest)
            << v.message.size() << " bytes";
}

// Every length around the block and padding edges, fed in pieces of every
// kind, against libcrypto's digest of the same bytes.
TEST(Sha256, AgreesWithLibcryptoAtEveryEdgeAndInPieces) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(1100);
    for (uint8_t& b : bytes) b = uint8_t(random());
    Sha256 sha;  // used again after each finish, as the recording does
    for (size_t length = 0; length <= bytes.size(); length += (length < 200 ? 1 : 61)) {
        for (size_t at = 0; at < length;) {
            const size_t piece = std::min<size_t>(length - at, random() % 130);
            sha.update(bytes.data() + at, piece);
            at += piece;
        }
        const auto digest = sha.finish();
        EXPECT_EQ(HexOf(digest.data(), digest.size()), Libcrypto(bytes.data(), length)) << length << " bytes";
    }
}

const Bytes kInit = hexBytes("1b 40");

class RecordingTest : public ::testing::Test {
protected:
    RecordingTest() : installed(bus) {}

    void SetUp() override {
        lmup::strings::setUserLanguages({"en"});
        char templ[] = "/tmp/lmup-recording-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        folder = templ;
        file = lmtest::WriteDataFile(folder + "/lmd3100v.bin", lmtest::DataBytes(3000, 29, 11));
    }
    void TearDown() override {
        lmup::usb::setBackend(&bus);
        std::remove((folder + "/lmd3100v.bin").c_str());
        std::remove(folder.c_str());
        lmup::strings::setUserLanguages({});
    }

    // The printer is returned so that a test can arm faults on it. An empty serial number is
    // allowed, as the walk test uses one.
    std::shared_ptr<VirtualPrinter> plug(Model model, const char* version, const char* serial) {
        auto p = bus.plug(makePrinter(model));
        p->setVersion(version);
        p->setSerialNumber(serial);
        return p;
    }

    // Records from here on, on the virtual bus, a run of these arguments, as
    // lmup records (another maker's devices kept only as far as they are
    // passed over); with no maker, every record whole.
    RecordingBackend& record(std::vector<std::string> arguments = {"--update", "--yes"},
                             const char* maker = "Kestrova") {
        recorded.lines.clear();
        const std::string mode = arguments.front().substr(2);
        RecordingBackend::Identity identity{"0.1.0", mode, std::move(arguments)};
        identity.manufacturer = maker;
        recording =
            std::make_unique<RecordingBackend>(&bus, recorded.sink(), identity, lmtest::TestClockTime(clock));
        lmup::usb::setBackend(recording.get());
        return *recording;
    }

    int update(const std::string& serial = {}) {
        CUpdateRequest request;
        request.serial = serial;
        request.yes = true;
        request.dataFolder = folder;
        return lmtest::RunUpdate(request).status;
    }

    void end(const char* fixture) {
        // The recording is closed while the recorder is still the backend, and the bus is put back
        // after that. The next record() can then replace the recorder without the program being
        // left with a pointer to the old one.
        recording->end();
        lmup::usb::setBackend(&bus);
        if (fixture) recorded.keep(fixture);
    }

    // The first record of the run that failed.
    QJsonObject firstFailure() const {
        // A record without a "result", such as "describe" or "arrival", reads as 0 here and is
        // passed over.
        for (const QJsonObject& r : recorded.records())
            if (r["result"].toInt() != 0) return r;
        // With no failure in the run the object is empty, and its "op" reads as an empty string.
        // The caller's comparison then fails with a readable message.
        return {};
    }

    // The order of the members matters, since they are destroyed from the last to the first. The
    // recorder goes before the sink, the clock and the bus it uses, and the installed bus goes
    // before the bus itself.
    Bus bus;
    InstalledBus installed;
    lmup::ticks::TestClock clock;  // pacing waits take no time
    std::string folder;
    Bytes file;
    Recorded recorded;
    std::unique_ptr<RecordingBackend> recording;
};

// The wire log's entries as the recording would put them: op, result and bytes.
std::vector<std::string> WireAsRecords(const WireLog& log) {
    // Each entry becomes one line of text, so that two whole runs can be compared as lists. A
    // write of ESC @ to endpoint 1 that went through reads "out 1 0 1b40".
    std::vector<std::string> out;
    for (const WireEntry& e : log.entries()) {
        std::string op;
        switch (e.kind) {
            case WireKind::Open:
                op = "open";
                break;
            case WireKind::Close:
                op = "close";
                break;
            case WireKind::SetAlternate:
                op = "setting " + std::to_string(e.value);
                break;
            case WireKind::Control:
                op = "control";
                break;
            case WireKind::PipeStatus:
                op = "pipe_status " + std::to_string(e.endpoint);
                break;
            case WireKind::BulkOut:
                op = "out " + std::to_string(e.endpoint);
                break;
            case WireKind::BulkIn:
                op = "in " + std::to_string(e.endpoint);
                break;
            default:
                // Kinds of entry that have no record to stand beside are left out, as
                // RecordsAsWire leaves out the records that have no entry here.
                continue;
        }
        op += " " + std::to_string(e.result);
        // The space is added even when there are no bytes, so an empty read ends in a space.
        // RecordsAsWire does the same, and the two have to stay alike for the lines to match.
        if (e.kind == WireKind::Control || e.kind == WireKind::BulkIn || e.kind == WireKind::BulkOut)
            op += " " + HexOf(e.bytes.data(), e.bytes.size());
        out.push_back(op);
    }
    return out;
}

// The other half of the comparison, giving the same lines from the records. It needs the data
// block from the caller, because the recording holds only the digest of it.
std::vector<std::string> RecordsAsWire(const Recorded& recorded, const Bytes& block) {
    std::vector<std::string> out;
    for (const QJsonObject& r : recorded.records()) {
        const std::string op = r["op"].toString().toStdString();
        std::string line = op;
        if (op == "setting") line += " " + std::to_string(r["value"].toInt());
        if (op == "pipe_status" || op == "out" || op == "in")
            line += " " + std::to_string(r["endpoint"].toInt());
        // These records have no line in WireAsRecords. A "create" is a case in point: it is
        // recorded, but the comparison with the wire log does not cover it.
        if (op == "create" || op == "describe" || op == "list" || op == "arrival" || op == "end") continue;
        line += " " + std::to_string(r["result"].toInt());
        // When the digest fits the caller's block, the block's bytes are put in its place and
        // compared with the wire in full. A digest that does not fit gives "another block", which
        // no line of the wire log can equal.
        if (op == "out" && r.contains("sha256")) {
            // The one write whose bytes are not in the recording: the data block.
            line += " " + (r["sha256"].toString().toStdString() ==
                                   lmup::trace::sha256Hex(block.data(), block.size())
                               ? HexOf(block.data(), block.size())
                               : std::string("another block"));
        } else if (op == "control" || op == "in" || op == "out") {
            // The field is hex without spaces already, as HexOf gives it. A record without "data"
            // adds an empty string.
            line += " " + r["data"].toString().toStdString();
        }
        out.push_back(line);
    }
    return out;
}

TEST_F(RecordingTest, AnUpdateRecordByRecordInTheWireLogsOrder) {
    plugFillers(bus, 1);
    auto printer = plug(Model::LM3100, "V2.200", "KS0000001");
    bus.log().clear();
    record();
    ASSERT_EQ(update(), 0);
    end("update-lm3100");

    ASSERT_FALSE(recorded.lines.empty());
    EXPECT_EQ(recorded.lines.front(),
              "{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"0.1.0\",\"backend\":\"virtual\","
              "\"mode\":\"update\",\"arguments\":[\"--update\",\"--yes\"]}\n");
    const std::vector<QJsonObject> records = recorded.records();
    int64_t last = 0;
    for (const QJsonObject& r : records) {
        ASSERT_FALSE(r.contains("bad")) << r["bad"].toString().toStdString();
        ASSERT_TRUE(r["t"].isDouble() && r["op"].isString());
        EXPECT_GE(r["t"].toInteger(), last);
        last = r["t"].toInteger();
    }
    EXPECT_GT(last, 0);  // the pacing waits are in the times
    EXPECT_EQ(records.back()["op"].toString(), "end");

    // Every transfer, claim and setting, in order, as the wire saw it.
    EXPECT_EQ(RecordsAsWire(recorded, file), WireAsRecords(bus.log())) << bus.log().dump();

    // The walk names every service by its place; the printer is described
    // once, before it is first made, as the bus holds it.
    const auto lists = recorded.of("list");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(QJsonDocument(lists.front()["services"].toArray()).toJson(QJsonDocument::Compact),
              "[{\"dev\":\"1-1\",\"if\":0},{\"dev\":\"1-2\",\"if\":0}]");
    std::vector<std::string> described;
    for (const QJsonObject& d : recorded.of("describe")) {
        described.push_back(d["dev"].toString().toStdString());
        if (d["dev"].toString() != "1-2") continue;
        EXPECT_EQ(
            QJsonDocument(d).toJson(QJsonDocument::Compact).toStdString(),
            "{\"config\":1,\"dev\":\"1-2\",\"if\":0,\"op\":\"describe\",\"place\":{\"bus\":1,\"ports\":[2]},"
            "\"settings\":[{\"class\":7,\"endpoints\":[{\"address\":1,\"interval\":0,\"maxPacket\":512,"
            "\"type\":2},{\"address\":130,\"interval\":0,\"maxPacket\":512,\"type\":2}],\"protocol\":2,"
            "\"subclass\":1}],\"t\":" +
                std::to_string(d["t"].toInteger()) + "}");
    }
    EXPECT_EQ(described, (std::vector<std::string>{"1-1", "1-2"}));
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i]["op"] != "create" || records[i]["dev"] != "1-2") continue;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(records[i - 1]["op"].toString(), "describe");  // the first one, right before it
        break;
    }

    // The device ID as read, and the serial number, the printer's identity.
    bool deviceId = false, serial = false;
    const QByteArray serialString = QByteArray::fromHex("4b0053003000300030003000300030003100");  // UTF-16LE
    for (const QJsonObject& c : recorded.of("control")) {
        const QByteArray data = QByteArray::fromHex(c["data"].toString().toLatin1());
        const QString setup = c["setup"].toString();
        deviceId = deviceId || (setup.startsWith("a100") && data.contains("MFG:Kestrova;") &&
                                data.contains("MDL:LM-3100;"));
        serial = serial || (setup.startsWith("80060303") && data.mid(2) == serialString);
    }
    EXPECT_TRUE(deviceId) << recorded.text();
    EXPECT_TRUE(serial) << recorded.text();

    // The paper data: its length and digest, and its bytes nowhere.
    int blocks = 0;
    for (const QJsonObject& o : recorded.of("out")) {
        if (!o.contains("sha256")) continue;
        ++blocks;
        EXPECT_EQ(o["length"].toInt(), int(file.size()));
        EXPECT_EQ(o["taken"].toInt(), int(file.size()));
        EXPECT_FALSE(o.contains("data"));
        EXPECT_EQ(o["sha256"].toString().toStdString(), lmup::trace::sha256Hex(file.data(), file.size()));
    }
    EXPECT_EQ(blocks, 1);
    const std::string all = recorded.text();
    for (size_t at : {size_t(0), file.size() / 2, file.size() - 16})
        EXPECT_EQ(all.find(HexOf(file.data() + at, 16)), std::string::npos) << at;
}

// lmup --list of every model the emulation has, for replays of the walk.
TEST_F(RecordingTest, AWalkOfManyPrintersIsRecordedAsListed) {
    plug(Model::LM3100, "V2.200", "KS0000001");
    plug(Model::LM140, "V1.200", "KS0000002");
    plug(Model::LM110, "V1.500", "");
    bus.plug(makeOtherMakersPrinter());
    // As lmup records it (the other maker's texts left out), for the replays.
    record({"--list"});
    std::string out, err;
    EXPECT_EQ(ListPrinters(false, &out, &err), 0) << err;
    end("list-three-printers");
    // Whole, record for record what the wire saw.
    bus.log().clear();
    record({"--list"}, "");
    EXPECT_EQ(ListPrinters(false, &out, &err), 0) << err;
    end(nullptr);
    EXPECT_EQ(RecordsAsWire(recorded, {}), WireAsRecords(bus.log()));
    // Every service is made once by the walk and described the first time.
    std::vector<std::string> created, described;
    for (const QJsonObject& r : recorded.of("create")) created.push_back(r["dev"].toString().toStdString());
    for (const QJsonObject& r : recorded.of("describe"))
        described.push_back(r["dev"].toString().toStdString());
    EXPECT_EQ(described, (std::vector<std::string>{"1-1", "1-2", "1-3", "1-4"}));
    EXPECT_GE(created.size(), described.size());
}

// A replay plays each device at its recorded place, behind hubs and on
// another bus: recording the replay gives the same places and the same
// transfers, record by record.
TEST_F(RecordingTest, AReplayRecordedAgainKeepsEveryPlaceAndTransfer) {
    auto placed = [](uint8_t busNumber, std::vector<uint8_t> ports) {
        lmup::usb::Place p;
        p.bus = busNumber;
        p.depth = uint8_t(ports.size());
        std::copy(ports.begin(), ports.end(), p.ports);
        return p;
    };
    plug(Model::LM3100, "V2.200", "KS0000001")->setPlace(placed(3, {1, 4}));
    plug(Model::LM110, "V1.500", "")->setPlace(placed(1, {2, 3, 1}));
    bus.plug(makeKeyboard())->setPlace(placed(2, {7}));
    // The hubs themselves: bus 3's root hub (no port) and the hub on its port 1.
    for (const auto& [name, place] :
         {std::pair{"root hub", placed(3, {})}, std::pair{"hub", placed(3, {1})}}) {
        auto hub = std::make_shared<Device>(name, 0x7e62, 0x0009);
        hub->descriptor().deviceClass = 9;
        hub->addInterface(0, {AltSetting{9, 0, 0, {}}});
        bus.plug(hub)->setPlace(place);
    }
    record({"--list"});
    std::string out, err;
    EXPECT_EQ(ListPrinters(false, &out, &err), 0) << err;
    end(nullptr);
    EXPECT_EQ(out,
              "LM-3100  serial KS0000001  at 3-1.4  stored V2.200  target V2.300  update needed\n"
              "LM-110  no serial number  at 1-2.3.1  stored V1.500  target V1.500  up to date\n");

    Recording recording;
    std::string error;
    ASSERT_TRUE(parseRecording(recorded.text(), recording, error)) << error;
    ReplayBus replay(std::move(recording));
    lmtest::Recorded again;
    {
        RecordingBackend rerecording(&replay, again.sink(),
                                     RecordingBackend::Identity{"0.1.0", "list", {"--list"}},
                                     lmtest::TestClockTime(clock));
        lmup::usb::setBackend(&rerecording);
        std::string replayedOut, replayedErr;
        EXPECT_EQ(ListPrinters(false, &replayedOut, &replayedErr), 0) << replayedErr;
        EXPECT_EQ(replayedOut, out);
        rerecording.end();
        lmup::usb::setBackend(&bus);
    }
    EXPECT_FALSE(replay.report().diverged()) << replay.summary();
    auto untimed = [](std::vector<QJsonObject> records) {
        for (QJsonObject& r : records) r.remove("t");
        return records;
    };
    const auto first = untimed(recorded.records()), second = untimed(again.records());
    EXPECT_EQ(second, first);
    std::vector<std::string> places;
    for (const QJsonObject& r : again.of("describe")) places.push_back(r["dev"].toString().toStdString());
    EXPECT_EQ(places, (std::vector<std::string>{"3-1.4", "1-2.3.1", "2-7", "usb3", "3-1"}));
}

// Two printers whose serial numbers differ in one unpaired surrogate: the
// recording keeps each as the device gave it, so the replay of an update of
// one of them by --serial updates that one again, and nothing diverges.
TEST_F(RecordingTest, SerialsThatDifferInOneCodeUnitStayApartInTheReplay) {
    for (uint16_t unit : {0xd800, 0xdc00}) {
        auto p = plug(Model::LM3100, "V2.200", "?");
        p->setStringDescriptor(kSerialIndex,
                               {8, 3, 'K', 0, uint8_t(unit & 0xff), uint8_t(unit >> 8), 'Q', 0});
    }
    record({"--update", "--yes", "--serial", "K\\udc00Q"});
    EXPECT_EQ(update("K\\udc00Q"), 0);
    end(nullptr);
    Recording recording;
    std::string error;
    ASSERT_TRUE(parseRecording(recorded.text(), recording, error)) << error;
    EXPECT_EQ(recording.arguments, (std::vector<std::string>{"--update", "--yes", "--serial", "K\\udc00Q"}));
    ReplayBus replay(std::move(recording));
    lmup::usb::setBackend(&replay);
    EXPECT_EQ(update("K\\udc00Q"), 0);
    lmup::usb::setBackend(&bus);
    EXPECT_TRUE(replay.report().events.empty()) << replay.summary();
    EXPECT_TRUE(replay.complete()) << replay.summary();
    // Only the second printer took the data, in the recording and in the replay.
    for (const char* dev : {"1-1", "1-2"}) {
        const auto* device = replay.replayDevice(dev).get();
        ASSERT_NE(device, nullptr) << dev;
        const auto writes = replay.log().bulkOut(*device, true);
        EXPECT_EQ(std::count(writes.begin(), writes.end(), hexBytes("1b 69 61 01")),
                  std::string(dev) == "1-2" ? 1 : 0)
            << dev;
    }
}

// A bus with three printers of another maker (one named by its strings, two by
// their device ID alone, one of these long) among Kestrova printers (one named by its device ID
// alone) and a keyboard. Of the other maker's devices the recording keeps
// none of their texts, only what passes them over; the Kestrova printers'
// records are whole, and a replay comes to the same end with every recorded
// call asked for.
TEST_F(RecordingTest, OfAnotherMakersDeviceOnlyWhatPassesItOverIsKept) {
    const char* const kTheirs[] = {"OTHER-SERIAL-4711", "Orvell", "OP-20",    "ORV",
                                   "Weft Works",        "WX-9",   "WEFT-0042"};
    auto plugTheirs = [&] {
        auto named = makeOtherMakersPrinter();
        named->setSerialNumber("OTHER-SERIAL-4711");
        named->setDeviceId("MFG:Orvell;CMD:ORV;MDL:OP-20;SERN:OTHER-SERIAL-4711;CLS:PRINTER;");
        bus.plug(named);
        auto byId = makeOtherMakersPrinter();
        byId->descriptor().iManufacturer = 0;
        byId->setProduct("WX-9");
        byId->setSerialNumber("WEFT-0042");
        byId->setDeviceId("MFG:Weft Works;MDL:WX-9;SERN:WEFT-0042;");
        bus.plug(byId);
        // A maker string whose length byte lies (no text for the program) and a
        // device ID longer than the first request takes, asked for again.
        auto lying = makeOtherMakersPrinter();
        Bytes maker = stringDescriptor("Loomery");
        maker[0] = 0xff;
        lying->setStringDescriptor(kManufacturerIndex, maker);
        lying->setProduct("LX-300");
        lying->setSerialNumber("LOOM-77");
        lying->setDeviceId("MFG:Loomery;MDL:LX-300;SERN:LOOM-77;DES:" + std::string(300, 'z') + ";");
        bus.plug(lying);
    };
    plugFillers(bus, 1);
    plug(Model::LM3100, "V2.200", "KS0000001");
    plugTheirs();
    auto ours = plug(Model::LM140, "V1.200", "KS0000002");
    ours->descriptor().iManufacturer = 0;  // its maker in the device ID alone

    auto texts = [](const char* text) {
        std::vector<std::string> forms = {text, HexOf(reinterpret_cast<const uint8_t*>(text), strlen(text))};
        const Bytes utf16 = stringDescriptor(text);
        forms.push_back(HexOf(utf16.data() + 2, utf16.size() - 2));
        return forms;
    };
    struct Run {
        const char* name;
        std::function<std::string()> command;
    };
    const std::vector<Run> runs = {
        {"list",
         [] {
             std::string out, err;
             return std::to_string(ListPrinters(false, &out, &err)) + out + err;
         }},
        {"update", [&] { return std::to_string(update()); }},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // The same walk recorded whole first, where nothing changes on the printers.
        std::vector<std::string> whole;
        if (std::string(run.name) == "list") {
            record({std::string("--") + run.name}, "");
            run.command();
            end(nullptr);
            whole = recorded.lines;
        }
        record({std::string("--") + run.name}, "Kestrova");
        const std::string outcome = run.command();
        end(nullptr);
        const std::string all = recorded.text();
        for (const char* text : kTheirs)
            for (const std::string& form : texts(text)) EXPECT_EQ(all.find(form), std::string::npos) << form;
        for (const char* text : {"KS0000001", "KS0000002"})
            EXPECT_NE(all.find(texts(text)[2]), std::string::npos);
        EXPECT_NE(all.find(texts("MFG:Kestrova;CMD:LMC;MDL:LM-140;")[1]), std::string::npos);
        if (!whole.empty()) {
            // Record for record, in the same order; only the other maker's texts differ.
            ASSERT_EQ(recorded.lines.size(), whole.size());
            for (size_t i = 0; i < whole.size(); ++i) {
                if (recorded.lines[i] == whole[i]) continue;
                const QJsonObject r = Recorded::parse(recorded.lines[i]);
                EXPECT_TRUE(r["dev"] == "1-3" || r["dev"] == "1-4" || r["dev"] == "1-5") << recorded.lines[i];
                EXPECT_EQ(r["op"].toString(), "control");
            }
        }

        // Played back: the same outcome, the other maker's printers passed over as before.
        Recording recording;
        std::string error;
        ASSERT_TRUE(parseRecording(all, recording, error)) << error;
        ReplayBus replay(std::move(recording));
        lmup::usb::setBackend(&replay);
        EXPECT_EQ(run.command(), std::string(run.name) == "update" ? "0" : outcome);
        lmup::usb::setBackend(&bus);
        EXPECT_TRUE(replay.report().events.empty()) << replay.summary();
        EXPECT_TRUE(replay.complete()) << replay.summary();
    }
}

// A root hub has no port: it is named "usb1", as the kernel names it, in the
// trace and the recording, never the place of the printer on root port 1; the
// recording replays to the same listing with the printer still a printer.
TEST_F(RecordingTest, ARootHubNeverTakesThePlaceOfThePrinterOnRootPortOne) {
    bus.attach(makeRootHub(1));
    auto printer = plug(Model::LM3100, "V2.200", "KS0000001");
    ASSERT_EQ(printer->port(), 1);
    const std::string listed =
        "LM-3100  serial KS0000001  at 1-1  stored V2.200  target V2.300  update needed\n";
    std::vector<std::string> trace;
    lmup::trace::TracedBackend traced(&bus, [&](const std::string& line) { trace.push_back(line); });
    recording = std::make_unique<RecordingBackend>(&traced, recorded.sink(),
                                                   RecordingBackend::Identity{"0.1.0", "list", {"--list"}},
                                                   lmtest::TestClockTime(clock));
    lmup::usb::setBackend(recording.get());
    std::string out, err;
    EXPECT_EQ(ListPrinters(false, &out, &err), 0) << err;
    end(nullptr);
    EXPECT_EQ(out, listed);
    std::vector<std::string> described;
    for (const QJsonObject& r : recorded.of("describe")) {
        described.push_back(r["dev"].toString().toStdString());
        EXPECT_EQ(r["place"].toObject()["ports"].toArray().size(), described.back() == "usb1" ? 0 : 1);
    }
    EXPECT_EQ(described, (std::vector<std::string>{"usb1", "1-1"}));
    size_t hubLines = 0;
    for (const std::string& line : trace) {
        const bool hub = line.rfind("SKIP", 0) == 0;  // the walk passes the hub over
        EXPECT_NE(line.find(hub ? "[usb1]" : "[1-1]"), std::string::npos) << line;
        hubLines += hub;
    }
    EXPECT_GT(hubLines, 0u);

    Recording read;
    std::string error;
    ASSERT_TRUE(parseRecording(recorded.text(), read, error)) << error;
    ReplayBus replay(std::move(read));
    lmup::usb::setBackend(&replay);
    out.clear();
    EXPECT_EQ(ListPrinters(false, &out, &err), 0) << err;
    lmup::usb::setBackend(&bus);
    EXPECT_EQ(out, listed);
    EXPECT_TRUE(replay.report().events.empty()) << replay.summary();
    EXPECT_TRUE(replay.replayDevice("usb1") && replay.replayDevice("1-1"));
}

// Failures as the program meets them: each with its result and the name of
// its code (no libusb name on the virtual bus), the run recorded to its end.
TEST_F(RecordingTest, FailuresCarryTheirCodesAndNames) {
    // A printer, the fault to arm on it, and the first failing record expected. "op" names the
    // call that meets the fault first: a stalled pipe shows in the status query and not in a
    // write. Without a fixture name the recording is not kept.
    struct Case {
        const char* name;
        std::function<void(VirtualPrinter&)> arm;
        const char* op;
        IOReturn code;
        const char* fixture = nullptr;
    } const cases[] = {
        // The 12th write is the version stamp: its pipe stalls.
        {"stall at the stamp",
         [](VirtualPrinter& p) { p.faults().stall(kPrinterOutEndpoint, When::from(12)); }, "pipe_status",
         kIOUSBPipeStalled, "update-stall-at-stamp"},
        {"unplugged at the data", [](VirtualPrinter& p) { p.faults().unplugAt(kPrinterOutEndpoint, 10); },
         "out", kIOReturnNoDevice, "update-unplug-at-data"},
        {"write timeout", [](VirtualPrinter& p) { p.faults().slowWrite(kPrinterOutEndpoint, 0); }, "out",
         kIOUSBTransactionTimeout},
        {"refused access", [](VirtualPrinter& p) { p.faults().failControl(kIOReturnNotPrivileged); },
         "control", kIOReturnNotPrivileged},
        {"refused plug-in", [](VirtualPrinter& p) { p.faults().failCreateInterface(kIOReturnNoResources); },
         "create", kIOReturnNoResources},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty bus and no lines. Lines left from the case before would
        // make firstFailure() return that case's failure.
        bus.unplugAll();
        recorded.lines.clear();
        auto printer = plug(Model::LM3100, "V2.200", "KS0000001");
        c.arm(*printer);
        record();
        // The status is not looked at, because the subject is the record of the failure and not
        // how the update ends.
        update();
        end(c.fixture);
        const QJsonObject failure = firstFailure();
        EXPECT_EQ(failure["op"].toString().toStdString(), c.op) << recorded.text();
        EXPECT_EQ(failure["result"].toInteger(), int64_t(c.code));
        EXPECT_EQ(failure["error"].toString().toStdString(), lmup::trace::returnCodeName(c.code));
        EXPECT_FALSE(failure.contains("libusb"));
        if (std::string(c.op) == "out") {
            EXPECT_EQ(failure["taken"].toInt(), 0);
        }
        EXPECT_EQ(recorded.records().back()["op"].toString(), "end");
    }
}

TEST_F(RecordingTest, AnArrivalIsRecordedBeforeTheProgramHearsOfIt) {
    RecordingBackend& rec = record();
    size_t heard = 0;
    // The callback notes how many lines were written when it was called. Two means the header and
    // the arrival; had the program been told first, it would be one.
    ASSERT_TRUE(rec.watchArrivals([&] { heard = recorded.lines.size(); }));
    plug(Model::LM3100, "V2.200", "KS0000001");
    // The callback holds a reference to a local variable, so it is taken off before the test
    // returns.
    rec.watchArrivals(nullptr);
    ASSERT_EQ(heard, 2u);
    EXPECT_EQ(recorded.records().back()["op"].toString(), "arrival");
}

// A backend of one interface whose write is taken in part and then times out,
// as libusb reports it: the recording says how much got through, and names
// the libusb error; a backend that cannot describe its services leaves "?".
class HalfWriteBackend final : public lmup::usb::Backend {
public:
    const char* name() const override { return "libusb"; }
    class Half final : public lmup::usb::Interface {
    public:
        IOReturn interfaceClass(uint8_t& v) override { return v = 7, kIOReturnSuccess; }
        IOReturn interfaceSubClass(uint8_t& v) override { return v = 1, kIOReturnSuccess; }
        IOReturn interfaceProtocol(uint8_t& v) override { return v = 2, kIOReturnSuccess; }
        IOReturn open() override { return kIOReturnSuccess; }
        IOReturn close() override { return kIOReturnSuccess; }
        IOReturn alternateSetting(uint8_t& v) override { return v = 0, kIOReturnSuccess; }
        IOReturn setAlternateSetting(uint8_t) override { return kIOReturnSuccess; }
        IOReturn configurationValue(uint8_t& v) override { return v = 1, kIOReturnSuccess; }
        IOReturn interfaceNumber(uint8_t& v) override { return v = 0, kIOReturnSuccess; }
        IOReturn controlRequest(const lmup::usb::ControlSetup&, void*, uint32_t& n) override {
            n = 0;
            return kIOUSBPipeStalled;
        }
        IOReturn device(uint32_t& d) override { return d = 1, kIOReturnSuccess; }
        IOReturn place(lmup::usb::Place& p) override {
            p = {};
            p.bus = 3, p.depth = 2, p.ports[0] = 1, p.ports[1] = 4;
            return kIOReturnSuccess;
        }
        IOReturn numEndpoints(uint8_t& n) override { return n = 1, kIOReturnSuccess; }
        IOReturn pipeProperties(uint8_t, lmup::usb::PipeInfo& info) override {
            ++pipeQuestions;
            info = {0, 1, 2, 512, 0};
            return kIOReturnSuccess;
        }
        IOReturn pipeStatus(uint8_t) override { return kIOReturnSuccess; }
        IOReturn writePipe(uint8_t, const void*, uint32_t length) override {
            lmup::usb::reportWriteProgress(length / 3, length);
            lmup::usb::reportWriteProgress(length / 2, length);
            return kIOUSBTransactionTimeout;
        }
        IOReturn readPipe(uint8_t, void*, uint32_t& length) override {
            length = 0;
            return kIOReturnSuccess;
        }
        int pipeQuestions = 0;
    };
    IOReturn listInterfaces(std::vector<lmup::usb::ServiceKey>& out) override {
        out = {{1, 0}};
        return kIOReturnSuccess;
    }
    IOReturn createInterface(const lmup::usb::ServiceKey&,
                             std::unique_ptr<lmup::usb::Interface>& out) override {
        auto half = std::make_unique<Half>();
        made = half.get();
        out = std::move(half);
        return kIOReturnSuccess;
    }
    Half* made = nullptr;
};

TEST(Recording, WhatAFailedWriteGotThroughAndTheLibusbNames) {
    HalfWriteBackend inner;
    Recorded recorded;
    uint64_t now = 5;
    RecordingBackend rec(&inner, recorded.sink(), {"9.9", "", {}}, [&] { return now += 10; });
    std::vector<lmup::usb::ServiceKey> keys;
    ASSERT_EQ(rec.listInterfaces(keys), kIOReturnSuccess);
    std::unique_ptr<lmup::usb::Interface> intf;
    ASSERT_EQ(rec.createInterface(keys.at(0), intf), kIOReturnSuccess);
    std::vector<uint8_t> block(3000, 0x5a);
    EXPECT_EQ(intf->writePipe(1, block.data(), uint32_t(block.size())), kIOUSBTransactionTimeout);
    const uint8_t init[] = {0x1b, 0x40};
    EXPECT_EQ(intf->writePipe(1, init, 2), kIOUSBTransactionTimeout);
    uint32_t n = 0;
    uint8_t buffer[4];
    EXPECT_EQ(intf->controlRequest({0x80, 6, 0x0100, 0, 4}, buffer, n), kIOUSBPipeStalled);
    // A failed write does not ask the backend for its endpoint.
    EXPECT_EQ(inner.made->pipeQuestions, 0);
    rec.end();
    intf->writePipe(1, init, 2);  // after the end: not recorded

    EXPECT_EQ(
        recorded.lines,
        (std::vector<std::string>{
            "{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"9.9\",\"backend\":\"libusb\"}\n",
            "{\"t\":10,\"op\":\"list\",\"result\":0,\"services\":[{\"dev\":\"?\",\"if\":0}]}\n",
            "{\"t\":20,\"op\":\"create\",\"dev\":\"3-1.4\",\"if\":0,\"result\":0}\n",
            "{\"t\":30,\"op\":\"out\",\"dev\":\"3-1.4\",\"if\":0,\"endpoint\":0,\"length\":3000,\"sha256\":"
            "\"" +
                lmup::trace::sha256Hex(block.data(), block.size()) +
                "\",\"result\":-536854447,\"error\":\"kIOUSBTransactionTimeout\",\"libusb\":"
                "\"LIBUSB_ERROR_TIMEOUT\",\"taken\":1500}\n",
            "{\"t\":40,\"op\":\"out\",\"dev\":\"3-1.4\",\"if\":0,\"endpoint\":0,\"length\":2,\"data\":"
            "\"1b40\","
            "\"result\":-536854447,\"error\":\"kIOUSBTransactionTimeout\",\"libusb\":\"LIBUSB_ERROR_"
            "TIMEOUT\","
            "\"taken\":1}\n",
            "{\"t\":50,\"op\":\"control\",\"dev\":\"3-1.4\",\"if\":0,\"setup\":\"8006000100000400\","
            "\"result\":"
            "-536854449,\"error\":\"kIOUSBPipeStalled\",\"libusb\":\"LIBUSB_ERROR_PIPE\",\"data\":\"\"}\n",
            "{\"t\":60,\"op\":\"end\"}\n",
        }));
}

}  // namespace
