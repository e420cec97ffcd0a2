// Printer link benchmarks: the search over a crowded bus, and how close the
// paced exchanges come to their floor of one tick per pacing wait.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/figures.h"
#include "platform/ticks/ticks.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CUsb.h"

using namespace lmup::sim;

namespace {

// UsbOpen finding the printer behind range(0) - 1 other interfaces.
void BM_OpenPrinterLast(benchmark::State& state) {
    Bus bus;
    InstalledBus installed(bus);
    plugFillers(bus, size_t(state.range(0)) - 1);
    bus.plug(makePrinter(Model::LM3100));
    bus.log().setEnabled(false);
    double totalUs = 0;
    for (auto _ : state) {
        USBIOContext ctx{};
        auto start = std::chrono::steady_clock::now();
        int result = UsbOpen(&ctx, CFSTR("Kestrova"), CFSTR("LM-3100"), CFSTR(""));
        totalUs +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (result != kUsbSuccess) state.SkipWithError("printer not found");
        close(&ctx);
    }
    state.counters["open_us"] = totalUs / double(state.iterations());
}
BENCHMARK(BM_OpenPrinterLast)->Arg(10)->Arg(100)->Arg(1000)->Apply(lmbench::Figures);

// Pacing waits an exchange makes, counted once on the test clock.
template <class Exchange>
UInt64 CountWaits(Exchange exchange) {
    lmup::ticks::TestClock clock;
    exchange();
    return clock.elapsed();
}

template <class Exchange>
void RunPaced(benchmark::State& state, Exchange exchange) {
    UInt64 waits = CountWaits(exchange);
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (exchange() != kUsbSuccess) state.SkipWithError("exchange failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double floor = double(waits) / 60.0;
    state.counters["waits"] = double(waits);
    state.counters["floor_ratio"] = seconds / double(state.iterations()) / floor;
}

// One LM-3100 on the bus and a link that expects it.
struct OnePrinter {
    Bus bus;
    InstalledBus installed{bus};
    CUsb usb;
    OnePrinter() {
        bus.plug(makePrinter(Model::LM3100));
        usb.SetDeviceInf(CFSTR("Kestrova"), CFSTR("LM-3100"), CFSTR(""));
    }
};

void BM_GetStatusFloor(benchmark::State& state) {
    OnePrinter fixture;
    UInt8 reply[32];
    RunPaced(state, [&] { return fixture.usb.GetStatus(reply); });
}
BENCHMARK(BM_GetStatusFloor)->Iterations(10)->UseRealTime()->Apply(lmbench::Figures);

void BM_GetSettingsFloor(benchmark::State& state) {
    OnePrinter fixture;
    const UInt8 query[] = {0x1B, 0x69, 0x61, 0x01, 0x55, 0x0B, 0x04, 0x10};
    UInt8 reply[8];
    RunPaced(state, [&] { return fixture.usb.GetSettings(query, sizeof query, reply, 8, 1000); });
}
BENCHMARK(BM_GetSettingsFloor)->Iterations(10)->UseRealTime()->Apply(lmbench::Figures);

}  // namespace

BENCHMARK_MAIN();
