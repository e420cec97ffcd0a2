// A complete update through the libusb backend against an emulated printer
// (umockdev), beside the same update on the virtual bus: how close each comes
// to the 60 Hz pacing floor. Restarts itself under umockdev's preload when
// started without it; run from the build tree (the resources are there).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/data_folder.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "platform/usb/libusb_backend.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CMainWindow.h"
#include "tests/program_end.h"
#include "tests/usb/usbdevfs.h"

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
void Measure(benchmark::State& state, VirtualPrinter& printer, const char* counter) {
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
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["waits"] = double(waits);
    state.counters[counter] = seconds / double(state.iterations()) / (double(waits) / 60.0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_VirtualBus(benchmark::State& state) {
    lmbench::DataFolder folder;
    WriteDataFile(size_t(state.range(0)));
    Bus bus;
    InstalledBus installed(bus);
    bus.log().setByteCap(0);  // lengths and digests only
    auto printer = bus.plug(makePrinter(Model::LM3100));
    printer->setDataByteCap(0);
    Measure(state, *printer, "floor_ratio");
}

void BM_Libusb(benchmark::State& state) {
    lmbench::DataFolder folder;
    WriteDataFile(size_t(state.range(0)));
    lmup::usbdevfs::EmulatedBus emu;
    if (!emu.inMockEnvironment()) {
        state.SkipWithError("not under umockdev's preload");
        return;
    }
    emu.log().setByteCap(0);
    auto printer = emu.plug(makePrinter(Model::LM3100));
    printer->setDataByteCap(0);
    std::unique_ptr<lmup::usb::LibusbBackend> backend = lmup::usb::LibusbBackend::create();
    if (!backend) {
        state.SkipWithError("libusb did not start");
        return;
    }
    lmup::usb::setBackend(backend.get());
    Measure(state, *printer, "libusb_floor_ratio");
    lmup::usb::setBackend(nullptr);
}

// The same sizes on both, so each libusb figure has its virtual-bus twin.
#define LMUP_SIZES \
    ->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond)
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
