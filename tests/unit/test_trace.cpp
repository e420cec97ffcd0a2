// The decoded trace over plain transfers: no simulator, no Qt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/trace/transfer_text.h"

namespace lmup::trace {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The result points into the caller's vector rather than copying it, so the vector must outlive
// every use of the Transfer. A braced temporary lasts to the end of the full expression, long
// enough for a line() call in that same expression.
Transfer bulk(TransferKind kind, const std::vector<uint8_t>& bytes, IOReturn result = kIOReturnSuccess) {
    Transfer t;
    t.kind = kind;
    t.result = result;
    // In a USB endpoint address the top bit gives the direction: 0x01 is OUT endpoint 1, 0x82 is
    // IN endpoint 2.
    t.endpoint = kind == TransferKind::BulkOut ? 0x01 : 0x82;
    t.length = bytes.size();
    t.bytes = bytes.data();
    t.size = bytes.size();
    return t;
}

TEST(TransferText, RepliesAreNamedByTheRequestTheyAnswer) {
    TransferDecoder decoder;
    const std::vector<uint8_t> status{0x1b, 0x69, 0x53};
    std::vector<uint8_t> reply(32, 0);
    reply[3] = '0';
    reply[4] = 'P';
    // The second half is all zeros, so nothing in it says what it is: only what the decoder kept
    // from the request and the first 16 bytes can name it bytes 17-32. The lines below therefore
    // share one decoder and depend on their order.
    const std::vector<uint8_t> first(reply.begin(), reply.begin() + 16),
        rest(reply.begin() + 16, reply.end());

    EXPECT_THAT(decoder.line(bulk(TransferKind::BulkOut, status)),
                AllOf(StartsWith("OUT"), HasSubstr("status request"), EndsWith("| 1b 69 53")));
    EXPECT_THAT(decoder.line(bulk(TransferKind::BulkIn, first)), HasSubstr("status reply, bytes 1-16 of 32"));
    EXPECT_THAT(decoder.line(bulk(TransferKind::BulkIn, rest)), HasSubstr("status reply, bytes 17-32 of 32"));
    EXPECT_THAT(decoder.line(bulk(TransferKind::BulkIn, {})), HasSubstr("empty read"));

    // A new request starts the count again; a whole reply shows what it carries.
    decoder.line(bulk(TransferKind::BulkOut, status));
    EXPECT_THAT(decoder.line(bulk(TransferKind::BulkIn, reply)),
                HasSubstr("status reply, model code \"0P\""));
}

TEST(TransferText, FailuresOwnersNotesAndBytesNotKept) {
    TransferDecoder decoder;
    // The stored text ends in two spaces, which the line drops; its backslash comes out doubled
    // and the 0x01 as \x01, so a real control byte can't be mistaken for a typed escape.
    const std::vector<uint8_t> stamp{0x1b, 0x69, 0x61, 0x01, 0x55, 0x0b, 0x03, 0x10, 0x07,
                                     'V',  '2',  '\\', '2',  '0',  0x01, 0x20, 0x20};
    EXPECT_THAT(decoder.line(bulk(TransferKind::BulkOut, stamp)),
                HasSubstr("version stamp \"V2\\\\20\\x01\""));

    EXPECT_THAT(decoder.line(bulk(TransferKind::BulkIn, {}, kIOUSBPipeStalled), "LM-110"),
                AllOf(HasSubstr("[LM-110] read"), HasSubstr("FAILED: pipe stalled")));

    // Only the first bytes of a long transfer kept: a data block, whatever they say.
    std::vector<uint8_t> kept{0x1b, 0x40};
    Transfer block = bulk(TransferKind::BulkOut, kept);
    // Only length grows; size stays 2, which is how the decoder can tell that bytes are missing.
    // Taken alone, 1b 40 would read as the initialise command.
    block.length = 1234567;
    EXPECT_THAT(decoder.line(block, {}, ", noted"),
                AllOf(HasSubstr("paper data block, 1,234,567 bytes, noted"), EndsWith("| 1b 40 ..."),
                      Not(HasSubstr("initialise"))));
}

// The standard requests the USB backend makes on its own are named, with what
// the device answered.
TEST(TransferText, StandardRequestsOfTheBackendAreNamed) {
    // The setup values run request type, request, value, index, length: in {0x01, 0x0b, 1, 0, 0}
    // the value 1 is the setting and the index 0 the interface. A string reply starts with its own
    // total size and type 3, then UTF-16 units, low byte first: five units make 2 + 5 * 2 = 12.
    struct Case {
        usb::ControlSetup setup;
        std::vector<uint8_t> reply;
        IOReturn result;
        const char* says;
    };
    const Case cases[] = {
        {{0x81, 0x0a, 0, 1, 1}, {2}, kIOReturnSuccess, "GET_INTERFACE 1, setting 2"},
        {{0x81, 0x0a, 0, 0, 1}, {}, kIOUSBPipeStalled, "GET_INTERFACE 0  FAILED: pipe stalled"},
        {{0x01, 0x0b, 1, 0, 0}, {}, kIOReturnSuccess, "SET_INTERFACE 0, setting 1"},
        {{0x82, 0x00, 0, 0x82, 2}, {1, 0}, kIOReturnSuccess, "GET_STATUS endpoint 82, halted"},
        {{0x82, 0x00, 0, 0x01, 2}, {0, 0}, kIOReturnSuccess, "GET_STATUS endpoint 01, not halted"},
        // A string's every unit outside printable ASCII as itself, so that two
        // serials that differ in one unit never read alike.
        {{0x80, 0x06, 0x0303, 0x0409, 255},
         {12, 3, 'K', 0, 0x00, 0xd8, '\\', 0, 0xe9, 0, 'Q', 0},
         kIOReturnSuccess,
         R"(GET_DESCRIPTOR string 3 "K\ud800\\\u00e9Q")"},
        {{0x80, 0x06, 0x0303, 0x0409, 255},
         {8, 3, 'K', 0, 0x00, 0xdc, 'Q', 0},
         kIOReturnSuccess,
         R"(GET_DESCRIPTOR string 3 "K\udc00Q")"},
    };
    for (const Case& c : cases) {
        Transfer t;
        t.kind = TransferKind::Control;
        t.result = c.result;
        t.setup = c.setup;
        t.length = c.reply.size();
        t.bytes = c.reply.data();
        t.size = c.reply.size();
        // A fresh decoder for each case, so no row depends on the one before it.
        TransferDecoder decoder;
        EXPECT_THAT(decoder.line(t, "1-2"), HasSubstr(std::string("[1-2] ") + c.says)) << c.says;
    }
    // Compared whole, so the padding counts: the bracket opens after 18 characters, in the same
    // column as on a transfer's line.
    EXPECT_EQ(passedOverLine("1-4", "interface 0", "another maker (\"Orvell\")"),
              "SKIP              [1-4] interface 0 passed over: another maker (\"Orvell\")");
}

}  // namespace
}  // namespace lmup::trace
