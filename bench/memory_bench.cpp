// Resident memory of Tremola's own data: after start-up from the cache, and
// after 20 more analysis runs. The map is 64 MiB, but a run writes only the
// cells its pulses enter, so untouched map pages never become resident.
// No GL driver is loaded here, so the figures are Tremola's alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "core/app_state.h"
#include "app/startup.h"
#include "bench_support.h"

// The 20 runs: a session of keys ('i' ten times, 'o' five times, 'l' five
// times) when `sweep` is 0; every multiplier from 1 to 16 and back when 1,
// which spreads the ratio rows, and so the touched map pages, furthest.
static void run_twenty(int sweep)
{
    int offset = START_INTEGRATION_OFFSET, multiplier = START_RATIO_MULTIPLIER;
    for (int i = 0; i < 20; i++) {
        if (sweep) {
            multiplier = i < 16 ? 1 + i : 16 - (i - 15);
        } else if (i < 10) {
            offset++;
        } else if (i < 15) {
            multiplier++;
        } else {
            multiplier--;
        }
        analyze_pulses(offset, multiplier);
    }
}

static void BM_ResidentMemory(benchmark::State& state)
{
    long before = resident_kib();
    long after_start = 0, after_runs = 0;
    for (auto _ : state) {
        // The run's console lines would bury the report.
        std::fflush(stdout);
        int saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        start_session(2.0f);
        after_start = resident_kib();
        run_twenty(static_cast<int>(state.range(0)));
        after_runs = resident_kib();
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(null);
    }
    state.counters["start_MiB"] = (after_start - before) / 1024.0;
    state.counters["after_20_runs_MiB"] = (after_runs - before) / 1024.0;
    state.counters["map_MiB"] = sizeof app.psd_map / 1048576.0;
    state.counters["goal_MiB"] = 16;
}
// Each case in a process of its own, so that the first leaves no pages behind.
BENCHMARK(BM_ResidentMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!enter_sample_set(argv[0]))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    leave_sample_set();
    return 0;
}
