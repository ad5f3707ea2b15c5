// The batch figures of the sample set with photoelectron statistics, made as
// tremola-batch makes them: every kind under its name with its console
// line, the texts of each in PDF and SVG, nothing drawn under a text, and
// the heat map showing a cell wherever the map has counts and nowhere else.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch/band_report.h"
#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "display/figure_separation.h"
#include "input/awd_reader.h"
#include "offscreen/figure_output.h"
#include "support/figure_support.h"
#include "support/test_support.h"

namespace {

using FigureOutputTest = TremolaTest;

// Static storage, as tremola-batch keeps them: the histograms are megabytes.
FomScan scan;
// Filled by run_batch. The tests build the separation plot data from its histograms, separation
// line and per-band histograms.
BandRun bands;
// Both plot data objects live at namespace scope so that the captureless lambdas in the drawings
// table below can reach them.
FomPlotData scan_plot;
SeparationPlotData separation_plot;

// One figure kind: the base of its three file names, the start of its console line, and texts that
// must each show up in both the PDF and the SVG.
struct Expected {
    const char* name;  // the file's name without its ending
    const char* console;
    std::vector<std::string> texts;
};

// Fits draw_psd_figure to render_figure's callback shape; data must point to a SeparationPlotData.
void draw_psd(Figure* f, const void* data)
{
    draw_psd_figure(f, *static_cast<const SeparationPlotData*>(data));
}

TEST_F(FigureOutputTest, SampleSetFiguresInEveryKindShowTheirTextsAndTheMapsCounts)
{
    const std::string maker = sample_maker_path();
    // A missing sample maker skips the test instead of failing it.
    if (maker.empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    // The maker and the work directory are single-quoted so that spaces survive the shell. Only
    // this test asks for --truth.
    const std::string make = "'" + maker + "' --out '" + work_dir.string() + "' --cache --photostatistics --truth > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The expected file names below (det_fom, det_psd, det_bands, det_hist) start from the stem of
    // the --png name.
    std::vector<std::string> args = {"tremola-batch", "--scan",  "0:30",   "--bands",  "0.05,0.1,0.2,0.4,0.8,1.8",
                                     "--png",         "det.png", "--figures", "png,pdf,svg"};
    // argv points into the strings of args, so args must outlive the parse and the run.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    BatchOptions options;
    // Capture starts before the parse so that its messages are caught too. take_console ends it
    // only after both saves.
    capture_console();
    ASSERT_EQ(parse_batch_options(static_cast<int>(argv.size()), argv.data(), &options), BATCH_PARSE_RUN);
    const int status = run_batch(options, &scan, &bands);
    // The expected label pairs 7 samples with 17.5 ns, so the scan plot converts at 2.5 ns per
    // sample here.
    fom_plot_of_scan(scan, RECORD_NS_PER_SAMPLE, &scan_plot);
    make_separation_plot_data(bands.histograms, bands.separation, bands.band_histograms,
                              AmplitudeUnit{0, 0.0, 0.0}, &separation_plot);
    // The saves run before any check, so their messages land in the captured console.
    const bool scan_saved = save_scan_figures(scan_plot, options.fom_plot_path, options.figures);
    const bool separation_saved = save_separation_figures(separation_plot, options.psd_plot_path,
                                                          options.bands_plot_path, options.hist_plot_path,
                                                          options.figures);
    const Console console = take_console();
    // Status is checked only after the console is taken back, so that console.err can go with the
    // failure.
    ASSERT_EQ(status, 0) << console.err;
    EXPECT_TRUE(scan_saved && separation_saved) << console.err;
    // A "Can't" on stderr counts as a failed write even when both saves returned true.
    EXPECT_EQ(console.err.find("Can't"), std::string::npos) << console.err;

    // The numbers in these texts come from the sample set made with photostatistics and truth.
    // They move if the maker or the fits change.
    const std::vector<Expected> figures = {
        {"det_fom", "FoM plot",
         {"tail start (samples after the maximum)", "tail start (ns after the maximum)", "figure of merit",
          "best: 7 samples (17.5 ns), FoM 1.431 ± 0.011", "poor fit", "10", "20", "40", "1.0"}},
        {"det_psd", "PSD heat map",
         {"amplitude (V)", "tail / total charge", "counts per cell", "separation line, neutrons above", "band edges",
          "0.5", "1.0", "0.4"}},
        {"det_bands", "Band plot",
         {"amplitude (V)", "figure of merit", "peak-to-valley ratio", "FoM ± uncertainty", "≥1000", "0.1", "0.5", "100"}},
        {"det_hist", "Band histograms",
         {"tail / total charge", "pulses per", "0.05–0.1 V, 3251 pulses", "FoM 0.727 ± 0.020, χ²/ndf 1.14",
          "gamma fit", "neutron fit", "separation line", "0.4"}},
    };
    for (const Expected& e : figures) {
        SCOPED_TRACE(e.name);
        for (const char* ending : {".png", ".pdf", ".svg"}) {
            // The line must match exactly, newline included, once for each of the three endings.
            const std::string line = std::string(e.console) + " written to " + e.name + ending + "\n";
            EXPECT_NE(console.out.find(line), std::string::npos) << line;
        }
        // pdftotext's stderr is merged in, so a missing or unreadable PDF shows its error text in
        // the failure message.
        const std::string text = pdf_text(std::string(e.name) + ".pdf");
        const std::vector<std::string> svg = svg_texts(std::string(e.name) + ".svg");
        for (const std::string& t : e.texts) {
            EXPECT_NE(text.find(t), std::string::npos) << "\"" << t << "\" not in the PDF:\n" << text;
            bool found = false;
            // A text counts only when one <text> element holds all of it. A text split over
            // several elements is not found.
            for (const std::string& element : svg)
                found = found || element.find(t) != std::string::npos;
            EXPECT_TRUE(found) << "no <text> of the SVG holds \"" << t << "\"";
        }
        // An empty result means pdffonts listed an embedded TrueType font and no Type 3 font.
        EXPECT_EQ(pdf_font_fault(std::string(e.name) + ".pdf"), "");
        // A PNG starts with one byte and then the letters "PNG"; bytes 1 to 3 are those letters.
        EXPECT_EQ(read_file(std::string(e.name) + ".png").substr(1, 3), "PNG");
    }

    // Nothing lies under a text in any of them.
    const std::vector<std::pair<FigureSize, std::function<void(Figure*)>>> drawings = {
        {scan_figure_size(), [](Figure* f) { draw_scan_figure(f, scan_plot); }},
        {psd_figure_size(), [](Figure* f) { draw_psd_figure(f, separation_plot); }},
        {bands_figure_size(), [](Figure* f) { draw_bands_figure(f, separation_plot); }},
        {hist_figure_size(separation_plot.band_count), [](Figure* f) { draw_hist_figure(f, separation_plot); }},
    };
    for (const auto& [size, draw] : drawings) {
        FigureImage bare;
        // The captureless lambda unwraps the std::function that travels through the void pointer.
        // &draw points into the drawings vector, which outlives the call.
        ASSERT_TRUE(render_figure(size, "sample", [](Figure* f, const void* d) {
            (*static_cast<const std::function<void(Figure*)>*>(d))(f);
        }, &draw, &bare, false));
        EXPECT_EQ(text_layout_fault(bare), "");
    }
}

TEST_F(FigureOutputTest, HeatMapShowsACellWhereverTheMapHasCountsAndNowhereElse)
{
    const std::string maker = sample_maker_path();
    if (maker.empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    // No --truth, scan or extra figure kinds here: only the band histograms and the separation
    // line are needed.
    const std::string make = "'" + maker + "' --out '" + work_dir.string() + "' --cache --photostatistics > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::vector<std::string> args = {"tremola-batch", "--bands", "0.05,0.1,0.2,0.4,0.8,1.8"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    BatchOptions options;
    capture_console();
    ASSERT_EQ(parse_batch_options(static_cast<int>(argv.size()), argv.data(), &options), BATCH_PARSE_RUN);
    ASSERT_EQ(run_batch(options, &scan, &bands), 0);
    // The captured output is dropped; capturing only keeps the run's messages out of the test log.
    take_console();
    make_separation_plot_data(bands.histograms, bands.separation, bands.band_histograms, AmplitudeUnit{0, 0.0, 0.0},
                              &separation_plot);
    // The line is not what this looks at: without it no cell hides under it.
    SeparationPlotData data = separation_plot;
    // The copy drops the line without touching the shared separation_plot that the other test
    // draws.
    data.line_points = 0;
    PsdCells cells;
    // psd_cells gives the cell grid the drawing uses: its volt range, the map columns per cell,
    // the cell rows, the bins per cell and the first bin shown.
    psd_cells(data, &cells);
    FigureImage image;
    ASSERT_TRUE(render_figure(psd_figure_size(), "psd", draw_psd, &data, &image, false));
    ASSERT_EQ(image.plots.size(), 1u);
    // The single plot box, rounded to whole pixels, maps pixel columns linearly onto the cells'
    // volt range.
    const int left = static_cast<int>(std::lround(image.plots[0].left));
    const int right = static_cast<int>(std::lround(image.plots[0].right));
    const int top = static_cast<int>(std::lround(image.plots[0].top));
    const int bottom = static_cast<int>(std::lround(image.plots[0].bottom));
    const double span = cells.volts_to - cells.volts_from;
    const double cell_volts = cells.columns_per_cell * data.heat_volts_per_column;
    int columns_with_counts = 0, mismatches = 0;
    for (int x = left + 2; x < right - 2; x++) {
        // The dashed band edges cross a few columns: leave those out.
        const double volts = cells.volts_from + (x - left + 0.5) / (right - left) * span;
        bool at_edge = false;
        for (int b = 0; b < data.band_count; b++)
            for (double edge : {data.bands[b].min_volts, data.bands[b].max_volts})
                at_edge = at_edge || std::fabs(volts - edge) * (right - left) / span < 4.0;
        if (at_edge)
            continue;
        // The counts of this pixel column's cell column, from the map itself.
        const int cell = static_cast<int>(std::floor(volts / cell_volts));
        long long counts = 0;
        for (int c = cell * cells.columns_per_cell; c < (cell + 1) * cells.columns_per_cell; c++)
            for (int bin = cells.first_bin; bin < cells.first_bin + cells.cell_rows * cells.bins_per_cell; bin++)
                counts += data.heat_map[static_cast<long>(c) * data.bins + bin];
        bool shown = false;
        // A column shows counts when any pixel down the plot height has a viridis colour; the
        // search stops at the first one.
        for (int y = top + 2; y < bottom - 2 && !shown; y++)
            shown = is_viridis(figure_pixel(image, x, y));
        columns_with_counts += counts > 0;
        mismatches += (counts > 0) != shown;
        EXPECT_EQ(counts > 0, shown) << "pixel column " << x << " (" << volts << " V): " << counts << " counts";
    }
    // More than 500 counted columns keeps an almost empty map from passing the test.
    EXPECT_GT(columns_with_counts, 500);
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
