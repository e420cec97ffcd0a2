// The USB services over a scripted backend: the service walk, plug-ins and
// interface objects with their references, and the calls passed to the backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/usb/backend.h"
#include "platform/usb/usb.h"
#include "tests/interface_walk.h"

namespace {

using lmup::usb::ControlSetup;
using lmup::usb::PipeInfo;
using lmup::usb::ServiceKey;

// Outside the interface objects on purpose: each FakeInterface holds a reference to it, so a test
// can still read the calls and the destruction count after the services have deleted the object.
struct Log {
    // Filled only through note(), in call order. The plain getters leave no entry, so a test can
    // compare the whole list without counting them.
    std::vector<std::string> calls;
    int destroyed = 0;
};

class FakeInterface final : public lmup::usb::Interface {
public:
    FakeInterface(Log& log, ServiceKey key) : mLog(log), mKey(key) {}
    ~FakeInterface() override { ++mLog.destroyed; }

    // In these one-line bodies the comma operator stores the value first and then yields the
    // status as the return value.
    IOReturn interfaceClass(uint8_t& v) override { return v = 7, kIOReturnSuccess; }
    IOReturn interfaceSubClass(uint8_t& v) override { return v = 1, kIOReturnSuccess; }
    IOReturn interfaceProtocol(uint8_t& v) override { return v = 2, kIOReturnSuccess; }
    IOReturn open() override { return note("open"), kIOReturnSuccess; }
    IOReturn close() override { return note("close"), kIOReturnSuccess; }
    IOReturn alternateSetting(uint8_t& v) override { return v = 0, kIOReturnSuccess; }
    // Noted before the value is judged, so a refused setting still shows up in the log: "alt 1" is
    // recorded and then answered with kIOReturnBadArgument.
    IOReturn setAlternateSetting(uint8_t v) override {
        note("alt " + std::to_string(v));
        return v == 0 ? kIOReturnSuccess : kIOReturnBadArgument;
    }
    IOReturn configurationValue(uint8_t& v) override { return v = 1, kIOReturnSuccess; }
    IOReturn interfaceNumber(uint8_t& v) override { return v = mKey.interface, kIOReturnSuccess; }
    // The count reported comes from controlReports and not from wLength, so a test can make the
    // two disagree. The fill always covers wLength bytes, whatever is reported.
    IOReturn controlRequest(const ControlSetup& s, void* data, uint32_t& transferred) override {
        note("control " + std::to_string(s.bRequest) + " " + std::to_string(s.wLength));
        // Writes through data without a check, so a request with a null buffer has to be refused
        // before it gets here.
        std::memset(data, 0xAB, s.wLength);
        transferred = controlReports;
        return kIOReturnSuccess;
    }
    // Derived from the key's device part alone, so two interfaces with the same device part report
    // the same number.
    IOReturn device(uint32_t& number) override { return number = uint32_t(mKey.device), kIOReturnSuccess; }
    IOReturn place(lmup::usb::Place& p) override {
        p = {};
        p.bus = 1;
        p.depth = 1;
        p.ports[0] = uint8_t(mKey.device);
        return kIOReturnSuccess;
    }
    IOReturn numEndpoints(uint8_t& count) override { return count = 2, kIOReturnSuccess; }
    // Pipe 1 gets direction 0 and the other pipe direction 1, the one the pipe test expects to
    // read back as kUSBIn. The pipe's own index serves as its endpoint number.
    IOReturn pipeProperties(uint8_t pipe, PipeInfo& info) override {
        info = PipeInfo{uint8_t(pipe == 1 ? 0 : 1), pipe, 2, 64, 0};
        return kIOReturnSuccess;
    }
    // The two pipes answer differently so that a test can tell a status passed on from a fixed
    // success.
    IOReturn pipeStatus(uint8_t pipe) override {
        note("status " + std::to_string(pipe));
        return pipe == 2 ? kIOUSBPipeStalled : kIOReturnSuccess;
    }
    // The text is built from pointer and length, so the log holds exactly the bytes handed over,
    // with no terminator needed.
    IOReturn writePipe(uint8_t pipe, const void* data, uint32_t length) override {
        note("write " + std::to_string(pipe) + " " + std::string(static_cast<const char*>(data), length));
        return kIOReturnSuccess;
    }
    // length is the room on entry and the reported count on return. The copy is limited to the
    // smaller of the room and 2, so the buffer is not overrun even when readReports claims far
    // more.
    IOReturn readPipe(uint8_t pipe, void* data, uint32_t& length) override {
        note("read " + std::to_string(pipe) + " room " + std::to_string(length));
        std::memcpy(data, "ok", length < 2 ? length : 2);
        length = readReports;
        return kIOReturnSuccess;
    }

    // What the fake claims to have transferred. Tests raise these two above the buffer size to see
    // the services cut the count down.
    uint32_t controlReports = 18;
    uint32_t readReports = 2;

private:
    void note(const std::string& s) { mLog.calls.push_back(s); }
    Log& mLog;
    ServiceKey mKey;
};

class FakeBackend final : public lmup::usb::Backend {
public:
    IOReturn listInterfaces(std::vector<ServiceKey>& out) override {
        out = keys;
        return listResult;
    }
    // A scripted failure is looked up by interface number only, so it applies to that interface on
    // every device in keys. In that case out is left untouched and last keeps its earlier value.
    IOReturn createInterface(const ServiceKey& key, std::unique_ptr<lmup::usb::Interface>& out) override {
        auto failing = failures.find(key.interface);
        if (failing != failures.end()) return failing->second;
        auto intf = std::make_unique<FakeInterface>(log, key);
        // Taken before the move, since intf is empty afterwards. It does not own the object: it
        // dangles once the services destroy the interface, so use it only while the test holds a
        // reference.
        last = intf.get();
        out = std::move(intf);
        return kIOReturnSuccess;
    }

    std::vector<ServiceKey> keys;
    IOReturn listResult = kIOReturnSuccess;
    // A number that is absent here means that creation succeeds.
    std::map<uint8_t, IOReturn> failures;  // by interface number
    Log log;
    FakeInterface* last = nullptr;
};

class UsbServices : public ::testing::Test {
protected:
    // The services get a pointer to a member of the fixture, so TearDown must take it back before
    // the fixture, and bus with it, is destroyed.
    void SetUp() override { lmup::usb::setBackend(&bus); }
    void TearDown() override { lmup::usb::setBackend(nullptr); }

    // The caller owns the returned iterator and has to release it. Set bus.keys and bus.listResult
    // before calling this.
    io_iterator_t walk() {
        io_iterator_t it = 0;
        EXPECT_EQ(IOServiceGetMatchingServices(MACH_PORT_NULL, IOServiceMatching("IOUSBInterface"), &it),
                  kIOReturnSuccess);
        return it;
    }

    IOUSBInterfaceInterface* interfaceOf(io_service_t service) { return lmtest::InterfaceOf(service); }

    // The iterator is released before the interface is used, so tests built on this also rely on
    // an interface outliving the walk it came from.
    IOUSBInterfaceInterface* firstInterface() {
        io_iterator_t it = walk();
        IOUSBInterfaceInterface* intf = interfaceOf(IOIteratorNext(it));
        IOObjectRelease(it);
        return intf;
    }

    FakeBackend bus;
};

// Uses no fixture, so no backend is set. The walk still succeeds with a real, non-zero iterator
// that must be released; it just yields nothing.
TEST(UsbServicesNoBackend, EmptyBusWalkFindsNothing) {
    mach_port_t port = MACH_PORT_NULL;
    ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &port), kIOReturnSuccess);
    io_iterator_t it = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(port, IOServiceMatching(kIOUSBInterfaceClassName), &it),
              kIOReturnSuccess);
    EXPECT_NE(it, 0u);
    EXPECT_EQ(IOIteratorNext(it), 0u);
    EXPECT_EQ(IOObjectRelease(it), kIOReturnSuccess);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), port), kIOReturnSuccess);
}

TEST_F(UsbServices, WalkYieldsBackendOrderThenEnds) {
    // Deliberately unsorted, with the higher device first and interface 1 before 0, so a walk that
    // sorted its results would fail.
    bus.keys = {{0x0305, 1}, {0x0102, 0}, {0x0102, 2}};
    io_iterator_t it = walk();
    std::vector<std::pair<uint32_t, UInt8>> seen;
    while (io_service_t s = IOIteratorNext(it)) {
        IOUSBInterfaceInterface* intf = interfaceOf(s);
        io_service_t device = 0;
        // Starts at a value that none of the keys use, so a call that succeeds without writing the
        // number is noticed.
        UInt8 number = 0xFF;
        EXPECT_EQ(GetDevice(intf, &device), kIOReturnSuccess);
        EXPECT_EQ(GetInterfaceNumber(intf, &number), kIOReturnSuccess);
        seen.emplace_back(device, number);
        // Zero means this was the last reference, which is what lets the destruction count reach 3
        // at the end.
        EXPECT_EQ(Release(intf), 0u);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, 1);
    EXPECT_EQ(seen[1].second, 0);
    EXPECT_EQ(seen[2].second, 2);
    // One device handle per device, whichever interface it was asked of.
    EXPECT_EQ(seen[1].first, seen[2].first);
    EXPECT_NE(seen[0].first, seen[1].first);
    // The loop already consumed the terminating 0; asking again must give 0 once more and not
    // restart the walk.
    EXPECT_EQ(IOIteratorNext(it), 0u);
    EXPECT_EQ(IOObjectRelease(it), kIOReturnSuccess);
    EXPECT_EQ(bus.log.destroyed, 3);
}

TEST_F(UsbServices, MatchingIsForInterfacesOnlyAndIsConsumed) {
    EXPECT_EQ(IOServiceMatching("IOUSBDevice"), nullptr);
    EXPECT_EQ(IOServiceMatching(nullptr), nullptr);
    // Non-zero at the start, so the check for 0 below proves that the failed call cleared it.
    io_iterator_t it = 7;
    EXPECT_EQ(IOServiceGetMatchingServices(MACH_PORT_NULL, nullptr, &it), kIOReturnBadArgument);
    EXPECT_EQ(it, 0u);

    CFMutableDictionaryRef matching = IOServiceMatching("IOUSBInterface");
    // A failure to list must come back with the backend's own code, and with no iterator to
    // release.
    bus.listResult = kIOReturnNoMemory;
    EXPECT_EQ(IOServiceGetMatchingServices(MACH_PORT_NULL, matching, &it), kIOReturnNoMemory);
    EXPECT_EQ(it, 0u);
    // Consumed even by the failed call: handing it in again is refused, not freed twice.
    bus.listResult = kIOReturnSuccess;
    EXPECT_EQ(IOServiceGetMatchingServices(MACH_PORT_NULL, matching, &it), kIOReturnBadArgument);
}

TEST_F(UsbServices, PlugInFailureCodeIsPassedThrough) {
    bus.keys = {{1, 0}, {1, 1}};
    // Scripted for interface 0 only, so the second key still produces an interface later in the
    // test.
    bus.failures[0] = kIOReturnNotPrivileged;
    io_iterator_t it = walk();
    io_service_t first = IOIteratorNext(it);
    // A non-null junk pointer, never dereferenced: it shows that a failed creation sets the result
    // to null.
    IOCFPlugInInterface* plugIn = reinterpret_cast<IOCFPlugInInterface*>(0x1);
    SInt32 score = 5;
    EXPECT_EQ(IOCreatePlugInInterfaceForService(first, kIOUSBInterfaceUserClientTypeID,
                                                kIOCFPlugInInterfaceID, &plugIn, &score),
              kIOReturnNotPrivileged);
    EXPECT_EQ(plugIn, nullptr);
    // The failed creation did not use up the service handle, so the caller still has to release
    // it.
    EXPECT_EQ(IOObjectRelease(first), kIOReturnSuccess);
    // The next service is unaffected.
    IOUSBInterfaceInterface* intf = interfaceOf(IOIteratorNext(it));
    EXPECT_NE(intf, nullptr);
    Release(intf);
    IOObjectRelease(it);
}

TEST_F(UsbServices, ReleasedAndUnknownHandlesAreRefused) {
    bus.keys = {{1, 0}};
    io_iterator_t it = walk();
    io_service_t service = IOIteratorNext(it);
    IOCFPlugInInterface* plugIn = nullptr;
    SInt32 score = 0;
    ASSERT_EQ(IOCreatePlugInInterfaceForService(service, kIOUSBInterfaceUserClientTypeID,
                                                kIOCFPlugInInterfaceID, &plugIn, &score),
              kIOReturnSuccess);
    IOUSBInterfaceInterface* intf = nullptr;
    IOUSBInterfaceInterface* again = nullptr;
    ASSERT_EQ(QueryInterface(plugIn, kIOUSBInterfaceInterfaceID, &intf), S_OK);
    ASSERT_EQ(QueryInterface(plugIn, kIOUSBInterfaceInterfaceID, &again), S_OK);
    // Both queries give the same pointer, but each adds a reference. That is why the releases at
    // the end of the test return 1 and then 0.
    EXPECT_EQ(intf, again);
    IOUSBInterfaceInterface* other = nullptr;
    EXPECT_EQ(QueryInterface(plugIn, kIOCFPlugInInterfaceID, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    EXPECT_EQ(Release(plugIn), 0u);
    // The plug-in is already gone; a second release must answer 0 again, and the query after it
    // must fail cleanly.
    EXPECT_EQ(Release(plugIn), 0u);
    EXPECT_EQ(QueryInterface(plugIn, kIOUSBInterfaceInterfaceID, &other), E_NOINTERFACE);
    EXPECT_EQ(IOObjectRelease(service), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(service), kIOReturnBadArgument);
    EXPECT_EQ(IOCreatePlugInInterfaceForService(service, kIOUSBInterfaceUserClientTypeID,
                                                kIOCFPlugInInterfaceID, &plugIn, &score),
              kIOReturnBadArgument);
    EXPECT_EQ(IOObjectRelease(it), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(it), kIOReturnBadArgument);
    EXPECT_EQ(IOIteratorNext(it), 0u);
    EXPECT_EQ(IOObjectRelease(0xdead), kIOReturnBadArgument);

    // Two references: the object outlives the plug-in and the first release.
    UInt8 cls = 0;
    // The plug-in, service and iterator have all been released by now, so only the two queried
    // references keep the object alive.
    EXPECT_EQ(Release(intf), 1u);
    EXPECT_EQ(GetInterfaceClass(intf, &cls), kIOReturnSuccess);
    EXPECT_EQ(cls, 7);
    EXPECT_EQ(bus.log.destroyed, 0);
    EXPECT_EQ(Release(intf), 0u);
    // The backend object is destroyed with the last reference, neither at the first release nor
    // when the plug-in goes.
    EXPECT_EQ(bus.log.destroyed, 1);
    EXPECT_EQ(Release(intf), 0u);
    EXPECT_EQ(GetInterfaceClass(intf, &cls), kIOReturnBadArgument);
    EXPECT_EQ(USBInterfaceOpen(intf), kIOReturnBadArgument);
    EXPECT_EQ(USBInterfaceOpen(nullptr), kIOReturnBadArgument);
    // The address of a local byte that the services never handed out: it must be refused just as
    // null and released pointers are.
    EXPECT_EQ(USBInterfaceOpen(reinterpret_cast<IOUSBInterfaceInterface*>(&cls)), kIOReturnBadArgument);
}

TEST_F(UsbServices, InterfaceReleasedWhileOpenGivesItBack) {
    bus.keys = {{1, 0}};
    IOUSBInterfaceInterface* intf = firstInterface();
    ASSERT_EQ(USBInterfaceOpen(intf), kIOReturnSuccess);
    // Refused by the services themselves: the log below holds a single "open".
    EXPECT_EQ(USBInterfaceOpen(intf), kIOReturnExclusiveAccess);
    // The last release of an open interface also closes it, so the backend sees "close" although
    // the test never calls USBInterfaceClose.
    EXPECT_EQ(Release(intf), 0u);
    EXPECT_EQ(bus.log.calls, (std::vector<std::string>{"open", "close"}));
}

TEST_F(UsbServices, PipeCallsNeedOpenAndValidPipeThenReachBackend) {
    bus.keys = {{1, 0}};
    IOUSBInterfaceInterface* intf = firstInterface();
    char buffer[8] = {};
    UInt32 size = sizeof buffer;

    // Closed: refused before the backend sees them.
    EXPECT_EQ(GetPipeStatus(intf, 1), kIOReturnNotOpen);
    EXPECT_EQ(WritePipe(intf, 1, "x", 1), kIOReturnNotOpen);
    EXPECT_EQ(ReadPipe(intf, 2, buffer, &size), kIOReturnNotOpen);
    // A refused read reports zero bytes, so a caller that ignores the status does not take the
    // room for data.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(SetAlternateInterface(intf, 0), kIOReturnNotOpen);
    EXPECT_EQ(USBInterfaceClose(intf), kIOReturnNotOpen);
    EXPECT_TRUE(bus.log.calls.empty());

    ASSERT_EQ(USBInterfaceOpen(intf), kIOReturnSuccess);
    // The fake has two endpoints, so valid pipes are 1 and 2. These are the neighbours on either
    // side: 0 just below and 3 just above.
    for (UInt8 pipe : {UInt8(0), UInt8(3)}) {
        // Set again before each read because the call overwrites it.
        size = sizeof buffer;
        EXPECT_EQ(GetPipeStatus(intf, pipe), kIOUSBUnknownPipeErr);
        EXPECT_EQ(WritePipe(intf, pipe, "x", 1), kIOUSBUnknownPipeErr);
        EXPECT_EQ(ReadPipe(intf, pipe, buffer, &size), kIOUSBUnknownPipeErr);
    }
    EXPECT_EQ(GetPipeStatus(intf, 1), kIOReturnSuccess);
    EXPECT_EQ(GetPipeStatus(intf, 2), kIOUSBPipeStalled);
    EXPECT_EQ(WritePipe(intf, 1, "\x1b@", 2), kIOReturnSuccess);
    size = sizeof buffer;
    EXPECT_EQ(ReadPipe(intf, 2, buffer, &size), kIOReturnSuccess);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(std::string(buffer, 2), "ok");
    // A backend that claims more than the room is cut to the room.
    bus.last->readReports = 100;
    size = 3;
    EXPECT_EQ(ReadPipe(intf, 2, buffer, &size), kIOReturnSuccess);
    EXPECT_EQ(size, 3u);
    // Unlike the bad pipe numbers, this is refused by the backend, so it does appear in the log.
    EXPECT_EQ(SetAlternateInterface(intf, 1), kIOReturnBadArgument);

    UInt8 direction = 9, number = 9, type = 9, interval = 9;
    UInt16 packet = 0;
    EXPECT_EQ(GetPipeProperties(intf, 2, &direction, &number, &type, &packet, &interval), kIOReturnSuccess);
    EXPECT_EQ(direction, kUSBIn);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(type, kUSBBulk);
    EXPECT_EQ(packet, 64);
    EXPECT_EQ(GetPipeProperties(intf, 0, &direction, &number, &type, &packet, &interval),
              kIOUSBUnknownPipeErr);

    EXPECT_EQ(USBInterfaceClose(intf), kIOReturnSuccess);
    // The exact list also proves that pipes 0 and 3 never reached the backend. "room 8" and "room
    // 3" show that the caller's size was passed on as given.
    EXPECT_EQ(bus.log.calls, (std::vector<std::string>{"open", "status 1", "status 2", "write 1 \x1b@",
                                                       "read 2 room 8", "read 2 room 3", "alt 1", "close"}));
    Release(intf);
}

TEST_F(UsbServices, ControlRequestOnDefaultPipeReportsBytesWithinBuffer) {
    bus.keys = {{1, 0}};
    IOUSBInterfaceInterface* intf = firstInterface();
    UInt8 data[18] = {};
    // The interface is never opened in this test: requests on pipe 0 work without it. The final 99
    // stands in for a stale count that the call has to overwrite.
    IOUSBDevRequest req{0x80, 6, 0x0100, 0, sizeof data, data, 99};
    EXPECT_EQ(ControlRequest(intf, 0, &req), kIOReturnSuccess);
    EXPECT_EQ(req.wLenDone, 18u);
    EXPECT_EQ(data[17], 0xAB);

    // More than the 18 bytes of room, so the count must be cut to 18.
    bus.last->controlReports = 500;
    EXPECT_EQ(ControlRequest(intf, 0, &req), kIOReturnSuccess);
    EXPECT_EQ(req.wLenDone, 18u);

    req.wLenDone = 99;
    EXPECT_EQ(ControlRequest(intf, 1, &req), kIOUSBUnknownPipeErr);
    EXPECT_EQ(req.wLenDone, 0u);
    req.pData = nullptr;
    EXPECT_EQ(ControlRequest(intf, 0, &req), kIOReturnBadArgument);
    EXPECT_EQ(ControlRequest(intf, 0, nullptr), kIOReturnBadArgument);
    // Only the two successful requests got through; the wrong pipe, the null buffer and the null
    // request were stopped earlier.
    EXPECT_EQ(bus.log.calls.size(), 2u);
    Release(intf);
}

// The write rule on a fake clock: a write ends with a time-out once the
// device has taken nothing for kWriteStallMs, also when every send returns
// success having taken nothing; bytes taken, by a send that timed out or one
// that succeeded with part of its piece, keep it going however long it takes.
TEST(WriteRule, FiveSecondsWithoutAByteTakenEndAWriteAndBytesTakenKeepItGoing) {
    constexpr uint64_t kStallMs = lmup::usb::Timeouts::kWriteStallMs;
    // Beyond this many sends the sender answers kIOReturnNoDevice, which no case expects, so an
    // endless write fails the test and does not hang it.
    constexpr uint64_t kSendsAtMost = 100000;  // past this the write never ends
    enum Sender {
        // Back after stepMs with success, having taken the byte then due if any.
        Early,
        // As a transfer: until its piece is taken (success) or its time is up
        // (a time-out, with what was taken).
        Waits,
    };
    // endsAtMs is the time of the last byte taken, plus kStallMs if the write then stalls. Ten
    // bytes at one each 100 ms end at 1000, so that case times out at 1000 + kStallMs; three bytes
    // at one each 4000 ms complete at 12000.
    const struct {
        const char* what;
        Sender sender;
        uint64_t stepMs;
        uint32_t bytes;        // the device takes this many, one each byteEveryMs,
        uint64_t byteEveryMs;  // then nothing
        uint32_t length;
        IOReturn result;
        uint64_t endsAtMs;
        // Slack for a stall noticed only when a send returns: one step for Early, up to a further
        // kStallMs for Waits. Writes that succeed get none, as they end with their last byte.
        uint64_t lateMsAtMost;  // after endsAtMs
    } cases[] = {
        {"success, nothing taken, 1 ms a send", Early, 1, 0, 0, 3000, kIOUSBTransactionTimeout, kStallMs, 1},
        {"success, nothing taken, 100 ms a send", Early, 100, 0, 0, 3000, kIOUSBTransactionTimeout, kStallMs,
         100},
        {"ten bytes, then success with nothing taken", Early, 100, 10, 100, 3000, kIOUSBTransactionTimeout,
         1000 + kStallMs, 100},
        {"a byte every 4 s, success with nothing taken between", Early, 100, 3, 4000, 3, kIOReturnSuccess,
         12000, 0},
        {"time-outs, nothing taken", Waits, 0, 0, 0, 3000, kIOUSBTransactionTimeout, kStallMs, kStallMs},
        {"a byte every 4 s, time-outs between", Waits, 0, 3, 4000, 3, kIOReturnSuccess, 12000, 0},
        {"time-outs with some taken, for 20 s", Waits, 0, 20, 1000, 20, kIOReturnSuccess, 20000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data(c.length);
        // Neighbouring bytes differ (1, 8, 15 and so on), so a skipped or repeated byte shows up
        // when the data is compared.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
        std::vector<uint8_t> received;
        // Only the sender moves this clock, so the test takes no real time and its end times are
        // repeatable.
        uint64_t now = 0, sends = 0;
        // When the next byte will be taken. With one byte received at 4000 ms each, the next is
        // due at 2 * 4000 = 8000. After the last byte it is UINT64_MAX, which no send ever
        // reaches.
        auto due = [&] {
            return received.size() < c.bytes ? (received.size() + 1) * c.byteEveryMs : UINT64_MAX;
        };
        const IOReturn r = lmup::usb::writeInPieces(
            data.data(), c.length, 4096, [&] { return now; },
            [&](const uint8_t* piece, uint32_t offer, unsigned timeoutMs, uint32_t& taken) -> IOReturn {
                taken = 0;
                if (++sends > kSendsAtMost) return kIOReturnNoDevice;
                if (c.sender == Early) {
                    now += c.stepMs;
                    // At most one byte per send, and none before its time, so most sends in the 4
                    // s case succeed with taken still 0.
                    if (offer > 0 && due() <= now) received.push_back(piece[taken++]);
                    return kIOReturnSuccess;
                }
                const uint64_t end = now + timeoutMs;
                while (taken < offer && due() <= end) {
                    // Jumps to the moment the byte is taken, and never moves the clock back if
                    // that moment has already passed.
                    now = std::max(now, due());
                    received.push_back(piece[taken++]);
                }
                if (taken == offer) return kIOReturnSuccess;
                // A time-out uses up all the time allowed. taken keeps the bytes accepted before
                // it, and the write has to count those as progress.
                now = end;
                return kIOUSBTransactionTimeout;
            });
        EXPECT_EQ(r, c.result);
        EXPECT_GE(now, c.endsAtMs);
        EXPECT_LE(now, c.endsAtMs + c.lateMsAtMost);
        // Each Early send costs stepMs, which limits how many fit into the time. Waits cases have
        // stepMs 0 and must stay out of this division.
        if (c.sender == Early) {
            EXPECT_LE(sends, (c.endsAtMs + c.lateMsAtMost) / c.stepMs);
        }
        // Only a completed write has delivered everything. The comparison catches bytes lost or
        // sent twice when a send took just part of its piece.
        if (c.result == kIOReturnSuccess) {
            EXPECT_EQ(received, data);
        }
    }
}

}  // namespace
