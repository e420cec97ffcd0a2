// Start-up: from process start (the fork that launches it) to the selection
// dialog on screen, offscreen, for lmup itself (startup_probe: the product's
// main() and libusb host) and for a bare Qt Widgets program showing one line
// of text (qt_floor_probe), the floor that Qt's own start-up sets.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

// Milliseconds from the fork to the probe's report, or a negative number.
double LaunchMs(const std::string& path) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const long long start = NowNs();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long long shown = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "shown %lld", &shown) != 1)
        return -1;
    return double(shown - start) / 1e6;
}

void RunStartup(benchmark::State& state, const char* probe, const char* counter) {
    const std::string path = Beside(probe);
    double total = 0;
    for (auto _ : state) {
        double ms = LaunchMs(path);
        if (ms < 0) {
            state.SkipWithError("the probe did not report its window");
            break;
        }
        total += ms;
    }
    state.counters[counter] = total / double(state.iterations());
}

void BM_Startup(benchmark::State& state) { RunStartup(state, "startup_probe", "startup_ms"); }
BENCHMARK(BM_Startup)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QtFloor(benchmark::State& state) { RunStartup(state, "qt_floor_probe", "qt_floor_ms"); }
BENCHMARK(BM_QtFloor)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the probes inherit it
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
