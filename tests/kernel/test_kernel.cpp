// lmup on the real Linux USB stack: a QEMU guest boots Debian's kernel, and the
// virtual printers reach its xHCI controller over usbredir (usbredir_device.h).
// The plain-built lmup runs in the guest through the kernel's usbfs, beside
// its usblp driver. One boot serves a table of cases; each case checks the
// outcome and the bytes at the device, and where the virtual bus can run the
// same command, that it gives the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/strings/strings.h"
#include "platform/ticks/ticks.h"
#include "platform/usb/return_codes.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "simulator/recording.h"
#include "simulator/replay.h"
#include "src/CCommandLine.h"
#include "src/CUpdateCommand.h"
#include "tests/kernel/guest.h"
#include "tests/kernel/usbredir_device.h"

using namespace lmup::sim;
using lmup::kernel::Guest;
using lmup::kernel::GuestResult;
using lmup::kernel::RedirServer;

namespace {

const std::string kSource = LMUP_SOURCE_DIR;
const std::string kLmup = LMUP_EXECUTABLE;
const std::string kWindow = LMUP_GUEST_WINDOW;
const std::string kEmulatedRows = LMUP_EMULATED_ROWS;
const std::string kUmockdevRun = LMUP_UMOCKDEV_RUN;
constexpr uint8_t kOut = 0x01;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "status " << o.status << "\nout:\n" << o.out << "err:\n" << o.err;
}

// Every byte a device took on its bulk OUT pipe, in order: the kernel and
// libusb may cut a write into other pieces than the virtual bus sees.
Bytes Joined(const WireLog& log, const Device& device) {
    Bytes all;
    for (const Bytes& b : log.bulkOut(device, false)) all.insert(all.end(), b.begin(), b.end());
    return all;
}

// The 1-based OUT transfer during which byte `at` of what the device took
// arrives: where a fault meant for "the device leaves after `at` bytes" goes.
uint32_t StepAtByte(const WireLog& log, const Device& device, size_t at) {
    size_t before = 0;
    uint32_t step = 0;
    for (const Bytes& b : log.bulkOut(device, true)) {
        ++step;
        if (before + b.size() > at) return step;
        before += b.size();
    }
    return 0;
}

// Where two byte strings part, for a message that can be read.
std::string Difference(const Bytes& a, const Bytes& b) {
    if (a == b) return "the same";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    char text[128];
    std::snprintf(text, sizeof text, "%zu and %zu bytes, first apart at byte %zu", a.size(), b.size(), i);
    return text;
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string Drained(FILE* f) {
    std::rewind(f);
    std::string s;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) s.append(buffer, n);
    std::fclose(f);
    return s;
}

// The same update with the same file on a backend in this process.
Outcome UpdateHere(const std::string& folder, const std::string& place = {}) {
    CUpdateRequest request;
    request.yes = true;
    request.json = true;
    request.dataFolder = folder;
    request.place = place;
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    Outcome o;
    o.status = UpdatePrinters(request, {stdin, out, err, false, false});
    o.out = Drained(out);
    o.err = Drained(err);
    return o;
}

// A row of the table of outcomes: lmup --update --yes --json --at 1-1 of an
// LM-3100 at V2.200 with the file, and a fault in the data or none.
enum class Row { Update, Unplug, Stall };
const char* RowName(Row row) {
    return row == Row::Update ? "update" : row == Row::Unplug ? "unplug" : "stall";
}

struct RowOutcome {
    Outcome outcome;
    Bytes taken;  // every byte the printer took on its OUT pipe
};

// The row on a virtual bus in this process; the fault goes where the data's
// middle falls on this bus, found by a clean run first.
RowOutcome OnVirtualBus(Row row, const std::string& folder, size_t dataSize) {
    lmup::ticks::TestClock clock;
    Bus virtualBus;
    auto twin = virtualBus.plug(makePrinter(Model::LM3100));
    twin->setVersion("V2.200");
    InstalledBus installed(virtualBus);
    if (row != Row::Update) {
        if (UpdateHere(folder).status != 0) return {};
        const uint32_t step = StepAtByte(virtualBus.log(), *twin, dataSize / 2);
        virtualBus.unplug(*twin);
        twin->setVersion("V2.200");
        if (row == Row::Unplug)
            twin->faults().unplugAt(kOut, step);
        else
            twin->faults().stall(kOut, When::at(step));
        virtualBus.attach(twin);
        virtualBus.log().clear();
    }
    RowOutcome r;
    r.outcome = UpdateHere(folder);
    r.taken = Joined(virtualBus.log(), *twin);
    return r;
}

class KernelStack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lmup::strings::setUserLanguages({"en"});
        s = new Shared;
        s->ok = s->setUp();
    }
    // The guest's console and the devices' wire log stay in the folder when a
    // case failed or LMUP_KERNEL_KEEP is set.
    static void TearDownTestSuite() {
        if (s) {
            s->guest.powerOff();
            std::printf("kernel: accelerator %s, ready after %.1f s\n", s->guest.accelerator().c_str(),
                        s->guest.bootSeconds());
            const char* keep = std::getenv("LMUP_KERNEL_KEEP");
            if ((keep && *keep) || ::testing::UnitTest::GetInstance()->failed_test_count() > 0 || !s->ok) {
                std::printf("kernel: the console, QEMU's messages and the wire log are in %s\n",
                            s->folder.c_str());
            } else if (!s->folder.empty()) {
                std::error_code ignored;
                std::filesystem::remove_all(s->folder, ignored);
            }
        }
        delete s;
        s = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s && s->ok) << (s ? s->error : std::string()); }
    // Each case's part of the wire log (from its last clear), under its name.
    void TearDown() override {
        if (!s || !s->ok) return;
        std::ofstream(s->folder + "/wire.log", std::ios::app)
            << "== " << ::testing::UnitTest::GetInstance()->current_test_info()->name() << "\n"
            << s->server.locked([] { return s->bus.log().dump(); });
    }

    struct Shared {
        std::string folder, error;
        bool ok = false;
        Bus bus;
        RedirServer server{bus};
        std::shared_ptr<VirtualPrinter> main, behindHub, idOnly, other;
        Guest guest;
        Bytes data;
        // The kernel's outcome of each row of the table, as the cases ran it.
        std::vector<std::pair<Row, RowOutcome>> table;
        uint32_t middleStep = 0;  // the OUT transfer in the data's middle, on this bus

        bool setUp() {
            char templ[] = "/tmp/lmup-kernel-XXXXXX";
            if (!mkdtemp(templ)) return fail("cannot make a folder");
            folder = templ;
            bus.setReportsWriteProgress(false);
            bus.setReportsArrivals(false);
            main = makePrinter(Model::LM3100);
            main->setVersion("V2.200");
            behindHub = makePrinter(Model::LM140);
            behindHub->setVersion("V1.200");
            behindHub->setSerialNumber("KS0000002");
            // Plugged in for the udev rule's case: one that names its maker
            // only in its device ID, and another maker's.
            idOnly = makePrinter(Model::LM3100);
            idOnly->descriptor().iManufacturer = 0;
            idOnly->setSerialNumber("KS0000003");
            other = makeOtherMakersPrinter();
            // More than the libusb backend's 64 KiB piece, so that the data
            // goes in several transfers and can be cut in its middle.
            for (size_t i = 0; i < 150000; ++i) data.push_back(uint8_t((i * 31 + 9) & 0xff));
            std::ofstream(folder + "/lmd3100v.bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
            if (!server.serve(main, folder + "/main.sock") ||
                !server.serve(behindHub, folder + "/hub.sock") ||
                !server.serve(idOnly, folder + "/id.sock", false) ||
                !server.serve(other, folder + "/other.sock", false))
                return fail("cannot listen for the guest's usb-redir devices");
            server.start();
            const std::string initramfs = folder + "/initramfs.cpio.gz";
            const std::string make = "'" + kSource + "/tests/kernel/make_initramfs.sh' '" + kSource +
                                     "/.cache/debian/kernel' '" + initramfs + "'";
            if (std::system(make.c_str()) != 0) return fail("cannot build the initramfs (run scripts/setup)");
            lmup::kernel::GuestOptions o;
            o.kernel = kSource + "/.cache/debian/kernel";
            o.initramfs = initramfs;
            o.shell = kSource + "/tests/kernel/guest_shell.sh";
            o.folder = folder;
            o.exports.push_back(folder);
            // The source and build folders, where the guest's own /tmp would
            // hide them.
            for (const std::string& tree : {kSource, std::filesystem::path(kLmup).parent_path().string()})
                if (tree.rfind("/tmp/", 0) == 0 && tree.rfind(folder, 0) != 0) o.exports.push_back(tree);
            // The LM-3100 on root port 1, the LM-140 behind a hub on root port 2.
            o.usb = {"-chardev", "socket,id=main,path=" + folder + "/main.sock,reconnect=1",
                     "-device",  "usb-redir,chardev=main,bus=xhci.0,port=1",
                     "-device",  "usb-hub,bus=xhci.0,port=2",
                     "-chardev", "socket,id=hub,path=" + folder + "/hub.sock,reconnect=1",
                     "-device",  "usb-redir,chardev=hub,bus=xhci.0,port=2.1",
                     "-chardev", "socket,id=id,path=" + folder + "/id.sock,reconnect=1",
                     "-device",  "usb-redir,chardev=id,bus=xhci.0,port=2.2",
                     "-chardev", "socket,id=other,path=" + folder + "/other.sock,reconnect=1",
                     "-device",  "usb-redir,chardev=other,bus=xhci.0,port=2.3"};
            if (!guest.boot(o, error)) return false;
            // Both printers enumerated, usblp bound to each.
            GuestResult r =
                guest.run("for i in $(seq 300); do [ -e /dev/usb/lp1 ] && exit 0; sleep 0.1; done; exit 1");
            if (!r.answered || r.status != 0)
                return fail("the printers did not come up in the guest:\n" + guest.console() + "\n" +
                            server.problems());
            return true;
        }
        bool fail(const std::string& why) {
            error = why;
            return false;
        }
    };
    static Shared* s;

    // A sanitized lmup's application object lives for the process, by design.
    static GuestResult lmup(const std::string& arguments, int timeoutSeconds = 60) {
        return s->guest.run("LMUP_RESOURCES='" + std::filesystem::path(kLmup).parent_path().string() +
                                "/resources' ASAN_OPTIONS=detect_leaks=0 '" + kLmup + "' " + arguments,
                            timeoutSeconds);
    }
    static GuestResult sh(const std::string& command) { return s->guest.run(command); }
    // Waits in the guest until the printer's usblp node is there again.
    static bool lpBack(const std::string& node = "/dev/usb/lp0") {
        return sh("for i in $(seq 300); do [ -e " + node + " ] && exit 0; sleep 0.1; done; exit 1").status ==
               0;
    }
    WireLog log() {
        return s->server.locked([] { return s->bus.log(); });
    }
    // Case 4: the window program (guest_window.cpp, offscreen) waits for an
    // LM-3100, then the printer on root port 1 is plugged in. With `byTick`
    // the window is given one tick of its one-second timer once the guest's
    // kernel has the printer, else none. What the window ended with.
    static GuestResult windowWaitsThenPrinterArrives(bool byTick) {
        s->server.unplug(*s->main);
        s->server.locked([] {
            s->main->setVersion("V2.200");
            s->bus.log().clear();
            return 0;
        });
        GuestResult r =
            sh("for i in $(seq 300); do [ -e /sys/bus/usb/devices/1-1 ] || exit 0; sleep 0.1; done; "
               "exit 1");
        if (r.status != 0) return r;
        r = s->guest.run(
            "rm -rf /tmp/window && mkdir /tmp/window && (QT_QPA_PLATFORM=offscreen LMUP_RESOURCES='" +
            std::filesystem::path(kLmup).parent_path().string() +
            "/resources' ASAN_OPTIONS=detect_leaks=0 '" + kWindow + "' " + (byTick ? "tick" : "arrival") +
            " /tmp/window >/tmp/window/log 2>&1 &); for i in $(seq 600); do [ -e "
            "/tmp/window/waiting ] && exit 0; [ -e /tmp/window/result ] && break; sleep 0.1; done; "
            "cat /tmp/window/result /tmp/window/log; exit 1");
        if (r.status != 0) return r;
        s->server.plug(*s->main);
        if (byTick && !lpBack()) return sh("echo the kernel did not get the printer back; exit 1");
        if (byTick) sh("touch /tmp/window/plugged");
        return sh(
            "for i in $(seq 900); do [ -e /tmp/window/result ] && break; sleep 0.1; done; "
            "cat /tmp/window/result || { cat /tmp/window/log; exit 1; }");
    }
};

KernelStack::Shared* KernelStack::s = nullptr;

// Case 1: places as the kernel names them, on a root port and behind a hub;
// the root hubs ("usb1", "usb2") never take the place of the printer on
// root port 1, in the listing, the JSON and the trace.
TEST_F(KernelStack, ListAndJsonNamePlacesAsTheKernelDoes) {
    GuestResult names =
        sh("cd /sys/bus/usb/devices && for d in 1-1 1-2.1; do echo $d $(cat $d/serial); done");
    EXPECT_EQ(names.out, "1-1 KS0000001\n1-2.1 KS0000002\n") << names;

    GuestResult list = lmup("--list");
    EXPECT_EQ(list.status, 0) << list;
    EXPECT_EQ(SortedLines(list.out),
              SortedLines("LM-3100  serial KS0000001  at 1-1  stored V2.200  target V2.300  update needed\n"
                          "LM-140  serial KS0000002  at 1-2.1  stored V1.200  target V1.200  up to date\n"))
        << list;
    GuestResult json = lmup("--list --json");
    EXPECT_EQ(json.status, 0) << json;
    EXPECT_NE(json.out.find("\"serial\":\"KS0000001\",\"place\":\"1-1\""), std::string::npos) << json;
    EXPECT_NE(json.out.find("\"serial\":\"KS0000002\",\"place\":\"1-2.1\""), std::string::npos) << json;

    GuestResult trace = lmup("--list --verbose");
    EXPECT_EQ(trace.status, 0) << trace;
    std::istringstream lines(trace.err);
    bool usb1 = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("passed over: not a printer interface (class 9") == std::string::npos) continue;
        usb1 = usb1 || line.find("[usb1]") != std::string::npos;
        EXPECT_EQ(line.find("[1-1]"), std::string::npos) << "a hub named as the printer's place: " << line;
    }
    EXPECT_TRUE(usb1) << trace.err;
}

// Case 2: the update through usbfs; the bytes at the device are those the
// virtual bus takes for the same file; usblp is off the printer for the
// transaction (its node gone) and bound again afterwards. Case 9: the run's
// recording replays on the virtual bus to the same outcome and bytes.
TEST_F(KernelStack, AnUpdateSendsTheVirtualBussBytesAndGivesUsblpBack) {
    ASSERT_EQ(sh("test -e /dev/usb/lp0").status, 0);
    s->server.locked([] {
        s->bus.log().clear();
        return 0;
    });
    // The kernel's own events for the printer's interface while lmup runs:
    // usblp let go (its lp0 removed) for each time lmup holds the printer,
    // bound again (lp0 back) after it. The kernel refuses a claim while a
    // driver has the interface, so an update that went through had it off.
    const std::string udevadm = kSource + "/.cache/debian/udev/bin/udevadm";
    const GuestResult watching = sh("(stdbuf -oL '" + udevadm +
                                    "' monitor --kernel --subsystem-match=usb --subsystem-match=usbmisc "
                                    ">/tmp/events 2>&1 & echo $! >/tmp/monitor.pid); "
                                    "until grep -q '^KERNEL - ' /tmp/events; do sleep 0.05; done");
    ASSERT_EQ(watching.status, 0) << watching;
    const GuestResult update = lmup("--update --yes --json --at 1-1 --data-folder '" + s->folder +
                                    "' --record '" + s->folder + "/update.jsonl'");
    const GuestResult events = sh(
        "for i in $(seq 100); do [ $(grep -c '^KERNEL.* bind .*/1-1:1.0 (usb)' /tmp/events) -ge 1 ] && "
        "[ $(grep -c '^KERNEL.* bind .*/1-1:1.0 (usb)' /tmp/events) -eq $(grep -c '^KERNEL.* unbind "
        ".*/1-1:1.0 "
        "(usb)' /tmp/events) ] && break; sleep 0.1; done; kill $(cat /tmp/monitor.pid); grep '/1-1/1-1:1.0' "
        "/tmp/events | sed 's/^KERNEL\\[[0-9.]*\\] *//'");
    const std::string out = update.out;
    EXPECT_EQ(update.status, 0) << update;
    EXPECT_NE(out.find("\"place\":\"1-1\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"result\":\"updated\",\"reported\":\"V2.300\""), std::string::npos) << out;
    EXPECT_EQ(s->server.locked([] { return s->main->version(); }), "V2.300");
    // Each hold: lp0 removed (usbmisc), usblp unbound (usb), then lp0 added, bound.
    std::vector<std::string> kinds;
    std::istringstream lines(events.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string action = line.substr(0, line.find(' '));
        if (line.find("usbmisc/lp") != std::string::npos)
            kinds.push_back(action + " lp");
        else if (action == "bind" || action == "unbind")
            kinds.push_back(action);
    }
    ASSERT_FALSE(kinds.empty()) << events;
    for (size_t k = 0; k < kinds.size(); ++k) {
        static const char* const kCycle[] = {"remove lp", "unbind", "add lp", "bind"};
        EXPECT_EQ(kinds[k], kCycle[k % 4]) << "event " << k << " of\n" << events.out;
    }
    EXPECT_EQ(kinds.size() % 4, 0u) << events.out;
    EXPECT_TRUE(lpBack()) << "usblp was not given the printer back";
    const GuestResult after = sh("basename $(readlink /sys/bus/usb/devices/1-1:1.0/driver)");
    EXPECT_EQ(after.out, "usblp\n") << after;

    const WireLog onKernel = log();
    const Bytes kernelBytes = Joined(onKernel, *s->main);
    s->table.push_back({Row::Update, {{update.status, out, update.err}, kernelBytes}});
    {
        Recording recording;
        std::string error;
        ASSERT_TRUE(readRecording(s->folder + "/update.jsonl", recording, error)) << error;
        lmup::ticks::TestClock clock;
        ReplayBus replay(std::move(recording));
        lmup::usb::setBackend(&replay);
        const Outcome replayed = UpdateHere(s->folder, "1-1");
        lmup::usb::setBackend(nullptr);
        EXPECT_EQ(replayed.out, out);
        EXPECT_TRUE(replay.report().events.empty()) << replay.summary();
        EXPECT_TRUE(replay.complete()) << replay.summary();
        auto printer = replay.replayDevice("1-1");
        ASSERT_TRUE(printer);
        EXPECT_EQ(Difference(Joined(replay.log(), *printer), kernelBytes), "the same")
            << "the replay's bytes and the kernel's";
    }
    // Remembered for the unplug: where the data's middle falls on this bus.
    s->middleStep = StepAtByte(onKernel, *s->main, s->data.size() / 2);
}

// Case 3: the printer leaves in the middle of the data: the result names the
// unplug as the virtual bus's does; plugged in again, an update completes.
TEST_F(KernelStack, APrinterUnpluggedInTheDataIsNamedAndTheNextUpdateCompletes) {
    ASSERT_NE(s->middleStep, 0u) << "runs after the update case";
    s->server.locked([] {
        s->main->setVersion("V2.200");
        s->bus.log().clear();
        s->main->faults().unplugAt(kOut, s->middleStep);
        return 0;
    });
    const GuestResult cut = lmup("--update --yes --json --at 1-1 --data-folder '" + s->folder + "'");
    EXPECT_EQ(cut.status, 1) << cut;
    EXPECT_NE(cut.out.find("\"code\":" + std::to_string(int(kIOReturnNoDevice))), std::string::npos) << cut;
    EXPECT_FALSE(s->server.connected(*s->main));
    const size_t taken = Joined(log(), *s->main).size();
    EXPECT_GT(taken, 0x8000u);  // in the middle of the data, not before it
    EXPECT_LT(taken, s->data.size());
    s->table.push_back({Row::Unplug, {{cut.status, cut.out, cut.err}, Joined(log(), *s->main)}});

    s->server.locked([] {
        s->main->faults().clear();
        return 0;
    });
    s->server.plug(*s->main);
    ASSERT_TRUE(lpBack()) << s->guest.console();
    const GuestResult again = lmup("--update --yes --json --at 1-1 --data-folder '" + s->folder + "'");
    EXPECT_EQ(again.status, 0) << again;
    EXPECT_NE(again.out.find("\"result\":\"updated\",\"reported\":\"V2.300\""), std::string::npos) << again;
    EXPECT_EQ(s->server.locked([] { return s->main->version(); }), "V2.300");
}

// Case 8: the OUT pipe stalls in the middle of the data: the update ends
// with the stall's code as on the virtual bus, and the printer, its halt
// cleared, updates again.
TEST_F(KernelStack, AStallInTheDataEndsTheUpdateAsOnTheVirtualBus) {
    ASSERT_NE(s->middleStep, 0u) << "runs after the update case";
    s->server.locked([] {
        s->main->setVersion("V2.200");
        s->main->faults().stall(kOut, When::at(s->middleStep));
        s->bus.log().clear();
        return 0;
    });
    const GuestResult stalled = lmup("--update --yes --json --at 1-1 --data-folder '" + s->folder + "'");
    EXPECT_EQ(stalled.status, 1) << stalled;
    EXPECT_NE(stalled.out.find("\"code\":" + std::to_string(int(kIOUSBPipeStalled))), std::string::npos)
        << stalled;
    EXPECT_EQ(s->server.locked([] { return s->main->version(); }), "V2.200");
    s->table.push_back({Row::Stall, {{stalled.status, stalled.out, stalled.err}, Joined(log(), *s->main)}});
    s->server.locked([] {
        s->main->faults().clear();
        return 0;
    });
    ASSERT_TRUE(lpBack());
    const GuestResult again = lmup("--update --yes --json --at 1-1 --data-folder '" + s->folder + "'");
    EXPECT_NE(again.out.find("\"result\":\"updated\",\"reported\":\"V2.300\""), std::string::npos) << again;
}

// Case 10: the table of outcomes the cases above ran on the kernel, run on
// the virtual bus and over libusb against the usbdevfs emulation: the same
// status and output on each, and the same bytes at the printer where the
// printer stays on the bus. Where a bus parts from the kernel, that bus's
// emulation or lmup on it is at fault.
TEST_F(KernelStack, TheTableOfOutcomesIsTheSameOnTheThreeBuses) {
    ASSERT_EQ(s->table.size(), 3u) << "runs after the update, unplug and stall cases";
    const std::string emulated = s->folder + "/emulated";
    std::filesystem::create_directories(emulated);
    std::string command =
        "'" + kUmockdevRun + "' '" + kEmulatedRows + "' '" + s->folder + "' '" + emulated + "'";
    for (const auto& [row, onKernel] : s->table) command += std::string(" ") + RowName(row);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const auto& [row, onKernel] : s->table) {
        SCOPED_TRACE(std::string("row ") + RowName(row));
        const RowOutcome onVirtual = OnVirtualBus(row, s->folder, s->data.size());
        std::ifstream json(emulated + "/" + RowName(row) + ".json");
        const std::string emulatedOut{std::istreambuf_iterator<char>(json), std::istreambuf_iterator<char>()};
        std::ifstream bytes(emulated + "/" + RowName(row) + ".bytes", std::ios::binary);
        const Bytes emulatedTaken{std::istreambuf_iterator<char>(bytes), std::istreambuf_iterator<char>()};
        EXPECT_EQ(onVirtual.outcome.out, onKernel.outcome.out)
            << "the virtual bus parts from the kernel: a fault of the virtual bus or of lmup on it";
        EXPECT_EQ(onVirtual.outcome.status, onKernel.outcome.status)
            << "the virtual bus's exit status; there:\n"
            << onVirtual.outcome;
        EXPECT_EQ(emulatedOut, onKernel.outcome.out)
            << "the usbdevfs emulation parts from the kernel: a fault of the emulation or of lmup on libusb";
        // An unplugged printer may have taken a piece more or less of what
        // was in flight as it left. Before a stall, the printer has what
        // libusb sent in its pieces before the stalled one; the virtual bus
        // takes a write as one transfer, so there it has none of the data.
        if (row == Row::Unplug) continue;
        if (row == Row::Update) {
            EXPECT_EQ(Difference(onVirtual.taken, onKernel.taken), "the same")
                << "the virtual bus's bytes and the kernel's";
        }
        EXPECT_EQ(Difference(emulatedTaken, onKernel.taken), "the same")
            << "the usbdevfs emulation's bytes and the kernel's";
    }
}

// Case 5: another program holds the kernel driver's node open, writing to
// it, when the update starts: the update goes through, and nothing of the
// other program's reaches the printer once lmup holds it.
TEST_F(KernelStack, AProgramHoldingTheDriversNodeGetsNothingInsideTheUpdate) {
    s->server.locked([] {
        s->main->setVersion("V2.200");
        s->bus.log().clear();
        return 0;
    });
    const GuestResult holder =
        sh("(exec 3<>/dev/usb/lp0; echo open >/tmp/holder; "
           "while printf 'OTHER' >&3; do :; done; echo gone >>/tmp/holder) "
           ">/dev/null 2>&1 & until [ -s /tmp/holder ]; do sleep 0.05; done");
    ASSERT_EQ(holder.status, 0) << holder;
    const std::string other = "OTHER";
    auto othersArrived = [&] {
        const Bytes all = Joined(log(), *s->main);
        return std::search(all.begin(), all.end(), other.begin(), other.end()) != all.end();
    };
    for (int i = 0; i < 200 && !othersArrived(); ++i) ::usleep(50 * 1000);
    ASSERT_TRUE(othersArrived()) << "the other program's bytes never reached the printer";

    const GuestResult update = lmup("--update --yes --json --at 1-1 --data-folder '" + s->folder + "'");
    EXPECT_EQ(update.status, 0) << update;
    EXPECT_NE(update.out.find("\"result\":\"updated\",\"reported\":\"V2.300\""), std::string::npos) << update;
    // Its node went with the driver as lmup took the printer: its writes fail.
    const GuestResult ended =
        sh("for i in $(seq 200); do grep -q gone /tmp/holder && exit 0; sleep 0.05; done; exit 1");
    EXPECT_EQ(ended.status, 0) << "the other program could still write";
    const Bytes all = Joined(log(), *s->main);
    const Bytes init = hexBytes("1b 40");
    const auto lmupsFirst = std::search(all.begin(), all.end(), init.begin(), init.end());
    const auto othersLast = std::find_end(all.begin(), all.end(), other.begin(), other.end());
    ASSERT_NE(lmupsFirst, all.end());
    ASSERT_NE(othersLast, all.end());
    EXPECT_LE(othersLast + std::ptrdiff_t(other.size()), lmupsFirst)
        << "the other program's bytes reached the printer after lmup's first byte";
    EXPECT_TRUE(lpBack());
}

// Case 7: a user without the rule: the device nodes are not theirs, and
// lmup --list says access was refused and how to fix it.
TEST_F(KernelStack, AUserWithoutTheRuleIsToldAccessWasRefusedWithTheFix) {
    const GuestResult node =
        sh("stat -c '%u %a' $(readlink -f /dev/bus/usb/001/$(printf %03d $(cat "
           "/sys/bus/usb/devices/1-1/devnum)))");
    EXPECT_EQ(node.out.substr(0, 2), "0 ") << node;
    EXPECT_EQ(node.out.find_first_of("2367", node.out.size() - 2), std::string::npos)
        << "others may write: " << node;
    const GuestResult refused =
        s->guest.run("setpriv --reuid=65534 --regid=65534 --clear-groups env LMUP_RESOURCES='" +
                     std::filesystem::path(kLmup).parent_path().string() +
                     "/resources' ASAN_OPTIONS=detect_leaks=0 '" + kLmup + "' --list");
    EXPECT_EQ(refused.status, 1) << refused;
    const std::string fix =
        "access refused: install the udev rule 70-lmup.rules and plug the printer in again (see lmup(1), "
        "UDEV RULE)";
    EXPECT_EQ(SortedLines(refused.out),
              SortedLines("printer  at 1-1  " + fix + "\nprinter  at 1-2.1  " + fix + "\n"))
        << refused;
}

// Case 4, without udevd (a container, a minimal system): no hot-plug event
// comes, and the window's walk on its one-second tick must find the printer
// plugged in while it waited.
TEST_F(KernelStack, WithoutUdevdTheWaitingWindowFindsThePrinterOnItsTick) {
    ASSERT_NE(sh("test -e /run/udev/control").status, 0) << "udevd runs already";
    const GuestResult window = windowWaitsThenPrinterArrives(true);
    EXPECT_EQ(window.status, 0) << window;
    EXPECT_EQ(window.out.substr(0, window.out.find('\n')), "connected") << window;
    EXPECT_NE(window.out.find("ticks 1\n"), std::string::npos) << window;
    EXPECT_NE(Joined(log(), *s->main).size(), 0u) << "the printer was never spoken to";
}

// Case 6: the package's rule under Debian's udevd: the printer that names
// Kestrova in its descriptor is tagged uaccess, so is the one that names it
// only in the device ID usblp publishes (on its bind, plugged in while udevd
// runs), and another maker's printer is not.
TEST_F(KernelStack, TheUdevRuleTagsKestrovaPrintersUnderTheRealUdevd) {
    const std::string udevadm = kSource + "/.cache/debian/udev/bin/udevadm";
    const GuestResult started =
        sh("mkdir -p /run/udev/rules.d && cp '" + kSource +
           "/.cache/debian/udev/lib/udev/rules.d/50-udev-default.rules' '" + kSource +
           "/resources/linux/70-lmup.rules' /run/udev/rules.d/ && (exec -a systemd-udevd '" + udevadm +
           "' --daemon) && '" + udevadm + "' trigger --subsystem-match=usb --action=add && '" + udevadm +
           "' settle");
    ASSERT_EQ(started.status, 0) << started;
    s->server.plug(*s->idOnly);
    s->server.plug(*s->other);
    ASSERT_EQ(sh("for i in $(seq 300); do [ -e /sys/bus/usb/devices/1-2.2:1.0/ieee1284_id ] && [ -e "
                 "/sys/bus/usb/devices/1-2.3:1.0/ieee1284_id ] && exit 0; sleep 0.1; done; exit 1")
                  .status,
              0)
        << s->guest.console();
    ASSERT_EQ(sh("'" + udevadm + "' settle").status, 0);
    for (const auto& [place, tagged] : {std::pair{"1-1", true}, {"1-2.2", true}, {"1-2.3", false}}) {
        const GuestResult info = sh("'" + udevadm + "' info -q property /sys/bus/usb/devices/" + place);
        EXPECT_EQ(info.status, 0) << info;
        EXPECT_EQ(info.out.find("ID_USB_INTERFACES=:070102:") != std::string::npos, true) << place << "\n"
                                                                                          << info;
        EXPECT_EQ(info.out.find(":uaccess:") != std::string::npos, tagged) << place << "\n" << info;
    }
}

// Case 4, with udevd (started by case 6): the waiting window connects on the
// printer's arrival alone; it is given no tick.
TEST_F(KernelStack, WithUdevdTheWaitingWindowConnectsOnTheArrival) {
    ASSERT_EQ(sh("test -e /run/udev/control").status, 0) << "runs after the udev rule's case";
    s->server.unplug(*s->idOnly);  // an LM-3100 too: the window would not wait
    const GuestResult window = windowWaitsThenPrinterArrives(false);
    EXPECT_EQ(window.status, 0) << window;
    EXPECT_EQ(window.out.substr(0, window.out.find('\n')), "connected") << window;
    EXPECT_NE(window.out.find("ticks 0\n"), std::string::npos) << window;
}

}  // namespace
