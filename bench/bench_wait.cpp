// Waiting for a printer that is not there: the main window's one-second timer
// probes the bus; and lmup-sim idle, its panel polling. How much CPU time that costs per second of wall time,
// on the real event loop and the real 60 Hz pacing (whose waits sleep), with the bus walk's own share; and
// the CPU time of one complete update.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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
namespace ui = lmup::toolkit::test;

namespace {

// Counts the bus walks, one per probe.
class CountingBus : public Bus {
public:
    IOReturn listInterfaces(std::vector<lmup::usb::ServiceKey>& out) override {
        ++walks;
        return Bus::listInterfaces(out);
    }
    long walks = 0;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // every thread of the process
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void QuitLoop(EventLoopTimerRef, void*) { QuitApplicationEventLoop(); }

constexpr double kWaitSeconds = 5.0;
constexpr double kSettleSeconds = 1.0;

// The application event loop for `seconds`, its CPU and wall seconds added up.
void RunLoopMeasured(double& cpu, double& wall, double seconds = kWaitSeconds) {
    InstallEventLoopTimer(GetCurrentEventLoop(), seconds, 0, NewEventLoopTimerUPP(QuitLoop), nullptr,
                          nullptr);
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    RunApplicationEventLoop();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += CpuSeconds() - cpuStart;
}

// range(0): interfaces on the bus besides the printer that is missing.
void BM_WaitingForPrinter(benchmark::State& state) {
    CountingBus bus;
    InstalledBus installed(bus);
    plugFillers(bus, size_t(state.range(0)));
    bus.log().setEnabled(false);
    ui::reset();
    new CMainWindow(4);
    if (gConnect || !mptrMainWindow) state.SkipWithError("the window is not waiting");

    double cpu = 0, wall = 0;
    long walks = 0;
    for (auto _ : state) {
        const long walksBefore = bus.walks;
        RunLoopMeasured(cpu, wall);
        walks += bus.walks - walksBefore;
    }
    if (gConnect) state.SkipWithError("a printer answered");
    state.counters["wait_cpu_ratio"] = cpu / wall;
    state.counters["probes_per_s"] = double(walks) / wall;
    state.counters["cpu_ms_per_probe"] = walks ? cpu * 1000.0 / double(walks) : 0.0;

    lmtest::endProgram();
    ui::reset();
}
BENCHMARK(BM_WaitingForPrinter)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond)
    ->Apply(lmbench::Figures);

// lmup-sim with nothing happening: its virtual printer plugged in, its panel
// shown and polling the bus, no program talking to it. How much CPU time that
// costs per second of wall time, beside lmup's own wait above. The panel's
// first paint and first polls are start-up (BM_SimStartupRatio in
// bench_startup), not idling: the loop runs a while unmeasured first.
void BM_SimIdle(benchmark::State& state) {
    ui::reset();
    std::ostringstream errors;
    SimHost host({Model::LM3100, "V2.200", 0}, errors);
    host.showPanel();
    if (!host.plugged()) host.plug();
    double cpu = 0, wall = 0;
    RunLoopMeasured(cpu, wall, kSettleSeconds);
    cpu = wall = 0;
    for (auto _ : state) RunLoopMeasured(cpu, wall);
    state.counters["sim_wait_cpu_ratio"] = cpu / wall;
    ui::reset();
}
BENCHMARK(BM_SimIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond)->Apply(lmbench::Figures);

// CPU time of one complete update at the real pacing, from the window opening
// on an LM-3100 at V2.200 to the completion text, beside its wall time.
void BM_UpdateCpu(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    lmtest::WorkingFolder folder{"bench"};
    lmbench::WriteDataFile(size);
    Bus bus;
    InstalledBus installed(bus);
    bus.log().setByteCap(0);
    auto printer = bus.plug(makePrinter(Model::LM3100));
    printer->setDataByteCap(0);
    ui::reset();
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        printer->setVersion("V2.200");
        printer->clearHistory();
        const double cpuStart = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        new CMainWindow(4);
        bool ok = mptrMainWindow && mptrMainWindow->UpdatePaper3100() == 0 && printer->version() == "V2.300";
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds() - cpuStart;
        lmtest::endProgram();
        ui::reset();
        if (!ok) state.SkipWithError("update did not complete");
    }
    const double runs = double(state.iterations());
    state.counters["update_cpu_ms"] = cpu * 1000.0 / runs;
    state.counters["update_wall_ms"] = wall * 1000.0 / runs;
}
BENCHMARK(BM_UpdateCpu)
    ->Arg(64 << 10)
    ->Arg(16 << 20)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(lmbench::Figures);

// One probe without its pacing wait (on the test clock): the bus walk alone.
void BM_ProbeWalk(benchmark::State& state) {
    Bus bus;
    InstalledBus installed(bus);
    plugFillers(bus, size_t(state.range(0)));
    bus.log().setEnabled(false);
    lmup::ticks::TestClock clock;
    CUsb usb;
    usb.SetDeviceInf(CFSTR("Kestrova"), CFSTR("LM-3100"), CFSTR(""));
    for (auto _ : state) {
        if (usb.TestComm() != kUsbErrNotFound) state.SkipWithError("found a printer");
    }
}
BENCHMARK(BM_ProbeWalk)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->Apply(lmbench::Figures);

// From plug-in to the versions shown, with the printer plugged at a random
// moment of the timer's second, on the real event loop and 60 Hz pacing.
// range(0): 1, the bus tells of arrivals; 0, it cannot and the timer alone
// finds the printer. plug_ratio: the median over the floor of the probe and
// the version decision's pacing waits (counted on the test clock).
struct PlugRun {
    std::chrono::steady_clock::time_point plugged;
    double seconds = -1;
    std::shared_ptr<VirtualPrinter> printer;
};
PlugRun* gPlugRun = nullptr;
Bus* gPlugBus = nullptr;
std::string gWaitingText;

void PlugPrinter(EventLoopTimerRef, void*) {
    gPlugRun->plugged = std::chrono::steady_clock::now();
    gPlugBus->plug(gPlugRun->printer);
}

void WatchVersions(EventLoopTimerRef, void*) {
    if (gPlugRun->seconds >= 0 || !gConnect || !mptrMainWindow) return;
    if (ui::text(mptrMainWindow->mWindow, {FourCC("lmUP"), 131}) == gWaitingText) return;
    gPlugRun->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - gPlugRun->plugged).count();
    QuitApplicationEventLoop();
}

// Pacing waits from a probe that finds the printer to its versions shown.
double FloorSeconds(UInt64* waits) {
    Bus bus;
    InstalledBus installed(bus);
    bus.plug(makePrinter(Model::LM3100))->setVersion("V2.200");
    lmup::ticks::TestClock clock;
    ui::reset();
    new CMainWindow(4);
    *waits = clock.elapsed();
    lmtest::endProgram();
    ui::reset();
    return double(*waits) / 60.0;
}

void BM_PlugToVersion(benchmark::State& state) {
    UInt64 waits = 0;
    const double floor = FloorSeconds(&waits);
    std::mt19937 random(15);
    std::uniform_real_distribution<double> phase(0.0, 1.0);
    std::vector<double> times;
    for (auto _ : state) {
        Bus bus;
        bus.setReportsArrivals(state.range(0) != 0);
        bus.log().setEnabled(false);
        InstalledBus installed(bus);
        ui::reset();
        new CMainWindow(4);
        if (gConnect || !mptrMainWindow) {
            state.SkipWithError("the window is not waiting");
            break;
        }
        gWaitingText = ui::text(mptrMainWindow->mWindow, {FourCC("lmUP"), 131});
        PlugRun run;
        run.printer = makePrinter(Model::LM3100);
        run.printer->setVersion("V2.200");
        gPlugRun = &run;
        gPlugBus = &bus;
        InstallEventLoopTimer(GetCurrentEventLoop(), 0.2 + phase(random), 0,
                              NewEventLoopTimerUPP(PlugPrinter), nullptr, nullptr);
        InstallEventLoopTimer(GetCurrentEventLoop(), 0.001, 0.001, NewEventLoopTimerUPP(WatchVersions),
                              nullptr, nullptr);
        InstallEventLoopTimer(GetCurrentEventLoop(), 5.0, 0, NewEventLoopTimerUPP(QuitLoop), nullptr,
                              nullptr);
        RunApplicationEventLoop();
        lmtest::endProgram();
        ui::reset();
        gPlugRun = nullptr;
        gPlugBus = nullptr;
        if (run.seconds < 0) {
            state.SkipWithError("the versions were never shown");
            break;
        }
        times.push_back(run.seconds);
    }
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    const double median = times.size() % 2 ? times[times.size() / 2]
                                           : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    state.counters["plug_ratio"] = median / floor;
    state.counters["median_ms"] = median * 1000.0;
    state.counters["min_ms"] = times.front() * 1000.0;
    state.counters["max_ms"] = times.back() * 1000.0;
    state.counters["floor_ms"] = floor * 1000.0;
    state.counters["floor_waits"] = double(waits);
}
BENCHMARK(BM_PlugToVersion)
    ->ArgName("arrivals")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
