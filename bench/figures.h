// Every figure of the benchmarks is quoted as the median of five repetitions,
// with the least and greatest beside it: one run on a shared machine says little.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace lmbench {

constexpr int kRepetitions = 5;

inline void Figures(benchmark::internal::Benchmark* b) {
    b->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics(
            "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics(
            "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace lmbench
