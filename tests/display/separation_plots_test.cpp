// The pictures of the separation across amplitudes, drawn for real and read
// back: the heat map's cells, line and colour bar where its axes put them,
// and the band plot and histograms drawn from bands without a fit as well.
#include <GL/gl.h>

#include <cmath>
#include <cstdlib>

#include "display/separation_plots.h"
#include "support/gl_support.h"

using SeparationPlotsTest = GlTest;

namespace {

constexpr int COLUMNS = 360;
constexpr int BINS = 1024;
constexpr double BIN_WIDTH = 0.25;
int heat[COLUMNS * BINS];
int band_counts[2][BINS];

// Two bands, 0.1..0.5 and 0.5..1.8 V; gamma cells at ratio 70 and neutron
// cells at 90 across 0.1..1.8 V, the fullest cell (1000) at 1 V and ratio
// 70; a line from 80 at 0.3 V to 84 at 1.15 V.
SeparationPlotData make_data()
{
    for (int& c : heat)
        c = 0;
    for (int c = 20; c < COLUMNS; c++) {
        heat[c * BINS + 280] = 10;
        heat[c * BINS + 360] = 5;
    }
    heat[200 * BINS + 280] = 1000;
    SeparationPlotData d{};
    d.per_volt = 1.0;
    d.unit_name = "V";
    d.bins = BINS;
    d.bin_width = BIN_WIDTH;
    d.band_count = 2;
    const double edges[3] = {0.1, 0.5, 1.8};
    for (int b = 0; b < 2; b++) {
        for (int i = 0; i < BINS; i++)
            band_counts[b][i] = i == 280 ? 400 : i == 360 ? 200 : 0;
        PlotBand& band = d.bands[b];
        band.min_volts = edges[b];
        band.max_volts = edges[b + 1];
        band.pulses = 600;
        band.has_fom = b == 0;
        band.status = b == 0 ? "" : "the ratio distribution does not show two peaks";
        band.fom = 1.5;
        band.fom_error = 0.1;
        band.peak_to_valley = 20.0;
        band.chi2_ndf = 1.1;
        band.gamma = PlotPeak{400.0, 70.0, 0.3, 0.0};
        band.neutron = PlotPeak{200.0, 90.0, 0.3, 0.0};
        band.line = b == 0 ? 80.0 : 84.0;
        band.counts = band_counts[b];
    }
    d.line_points = 2;
    d.line_volts[0] = 0.3;
    d.line_ratio[0] = 80.0;
    d.line_volts[1] = 1.15;
    d.line_ratio[1] = 84.0;
    d.heat_map = heat;
    d.heat_columns = COLUMNS;
    d.heat_volts_per_column = 0.005;
    return d;
}

int pixel_x(const PsdPlotFrame& f, double volts)
{
    return static_cast<int>(std::lround(f.left + (volts - f.volts_from) / (f.volts_to - f.volts_from) * (f.right - f.left)));
}
int pixel_y(const PsdPlotFrame& f, double ratio)
{
    return static_cast<int>(
        std::lround(f.bottom + (ratio - f.ratio_from) / (f.ratio_to - f.ratio_from) * (f.top - f.bottom)));
}

Rgb viridis_rgb(double t)
{
    float r, g, b;
    viridis_colour(t, &r, &g, &b);
    const auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255.0f)); };
    return Rgb{byte(r), byte(g), byte(b)};
}

bool near(const Rgb& a, const Rgb& b)
{
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// The rows within `slack` of y at column x that show the colour.
bool colour_near(const Frame& frame, int x, int y, int slack, Rgb colour)
{
    for (int dy = -slack; dy <= slack; dy++)
        if (near(pixel_at(frame, x, y + dy), colour))
            return true;
    return false;
}

TEST_F(SeparationPlotsTest, HeatMapLineAndColourBarSitWhereTheAxesSay)
{
    const SeparationPlotData d = make_data();
    const PsdPlotFrame f = psd_plot_frame(d);
    // The shown range: the amplitudes up to the last band edge, the ratios
    // around the two rows of cells.
    EXPECT_EQ(f.volts_from, 0.0);
    EXPECT_EQ(f.volts_to, 1.8);
    EXPECT_LT(f.ratio_from, 70.0);
    EXPECT_GT(f.ratio_to, 90.25);
    EXPECT_EQ(f.columns_per_cell, 1);
    EXPECT_EQ(f.bins_per_cell, 1);
    EXPECT_EQ(f.largest_count, 1000);

    clear_window();
    draw_psd_plot(d);
    const Frame frame = grab_frame();
    const Rgb red{255, 0, 0};
    // The line: flat at 80 left of its first point, through both points,
    // flat at 84 beyond; and only there in its columns.
    const struct {
        double volts, ratio;
    } points[] = {{0.05, 80.0}, {0.3, 80.0}, {0.725, 82.0}, {1.15, 84.0}, {1.7, 84.0}};
    for (const auto& p : points) {
        const int x = pixel_x(f, p.volts), y = pixel_y(f, p.ratio);
        EXPECT_TRUE(colour_near(frame, x, y, 2, red)) << p.volts << " V at (" << x << ", " << y << ")";
        EXPECT_FALSE(colour_near(frame, x, y + 10, 5, red)) << p.volts << " V";
        EXPECT_FALSE(colour_near(frame, x, y - 10, 5, red)) << p.volts << " V";
    }
    // The cells: the fullest at the top of the scale, the gamma row of 10
    // and the neutron row of 5 at their shares, an empty cell dark.
    const double log_largest = std::log(1000.0);
    const struct {
        double volts, ratio;
        Rgb colour;
    } cells[] = {
        {1.0025, 70.125, viridis_rgb(1.0)},
        {0.5025, 70.125, viridis_rgb(std::log(10.0) / log_largest)},
        {1.5025, 90.125, viridis_rgb(std::log(5.0) / log_largest)},
    };
    for (const auto& c : cells)
        EXPECT_TRUE(near(pixel_at(frame, pixel_x(f, c.volts), pixel_y(f, c.ratio)), c.colour))
            << c.volts << " V, ratio " << c.ratio << ": " << pixel_at(frame, pixel_x(f, c.volts), pixel_y(f, c.ratio));
    EXPECT_TRUE(near(pixel_at(frame, pixel_x(f, 1.0), pixel_y(f, 75.0)), Rgb{20, 20, 20}));

    // The colour bar: count 1 at its bottom, 1000 at its top, the tick of 10
    // a third of the way up in the colour of 10.
    const int bar_x = (f.bar_left + f.bar_right) / 2;
    EXPECT_TRUE(near(pixel_at(frame, bar_x, f.bottom + 1), viridis_rgb(0.0)));
    EXPECT_TRUE(near(pixel_at(frame, bar_x, f.top - 2), viridis_rgb(1.0)));
    const int ten = f.bottom + static_cast<int>(std::lround((f.top - f.bottom) / 3.0));
    EXPECT_TRUE(colour_near(frame, bar_x, ten, 1, viridis_rgb(1.0 / 3.0)));
    EXPECT_EQ(pixel_at(frame, f.bar_right + 2, ten - 1), WHITE);  // its tick
}

// The other two pictures draw bands with and without a fit, and a set
// without any band or line, without reading outside their data.
TEST_F(SeparationPlotsTest, BandPlotAndHistogramsDrawFittedAndUnfittedBands)
{
    SeparationPlotData d = make_data();
    clear_window();
    draw_bands_plot(d);
    Frame frame = grab_frame();
    EXPECT_GT(count_pixels(frame, 0, 0, BANDS_PLOT_WIDTH - 1, BANDS_PLOT_HEIGHT - 1, YELLOW), 20);
    EXPECT_EQ(count_lit(frame, BANDS_PLOT_WIDTH + 1, 0, 1023, 599), 0);

    clear_window();
    draw_hist_plot(d);
    frame = grab_frame();
    EXPECT_GT(count_pixels(frame, 0, 0, HIST_PLOT_WIDTH - 1, HIST_PLOT_HEIGHT - 1, Rgb{255, 0, 0}), 100);

    d.band_count = 0;
    d.line_points = 0;
    for (auto draw : {draw_psd_plot, draw_bands_plot, draw_hist_plot}) {
        clear_window();
        draw(d);
        EXPECT_GT(count_lit(grab_frame(), 0, 0, 1023, 599), 0);
    }
}

}  // namespace
