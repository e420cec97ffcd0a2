// The printer link against the virtual bus: discovery and identification, the
// read budget and pacing waits, and the four exchanges, asserted on the wire log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CUsb.h"
#include "tests/cf_text.h"

using namespace lmup::sim;

namespace {

using lmtest::Str;

std::string Utf8(CFStringRef s) { return s ? lmStringUtf8(s) : "<null>"; }

class LinkTest : public ::testing::Test {
protected:
    LinkTest() : installed(bus), clock(1000) {}

    // The identity the main window gives the link for a model.
    void expect(const char* model, const char* serial = "") {
        Str m(model), s(serial);
        usb.SetDeviceInf(CFSTR("Kestrova"), m, s);
    }

    // Pacing waits since the last call.
    UInt64 waits() {
        UInt64 now = clock.elapsed();
        UInt64 n = now - lastTicks;
        lastTicks = now;
        return n;
    }

    Bus bus;
    InstalledBus installed;
    lmup::ticks::TestClock clock;
    UInt64 lastTicks = 0;
    CUsb usb;
};

// ---- Discovery and identification ----

TEST_F(LinkTest, NoPrinterOnTheBusIsNotFound) {
    plugFillers(bus, 6);
    expect("LM-3100");
    EXPECT_EQ(usb.TestComm(), kUsbErrNotFound);
    EXPECT_EQ(usb.mLastResult, kUsbErrNotFound);
    EXPECT_EQ(usb.mLastIOReturn, 0);
    EXPECT_EQ(bus.log().bulkOutCount(), 0u);
}

TEST_F(LinkTest, AnotherModelIsNeverWrittenTo) {
    auto other = bus.plug(makePrinter(Model::LM230KS));
    auto maker = bus.plug(makeOtherMakersPrinter());
    auto composite = bus.plug(makeCompositeSubclass5(Model::LM3100));
    expect("LM-3100");
    UInt8 reply[32];
    EXPECT_EQ(usb.TestComm(), kUsbErrNotFound);
    EXPECT_EQ(usb.GetStatus(reply), kUsbErrNotFound);
    EXPECT_EQ(usb.SetSettings(reply, 4, nullptr, 0, nullptr), kUsbErrNotFound);
    EXPECT_EQ(bus.log().bulkOutCount(), 0u) << bus.log().dump();
    EXPECT_EQ(bus.log().openCount(*other), 0u);
    // A subclass-5 interface is never even asked for its identity.
    for (const WireEntry& e : bus.log().of(*composite))
        EXPECT_NE(e.kind, WireKind::Control) << WireLog::describe(e);
}

TEST_F(LinkTest, FindsThePrinterAmongOthersAndSendsInitialiseFirst) {
    plugFillers(bus, 5);
    bus.plug(makePrinter(Model::LM230KS));
    auto printer = bus.plug(makePrinter(Model::LM3100));
    plugFillers(bus, 3);
    expect("LM-3100");
    EXPECT_EQ(usb.TestComm(), kUsbSuccess) << bus.log().dump();
    EXPECT_EQ(bus.log().bulkOut(*printer), (std::vector<Bytes>{hexBytes("1b 40"), hexBytes("00")}));
    EXPECT_EQ(bus.log().opened().size(), 1u);
    EXPECT_FALSE(printer->isOpen(printer->printerInterface()));  // closed again after the exchange
}

TEST_F(LinkTest, EmptyOrNullExpectedItemsMatchAnything) {
    auto printer = bus.plug(makePrinter(Model::LM3100));
    expect("LM-3100", "");
    EXPECT_EQ(usb.TestComm(), kUsbSuccess);
    expect("LM-3100", nullptr);
    EXPECT_EQ(usb.TestComm(), kUsbSuccess);
    expect("LM-3100", "OTHER-SERIAL");
    EXPECT_EQ(usb.TestComm(), kUsbErrNotFound);
    expect("LM-3100", "KS0000001");  // the second identity replaced the first
    EXPECT_EQ(usb.TestComm(), kUsbSuccess);
    expect("lm-3100");  // the key search ignores case, the comparison does not
    EXPECT_EQ(usb.TestComm(), kUsbErrNotFound);
}

// How the identity is read: descriptors first, the device ID for what they lack.
struct IdentityCase {
    const char* name;
    bool productString;      // iProduct descriptor present
    const char* productRaw;  // hex of a raw product descriptor, or null
    const char* deviceId;    // device ID text, or null for none
    int expected;            // result of TestComm for "Kestrova" / "LM-3100"
};

class IdentityTest : public LinkTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, ModelFromDescriptorsOrDeviceId) {
    const IdentityCase& c = GetParam();
    auto printer = bus.plug(makePrinter(Model::LM3100));
    if (!c.productString) printer->removeStringDescriptor(kProductIndex);
    if (c.productRaw) printer->setStringDescriptor(kProductIndex, hexBytes(c.productRaw));
    if (c.deviceId) {
        printer->setDeviceId(c.deviceId);
    } else {
        printer->removeDeviceId();
    }
    expect("LM-3100");
    EXPECT_EQ(usb.TestComm(), c.expected) << c.name << "\n" << bus.log().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityTest,
    ::testing::Values(
        IdentityCase{"descriptors alone", true, nullptr, nullptr, kUsbSuccess},
        IdentityCase{"descriptors win over the ID", true, nullptr, "MFG:Kestrova;MDL:LM-9999;", kUsbSuccess},
        IdentityCase{"MDL from the ID", false, nullptr, "MFG:Kestrova;MDL:LM-3100;CMD:X;", kUsbSuccess},
        IdentityCase{"MODEL fallback", false, nullptr, "MFG:Kestrova;MODEL:LM-3100;", kUsbSuccess},
        IdentityCase{"empty MDL stops the fallback", false, nullptr, "MDL:;MODEL:LM-3100;", kUsbErrNotFound},
        IdentityCase{"key in lower case, value at the end", false, nullptr, "mfg:Kestrova;mdl:  LM-3100",
                     kUsbSuccess},
        IdentityCase{"tab is not skipped", false, nullptr, "MDL:\tLM-3100;", kUsbErrNotFound},
        IdentityCase{"blank before ; stays", false, nullptr, "MDL:LM-3100 ;", kUsbErrNotFound},
        IdentityCase{"no product, no ID", false, nullptr, nullptr, kUsbErrNotFound},
        // Length byte 130 gives no string; the ID then supplies the model.
        IdentityCase{"length byte 130", true, "82 03 4c 00 4d 00 2d 00 33 00 31 00 30 00 30 00",
                     "MDL:LM-3100;", kUsbSuccess},
        IdentityCase{"length byte 130, no ID", true, "82 03 4c 00 4d 00 2d 00 33 00 31 00 30 00 30 00",
                     nullptr, kUsbErrNotFound},
        // A length byte larger than what arrived is cut to the bytes received.
        IdentityCase{"length beyond the bytes sent", true, "40 03 4c 00 4d 00 2d 00 33 00 31 00 30 00 30 00",
                     nullptr, kUsbSuccess},
        IdentityCase{"odd length drops the last byte", true,
                     "11 03 4c 00 4d 00 2d 00 33 00 31 00 30 00 30 00 39", nullptr, kUsbSuccess}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) {
        std::string n;
        for (const char* p = info.param.name; *p; ++p) n += std::isalnum(UInt8(*p)) ? *p : '_';
        return n;
    });

TEST(DeviceIdKeys, ValueRules) {
    struct {
        const char* text;
        const char* key;
        const char* value;  // null: absent
    } rows[] = {
        {"MFG:  Kestrova;MDL:LM-3100;", "MFG:", "Kestrova"},
        {"mfg:Kestrova", "MFG:", "Kestrova"},
        {"MFG:;MANUFACTURER:Kestrova;", "MFG:", ""},
        {"MANUFACTURER:Kestrova;", "MFG:", nullptr},
        {"CMD:XMFG:inside;", "MFG:", "inside"},  // found anywhere, not only at a field start
        {"MDL:", "MDL:", ""},
        {"SERN:  A1 ;", "SERN:", "A1 "},
    };
    for (const auto& r : rows) {
        Str text(r.text), key(r.key);
        CFStringRef value = create_1284_substring(text, key);
        if (r.value) {
            EXPECT_EQ(Utf8(value), r.value) << r.text;
        } else {
            EXPECT_EQ(value, nullptr) << r.text;
        }
        if (value) CFRelease(value);
    }
}

TEST(CompareIdentity, Rules) {
    std::string tooLong(256, 'A');
    struct {
        const char* expected;  // null: null string
        std::string found;
        bool foundNull;
        int equal;  // 1: satisfied
    } rows[] = {
        {"Kestrova", "Kestrova", false, 1},
        {"Kestrova", "kestrova", false, 0},
        {"", "anything", false, 1},
        {nullptr, "anything", false, 1},
        {"", "", true, 1},
        {"LM-3100", "", true, 0},
        {"LM-3100", "LM-310", false, 0},
        {"LM-3100", "LM-31000", false, 0},
        {"LM-3100", std::string("LM-3100\0x", 9), false, 0},  // compared by length, not to the NUL
        {"LM-3100", std::string("LM-3100\0", 8), false, 0},
        {"Kestrova", "Kestrova\xe2\x82\xac", false, 0},
        // As given, not through an 8-bit text that cannot hold them.
        {"KS\xe2\x80\xae"
         "01",
         "KS\xe2\x80\xae"
         "01",
         false, 1},
        {"KS\xc2\x9b"
         "01",
         "KS\xc2\x9b"
         "01",
         false, 1},
        {"KS\xc2\x9b"
         "01",
         "KS\xc2\x9c"
         "01",
         false, 0},
        {"AAAA", tooLong, false, 0},
        {"", tooLong, false, 1},
    };
    for (const auto& r : rows) {
        const Str e(r.expected), found(r.found);  // the found text by its length: it may hold a NUL
        CFStringRef f = r.foundNull ? nullptr : CFStringRef(found);
        EXPECT_EQ(cfcomparecstring(e, f) == 0, r.equal == 1)
            << (r.expected ? r.expected : "<null>") << " / " << r.found.substr(0, 20);
    }
    // Exactly 255 bytes still fit the buffer and compare whole.
    std::string fits(255, 'B');
    Str a(fits), b(fits);
    EXPECT_EQ(cfcomparecstring(a, b), 0);
}

// A serial number is compared as the descriptor gave it, so one holding
// characters no 8-bit text has (a lone surrogate, a C1 control, a
// bidirectional override) still names its printer at the next exchange, bound
// by the probe or from a walk.
TEST_F(LinkTest, SerialNumberOfAnyCharactersNamesItsPrinter) {
    const std::vector<uint16_t> rows[] = {
        {'K', 'S', 0xD800, '1'},  // a lone surrogate
        {'K', 'S', 0x009B, '1'},
        {'K', 'S', 0x202E, '1'},
    };
    for (const auto& units : rows) {
        SCOPED_TRACE(units[2]);
        bus.unplugAll();
        auto printer = bus.plug(makePrinter(Model::LM3100));
        Bytes raw{uint8_t(2 + 2 * units.size()), 3};
        for (uint16_t u : units) raw.insert(raw.end(), {uint8_t(u & 0xff), uint8_t(u >> 8)});
        printer->setStringDescriptor(kSerialIndex, raw);

        CUsb probed;
        probed.SetDeviceInf(CFSTR("Kestrova"), CFSTR("LM-3100"), CFSTR(""));
        ASSERT_EQ(probed.TestComm(), kUsbSuccess);
        ASSERT_NE(probed.mBoundPrinter.serialNumber, nullptr);
        UInt8 reply[32] = {};
        EXPECT_EQ(probed.GetStatus(reply), kUsbSuccess);

        CUsb walked;
        walked.SetDeviceInf(CFSTR("Kestrova"), CFSTR("LM-3100"), CFSTR(""));
        walked.BindTo(probed.mBoundPrinter.serialNumber, nullptr);
        EXPECT_EQ(walked.GetStatus(reply), kUsbSuccess);
    }
}

TEST_F(LinkTest, LongDeviceIdIsAskedForAgainWithItsLength) {
    auto printer = bus.plug(makePrinter(Model::LM3100));
    printer->removeStringDescriptor(kProductIndex);
    std::string text = "MFG:Kestrova;MDL:LM-3100;DES:" + std::string(300 - 2 - 29 - 1, 'x') + ";";
    ASSERT_EQ(text.size(), 298u);
    printer->setDeviceId(text);
    expect("LM-3100");
    ASSERT_EQ(usb.TestComm(), kUsbSuccess) << bus.log().dump();
    std::vector<UInt16> lengths;
    for (const WireEntry& e : bus.log().ofKind(WireKind::Control)) {
        if (e.setup.bmRequestType == 0xA1 && e.setup.bRequest == 0) lengths.push_back(e.setup.wLength);
    }
    EXPECT_EQ(lengths, (std::vector<UInt16>{256, 300}));
}

// Answers its device ID with a different declared length on every request.
class ShiftingIdPrinter : public VirtualPrinter {
public:
    std::vector<Bytes> answers;
    size_t asked = 0;

protected:
    IOReturn classRequest(const lmup::usb::ControlSetup& setup, uint8_t* data,
                          uint32_t& transferred) override {
        if (setup.bmRequestType == 0xA1 && setup.bRequest == 0 && asked < answers.size()) {
            setDeviceIdRaw(answers[asked++]);
        }
        return VirtualPrinter::classRequest(setup, data, transferred);
    }
};

TEST_F(LinkTest, DeviceIdLyingAboutItsLengthIsCutToWhatArrived) {
    auto withText = [](const char* lengthHex, const char* text, size_t padTo) {
        Bytes b = hexBytes(lengthHex);
        Bytes t = textBytes(text);
        b.insert(b.end(), t.begin(), t.end());
        if (b.size() < padTo) b.resize(padTo, 'x');
        return b;
    };
    auto printer = std::make_shared<ShiftingIdPrinter>();
    bus.plug(printer);
    printer->removeStringDescriptor(kProductIndex);
    expect("LM-3100");

    // Declares 200 bytes, sends 14.
    printer->answers = {withText("00 c8", "MDL:LM-3100", 0)};
    EXPECT_EQ(usb.TestComm(), kUsbSuccess) << bus.log().dump();
    // Declares 300, then 600 in the 300-byte answer: cut to the buffer, the
    // model runs to the end of what was kept.
    printer->asked = 0;
    printer->answers = {withText("01 2c", "x", 300), withText("02 58", "MDL:LM-3100", 300)};
    EXPECT_EQ(usb.TestComm(), kUsbErrNotFound);  // "LM-3100xxx..." is not "LM-3100"
    printer->asked = 0;
    printer->answers = {withText("01 2c", "x", 300), withText("02 58", "MDL:LM-3100;", 300)};
    EXPECT_EQ(usb.TestComm(), kUsbSuccess) << bus.log().dump();
}

// ---- Alternate settings ----

struct AltCase {
    std::vector<UInt8> protocols;  // of settings 0, 1, ...
    std::vector<UInt8> selected;   // settings selected during identification, in order
    UInt8 leftIn;
};

class AltSettingTest : public LinkTest, public ::testing::WithParamInterface<AltCase> {};

TEST_P(AltSettingTest, BidirectionalSearch) {
    const AltCase& c = GetParam();
    auto printer = bus.plug(makePrinter(Model::LM3100));
    std::vector<AltSetting> settings;
    for (UInt8 p : c.protocols) settings.push_back(printerSetting(p));
    printer->setAlternateSettings(settings);
    expect("LM-3100");
    usb.TestComm();
    EXPECT_EQ(bus.log().alternateSettings(*printer, printer->printerInterface()), c.selected)
        << bus.log().dump();
    EXPECT_EQ(printer->currentAlternateSetting(printer->printerInterface()), c.leftIn);
}

INSTANTIATE_TEST_SUITE_P(Cases, AltSettingTest,
                         ::testing::Values(AltCase{{2}, {}, 0},               // bidirectional from the start
                                           AltCase{{1, 2}, {1}, 1},           // first bidirectional above
                                           AltCase{{1, 2, 2}, {1}, 1},        // stops at the first
                                           AltCase{{1, 1, 3}, {1, 2, 1}, 1},  // last protocol-1 setting found
                                           AltCase{{1, 3}, {1}, 1},           // last that could be selected
                                           AltCase{{1}, {}, 0}));             // nothing above

// The setting number is 8-bit: on a device that accepts every setting, the
// search ends at 255 rather than wrapping round to 0 and going on for ever.
TEST_F(LinkTest, SettingSearchStopsAt255) {
    auto printer = bus.plug(makePrinter(Model::LM3100));
    printer->setAlternateSettings(std::vector<AltSetting>(256, printerSetting(1)));
    expect("LM-3100");
    usb.TestComm();
    std::vector<UInt8> selected;
    for (unsigned n = 1; n <= 255; ++n) selected.push_back(UInt8(n));
    selected.push_back(255);  // the last protocol-1 setting, selected again
    EXPECT_EQ(bus.log().alternateSettings(*printer, printer->printerInterface()), selected);
    EXPECT_EQ(printer->currentAlternateSetting(printer->printerInterface()), 255);
}

TEST_F(LinkTest, UnidirectionalSearchOpensTheCandidateOnlyToChooseItsSetting) {
    auto printer = bus.plug(makePrinter(Model::LM3100));
    printer->setAlternateSettings({printerSetting(1), printerSetting(2)});
    expect("LM-3100");
    ASSERT_EQ(usb.TestComm(), kUsbSuccess);
    // Once for the search, once for the exchange.
    EXPECT_EQ(bus.log().openCount(*printer), 2u);
}

// ---- Opening failures ----

TEST_F(LinkTest, PlugInFailureOnTheLastServiceFailsTheOpen) {
    auto printer = bus.plug(makePrinter(Model::LM3100));
    auto keyboard = bus.plug(makeKeyboard());
    keyboard->faults().failCreateInterface(kIOReturnNoResources);
    expect("LM-3100");
    // The printer matched first, so the failure after it does not count.
    EXPECT_EQ(usb.TestComm(), kUsbSuccess);
    expect("LM-9999");
    EXPECT_EQ(usb.TestComm(), kUsbErrOpen);
    EXPECT_EQ(usb.mLastIOReturn, kIOReturnNoResources);

    // A failure in the middle of the walk is forgotten by the next service.
    Bus other;
    InstalledBus installedOther(other);
    auto broken = other.plug(makeKeyboard());
    broken->faults().failCreateInterface(kIOReturnNoResources);
    other.plug(makePrinter(Model::LM3100));
    expect("LM-9999");
    EXPECT_EQ(usb.TestComm(), kUsbErrNotFound);
    EXPECT_EQ(usb.mLastIOReturn, 0);
}

TEST_F(LinkTest, RefusedOpenOfTheMatchIsAnOpenError) {
    auto printer = bus.plug(makePrinter(Model::LM3100));
    printer->faults().refuseOpen(kIOReturnExclusiveAccess);
    expect("LM-3100");
    EXPECT_EQ(usb.TestComm(), kUsbErrOpen);
    EXPECT_EQ(usb.mLastIOReturn, kIOReturnExclusiveAccess);
    EXPECT_TRUE(bus.log().bulkOut(*printer).empty());
}

TEST_F(LinkTest, TwoBulkInPipesUseTheHigherIndex) {
    auto printer = bus.plug(makePrinter(Model::LM3100));
    AltSetting s = printerSetting(2);
    s.endpoints = {Endpoint::bulkOut(1), Endpoint::bulkIn(2), Endpoint::bulkIn(3)};
    printer->setAlternateSettings({s});
    printer->setReplyEndpoint(0x83);
    expect("LM-3100");
    UInt8 reply[32];
    ASSERT_EQ(usb.GetStatus(reply), kUsbSuccess) << bus.log().dump();
    for (const WireEntry& e : bus.log().ofKind(WireKind::BulkIn))
        EXPECT_EQ(e.pipe, 3) << WireLog::describe(e);
}

// ---- Exchanges, pacing and the read budget ----

TEST_F(LinkTest, ExchangesOnTheWireAndTheirPacingWaits) {
    auto printer = bus.plug(makePrinter(Model::LM3100));
    printer->setVersion("V2.200");
    expect("LM-3100");
    waits();

    ASSERT_EQ(usb.TestComm(), kUsbSuccess);
    EXPECT_EQ(waits(), 2u);

    UInt8 status[32] = {};
    ASSERT_EQ(usb.GetStatus(status), kUsbSuccess);
    EXPECT_EQ(waits(), 5u + 1u);  // one read attempt
    EXPECT_EQ(status[3], '0');
    EXPECT_EQ(status[4], 'P');

    const UInt8 query[] = {0x1B, 0x69, 0x61, 0x01, 0x55, 0x0B, 0x04, 0x10};
    UInt8 version[8] = {};
    ASSERT_EQ(usb.GetSettings(query, 8, version, 8, 1000), kUsbSuccess);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version + 1), 6), "V2.200");
    waits();

    const UInt8 data[] = {1, 2, 3};
    ASSERT_EQ(usb.SetSettings(data, 3, nullptr, 0, nullptr), kUsbSuccess);
    EXPECT_EQ(waits(), 3u);

    EXPECT_EQ(bus.log().bulkOut(*printer),
              (std::vector<Bytes>{hexBytes("1b 40"), hexBytes("00"), hexBytes("1b 40"), hexBytes("1b 69 53"),
                                  hexBytes("1b 40"), hexBytes("1b 69 61 01 55 0b 04 10"), hexBytes("1b 40"),
                                  hexBytes("01 02 03")}));
}

TEST_F(LinkTest, SetSettingsWithRequestReadsItsReply) {
    auto printer = bus.plug(makePrinter(Model::LM3100));
    expect("LM-3100");
    const UInt8 data[] = {0x1B, 0x69, 0x61, 0x01};
    const UInt8 request[] = {0x1B, 0x69, 0x53};
    UInt8 reply[32] = {};
    waits();
    ASSERT_EQ(usb.SetSettings(data, 4, request, 3, reply), kUsbSuccess) << bus.log().dump();
    EXPECT_EQ(waits(), 5u + 1u);
    EXPECT_EQ(reply[4], 'P');
}

TEST_F(LinkTest, FailuresRecordResultAndCode) {
    struct Case {
        const char* name;
        void (*arm)(VirtualPrinter&);
        int exchange;  // 0 TestComm, 1 GetStatus, 2 SetSettings with request
        int result;
        IOReturn code;
        size_t writes;               // bulk OUT transfers that reached the printer
        unsigned long received = 0;  // of a reply that ended short; 33: as the reads brought
    } cases[] = {
        {"stalled OUT, probe", [](VirtualPrinter& p) { p.faults().stall(kPrinterOutEndpoint); }, 0,
         kUsbErrDataWrite, kIOUSBPipeStalled, 0},
        {"stalled IN, status", [](VirtualPrinter& p) { p.faults().stall(kPrinterInEndpoint); }, 1,
         kUsbErrRead, kIOUSBPipeStalled, 2},
        {"request write fails",
         [](VirtualPrinter& p) { p.faults().failWrite(kPrinterOutEndpoint, kIOReturnAborted, When::at(2)); },
         1, kUsbErrRequestWrite, kIOReturnAborted, 1},
        {"reply never comes", [](VirtualPrinter& p) { p.faults().dropReply(); }, 1, kUsbErrRead, 0, 2},
        {"short reply", [](VirtualPrinter& p) { p.faults().shortReply(20); }, 1, kUsbErrRead, 0, 2, 20},
        {"reply in ten reads", [](VirtualPrinter& p) { p.faults().splitReply(10); }, 1, kUsbSuccess, 0, 2},
        {"reply in eleven reads", [](VirtualPrinter& p) { p.faults().splitReply(11); }, 1, kUsbSuccess, 0, 2},
        {"reply in twelve reads", [](VirtualPrinter& p) { p.faults().splitReply(12); }, 1, kUsbErrRead, 0, 2,
         33},
        {"unplugged at the request", [](VirtualPrinter& p) { p.faults().unplugAt(kPrinterOutEndpoint, 2); },
         1, kUsbErrRequestWrite, kIOReturnNoDevice, 1},
        {"data write fails, request not sent",
         [](VirtualPrinter& p) { p.faults().failWrite(kPrinterOutEndpoint, kIOReturnAborted, When::at(2)); },
         2, kUsbErrDataWrite, kIOReturnAborted, 1},
        {"late reply under 4000", [](VirtualPrinter& p) { p.faults().delayReply(30); }, 2, kUsbSuccess, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus b;
        InstalledBus inst(b);
        auto printer = b.plug(makePrinter(Model::LM3100));
        c.arm(*printer);
        CUsb link;
        link.SetDeviceInf(CFSTR("Kestrova"), CFSTR("LM-3100"), CFSTR(""));
        link.mLastIOReturn = 12345;
        UInt8 reply[32] = {};
        const UInt8 data[] = {0x1B, 0x69, 0x61, 0x01};
        const UInt8 request[] = {0x1B, 0x69, 0x53};
        int result = c.exchange == 0   ? link.TestComm()
                     : c.exchange == 1 ? link.GetStatus(reply)
                                       : link.SetSettings(data, 4, request, 3, reply);
        EXPECT_EQ(result, c.result) << b.log().dump();
        if (c.result != kUsbSuccess) {
            EXPECT_EQ(link.mLastResult, c.result);
            EXPECT_EQ(link.mLastIOReturn, c.code);
            // A short reply is told from none by the bytes it brought.
            if (c.received == 33) {
                EXPECT_GT(link.mReplyReceived, 0u);
                EXPECT_LT(link.mReplyReceived, 32u);
            } else {
                EXPECT_EQ(link.mReplyReceived, c.received);
            }
            EXPECT_EQ(link.mReplyDue, c.received ? 32u : 0u);
        } else {
            EXPECT_EQ(link.mLastIOReturn, 12345);  // left alone by a success
        }
        EXPECT_EQ(b.log().bulkOut(*printer).size(), c.writes) << b.log().dump();
        if (printer->attached()) {
            EXPECT_FALSE(printer->isOpen(printer->printerInterface()));
        }
    }
}

// The read loop itself, on an opened connection.
class ReadTest : public LinkTest {
protected:
    void SetUp() override {
        printer = bus.plug(makePrinter(Model::LM3100));
        expect("LM-3100");
        ASSERT_EQ(UsbOpen(&ctx, usb.mManufacturer, usb.mModel, usb.mSerialNumber), kUsbSuccess);
    }
    // The status request; reply faults must be armed before it.
    void request() {
        const UInt8 status[] = {0x1B, 0x69, 0x53};
        ASSERT_EQ(UsbWrite(&ctx, status, 3), kUsbSuccess);
        waits();
    }
    void TearDown() override {
        close(&ctx);
        close(&ctx);  // harmless the second time
        EXPECT_EQ(ctx.intf, nullptr);
    }
    std::shared_ptr<VirtualPrinter> printer;
    USBIOContext ctx{};
};

// A budget of 1000 allows eleven reads (the eleventh is charged past it):
// what that last read brings is the reply all the same, whole or in part.
TEST_F(ReadTest, WhatTheLastAllowedReadBringsIsKept) {
    const struct {
        const char* name;
        void (*arm)(VirtualPrinter&);
        int result;
        size_t reads;
    } cases[] = {
        {"ten empty reads, the reply on the eleventh", [](VirtualPrinter& p) { p.faults().delayReply(10); },
         kUsbSuccess, 11},
        {"the reply over eleven reads", [](VirtualPrinter& p) { p.faults().splitReply(11); }, kUsbSuccess,
         11},
        {"the reply over twelve reads", [](VirtualPrinter& p) { p.faults().splitReply(12); }, kUsbErrRead,
         11},
        {"eleven empty reads", [](VirtualPrinter& p) { p.faults().delayReply(11); }, kUsbErrRead, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.log().clear();
        printer->faults().clear();
        c.arm(*printer);
        request();
        UInt8 buf[32] = {};
        unsigned long length = 32;
        ctx.ioReturn = 99;
        EXPECT_EQ(UsbRead(&ctx, buf, &length, 1000), c.result);
        EXPECT_EQ(ctx.ioReturn, c.result == kUsbSuccess ? 99 : 0);  // a short read is no USB error
        EXPECT_EQ(waits(), c.reads);
        // Every byte read is counted, and the buffer holds them.
        size_t received = 0;
        auto reads = bus.log().bulkIn(*printer);
        ASSERT_EQ(reads.size(), c.reads);
        for (const Bytes& r : reads) received += r.size();
        EXPECT_EQ(length, received);
        const Bytes all = printer->statusReply();
        EXPECT_EQ(Bytes(buf, buf + length), Bytes(all.begin(), all.begin() + long(length)));
        // Whatever is left of this reply goes, so the next case starts clean.
        for (int i = 0; i < 40; ++i) {
            UInt32 n = sizeof buf;
            if (ReadPipe(ctx.intf, ctx.inPipeRef, buf, &n) != kIOReturnSuccess) break;
        }
    }
}

// Below one read's charge: one read all the same, and what it brought is kept.
TEST_F(ReadTest, BudgetBelowOneHundredReadsOnce) {
    printer->faults().splitReply(2);
    request();
    UInt8 buf[32] = {};
    unsigned long length = 32;
    EXPECT_EQ(UsbRead(&ctx, buf, &length, 99), kUsbErrRead);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(ctx.ioReturn, 0);
    EXPECT_EQ(waits(), 1u);
}

TEST_F(ReadTest, EmptyReadsOnlyUseBudget) {
    printer->faults().delayReply(3);
    request();
    UInt8 buf[32] = {};
    unsigned long length = 32;
    EXPECT_EQ(UsbRead(&ctx, buf, &length, 1000), kUsbSuccess);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(waits(), 4u);
}

TEST_F(ReadTest, StalledInPipeEndsBeforeAnyTransfer) {
    printer->faults().stall(kPrinterInEndpoint);
    request();
    UInt8 buf[32] = {};
    unsigned long length = 32;
    EXPECT_EQ(UsbRead(&ctx, buf, &length, 1000), kUsbErrRead);
    EXPECT_EQ(ctx.ioReturn, kIOUSBPipeStalled);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(waits(), 0u);
    EXPECT_TRUE(bus.log().bulkIn(*printer).empty());
}

}  // namespace
