// A complete update through the libusb backend against an emulated printer
// (umockdev), beside the same update on the virtual bus: how close each comes
// to its floor. On the virtual bus that is the 60 Hz pacing; through libusb it
// is the pacing plus what the emulation itself costs for the same transfers,
// timed in the same run by raw libusb calls against the same emulated device,
// so that the ratio says what lmup adds. Restarts itself under umockdev's
// preload when started without it; run from the build tree (the resources are there).
#include <benchmark/benchmark.h>
#include <libusb.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/data_file.h"
#include "bench/figures.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "platform/usb/libusb_backend.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CMainWindow.h"
#include "tests/program_end.h"
#include "tests/usb/usbdevfs.h"
#include "tests/working_folder.h"

using namespace lmup::sim;

namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";

using lmbench::WriteDataFile;

// The window for an LM-3100 at V2.200 (probe, status, version), then the
// update (status, prefix, data, stamp); true when it completed.
bool CompleteRun(VirtualPrinter& printer, size_t size) {
    printer.setVersion("V2.200");
    printer.clearHistory();
    new CMainWindow(4);
    bool ok = mptrMainWindow && mptrMainWindow->UpdatePaper3100() == 0 && printer.version() == "V2.300";
    uint64_t received = 0;
    for (const auto& block : printer.dataBlocks()) received += block.length;
    ok = ok && received == size;
    lmtest::endProgram();
    lmup::toolkit::test::reset();
    return ok;
}

// Counts the pacing waits of one run on the test clock, then times runs on
// the real one; the floor is those waits at 1/60 s each.
void Measure(benchmark::State& state, VirtualPrinter& printer) {
    const size_t size = size_t(state.range(0));
    UInt64 waits = 0;
    {
        lmup::ticks::TestClock clock;
        if (!CompleteRun(printer, size)) state.SkipWithError("update did not complete");
        waits = clock.elapsed();
    }
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!CompleteRun(printer, size)) state.SkipWithError("update did not complete");
        seconds += lmbench::Seconds(start);
    }
    state.counters["waits"] = double(waits);
    state.counters["floor_ratio"] = seconds / double(state.iterations()) / (double(waits) / 60.0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_VirtualBus(benchmark::State& state) {
    lmtest::WorkingFolder folder{"bench"};
    WriteDataFile(size_t(state.range(0)));
    Bus bus;
    InstalledBus installed(bus);
    bus.log().setByteCap(0);  // lengths and digests only
    auto printer = bus.plug(makePrinter(Model::LM3100));
    printer->setDataByteCap(0);
    Measure(state, *printer);
}

// Commands are short; longer transfers are data, whose bytes the printer does
// not look at, so the wire log keeps only this much of each.
constexpr size_t kKeptBytes = 64;

// An LM-3100 that notes, while a test clock is set, the pacing waits so far at
// each transfer it takes part in, with the wire log entry that transfer becomes.
class StampedPrinter : public VirtualPrinter {
public:
    explicit StampedPrinter(const WireLog& log) : VirtualPrinter(Model::LM3100), mLog(log) {}
    const lmup::ticks::TestClock* clock = nullptr;
    std::vector<std::pair<size_t, UInt64>> stamps;  // (log index, waits elapsed)

protected:
    IOReturn classRequest(const lmup::usb::ControlSetup& setup, uint8_t* data,
                          uint32_t& transferred) override {
        stamp();
        return VirtualPrinter::classRequest(setup, data, transferred);
    }
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override {
        stamp();
        VirtualPrinter::bulkOut(interface, endpoint, data, length);
    }
    uint32_t bulkIn(uint8_t interface, uint8_t endpoint, uint8_t* data, uint32_t room) override {
        stamp();
        return VirtualPrinter::bulkIn(interface, endpoint, data, room);
    }

private:
    void stamp() {
        if (clock) stamps.emplace_back(mLog.size(), clock->elapsed());
    }
    const WireLog& mLog;
};

// One transfer of the run and the pacing waits that came before it.
struct Step {
    WireEntry transfer;
    UInt64 waitsBefore = 0;
};

// The same pacing wait as the link's: to the next tick edge.
void PacingWait() {
    UInt32 start = TickCount();
    lmup::ticks::SleepBeforeTickAfter(start);
    while (TickCount() == start) {
    }
}

// The control and bulk transfers of one complete run, as the device saw them,
// replayed with raw libusb calls of the same sizes in the same order, with the
// run's pacing waits where they fell: the floor of that run on this emulation.
class RawReplay {
public:
    RawReplay(lmup::usbdevfs::EmulatedBus& emu, const Device& device, std::vector<Step> steps,
              UInt64 waitsAfter)
        : mSteps(std::move(steps)), mWaitsAfter(waitsAfter) {
        unsigned bus = 0, address = 0;
        std::sscanf(emu.nodePath(device).c_str(), "/dev/bus/usb/%u/%u", &bus, &address);
        mBus = uint8_t(bus);
        mAddress = uint8_t(address);
        size_t longest = 0;
        for (const Step& s : mSteps) longest = std::max<size_t>(longest, s.transfer.length);
        mBuffer.assign(longest + 1, 0);
        if (!mSteps.empty()) mInterface = mSteps.front().transfer.interface;
    }

    // Seconds from the first wait to the last, the claim around them not
    // counted; negative when a transfer failed or came out another size.
    double run() {
        libusb_context* context = nullptr;
        if (libusb_init(&context) != 0) return -1;
        double seconds = -1;
        libusb_device_handle* handle = open(context);
        if (handle) {
            libusb_set_auto_detach_kernel_driver(handle, 1);
            if (libusb_claim_interface(handle, mInterface) == 0) {
                seconds = steps(handle);
                libusb_release_interface(handle, mInterface);
            }
            libusb_close(handle);
        }
        libusb_exit(context);
        return seconds;
    }

    size_t count() const { return mSteps.size(); }

private:
    libusb_device_handle* open(libusb_context* context) {
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(context, &list);
        libusb_device_handle* handle = nullptr;
        for (ssize_t i = 0; i < n && !handle; ++i) {
            if (libusb_get_bus_number(list[i]) == mBus && libusb_get_device_address(list[i]) == mAddress &&
                libusb_open(list[i], &handle) != 0)
                handle = nullptr;
        }
        if (n >= 0) libusb_free_device_list(list, 1);
        return handle;
    }

    bool transfer(libusb_device_handle* handle, const WireEntry& t) {
        unsigned char* buffer = mBuffer.data();
        const int length = int(t.length);
        if (t.kind == WireKind::BulkOut || (t.kind == WireKind::Control && !(t.setup.bmRequestType & 0x80))) {
            std::fill_n(buffer, std::min<size_t>(t.length, kKeptBytes + 1), 0);
            std::copy(t.bytes.begin(), t.bytes.end(), buffer);
        }
        int done = 0;
        switch (t.kind) {
            case WireKind::BulkOut:
            case WireKind::BulkIn:
                return libusb_bulk_transfer(handle, t.endpoint, buffer, length, &done, 1000) == 0 &&
                       done == length;
            case WireKind::Control:
                done = libusb_control_transfer(handle, t.setup.bmRequestType, t.setup.bRequest,
                                               t.setup.wValue, t.setup.wIndex, buffer, t.setup.wLength, 1000);
                return done >= 0 && (!(t.setup.bmRequestType & 0x80) || done == length);
            case WireKind::SetAlternate:
                return libusb_set_interface_alt_setting(handle, mInterface, t.value) == 0;
            default:
                return true;
        }
    }

    double steps(libusb_device_handle* handle) {
        const auto start = std::chrono::steady_clock::now();
        for (const Step& s : mSteps) {
            for (UInt64 i = 0; i < s.waitsBefore; ++i) PacingWait();
            if (!transfer(handle, s.transfer)) return -1;
        }
        for (UInt64 i = 0; i < mWaitsAfter; ++i) PacingWait();
        return lmbench::Seconds(start);
    }

    std::vector<Step> mSteps;
    UInt64 mWaitsAfter;
    std::vector<unsigned char> mBuffer;
    uint8_t mBus = 0, mAddress = 0, mInterface = 0;
};

// The transfers of the log that the device answered, each with the waits
// since the one before. A transfer the printer did not see itself (a standard
// request the device answers) counts with the next one it did see.
std::vector<Step> Steps(const WireLog& log, const std::vector<std::pair<size_t, UInt64>>& stamps,
                        UInt64 total) {
    const auto& entries = log.entries();
    std::vector<UInt64> at(entries.size(), total);
    std::vector<bool> stamped(entries.size(), false);
    for (const auto& [index, waits] : stamps) {
        if (index >= at.size()) continue;
        at[index] = waits;
        stamped[index] = true;
    }
    for (size_t i = entries.size(); i-- > 1;)
        if (!stamped[i - 1]) at[i - 1] = at[i];
    std::vector<Step> out;
    UInt64 before = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const WireEntry& e = entries[i];
        if (!e.ok()) continue;
        if (e.kind != WireKind::BulkOut && e.kind != WireKind::BulkIn && e.kind != WireKind::Control &&
            e.kind != WireKind::SetAlternate)
            continue;
        const UInt64 waits = std::max(at[i], before);
        out.push_back({e, waits - before});
        before = waits;
    }
    return out;
}

bool Emulated(benchmark::State& state, const lmup::usbdevfs::EmulatedBus& emu) {
    if (!emu.inMockEnvironment()) state.SkipWithError("not under umockdev's preload");
    return emu.inMockEnvironment();
}

// libusb over the emulated devices, as the program's backend; null, and the
// benchmark skipped, when it does not start.
std::unique_ptr<lmup::usb::LibusbBackend> InstallLibusb(benchmark::State& state) {
    std::unique_ptr<lmup::usb::LibusbBackend> backend = lmup::usb::LibusbBackend::create();
    if (!backend) {
        state.SkipWithError("libusb did not start");
        return nullptr;
    }
    lmup::usb::setBackend(backend.get());
    return backend;
}

void BM_Libusb(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    lmtest::WorkingFolder folder{"bench"};
    WriteDataFile(size);
    lmup::usbdevfs::EmulatedBus emu;
    if (!Emulated(state, emu)) return;
    auto printer = emu.plug(std::make_shared<StampedPrinter>(emu.log()));
    printer->setDataByteCap(0);
    std::unique_ptr<lmup::usb::LibusbBackend> backend = InstallLibusb(state);
    if (!backend) return;

    // One run on the test clock: its pacing waits, and its transfers as the device saw them.
    UInt64 waits = 0;
    emu.log().setByteCap(kKeptBytes);
    emu.log().clear();
    {
        lmup::ticks::TestClock clock;
        printer->clock = &clock;
        if (!CompleteRun(*printer, size)) state.SkipWithError("update did not complete");
        waits = clock.elapsed();
        printer->clock = nullptr;
    }
    std::vector<Step> steps = Steps(emu.log(), printer->stamps, waits);
    UInt64 replayed = 0;
    for (const Step& st : steps) replayed += st.waitsBefore;
    RawReplay replay(emu, *printer, std::move(steps), waits - replayed);
    emu.log().setEnabled(false);  // the timed runs keep no log

    // lmup's run and the raw replay in turn, so both meet the same machine.
    double seconds = 0, raw = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!CompleteRun(*printer, size)) state.SkipWithError("update did not complete");
        seconds += lmbench::Seconds(start);
        printer->setVersion("V2.200");
        const double r = replay.run();
        if (r < 0) {
            state.SkipWithError("a raw libusb transfer failed");
            break;
        }
        raw += r;
    }
    const double runs = double(state.iterations());
    state.counters["waits"] = double(waits);
    state.counters["transfers"] = double(replay.count());
    state.counters["raw_floor_ms"] = raw * 1000.0 / runs;
    state.counters["pacing_floor_ratio"] = seconds / runs / (double(waits) / 60.0);
    state.counters["libusb_floor_ratio"] = seconds / raw;
    lmup::usb::setBackend(nullptr);
}

// The longest time, over the whole update (from Update pressed to the end of
// the check after the stamp), that the window ran no event: a timer due
// every 5 ms, and the gaps between its firings, the press and the end
// included. And what a screen reader meets meanwhile: a thread of its own
// asks every 10 ms, as the desktop's accessibility bus does, for the progress
// window's texts and bar through QAccessible, and the time from each question
// to its answer is taken. A desktop marks a window that does not answer for
// about 5 s as not responding; the program's goals are 20 ms and 100 ms.
struct GapWatch {
    std::chrono::steady_clock::time_point last{};
    double longestMs = 0;
};
GapWatch gGaps;

void OnGapTimer(EventLoopTimerRef, void*) {
    const auto now = std::chrono::steady_clock::now();
    gGaps.longestMs =
        std::max(gGaps.longestMs, std::chrono::duration<double, std::milli>(now - gGaps.last).count());
    gGaps.last = now;
}

// What a screen reader reads of the progress window: its texts and the bar's value.
std::string ReadProgressAloud() {
    std::string read;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() != QLatin1String("ProgressBarWindow") || !top->isVisible()) continue;
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(top);
        if (!window) continue;
        read += window->text(QAccessible::Name).toStdString();
        for (int i = 0; i < window->childCount(); ++i) {
            QAccessibleInterface* child = window->child(i);
            if (!child) continue;
            read += child->text(QAccessible::Name).toStdString();
            if (QAccessibleValueInterface* value = child->valueInterface())
                read += value->currentValue().toString().toStdString();
        }
    }
    return read;
}

class ScreenReader {
public:
    ScreenReader()
        : mThread([this] {
              while (!mStop.load()) {
                  const auto asked = std::chrono::steady_clock::now();
                  QMetaObject::invokeMethod(
                      qApp,
                      [this, asked] {
                          benchmark::DoNotOptimize(ReadProgressAloud());
                          const double ms = std::chrono::duration<double, std::milli>(
                                                std::chrono::steady_clock::now() - asked)
                                                .count();
                          mLongestMs = std::max(mLongestMs, ms);
                          ++mAnswers;
                      },
                      Qt::QueuedConnection);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~ScreenReader() { stop(); }
    void stop() {
        mStop = true;
        if (mThread.joinable()) mThread.join();
        QCoreApplication::processEvents();  // the questions still on their way
    }
    double longestMs() const { return mLongestMs; }
    int answers() const { return mAnswers; }

private:
    std::atomic<bool> mStop{false};
    double mLongestMs = 0;  // on the GUI thread only
    int mAnswers = 0;
    std::thread mThread;
};

void BM_UpdateEventGap(benchmark::State& state) {
    const bool libusb = state.range(0) != 0;
    const size_t size = size_t(state.range(1));
    lmtest::WorkingFolder folder{"bench"};
    WriteDataFile(size);
    Bus bus;
    std::optional<InstalledBus> installed;
    lmup::usbdevfs::EmulatedBus emu;
    std::unique_ptr<lmup::usb::LibusbBackend> backend;
    std::shared_ptr<VirtualPrinter> printer;
    if (libusb) {
        if (!Emulated(state, emu)) return;
        printer = emu.plug(makePrinter(Model::LM3100));
        emu.log().setEnabled(false);
        backend = InstallLibusb(state);
        if (!backend) return;
    } else {
        installed.emplace(bus);
        bus.log().setByteCap(0);
        printer = bus.plug(makePrinter(Model::LM3100));
    }
    printer->setDataByteCap(0);
    double longest = 0, answer = 0;
    int answers = 0;
    for (auto _ : state) {
        printer->setVersion("V2.200");
        new CMainWindow(4);
        gGaps = GapWatch{};
        EventLoopTimerRef timer = nullptr;
        InstallEventLoopTimer(GetCurrentEventLoop(), 0.005, 0.005, NewEventLoopTimerUPP(OnGapTimer), nullptr,
                              &timer);
        ScreenReader reader;
        gGaps.last = std::chrono::steady_clock::now();
        if (!mptrMainWindow || mptrMainWindow->UpdatePaper3100() != 0 || printer->version() != "V2.300")
            state.SkipWithError("update did not complete");
        OnGapTimer(nullptr, nullptr);  // to the end
        reader.stop();
        RemoveEventLoopTimer(timer);
        longest = std::max(longest, gGaps.longestMs);
        answer = std::max(answer, reader.longestMs());
        answers += reader.answers();
        lmtest::endProgram();
        lmup::toolkit::test::reset();
    }
    state.counters["event_gap_ms"] = longest;
    state.counters["accessible_answer_ms"] = answer;
    state.counters["accessible_answers"] = answers;
    if (libusb) lmup::usb::setBackend(nullptr);
}
BENCHMARK(BM_UpdateEventGap)
    ->ArgNames({"libusb", "size"})
    ->ArgsProduct({{0, 1}, {64 << 10, 6 << 20, 16 << 20}})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same sizes on both, so each libusb figure has its virtual-bus twin.
#define LMUP_SIZES                      \
    ->Arg(64 << 10)                     \
        ->Arg(1 << 20)                  \
        ->Arg(16 << 20)                 \
        ->Iterations(5)                 \
        ->UseRealTime()                 \
        ->Unit(benchmark::kMillisecond) \
        ->Apply(lmbench::Figures)
BENCHMARK(BM_VirtualBus) LMUP_SIZES;
BENCHMARK(BM_Libusb) LMUP_SIZES;

// Puts umockdev's preload in front and starts again, once.
void EnsurePreload(char** argv) {
    const char* preload = getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "libumockdev-preload")) return;
    std::string value = kPreload;
    if (preload && *preload) value += std::string(":") + preload;
    setenv("LD_PRELOAD", value.c_str(), 1);
    execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
    EnsurePreload(argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // windows are real, the screen need not be
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
