// Other programs that want the printer while lmup updates it: a second libusb
// client in this process, and the print system's own USB backend as a child
// process, each trying at known moments of the update (the gaps between its
// exchanges, and inside its data block). From the update's status check to
// its stamp the printer is lmup's: a claim is refused, and a print job goes
// out before or after the update, never inside it.
#include <gtest/gtest.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/strings/strings.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "simulator/devices.h"
#include "tests/data_file.h"
#include "tests/program_texts.h"
#include "tests/usb/usbdevfs.h"
#include "tests/usb/usbdevfs_others.h"
#include "tests/working_folder.h"

int lmupMain();  // the program's main(), built for the tests under this name

using namespace lmup::sim;
using lmup::usbdevfs::EmulatedBus;
namespace ui = lmup::toolkit::test;
using namespace lmtest;
using namespace std::chrono_literals;

namespace {

const Bytes kStatusRequest = hexBytes("1b 69 53");
const Bytes kPrefix = hexBytes("1b 69 61 01");
constexpr uint32_t kPiece = 64u << 10;  // the pieces lmup's libusb backend writes a long block in
const Bytes kStamp = hexBytes("1b 69 61 01 55 0b 03 10 07 56 32 2e 33 30 30 20 20");

// Many pieces: the bar moves, and the window draws it and delivers what was
// posted to it, while the block goes out.
Bytes DataFile() {
    Bytes b((4u << 20) + 7);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 2654435761u) >> 13);
    return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An LM-3100 that tells the test (on umockdev's thread) when it takes the
// first piece of the update's data block (a print job that slipped in after
// the prefix is data too, but not of a piece's size).
class TellsOfTheDataBlock : public VirtualPrinter {
public:
    TellsOfTheDataBlock() : VirtualPrinter(Model::LM3100) {}
    std::function<void()> onDataBlock;  // set while the program does not run

protected:
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override {
        VirtualPrinter::bulkOut(interface, endpoint, data, length);
        const Command command = classifyCommand(data, length);
        if (command == Command::Prefix) mPrefixTaken = true;
        if (command == Command::DataBlock && length == kPiece && mPrefixTaken && onDataBlock) {
            mPrefixTaken = false;
            onDataBlock();
        }
    }

private:
    bool mPrefixTaken = false;
};

constexpr size_t kNowhere = SIZE_MAX;

// The wire-log positions of the update's status request, prefix and stamp.
struct Update {
    size_t status = kNowhere, prefix = kNowhere, stamp = kNowhere;
    bool found() const { return stamp != kNowhere; }
    bool inside(size_t at) const { return at > status && at < stamp; }
};

// The first bulk OUT transfer of exactly these bytes at `from` or later.
size_t FindBulkOut(const WireLog& log, const Device& device, const Bytes& bytes, size_t from = 0) {
    const auto& entries = log.entries();
    for (size_t i = from; i < entries.size(); ++i)
        if (entries[i].kind == WireKind::BulkOut && entries[i].ok() && entries[i].device == device.busId() &&
            entries[i].bytes == bytes)
            return i;
    return kNowhere;
}

Update FindUpdate(const WireLog& log, const Device& printer, size_t pressedAt) {
    Update u;
    u.status = FindBulkOut(log, printer, kStatusRequest, pressedAt);
    if (u.status != kNowhere) u.prefix = FindBulkOut(log, printer, kPrefix, u.status);
    if (u.prefix != kNowhere) u.stamp = FindBulkOut(log, printer, kStamp, u.prefix);
    return u;
}

struct UpdateRun {
    bool opened = false;  // the LM-3100 window came up from the selection dialog
    bool offered = false;
    size_t pressedAt = 0;
    std::string completed;
};

// What both tests ask of the update itself: the window came up, offered it
// and completed it without an alert, and the printer holds the new version.
::testing::AssertionResult Completed(const UpdateRun& run, const VirtualPrinter& printer) {
    if (!run.opened) return ::testing::AssertionFailure() << "the LM-3100 window did not come up";
    if (!run.offered) return ::testing::AssertionFailure() << "the update was not offered";
    if (!ui::alertsShown().empty()) return ::testing::AssertionFailure() << ui::alertsShown()[0].text;
    if (run.completed != Formatted("UpdateCompleteMessage1", "LM-3100", "V2.300"))
        return ::testing::AssertionFailure() << "the window says: " << run.completed;
    if (printer.version() != "V2.300") return ::testing::AssertionFailure() << "stored " << printer.version();
    return ::testing::AssertionSuccess();
}

// The program with its LM-3100 window; Update pressed. `tryPrinter(when)`
// runs on the main thread at three moments of the update: as the bar shows
// the status check answered (5) and the prefix taken (35), the gaps between
// the update's exchanges; and once the printer took the data block's first
// piece, handed to the main thread, where it runs as the window next
// processes events while the block goes out. Whatever the update left queued
// runs before `after`, which runs before the program quits.
UpdateRun RunUpdate(TellsOfTheDataBlock& printer, const std::function<void(const std::string&)>& tryPrinter,
                    const std::function<void()>& after, EmulatedBus& emu) {
    lmup::ticks::TestClock clock(500);  // the link's pacing waits take no time
    lmup::strings::setUserLanguages({"en"});
    ui::reset();
    ui::useManualTimers(true);

    auto live = std::make_shared<bool>(true);
    printer.onDataBlock = [live, &tryPrinter] {
        lmup::usbdevfs::postToMainThread([live, &tryPrinter] {
            if (*live) tryPrinter("during the data block");
        });
    };
    UpdateRun run;
    ui::post([&] {
        WindowRef dialog = ui::findWindow("SelectDialog");
        WindowRef w = nullptr;
        if (dialog && ui::choose(dialog, kPopup, 4) && ui::press(dialog, kSelectOK))
            w = ui::findWindow("MainWindow");
        run.opened = w != nullptr;
        if (w) {
            ui::watchValue(ui::findWindow("ProgressBarWindow"), kBar, [&](int value) {
                if (value == 5) tryPrinter("after the status check");
                if (value == 35) tryPrinter("after the prefix");
            });
            run.offered = ui::controlEnabled(w, kUpdate);
            run.pressedAt = emu.wirePosition();
            if (run.offered) ui::press(w, kUpdate);
            ui::processEvents();
            run.completed = ui::text(w, kText1);
        }
        after();
        ui::deliverQuitRequest();
    });
    EXPECT_EQ(lmupMain(), 0);
    *live = false;
    printer.onDataBlock = nullptr;
    return run;
}

// While the update holds the printer, a second libusb client (as a print
// backend goes about it) is refused the printer interface at every moment it
// tries, and sends nothing: the printer receives lmup's bytes alone.
TEST(LibusbOtherClients, ASecondClientIsRefusedThePrinterFromTheStatusCheckToTheStamp) {
    EmulatedBus emu;
    ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    lmtest::WorkingFolder folder("libusb-others");
    ASSERT_TRUE(folder.ok());
    const Bytes data = DataFile();
    lmtest::WriteDataFile("lmd3100v.bin", data);
    auto printer = std::make_shared<TellsOfTheDataBlock>();
    printer->setVersion("V2.200");
    emu.plug(printer);

    lmup::usbdevfs::OtherClient other;
    ASSERT_TRUE(other.ok());
    const Bytes job = Text("another program's print job\r\n\f");
    struct Attempt {
        std::string when;
        lmup::usbdevfs::PrintAttempt got;
    };
    std::vector<Attempt> attempts;
    const UpdateRun run = RunUpdate(
        *printer,
        [&](const std::string& when) {
            attempts.push_back({when, other.tryToPrint(emu, *printer, job)});
        },
        [] {}, emu);

    ASSERT_TRUE(Completed(run, *printer));
    const WireLog log = emu.logSnapshot();
    const Update update = FindUpdate(log, *printer, run.pressedAt);
    ASSERT_TRUE(update.found()) << log.dump();

    ASSERT_EQ(attempts.size(), 3u);
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.when);
        EXPECT_EQ(a.got.open, LIBUSB_SUCCESS);
        EXPECT_TRUE(update.inside(a.got.at))
            << "tried at wire position " << a.got.at << ", the update ran from " << update.status << " to "
            << update.stamp;
        EXPECT_EQ(a.got.claim, LIBUSB_ERROR_BUSY) << libusb_error_name(a.got.claim);
        EXPECT_EQ(a.got.sent, -1);
        EXPECT_FALSE(a.got.detachedDriver) << "the printer driver was bound";
    }
    // Between the exchanges, and between the data block's first and last pieces.
    const size_t firstPiece =
        FindBulkOut(log, *printer, Bytes(data.begin(), data.begin() + kPiece), update.prefix);
    const size_t lastPiece =
        FindBulkOut(log, *printer, Bytes(data.end() - long(data.size() % kPiece), data.end()), update.prefix);
    EXPECT_LT(attempts[0].got.at, update.prefix);
    EXPECT_GT(attempts[1].got.at, update.prefix);
    EXPECT_LT(attempts[1].got.at, firstPiece);
    EXPECT_GT(attempts[2].got.at, firstPiece);
    EXPECT_LE(attempts[2].got.at, lastPiece);

    // Nothing but lmup's bytes reached the printer, and its file arrived whole.
    for (size_t at = FindBulkOut(log, *printer, job); at != kNowhere;
         at = FindBulkOut(log, *printer, job, at + 1))
        ADD_FAILURE() << "the other client's job reached the printer at wire position " << at
                      << " (the update ran from " << update.status << " to " << update.stamp << ")";
    Bytes received;
    for (const auto& block : printer->dataBlocks())
        received.insert(received.end(), block.bytes.begin(), block.bytes.end());
    EXPECT_TRUE(received == data) << received.size() << " bytes received of " << data.size();
    EXPECT_EQ(emu.driver(*printer, 0), "usblp");
}

// The print system's USB backend: where scripts/setup unpacked it (the
// test's environment names it).
std::string PrintBackend() {
    const char* path = std::getenv("LMUP_PRINT_BACKEND");
    return path ? path : "";
}

// The first line of `text` that starts with `start`, or "".
std::string LineStartingWith(const std::string& text, const std::string& start) {
    size_t at = text.find(start);
    while (at != std::string::npos && at != 0 && text[at - 1] != '\n') at = text.find(start, at + 1);
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

// Each within the test's own limit (60 s), all together too.
constexpr auto kListing = 10s;
constexpr auto kOneAttempt = 4s;  // below the 5 s that the link lets a data block stand still
constexpr auto kAllJobs = 25s;    // the backend tries again every 5 s while the printer is taken
const char* const kBackendWaits = "INFO: Waiting for printer to become available.";

// The backend lists the emulated printer under its URI (taking the printer
// driver off for that and giving it back); then, started as a print job at
// each moment of an update, every job finds the printer taken and goes out
// after the update, none between its status check and its stamp.
TEST(LibusbOtherClients, ThePrintSystemsBackendPrintsOnlyOutsideAnUpdate) {
    const std::string backend = PrintBackend();
    ASSERT_FALSE(backend.empty()) << "LMUP_PRINT_BACKEND is not set (tests/usb/CMakeLists.txt sets it)";
    ASSERT_TRUE(access(backend.c_str(), X_OK) == 0)
        << "the print system's USB backend is not at " << backend
        << " (LMUP_PRINT_BACKEND): scripts/setup unpacks Debian's there";
    EmulatedBus emu;
    ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    lmtest::WorkingFolder folder("libusb-others");
    ASSERT_TRUE(folder.ok());
    const Bytes data = DataFile();
    lmtest::WriteDataFile("lmd3100v.bin", data);
    emu.plug(makeKeyboard());
    auto printer = std::make_shared<TellsOfTheDataBlock>();
    printer->setVersion("V2.200");
    printer->setSerialNumber("KS0003175");
    emu.plug(printer);
    // No quirks of the machine's print system: a data folder without them.
    const std::vector<std::string> env = {"LC_ALL=C", "CUPS_DATADIR=" + folder.path()};

    const size_t pluggedIn = emu.kernelEvents(*printer).size();

    // Listed as the print system's device discovery runs it: no arguments.
    lmup::usbdevfs::OtherProgram list(emu, {backend}, env, "list.out", "list.err");
    ASSERT_TRUE(list.started());
    ASSERT_TRUE(list.waitFor(kListing)) << list.errors();
    EXPECT_EQ(list.exitStatus(), 0) << list.errors();
    const std::string uri = "usb://Kestrova/LM-3100?serial=KS0003175";
    EXPECT_NE(LineStartingWith(list.output(), "direct " + uri + " "), "") << list.output();
    std::vector<std::string> listing;
    for (const auto& e : emu.kernelEvents(*printer)) listing.push_back(e.what);
    listing.erase(listing.begin(), listing.begin() + long(std::min(pluggedIn, listing.size())));
    EXPECT_EQ(listing,
              (std::vector<std::string>{"detach usblp 0", "claim 0", "release 0", "attach usblp 0"}));
    EXPECT_EQ(emu.driver(*printer, 0), "usblp");

    struct Job {
        std::string when;
        Bytes bytes;
        size_t startedAt = 0;
        bool metThePrinter = false;  // printed, or found it taken and waits to try again
        std::unique_ptr<lmup::usbdevfs::OtherProgram> program;
    };
    std::vector<Job> jobs;
    auto startJob = [&](const std::string& when) {
        Job job;
        const std::string n = std::to_string(jobs.size() + 1);
        job.when = when;
        job.bytes = Text("print job " + n + ", started " + when + "\r\n\f");
        lmtest::WriteDataFile("job" + n, job.bytes);
        job.startedAt = emu.wirePosition();
        // A print queue's arguments: job id, user, title, copies, options, file.
        // Without the back channel, whose 60 s read the backend waits out for 8 s
        // after each job on a printer that has nothing to say.
        job.program = std::make_unique<lmup::usbdevfs::OtherProgram>(
            emu, std::vector<std::string>{backend, n, "tester", "job " + n, "1", "usb-unidir", "job" + n},
            [&] {
                auto e = env;
                e.push_back("DEVICE_URI=" + uri);
                return e;
            }(),
            "job" + n + ".out", "job" + n + ".err", 2);  // its back and side channels: /dev/null
        job.metThePrinter = job.program->waitFor(kOneAttempt, [](const std::string& errors) {
            return errors.find(kBackendWaits) != std::string::npos;
        });
        jobs.push_back(std::move(job));
    };
    // Every job to its end, within one limit for all.
    auto finishJobs = [&] {
        const auto end = std::chrono::steady_clock::now() + kAllJobs;
        for (Job& job : jobs) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (!job.program->waitFor(std::max(left, 0ms))) job.program->kill();
        }
    };
    const UpdateRun run = RunUpdate(*printer, startJob, finishJobs, emu);

    ASSERT_TRUE(Completed(run, *printer));
    const WireLog log = emu.logSnapshot();
    const Update update = FindUpdate(log, *printer, run.pressedAt);
    ASSERT_TRUE(update.found()) << log.dump();

    ASSERT_EQ(jobs.size(), 3u);
    for (Job& job : jobs) {
        SCOPED_TRACE(job.when);
        EXPECT_TRUE(update.inside(job.startedAt))
            << "started at wire position " << job.startedAt << ", the update ran from " << update.status
            << " to " << update.stamp;
        EXPECT_TRUE(job.metThePrinter) << job.program->errors();
        EXPECT_EQ(job.program->exitStatus(), 0) << job.program->errors();
        const size_t at = FindBulkOut(log, *printer, job.bytes);
        ASSERT_NE(at, kNowhere) << "the job never reached the printer\n" << job.program->errors();
        EXPECT_FALSE(update.inside(at))
            << "the job reached the printer at wire position " << at << ", inside the update ("
            << update.status << " to " << update.stamp << ")";
        EXPECT_EQ(FindBulkOut(log, *printer, job.bytes, at + 1), kNowhere) << "sent twice";
    }
    // The jobs reach the printer as data too; the update's file arrived whole beside them.
    Bytes received;
    for (const auto& block : printer->dataBlocks()) {
        bool isJob = false;
        for (const Job& job : jobs) isJob = isJob || block.bytes == job.bytes;
        if (!isJob) received.insert(received.end(), block.bytes.begin(), block.bytes.end());
    }
    EXPECT_TRUE(received == data) << received.size() << " bytes received of " << data.size();
    // lmup gave the printer driver back as it let the printer go after its
    // update. What the backend does with it is its own: having found none
    // bound while lmup held the printer, it may leave it off after its job.
    const auto events = emu.kernelEvents(*printer);
    auto released = std::find_if(events.begin(), events.end(), [&](const auto& e) {
        return e.what == "release 0" && e.wirePosition > update.stamp;
    });
    ASSERT_NE(released, events.end());
    ASSERT_NE(released + 1, events.end());
    EXPECT_EQ((released + 1)->what, "attach usblp 0");
}

}  // namespace
