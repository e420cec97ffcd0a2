// A complete update on the virtual printer, from the printer answering to the
// completion text, for data files of 64 KiB to 256 MiB: how close it comes to
// its pacing floor, how many bytes per second go through, and how much memory
// one update takes in a process of its own (its CPU time: bench_wait).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/child.h"
#include "bench/data_file.h"
#include "bench/figures.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "platform/trace/recording_backend.h"
#include "platform/trace/sha256.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "simulator/sim_host.h"
#include "simulator/sim_printer.h"
#include "src/CCommandLine.h"
#include "src/CListCommand.h"
#include "src/CMainWindow.h"
#include "tests/program_end.h"
#include "tests/working_folder.h"

using namespace lmup::sim;

namespace {

using lmbench::WriteDataFile;

// Opens the window for an LM-3100 at V2.200 (status and version exchanges),
// runs the update, and reports whether the completion text came.
bool CompleteRun(VirtualPrinter& printer) {
    printer.setVersion("V2.200");
    printer.clearHistory();
    new CMainWindow(4);
    bool ok = mptrMainWindow && mptrMainWindow->UpdatePaper3100() == 0 && printer.version() == "V2.300";
    lmtest::endProgram();
    lmup::toolkit::test::reset();
    return ok;
}

// A data file of `size` bytes, a bus with one LM-3100 that keeps no copy of it.
struct UpdateBench {
    lmtest::WorkingFolder folder{"bench"};
    Bus bus;
    InstalledBus installed{bus};
    std::shared_ptr<VirtualPrinter> printer;
    explicit UpdateBench(size_t size) {
        WriteDataFile(size);
        bus.log().setByteCap(0);  // lengths and digests only: the printer must not hold a second copy
        printer = bus.plug(makePrinter(Model::LM3100));
        printer->setDataByteCap(0);
    }
};

void BM_CompleteUpdate(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    UpdateBench fixture(size);

    UInt64 waits = 0;
    {
        lmup::ticks::TestClock clock;
        if (!CompleteRun(*fixture.printer)) state.SkipWithError("update did not complete");
        waits = clock.elapsed();
    }
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!CompleteRun(*fixture.printer)) state.SkipWithError("update did not complete");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double runs = double(state.iterations());
    state.counters["waits"] = double(waits);
    state.counters["floor_ratio"] = seconds / runs / (double(waits) / 60.0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_CompleteUpdate)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(256 << 20)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(lmbench::Figures);

// The same update with and without the recording of --record, runs in turn
// in one loop: each one's floor ratio (the time over its pacing floor) and
// the recorded's over the plain's, medians. The recording goes to a file in
// the working folder, one write(2) a record as lmup's does, the data block
// digested. Its pacing waits must be the plain run's: a recording that
// changed the pacing would be one the printer could notice.
void BM_RecordedUpdateRatio(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    UpdateBench fixture(size);
    const int fd = open("recording.jsonl", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        state.SkipWithError("no recording file");
        return;
    }
    uint64_t bytesRecorded = 0;
    std::unique_ptr<lmup::trace::RecordingBackend> recording;
    auto record = [&] {
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) state.SkipWithError("recording file");
        recording = std::make_unique<lmup::trace::RecordingBackend>(
            &fixture.bus,
            [&](std::string_view line) {
                if (write(fd, line.data(), line.size()) == ssize_t(line.size())) bytesRecorded += line.size();
            },
            lmup::trace::RecordingBackend::Identity{"bench", "update", {"--update", "--yes"}});
        lmup::usb::setBackend(recording.get());
    };
    auto plain = [&] {
        recording.reset();
        lmup::usb::setBackend(&fixture.bus);
    };
    auto waitsOf = [&](bool recorded) {
        recorded ? record() : plain();
        lmup::ticks::TestClock clock;
        if (!CompleteRun(*fixture.printer)) state.SkipWithError("update did not complete");
        return clock.elapsed();
    };
    const UInt64 waits = waitsOf(false);
    if (waitsOf(true) != waits) state.SkipWithError("the recording changed the pacing");

    std::vector<double> plainRatio, recordedRatio, ratio;
    for (auto _ : state) {
        double seconds[2];
        for (int recorded = 0; recorded < 2; ++recorded) {
            recorded ? record() : plain();
            auto start = std::chrono::steady_clock::now();
            if (!CompleteRun(*fixture.printer)) state.SkipWithError("update did not complete");
            seconds[recorded] = lmbench::Seconds(start);
        }
        plainRatio.push_back(seconds[0] / (double(waits) / 60.0));
        recordedRatio.push_back(seconds[1] / (double(waits) / 60.0));
        ratio.push_back(seconds[1] / seconds[0]);
    }
    plain();
    close(fd);
    state.counters["floor_ratio_plain"] = lmbench::Median(plainRatio);
    state.counters["floor_ratio_recorded"] = lmbench::Median(recordedRatio);
    state.counters["recorded_vs_plain"] = lmbench::Median(ratio);
    if (!ratio.empty()) {
        state.counters["recorded_vs_plain_min"] = *std::min_element(ratio.begin(), ratio.end());
        state.counters["recorded_vs_plain_max"] = *std::max_element(ratio.begin(), ratio.end());
    }
    state.counters["recording_kib"] =
        double(bytesRecorded) / double(std::max<size_t>(plainRatio.size(), 1)) / 1024.0;
}
BENCHMARK(BM_RecordedUpdateRatio)
    ->Arg(64 << 10)
    ->Arg(16 << 20)
    ->Arg(256 << 20)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// libcrypto's SHA-256, the yardstick.
std::string LibcryptoSha256(const uint8_t* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// The digest of a data block as the recording (and lmup-sim's printer) takes
// it (1), against libcrypto's called directly (2): bytes per second.
void BM_RecordingDigest(benchmark::State& state) {
    std::vector<uint8_t> block(size_t(16) << 20, 0x5a);
    const int64_t which = state.range(0);
    for (auto _ : state) {
        if (which == 2) {
            benchmark::DoNotOptimize(LibcryptoSha256(block.data(), block.size()));
        } else {
            benchmark::DoNotOptimize(lmup::trace::sha256Hex(block.data(), block.size()));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    state.SetLabel(which == 2 ? "libcrypto" : "recording");
}
BENCHMARK(BM_RecordingDigest)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Apply(lmbench::Figures);

constexpr const char* kOneUpdate = "--one-update";

// The child's side of BM_PeakRss: one update on the test clock in a fresh
// process, then its high-water mark in KiB on stdout.
int OneUpdate(size_t size) {
    UpdateBench fixture(size);
    lmup::ticks::TestClock clock;  // the pacing does not change what is held
    if (!CompleteRun(*fixture.printer)) return 1;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

// Peak memory of one complete update, each in a process of its own, so that no
// earlier size and no warm heap counts; beside it the file's own size.
void BM_PeakRss(benchmark::State& state) {
    const std::string size = std::to_string(state.range(0));
    long kib = -1;
    for (auto _ : state) {
        std::string text;
        if (!lmbench::RunToEnd({"/proc/self/exe", kOneUpdate, size}, text) ||
            std::sscanf(text.c_str(), "%ld", &kib) != 1) {
            state.SkipWithError("the update in its own process did not complete");
            break;
        }
    }
    state.counters["peak_rss_mib"] = double(kib) / 1024.0;
    state.counters["file_mib"] = double(state.range(0)) / double(1 << 20);
}
BENCHMARK(BM_PeakRss)
    ->Arg(64 << 10)
    ->Arg(16 << 20)
    ->Arg(256 << 20)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(lmbench::Figures);

// The memory work of loading the file as the benchmarks' programs do it — a
// fresh buffer of the file's length, an ifstream read into it, one digest pass
// over the bytes — against the plainest read there is: read() of the whole file
// into a buffer allocated and touched beforehand. Both in turn, in the same loop.
void BM_FreshBufferReadDigest(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    lmtest::WorkingFolder folder{"bench"};
    WriteDataFile(size);
    std::unique_ptr<char[]> prefaulted(new char[size]);
    std::memset(prefaulted.get(), 1, size);
    uint64_t sink = 0;
    double fresh = 0, plain = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            std::ifstream in("lmd3100v.bin", std::ios::binary);
            std::unique_ptr<char[]> buffer(new char[size]);
            in.read(buffer.get(), std::streamsize(size));
            if (size_t(in.gcount()) != size) state.SkipWithError("short read");
            sink ^= digest64(buffer.get(), size);
        }
        fresh += lmbench::Seconds(start);

        start = std::chrono::steady_clock::now();
        int fd = open("lmd3100v.bin", O_RDONLY | O_CLOEXEC);
        size_t got = 0;
        for (ssize_t n; fd >= 0 && got < size && (n = read(fd, prefaulted.get() + got, size - got)) > 0;)
            got += size_t(n);
        if (fd >= 0) close(fd);
        plain += lmbench::Seconds(start);
        if (got != size) state.SkipWithError("short read");
    }
    benchmark::DoNotOptimize(sink);
    const double runs = double(state.iterations());
    state.counters["fresh_ms"] = fresh * 1000.0 / runs;
    state.counters["plain_read_ms"] = plain * 1000.0 / runs;
    state.counters["fresh_vs_plain_read"] = fresh / plain;
}
BENCHMARK(BM_FreshBufferReadDigest)
    ->Arg(16 << 20)
    ->Arg(256 << 20)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(lmbench::Figures);

// lmup-sim's update against lmup's, the same file over the same virtual bus:
// lmup-sim's printer digests every block it takes and its host looks the
// digest up among the stand-ins. Runs alternate; sim_update_ratio is the
// median of lmup-sim's over the median of lmup's.
void BM_SimUpdateRatio(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    lmtest::WorkingFolder folder{"bench"};
    WriteDataFile(size);
    Bus bus;
    bus.log().setByteCap(0);
    auto plain = bus.plug(makePrinter(Model::LM3100));
    plain->setDataByteCap(0);
    std::ostringstream errors;
    lmup::toolkit::test::reset();
    SimSettings settings;
    settings.plugDelaySeconds = 0;
    SimHost host(settings, errors);
    host.printer().setDataByteCap(0);

    std::vector<double> lmup, sim;
    auto timed = [](auto run) {
        auto start = std::chrono::steady_clock::now();
        bool ok = run();
        return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1.0;
    };
    for (auto _ : state) {
        double a, b;
        {
            InstalledBus installed(bus);
            a = timed([&] { return CompleteRun(*plain); });
        }
        {
            InstalledBus installed(host.bus());
            b = timed([&] {
                bool ok = CompleteRun(host.printer());
                host.poll();  // the block's digest taken in and looked up, as the panel's timer does
                return ok && host.activity().haveBlock && host.activity().lastBlock.length == size;
            });
        }
        if (a < 0 || b < 0) {
            state.SkipWithError("update did not complete");
            break;
        }
        lmup.push_back(a);
        sim.push_back(b);
    }
    if (lmup.empty()) return;
    state.counters["sim_update_ratio"] = lmbench::Median(sim) / lmbench::Median(lmup);
    state.counters["lmup_ms"] = lmbench::Median(lmup) * 1000.0;
    state.counters["sim_ms"] = lmbench::Median(sim) * 1000.0;
    state.counters["sim_min_ms"] = *std::min_element(sim.begin(), sim.end()) * 1000.0;
    state.counters["sim_max_ms"] = *std::max_element(sim.begin(), sim.end()) * 1000.0;
    state.counters["lmup_min_ms"] = *std::min_element(lmup.begin(), lmup.end()) * 1000.0;
    state.counters["lmup_max_ms"] = *std::max_element(lmup.begin(), lmup.end()) * 1000.0;
}
BENCHMARK(BM_SimUpdateRatio)->Arg(256 << 20)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// lmup --list over range(0) LM-3100s, each read in turn (status and stored
// version): the process's CPU time per printer, and the time to the first
// printer's line against the whole listing (wall time at the real pacing,
// CPU on the test clock). With range(1) = 0 on the test clock, so that the
// pacing takes no time and what is left is the program's own work, the walks
// of the bus above all; with 1 at the real pacing, as a user meets it
// (200 ms of pacing per printer, so one run only).
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_ListPrinters(benchmark::State& state) {
    const int count = int(state.range(0));
    const bool realClock = state.range(1) != 0;
    Bus bus;
    InstalledBus installed(bus);
    bus.log().setEnabled(false);
    for (int i = 0; i < count; ++i) {
        auto p = bus.plug(makePrinter(Model::LM3100));
        char serial[16];
        std::snprintf(serial, sizeof serial, "KS%07d", i + 1);
        p->setSerialNumber(serial);
    }
    double cpu = 0, share = 0;
    for (auto _ : state) {
        std::optional<lmup::ticks::TestClock> clock;
        if (!realClock) clock.emplace();
        auto now = [realClock] {
            return realClock
                       ? std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                             .count()
                       : CpuSeconds();
        };
        int lines = 0;
        double first = 0;
        const double startCpu = CpuSeconds(), start = now();
        std::string err;
        const int status = ListPrinters(
            false,
            [&](const std::string&) {
                if (lines++ == 0) first = now() - start;
            },
            &err);
        cpu += CpuSeconds() - startCpu;
        share += first / (now() - start);
        if (status != 0 || lines != count) state.SkipWithError("not every printer was listed");
    }
    const double runs = double(state.iterations());
    state.counters["cpu_ms_per_printer"] = cpu / runs / count * 1000.0;
    state.counters["first_line_share"] = share / runs;
}
BENCHMARK(BM_ListPrinters)
    ->ArgNames({"printers", "real_clock"})
    ->ArgsProduct({{1, 10, 50, 127}, {0}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->Apply(lmbench::Figures);
BENCHMARK(BM_ListPrinters)
    ->ArgNames({"printers", "real_clock"})
    ->ArgsProduct({{1, 10, 50, 127}, {1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // windows are real, the screen need not be
    if (argc == 3 && std::strcmp(argv[1], kOneUpdate) == 0)
        return OneUpdate(size_t(std::strtoull(argv[2], nullptr, 10)));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
