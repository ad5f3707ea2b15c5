// One analysis run with its two map files on the realistic sample set:
// analyze_pulses against the plain baseline of plain_analysis.h (clear all
// 64 MiB, two scans, fprintf writers walking 1.2 M cells). Goal: 5x.
// Both runs must write the same files; the program checks that first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "analysis/analysis.h"
#include "bench_support.h"
#include "core/app_state.h"
#include "input/pulse_cache.h"
#include "plain_analysis.h"

namespace {

const char* const MATRIX = "output_full/interpolace__16_2.csv";
const char* const TRIPLES = "output/interpolace__16__2_c.csv";

std::string read_all(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void BM_analysis_plain(benchmark::State& state)
{
    for (auto _ : state)
        plain_analyze_pulses(16, 2);
}
BENCHMARK(BM_analysis_plain)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_analysis_fast(benchmark::State& state)
{
    for (auto _ : state)
        analyze_pulses(16, 2);
}
BENCHMARK(BM_analysis_fast)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    if (!start_benchmarks(&argc, argv))
        return 1;
    app.measurement_range = DEFAULT_MEASUREMENT_RANGE;
    if (load_pulse_cache() != 1)
        return 1;

    analyze_pulses(16, 2);
    const std::string matrix = read_all(MATRIX), triples = read_all(TRIPLES);
    plain_analyze_pulses(16, 2);
    if (read_all(MATRIX) != matrix || read_all(TRIPLES) != triples) {
        std::fprintf(stderr, "the fast and the plain run wrote different map files\n");
        return 1;
    }
    std::fprintf(stderr, "map files identical (%zu and %zu bytes)\n", matrix.size(), triples.size());

    RatioReporter reporter({{"BM_analysis_plain", "BM_analysis_fast", 5.0}});
    return run_and_report(reporter);
}
