// A complete update on the virtual printer, from the printer answering to the
// completion text, for data files of 64 KiB to 256 MiB: how close it comes to
// its pacing floor, and how many bytes per second go through.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/data_folder.h"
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

void BM_CompleteUpdate(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    lmbench::DataFolder folder;
    WriteDataFile(size);
    Bus bus;
    InstalledBus installed(bus);
    bus.log().setByteCap(0);  // lengths and digests only: the printer must not hold a second copy
    auto printer = bus.plug(makePrinter(Model::LM3100));
    printer->setDataByteCap(0);

    UInt64 waits = 0;
    {
        lmup::ticks::TestClock clock;
        if (!CompleteRun(*printer)) state.SkipWithError("update did not complete");
        waits = clock.elapsed();
    }
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!CompleteRun(*printer)) state.SkipWithError("update did not complete");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["waits"] = double(waits);
    state.counters["floor_ratio"] = seconds / double(state.iterations()) / (double(waits) / 60.0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    // The process's high-water mark so far; the sizes run smallest first, so
    // at each size it is what that size needed: the file is held once.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mib"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_CompleteUpdate)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(256 << 20)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The work a complete run cannot do without, pacing aside, for the same file:
// a fresh buffer of the file's length, one read of the file into it, and one
// pass over the bytes (the virtual printer's digest, standing in for the bus).
void BM_MemoryFloor(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    lmbench::DataFolder folder;
    WriteDataFile(size);
    uint64_t sink = 0;
    for (auto _ : state) {
        std::ifstream in("lmd3100v.bin", std::ios::binary);
        std::unique_ptr<char[]> buffer(new char[size]);
        in.read(buffer.get(), std::streamsize(size));
        if (size_t(in.gcount()) != size) state.SkipWithError("short read");
        sink ^= digest64(buffer.get(), size);
    }
    benchmark::DoNotOptimize(sink);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_MemoryFloor)
    ->Arg(16 << 20)
    ->Arg(256 << 20)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // windows are real, the screen need not be
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
