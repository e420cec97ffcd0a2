// Start-up, offscreen, of lmup itself (startup_probe: the product's main() and
// libusb host) paired against a peer that does the least a program like it
// must (peer_probe: a dialog with a combo box and a button loaded from a .ui
// file, painted before it reports as lmup's is, or not), launched in turn: from
// the fork to the first window on screen, and the whole process, from the fork
// until it is reaped having shown that window.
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
    int painted = -1;     // the peer's word on whether it had painted by its report
};

Launch Run(const std::vector<std::string>& args) {
    Launch result;
    std::string text;
    const long long start = NowNs();
    const bool ended = lmbench::RunToEnd(args, text);
    const long long reaped = NowNs();
    long long shown = 0;
    if (!ended || std::sscanf(text.c_str(), "shown %lld painted %d", &shown, &result.painted) < 1)
        return result;
    result.shownMs = double(shown - start) / 1e6;
    result.wholeMs = double(reaped - start) / 1e6;
    return result;
}

// range(0): 1, the peer paints its dialog before it reports, as lmup does; 0,
// it reports before its first paint. Each iteration launches lmup and the
// peer, lmup first in even ones and the peer first in odd ones; the ratios are
// taken pair by pair, so a drifting machine moves both sides of each, and the
// median of the pairs is quoted, so one launch that met a busy moment does not
// move it.
void BM_Startup(benchmark::State& state) {
    const bool peerPaints = state.range(0) != 0;
    const std::vector<std::string> lmup = {Beside("startup_probe")};
    std::vector<std::string> peer = {Beside("peer_probe")};
    if (!peerPaints) peer.push_back("--no-paint");
    std::vector<double> shown, peerShown, whole, peerWhole, shownRatio, wholeRatio;
    for (auto _ : state) {
        Launch a, b;
        if (shown.size() % 2 == 0) {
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
        if (peerPaints && b.painted != 1) {
            state.SkipWithError("the peer reported before its first paint");
            break;
        }
        shown.push_back(a.shownMs);
        peerShown.push_back(b.shownMs);
        whole.push_back(a.wholeMs);
        peerWhole.push_back(b.wholeMs);
        shownRatio.push_back(a.shownMs / b.shownMs);
        wholeRatio.push_back(a.wholeMs / b.wholeMs);
    }
    if (shown.empty()) return;
    using lmbench::Median;
    state.counters["startup_ms"] = Median(shown);
    state.counters["peer_ms"] = Median(peerShown);
    state.counters["startup_ratio"] = Median(shownRatio);
    state.counters["whole_ms"] = Median(whole);
    state.counters["peer_whole_ms"] = Median(peerWhole);
    state.counters["whole_ratio"] = Median(wholeRatio);
}
BENCHMARK(BM_Startup)
    ->ArgName("peer_paints")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(lmbench::Figures);

// lmup-sim's start-up (its virtual bus, printer, stand-in files and panel)
// against lmup's, launched in turn: sim_startup_ratio is the median of
// lmup-sim's over the median of lmup's, to the first window; sim_whole_ratio
// the same over the whole process.
void BM_SimStartupRatio(benchmark::State& state) {
    const std::string lmup = Beside("startup_probe"), sim = Beside("sim_startup_probe");
    std::vector<double> a, b, wholeA, wholeB;
    for (auto _ : state) {
        const Launch x = Run({lmup}), y = Run({sim});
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
