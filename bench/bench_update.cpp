// A complete update on the virtual printer, from the printer answering to the
// completion text, for data files of 64 KiB to 256 MiB: how close it comes to
// its pacing floor, how many bytes per second go through, and how much memory
// one update takes in a process of its own (its CPU time: bench_wait).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/child.h"
#include "bench/data_folder.h"
#include "bench/figures.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CMainWindow.h"
#include "tests/program_end.h"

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
    lmbench::DataFolder folder;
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

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The memory work of loading the file as the benchmarks' programs do it — a
// fresh buffer of the file's length, an ifstream read into it, one digest pass
// over the bytes — against the plainest read there is: read() of the whole file
// into a buffer allocated and touched beforehand. Both in turn, in the same loop.
void BM_FreshBufferReadDigest(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    lmbench::DataFolder folder;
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
        fresh += Seconds(start);

        start = std::chrono::steady_clock::now();
        int fd = open("lmd3100v.bin", O_RDONLY | O_CLOEXEC);
        size_t got = 0;
        for (ssize_t n; fd >= 0 && got < size && (n = read(fd, prefaulted.get() + got, size - got)) > 0;)
            got += size_t(n);
        if (fd >= 0) close(fd);
        plain += Seconds(start);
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
