// The printer link on the libusb backend against an emulated printer: each
// exchange of CUsb with its faults, exact on the wire; the identification by
// descriptors, string descriptors, device ID and alternate settings; the kernel
// printer driver; a device that refuses access; unplugging mid-exchange.
// libusb's own time limits are real time: the few rows that wait for one say so.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "platform/usb/libusb_backend.h"
#include "simulator/devices.h"
#include "src/CUsb.h"
#include "tests/interface_walk.h"
#include "tests/usb/usbdevfs.h"

using namespace lmup::sim;
using lmup::usbdevfs::EmulatedBus;
using lmup::usbdevfs::KernelEvent;

namespace {

const Bytes kInit = hexBytes("1b 40");
const Bytes kProbe = hexBytes("00");
const Bytes kStatus = hexBytes("1b 69 53");
const Bytes kVersionQuery = hexBytes("55 0b 04 10");

Bytes Block(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t((i * 7 + 3) & 0xff);
    return b;
}

const Bytes kData = Block(3000);

// The replies of a printer as it comes from the factory.
const VirtualPrinter& Factory() {
    static const VirtualPrinter printer(Model::LM3100);
    return printer;
}

// A reply as the printer sends it over `parts` reads, the first ones a byte longer.
std::vector<Bytes> Split(const Bytes& reply, size_t parts) {
    std::vector<Bytes> out;
    size_t at = 0;
    for (size_t i = 0; i < parts; ++i) {
        size_t n = reply.size() / parts + (i < reply.size() % parts ? 1 : 0);
        out.emplace_back(reply.begin() + long(at), reply.begin() + long(at + n));
        at += n;
    }
    return out;
}

Bytes Head(Bytes bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string Setup(const lmup::usb::ControlSetup& s) {
    char text[40];
    std::snprintf(text, sizeof text, "%02x %02x %04x %04x %u", unsigned(s.bmRequestType),
                  unsigned(s.bRequest), unsigned(s.wValue), unsigned(s.wIndex), unsigned(s.wLength));
    return text;
}

// The control requests that identified a device: those before the open of
// its exchange (the last open), pipe-status queries left out.
std::vector<std::string> Requests(const WireLog& log, const Device& device) {
    std::vector<WireEntry> entries = log.of(device);
    size_t end = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == WireKind::Open) end = i;
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < end; ++i) {
        const WireEntry& e = entries[i];
        if (e.kind != WireKind::Control) continue;
        if (e.setup.bmRequestType == 0x82 && e.setup.bRequest == 0) continue;
        out.push_back(Setup(e.setup));
    }
    return out;
}

// An emulated bus with the libusb backend over it, and the link.
class Rig : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh"; }
    void TearDown() override {
        lmup::usb::setBackend(nullptr);
        backend.reset();
    }

    // After plugging: libusb lists the bus as it starts.
    void start(CFStringRef model = CFSTR("LM-3100")) {
        IOReturn why = kIOReturnSuccess;
        backend = lmup::usb::LibusbBackend::create(&why);
        ASSERT_NE(backend, nullptr) << std::hex << why;
        lmup::usb::setBackend(backend.get());
        usb.SetDeviceInf(CFSTR("Kestrova"), model, CFSTR(""));
    }

    EmulatedBus emu;
    std::unique_ptr<lmup::usb::LibusbBackend> backend;
    lmup::ticks::TestClock clock;  // pacing waits take no time
    CUsb usb;
};

// ---- The exchanges ----

struct Exchange {
    const char* name;
    std::function<void(FaultPlan&)> fault;
    std::function<int(CUsb&, UInt8* reply)> run;
    int result;
    IOReturn code;           // mLastIOReturn
    std::vector<Bytes> out;  // bulk OUT transfers that reached the printer
    std::vector<Bytes> in;   // bulk IN reads as delivered, empty ones included
};

int Probe(CUsb& usb, UInt8*) { return usb.TestComm(); }
int Status(CUsb& usb, UInt8* reply) { return usb.GetStatus(reply); }
int Version(CUsb& usb, UInt8* reply, int budget) {
    return usb.GetSettings(kVersionQuery.data(), int(kVersionQuery.size()), reply, 8, budget);
}
int Data(CUsb& usb, UInt8*) { return usb.SetSettings(kData.data(), int(kData.size()), nullptr, 0, nullptr); }
auto VersionUnder(int budget) {
    return [budget](CUsb& usb, UInt8* reply) { return Version(usb, reply, budget); };
}
auto NoFault = [](FaultPlan&) {};

void PrintTo(const Exchange& x, std::ostream* os) { *os << x.name; }

class Exchanges : public Rig, public ::testing::WithParamInterface<Exchange> {};

TEST_P(Exchanges, OnTheWire) {
    const Exchange& x = GetParam();
    auto printer = emu.plug(makePrinter(Model::LM3100));
    start();
    x.fault(printer->faults());
    UInt8 reply[64] = {};
    EXPECT_EQ(x.run(usb, reply), x.result) << emu.log().dump();
    if (x.result != kUsbSuccess) {
        EXPECT_EQ(usb.mLastResult, x.result);
        EXPECT_EQ(usb.mLastIOReturn, x.code) << std::hex << usb.mLastIOReturn;
    }
    EXPECT_EQ(emu.log().bulkOut(*printer), x.out) << emu.log().dump();
    EXPECT_EQ(emu.log().bulkIn(*printer), x.in) << emu.log().dump();
    Bytes received = Join(x.in);
    EXPECT_EQ(Bytes(reply, reply + received.size()), received);
    // Every exchange gives the interface back, whatever happened on it.
    EXPECT_FALSE(printer->isOpen(0));
}

INSTANTIATE_TEST_SUITE_P(
    Link, Exchanges,
    ::testing::Values(
        Exchange{"Probe", NoFault, Probe, kUsbSuccess, 0, {kInit, kProbe}, {}},
        Exchange{"Status", NoFault, Status, kUsbSuccess, 0, {kInit, kStatus}, {Factory().statusReply()}},
        Exchange{"Version",
                 NoFault,
                 VersionUnder(1000),
                 kUsbSuccess,
                 0,
                 {kInit, kVersionQuery},
                 {Factory().versionReply()}},
        Exchange{"DataBlock", NoFault, Data, kUsbSuccess, 0, {kInit, kData}, {}},
        Exchange{"DataAndRequest",
                 NoFault,
                 [](CUsb& usb, UInt8* reply) {
                     return usb.SetSettings(kData.data(), int(kData.size()), kStatus.data(), 3, reply);
                 },
                 kUsbSuccess,
                 0,
                 {kInit, kData, kStatus},
                 {Factory().statusReply()}},
        // The read budget of 1000: eleven reads, the last one's bytes kept too.
        Exchange{"StatusOverTenReads",
                 [](FaultPlan& f) { f.splitReply(10); },
                 Status,
                 kUsbSuccess,
                 0,
                 {kInit, kStatus},
                 Split(Factory().statusReply(), 10)},
        Exchange{"StatusOverElevenReads",
                 [](FaultPlan& f) { f.splitReply(11); },
                 Status,
                 kUsbSuccess,
                 0,
                 {kInit, kStatus},
                 Split(Factory().statusReply(), 11)},
        Exchange{"StatusOverTwelveReadsUsesUpTheBudget",
                 [](FaultPlan& f) { f.splitReply(12); },
                 Status,
                 kUsbErrRead,
                 0,
                 {kInit, kStatus},
                 [] {
                     auto reads = Split(Factory().statusReply(), 12);
                     reads.pop_back();
                     return reads;
                 }()},
        Exchange{"StalledOutPipe",
                 [](FaultPlan& f) { f.stall(kPrinterOutEndpoint); },
                 Probe,
                 kUsbErrDataWrite,
                 kIOUSBPipeStalled,
                 {},
                 {}},
        Exchange{"StalledInPipe",
                 [](FaultPlan& f) { f.stall(kPrinterInEndpoint); },
                 Status,
                 kUsbErrRead,
                 kIOUSBPipeStalled,
                 {kInit, kStatus},
                 {}},
        Exchange{"RequestRefused",
                 [](FaultPlan& f) { f.failWrite(kPrinterOutEndpoint, kIOUSBPipeStalled, When::at(2)); },
                 Status,
                 kUsbErrRequestWrite,
                 kIOUSBPipeStalled,
                 {kInit},
                 {}},
        // The bus carries no "aborted": the host sees a failed transfer.
        Exchange{"DataRefusedWithACodeTheBusCannotCarry",
                 [](FaultPlan& f) { f.failWrite(kPrinterOutEndpoint, kIOReturnAborted, When::at(2)); },
                 Data,
                 kUsbErrDataWrite,
                 kIOReturnIOError,
                 {kInit},
                 {}},
        Exchange{"AnotherModelIsNotReached",
                 NoFault,
                 [](CUsb& usb, UInt8*) {
                     usb.SetDeviceInf(CFSTR("Kestrova"), CFSTR("LM-230KS"), CFSTR(""));
                     return usb.TestComm();
                 },
                 kUsbErrNotFound,
                 0,
                 {},
                 {}},
        // Under a budget of 100 one read counts and a second ends the loop: each
        // waits for its attempt's limit (0.5 s) and ends empty.
        Exchange{"ReplyNeverComes",
                 [](FaultPlan& f) { f.dropReply(); },
                 VersionUnder(100),
                 kUsbErrRead,
                 0,
                 {kInit, kVersionQuery},
                 {{}, {}}},
        // Waits 0.5 s, then the reply comes.
        Exchange{"ReplyComesLate",
                 [](FaultPlan& f) { f.delayReply(1); },
                 VersionUnder(1000),
                 kUsbSuccess,
                 0,
                 {kInit, kVersionQuery},
                 {{}, Factory().versionReply()}},
        // Waits 0.5 s for the rest, which never comes.
        Exchange{"ReplyComesShort",
                 [](FaultPlan& f) { f.shortReply(5); },
                 VersionUnder(100),
                 kUsbErrRead,
                 0,
                 {kInit, kVersionQuery},
                 {Head(Factory().versionReply(), 5), {}}},
        // The printer never takes the probe byte: the write's own limit (5 s of nothing taken) ends it.
        Exchange{
            "WriteNeverCompletes",
            [](FaultPlan& f) { f.failWrite(kPrinterOutEndpoint, kIOUSBTransactionTimeout, When::from(2)); },
            Probe,
            kUsbErrDataWrite,
            kIOUSBTransactionTimeout,
            {kInit},
            {}}),
    [](const ::testing::TestParamInfo<Exchange>& info) { return std::string(info.param.name); });

// ---- Unplugging ----

TEST_F(Rig, UnpluggedMidExchangeIsGoneForTheNextOne) {
    auto printer = emu.plug(makePrinter(Model::LM3100));
    start();
    printer->faults().unplugAt(kPrinterOutEndpoint, 2);  // as the probe byte goes out
    EXPECT_EQ(usb.TestComm(), kUsbErrDataWrite) << emu.log().dump();
    EXPECT_EQ(usb.mLastIOReturn, kIOReturnNoDevice);
    EXPECT_FALSE(printer->attached());

    // Still listed (the kernel has not yet told), or gone from sysfs: not found either way.
    EXPECT_EQ(usb.TestComm(), kUsbErrNotFound);
    EXPECT_EQ(usb.mLastIOReturn, 0);
    emu.settle();
    EXPECT_EQ(usb.TestComm(), kUsbErrNotFound);
    EXPECT_EQ(emu.log().bulkOut(*printer), std::vector<Bytes>{kInit});
}

// ---- Identification ----

struct Identity {
    const char* name;
    std::function<std::shared_ptr<VirtualPrinter>(EmulatedBus&)> plug;  // hands back the one to look at
    int result;
    std::vector<std::string> requests;  // control requests to it, in order
};

const char* const kDeviceDescriptor = "80 06 0100 0000 18";
const char* const kProductString = "80 06 0302 0000 256";
const char* const kMakerString = "80 06 0301 0000 256";
const char* const kSerialString = "80 06 0303 0000 256";
const char* const kDeviceId = "a1 00 0000 0000 256";

std::shared_ptr<VirtualPrinter> WithoutProductString(EmulatedBus& emu, const std::string& deviceId) {
    auto p = makePrinter(Model::LM3100);
    p->descriptor().iProduct = 0;
    p->setDeviceId(deviceId);
    return emu.plug(p);
}

void PrintTo(const Identity& x, std::ostream* os) { *os << x.name; }

class Identification : public Rig, public ::testing::WithParamInterface<Identity> {};

TEST_P(Identification, OverTheWire) {
    const Identity& x = GetParam();
    auto printer = x.plug(emu);
    start();
    EXPECT_EQ(usb.TestComm(), x.result) << emu.log().dump();
    EXPECT_EQ(Requests(emu.log(), *printer), x.requests) << emu.log().dump();
    // Written to only when it is the one.
    EXPECT_EQ(emu.log().bulkOut(*printer).size(), x.result == kUsbSuccess ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Link, Identification,
    ::testing::Values(
        Identity{"ByStringDescriptors",
                 [](EmulatedBus& emu) { return emu.plug(makePrinter(Model::LM3100)); },
                 kUsbSuccess,
                 {kDeviceDescriptor, kProductString, kMakerString, kSerialString, kDeviceId}},
        // 298 bytes of text: asked for again with its own length.
        Identity{"ModelFromALongDeviceId",
                 [](EmulatedBus& emu) {
                     std::string id = "MFG:Kestrova;MDL:LM-3100;CMT:";
                     id += std::string(298 - id.size() - 1, 'x') + ";";
                     return WithoutProductString(emu, id);
                 },
                 kUsbSuccess,
                 {kDeviceDescriptor, kMakerString, kSerialString, kDeviceId, "a1 00 0000 0000 300"}},
        Identity{"ProductStringTooLongForItsBuffer",
                 [](EmulatedBus& emu) {
                     auto p = makePrinter(Model::LM3100);
                     Bytes s = stringDescriptor("LM-3100");
                     s[0] = 130;
                     p->setStringDescriptor(kProductIndex, s);
                     return emu.plug(p);
                 },
                 kUsbSuccess,
                 {kDeviceDescriptor, kProductString, kMakerString, kSerialString, kDeviceId}},
        Identity{"ModelInLowerCaseIsAnotherModel",
                 [](EmulatedBus& emu) { return WithoutProductString(emu, "MFG:Kestrova;MDL:lm-3100;"); },
                 kUsbErrNotFound,
                 {kDeviceDescriptor, kMakerString, kSerialString, kDeviceId}},
        Identity{"AnotherMakersPrinter",
                 [](EmulatedBus& emu) { return emu.plug(makeOtherMakersPrinter()); },
                 kUsbErrNotFound,
                 // Its strings name another maker: passed over before its device ID.
                 {kDeviceDescriptor, kProductString, kMakerString, kSerialString}},
        // Only subclass 1 is a printer: never asked anything.
        Identity{"Subclass5IsNeverAsked",
                 [](EmulatedBus& emu) { return emu.plug(makeCompositeSubclass5(Model::LM3100)); },
                 kUsbErrNotFound,
                 {}}),
    [](const ::testing::TestParamInfo<Identity>& info) { return std::string(info.param.name); });

// A unidirectional setting 0 and a bidirectional setting 1; the model comes
// from the device ID, which the printer answers only for its current setting.
TEST_F(Rig, BidirectionalSettingIsFoundAndUsed) {
    auto printer = makePrinter(Model::LM3100);
    printer->setAlternateSettings({printerSetting(1), printerSetting(2)});
    printer->descriptor().iProduct = 0;
    emu.plug(printer);
    start();
    ASSERT_EQ(usb.TestComm(), kUsbSuccess) << emu.log().dump();

    // The descriptors first (they do not depend on the setting), then
    // GET_INTERFACE (stalled by the printer: setting 0 after the claim) in the
    // search, then the device ID asked for setting 1.
    EXPECT_EQ(Requests(emu.log(), *printer),
              (std::vector<std::string>{kDeviceDescriptor, kMakerString, kSerialString, "81 0a 0000 0000 1",
                                        "a1 00 0000 0001 256"}));
    // Selected by the search, and again by the open after the kernel reset it.
    EXPECT_EQ(emu.log().alternateSettings(*printer, 0), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(emu.log().bulkOut(*printer), (std::vector<Bytes>{kInit, kProbe}));
    // The kernel's side: the driver chose setting 1 at plug-in and on every
    // rebinding; letting go of the interface put it back in 0 each time.
    std::vector<std::string> kernel;
    for (const KernelEvent& e : emu.kernelEvents(*printer)) kernel.push_back(e.what);
    EXPECT_EQ(kernel, (std::vector<std::string>{"attach usblp 0", "setting 0 1",             // plug-in
                                                "detach usblp 0", "setting 0 0", "claim 0",  // search
                                                "setting 0 1", "release 0", "setting 0 0",   //
                                                "attach usblp 0", "setting 0 1",             //
                                                "detach usblp 0", "setting 0 0", "claim 0",  // open
                                                "setting 0 1", "release 0", "setting 0 0",   //
                                                "attach usblp 0", "setting 0 1"}));
    EXPECT_EQ(printer->currentAlternateSetting(0), 1);
}

// ---- The kernel's printer driver ----

// Looks at the interface's driver as each command arrives.
class DriverWatch : public VirtualPrinter {
public:
    using VirtualPrinter::VirtualPrinter;
    std::function<void()> onCommand;

protected:
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override {
        if (onCommand) onCommand();
        VirtualPrinter::bulkOut(interface, endpoint, data, length);
    }
};

TEST_F(Rig, PrinterDriverIsDetachedWhileClaimedAndGivenBack) {
    auto printer = emu.plug(std::make_shared<DriverWatch>(Model::LM3100));
    std::vector<std::string> drivers;
    printer->onCommand = [&] { drivers.push_back(emu.driver(*printer, 0)); };
    EXPECT_EQ(emu.driver(*printer, 0), "usblp");
    start();
    UInt8 reply[32];
    ASSERT_EQ(usb.GetStatus(reply), kUsbSuccess) << emu.log().dump();

    EXPECT_EQ(drivers, (std::vector<std::string>{"usbfs", "usbfs"}));
    EXPECT_EQ(emu.driver(*printer, 0), "usblp");
    // Every transfer on the bulk pipes lies between the claim and the release.
    std::vector<KernelEvent> events = emu.kernelEvents(*printer);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1].what, "detach usblp 0");
    EXPECT_EQ(events[2].what, "claim 0");
    EXPECT_EQ(events[3].what, "release 0");
    EXPECT_EQ(events[4].what, "attach usblp 0");
    const auto& wire = emu.log().entries();
    for (size_t i = 0; i < wire.size(); ++i) {
        if (wire[i].kind == WireKind::BulkOut || wire[i].kind == WireKind::BulkIn) {
            EXPECT_GE(i, events[2].wirePosition) << WireLog::describe(wire[i]);
            EXPECT_LT(i, events[3].wirePosition) << WireLog::describe(wire[i]);
        }
    }

    // A claim refused (another program holds it) gives the driver back all the same.
    printer->faults().refuseOpen(kIOReturnExclusiveAccess);
    EXPECT_EQ(usb.TestComm(), kUsbErrOpen);
    EXPECT_EQ(usb.mLastIOReturn, kIOReturnExclusiveAccess);
    events = emu.kernelEvents(*printer);
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[5].what, "detach usblp 0");
    EXPECT_EQ(events[6].what, "attach usblp 0");
    EXPECT_EQ(emu.driver(*printer, 0), "usblp");
}

// Another maker's printer whose setting 0 is unidirectional, alone on the bus
// while the window waits: asked for its strings on every probe, but never
// claimed, its driver never detached and its setting never changed, so that a
// job printing on it goes on undisturbed.
TEST_F(Rig, AnotherMakersPrinterIsLeftAlone) {
    auto foreign = makeOtherMakersPrinter();
    foreign->setAlternateSettings({printerSetting(1), printerSetting(2)});
    emu.plug(foreign);
    start();
    const std::vector<KernelEvent> atPlugIn = emu.kernelEvents(*foreign);
    for (int probe = 0; probe < 3; ++probe) EXPECT_EQ(usb.TestComm(), kUsbErrNotFound);
    EXPECT_FALSE(Requests(emu.log(), *foreign).empty());
    EXPECT_EQ(emu.kernelEvents(*foreign), atPlugIn);
    EXPECT_EQ(emu.driver(*foreign, 0), "usblp");
    EXPECT_TRUE(emu.log().alternateSettings(*foreign, 0).empty());
    EXPECT_TRUE(emu.log().bulkOut(*foreign, true).empty());
}

// ---- Refused access ----

TEST_F(Rig, DeviceThatRefusesAccessIsPassedOver) {
    auto refused = emu.plug(makePrinter(Model::LM3100));
    auto open = makePrinter(Model::LM3100);
    open->setSerialNumber("KS0000002");
    emu.plug(open);
    start();
    ASSERT_TRUE(emu.refuseAccess(*refused));

    // The first control request is where libusb opens the device, and fails.
    std::vector<IOUSBInterfaceInterface*> services = lmtest::WalkInterfaces();
    ASSERT_FALSE(services.empty());
    IOUSBInterfaceInterface* intf = services[0];
    UInt8 buffer[18] = {};
    IOUSBDevRequest request{0x80, 6, 0x0100, 0, sizeof buffer, buffer, 0};
    EXPECT_EQ(ControlRequest(intf, 0, &request), kIOReturnNotPrivileged);
    EXPECT_EQ(request.wLenDone, 0u);
    for (IOUSBInterfaceInterface* i : services) Release(i);

    // The exchange goes on to the next printer.
    ASSERT_EQ(usb.TestComm(), kUsbSuccess) << emu.log().dump();
    for (const WireEntry& e : emu.log().of(*refused))
        EXPECT_EQ(e.kind, WireKind::Plug) << WireLog::describe(e);
    EXPECT_EQ(emu.log().bulkOut(*open), (std::vector<Bytes>{kInit, kProbe}));

    // Alone on the bus, it is not found; readable again, it is still not the
    // printer this link connected to (another serial number), but the next
    // identity set (a new window) reaches it.
    emu.unplug(*open);
    emu.settle();
    // What kept it from being found is the refusal, and that is the number.
    EXPECT_EQ(usb.TestComm(), kUsbErrNotFound);
    EXPECT_EQ(usb.mLastIOReturn, kIOReturnNotPrivileged);
    ASSERT_TRUE(emu.allowAccess(*refused));
    EXPECT_EQ(usb.TestComm(), kUsbErrNotFound);
    EXPECT_TRUE(emu.log().bulkOut(*refused).empty());
    usb.SetDeviceInf(CFSTR("Kestrova"), CFSTR("LM-3100"), CFSTR(""));
    EXPECT_EQ(usb.TestComm(), kUsbSuccess) << emu.log().dump();
    EXPECT_EQ(emu.log().bulkOut(*refused), (std::vector<Bytes>{kInit, kProbe}));
}

}  // namespace
