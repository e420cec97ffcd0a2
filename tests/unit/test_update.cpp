// lmup --update against the virtual bus: the plan, the question, the update of
// each printer taken, the result lines and JSON, the exit status, and what
// reaches each printer (nothing but the checks before the answer).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/strings/strings.h"
#include "platform/ticks/ticks.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CUpdateCommand.h"
#include "tests/printer_bytes.h"
#include "tests/program_texts.h"

using namespace lmup::sim;
using lmtest::Localized;
using lmtest::Stamp;

namespace {

// Runs UpdatePrinters against a virtual bus and checks each run from several sides: the text on
// both output streams, the exit status, the stored version and the writes each printer received.
// plug() adds a printer, and run() gives the command streams in memory and leaves their text in
// out and err. The byte strings here build the expected lists of writes, in which an initialise
// precedes each command. Faults and stop signals are aimed by write number, so a change in that
// sequence moves the numbers used throughout the tests.
const Bytes kInit = hexBytes("1b 40");
const Bytes kStatus = hexBytes("1b 69 53");
const Bytes kPrefixedQuery = hexBytes("1b 69 61 01 55 0b 04 10");
const Bytes kPrefix = hexBytes("1b 69 61 01");
// Appears as "3,000 bytes" in the expected texts and as thirds in the progress test, so those
// change with it.
const size_t kFileSize = 3000;

// What --list sends, then the update of an LM-3100 from V2.x.
std::vector<Bytes> Updated(const Bytes& data) {
    // Counted from 1, the writes of the check are 1 to 4, then come the status request at 6, the
    // prefix at 8, the data at 10, the stamp at 12 and the closing version query at 14. The tests
    // that aim a fault or a signal use these numbers.
    return {kInit,   kStatus, kInit, kPrefixedQuery, kInit,           kStatus, kInit,
            kPrefix, kInit,   data,  kInit,          Stamp("V2.300"), kInit,   kPrefixedQuery};
}
// The same four writes that open Updated(). A printer that received just these was asked about its
// state but given nothing to store.
const std::vector<Bytes> kChecked = {kInit, kStatus, kInit, kPrefixedQuery};

// A printer that is sent a stop signal as it takes one of its writes.
class SignalledPrinter : public VirtualPrinter {
public:
    // write counts this printer's bulk OUT writes from 1, those of the check included.
    explicit SignalledPrinter(uint32_t write) : VirtualPrinter(Model::LM3100), mWrite(write) {}

protected:
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override {
        // raise() runs the handler before it returns, so the signal lands in the middle of the
        // write, which the base class then still completes. UpdatePrinters must have its handler
        // in place by then, or SIGTERM would end the test program.
        if (++mWrites == mWrite) std::raise(SIGTERM);
        VirtualPrinter::bulkOut(interface, endpoint, data, length);
    }

private:
    uint32_t mWrite;
    uint32_t mWrites = 0;
};

// A memory stream's text; its buffer and size are known once it is closed.
std::string Drained(FILE* f, char** buffer, const size_t* size) {
    std::fclose(f);
    // size is passed as a pointer because its value is settled by the fclose above. Using it also
    // keeps NUL bytes inside the text.
    std::string s(*buffer ? *buffer : "", *size);
    // open_memstream allocates the buffer and leaves it to the caller to free.
    std::free(*buffer);
    return s;
}

// Gives each test its own bus, a test clock and a temporary folder with the data file.
// UpdatePrinters runs as in the program, with streams in memory in place of the console.
class UpdateTest : public ::testing::Test {
protected:
    UpdateTest() : installed(bus) {}

    void SetUp() override {
        lmup::strings::setUserLanguages({"en"});
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char templ[] = "/tmp/lmup-update-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        folder = templ;
        // Gives 5, 18, 31 and so on, repeating after 256 bytes, so a piece lost or sent out of
        // place would show in the comparison.
        for (size_t i = 0; i < kFileSize; ++i) file.push_back(uint8_t((i * 13 + 5) & 0xff));
        std::ofstream(folder + "/lmd3100v.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    void TearDown() override {
        // The file goes first because a folder can be removed only when empty. Where a test has
        // already deleted the file, this call just fails and the next one still works.
        std::remove((folder + "/lmd3100v.bin").c_str());
        std::remove(folder.c_str());
        lmup::strings::setUserLanguages({});
    }

    // Places follow the order of plugging: the first printer is at 1-1, the next at 1-2. The
    // default argument is evaluated per call, so each call without a printer makes a new one. The
    // returned pointer lets the test set faults and read the version later.
    std::shared_ptr<VirtualPrinter> plug(const char* version, const char* serial,
                                         std::shared_ptr<VirtualPrinter> p = makePrinter(Model::LM3100)) {
        bus.plug(p);
        p->setVersion(version);
        p->setSerialNumber(serial);
        return p;
    }

    // Each call replaces out and err, so a test that runs twice must check the first texts before
    // the second run. A request without a folder gets the one from SetUp.
    int run(CUpdateRequest request, bool terminal = false, const char* answer = "") {
        if (request.dataFolder.empty()) request.dataFolder = folder;
        char *o = nullptr, *e = nullptr;
        size_t ol = 0, el = 0;
        FILE* outStream = open_memstream(&o, &ol);
        FILE* errStream = open_memstream(&e, &el);
        // The size includes the NUL because some systems refuse a stream of size 0, which the
        // empty answer would give. The stream is only read, so casting away const changes nothing.
        FILE* in = fmemopen(const_cast<char*>(answer), std::strlen(answer) + 1, "r");
        // The fourth value says whether a question can be asked, the fifth whether progress is
        // redrawn in place; here progress stays one plain line per step.
        const int status = UpdatePrinters(request, {in, outStream, errStream, terminal, false});
        std::fclose(in);
        out = Drained(outStream, &o, &ol);
        err = Drained(errStream, &e, &el);
        return status;
    }

    Bus bus;
    // Declared after bus because it is built from it; members are built in this order and
    // destroyed in reverse, so the bus outlives its installation.
    InstalledBus installed;
    lmup::ticks::TestClock clock;  // pacing waits take no time
    std::string folder;
    Bytes file;
    std::string out, err;
};

// Gives consent in advance, so the run asks nothing and needs no terminal.
CUpdateRequest Yes() {
    CUpdateRequest r;
    r.yes = true;
    return r;
}

TEST_F(UpdateTest, PlansUpdatesAndReportsEachPrinter) {
    auto needs = plug("V2.200", "KS0000001");
    auto current = plug("V2.300", "KS0000002");
    // A printer that is already up to date does not spoil the exit status.
    EXPECT_EQ(run(Yes()), 0) << err;
    EXPECT_EQ(out,
              "LM-3100  serial KS0000001  at 1-1  V2.200 -> V2.300  lmd3100v.bin (3,000 bytes)\n"
              "LM-3100  serial KS0000002  at 1-2  V2.300  up to date\n"
              "LM-3100  serial KS0000001  at 1-1  updated: the printer reports V2.300\n"
              "LM-3100  serial KS0000002  at 1-2  already up to date (V2.300)\n");
    // Without a terminal, one plain line per step.
    EXPECT_EQ(err,
              "LM-3100 KS0000001  checking the status\n"
              "LM-3100 KS0000001  reading lmd3100v.bin\n"
              "LM-3100 KS0000001  sending the prefix\n"
              "LM-3100 KS0000001  sending  3,000 bytes\n"
              "LM-3100 KS0000001  sending the version stamp V2.300\n"
              "LM-3100 KS0000001  asking for the stored version\n");
    EXPECT_EQ(needs->version(), "V2.300");
    EXPECT_EQ(bus.log().bulkOut(*needs, true), Updated(file)) << bus.log().dump();
    // Up to date: nothing but the status request and the version query.
    EXPECT_EQ(bus.log().bulkOut(*current, true), kChecked);
}

// On a terminal the progress is one line, redrawn as the bytes go out.
TEST_F(UpdateTest, OnATerminalTheProgressLineRedrawsItself) {
    auto p = plug("V2.200", "KS0000001");
    // Write 10 is taken 1000 bytes at a time, which gives the steps 0, 1000, 2000 and 3000.
    // Percentages are rounded down: 2000 of 3000 shows as 66.
    p->faults().slowWrite(kPrinterOutEndpoint, 1000, When::at(10));  // the data, in pieces
    char* e = nullptr;
    size_t el = 0;
    FILE* errStream = open_memstream(&e, &el);
    FILE* outStream = std::fopen("/dev/null", "w");
    CUpdateRequest r = Yes();
    // run() is not used because it turns redrawing off, so the folder has to be filled in by hand.
    r.dataFolder = folder;
    EXPECT_EQ(UpdatePrinters(r, {stdin, outStream, errStream, false, true}), 0);
    std::fclose(outStream);
    err = Drained(errStream, &e, &el);
    // The carriage return goes back to the start of the line, and the ESC [K after each text
    // erases what a longer one before it left. One newline comes at the very end.
    const std::string line = "\rLM-3100 KS0000001  ";
    EXPECT_EQ(err, line + "checking the status\x1b[K" + line + "reading lmd3100v.bin\x1b[K" + line +
                       "sending the prefix\x1b[K" + line + "sending  0 / 3,000 bytes  0%\x1b[K" + line +
                       "sending  1,000 / 3,000 bytes  33%\x1b[K" + line +
                       "sending  2,000 / 3,000 bytes  66%\x1b[K" + line +
                       "sending  3,000 / 3,000 bytes  100%\x1b[K" + line +
                       "sending the version stamp V2.300\x1b[K" + line +
                       "asking for the stored version\x1b[K\n");
}

TEST_F(UpdateTest, JsonResults) {
    plug("V2.200", "KS0000001");
    auto refused = plug("V2.200", "KS0000002");
    // The writes to this printer succeed but its version stays V2.200, so asking for the stored
    // version afterwards is what reveals it: the result is "not confirmed", with no failure
    // fields.
    refused->faults().ignoreStamp();
    auto failing = plug("V2.200", "KS0000003");
    failing->faults().failWrite(kPrinterOutEndpoint, kIOReturnAborted, When::at(10));  // the data
    CUpdateRequest r = Yes();
    r.json = true;
    // One printer was updated, but one unconfirmed and one failed result make the whole run 1.
    EXPECT_EQ(run(r), 1);
    const std::string code = std::to_string(int(kIOReturnAborted));
    // A failed printer has null in "reported", since the run never got to the closing query, and
    // it alone carries failure, code, message and reason.
    EXPECT_EQ(
        out,
        "[\n"
        "  {\"model\":\"LM-3100\",\"serial\":\"KS0000001\",\"place\":\"1-1\",\"status\":\"update needed\","
        "\"stored\":\"V2.200\",\"target\":\"V2.300\",\"update_needed\":true,\"result\":\"updated\","
        "\"reported\":\"V2.300\"},\n"
        "  {\"model\":\"LM-3100\",\"serial\":\"KS0000002\",\"place\":\"1-2\",\"status\":\"update needed\","
        "\"stored\":\"V2.200\",\"target\":\"V2.300\",\"update_needed\":true,\"result\":\"not confirmed\","
        "\"reported\":\"V2.200\"},\n"
        "  {\"model\":\"LM-3100\",\"serial\":\"KS0000003\",\"place\":\"1-3\",\"status\":\"update needed\","
        "\"stored\":\"V2.200\",\"target\":\"V2.300\",\"update_needed\":true,\"result\":\"failed\","
        "\"reported\":null,\"failure\":\"UpdateError\",\"code\":" +
            code + ",\"message\":\"" + Localized("UpdateError") + code + " )\",\"reason\":\"" +
            Localized("ReasonAborted") +
            "\"}\n"
            "]\n");
    // The plan goes to standard error, with the progress.
    EXPECT_EQ(
        err.rfind("LM-3100  serial KS0000001  at 1-1  V2.200 -> V2.300  lmd3100v.bin (3,000 bytes)\n", 0), 0u)
        << err;
}

// Each step failing once: the alert's own text, number and line under it.
TEST_F(UpdateTest, AFailedStepGivesItsAlert) {
    // The status row uses write 6, not 2: write 2 is the status request of the check before the
    // plan, while 6 belongs to the update itself.
    const struct {
        const char* step;
        uint32_t write;  // of the printer's bulk OUT writes
        const char* key;
    } rows[] = {
        {"status", 6, "TransmitError"},
        {"prefix", 8, "UpdateError"},
        {"data", 10, "UpdateError"},
        {"stamp", 12, "UpdateError"},
    };
    for (const auto& row : rows) {
        // A new printer per row starts its write count again at 1, so the same numbering holds for
        // each step.
        auto p = plug("V2.200", "KS0000001");
        p->faults().failWrite(kPrinterOutEndpoint, kIOReturnAborted, When::at(row.write));
        EXPECT_EQ(run(Yes()), 1) << row.step;
        EXPECT_NE(out.find("LM-3100  serial KS0000001  at 1-1  failed: " + Localized(row.key) +
                           std::to_string(int(kIOReturnAborted)) + " ) " + Localized("ReasonAborted") + "\n"),
                  std::string::npos)
            << row.step << "\n"
            << out;
        // Even a failure at the stamp, after the data has gone out, must leave the old version
        // stored.
        EXPECT_EQ(p->version(), "V2.200") << row.step;
        // Frees place 1-1, which the next row expects again.
        bus.unplug(*p);
        bus.log().clear();
    }
}

TEST_F(UpdateTest, AMissingDataFileIsNamedAndNothingIsSent) {
    std::remove((folder + "/lmd3100v.bin").c_str());
    auto p = plug("V2.200", "KS0000001");
    EXPECT_EQ(run(Yes()), 1);
    // The alert's text takes the folder as a string object, twice. It is created here by hand, so
    // it is released once the alert has been built.
    CFStringRef shown = CFStringCreateWithCString(nullptr, folder.c_str(), kCFStringEncodingUTF8);
    const std::string alert = Localized("FileError") + std::to_string(int(fnfErr)) + " ) " +
                              lmtest::Formatted("FileMissingReason", "lmd3100v.bin", shown, shown);
    CFRelease(shown);
    // The missing file is already told in the plan line and comes again as the result, with the
    // same alert.
    EXPECT_EQ(out, "LM-3100  serial KS0000001  at 1-1  V2.200 -> V2.300  not updated: " + alert +
                       "\n"
                       "LM-3100  serial KS0000001  at 1-1  failed: " +
                       alert + "\n");
    EXPECT_EQ(bus.log().bulkOut(*p, true), kChecked);
}

TEST_F(UpdateTest, WithoutATerminalOnlyWithYes) {
    auto p = plug("V2.200", "KS0000001");
    // Neither consent nor a way to ask: the plan is still printed, but the status is 2, apart from
    // the 1 of a failure.
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(out, "LM-3100  serial KS0000001  at 1-1  V2.200 -> V2.300  lmd3100v.bin (3,000 bytes)\n");
    EXPECT_EQ(err, "lmup: nothing was sent: without a terminal, add --yes to update\n");
    // On a terminal: one question; anything but yes sends nothing.
    EXPECT_EQ(run({}, true, "n\n"), 2);
    EXPECT_EQ(err, "Update 1 printer? [y/N] lmup: nothing was sent\n");
    // An answer that ends without a letter counts as no.
    EXPECT_EQ(run({}, true, ""), 2);
    // Three runs so far, and each made its four checking writes: twelve in all, with nothing from
    // an update among them.
    EXPECT_EQ(
        bus.log().bulkOut(*p, true),
        (std::vector<Bytes>{kChecked[0], kChecked[1], kChecked[2], kChecked[3], kChecked[0], kChecked[1],
                            kChecked[2], kChecked[3], kChecked[0], kChecked[1], kChecked[2], kChecked[3]}));
    EXPECT_EQ(p->version(), "V2.200");
    // Clears those twelve, so that the list below holds the confirmed run alone.
    bus.log().clear();
    EXPECT_EQ(run({}, true, "yes\n"), 0);
    EXPECT_EQ(bus.log().bulkOut(*p, true), Updated(file));
}

TEST_F(UpdateTest, SerialOrPlaceTakesOneOfTwo) {
    // The number picks which of the two printers ends at V2.300. With -1 neither may change, and
    // the run returns 1.
    const struct {
        const char* serial;
        const char* place;
        int updated;  // 0 or 1; -1: none matches
    } rows[] = {{"KS0000002", "", 1}, {"", "1-1", 0}, {"KS9", "", -1}, {"", "1-7", -1}};
    for (const auto& row : rows) {
        auto a = plug("V2.200", "KS0000001");
        auto b = plug("V2.200", "KS0000002");
        CUpdateRequest r = Yes();
        r.serial = row.serial;
        r.place = row.place;
        EXPECT_EQ(run(r), row.updated < 0 ? 1 : 0) << row.serial << row.place << err;
        EXPECT_EQ(a->version(), row.updated == 0 ? "V2.300" : "V2.200");
        EXPECT_EQ(b->version(), row.updated == 1 ? "V2.300" : "V2.200");
        if (row.updated < 0) {
            // When nothing matches, the message lists what is connected, so the user can pick a
            // serial or place that exists.
            EXPECT_NE(err.find("there is:\n  LM-3100  serial KS0000001  at 1-1  stored V2.200"),
                      std::string::npos)
                << err;
        }
        // Both leave the bus, so the next row finds its printers at 1-1 and 1-2 again.
        bus.unplug(*a);
        bus.unplug(*b);
    }
}

// Two serials that differ in one unpaired surrogate, and one that spells the
// escape itself: --serial takes what --list prints for each, and only that one.
TEST_F(UpdateTest, SerialIsComparedExactlyAsListPrintsIt) {
    auto loneSerial = [&](uint16_t unit) {
        auto p = plug("V2.200", "K?Q");
        p->setStringDescriptor(kSerialIndex,
                               {8, 3, 'K', 0, uint8_t(unit & 0xff), uint8_t(unit >> 8), 'Q', 0});
        return p;
    };
    const struct {
        const char* typed;
        int updated;  // index of the one printer updated; -1: none matches
    } rows[] = {{"K\\ud800Q", 0},       {"K\\udc00Q", 1}, {"K\\uDC00Q", 1}, {"K\\\\ud800Q", 2},
                {"K\xef\xbf\xbdQ", -1}, {"K?Q", -1},      {"K\\ud800", -1}};
    for (const auto& row : rows) {
        std::vector<std::shared_ptr<VirtualPrinter>> printers = {loneSerial(0xd800), loneSerial(0xdc00),
                                                                 plug("V2.200", "K\\ud800Q")};
        CUpdateRequest r = Yes();
        r.serial = row.typed;
        EXPECT_EQ(run(r), row.updated < 0 ? 1 : 0) << row.typed << err;
        for (size_t i = 0; i < printers.size(); ++i) {
            EXPECT_EQ(printers[i]->version(), int(i) == row.updated ? "V2.300" : "V2.200")
                << row.typed << " printer " << i;
        }
        if (row.updated < 0) {
            EXPECT_NE(
                err.find("there is:\n  LM-3100  serial K\\ud800Q  at 1-1  stored V2.200  target V2.300"
                         "  update needed\n  LM-3100  serial K\\udc00Q  at 1-2  stored V2.200  target V2.300"
                         "  update needed\n  LM-3100  serial K\\\\ud800Q  at 1-3"),
                std::string::npos)
                << err;
        }
        for (auto& p : printers) bus.unplug(*p);
    }
}

TEST_F(UpdateTest, NoPrinterExitsWithOne) {
    // A printer of another maker is on the bus, so this shows that it is passed over, not merely
    // that an empty bus is reported.
    bus.plug(makeOtherMakersPrinter());
    EXPECT_EQ(run(Yes()), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "lmup: no Kestrova LM printer found on the USB bus\n");
}

// Printers found but none of them read (here one that stalls its status
// request): none was taken, nothing was sent, and that is no success.
TEST_F(UpdateTest, NoPrinterThatCouldBeReadExitsWithOne) {
    auto stalled = plug("V2.200", "KS0000001");
    stalled->faults().stall(kPrinterOutEndpoint);
    for (const bool json : {false, true}) {
        CUpdateRequest r = Yes();
        r.json = json;
        EXPECT_EQ(run(r), 1) << err;
        EXPECT_EQ(out, json ? "[]\n" : "");
        EXPECT_NE(
            err.find("lmup: not taken: LM-3100  serial KS0000001  at 1-1  no answer to the status request"),
            std::string::npos)
            << err;
        EXPECT_NE(err.find("lmup: no printer could be read; nothing was sent\n"), std::string::npos) << err;
    }
    EXPECT_EQ(stalled->version(), "V2.200");
}

// A stop signal during the data: that printer is finished and confirmed, the
// next is not started.
TEST_F(UpdateTest, AStopSignalFinishesThePrinterAndStartsNoOther) {
    auto first = plug("V2.200", "KS0000001", std::make_shared<SignalledPrinter>(10));  // the data
    auto second = plug("V2.200", "KS0000002");
    // The first printer succeeded, but the second still needs its update, so the run does not
    // count as a success.
    EXPECT_EQ(run(Yes()), 1);
    EXPECT_EQ(first->version(), "V2.300");
    // The writes after the signal, from the stamp to the closing query, are complete: stopping
    // halfway would leave the printer with data but no new version.
    EXPECT_EQ(bus.log().bulkOut(*first, true), Updated(file));
    EXPECT_EQ(bus.log().bulkOut(*second, true), kChecked);
    EXPECT_EQ(second->version(), "V2.200");
    // One search over both lines also checks that they follow each other in this order.
    EXPECT_NE(
        out.find("LM-3100  serial KS0000001  at 1-1  updated: the printer reports V2.300\n"
                 "LM-3100  serial KS0000002  at 1-2  not started: stopped before its data, nothing sent\n"),
        std::string::npos)
        << out;
    EXPECT_NE(err.find("the update of LM-3100 KS0000001 is finishing; keep its cable in"), std::string::npos)
        << err;
}

// An update that was sent but not confirmed is not a success, on its own:
// the printer kept its version, or did not answer after the stamp.
TEST_F(UpdateTest, NotConfirmedAloneExitsWithOne) {
    const struct {
        const char* printer;
        void (*arm)(VirtualPrinter&);
        const char* result;
    } rows[] = {
        {"keeps its version", [](VirtualPrinter& p) { p.faults().ignoreStamp(); },
         "not confirmed: the printer still reports V2.200"},
        // The walk's two replies and the update's status reply come; none after.
        {"does not answer after the stamp", [](VirtualPrinter& p) { p.faults().dropReply(When::from(4)); },
         "not confirmed: no answer to the version query after the stamp"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.printer);
        auto p = plug("V2.200", "KS0000001");
        r.arm(*p);
        EXPECT_EQ(run(Yes()), 1) << out << err;
        EXPECT_NE(out.find(std::string("at 1-1  ") + r.result), std::string::npos) << out;
        bus.unplug(*p);
    }
}

// Stopped during the data of the only printer: it is finished, and the run,
// which stopped, says so by its exit status.
TEST_F(UpdateTest, AStopSignalDuringTheOnlyPrinterExitsWithOne) {
    auto only = plug("V2.200", "KS0000001", std::make_shared<SignalledPrinter>(10));  // the data
    EXPECT_EQ(run(Yes()), 1);
    EXPECT_EQ(only->version(), "V2.300");
    EXPECT_EQ(bus.log().bulkOut(*only, true), Updated(file));
}

// Before the first byte of the data, a stop signal ends the update there.
TEST_F(UpdateTest, AStopSignalBeforeTheDataSendsNoData) {
    auto first = plug("V2.200", "KS0000001", std::make_shared<SignalledPrinter>(6));  // the status request
    auto second = plug("V2.200", "KS0000002");
    EXPECT_EQ(run(Yes()), 1);
    std::vector<Bytes> checked = kChecked;
    // The signal comes during write 6, so the update's own initialise and status request are the
    // last writes; neither prefix nor data follows.
    checked.insert(checked.end(), {kInit, kStatus});
    EXPECT_EQ(bus.log().bulkOut(*first, true), checked);
    EXPECT_EQ(bus.log().bulkOut(*second, true), kChecked);
    // Compares from the first result to the end of the output, so an extra line after the two
    // would fail as well. If the text is absent, substr throws and the test fails there.
    EXPECT_EQ(out.substr(out.find("LM-3100  serial KS0000001  at 1-1  not")),
              "LM-3100  serial KS0000001  at 1-1  not started: stopped before its data, nothing sent\n"
              "LM-3100  serial KS0000002  at 1-2  not started: stopped before its data, nothing sent\n");
    EXPECT_NE(err.find("lmup: stopping: nothing was sent to LM-3100 KS0000001 but its status check"),
              std::string::npos)
        << err;
}

}  // namespace
