// Speed of a full redraw of the window on the sample data set, against the
// same frame with the PSD map drawn by the plain walk of all 16.7 M cells,
// one glBegin/glEnd per point. Passive mouse motion over the map redraws once
// per movement, so this is the time the window lags behind the mouse.
//
// Needs an X display (run under xvfb-run) and the sample-data maker: the
// path in TREMOLA_SAMPLE_MAKER, or tools/make_sample_data next to bench/.
// Prints the ratio plain / fast at the end; the goal is 5 or more.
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
#include "core/startup.h"
#include "display/main_screen.h"
#include "display/psd_map_view.h"
#include "display/spectrum_plot.h"
#include "input/pulse_cache.h"

namespace {

// The baseline: the map drawn as it was first written, visiting every cell
// and wrapping each point in a glBegin/glEnd pair of its own.
void draw_psd_map_plain_walk()
{
    const SelectionWindow& a = app.selection_windows.a;
    const SelectionWindow& b = app.selection_windows.b;
    for (int r = 0; r < PSD_MAP_SIZE; r++) {
        for (int ch = 0; ch < PSD_MAP_SIZE; ch++) {
            if (app.psd_map[r][ch] > 0 && ch % 16 == 0) {
                if (a.x0 < r && r < a.x1 && a.y0 < ch && ch < a.y1)
                    glColor3f(1.0f, 0.0f, 0.0f);
                else if (b.x0 < r && r < b.x1 && b.y0 < ch && ch < b.y1)
                    glColor3f(0.0f, 1.0f, 0.0f);
                else
                    glColor3f(0.9f, 0.8f, 0.7f);
                glBegin(GL_POINTS);
                glVertex2i(r + 610, ch / 16 + 10);
                glEnd();
            }
        }
    }
    for (int i = 0; i < 300; i++) {
        glColor3f(1.0f, 0.0f, 0.0f);
        glBegin(GL_POINTS);
        glVertex2i(i + 610, 10);
        glVertex2i(610, i + 10);
        glEnd();
    }
}

// glFinish makes every frame wait for Mesa to draw it, so the time is that
// of the pixels, not of queuing the commands.
void BM_DisplayFrame(benchmark::State& state)
{
    for (auto _ : state) {
        display();
        glFinish();
    }
}
BENCHMARK(BM_DisplayFrame)->Unit(benchmark::kMillisecond);

// The same frame with the plain walk: display runs with an empty occupied
// list, so its map draws only the axes, and the plain walk draws the cells
// (and the axes once more).
void BM_DisplayFramePlainWalk(benchmark::State& state)
{
    const int listed = app.psd_occupied_count;
    for (auto _ : state) {
        app.psd_occupied_count = 0;
        display();
        app.psd_occupied_count = listed;
        draw_psd_map_plain_walk();
        glFlush();
        glFinish();
    }
}
BENCHMARK(BM_DisplayFramePlainWalk)->Unit(benchmark::kMillisecond);

void BM_PsdMap(benchmark::State& state)
{
    for (auto _ : state) {
        draw_psd_map();
        glFinish();
    }
}
BENCHMARK(BM_PsdMap)->Unit(benchmark::kMillisecond);

void BM_PsdMapPlainWalk(benchmark::State& state)
{
    for (auto _ : state) {
        draw_psd_map_plain_walk();
        glFinish();
    }
}
BENCHMARK(BM_PsdMapPlainWalk)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_PsdMapOverflowWalk)->Unit(benchmark::kMillisecond);

void BM_SpectrumPlot(benchmark::State& state)
{
    for (auto _ : state) {
        draw_spectrum_plot();
        glFinish();
    }
}
BENCHMARK(BM_SpectrumPlot)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration, wall clock and CPU, for the
// ratios at the end: the median when run with repetitions, else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real = 0, cpu = 0;
    };
    std::map<std::string, Times> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                times[run.run_name.function_name] = Times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio(const char* what, const char* fast, const char* plain)
    {
        const Times f = times[fast];
        const Times p = times[plain];
        if (f.real > 0 && f.cpu > 0)
            std::printf("%s: %.3f ms against %.3f ms with the plain walk: %.1f times faster "
                        "(CPU of this thread: %.3f against %.3f ms, %.1f times)\n",
                        what, f.real, p.real, p.real / f.real, f.cpu, p.cpu, p.cpu / f.cpu);
    }
};

std::string maker_path(const char* argv0)
{
    if (const char* p = std::getenv("TREMOLA_SAMPLE_MAKER"))
        return p;
    return (std::filesystem::absolute(argv0).parent_path() / ".." / "tools" / "make_sample_data").string();
}

// Makes the sample data set in a fresh folder, loads it and analyses it with
// the start settings, as the program does at start-up.
std::filesystem::path sample_dir;

bool load_sample_data(const char* argv0)
{
    sample_dir = std::filesystem::temp_directory_path() / ("tremola-bench-" + std::to_string(::getpid()));
    const std::filesystem::path& dir = sample_dir;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string command =
        "\"" + maker_path(argv0) + "\" --out \"" + dir.string() + "\" --cache --no-records > /dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the sample data with: %s\n", command.c_str());
        return false;
    }
    std::filesystem::current_path(dir);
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
    benchmark::Initialize(&argc, argv);
    if (!load_sample_data(argv[0]))
        return 1;
    glutInit(&argc, argv);
    glutInitWindowSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    glutCreateWindow("Tremola 1.0");
    on_reshape(WINDOW_WIDTH, WINDOW_HEIGHT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    int shown = 0;
    for (int i = 0; i < app.psd_occupied_count; i++)
        if (app.psd_occupied[i] % 16 == 0)
            shown++;
    std::printf("occupied cells: %d, in shown channels: %d\n", app.psd_occupied_count, shown);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("full redraw (goal: 5 times faster)", "BM_DisplayFrame", "BM_DisplayFramePlainWalk");
    reporter.print_ratio("PSD map alone", "BM_PsdMap", "BM_PsdMapPlainWalk");
    benchmark::Shutdown();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(sample_dir);
    return 0;
}
