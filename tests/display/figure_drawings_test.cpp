// Every figure drawn from small synthetic data: its axis titles, tick labels
// and legend as text in the PDF (in an embedded TrueType font) and as <text>
// elements in the SVG; nothing drawn under or over a text; poor fits as open
// markers; the heat map's cells without a gap; and data without bands,
// points or finite values drawn without fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "display/figure_calibration.h"
#include "display/figure_fom.h"
#include "display/figure_kit.h"
#include "display/figure_separation.h"
#include "display/figure_spectrum.h"
#include "support/figure_support.h"
#include "support/test_support.h"

namespace {

using FigureDrawingsTest = TremolaTest;

// Builds synthetic data for every figure: the separation heat map with per-band histograms, a
// tail-start scan, a comparison of methods, a two-source calibration and amplitude spectra. Each
// is drawn through save_figure or render_figure with draw_case, which calls a std::function passed
// as the opaque data pointer. The PDF and SVG tests look for fixed titles, tick labels and legend
// texts. The bare renders check text boxes against the drawn marks. The pixel tests find markers
// and cells through the same axis mapping the figures use. The last test feeds empty, NaN,
// negative and oversized inputs at three sizes.
constexpr int BINS = 1024;
constexpr double BIN_WIDTH = 0.25;  // ratio units: a full scale of 256
constexpr int COLUMNS = 360;
constexpr double VOLTS_PER_COLUMN = 0.005;
constexpr int BANDS = 5;
// Edges in volts. The five bands span 0.05–0.1, 0.1–0.2, 0.2–0.4, 0.4–0.8 and 0.8–1.8 V.
constexpr double EDGES[BANDS + 1] = {0.05, 0.1, 0.2, 0.4, 0.8, 1.8};

// An unnormalised Gaussian, 1 at the mean.
double gauss(double x, double mean, double sigma)
{
    const double z = (x - mean) / sigma;
    return std::exp(-0.5 * z * z);
}

// Gammas at ratio 105 (0.41 of the full scale), neutrons at 137.5 (0.54),
// from 0.05 V up, fewer at larger amplitudes.
struct SeparationFixture {
    // Column after column: column c's bins sit at c * BINS through c * BINS + BINS - 1.
    std::vector<int> heat = std::vector<int>(static_cast<std::size_t>(COLUMNS) * BINS, 0);
    std::vector<int> counts[BANDS];
    SeparationPlotData data{};

    SeparationFixture()
    {
        // Columns 0 to 9 (below 0.05 V at 5 mV each) stay empty. The scale falls from about 36.8
        // at column 10 to about 2 at column 359.
        for (int c = 10; c < COLUMNS; c++)
            for (int i = 0; i < BINS; i++) {
                const double ratio = (i + 0.5) * BIN_WIDTH;
                const double scale = 40.0 * std::exp(-c / 120.0);
                heat[static_cast<std::size_t>(c) * BINS + i] =
                    static_cast<int>(std::lround(scale * gauss(ratio, 105.0, 3.0) + scale / 2.0 * gauss(ratio, 137.5, 2.0)));
            }
        data.per_volt = 1.0;
        data.unit_name = "V";
        data.psd_title = "tail / total charge";
        // Maps ratio units onto the 0..1 fraction used on the axis, so the gamma peak at 105 sits
        // at 105/256 ≈ 0.41, near the "0.4" tick.
        data.psd_per_ratio = 1.0 / (BINS * BIN_WIDTH);
        data.bins = BINS;
        data.bin_width = BIN_WIDTH;
        data.band_count = BANDS;
        for (int b = 0; b < BANDS; b++) {
            counts[b].resize(BINS);
            for (int i = 0; i < BINS; i++) {
                const double ratio = (i + 0.5) * BIN_WIDTH;
                // Every band holds the same two peaks, of height 30 and 15.
                counts[b][static_cast<std::size_t>(i)] =
                    static_cast<int>(std::lround(30.0 * gauss(ratio, 105.0, 3.0) + 15.0 * gauss(ratio, 137.5, 2.0)));
            }
            PlotBand& band = data.bands[b];
            band.min_volts = EDGES[b];
            band.max_volts = EDGES[b + 1];
            band.pulses = 1000 * (b + 1);
            // Band 4 alone has no FoM and carries the status text that the histogram figure must
            // show after "no FoM:".
            band.has_fom = b != 4;
            band.status = b != 4 ? "" : "too few pulses in the band";
            band.fom = 1.10 + 0.3 * b;
            band.fom_error = 0.0042 * (b + 1);
            // Band 3's 5e6 must be labelled "≥1000". The others are 10^(0.7b): 1, about 5, 25 and
            // 631.
            band.peak_to_valley = b == 3 ? 5e6 : std::pow(10.0, b * 0.7);
            band.chi2_ndf = b == 2 ? 4.5 : 1.2;
            // Only band 2 is a poor fit; its 4.5 lies outside 0.5–2.
            band.poor_fit = b == 2;
            band.gamma = PlotPeak{30.0, 105.0, 3.0, 0.0};
            band.neutron = PlotPeak{15.0, 137.5, 2.0, 1.5};
            // The separation line lies between the gamma peak at 105 and the neutron peak at
            // 137.5.
            band.line = 125.0 + b;
            // Points into this fixture's own vector, so the fixture must stay where it was built
            // while data is drawn.
            band.counts = counts[b].data();
        }
        data.line_points = 4;
        for (int p = 0; p < 4; p++) {
            // One line point at the centre of each of the first four bands.
            data.line_volts[p] = 0.5 * (EDGES[p] + EDGES[p + 1]);
            data.line_ratio[p] = 125.0 + p;
        }
        // A pointer, not a copy, so later changes to heat (as in the heat-map test) reach the
        // figure.
        data.heat_map = heat.data();
        data.heat_columns = COLUMNS;
        data.heat_volts_per_column = VOLTS_PER_COLUMN;
    }
};

// 31 offsets, 0 to 30. The FoM peaks at 1.46 at offset 9, point 5 has none, and points 0–2 are
// poor fits. At 2.5 ns per sample, the best of 9 samples is 22.5 ns, as the scan's legend must
// say.
FomPlotData make_scan()
{
    FomPlotData d{};
    d.count = 31;
    d.best = 9;
    d.ns_per_sample = 2.5;
    for (int i = 0; i < d.count; i++) {
        FomPlotPoint& p = d.points[i];
        p.integration_offset = i;
        p.has_fom = i != 5;
        p.fom = 1.46 - 0.002 * (i - 9) * (i - 9);
        p.fom_error = 0.014;
        p.poor_fit = i < 3;
    }
    return d;
}

// Three methods over the five bands, with FoM 0.7 + 0.3b + 0.05m. Pulse gradient lacks band 0, and
// the Gatti filter's band 1 is a poor fit.
MethodPlotData make_methods()
{
    MethodPlotData d{};
    d.per_volt = 1.0;
    d.unit_name = "V";
    d.band_count = BANDS;
    for (int e = 0; e <= BANDS; e++)
        d.edges_volts[e] = EDGES[e];
    const char* names[] = {"charge comparison", "pulse gradient", "Gatti filter"};
    d.method_count = 3;
    for (int m = 0; m < 3; m++) {
        d.methods[m].name = names[m];
        for (int b = 0; b < BANDS; b++)
            d.methods[m].bands[b] = MethodPlotPoint{!(m == 1 && b == 0), 0.7 + 0.3 * b + 0.05 * m, 0.02 + 0.01 * b,
                                                    m == 2 && b == 1};
    }
    return d;
}

// A Compton continuum with its edge smeared, and a smooth model over the
// edge region: Cs-137 with one edge, Na-22 with two.
struct CalibrationFixture {
    std::vector<double> counts[2], model[2];
    CalibrationPlotData data{};

    CalibrationFixture()
    {
        // 1000 keVee per volt with no offset, so 240 bins of 5 mV span 0 to 1200 keVee.
        data.kev_per_volt = 1000.0;
        data.kev_offset = 0.0;
        data.source_count = 2;
        const char* names[2] = {"Cs-137", "Na-22"};
        const double edges[2][2] = {{477.3, 0.0}, {340.7, 1061.7}};
        const int edge_counts[2] = {1, 2};
        for (int s = 0; s < 2; s++) {
            CalibrationPlotSource& src = data.sources[s];
            src.name = names[s];
            src.bins = 240;
            src.first_volts = 0.0;
            src.volts_per_bin = 0.005;
            counts[s].resize(240);
            model[s].resize(240);
            for (int i = 0; i < 240; i++) {
                const double kev = (i + 0.5) * src.volts_per_bin * data.kev_per_volt;
                double c = 0.0;
                for (int e = 0; e < edge_counts[s]; e++)
                    c += 200.0 / (1.0 + std::exp((kev - edges[s][e]) / 20.0));
                // A fixed ripple of -6 to +6 counts keeps the measured curve apart from the model.
                counts[s][static_cast<std::size_t>(i)] = c + ((i * 7919) % 13 - 6);
                model[s][static_cast<std::size_t>(i)] = c;
            }
            src.counts = counts[s].data();
            src.model = model[s].data();
            src.fit_first = 40;
            src.fit_last = 230;
            src.chi2_ndf = 1.05 + 0.1 * s;
            src.edge_count = edge_counts[s];
            for (int e = 0; e < edge_counts[s]; e++)
                src.edges[e] = CalibrationPlotEdge{edges[s][e], edges[s][e] / 1000.0, edges[s][e] / 1000.0 + 0.02,
                                                   edges[s][e] / 1000.0 - 0.015};
        }
    }
};

// A spectrum of 4096 channels of 1/2048 V: a falling slope with a bump on
// a floor of one count, up to the last channel but one; an empty channel
// inside.
struct SpectrumFixture {
    std::vector<std::uint64_t> counts = std::vector<std::uint64_t>(4096, 0);
    SpectrumPlotData data{};
    SpectrumFixture()
    {
        for (int i = 1; i < 4095; i++)
            counts[static_cast<std::size_t>(i)] =
                static_cast<std::uint64_t>(1.0 + 20000.0 * std::exp(-i / 300.0) +
                                           400.0 * std::exp(-((i - 900) * (i - 900)) / 2e4));
        counts[50] = 0;
        // One unit per volt and no offset, over 4096 bins of 1/2048 V.
        data = SpectrumPlotData{1.0, 0.0, "V", 4096, 1.0 / 2048.0, counts.data()};
    }
};

// One figure to check: how to draw it, its size, and the texts it must hold.
struct FigureCase {
    std::string name;
    std::function<void(Figure*)> draw;
    FigureSize size;
    std::vector<std::string> texts;
};

// Adapts the figure callback's (Figure*, const void*) form to a std::function. data must point to
// a std::function<void(Figure*)>, as every caller here passes.
void draw_case(Figure* f, const void* data)
{
    (*static_cast<const std::function<void(Figure*)>*>(data))(f);
}

// The case lambdas capture by reference and point into this object's members, so an AllFigures
// must stay where it is built.
struct AllFigures {
    SeparationFixture separation;
    SeparationFixture kevee;
    FomPlotData scan = make_scan();
    MethodPlotData methods = make_methods();
    CalibrationFixture calibration;
    SpectrumFixture spectrum;
    SpectrumFixture spectrum_kevee;
    std::vector<FigureCase> cases;

    AllFigures()
    {
        // 400 keVee per volt plus 10: 0.5 V reads 210 keVee, so the ticks fall at "200", "400" and
        // so on.
        kevee.data.per_volt = 400.0;
        kevee.data.offset = 10.0;
        kevee.data.unit_name = "keVee";
        const SeparationPlotData& s = separation.data;
        const SeparationPlotData& k = kevee.data;
        spectrum_kevee.data.per_volt = 400.0;
        spectrum_kevee.data.offset = 10.0;
        spectrum_kevee.data.unit_name = "keVee";
        // The spectrum's title must carry the exact total of all channels.
        const std::uint64_t spectrum_total =
            std::accumulate(spectrum.counts.begin(), spectrum.counts.end(), std::uint64_t{0});
        cases = {
            {"psd", [&](Figure* f) { draw_psd_figure(f, s); }, psd_figure_size(),
             {"amplitude (V)", "tail / total charge", "counts per cell", "separation line, neutrons above",
              "band edges", "0.5", "1.0", "0.4"}},
            {"psd_kevee", [&](Figure* f) { draw_psd_figure(f, k); }, psd_figure_size(),
             {"amplitude (keVee)", "tail / total charge", "counts per cell", "200", "400"}},
            {"bands", [&](Figure* f) { draw_bands_figure(f, s); }, bands_figure_size(),
             {"amplitude (V)", "figure of merit", "peak-to-valley ratio", "FoM ± uncertainty",
              "poor fit (χ²/ndf outside 0.5–2)", "no FoM", "≥1000", "0.1", "0.5", "1.5"}},
            {"bands_kevee", [&](Figure* f) { draw_bands_figure(f, k); }, bands_figure_size(),
             {"amplitude (keVee)", "figure of merit", "100", "200", "500"}},
            {"hist", [&](Figure* f) { draw_hist_figure(f, s); }, hist_figure_size(BANDS),
             {"tail / total charge", "pulses per 0.0049", "0.05–0.1 V, 1000 pulses", "FoM 1.1000 ± 0.0042, χ²/ndf 1.20",
              "χ²/ndf 4.50, poor fit", "no FoM: too few pulses in the band", "gamma fit", "neutron fit",
              "separation line", "0.4", "0.5"}},
            {"scan", [&](Figure* f) { draw_scan_figure(f, scan); }, scan_figure_size(),
             {"tail start (samples after the maximum)", "tail start (ns after the maximum)", "figure of merit",
              "best: 9 samples (22.5 ns), FoM 1.460 ± 0.014", "poor fit", "no FoM", "10", "20", "40", "1.5"}},
            {"methods", [&](Figure* f) { draw_methods_figure(f, methods); }, methods_figure_size(),
             {"amplitude (V)", "figure of merit", "charge comparison", "pulse gradient", "Gatti filter", "poor fit",
              "0.1", "1"}},
            {"calibration", [&](Figure* f) { draw_calibration_figure(f, calibration.data); },
             calibration_figure_size(2),
             {"electron-equivalent energy (keVee)", "amplitude (V)", "counts per 5 mV",
              "Cs-137: edge 477.3 keVee, χ²/ndf 1.05", "Na-22: edges 340.7, 1061.7 keVee, χ²/ndf 1.15",
              "measured", "fitted model", "Compton edge", "50 % of maximum", "500", "1000"}},
            // 4094 channels in steps of 11: 11 channels of 0.488 mV each.
            {"spectrum", [&](Figure* f) { draw_spectrum_figure(f, spectrum.data); }, spectrum_figure_size(),
             {"amplitude spectrum, " + std::to_string(spectrum_total) + " pulses", "amplitude (V)", "pulses per 5.37 mV", "0.5", "1.5", "1000"}},
            {"spectrum_kevee", [&](Figure* f) { draw_spectrum_figure(f, spectrum_kevee.data); },
             spectrum_figure_size(), {"amplitude (keVee)", "200", "600"}},
        };
    }
};

TEST_F(FigureDrawingsTest, EveryFigureAsPdfHoldsItsTitlesAndTicksInAnEmbeddedTrueTypeFont)
{
    const AllFigures all;
    for (const FigureCase& c : all.cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.name + ".pdf";
        // The draw function goes in as &c.draw, which draw_case calls back.
        ASSERT_TRUE(save_figure(path.c_str(), FIGURE_PDF, c.size, c.name.c_str(), draw_case, &c.draw));
        const std::string text = pdf_text(path);
        for (const std::string& t : c.texts)
            EXPECT_NE(text.find(t), std::string::npos) << "\"" << t << "\" not in:\n" << text;
        // An empty fault text means pdf_font_fault found nothing wrong with the fonts.
        EXPECT_EQ(pdf_font_fault(path), "");
    }
}

TEST_F(FigureDrawingsTest, EveryFigureAsSvgHoldsItsTextsAsTextElements)
{
    const AllFigures all;
    for (const FigureCase& c : all.cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.name + ".svg";
        ASSERT_TRUE(save_figure(path.c_str(), FIGURE_SVG, c.size, c.name.c_str(), draw_case, &c.draw));
        const std::vector<std::string> texts = svg_texts(path);
        for (const std::string& t : c.texts) {
            bool found = false;
            for (const std::string& element : texts)
                found = found || element.find(t) != std::string::npos;
            EXPECT_TRUE(found) << "no <text> holds \"" << t << "\"";
        }
    }
}

TEST_F(FigureDrawingsTest, NoFigureDrawsUnderOrOverItsTexts)
{
    const AllFigures all;
    for (const FigureCase& c : all.cases)
        for (const FigureSize size : {c.size, FigureSize{17.8, c.size.height_cm + 2.0}}) {
            SCOPED_TRACE(c.name + " at " + std::to_string(size.width_cm) + " cm");
            FigureImage bare;
            ASSERT_TRUE(render_figure(size, c.name.c_str(), draw_case, &c.draw, &bare, false));
            // The counts guard against a render that drew almost nothing, which the layout check
            // alone would let pass.
            EXPECT_GT(bare.text_boxes.size(), 10u);
            EXPECT_FALSE(bare.plots.empty());
            EXPECT_EQ(text_layout_fault(bare), "");
        }
}

TEST_F(FigureDrawingsTest, PoorFitsAreOpenMarkersAndGoodFitsFilled)
{
    const SeparationFixture s;
    const std::function<void(Figure*)> draw = [&](Figure* f) { draw_bands_figure(f, s.data); };
    FigureImage image;
    ASSERT_TRUE(render_figure(bands_figure_size(), "bands", draw_case, &draw, &image));
    ASSERT_EQ(image.plots.size(), 1u);
    const FigureBox& plot = image.plots[0];
    // The FoM axis top is rebuilt as the figure builds it: the largest FoM plus error over bands
    // with a FoM, passed through fom_axis_top.
    double top = 0.0;
    for (const PlotBand& band : s.data.bands)
        top = std::fmax(top, band.has_fom ? band.fom + band.fom_error : 0.0);
    top = fom_axis_top(top);
    // Band 4 has no FoM marker to test.
    for (int b = 1; b <= 3; b++) {
        const PlotBand& band = s.data.bands[b];
        // The amplitude axis is logarithmic from the first edge to the last.
        const double centre = 0.5 * (band.min_volts + band.max_volts);
        // For band 1, centred at 0.15 V: ln(0.15 / 0.05) / ln(1.8 / 0.05) = 1.099 / 3.584 ≈ 0.31
        // of the plot's width.
        const double x = plot.left + std::log(centre / EDGES[0]) / std::log(EDGES[BANDS] / EDGES[0]) * (plot.right - plot.left);
        const double y = plot.bottom - band.fom / top * (plot.bottom - plot.top);
        // At a marker's centre, an open marker shows near-white paper and a filled one near-black
        // ink.
        const FigurePixel p = figure_pixel(image, static_cast<int>(x), static_cast<int>(y));
        if (band.poor_fit)
            EXPECT_GT(p.r + p.g + p.b, 3 * 230) << "band " << b << " should be open";
        else
            EXPECT_LT(p.r + p.g + p.b, 3 * 60) << "band " << b << " should be filled";
    }
}

TEST_F(FigureDrawingsTest, HeatMapCellsTileWithoutAGapAndShowTheirCounts)
{
    // Counts in every 5 mV column at one ratio, and a full cell at 1.576 V,
    // where the window's old picture left an empty column.
    SeparationFixture s;
    // Clears the map, then puts 10 counts at bin 420 and 3 at bin 550 in every column.
    std::fill(s.heat.begin(), s.heat.end(), 0);
    for (int c = 0; c < COLUMNS; c++) {
        s.heat[static_cast<std::size_t>(c) * BINS + 420] = 10;
        s.heat[static_cast<std::size_t>(c) * BINS + 550] = 3;
    }
    // Column 315 covers 1.575 to 1.580 V.
    s.heat[static_cast<std::size_t>(315) * BINS + 420] = 1000;
    // No bands and no line, so nothing is drawn over the cells.
    s.data.band_count = 0;
    s.data.line_points = 0;
    PsdCells cells;
    psd_cells(s.data, &cells);
    EXPECT_EQ(cells.volts_to, COLUMNS * VOLTS_PER_COLUMN);
    long long sum = 0;
    for (long long count : cells.counts)
        sum += count;
    // 360 columns × 13 counts = 4680, plus the 990 that column 315 gains over its usual 10, gives
    // 5670.
    EXPECT_EQ(sum, COLUMNS * 13LL + 990);
    // The largest cell holds the 1000 plus 10 from each of the other columns merged into it.
    EXPECT_EQ(cells.largest, 1000 + 10 * (cells.columns_per_cell - 1));

    const std::function<void(Figure*)> draw = [&](Figure* f) { draw_psd_figure(f, s.data); };
    FigureImage image;
    ASSERT_TRUE(render_figure(psd_figure_size(), "psd", draw_case, &draw, &image, false));
    ASSERT_EQ(image.plots.size(), 1u);
    const FigureBox& plot = image.plots[0];
    // Maps a bin's centre ratio to a pixel row, with ratio_to at the plot's top.
    const auto row_of = [&](int bin) {
        const double ratio = (bin + 0.5) * BIN_WIDTH;
        return static_cast<int>(plot.top + (cells.ratio_to - ratio) / (cells.ratio_to - cells.ratio_from) *
                                               (plot.bottom - plot.top));
    };
    // Every pixel column of the map shows both rows' cells, in the colour of
    // their counts, and paper between them.
    const double largest = static_cast<double>(cells.largest);
    int gaps = 0, wrong = 0;
    // Two pixels are kept clear of each side of the plot box.
    for (int x = static_cast<int>(plot.left) + 2; x < static_cast<int>(plot.right) - 2; x++) {
        const FigurePixel gamma = figure_pixel(image, x, row_of(420));
        const FigurePixel neutron = figure_pixel(image, x, row_of(550));
        const FigurePixel between = figure_pixel(image, x, (row_of(420) + row_of(550)) / 2);
        // A column counts as a gap if either row's pixel is not a viridis colour, or if the point
        // halfway between them is not paper (channel sum below 750).
        gaps += !is_viridis(gamma) || !is_viridis(neutron) || between.r + between.g + between.b < 3 * 250;
        // A neutron cell holds the 3 counts of each of its columns.
        const Colour expected = viridis(log_share(3.0 * cells.columns_per_cell, largest));
        // Green is compared within 3 of the 255 levels.
        wrong += std::abs(neutron.g - std::lround(expected.g * 255.0f)) > 3;
    }
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(wrong, 0);
}

TEST_F(FigureDrawingsTest, DataWithoutBandsPointsOrFiniteValuesDrawsWithoutFault)
{
    // Drawn with no bands, no line points and no heat map.
    SeparationFixture empty;
    empty.data.band_count = 0;
    empty.data.line_points = 0;
    empty.data.heat_map = nullptr;
    SeparationFixture zero;
    std::fill(zero.heat.begin(), zero.heat.end(), 0);
    for (auto& c : zero.counts)
        std::fill(c.begin(), c.end(), 0);
    SeparationFixture odd;
    for (PlotBand& band : odd.data.bands) {
        band.fom = NAN;
        band.fom_error = INFINITY;
        band.peak_to_valley = NAN;
        band.gamma.sigma = 0.0;
        band.neutron = PlotPeak{NAN, NAN, NAN, NAN};
        band.line = -INFINITY;
    }
    odd.data.line_ratio[1] = NAN;
    SeparationFixture many;
    many.data.band_count = PLOT_MAX_BANDS;
    for (int b = 0; b < PLOT_MAX_BANDS; b++) {
        many.data.bands[b] = many.data.bands[b % BANDS];
        many.data.bands[b].min_volts = 0.1 * b + 0.01;
        many.data.bands[b].max_volts = 0.1 * b + 0.11;
    }
    // Counts beyond the arrays, or below 0: the figures read what the arrays hold.
    SeparationFixture over;
    over.data.band_count = PLOT_MAX_BANDS + 83;
    over.data.line_points = PLOT_MAX_BANDS + 24;
    SeparationFixture under;
    under.data.band_count = -3;
    under.data.line_points = -1;
    FomPlotData no_scan{};
    // -1 means no best point.
    no_scan.best = -1;
    FomPlotData one = make_scan();
    one.count = 1;
    one.best = 0;
    // A zero ns per sample leaves no nanosecond scale to draw.
    one.ns_per_sample = 0.0;
    FomPlotData none = make_scan();
    for (int i = 0; i < none.count; i++)
        none.points[i].has_fom = 0;
    none.best = -1;
    MethodPlotData no_methods{};
    MethodPlotData nan_methods = make_methods();
    nan_methods.methods[0].bands[0].fom = NAN;
    // A method with no name.
    nan_methods.methods[0].name = nullptr;
    CalibrationPlotData no_sources{};
    CalibrationFixture uncalibrated;
    // Without keVee per volt there is no energy scale. One source has no model and the other no
    // counts.
    uncalibrated.data.kev_per_volt = 0.0;
    uncalibrated.data.sources[0].model = nullptr;
    uncalibrated.data.sources[1].counts = nullptr;
    SpectrumPlotData no_spectrum{};
    SpectrumFixture one_channel;
    std::fill(one_channel.counts.begin(), one_channel.counts.end(), 0);
    one_channel.counts[0] = 1;
    SpectrumFixture odd_spectrum;
    odd_spectrum.data.volts_per_bin = NAN;
    odd_spectrum.data.unit_name = nullptr;
    SpectrumFixture negative;
    // A negative bin count.
    negative.data.bins = -5;

    const std::vector<std::function<void(Figure*)>> drawings = {
        [&](Figure* f) { draw_psd_figure(f, empty.data); },   [&](Figure* f) { draw_bands_figure(f, empty.data); },
        [&](Figure* f) { draw_hist_figure(f, empty.data); },  [&](Figure* f) { draw_psd_figure(f, zero.data); },
        [&](Figure* f) { draw_hist_figure(f, zero.data); },   [&](Figure* f) { draw_psd_figure(f, odd.data); },
        [&](Figure* f) { draw_bands_figure(f, odd.data); },   [&](Figure* f) { draw_hist_figure(f, odd.data); },
        [&](Figure* f) { draw_hist_figure(f, many.data); },   [&](Figure* f) { draw_bands_figure(f, many.data); },
        [&](Figure* f) { draw_psd_figure(f, over.data); },    [&](Figure* f) { draw_bands_figure(f, over.data); },
        [&](Figure* f) { draw_hist_figure(f, over.data); },   [&](Figure* f) { draw_psd_figure(f, under.data); },
        [&](Figure* f) { draw_bands_figure(f, under.data); }, [&](Figure* f) { draw_hist_figure(f, under.data); },
        [&](Figure* f) { draw_scan_figure(f, no_scan); },     [&](Figure* f) { draw_scan_figure(f, one); },
        [&](Figure* f) { draw_scan_figure(f, none); },        [&](Figure* f) { draw_methods_figure(f, no_methods); },
        [&](Figure* f) { draw_methods_figure(f, nan_methods); },
        [&](Figure* f) { draw_calibration_figure(f, no_sources); },
        [&](Figure* f) { draw_calibration_figure(f, uncalibrated.data); },
        [&](Figure* f) { draw_spectrum_figure(f, no_spectrum); },
        [&](Figure* f) { draw_spectrum_figure(f, one_channel.data); },
        [&](Figure* f) { draw_spectrum_figure(f, odd_spectrum.data); },
        [&](Figure* f) { draw_spectrum_figure(f, negative.data); },
    };
    for (std::size_t i = 0; i < drawings.size(); i++)
        for (const FigureSize size : {FigureSize{8.6, 6.0}, FigureSize{3.0, 3.0}, FigureSize{30.0, 3.0}}) {
            FigureImage image;
            EXPECT_TRUE(render_figure(size, "odd", draw_case, &drawings[i], &image)) << "drawing " << i;
            EXPECT_TRUE(save_figure("odd.pdf", FIGURE_PDF, size, "odd", draw_case, &drawings[i])) << "drawing " << i;
        }
}

}  // namespace
