// The record import against a plain fgets + sscanf reading of the same 200
// record files of the sample set, in the same run; the goal is at least 5
// times faster. Before timing, the two imports must leave the same
// PulseStore, byte for byte.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/app_state.h"
#include "input/digitizer_import.h"
#include "plain_import.h"

namespace {

void clear_store()
{
    std::memset(app.PulseStore, 0, sizeof app.PulseStore);
}

void BM_Import(benchmark::State& state)
{
    for (auto _ : state) {
        clear_store();
        import_digitizer_files();
        benchmark::DoNotOptimize(app.PulseStore[0]);
    }
}

void BM_BaselineFgetsSscanf(benchmark::State& state)
{
    for (auto _ : state) {
        clear_store();
        baseline_import();
        benchmark::DoNotOptimize(app.PulseStore[0]);
    }
}

void BM_ImportOneThread(benchmark::State& state)
{
    for (auto _ : state) {
        clear_store();
        import_digitizer_files(1);
        benchmark::DoNotOptimize(app.PulseStore[0]);
    }
}

// CPU time of the whole process: the import reads half the files on a second
// thread, whose time counts too; only the real time shows the second core.
BENCHMARK(BM_BaselineFgetsSscanf)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportOneThread)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// Both imports must give the same PulseStore before their times mean anything.
bool imports_agree()
{
    std::vector<float> baseline(SAMPLE_COUNT);
    {
            clear_store();
        baseline_import();
        std::memcpy(baseline.data(), app.PulseStore, sizeof app.PulseStore);
        clear_store();
        import_digitizer_files();
    }
    return std::memcmp(baseline.data(), app.PulseStore, sizeof app.PulseStore) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!start_benchmarks(&argc, argv, true))
        return 1;
    if (!imports_agree()) {
        std::fprintf(stderr, "import_bench: the import and the baseline give different PulseStore contents\n");
        return 1;
    }
    std::fprintf(stderr, "imports agree on %d samples\n", SAMPLE_COUNT);
    RatioReporter reporter({{"BM_BaselineFgetsSscanf", "BM_Import", 12.0, true},
                            {"BM_BaselineFgetsSscanf", "BM_ImportOneThread", 5.0}});
    return run_and_report(reporter);
}
