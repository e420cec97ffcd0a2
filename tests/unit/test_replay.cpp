// Recordings read and played back: the reader's errors for every kind of
// malformation, and the recorded printers of tests/recordings/ replayed under
// lmup --update and --list, with the outcome, the wire bytes, the notes and
// the divergences a replay must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "simulator/replay.h"
#include "src/CCommandLine.h"
#include "src/CListCommand.h"
#include "src/CUpdateCommand.h"
#include "tests/data_file.h"
#include "tests/update_run.h"

using namespace lmup::sim;

namespace {

// LMUP_RECORDINGS is a macro that the build has to define. Every path built from it adds its own
// slash.
const std::string kRecordings = LMUP_RECORDINGS;
const char* const kHeader =
    "{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"0.1.0\",\"backend\":\"virtual\"}\n";

// Gives the empty string when the text parses. A malformed text that is wrongly accepted therefore
// fails the prefix check in the table test, since no expected error there is empty.
std::string ReadError(const std::string& text) {
    Recording r;
    std::string error;
    return parseRecording(text, r, error) ? "" : error;
}

// Checks the parsed fields of a whole recorded update, one record of each interesting kind, before
// the replay tests below rely on the same file.
TEST(RecordingReader, ReadsTheRecordsOfAnUpdate) {
    Recording r;
    std::string error;
    ASSERT_TRUE(readRecording(kRecordings + "/update-lm3100.jsonl", r, error)) << error;
    EXPECT_EQ(r.backend, "virtual");
    EXPECT_EQ(r.lmup, "0.1.0");
    EXPECT_TRUE(r.ended);
    ASSERT_FALSE(r.records.empty());
    const Record& walk = r.records.front();
    EXPECT_EQ(walk.op, RecordOp::List);
    EXPECT_EQ(walk.line, 2u);
    EXPECT_EQ(walk.services, (std::vector<RecordedService>{{"1-1", 0}, {"1-2", 0}}));
    const Record* printer = nullptr;
    const Record* block = nullptr;
    // Takes the last describe of 1-2 and the last data block. Both pointers point into r.records,
    // so r must stay unchanged while they are used.
    for (const Record& rec : r.records) {
        if (rec.op == RecordOp::Describe && rec.dev == "1-2") printer = &rec;
        if (rec.isDataBlock()) block = &rec;
    }
    // Stops here if either record is absent, because the checks below dereference both pointers.
    ASSERT_TRUE(printer && block);
    EXPECT_EQ(placeName(printer->place), "1-2");
    ASSERT_EQ(printer->settings.size(), 1u);
    EXPECT_EQ(printer->settings[0].interfaceClass, 7);
    ASSERT_EQ(printer->settings[0].endpoints.size(), 2u);
    // 0x82 is 130 in the decimal form the recordings use: endpoint number 2 with the top bit set,
    // which in USB marks the direction towards the host.
    EXPECT_EQ(printer->settings[0].endpoints[1].address, 0x82);
    EXPECT_EQ(printer->settings[0].endpoints[1].maxPacketSize, 512);
    // The 3000 bytes agree with the data file that ReplayTest::SetUp makes, which is replayed
    // against this same recording.
    EXPECT_EQ(block->length, 3000u);
    EXPECT_EQ(block->taken, 3000u);
    EXPECT_EQ(block->sha256, "b02a0fa50f83c281bfe48439dd813e244dba0644d1ed68efb219c17a838d61e9");
    // A data block is recorded by length and digest only, without its bytes. That is why
    // recordedWrites() has to be handed the content.
    EXPECT_TRUE(block->data.empty());
}

// The header names the backend as it named itself; a backend added later reads too.
TEST(RecordingReader, TakesTheBackendsOwnName) {
    Recording r;
    std::string error;
    ASSERT_TRUE(
        parseRecording("{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"9\",\"backend\":"
                       "\"usbredir\"}\n{\"t\":1,\"op\":\"end\"}\n",
                       r, error))
        << error;
    // The name is kept as text and not looked up in a list of known backends. It still has to look
    // like a name: the table below has one with a space and an escape character, which is refused.
    EXPECT_EQ(r.backend, "usbredir");
}

TEST(RecordingReader, KeepsUnknownFieldsAndSaysWhereAFileWasCutShort) {
    Recording r;
    std::string error;
    const std::string text = std::string(kHeader) +
                             "{\"t\":5,\"op\":\"open\",\"dev\":\"1-2.3\",\"if\":1,\"result\":-536870203,"
                             "\"error\":\"kIOReturnExclusiveAccess\",\"why\":[1,{\"a\":null}]}\n"
                             "{\"t\":9,\"op\":\"close\",\"dev\":\"1-2";
    ASSERT_TRUE(parseRecording(text, r, error)) << error;
    ASSERT_EQ(r.records.size(), 1u);
    const Record& open = r.records[0];
    EXPECT_EQ(open.dev, "1-2.3");
    EXPECT_EQ(open.interface, 1);
    // The number -536870203 is the signed 32-bit reading of 0xE00002C5, the value of
    // kIOReturnExclusiveAccess.
    EXPECT_EQ(open.result, kIOReturnExclusiveAccess);
    EXPECT_EQ(open.error, "kIOReturnExclusiveAccess");
    // A field the reader does not know is kept with its parsed value, so [1,{"a":null}] has two
    // items, a number and an object.
    ASSERT_EQ(open.unknown.size(), 1u);
    EXPECT_EQ(open.unknown[0].key, "why");
    EXPECT_EQ(open.unknown[0].value.items.size(), 2u);
    // The parse succeeded, but no end record was read. A caller has to look at ended and cutShort
    // to tell a whole recording from a shortened one.
    EXPECT_FALSE(r.ended);
    // rfind with position 0 can only match at the very start, so this is a "starts with" test; the
    // rest of the message is left open.
    EXPECT_EQ(r.cutShort.rfind("line 3: cut off in the middle", 0), 0u) << r.cutShort;

    // What it says of the cut-off line goes to the terminal at the replay's end: escaped.
    ASSERT_TRUE(parseRecording(std::string(kHeader) + "{\"t\":9,\"\\u001b[2J\":1,\"\\u001b[2J\":2", r, error))
        << error;
    // The column counts from 1 in the raw line, before escapes are decoded: the second key's
    // closing quote is column 32, so the repeat is noticed at 33. The decoded escape character is
    // shown as the four visible characters \x1b.
    EXPECT_EQ(r.cutShort,
              "line 2: cut off in the middle (field \"\\x1b[2J\" given twice at column 33), left out");
}

TEST(RecordingReader, EveryMalformationIsAnErrorNamingItsLine) {
    // Both prefixes are valid as far as they go and end in a comma, so a case adds just the fields
    // it is about and the error can only come from those.
    const std::string out = "{\"t\":1,\"op\":\"out\",\"dev\":\"1-2\",\"if\":0,\"endpoint\":1,";
    const std::string control = "{\"t\":1,\"op\":\"control\",\"dev\":\"1-2\",\"if\":0,";
    // 70 nested arrays, which with the record's own object around them exceed the limit of 64
    // levels.
    const std::string deep = std::string(70, '[') + std::string(70, ']');
    // The text is a whole recording, header included; the error is the beginning of the message
    // wanted for it, so details after that may change freely.
    struct Case {
        std::string text;
        std::string error;
    };
    // Apart from the empty file, every text ends in a newline, because a last line without one may
    // be passed over as cut short and give no error. Columns can be checked by hand:
    // {"format":"lmup-recording" is 26 characters long, so the missing comma or brace is reported
    // at column 27.
    const std::vector<Case> cases = {
        {"", "line 1: empty file, not a recording"},
        {"{\"t\":1,\"op\":\"end\"}\n", "line 1: not the header of a recording: \"format\" is missing"},
        {"{\"format\":\"other\",\"version\":1}\n", "line 1: not a recording of lmup (format \"other\")"},
        {"{\"format\":\"lmup-recording\",\"version\":2,\"lmup\":\"9\",\"backend\":\"libusb\"}\n",
         "line 1: a recording of version 2; this program reads version 1"},
        {"[1,2]\n", "line 1: not a JSON object"},
        // JSON is UTF-8 (the writer escapes only control characters, so never writes these).
        {std::string(kHeader) + "{\"t\":1,\"op\":\"end\",\"x\":\"\\ud800\"}\n",
         "line 2: not a JSON object: a surrogate without its pair at column 30"},
        {std::string(kHeader) + "{\"t\":1,\"op\":\"end\",\"x\":\"\xff\"}\n",
         "line 2: not a JSON object: text that is not UTF-8"},
        {"{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"9\",\"backend\":\"lib usb\\u001b\"}\n",
         "line 1: \"backend\" is no backend's name"},
        // What ran: a replay runs a command again only with its own options.
        {"{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"9\",\"backend\":\"virtual\",\"mode\":"
         "\"daemon\"}\n",
         "line 1: unknown \"mode\" \"daemon\""},
        {"{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"9\",\"backend\":\"virtual\",\"mode\":"
         "\"list\","
         "\"arguments\":[\"--update\"]}\n",
         "line 1: \"arguments\" of a recording of --list start with --list"},
        {"{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"9\",\"backend\":\"virtual\",\"mode\":"
         "\"update\","
         "\"arguments\":[\"--update\",\"--record\",\"/home/someone/.profile\"]}\n",
         "line 1: \"arguments\" holds --record, which a replay of --update does not take"},
        {"{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"9\",\"backend\":\"virtual\",\"mode\":"
         "\"list\","
         "\"arguments\":[\"--list\",\"--yes\"]}\n",
         "line 1: \"arguments\" holds --yes, which a replay of --list does not take"},
        {"{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"9\",\"backend\":\"virtual\",\"mode\":"
         "\"update\","
         "\"arguments\":[\"--update\",\"--serial\"]}\n",
         "line 1: \"arguments\" holds --serial, which a replay of --update does not take"},
        {"{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"9\",\"backend\":\"virtual\",\"mode\":"
         "\"list\","
         "\"arguments\":[\"--list\",7]}\n",
         "line 1: \"arguments\" holds something other than text"},
        {"{\"format\":\"lmup-recording\"\n{}\n",
         "line 1: not a JSON object: cut short: expected ',' or '}' at column 27"},
        {kHeader + std::string("{\"t\":1,\"op\":\"reset\"}\n"), "line 2: unknown \"op\" \"reset\""},
        {kHeader + std::string("{\"op\":\"end\"}\n"), "line 2: \"t\" is missing"},
        {kHeader + std::string("{\"t\":-1,\"op\":\"end\"}\n"), "line 2: \"t\" is out of range"},
        {kHeader + std::string("{\"t\":99999999999999999999999,\"op\":\"end\"}\n"),
         "line 2: \"t\" is out of range"},
        {kHeader + std::string("{\"t\":1.5,\"op\":\"end\"}\n"), "line 2: \"t\" is not an integer"},
        {kHeader + std::string("{\"t\":1,\"op\":\"end\",\"t\":2}\n"),
         "line 2: not a JSON object: field \"t\" given twice"},
        {kHeader + std::string("{\"t\":1,\"op\":\"end\"}\n{\"t\":2,\"op\":\"end\"}\n"),
         "line 3: a record after \"end\""},
        {kHeader + std::string("{\"t\":1,\"op\":\"open\",\"dev\":\"1-\",\"if\":0,\"result\":0}\n"),
         "line 2: \"dev\" is not a place"},
        {kHeader + std::string("{\"t\":1,\"op\":\"open\",\"dev\":\"1-2\",\"if\":256,\"result\":0}\n"),
         "line 2: \"if\" is out of range (256; 0 to 255)"},
        {kHeader + std::string("{\"t\":1,\"op\":\"open\",\"dev\":\"1-2\",\"if\":0,\"result\":2147483648}\n"),
         "line 2: \"result\" is out of range"},
        {kHeader + out + "\"length\":3,\"data\":\"1b40\",\"result\":0}\n",
         "line 2: \"data\" is 2 bytes, and \"length\" 3"},
        {kHeader + out + "\"length\":3,\"data\":\"1b400\",\"result\":0}\n",
         "line 2: \"data\" has hex of odd length"},
        {kHeader + out + "\"length\":1,\"data\":\"zz\",\"result\":0}\n", "line 2: \"data\" is not hex"},
        {kHeader + out + "\"length\":1,\"data\":\"00\",\"result\":0,\"taken\":2}\n",
         "line 2: \"taken\" is 2"},
        {kHeader + out + "\"length\":4294967296,\"data\":\"00\",\"result\":0}\n",
         "line 2: \"length\" is out of range"},
        {kHeader + out + "\"length\":9,\"sha256\":\"00ff\",\"result\":0}\n",
         "line 2: \"sha256\" is 2 bytes, not 32"},
        {kHeader + out + "\"length\":1,\"result\":0}\n", "line 2: neither \"data\" nor \"sha256\""},
        {kHeader + control + "\"setup\":\"80060001000002\",\"result\":0}\n",
         "line 2: \"setup\" is 7 bytes, not 8"},
        {kHeader + control + "\"setup\":\"8006000100000200\",\"result\":0,\"data\":\"120100\"}\n",
         "line 2: \"data\" is 3 bytes, and wLength in \"setup\" 2"},
        {kHeader + std::string("{\"t\":1,\"op\":\"in\",\"dev\":\"1-2\",\"if\":0,\"endpoint\":130,\"room\":1,"
                               "\"result\":0,\"data\":\"0000\"}\n"),
         "line 2: \"data\" is 2 bytes, more than \"room\" 1"},
        {kHeader + std::string("{\"t\":1,\"op\":\"describe\",\"dev\":\"1-2\",\"if\":0,\"place\":{\"bus\":1,"
                               "\"ports\":[3]},\"config\":1,\"settings\":[]}\n"),
         "line 2: \"place\" is 1-3, not the \"dev\" 1-2"},
        {kHeader + std::string("{\"t\":1,\"op\":\"end\",\"x\":") + deep + "}\n",
         "line 2: not a JSON object: nested deeper than 64"},
        {kHeader + std::string("{\"t\":1,\"op\":\"end\",\"x\":\"") + std::string(kMaxRecordingLine, 'a') +
             "\"}\n",
         "line 2: longer than 1 MiB"},
        {kHeader + std::string("{\"t\":1,\"op\":\"list\",\"result\":0,\"services\":[{\"dev\":\"1-1\"\n"
                               "{\"t\":2,\"op\":\"end\"}\n"),
         "line 2: not a JSON object: cut short: expected ',' or '}'"},
    };
    for (const Case& c : cases) {
        const std::string error = ReadError(c.text);
        // Only the beginning has to match. The text is printed up to 200 characters, since one
        // case holds a line of more than 1 MiB.
        EXPECT_EQ(error.rfind(c.error, 0), 0u)
            << "got: " << error << "\nwanted: " << c.error << "\nfor: " << c.text.substr(0, 200);
    }
}

// Replays recordings from disk through the real commands. A test first calls load() or
// loadEdited(), then update() or ListPrinters(), and afterwards reads the bus's log and report
// together with out and err.
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/lmup-replay-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        folder = templ;
        // These arguments must give the very bytes the LM-3100 update was recorded with: the first
        // test expects no events, and other content would leave a note about the digest.
        file = lmtest::DataBytes(3000, 29, 11);
    }
    // The file goes first, because a folder can be removed only when it is empty. Tests that never
    // call update() have no such file, and the failed removal is ignored.
    void TearDown() override {
        std::remove((folder + "/lmd3100v.bin").c_str());
        std::remove(folder.c_str());
    }

    // Each call replaces the bus, so log, report and position in the recording start afresh. It
    // returns nothing because ASSERT_TRUE needs a void function; the result is left in the member.
    void load(const char* name) {
        std::string error;
        bus = ReplayBus::load(kRecordings + "/" + name, error);
        ASSERT_TRUE(bus) << error;
    }
    // A fixture with one text in it replaced, once.
    void loadEdited(const char* name, const std::string& from, const std::string& to) {
        std::ifstream in(kRecordings + "/" + name, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The text must occur exactly once. With none the test would replay the unedited
        // recording, and with several it would change a record other than the one meant.
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        ASSERT_EQ(text.find(from, at + 1), std::string::npos) << from;
        // The edited text goes through the parser again, so an edit must leave a valid recording,
        // for example with "data" still as long as "length" says.
        text.replace(at, from.size(), to);
        Recording recording;
        std::string error;
        ASSERT_TRUE(parseRecording(text, recording, error)) << error;
        bus = std::make_unique<ReplayBus>(std::move(recording));
    }

    // Runs one update against the loaded recording and returns its exit status. The data file is
    // written anew each time, so a test can run with other content by passing it in.
    int update(const Bytes& data) {
        lmtest::WriteDataFile(folder + "/lmd3100v.bin", data);
        // The update is not handed a bus, so this object has to stay alive across the run that
        // uses it.
        InstalledBus installed(*bus);
        CUpdateRequest r;
        r.yes = true;
        // The tests look for pieces of JSON such as "result":"updated" in the output, so they
        // depend on this.
        r.json = true;
        r.dataFolder = folder;
        lmtest::UpdateRun run = lmtest::RunUpdate(r);
        // Copied to members so that a test can check or print them after the run is over.
        out = run.out;
        err = run.err;
        return run.status;
    }

    // The bytes of the recorded writes to the printer, the data block as `data`.
    std::vector<Bytes> recordedWrites(const Bytes& data) const {
        // Gives what a faithful run must send, in recorded order. Writes to other devices are
        // skipped, and the caller's bytes stand in for a data block, whose content the recording
        // lacks.
        std::vector<Bytes> writes;
        for (const Record& r : bus->recording().records)
            if (r.op == RecordOp::Out && r.dev == "1-2") writes.push_back(r.isDataBlock() ? data : r.data);
        return writes;
    }

    // Needs a loaded recording with a device at 1-2. The reference belongs to the current bus, so
    // it must not be kept across another load().
    const Device& printer() const { return *bus->replayDevice("1-2"); }

    lmup::ticks::TestClock clock;  // pacing waits take no time
    std::unique_ptr<ReplayBus> bus;
    std::string folder;
    Bytes file;
    std::string out, err;
};

TEST_F(ReplayTest, AnUpdateReachesTheRecordedCompletionWithTheSameBytes) {
    load("update-lm3100.jsonl");
    EXPECT_EQ(update(file), 0) << err << bus->log().dump();
    EXPECT_NE(out.find("\"result\":\"updated\",\"reported\":\"V2.300\""), std::string::npos) << out;
    // Compares the whole list, so a missing, extra or reordered write fails as surely as a changed
    // byte.
    EXPECT_EQ(bus->log().bulkOut(printer(), true), recordedWrites(file));
    EXPECT_TRUE(bus->report().events.empty()) << bus->summary();
    // Having no events is not enough: a program that stopped early without asking for anything
    // unexpected must fail here.
    EXPECT_TRUE(bus->complete()) << bus->summary();
}

// The data files of the two machines may differ: the block is matched by its
// place, and its length or digest is a note.
TEST_F(ReplayTest, ADataBlockOfOtherContentIsANoteNotADivergence) {
    Bytes other = file;
    // Flips one bit and keeps the length, so only the digest can tell the two files apart.
    other[1500] ^= 1;
    // The digest differs here as well, but one note is expected, not two: a difference in length
    // is reported in place of the digest.
    const Bytes shorter(file.begin(), file.begin() + 2000);
    struct Case {
        Bytes data;
        std::string note;
    };
    for (const Case& c :
         {Case{other,
               "transfer 59: the data block's SHA-256 differs from the recorded one (the data "
               "files differ)"},
          Case{shorter,
               "transfer 59: the data block is 2,000 bytes, the recorded one 3,000 (the data "
               "files differ)"}}) {
        // A fresh bus for each case; otherwise the second run would begin where the first left the
        // recording, with its note already in the report.
        load("update-lm3100.jsonl");
        // The update still succeeds, because the replay gives the recorded replies whatever the
        // block contained.
        EXPECT_EQ(update(c.data), 0) << err << bus->log().dump();
        const auto notes = bus->report().notes();
        ASSERT_EQ(notes.size(), 1u) << bus->summary();
        EXPECT_EQ(notes[0].text, c.note);
        EXPECT_FALSE(bus->report().diverged());
        // The log must hold the block as it was really sent, so the expected writes are built from
        // this case's data and not from the recorded file.
        EXPECT_EQ(bus->log().bulkOut(printer(), true), recordedWrites(c.data));
        // The wire log says it beside the block.
        EXPECT_NE(bus->log().dump().find("(" + c.note + ")"), std::string::npos) << bus->log().dump();
    }
}

TEST_F(ReplayTest, AnEditedReplyByteChangesTheOutcome) {
    load("update-lm3100-model-code-edited.jsonl");
    EXPECT_EQ(update(file), 1);
    EXPECT_NE(out.find("\"failure\":\"ModelError\""), std::string::npos) << out;
    // Nothing past the status check: the data never went out.
    const std::vector<Bytes> writes = bus->log().bulkOut(printer(), true);
    // std::count compares whole writes. The version stamp starts with the same four bytes but is
    // 17 bytes long, so it would not be counted here.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), hexBytes("1b 69 61 01")), 0);
    // The recording goes on with the update; the program, rightly, does not.
    const auto divergences = bus->report().divergences();
    // One divergence, although the recording holds more requests after this point: once the
    // printer counts as unplugged, further calls to it are not reported again.
    ASSERT_EQ(divergences.size(), 1u);
    EXPECT_EQ(
        divergences[0].text,
        "transfer 52: recorded PIPE STATUS endpoint 01, program asked CLOSE interface 0; the printer now "
        "behaves as unplugged");
}

TEST_F(ReplayTest, ARemovedRequestIsADivergenceNamedAtItsTransferAndThePrinterIsGone) {
    load("update-lm3100-stamp-removed.jsonl");
    std::vector<std::string> told;
    // Set before the run, because events are handed over as they happen. The lambda holds told by
    // reference, so told must outlive the run.
    bus->setReporter([&](const ReplayEvent& e) { told.push_back(e.text); });
    EXPECT_EQ(update(file), 1);
    // With the stamp's record gone, the ESC @ that followed it has moved up to transfer 63, where
    // the program still sends its 17-byte stamp.
    const std::string divergence =
        "transfer 63: recorded OUT 2 bytes ESC @, program sent OUT 17 bytes version stamp V2.300; the "
        "printer now "
        "behaves as unplugged";
    // The whole vector is compared, so the message must be told exactly once, even though later
    // calls on the lost printer fail too.
    EXPECT_EQ(told, std::vector<std::string>{divergence});
    const auto divergences = bus->report().divergences();
    ASSERT_EQ(divergences.size(), 1u);
    // The two numbers differ because transfers are counted apart from lines: the file also has a
    // header and records that are not transfers.
    EXPECT_EQ(divergences[0].transfer, 63u);
    EXPECT_EQ(divergences[0].line, 70u);
    EXPECT_EQ(divergences[0].dev, "1-2");
    // The program's failure path: the stamp's write failed as on an unplugged printer.
    EXPECT_NE(out.find("\"failure\":\"UpdateError\",\"code\":" + std::to_string(int(kIOReturnNoDevice))),
              std::string::npos)
        << out;
    EXPECT_FALSE(printer().attached());
    // The wire log says it at the stamp, the last write the printer was sent.
    const std::vector<WireEntry> writes = bus->log().ofKind(WireKind::BulkOut);
    // back() on an empty vector is undefined, so the test stops here if nothing was written.
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().result, kIOReturnNoDevice);
    EXPECT_EQ(writes.back().note, divergence);
    EXPECT_FALSE(bus->complete());
}

// A command is matched byte for byte, not by its length: a recorded stamp one
// byte apart from what the program sends diverges at that transfer.
TEST_F(ReplayTest, ACommandOneByteApartIsADivergenceAtItsTransfer) {
    // The last eight bytes are the version in ASCII, filled up with blanks: 56 32 2e 33 30 30 20
    // 20 reads "V2.300  ".
    const std::string stamp = "1b696101550b03100756322e3330302020";  // V2.300
    struct Case {
        std::string recorded;
        const char* named;
    };
    // Each case changes one byte of that text: the last digit from 30 to 31 gives V2.301, the
    // first from 32 to 33 gives V3.300. The length stays 17, so a comparison by length alone would
    // let both through.
    for (const Case& c : {Case{"1b696101550b03100756322e3330312020", "version stamp V2.301"},
                          Case{"1b696101550b03100756332e3330302020", "version stamp V3.300"}}) {
        SCOPED_TRACE(c.recorded);
        // The field name and both quotes are part of the search, so the whole value is matched and
        // not a stretch of some longer one.
        loadEdited("update-lm3100.jsonl", "\"data\":\"" + stamp + "\"", "\"data\":\"" + c.recorded + "\"");
        EXPECT_EQ(update(file), 1);
        const auto divergences = bus->report().divergences();
        ASSERT_EQ(divergences.size(), 1u) << bus->summary();
        EXPECT_EQ(divergences[0].transfer, 63u);
        EXPECT_EQ(divergences[0].line, 70u);
        EXPECT_EQ(divergences[0].text,
                  std::string("transfer 63: recorded OUT 17 bytes ") + c.named +
                      ", program sent OUT 17 bytes version stamp V2.300; the printer now "
                      "behaves as unplugged");
        EXPECT_FALSE(bus->complete());
    }
}

TEST_F(ReplayTest, AListOfTwoPrintersGivesTheRecordedLines) {
    load("list-two-printers.jsonl");
    // Has to be in place before ListPrinters(), which gets no bus as an argument, and must last
    // until the listing is done.
    InstalledBus installed(*bus);
    std::string listed, errors;
    EXPECT_EQ(ListPrinters(false, &listed, &errors), 0) << errors;
    // The full output is compared, which also fixes the order of the printers and rules out extra
    // lines.
    EXPECT_EQ(listed,
              "LM-3100  serial KS0000001  at 1-1  stored V2.200  target V2.300  update needed\n"
              "LM-110  serial KS0000002  at 1-2  stored V1.500  target V1.500  up to date\n");
    EXPECT_TRUE(bus->complete()) << bus->summary();
}

// The recordings made over libusb, replayed here on the virtual bus: what the
// program printed then, no divergence, every recorded call asked for.
TEST_F(ReplayTest, TheLibusbRecordingsReplayToTheirOutcome) {
    // Must be the content used when these updates were recorded. Any other would add a note, and
    // the check for no events below would fail.
    const Bytes data = lmtest::DataBytes(5000, 31, 9);  // the data file of the libusb tests
    struct Case {
        const char* name;
        int status;
        std::string printed;
    };
    // The printed text is searched for, not compared as a whole, so it may be a part of the
    // output. The stall's code is built from the constant, because the JSON carries it as a signed
    // decimal number.
    const std::vector<Case> cases = {
        {"libusb-update-lm3100.jsonl", 0, "\"result\":\"updated\",\"reported\":\"V2.300\""},
        {"libusb-update-stall-at-stamp.jsonl", 1,
         "\"failure\":\"UpdateError\",\"code\":" + std::to_string(int(kIOUSBPipeStalled))},
        {"libusb-list-four-printers.jsonl", 0,
         "LM-3100  serial KS0000001  at 1-2  stored V2.200  target V2.300  update needed\n"
         "LM-140  serial KS0000002  at 1-3  stored V1.200  target V1.200  up to date\n"
         "printer  at 1-4  access refused: install the udev rule 70-lmup.rules and plug the printer in again "
         "(see lmup(1), UDEV RULE)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.name);
        EXPECT_EQ(bus->recording().backend, "libusb");
        int status = -1;
        // The file name chooses the command: "libusb-list-four-printers.jsonl" contains "-list-"
        // and is listed, the others are updated. A new recording of a listing must keep to this
        // pattern.
        if (std::string(c.name).find("-list-") != std::string::npos) {
            InstalledBus installed(*bus);
            // Writes to the same members update() fills, so the checks below serve both branches.
            status = ListPrinters(false, &out, &err);
        } else {
            status = update(data);
        }
        EXPECT_EQ(status, c.status) << err << bus->log().dump();
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        EXPECT_TRUE(bus->report().events.empty()) << bus->summary();
        EXPECT_TRUE(bus->complete()) << bus->summary();
    }
}

// A small recording driven call by call: a printer at 1-1 that was probed
// three times (00, then an empty read) before it answered ESC @.
class ReplayCallsTest : public ::testing::Test {
protected:
    // One successful write record. n must be the number of bytes that hex spells, as the reader
    // refuses a "length" that disagrees with "data".
    static std::string Out(const char* hex, int n) {
        return "{\"t\":1,\"op\":\"out\",\"dev\":\"1-1\",\"if\":0,\"endpoint\":1,\"length\":" +
               std::to_string(n) + ",\"data\":\"" + hex + "\",\"result\":0}\n";
    }
    // In order: an empty walk, the arrival, a walk that finds 1-1, its description, create and
    // open, three probes each with an empty read, then ESC @ and the end. The tests below count on
    // this order.
    static std::string Recorded() {
        const std::string emptyRead =
            "{\"t\":1,\"op\":\"in\",\"dev\":\"1-1\",\"if\":0,\"endpoint\":130,\"room\":8,\"result\":0}\n";
        std::string text =
            std::string(kHeader) +
            "{\"t\":1,\"op\":\"list\",\"result\":0,\"services\":[]}\n"
            "{\"t\":1,\"op\":\"arrival\"}\n"
            "{\"t\":1,\"op\":\"list\",\"result\":0,\"services\":[{\"dev\":\"1-1\",\"if\":0}]}\n"
            "{\"op\":\"describe\",\"dev\":\"1-1\",\"if\":0,\"place\":{\"bus\":1,\"ports\":[1]},"
            "\"config\":1,\"settings\":[{\"class\":7,\"subclass\":1,\"protocol\":2,\"endpoints\":["
            "{\"address\":1,\"type\":2,\"maxPacket\":512,\"interval\":0},"
            "{\"address\":130,\"type\":2,\"maxPacket\":512,\"interval\":0}]}]}\n"
            "{\"t\":1,\"op\":\"create\",\"dev\":\"1-1\",\"if\":0,\"result\":0}\n"
            "{\"t\":1,\"op\":\"open\",\"dev\":\"1-1\",\"if\":0,\"result\":0}\n";
        // Each round is a one-byte write of 00 followed by a read that succeeds with no data.
        for (int i = 0; i < 3; ++i) text += Out("00", 1) + emptyRead;
        return text + Out("1b40", 2) + "{\"t\":1,\"op\":\"end\"}\n";
    }

    // Also called directly by a test that needs a fresh bus for each of its cases.
    void SetUp() override {
        Recording recording;
        std::string error;
        ASSERT_TRUE(parseRecording(Recorded(), recording, error)) << error;
        bus = std::make_unique<ReplayBus>(std::move(recording));
    }

    // Walks until the printer is there, then opens it.
    std::unique_ptr<lmup::usb::Interface> openPrinter() {
        std::vector<lmup::usb::ServiceKey> keys;
        // The first recorded walk is empty and the second finds the printer, so the loop normally
        // stops after two; the limit keeps a broken replay from looping forever.
        for (int walk = 0; walk < 3 && keys.empty(); ++walk)
            EXPECT_EQ(bus->listInterfaces(keys), kIOReturnSuccess);
        std::unique_ptr<lmup::usb::Interface> intf;
        // The size is tested first, so keys[0] is touched only when it exists. Callers must check
        // for null before using the result.
        if (keys.size() != 1 || bus->createInterface(keys[0], intf) != kIOReturnSuccess) return nullptr;
        EXPECT_EQ(intf->open(), kIOReturnSuccess);
        return intf;
    }

    std::unique_ptr<ReplayBus> bus;
};

// One device and one transfer are said as one, in what lmup-sim says at start and at exit.
TEST_F(ReplayCallsTest, CountsAreSaidByNumber) {
    EXPECT_EQ(bus->description(), "1 recorded device, lmup 0.1.0 on virtual");
    // Nothing has been asked of this bus yet, so the count is 0. The total is left open and only
    // the plural is checked.
    EXPECT_EQ(bus->summary().rfind("replayed 0 of ", 0), 0u) << bus->summary();
    EXPECT_NE(bus->summary().find(" recorded transfers"), std::string::npos) << bus->summary();
    Recording one;
    std::string error;
    ASSERT_TRUE(parseRecording(std::string(kHeader) +
                                   "{\"t\":1,\"op\":\"out\",\"dev\":\"1-1\",\"if\":0,\"endpoint\":1,"
                                   "\"length\":2,\"data\":\"1b40\",\"result\":0,\"taken\":2}\n",
                               one, error))
        << error;
    const ReplayBus single(std::move(one));
    // The single record is a whole line, but without an end record the recording still counts as
    // cut short.
    EXPECT_EQ(single.summary(),
              "replayed 0 of 1 recorded transfer; the recording was cut short (no end record)");
}

TEST_F(ReplayCallsTest, TheBusFollowsTheRecordedWalks) {
    std::vector<lmup::usb::ServiceKey> keys;
    // Uses up the empty walk. The recorded arrival comes after it, so the watcher set below is
    // still in time to be told.
    EXPECT_EQ(bus->listInterfaces(keys), kIOReturnSuccess);
    EXPECT_TRUE(keys.empty());
    int arrivals = 0;
    bus->watchArrivals([&] { ++arrivals; });
    EXPECT_EQ(bus->listInterfaces(keys), kIOReturnSuccess);
    EXPECT_EQ(keys.size(), 1u);
    // The arrival lies between the two recorded walks and must have been delivered, once, by the
    // time the second one returns.
    EXPECT_EQ(arrivals, 1);
    std::unique_ptr<lmup::usb::Interface> intf;
    ASSERT_EQ(bus->createInterface(keys[0], intf), kIOReturnSuccess);
    lmup::usb::Place place;
    ASSERT_EQ(intf->place(place), kIOReturnSuccess);
    EXPECT_EQ(placeName(place), "1-1");
}

// Waiting probes repeat as often as time allows: more or fewer of them than
// recorded are repeats; anything else in their place is a divergence.
TEST_F(ReplayCallsTest, RepeatedProbesAreRepeatsAndAnythingElseDiverges) {
    // Says how many probes to send before the last command, and whether that command must diverge.
    struct Case {
        int probes;
        Bytes last;
        bool diverges;
    };
    // Recorded are three probes, then 1b 40. One or six probes pass as well, but none at all
    // diverges: the waiting may be shorter or longer, not left out. In the fourth case the probes
    // fit and the command itself is wrong.
    for (const Case& c : {Case{3, hexBytes("1b 40"), false}, Case{1, hexBytes("1b 40"), false},
                          Case{6, hexBytes("1b 40"), false}, Case{3, hexBytes("1b 69 53"), true},
                          Case{0, hexBytes("1b 40"), true}}) {
        // The framework runs SetUp once per test, so each further case has to rebuild the bus
        // itself.
        SetUp();
        // Declared inside the loop so that the interface is gone before the next SetUp replaces
        // the bus it came from.
        auto intf = openPrinter();
        ASSERT_TRUE(intf);
        for (int i = 0; i < c.probes; ++i) {
            const uint8_t probe = 0;
            EXPECT_EQ(intf->writePipe(1, &probe, 1), kIOReturnSuccess) << i;
            uint8_t reply[8];
            // Goes in as the room in the buffer, 8 as in the recording, and comes back as the
            // number of bytes read.
            uint32_t length = sizeof reply;
            EXPECT_EQ(intf->readPipe(2, reply, length), kIOReturnSuccess) << i;
            EXPECT_EQ(length, 0u);
        }
        // A divergence reaches the program as kIOReturnNoDevice, the same answer an unplugged
        // printer gives.
        EXPECT_EQ(intf->writePipe(1, c.last.data(), uint32_t(c.last.size())),
                  c.diverges ? kIOReturnNoDevice : kIOReturnSuccess)
            << c.probes;
        EXPECT_EQ(bus->report().diverged(), c.diverges) << bus->summary();
        // With a single probe, two recorded rounds are never asked for, yet the replay counts as
        // complete; probes left over are not missing calls.
        EXPECT_EQ(bus->complete(), !c.diverges) << bus->summary();
    }
}

TEST_F(ReplayCallsTest, ARequestPastTheRecordingIsADivergence) {
    auto intf = openPrinter();
    ASSERT_TRUE(intf);
    // Plays the recorded probes only to get past them; their results are checked in the test
    // above.
    for (int i = 0; i < 3; ++i) {
        const uint8_t probe = 0;
        intf->writePipe(1, &probe, 1);
        uint8_t reply[8];
        uint32_t length = sizeof reply;
        intf->readPipe(2, reply, length);
    }
    const Bytes init = hexBytes("1b 40");
    // This is the last call recorded for 1-1, so the close below has no record to match.
    EXPECT_EQ(intf->writePipe(1, init.data(), 2), kIOReturnSuccess);
    EXPECT_EQ(intf->close(), kIOReturnNoDevice);
    const auto divergences = bus->report().divergences();
    ASSERT_EQ(divergences.size(), 1u);
    // Nine is more than the seven recorded writes and reads, so the number takes in other recorded
    // calls too.
    EXPECT_EQ(
        divergences[0].text,
        "after transfer 9: recorded nothing more of 1-1, program asked CLOSE interface 0; the printer now "
        "behaves as unplugged");
    // Gone for good: the next walk does not bring it back.
    std::vector<lmup::usb::ServiceKey> keys;
    // The last recorded walk did list 1-1, but a printer lost to a divergence is left out all the
    // same.
    EXPECT_EQ(bus->listInterfaces(keys), kIOReturnSuccess);
    EXPECT_TRUE(keys.empty());
}

// A printer unplugged at a write, on the virtual bus or behind libusb, then
// plugged in again: after the recorded kIOReturnNoDevice a virtual printer
// answers nothing more, its endpoints included, as the recorded one did,
// while libusb still gives what its descriptors hold; the calls made while it
// was gone are passed over, and it answers again once a walk finds it.
TEST(ReplayDeparture, APrinterGoneAtAWriteAnswersAsTheRecordedBackendDidUntilItIsBack) {
    const std::string list1 =
        "{\"t\":1,\"op\":\"list\",\"result\":0,\"services\":[{\"dev\":\"1-1\",\"if\":0}]}\n";
    const std::string none = "{\"t\":1,\"op\":\"list\",\"result\":0,\"services\":[]}\n";
    const std::string describe =
        "{\"op\":\"describe\",\"dev\":\"1-1\",\"if\":0,\"place\":{\"bus\":1,\"ports\":[1]},"
        "\"config\":1,\"settings\":[{\"class\":7,\"subclass\":1,\"protocol\":2,\"endpoints\":["
        "{\"address\":1,\"type\":2,\"maxPacket\":512,\"interval\":0},"
        "{\"address\":130,\"type\":2,\"maxPacket\":512,\"interval\":0}]}]}\n";
    const std::string claim =
        "{\"t\":1,\"op\":\"create\",\"dev\":\"1-1\",\"if\":0,\"result\":0}\n"
        "{\"t\":1,\"op\":\"open\",\"dev\":\"1-1\",\"if\":0,\"result\":0}\n";
    // The result is passed as raw JSON text, so that a failure can bring its "error" field along
    // with the number.
    auto out = [](const char* result) {
        return std::string(
                   "{\"t\":1,\"op\":\"out\",\"dev\":\"1-1\",\"if\":0,\"endpoint\":1,\"length\":2,"
                   "\"data\":\"1b40\",\"result\":") +
               result + "}\n";
    };
    // -536870208 is 0xE00002C0 as a signed 32-bit number, the value of kIOReturnNoDevice. The text
    // starts with the bare number because it is placed right after "result":.
    const std::string gone = "-536870208,\"error\":\"kIOReturnNoDevice\"";
    const std::string goneStatus =
        "{\"t\":1,\"op\":\"pipe_status\",\"dev\":\"1-1\",\"if\":0,\"endpoint\":1,\"result\":" + gone + "}\n";
    const std::string goneClose =
        "{\"t\":1,\"op\":\"close\",\"dev\":\"1-1\",\"if\":0,\"result\":" + gone + "}\n";
    struct Case {
        const char* backend;
        std::string whileGone;  // what the program asked of the printer that left, as recorded
        IOReturn endpoints;     // what it answers of its endpoints then
    };
    for (const Case& c : {Case{"virtual", goneClose, kIOReturnNoDevice},
                          Case{"libusb", goneStatus + goneClose, kIOReturnSuccess}}) {
        SCOPED_TRACE(c.backend);
        // In order: found, described, claimed, lost at a write, the calls while it was gone, an
        // empty walk, found again, claimed again, and a write that works. The description is given
        // once and also serves the second visit.
        const std::string text =
            "{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"0.1.0\",\"backend\":\"" +
            std::string(c.backend) + "\"}\n" + list1 + describe + claim + out(gone.c_str()) + c.whileGone +
            none + list1 + claim + out("0") + "{\"t\":1,\"op\":\"end\"}\n";
        Recording recording;
        std::string error;
        ASSERT_TRUE(parseRecording(text, recording, error)) << error;
        ReplayBus bus(std::move(recording));
        const Bytes init = hexBytes("1b 40");
        std::vector<lmup::usb::ServiceKey> keys;
        std::unique_ptr<lmup::usb::Interface> intf;
        ASSERT_EQ(bus.listInterfaces(keys), kIOReturnSuccess);
        ASSERT_EQ(keys.size(), 1u);
        ASSERT_EQ(bus.createInterface(keys[0], intf), kIOReturnSuccess);
        ASSERT_EQ(intf->open(), kIOReturnSuccess);
        // This failure is itself recorded, so it is a faithful replay and not a divergence.
        EXPECT_EQ(intf->writePipe(1, init.data(), 2), kIOReturnNoDevice);
        uint8_t count = 0;
        // The recordings hold no call for the number of endpoints, so the answer comes from what
        // the bus knows of the device and of the backend's behaviour.
        EXPECT_EQ(intf->numEndpoints(count), c.endpoints);
        if (c.endpoints == kIOReturnSuccess) {
            // Asked only in the libusb case, the one whose recording has a pipe status call at
            // this place.
            EXPECT_EQ(intf->pipeStatus(1), kIOReturnNoDevice);
        }
        EXPECT_EQ(intf->close(), kIOReturnNoDevice);
        // The handle from before the departure is dropped. The returned printer is reached through
        // a new one, made from the key that the later walk gives.
        intf.reset();
        // Matches the recorded empty walk; the printer must stay away until the walk after it
        // lists 1-1 again.
        ASSERT_EQ(bus.listInterfaces(keys), kIOReturnSuccess);
        EXPECT_TRUE(keys.empty());
        ASSERT_EQ(bus.listInterfaces(keys), kIOReturnSuccess);
        ASSERT_EQ(keys.size(), 1u);
        ASSERT_EQ(bus.createInterface(keys[0], intf), kIOReturnSuccess);
        ASSERT_EQ(intf->open(), kIOReturnSuccess);
        EXPECT_EQ(intf->writePipe(1, init.data(), 2), kIOReturnSuccess);
        // A departure and a return that were both recorded leave neither a note nor a divergence.
        EXPECT_TRUE(bus.report().events.empty()) << bus.summary();
        EXPECT_TRUE(bus.complete()) << bus.summary();
    }
}

}  // namespace
