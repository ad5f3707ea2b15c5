// Speed of a full redraw of the window on the sample data set, against the
// same frame with the PSD map drawn by the plain walk of all 16.7 M cells,
// one glBegin/glEnd per point. Passive mouse motion over the map redraws once
// per movement, so this is the time the window lags behind the mouse.
//
// Needs an X display (run under xvfb-run) and the sample-data maker: the
// path in TREMOLA_SAMPLE_MAKER, or tools/make_sample_data next to bench/.
// Prints the ratio plain / fast at the end; the goal is 5 or more.
// CPU time is this thread's; llvmpipe rasterizes on threads of its own, so
// real time (with glFinish) is what the user waits for.
#include <benchmark/benchmark.h>

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>
#include <string>
#include <unistd.h>

#include "analysis/analysis.h"
#include "core/app_state.h"
#include "app/startup.h"
#include "display/main_screen.h"
#include "display/psd_map_view.h"
#include "display/spectrum_plot.h"
#include "display/text.h"
#include "bench_support.h"
#include "bench_window.h"
#include "input/pulse_cache.h"
#include "plain_display.h"

namespace {

// glFinish makes every frame wait for Mesa to draw it, so the time is that
// of the pixels, not of queuing the commands.
void BM_DisplayFrame(benchmark::State& state)
{
    for (auto _ : state) {
        display();
        glFinish();
    }
}
BENCHMARK(BM_DisplayFrame)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// The same frame with the plain walk: display runs with an empty occupied
// list, so its map draws only the axes, and the plain walk draws the cells
// (and the axes once more); every text is its own glBitmap run.
void BM_DisplayFramePlainWalk(benchmark::State& state)
{
    const int listed = app.psd_occupied_count;
    set_text_batching(false);
    for (auto _ : state) {
        app.psd_occupied_count = 0;
        display();
        app.psd_occupied_count = listed;
        draw_psd_map_plain_walk();
        glFlush();
        glFinish();
    }
    set_text_batching(true);
}
BENCHMARK(BM_DisplayFramePlainWalk)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// The frame with every text drawn as its own glBitmap run: what the text
// batches save.
void BM_DisplayFrameTextPerString(benchmark::State& state)
{
    set_text_batching(false);
    for (auto _ : state) {
        display();
        glFinish();
    }
    set_text_batching(true);
}
BENCHMARK(BM_DisplayFrameTextPerString)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_PsdMap(benchmark::State& state)
{
    for (auto _ : state) {
        draw_psd_map();
        glFinish();
    }
}
BENCHMARK(BM_PsdMap)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_PsdMapPlainWalk(benchmark::State& state)
{
    for (auto _ : state) {
        draw_psd_map_plain_walk();
        glFinish();
    }
}
BENCHMARK(BM_PsdMapPlainWalk)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// The map path a list overflow falls back to: only the channels that show.
void BM_PsdMapOverflowWalk(benchmark::State& state)
{
    app.psd_occupied_overflow = 1;
    for (auto _ : state) {
        draw_psd_map();
        glFinish();
    }
    app.psd_occupied_overflow = 0;
}
BENCHMARK(BM_PsdMapOverflowWalk)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_SpectrumPlot(benchmark::State& state)
{
    for (auto _ : state) {
        draw_spectrum_plot();
        glFinish();
    }
}
BENCHMARK(BM_SpectrumPlot)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// Loads the sample set and analyses it with the start settings, as the
// program does at start-up.
bool load_sample_data()
{
    app.measurement_range = DEFAULT_MEASUREMENT_RANGE;
    if (load_pulse_cache() != 1)
        return false;
    app.integration_offset = START_INTEGRATION_OFFSET;
    app.ratio_multiplier = START_RATIO_MULTIPLIER;
    analyze_pulses(app.integration_offset, app.ratio_multiplier);
    app.show_analysis = 1;
    // Window A as the mouse leaves it over the gamma band, B as key 'n' sets it.
    app.selection_windows.a = SelectionWindow{10, 100, 60, 2000};
    app.selection_windows.b = SelectionWindow{50, 100, 150, 2000};
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!start_benchmarks(&argc, argv))
        return 1;
    if (!load_sample_data())
        return 1;
    open_bench_window(&argc, argv);

    int shown = 0;
    for (int i = 0; i < app.psd_occupied_count; i++)
        if (app.psd_occupied[i] % 16 == 0)
            shown++;
    std::fprintf(stderr, "occupied cells: %d, in shown channels: %d\n", app.psd_occupied_count, shown);

    RatioReporter reporter({{"BM_DisplayFramePlainWalk", "BM_DisplayFrame", 5.0, true},
                            {"BM_DisplayFrameTextPerString", "BM_DisplayFrame", 1.0, true},
                            {"BM_PsdMapPlainWalk", "BM_PsdMap", 5.0}});
    return run_and_report(reporter);
}
