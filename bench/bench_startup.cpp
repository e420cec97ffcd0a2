// Start-up, offscreen, of lmup itself (startup_probe: the product's main() and
// libusb host) paired against a peer that does the least a program like it
// must (peer_probe: a dialog with a combo box and a button loaded from a .ui
// file), launched in turn: from the fork to the first window on screen, and the
// whole process, from the fork until it is reaped having shown that window.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/child.h"
#include "bench/figures.h"

namespace {

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

std::string Beside(const char* name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string("./x");
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

struct Launch {
    double shownMs = -1;  // fork to the probe's report of its window
    double wholeMs = -1;  // fork to the process reaped
};

Launch Run(const std::string& path) {
    Launch result;
    std::string text;
    const long long start = NowNs();
    const bool ended = lmbench::RunToEnd({path}, text);
    const long long reaped = NowNs();
    long long shown = 0;
    if (!ended || std::sscanf(text.c_str(), "shown %lld", &shown) != 1) return result;
    result.shownMs = double(shown - start) / 1e6;
    result.wholeMs = double(reaped - start) / 1e6;
    return result;
}

// Each iteration launches both, lmup first in even ones and the peer first in
// odd ones; the ratios are taken pair by pair, so a drifting machine moves
// both sides of each.
void BM_Startup(benchmark::State& state) {
    const std::string lmup = Beside("startup_probe");
    const std::string peer = Beside("peer_probe");
    double shown = 0, peerShown = 0, whole = 0, peerWhole = 0, shownRatio = 0, wholeRatio = 0;
    long pairs = 0;
    for (auto _ : state) {
        Launch a, b;
        if (pairs % 2 == 0) {
            a = Run(lmup);
            b = Run(peer);
        } else {
            b = Run(peer);
            a = Run(lmup);
        }
        if (a.shownMs < 0 || b.shownMs < 0) {
            state.SkipWithError("a probe did not report its window");
            break;
        }
        ++pairs;
        shown += a.shownMs;
        peerShown += b.shownMs;
        whole += a.wholeMs;
        peerWhole += b.wholeMs;
        shownRatio += a.shownMs / b.shownMs;
        wholeRatio += a.wholeMs / b.wholeMs;
    }
    if (pairs == 0) return;
    const double n = double(pairs);
    state.counters["startup_ms"] = shown / n;
    state.counters["peer_ms"] = peerShown / n;
    state.counters["startup_ratio"] = shownRatio / n;
    state.counters["whole_ms"] = whole / n;
    state.counters["peer_whole_ms"] = peerWhole / n;
    state.counters["whole_ratio"] = wholeRatio / n;
}
BENCHMARK(BM_Startup)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond)->Apply(lmbench::Figures);

// lmup-sim's start-up (its virtual bus, printer, stand-in files and panel)
// against lmup's, launched in turn: sim_startup_ratio is the median of
// lmup-sim's over the median of lmup's, to the first window; sim_whole_ratio
// the same over the whole process.
void BM_SimStartupRatio(benchmark::State& state) {
    const std::string lmup = Beside("startup_probe"), sim = Beside("sim_startup_probe");
    std::vector<double> a, b, wholeA, wholeB;
    for (auto _ : state) {
        const Launch x = Run(lmup), y = Run(sim);
        if (x.shownMs < 0 || y.shownMs < 0) {
            state.SkipWithError("a probe did not report its window");
            break;
        }
        a.push_back(x.shownMs);
        b.push_back(y.shownMs);
        wholeA.push_back(x.wholeMs);
        wholeB.push_back(y.wholeMs);
    }
    if (a.empty()) return;
    state.counters["sim_whole_ratio"] = lmbench::Median(wholeB) / lmbench::Median(wholeA);
    state.counters["lmup_whole_ms"] = lmbench::Median(wholeA);
    state.counters["sim_whole_ms"] = lmbench::Median(wholeB);
    state.counters["sim_startup_ratio"] = lmbench::Median(b) / lmbench::Median(a);
    state.counters["lmup_ms"] = lmbench::Median(a);
    state.counters["sim_ms"] = lmbench::Median(b);
    state.counters["lmup_min_ms"] = *std::min_element(a.begin(), a.end());
    state.counters["lmup_max_ms"] = *std::max_element(a.begin(), a.end());
    state.counters["sim_min_ms"] = *std::min_element(b.begin(), b.end());
    state.counters["sim_max_ms"] = *std::max_element(b.begin(), b.end());
}
BENCHMARK(BM_SimStartupRatio)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the probes inherit it
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
