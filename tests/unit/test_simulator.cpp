// The virtual bus and printer: what the link and the program's tests rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "simulator/bus.h"
#include "simulator/devices.h"
#include "simulator/printer.h"

namespace lmup::sim {
namespace {

using usb::ControlSetup;
using usb::Interface;
using usb::ServiceKey;

// Drives a virtual USB bus and printer through the same interface calls a real link would make,
// then checks what came back, what the printer stored and what the wire log recorded. The tests on
// the fixture share one pattern: prepare the printer and its faults, plug it in, create and
// perhaps open an interface, then exchange transfers on two pipes. Faults are keyed to steps such
// as the second write, so the number and order of calls in a test is part of what it checks. The
// last test needs no bus and covers the parsing of typed text into bytes.
constexpr uint8_t kOutPipe = 1;
// Pipe numbers, not endpoint addresses: calls on an interface take these, while fault plans and
// CLEAR_FEATURE take an endpoint constant such as kPrinterOutEndpoint.
constexpr uint8_t kInPipe = 2;

class SimulatorTest : public ::testing::Test {
protected:
    // Creates the object without opening it, which is enough for control requests and for reading
    // class codes. The check is EXPECT_EQ because ASSERT_EQ can only be used in a function that
    // returns void.
    std::unique_ptr<Interface> create(const Device& device, uint8_t number = 0) {
        std::unique_ptr<Interface> intf;
        EXPECT_EQ(bus.createInterface({device.busId(), number}, intf), kIOReturnSuccess);
        return intf;
    }
    // The printer must already be plugged in, and no other object may hold the claim on the
    // interface, or the open is refused.
    std::unique_ptr<Interface> openPrinter() {
        auto intf = create(*printer, printer->printerInterface());
        EXPECT_EQ(intf->open(), kIOReturnSuccess);
        return intf;
    }
    // Sends the whole hex string as one transfer. That matters because the interpreter takes a
    // transfer as a unit: splitting or joining commands changes what is recognised.
    static IOReturn write(Interface& intf, std::string_view hex) {
        Bytes b = hexBytes(hex);
        return intf.writePipe(kOutPipe, b.data(), uint32_t(b.size()));
    }
    // readPipe takes the room by reference and leaves the number of bytes delivered in it, so the
    // final resize cuts the buffer to what arrived. An empty result can mean no data or an error;
    // pass result to tell them apart.
    static Bytes read(Interface& intf, uint32_t room = 64, IOReturn* result = nullptr) {
        Bytes b(room);
        IOReturn r = intf.readPipe(kInPipe, b.data(), room);
        if (result) *result = r;
        b.resize(room);
        return b;
    }
    // The buffer is sized from wLength, then cut to the count the request reports, so out.size()
    // is what the device really sent, not what was asked for.
    static IOReturn control(Interface& intf, ControlSetup setup, Bytes& out) {
        out.assign(setup.wLength, 0);
        uint32_t done = 0;
        IOReturn r = intf.controlRequest(setup, out.data(), done);
        out.resize(done);
        return r;
    }

    Bus bus;
    // Created here but not plugged in, so that a test can set descriptors, versions and faults
    // first. Each test that needs it on the bus calls plug itself.
    std::shared_ptr<VirtualPrinter> printer = makePrinter(Model::LM3100);
};

// Keys follow plug order across devices. Within a device they are not sorted by number: the
// composite device lists interface 1 before interface 0.
TEST_F(SimulatorTest, ListsInterfacesInPlugOrderAndForgetsUnpluggedDevices) {
    auto keyboard = bus.plug(makeKeyboard());
    auto composite = bus.plug(makeCompositeSubclass5());
    bus.plug(printer);
    std::vector<ServiceKey> keys;
    ASSERT_EQ(bus.listInterfaces(keys), kIOReturnSuccess);
    const std::vector<ServiceKey> expected{
        {keyboard->busId(), 0}, {composite->busId(), 1}, {composite->busId(), 0}, {printer->busId(), 0}};
    EXPECT_EQ(keys, expected);

    // This object is kept past the unplug below, to show that it fails by itself and not only
    // through a new lookup.
    auto intf = create(*composite, 1);
    uint8_t cls = 0, sub = 0, proto = 0;
    intf->interfaceClass(cls);
    intf->interfaceSubClass(sub);
    intf->interfaceProtocol(proto);
    EXPECT_EQ((std::array{cls, sub, proto}), (std::array<uint8_t, 3>{7, 5, 2}));

    EXPECT_TRUE(bus.unplug(*composite));
    ASSERT_EQ(bus.listInterfaces(keys), kIOReturnSuccess);
    EXPECT_EQ(keys, (std::vector<ServiceKey>{{keyboard->busId(), 0}, {printer->busId(), 0}}));
    EXPECT_EQ(intf->interfaceClass(cls), kIOReturnNoDevice);
    std::unique_ptr<Interface> again;
    // Two different failures: a key whose device has gone gives kIOReturnNoDevice, while a present
    // device without that interface number gives kIOReturnNotFound.
    EXPECT_EQ(bus.createInterface(expected[1], again), kIOReturnNoDevice);
    EXPECT_EQ(bus.createInterface({printer->busId(), 7}, again), kIOReturnNotFound);

    // Plugged back, it is a new device: stale objects stay dead.
    bus.plug(composite);
    // expected[1] still holds the bus id from the first plug-in. Plugging in assigns a new id, so
    // a saved key can never match the device after it returns.
    EXPECT_NE(composite->busId(), expected[1].device);
    EXPECT_EQ(intf->interfaceClass(cls), kIOReturnNoDevice);
}

// Malformed data has to reach the caller unchanged, because the code that reads descriptors must
// cope with lengths that lie. The only limit applied is wLength.
TEST_F(SimulatorTest, DescriptorsAndDeviceIdAreSentRawAndCutToTheRequest) {
    printer->setStringDescriptor(kProductIndex, {130, 3, 'L', 0, 'M', 0});  // lies about its length
    printer->removeStringDescriptor(kSerialIndex);
    printer->setDeviceIdRaw({0x01, 0x2c, 'M', 'F', 'G', ':'});  // claims 300 bytes
    bus.plug(printer);
    auto intf = create(*printer);
    Bytes out;

    // Standard GET_DESCRIPTOR: the high byte of wValue is the type and the low byte the index, so
    // 0x0100 is the device descriptor and 0x0302 further down is string 2. The interface was never
    // opened; control requests work without the claim.
    ASSERT_EQ(control(*intf, {0x80, 6, 0x0100, 0, 18}, out), kIOReturnSuccess);
    ASSERT_EQ(out.size(), 18u);
    // The vendor id is sent low byte first at offsets 8 and 9. Offsets 14 to 16 hold the string
    // indexes for manufacturer, product and serial number.
    EXPECT_EQ(out[8] | out[9] << 8, kKestrovaVendorId);
    EXPECT_EQ((std::array{out[14], out[15], out[16]}), (std::array<uint8_t, 3>{1, 2, 3}));

    ASSERT_EQ(control(*intf, {0x80, 6, 0x0301, 0, 255}, out), kIOReturnSuccess);
    EXPECT_EQ(out, stringDescriptor("Kestrova"));
    ASSERT_EQ(control(*intf, {0x80, 6, 0x0302, 0, 255}, out), kIOReturnSuccess);
    // The first byte claims 130 bytes, but the six stored ones come back: the reply is neither
    // padded nor rejected.
    EXPECT_EQ(out, (Bytes{130, 3, 'L', 0, 'M', 0}));
    // A request for 3 bytes cuts the descriptor in the middle of its first character.
    ASSERT_EQ(control(*intf, {0x80, 6, 0x0302, 0, 3}, out), kIOReturnSuccess);
    EXPECT_EQ(out.size(), 3u);
    // The removed serial string stalls the request instead of giving an empty success, although
    // the device descriptor still names index 3.
    EXPECT_EQ(control(*intf, {0x80, 6, 0x0303, 0, 255}, out), kIOUSBPipeStalled);

    // GET_DEVICE_ID: configuration index 0, interface 0 in the high byte, setting 0.
    ASSERT_EQ(control(*intf, {0xa1, 0, 0, 0x0000, 256}, out), kIOReturnSuccess);
    // The length prefix is big-endian, 0x012c = 300, yet only the six bytes present are sent.
    EXPECT_EQ(out, (Bytes{0x01, 0x2c, 'M', 'F', 'G', ':'}));
    ASSERT_EQ(control(*intf, {0xa1, 0, 0, 0x0000, 2}, out), kIOReturnSuccess);
    EXPECT_EQ(out, (Bytes{0x01, 0x2c}));
    EXPECT_EQ(control(*intf, {0xa1, 0, 1, 0x0000, 256}, out), kIOUSBPipeStalled);  // wrong configuration
    printer->removeDeviceId();
    EXPECT_EQ(control(*intf, {0xa1, 0, 0, 0x0000, 256}, out), kIOUSBPipeStalled);
}

// One transfer sent after ESC @, with the commands it must be read as and the full reply. An empty
// reply means that the printer stays silent.
struct ExchangeCase {
    const char* name;
    const char* command;
    std::vector<Command> commands;  // after ESC @
    Bytes reply;
};

// A command is recognised only when it is the entire transfer. ESC @ followed by a status request
// in the same five bytes is therefore one data block, and no status comes back.
TEST_F(SimulatorTest, InterpreterAnswersEachCommandOfOneTransfer) {
    printer->setVersion("V2.200");
    Bytes status = printer->statusReply();
    ASSERT_EQ(status.size(), 32u);
    EXPECT_EQ(status[3], '0');
    EXPECT_EQ(status[4], 'P');
    const Bytes version{0x55, 'V', '2', '.', '2', '0', '0', 0x20};
    const std::vector<ExchangeCase> cases{
        {"status", "1b 69 53", {Command::StatusRequest}, status},
        {"short version query", "55 0b 04 10", {Command::VersionQuery}, version},
        {"prefixed version query", "1b 69 61 01 55 0b 04 10", {Command::PrefixedVersionQuery}, version},
        {"prefix", "1b 69 61 01", {Command::Prefix}, {}},
        {"probe", "00", {Command::Probe}, {}},
        {"two commands in one transfer are data", "1b 40 1b 69 53", {Command::DataBlock}, {}},
        {"stamp with wrong padding is data",
         "1b 69 61 01 55 0b 03 10 07 56 39 2e 39 39 39 20 00",
         {Command::DataBlock},
         {}},
    };
    bus.plug(printer);
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // History would otherwise carry over from the previous case, since the same printer serves
        // the whole table.
        printer->clearHistory();
        auto intf = openPrinter();
        ASSERT_EQ(write(*intf, "1b 40"), kIOReturnSuccess);
        ASSERT_EQ(write(*intf, c.command), kIOReturnSuccess);
        std::vector<Command> expected{Command::Initialise};
        expected.insert(expected.end(), c.commands.begin(), c.commands.end());
        EXPECT_EQ(printer->commands(), expected);
        EXPECT_EQ(read(*intf), c.reply);
        EXPECT_EQ(read(*intf), Bytes{});  // nothing more: a timed-out read
        // Guards the wrong-padding case above all: its text spells V9.999, but because its last
        // byte is 00 and not 20 it must not be stored as a stamp.
        EXPECT_EQ(printer->version(), "V2.200");
        intf->close();
    }
}

TEST_F(SimulatorTest, StampChangesTheStoredVersionAndDataBlocksAreKept) {
    bus.plug(printer);
    auto intf = openPrinter();
    // The prefix 1b 69 61 01 comes first, and after the next five bytes follow the six characters
    // of V1.500 and two spaces. The query reply has a different shape: 55, the six characters and
    // one space, 8 bytes in all.
    ASSERT_EQ(write(*intf, "1b 69 61 01 55 0b 03 10 07 56 31 2e 35 30 30 20 20"), kIOReturnSuccess);
    EXPECT_EQ(printer->version(), "V1.500");
    ASSERT_EQ(write(*intf, "55 0b 04 10"), kIOReturnSuccess);
    EXPECT_EQ(read(*intf, 8), (Bytes{0x55, 'V', '1', '.', '5', '0', '0', 0x20}));

    // 100000 bytes do not fit a 16-bit length, so a truncated count would show. The pattern runs
    // 3, 10, 17 and wraps at 256 (i = 36 gives 255, i = 37 gives 6), so shifted data would not
    // compare equal.
    Bytes block(100000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + 3);
    ASSERT_EQ(intf->writePipe(kOutPipe, block.data(), uint32_t(block.size())), kIOReturnSuccess);
    // Set between two identical writes, so the first block is kept whole and the second keeps 16
    // bytes. Length and digest must still describe the full transfer.
    printer->setDataByteCap(16);
    ASSERT_EQ(intf->writePipe(kOutPipe, block.data(), uint32_t(block.size())), kIOReturnSuccess);
    ASSERT_EQ(intf->writePipe(kOutPipe, block.data(), 0), kIOReturnSuccess);  // an empty file

    // The stamp and the version query are not counted as data, while the empty write is: it leaves
    // a block of length 0.
    ASSERT_EQ(printer->dataBlocks().size(), 3u);
    const DataBlock& whole = printer->dataBlocks()[0];
    EXPECT_TRUE(whole.complete());
    EXPECT_EQ(whole.bytes, block);
    EXPECT_EQ(whole.digest, digest64(block));
    const DataBlock& capped = printer->dataBlocks()[1];
    EXPECT_EQ(capped.length, block.size());
    EXPECT_EQ(capped.digest, whole.digest);
    EXPECT_EQ(capped.bytes, Bytes(block.begin(), block.begin() + 16));
    EXPECT_EQ(printer->dataBlocks()[2].length, 0u);

    // Flipping one bit in the last byte must change the digest, which shows that it covers the
    // data right to the end. The stored digest was taken when the block was written and is not
    // affected.
    block[99999] ^= 1;
    EXPECT_NE(digest64(block), whole.digest);
}

// The stamp arrives and the transfer succeeds, but the printer keeps the version
// it had: the queries after it answer the old one.
TEST_F(SimulatorTest, IgnoredStampLeavesTheStoredVersionUntilCleared) {
    const std::string_view stamp300 = "1b 69 61 01 55 0b 03 10 07 56 32 2e 33 30 30 20 20";  // V2.300
    const std::string_view stamp500 = "1b 69 61 01 55 0b 03 10 07 56 32 2e 35 30 30 20 20";  // V2.500
    printer->setVersion("V2.200");
    // Without a When the fault applies to each stamp until clear(), hence the two rounds below.
    printer->faults().ignoreStamp();
    bus.plug(printer);
    auto intf = openPrinter();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(write(*intf, stamp300), kIOReturnSuccess);
        ASSERT_EQ(write(*intf, "1b 69 61 01 55 0b 04 10"), kIOReturnSuccess);
        EXPECT_EQ(read(*intf, 8), (Bytes{0x55, 'V', '2', '.', '2', '0', '0', 0x20}));
    }
    EXPECT_EQ(printer->version(), "V2.200");
    EXPECT_EQ(printer->commands(),
              (std::vector<Command>{Command::VersionStamp, Command::PrefixedVersionQuery,
                                    Command::VersionStamp, Command::PrefixedVersionQuery}));
    // Transfers are numbered from 0 as stamp, query, stamp, query, so index 2 is the second stamp.
    // The log shows that it was delivered even though the printer ignored it.
    EXPECT_EQ(bus.log().bulkOut(*printer)[2], hexBytes(stamp300));

    printer->faults().clear();
    ASSERT_EQ(write(*intf, stamp300), kIOReturnSuccess);
    EXPECT_EQ(printer->version(), "V2.300");

    // Steps count stamps, not transfers: only the second stamp after it is lost.
    printer->faults().ignoreStamp(When::at(2));
    ASSERT_EQ(write(*intf, "55 0b 04 10"), kIOReturnSuccess);
    // The query before this does not count, nor do the three stamps sent before the fault was set.
    // This is stamp 1 and is stored, the next is stamp 2 and is lost, and the one after it is
    // stored again.
    ASSERT_EQ(write(*intf, stamp500), kIOReturnSuccess);
    EXPECT_EQ(printer->version(), "V2.500");
    ASSERT_EQ(write(*intf, stamp300), kIOReturnSuccess);
    EXPECT_EQ(printer->version(), "V2.500");
    ASSERT_EQ(write(*intf, stamp300), kIOReturnSuccess);
    EXPECT_EQ(printer->version(), "V2.300");
}

// One way of disturbing a reply and the read sizes that must follow. A 0 is an empty read; one at
// the end of a row proves that nothing is left over.
struct ReplyCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*fault)(FaultPlan&);
    uint32_t room;
    std::vector<size_t> reads;  // bytes each read delivers
};

// The status reply is 32 bytes. Split over 3 it arrives as 11 + 11 + 10; with room for 10 it takes
// 10 + 10 + 10 + 2. A short reply loses its tail for good: after 5 bytes the reads stay empty.
TEST_F(SimulatorTest, RepliesComeLateSplitShortOrNotAtAll) {
    const std::vector<ReplyCase> cases{
        {"whole", [](FaultPlan&) {}, 64, {32, 0}},
        {"room smaller than the reply", [](FaultPlan&) {}, 10, {10, 10, 10, 2, 0}},
        {"split over 3", [](FaultPlan& f) { f.splitReply(3); }, 64, {11, 11, 10, 0}},
        {"short", [](FaultPlan& f) { f.shortReply(5); }, 64, {5, 0, 0}},
        {"late by 2 reads", [](FaultPlan& f) { f.delayReply(2); }, 64, {0, 0, 32, 0}},
        {"never", [](FaultPlan& f) { f.dropReply(); }, 64, {0, 0}},
        {"only the second reply is cut", [](FaultPlan& f) { f.shortReply(4, When::at(2)); }, 64, {32, 0}},
    };
    bus.plug(printer);
    const Bytes expected = printer->statusReply();
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first keeps faults from adding up across cases. The last case sends only one
        // request, so its fault on the second reply never fires and all 32 bytes arrive.
        printer->faults().clear();
        c.fault(printer->faults());
        auto intf = openPrinter();
        ASSERT_EQ(write(*intf, "1b 69 53"), kIOReturnSuccess);
        Bytes got;
        for (size_t want : c.reads) {
            Bytes part = read(*intf, c.room);
            EXPECT_EQ(part.size(), want);
            got.insert(got.end(), part.begin(), part.end());
        }
        // Whatever arrived must be the start of the true reply, so pieces may be missing at the
        // end but not reordered or altered.
        EXPECT_EQ(got, Bytes(expected.begin(), expected.begin() + long(got.size())));
        intf->close();
    }
    // ESC @ drops whatever an earlier exchange left unread.
    printer->faults().clear();
    auto intf = openPrinter();
    ASSERT_EQ(write(*intf, "1b 69 53"), kIOReturnSuccess);
    ASSERT_EQ(write(*intf, "1b 40"), kIOReturnSuccess);
    EXPECT_EQ(read(*intf), Bytes{});
}

TEST_F(SimulatorTest, StalledPipeStaysHaltedFromItsStepUntilCleared) {
    printer->faults().stall(kPrinterOutEndpoint, When::at(2));
    bus.plug(printer);
    auto intf = openPrinter();
    EXPECT_EQ(intf->pipeStatus(kOutPipe), kIOReturnSuccess);
    EXPECT_EQ(write(*intf, "1b 40"), kIOReturnSuccess);
    // The halt already shows before the second write is tried, so a caller that checks the pipe
    // status first can see it without losing a transfer.
    EXPECT_EQ(intf->pipeStatus(kOutPipe), kIOUSBPipeStalled);
    // The halt belongs to one endpoint; the in pipe stays usable.
    EXPECT_EQ(intf->pipeStatus(kInPipe), kIOReturnSuccess);
    EXPECT_EQ(write(*intf, "00"), kIOUSBPipeStalled);
    EXPECT_EQ(write(*intf, "00"), kIOUSBPipeStalled);
    // Stalled transfers never reach the interpreter, so neither 00 probe is in the history.
    EXPECT_EQ(printer->commands(), std::vector<Command>{Command::Initialise});

    // CLEAR_FEATURE(ENDPOINT_HALT) frees it, as on a real pipe.
    uint32_t done = 0;
    // Request type 0x02 addresses an endpoint, request 1 with value 0 clears its halt, and the
    // index is the endpoint address, not the pipe number. No data stage follows, hence the null
    // buffer.
    ASSERT_EQ(intf->controlRequest({0x02, 1, 0, kPrinterOutEndpoint, 0}, nullptr, done), kIOReturnSuccess);
    EXPECT_EQ(intf->pipeStatus(kOutPipe), kIOReturnSuccess);
    // The fault on step 2 does not trigger again after the halt is cleared.
    EXPECT_EQ(write(*intf, "00"), kIOReturnSuccess);
}

TEST_F(SimulatorTest, UnplugAtAStepEndsEveryCallAndLeavesTheListing) {
    printer->faults().unplugAt(kPrinterOutEndpoint, 2);
    bus.plug(printer);
    // Saved while the printer is attached, to compare with the log entry after it has gone.
    const uint64_t id = printer->busId();
    auto intf = openPrinter();
    EXPECT_EQ(write(*intf, "1b 40"), kIOReturnSuccess);
    EXPECT_EQ(write(*intf, "1b 69 53"), kIOReturnNoDevice);
    EXPECT_FALSE(printer->attached());
    // The status request was the transfer that failed, so no reply may have been queued for it.
    EXPECT_EQ(printer->pendingReplies(), 0u);
    IOReturn r = 0;
    read(*intf, 64, &r);
    EXPECT_EQ(r, kIOReturnNoDevice);
    EXPECT_EQ(intf->pipeStatus(kOutPipe), kIOReturnNoDevice);
    EXPECT_EQ(intf->close(), kIOReturnNoDevice);
    std::vector<ServiceKey> keys;
    bus.listInterfaces(keys);
    EXPECT_TRUE(keys.empty());

    const auto& log = bus.log().entries();
    auto unplug =
        std::find_if(log.begin(), log.end(), [](const WireEntry& e) { return e.kind == WireKind::Unplug; });
    // These two checks must stop the test, because the lines after them dereference the entry and
    // the one following it.
    ASSERT_NE(unplug, log.end());
    EXPECT_EQ(unplug->device, id);
    ASSERT_NE(unplug + 1, log.end());
    EXPECT_EQ(unplug[1].kind, WireKind::BulkOut);  // the transfer it happened on
    EXPECT_EQ(unplug[1].result, kIOReturnNoDevice);
    // bulkOut leaves out failed transfers by default, so only ESC @ remains. It still finds them
    // after the device has left the bus.
    EXPECT_EQ(bus.log().bulkOut(*printer), std::vector<Bytes>{hexBytes("1b 40")});
}

// Covers refusals at each level: claiming the interface, control requests, creating the object and
// writing. The second printer shows that a fault set on one device leaves the others alone.
TEST_F(SimulatorTest, AccessFaultsAndFailingWrites) {
    auto other = bus.plug(makeOtherMakersPrinter());
    bus.plug(printer);

    // The claim is exclusive, between objects and for the same one.
    auto first = openPrinter();
    auto second = create(*printer);
    EXPECT_EQ(second->open(), kIOReturnExclusiveAccess);
    EXPECT_EQ(first->open(), kIOReturnExclusiveAccess);
    // Changing the setting and writing both need the claim, unlike control requests.
    EXPECT_EQ(second->setAlternateSetting(0), kIOReturnNotOpen);
    EXPECT_EQ(write(*second, "00"), kIOReturnNotOpen);
    first.reset();  // releasing the object gives the claim back
    EXPECT_EQ(second->open(), kIOReturnSuccess);
    EXPECT_EQ(second->close(), kIOReturnSuccess);

    printer->faults().refuseOpen().failControl(kIOReturnNotPrivileged);
    EXPECT_EQ(second->open(), kIOReturnExclusiveAccess);
    Bytes out;
    // The interface is not open here, yet the result is the injected error and not
    // kIOReturnNotOpen, so the fault is what is being seen.
    EXPECT_EQ(control(*second, {0x80, 6, 0x0100, 0, 18}, out), kIOReturnNotPrivileged);
    printer->faults().clear();

    // Plug-in creation fails for the one service it is set on, at its step.
    other->faults().failCreateInterface(kIOReturnNoResources, When::at(2));
    std::unique_ptr<Interface> intf;
    EXPECT_EQ(bus.createInterface({other->busId(), 0}, intf), kIOReturnSuccess);
    EXPECT_EQ(bus.createInterface({other->busId(), 0}, intf), kIOReturnNoResources);
    // The failed call also empties the pointer, which still held the object from the call before.
    // The fault covers step 2 alone, so the third call succeeds.
    EXPECT_EQ(intf, nullptr);
    EXPECT_EQ(bus.createInterface({other->busId(), 0}, intf), kIOReturnSuccess);

    // The transfer counts at the end start from here.
    bus.log().clear();
    // When::from(2) fails the second write and all later ones, whereas When::at(2) would let the
    // third through.
    printer->faults().failWrite(kPrinterOutEndpoint, kIOReturnAborted, When::from(2));
    auto p = openPrinter();
    EXPECT_EQ(write(*p, "1b 40"), kIOReturnSuccess);
    EXPECT_EQ(write(*p, "1b 69 53"), kIOReturnAborted);
    EXPECT_EQ(write(*p, "00"), kIOReturnAborted);
    EXPECT_EQ(printer->commands(), std::vector<Command>{Command::Initialise});
    EXPECT_EQ(printer->pendingReplies(), 0u);
    EXPECT_EQ(bus.log().bulkOut(*printer).size(), 1u);
    // Passing true includes failed transfers: one successful write and two aborted ones.
    EXPECT_EQ(bus.log().bulkOut(*printer, true).size(), 3u);
}

TEST_F(SimulatorTest, WireLogRecordsOneExchangeInOrder) {
    // The settings are numbered by position, so alternate setting 1 is the one with protocol 2.
    // That is why the protocol read below tells whether the switch took effect.
    printer->setAlternateSettings({printerSetting(1), printerSetting(2)});
    auto keyboard = bus.plug(makeKeyboard());
    bus.plug(printer);
    // Drops what plugging in may have logged, so that the indexes below start at the open.
    bus.log().clear();

    auto intf = create(*printer);
    uint8_t proto = 0;
    ASSERT_EQ(intf->open(), kIOReturnSuccess);
    ASSERT_EQ(intf->setAlternateSetting(1), kIOReturnSuccess);
    // Only settings 0 and 1 exist. The refused request still gets a log entry, and the protocol
    // read after it shows that setting 1 stays selected.
    EXPECT_EQ(intf->setAlternateSetting(2), kIOReturnBadArgument);
    intf->interfaceProtocol(proto);
    EXPECT_EQ(proto, 2);
    Bytes out;
    ASSERT_EQ(control(*intf, {0xa1, 0, 0, 0x0001, 256}, out), kIOReturnSuccess);  // setting 1 now
    ASSERT_EQ(intf->pipeStatus(kOutPipe), kIOReturnSuccess);
    ASSERT_EQ(write(*intf, "1b 40"), kIOReturnSuccess);
    ASSERT_EQ(write(*intf, "1b 69 53"), kIOReturnSuccess);
    EXPECT_EQ(read(*intf, 32).size(), 32u);
    ASSERT_EQ(intf->close(), kIOReturnSuccess);

    // Nine entries in call order, with two SetAlternate entries because the refused one counts.
    // Creating the object and reading its protocol leave no entry.
    const std::vector<WireKind> kinds{WireKind::Open,    WireKind::SetAlternate, WireKind::SetAlternate,
                                      WireKind::Control, WireKind::PipeStatus,   WireKind::BulkOut,
                                      WireKind::BulkOut, WireKind::BulkIn,       WireKind::Close};
    const auto& log = bus.log().entries();
    // Must stop the test on a mismatch, since the checks below index the log by position. The dump
    // shows which entry is extra or absent.
    ASSERT_EQ(log.size(), kinds.size()) << bus.log().dump();
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(log[i].kind, kinds[i]) << WireLog::describe(log[i]);
        EXPECT_EQ(log[i].deviceName, "LM-3100");
        EXPECT_EQ(log[i].device, printer->busId());
    }
    EXPECT_EQ(log[3].setup.wIndex, 0x0001);
    EXPECT_EQ(log[3].bytes, *printer->deviceId());
    EXPECT_EQ(log[5].endpoint, kPrinterOutEndpoint);
    EXPECT_EQ(log[7].bytes, printer->statusReply());
    EXPECT_EQ(bus.log().bulkOut(*printer), (std::vector<Bytes>{hexBytes("1b40"), hexBytes("1b6953")}));
    // Lists accepted settings only, so the refused 2 is absent although it is in the raw log.
    EXPECT_EQ(bus.log().alternateSettings(*printer, 0), std::vector<uint8_t>{1});
    // opened() identifies a device by its object id, not by the bus id used in the log entries.
    EXPECT_EQ(bus.log().opened(), (std::vector<std::pair<uint64_t, uint8_t>>{{printer->objectId(), 0}}));
    EXPECT_TRUE(bus.log().of(*keyboard).empty());
    EXPECT_NE(bus.log().dump().find("bulk-out pipe 1 ep 01 [3] 1b 69 53"), std::string::npos);

    // A capped log keeps the length and the first bytes only.
    bus.log().setByteCap(1);
    // The same object can be opened again after close. The cap then leaves one of the four bytes,
    // with the true length beside it.
    ASSERT_EQ(intf->open(), kIOReturnSuccess);
    ASSERT_EQ(write(*intf, "1b 69 61 01"), kIOReturnSuccess);
    EXPECT_EQ(bus.log().entries().back().length, 4u);
    EXPECT_EQ(bus.log().entries().back().bytes, Bytes{0x1b});
}

TEST_F(SimulatorTest, FillersBringExactlyTheInterfacesAskedFor) {
    // The fixture's own printer is not plugged in here, so the count covers the fillers alone.
    // None may have class 7, the printer class, or a search for printers would pick it up.
    plugFillers(bus, 1000);
    std::vector<ServiceKey> keys;
    bus.listInterfaces(keys);
    EXPECT_EQ(keys.size(), 1000u);
    for (const ServiceKey& k : keys) {
        std::unique_ptr<Interface> intf;
        ASSERT_EQ(bus.createInterface(k, intf), kIOReturnSuccess);
        uint8_t cls = 0;
        intf->interfaceClass(cls);
        EXPECT_NE(cls, 7);
    }
}

TEST(TypedBytes, EscapedAndHex) {
    // nullopt means that the text must be rejected, which is different from empty bytes: empty
    // text is valid and gives no bytes.
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
    };
    const Case escaped[] = {
        {"V2.200", textBytes("V2.200")}, {"\\x00\\xFFab", Bytes{0x00, 0xff, 'a', 'b'}},
        {"a\\\\b", textBytes("a\\b")},   {"", Bytes{}},
        {"\\x4", std::nullopt},          {"\\xg0", std::nullopt},
        {"\\q", std::nullopt},           {"\\", std::nullopt},
        {"caf\xc3\xa9", std::nullopt},   {"tab\t", std::nullopt},
    };
    for (const Case& c : escaped) {
        EXPECT_EQ(bytesFromEscaped(c.text), c.bytes) << c.text;
        if (c.bytes) {
            // The round trip compares bytes, not text, because the same bytes can be spelled in
            // more than one way.
            EXPECT_EQ(bytesFromEscaped(escapedFromBytes(*c.bytes)), c.bytes) << c.text;
        }
    }
    // Spaces may stand around pairs of digits but not inside one: 5 632 fails although its digits
    // add up to two pairs. Upper and lower case are both accepted.
    const Case hex[] = {
        {"56 32 2e", Bytes{0x56, 0x32, 0x2e}},
        {"56322E", Bytes{0x56, 0x32, 0x2e}},
        {" 00  ff ", Bytes{0x00, 0xff}},
        {"", Bytes{}},
        {"5 632", std::nullopt},
        {"56 3", std::nullopt},
        {"5g", std::nullopt},
    };
    for (const Case& c : hex) EXPECT_EQ(bytesFromHex(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace lmup::sim
