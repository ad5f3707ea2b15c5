// Start-up from the pulse cache to the first frame: load the cache, run the
// first analysis with its map files, and draw the window once. The baseline
// does the same steps the plain way: fscanf per value, the plain analysis
// (clearing all 64 MiB, fprintf writers over 1.2 M cells) and a frame whose
// map walks all 16.7 M cells with one glBegin/glEnd per point, every text a
// glBitmap run of its own. The same from the 200 record files, against the
// fgets + sscanf import. Goal: at least 10 times faster in real time, with
// both cores (the CPU time is the whole process's). Needs an X display (run
// under xvfb-run).
#include <benchmark/benchmark.h>

#include <GL/freeglut.h>

#include <cstring>

#include "analysis/analysis.h"
#include "bench_support.h"
#include "bench_window.h"
#include "core/app_state.h"
#include "app/startup.h"
#include "display/main_screen.h"
#include "display/text.h"
#include "input/digitizer_import.h"
#include "input/pulse_cache.h"
#include "plain_analysis.h"
#include "plain_cache.h"
#include "plain_display.h"
#include "plain_import.h"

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
BENCHMARK(BM_startup_fast)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// The plain steps. The plain analysis keeps its results apart; its map is
// copied into the program's for the plain frame (the copy is not timed
// against the fast path: it stands for the plain run's own map), and the
// frame draws the map with the plain walk.
void BM_startup_plain(benchmark::State& state)
{
    set_text_batching(false);  // a glBitmap run per text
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
    set_text_batching(true);
}
BENCHMARK(BM_startup_plain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// Start-up from the 200 record files (no cache): the import instead of the
// cache load, the rest as above; the baseline imports with fgets + sscanf.
void BM_startup_records_fast(benchmark::State& state)
{
    for (auto _ : state) {
        std::memset(app.PulseStore, 0, sizeof app.PulseStore);  // as at start-up
        import_digitizer_files();
        analyze_pulses(START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER);
        display();
        glFinish();
    }
}
BENCHMARK(BM_startup_records_fast)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_startup_records_plain(benchmark::State& state)
{
    set_text_batching(false);
    for (auto _ : state) {
        std::memset(app.PulseStore, 0, sizeof app.PulseStore);
        baseline_import();
        plain_analyze_pulses(START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER);
        const int listed = app.psd_occupied_count;
        app.psd_occupied_count = 0;
        display();
        app.psd_occupied_count = listed;
        draw_psd_map_plain_walk();
        glFlush();
        glFinish();
    }
    set_text_batching(true);
}
BENCHMARK(BM_startup_records_plain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    if (!start_benchmarks(&argc, argv, true))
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

    // The two imports must read the same pulses, as the two cache loads do.
    std::memset(app.PulseStore, 0, sizeof app.PulseStore);
    import_digitizer_files();
    std::memcpy(plain_store, app.PulseStore, sizeof plain_store);
    std::memset(app.PulseStore, 0, sizeof app.PulseStore);
    baseline_import();
    if (std::memcmp(plain_store, app.PulseStore, sizeof plain_store) != 0) {
        std::fprintf(stderr, "the fast and the plain import read different samples\n");
        return 1;
    }
    RatioReporter reporter({{"BM_startup_plain", "BM_startup_fast", 10.0, true},
                            {"BM_startup_records_plain", "BM_startup_records_fast", 10.0, true}});
    return run_and_report(reporter);
}
