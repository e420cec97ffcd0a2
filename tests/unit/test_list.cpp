// lmup --list against the virtual bus: one line per LM printer with what it
// said, why one could not be read, the exit status, and nothing on the wire
// but the status request and the version query (each after ESC @).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CCommandLine.h"
#include "src/CListCommand.h"

using namespace lmup::sim;

namespace {

const Bytes kInit = hexBytes("1b 40");
const Bytes kStatus = hexBytes("1b 69 53");
const Bytes kShortQuery = hexBytes("55 0b 04 10");
const Bytes kPrefixedQuery = hexBytes("1b 69 61 01 55 0b 04 10");

class ListTest : public ::testing::Test {
protected:
    ListTest() : installed(bus) {}

    std::shared_ptr<VirtualPrinter> plug(Model model, const char* version, const char* serial) {
        auto p = bus.plug(makePrinter(model));
        p->setVersion(version);
        p->setSerialNumber(serial);
        return p;
    }

    int list(bool json = false) {
        out.clear();
        err.clear();
        return ListPrinters(json, &out, &err);
    }

    Bus bus;
    InstalledBus installed;
    lmup::ticks::TestClock clock;  // pacing waits take no time
    std::string out, err;
};

TEST_F(ListTest, OneLinePerPrinterWithItsVersionsOrWhyItWasNotRead) {
    plugFillers(bus, 2);
    auto needs = plug(Model::LM3100, "V2.200", "KS0000001");
    auto current = plug(Model::LM110, "V1.500", "");
    auto otherCode = plug(Model::LM140, "V1.000", "KS0000003");
    otherCode->setModelCode('4', '4');
    auto silent = plug(Model::LM130, "V1.000", "KS0000004");
    silent->faults().dropReply();
    auto cut = plug(Model::LM3100, "V2.200", "KS0000006");
    cut->faults().shortReply(5);
    auto refused = plug(Model::LM3200W, "V1.000", "KS0000005");
    refused->faults().failControl(kIOReturnNotPrivileged);
    auto maker = bus.plug(makeOtherMakersPrinter());
    auto odd = plug(Model::LM150W, "V1.200", "K\x1b[2J");
    odd->setVersion(std::string("V\x80.\\0\x01", 6));

    EXPECT_EQ(list(), 0) << err;
    const char* kFix =
        "install the udev rule 70-lmup.rules and plug the printer in again (see lmup(1), UDEV RULE)";
    EXPECT_EQ(
        out, std::string(
                 "LM-3100  serial KS0000001  at 1-3  stored V2.200  target V2.300  update needed\n"
                 "LM-110  no serial number  at 1-4  stored V1.500  target V1.500  up to date\n"
                 "LM-140  serial KS0000003  at 1-5  model code 44 in its status, not 42: not read\n"
                 "LM-130  serial KS0000004  at 1-6  no answer to the status request (0)\n"
                 "LM-3100  serial KS0000006  at 1-7  short reply to the status request: 5 of 32 bytes (0)\n"
                 "printer  at 1-8  access refused: ") +
                 kFix +
                 "\n"
                 "LM-150W  serial K\\x1b[2J  at 1-10  stored V\\x80.\\\\0\\x01  target V1.200  up to date\n");
    EXPECT_EQ(err, "");

    // Nothing but ESC @ before the status request and the version query in the
    // model's form; never a probe, prefix, data or stamp.
    for (const auto& [printer, expected] : std::vector<std::pair<VirtualPrinter*, std::vector<Bytes>>>{
             {needs.get(), {kInit, kStatus, kInit, kPrefixedQuery}},
             {current.get(), {kInit, kStatus, kInit, kShortQuery}},
             {otherCode.get(), {kInit, kStatus}},
             {silent.get(), {kInit, kStatus}},
             {refused.get(), {}},
             {maker.get(), {}},
         })
        EXPECT_EQ(bus.log().bulkOut(*printer, true), expected) << printer->name() << "\n" << bus.log().dump();
}

TEST_F(ListTest, PrintersOfOneModelAreEachAskedThemselves) {
    // By serial number, and two without one by their place.
    plug(Model::LM3100, "V2.300", "KS0000001");
    plug(Model::LM3100, "V1.000", "KS0000002");
    plug(Model::LM110, "V1.400", "");
    plug(Model::LM110, "V1.600", "");
    EXPECT_EQ(list(), 0);
    EXPECT_EQ(out,
              "LM-3100  serial KS0000001  at 1-1  stored V2.300  target V2.300  up to date\n"
              "LM-3100  serial KS0000002  at 1-2  stored V1.000  target V1.300  update needed\n"
              "LM-110  no serial number  at 1-3  stored V1.400  target V1.500  update needed\n"
              "LM-110  no serial number  at 1-4  stored V1.600  target V1.500  up to date\n");
}

TEST_F(ListTest, ExitsWithOneWhenNoPrinterCouldBeRead) {
    plugFillers(bus, 4);
    bus.plug(makeOtherMakersPrinter());
    EXPECT_EQ(list(), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "no Kestrova LM printer found on the USB bus\n");
    EXPECT_EQ(list(true), 1);
    EXPECT_EQ(out, "[]\n");

    // Found, but none answered: still 1, and the line says why.
    auto silent = plug(Model::LM3100, "V2.200", "KS0000001");
    silent->faults().stall(kPrinterInEndpoint);
    EXPECT_EQ(list(), 1);
    EXPECT_EQ(out, "LM-3100  serial KS0000001  at 1-6  no answer to the status request (-536854449)\n");
    EXPECT_EQ(err, "1 printer found, none could be read\n");
}

TEST_F(ListTest, JsonForScripts) {
    plug(Model::LM230KS, "V2.100", "KS\"1\\");
    auto silent = plug(Model::LM3100, "V2.200", "");
    silent->faults().dropReply(When::at(2));  // the version query's reply
    auto refused = plug(Model::LM110, "V1.000", "KS3");
    refused->faults().failControl(kIOReturnNotPrivileged);
    EXPECT_EQ(list(true), 0);
    EXPECT_EQ(
        out,
        "[\n"
        "  {\"model\":\"LM-230KS\",\"serial\":\"KS\\\"1\\\\\",\"place\":\"1-1\",\"status\":\"update needed\","
        "\"stored\":\"V2.100\",\"target\":\"V2.200\",\"update_needed\":true},\n"
        "  {\"model\":\"LM-3100\",\"serial\":null,\"place\":\"1-2\",\"status\":\"no answer\","
        "\"reason\":\"no answer to the version query (0)\",\"code\":0},\n"
        "  {\"model\":null,\"serial\":null,\"place\":\"1-3\",\"status\":\"access refused\","
        "\"reason\":\"access refused: install the udev rule 70-lmup.rules and plug the printer in again "
        "(see lmup(1), UDEV RULE)\"}\n"
        "]\n");
}

// Each printer's line, or array element, is handed out once that printer has
// been read and before the next is asked anything; the pieces make the same
// output as the whole, the JSON one document, and no printer makes none.
TEST_F(ListTest, EachPrinterIsWrittenAsSoonAsItIsRead) {
    std::vector<std::shared_ptr<VirtualPrinter>> printers = {plug(Model::LM230KS, "V2.100", "KS1"),
                                                             plug(Model::LM3100, "V2.300", "KS2"),
                                                             plug(Model::LM110, "V1.000", "KS3")};
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        ASSERT_EQ(list(json), 0);
        const std::string whole = out;
        std::vector<std::string> pieces;
        std::vector<size_t> askedWhenWritten;
        bus.log().clear();
        std::string errors;
        ASSERT_EQ(ListPrinters(
                      json,
                      [&](const std::string& piece) {
                          pieces.push_back(piece);
                          size_t asked = 0;
                          for (const auto& p : printers) asked += bus.log().bulkOut(*p).empty() ? 0 : 1;
                          askedWhenWritten.push_back(asked);
                      },
                      &errors),
                  0);
        std::string joined;
        for (const std::string& piece : pieces) joined += piece;
        EXPECT_EQ(joined, whole);
        // One piece a printer, then the JSON's closing bracket.
        EXPECT_EQ(askedWhenWritten,
                  json ? (std::vector<size_t>{1, 2, 3, 3}) : (std::vector<size_t>{1, 2, 3}));
    }
    bus.unplugAll();
    std::vector<std::string> none;
    std::string errors;
    EXPECT_EQ(ListPrinters(
                  true, [&](const std::string& piece) { none.push_back(piece); }, &errors),
              1);
    EXPECT_EQ(none, std::vector<std::string>{"[]\n"});
}

// Device texts reach a terminal or a script: control characters, the
// bidirectional marks and controls that could reorder what a terminal shows,
// the line separators and the zero-width no-break space are escaped, as UTF-8
// bytes in the line and as \uXXXX in JSON; their neighbours and other text
// pass as they are. Each text is both the model and the serial number of a
// printer, so the line shows both without reading it.
TEST_F(ListTest, ControlCharactersInDeviceTextsAreEscapedInTextAndJson) {
    const struct {
        const char* text;
        const char* line;
        const char* json;
    } rows[] = {
        {"K\x01\x1f\x7f", R"(K\x01\x1f\x7f)", R"(K\u0001\u001f\u007f)"},
        {"\"\\", R"("\\)", R"(\"\\)"},
        {"C1 \u0080\u0085\u009f", R"(C1 \xc2\x80\xc2\x85\xc2\x9f)", R"(C1 \u0080\u0085\u009f)"},
        {"KS\u202e1000", R"(KS\xe2\x80\xae1000)", R"(KS\u202e1000)"},
        {"\u202a\u202b\u202c\u202d", R"(\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad)",
         R"(\u202a\u202b\u202c\u202d)"},
        {"\u2066\u2067\u2068\u2069", R"(\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9)",
         R"(\u2066\u2067\u2068\u2069)"},
        {"\u061c\u200e\u200f", R"(\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f)", R"(\u061c\u200e\u200f)"},
        {"K\u2028S\u2029\ufeff", R"(K\xe2\x80\xa8S\xe2\x80\xa9\xef\xbb\xbf)", R"(K\u2028S\u2029\ufeff)"},
        {"\u00a0\u00e9\u061b\u200d\u202f\u2065\u206a\ufefe\u3042",
         "\u00a0\u00e9\u061b\u200d\u202f\u2065\u206a\ufefe\u3042",
         "\u00a0\u00e9\u061b\u200d\u202f\u2065\u206a\ufefe\u3042"},
    };
    std::string lines, json;
    int place = 0;
    for (const auto& r : rows) {
        auto p = plug(Model::LM3100, "V2.300", r.text);
        p->setProduct(r.text);
        const std::string at = "1-" + std::to_string(++place);
        lines += std::string(r.line) + "  serial " + r.line + "  at " + at +
                 "  not a model this program updates: not read\n";
        json +=
            std::string(json.empty() ? "[\n  " : ",\n  ") + "{\"model\":\"" + r.json + "\",\"serial\":\"" +
            r.json + "\",\"place\":\"" + at +
            "\",\"status\":\"model not served\",\"reason\":\"not a model this program updates: not read\"}";
    }
    EXPECT_EQ(list(), 1) << err;
    EXPECT_EQ(out, lines);
    EXPECT_EQ(list(true), 1) << err;
    EXPECT_EQ(out, json + "\n]\n");
}

// A code unit that is no character (an unpaired surrogate) is shown as that
// unit, in text and JSON alike: two printers that differ only there never
// print the same, and a whole pair is the character it makes.
TEST_F(ListTest, UnpairedSurrogatesArePrintedAsTheirCodeUnits) {
    const struct {
        std::vector<uint16_t> units;
        const char* line;
        const char* json;
    } rows[] = {
        {{'K', 0xd800, 'Q'}, R"(K\ud800Q)", R"(K\ud800Q)"},
        {{'K', 0xdc00, 'Q'}, R"(K\udc00Q)", R"(K\udc00Q)"},
        {{'K', 0xdbff}, R"(K\udbff)", R"(K\udbff)"},
        {{0xdc00, 0xd800}, R"(\udc00\ud800)", R"(\udc00\ud800)"},
        {{'K', 0xd83d, 0xde00}, "K\U0001F600", "K\U0001F600"},
        {{'K', 0xfffd, 'Q'}, "K\uFFFDQ", "K\uFFFDQ"},
    };
    std::string lines, json;
    int place = 0;
    for (const auto& r : rows) {
        auto p = plug(Model::LM3100, "V2.300", "?");
        Bytes raw{uint8_t(2 + 2 * r.units.size()), 3};
        for (uint16_t u : r.units) raw.insert(raw.end(), {uint8_t(u & 0xff), uint8_t(u >> 8)});
        p->setStringDescriptor(kSerialIndex, raw);
        const std::string at = "1-" + std::to_string(++place);
        lines += "LM-3100  serial " + std::string(r.line) + "  at " + at +
                 "  stored V2.300  target V2.300  up to date\n";
        json += std::string(json.empty() ? "[\n  " : ",\n  ") + "{\"model\":\"LM-3100\",\"serial\":\"" +
                r.json + "\",\"place\":\"" + at +
                "\",\"status\":\"up to "
                "date\",\"stored\":\"V2.300\",\"target\":\"V2.300\",\"update_needed\":false}";
    }
    EXPECT_EQ(list(), 0) << err;
    EXPECT_EQ(out, lines);
    EXPECT_EQ(list(true), 0) << err;
    EXPECT_EQ(out, json + "\n]\n");
}

}  // namespace
