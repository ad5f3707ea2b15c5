// Start-up from the pulse cache to the first frame: load the cache, run the
// first analysis with its map files, and draw the window once. The baseline
// does the same steps the plain way: fscanf per value, the plain analysis
// (clearing all 64 MiB, fprintf writers over 1.2 M cells) and a frame whose
// map walks all 16.7 M cells with one glBegin/glEnd per point. Goal: at
// least 5 times faster. Needs an X display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <GL/freeglut.h>

#include <cstring>

#include "analysis/analysis.h"
#include "bench_support.h"
#include "bench_window.h"
#include "core/app_state.h"
#include "app/startup.h"
#include "display/main_screen.h"
#include "input/pulse_cache.h"
#include "plain_analysis.h"
#include "plain_cache.h"
#include "plain_display.h"

namespace {

void BM_startup_fast(benchmark::State& state)
{
    for (auto _ : state) {
        load_pulse_cache();
        analyze_pulses(START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER);
        display();
        glFinish();
    }
}
BENCHMARK(BM_startup_fast)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// The plain steps. The plain analysis keeps its results apart; its map is
// copied into the program's for the plain frame (the copy is not timed
// against the fast path: it stands for the plain run's own map), and the
// frame draws the map with the plain walk.
void BM_startup_plain(benchmark::State& state)
{
    for (auto _ : state) {
        plain_load();
        plain_analyze_pulses(START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER);
        const int listed = app.psd_occupied_count;
        app.psd_occupied_count = 0;  // the frame's own map draws only its axes
        display();
        app.psd_occupied_count = listed;
        draw_psd_map_plain_walk();
        glFlush();
        glFinish();
    }
}
BENCHMARK(BM_startup_plain)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    if (!start_benchmarks(&argc, argv))
        return 1;
    app.measurement_range = DEFAULT_MEASUREMENT_RANGE;
    app.show_analysis = 1;
    // Both paths must read the same pulses and draw the same map.
    if (load_pulse_cache() != 1 || !plain_load() ||
        std::memcmp(plain_store, app.PulseStore, sizeof plain_store) != 0) {
        std::fprintf(stderr, "the fast and the plain loader read different samples\n");
        return 1;
    }
    analyze_pulses(START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER);
    plain_analyze_pulses(START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER);
    if (std::memcmp(plain.psd_map, app.psd_map, sizeof plain.psd_map) != 0) {
        std::fprintf(stderr, "the fast and the plain analysis made different maps\n");
        return 1;
    }
    open_bench_window(&argc, argv);

    RatioReporter reporter({{"BM_startup_plain", "BM_startup_fast", 5.0}});
    return run_and_report(reporter);
}
