// A complete update on the virtual printer, from the printer answering to the
// completion text, for data files of 64 KiB to 256 MiB: how close it comes to
// its pacing floor, how many bytes per second go through, and how much memory
// one update takes in a process of its own (its CPU time: bench_wait).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child.h"
#include "bench/data_file.h"
#include "bench/figures.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "simulator/sim_host.h"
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
