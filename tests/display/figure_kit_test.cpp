// The plot kit's arithmetic: nice steps, linear and logarithmic ticks and
// their labels, numbers with their uncertainty, axis positions, the
// viridis scale; and texts measured with the real font.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "display/figure_file.h"
#include "display/figure_kit.h"

namespace {

std::vector<std::string> labels(const AxisTicks& t, bool major)
{
    std::vector<std::string> out;
    for (int i = 0; i < t.count; i++)
        if (t.major[i] == major)
            out.push_back(major ? t.label[i] : std::to_string(t.value[i]));
    return out;
}

TEST(FigureKitTest, NiceStepsAreOneTwoOrFiveTimesAPowerOfTen)
{
    const struct {
        double span;
        int target;
        double step;
    } cases[] = {
        {1.8, 5, 0.5}, {10.0, 5, 2.0}, {1.0, 5, 0.2}, {0.55, 5, 0.2}, {31.0, 5, 10.0}, {1000.0, 4, 500.0},
        {0.003, 3, 0.001}, {7.0, 7, 1.0},
        // Nothing to divide: a step of 1 rather than zero or NaN.
        {0.0, 5, 1.0}, {-3.0, 5, 1.0}, {NAN, 5, 1.0}, {INFINITY, 5, 1.0}, {5.0, 0, 5.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(nice_step(c.span, c.target), c.step) << c.span << " / " << c.target;
}

TEST(FigureKitTest, LinearTicksCarryTheDecimalsTheirStepNeeds)
{
    const struct {
        double from, to;
        int target;
        std::vector<std::string> labels;
    } cases[] = {
        {0.0, 1.8, 5, {"0.0", "0.5", "1.0", "1.5"}},
        {0.12, 0.65, 5, {"0.2", "0.4", "0.6"}},
        {-0.5, 31.5, 5, {"0", "10", "20", "30"}},
        // A true minus sign, and zero never "-0".
        {-1.0, 1.0, 4, {"\u22121.0", "\u22120.5", "0.0", "0.5", "1.0"}},
        {-1e-12, 3.0, 3, {"0", "1", "2", "3"}},
        {50.0, 1800.0, 4, {"500", "1000", "1500"}},
        {0.0, 0.004, 4, {"0.000", "0.001", "0.002", "0.003", "0.004"}},
        // No range: no ticks.
        {1.0, 1.0, 5, {}},
        {2.0, 1.0, 5, {}},
        {0.0, NAN, 5, {}},
    };
    for (const auto& c : cases) {
        AxisTicks t;
        make_linear_ticks(c.from, c.to, c.target, &t);
        EXPECT_EQ(labels(t, true), c.labels) << c.from << ".." << c.to;
    }
}

TEST(FigureKitTest, LogTicksLabelOneTwoFiveOnShortAxesAndDecadesOnLongOnes)
{
    const struct {
        double from, to;
        std::vector<std::string> labels;
        int minor;
    } cases[] = {
        {0.05, 1.8, {"0.05", "0.1", "0.2", "0.5", "1"}, 10},
        {1.0, 55.0, {"1", "2", "5", "10", "20", "50"}, 8},
        {1.0, 2.0, {"1", "2"}, 0},
        {1.0, 1000.0, {"1", "10", "100", "1000"}, 24},
        // Past six decades every other decade is labelled, without minor ticks.
        {1.0, 1e8, {"1", "100", "10000", "1000000", "1e+08"}, 4},
        {0.0, 10.0, {}, 0},
        {10.0, 1.0, {}, 0},
    };
    for (const auto& c : cases) {
        AxisTicks t;
        make_log_ticks(c.from, c.to, &t);
        EXPECT_EQ(labels(t, true), c.labels) << c.from << ".." << c.to;
        EXPECT_EQ(static_cast<int>(labels(t, false).size()), c.minor) << c.from << ".." << c.to;
    }
}

TEST(FigureKitTest, UncertaintiesKeepTwoSignificantDigits)
{
    const struct {
        double value, error;
        const char* text;
    } cases[] = {
        {1.0703, 0.0182, "1.070 ± 0.018"},
        // The batch's old pictures printed this as "1.10+/-0.00".
        {1.10, 0.0042, "1.1000 ± 0.0042"},
        {2.041, 0.072, "2.041 ± 0.072"},
        {25.31, 2.34, "25.3 ± 2.3"},
        {253.1, 23.4, "253 ± 23"},
        {1234.0, 230.0, "1234 ± 230"},
        {0.5, 0.1, "0.50 ± 0.10"},
        {1.1, 0.0, "1.100 ± 0"},
        {1.1, NAN, "1.100"},
        {1.1, -0.2, "1.100"},
        {NAN, 0.1, "nan"},
        {1.1, 1e-9, "1.1 ± 1e-09"},
    };
    for (const auto& c : cases) {
        char text[64];
        ASSERT_TRUE(format_uncertain(text, sizeof text, c.value, c.error));
        EXPECT_STREQ(text, c.text) << c.value << " +/- " << c.error;
    }
    char small[6];
    EXPECT_FALSE(format_uncertain(small, sizeof small, 1.0703, 0.0182));
}

TEST(FigureKitTest, AxisPositionsOnLinearAndLogAxes)
{
    const Axis linear{0.0, 2.0, AXIS_LINEAR, 100.0, 300.0};
    EXPECT_DOUBLE_EQ(axis_position(linear, 0.0), 100.0);
    EXPECT_DOUBLE_EQ(axis_position(linear, 0.5), 150.0);
    EXPECT_DOUBLE_EQ(axis_position(linear, 2.0), 300.0);
    const Axis up{1.0, 1000.0, AXIS_LOG, 400.0, 100.0};
    EXPECT_DOUBLE_EQ(axis_position(up, 1.0), 400.0);
    EXPECT_DOUBLE_EQ(axis_position(up, 10.0), 300.0);
    EXPECT_DOUBLE_EQ(axis_position(up, 1000.0), 100.0);
    // Far off the axis stays within ten lengths of it; zero and below on a
    // log axis lie below its start; not a number has no position.
    EXPECT_DOUBLE_EQ(axis_position(linear, 1e300), 100.0 + 11.0 * 200.0);
    EXPECT_DOUBLE_EQ(axis_position(linear, -INFINITY), 100.0 - 10.0 * 200.0);
    EXPECT_DOUBLE_EQ(axis_position(up, 0.0), 400.0 + 10.0 * 300.0);
    EXPECT_DOUBLE_EQ(axis_position(up, -5.0), 400.0 + 10.0 * 300.0);
    EXPECT_TRUE(std::isnan(axis_position(linear, NAN)));
    // An axis without a range puts everything in its middle.
    EXPECT_DOUBLE_EQ(axis_position(Axis{1.0, 1.0, AXIS_LINEAR, 0.0, 10.0}, 7.0), 5.0);
    EXPECT_DOUBLE_EQ(axis_position(Axis{0.0, 10.0, AXIS_LOG, 0.0, 10.0}, 7.0), 5.0);
}

TEST(FigureKitTest, ViridisRunsFromDarkBlueToYellowOnALogScale)
{
    const Colour low = viridis(0.0), high = viridis(1.0);
    EXPECT_FLOAT_EQ(low.r, VIRIDIS[0].r);
    EXPECT_FLOAT_EQ(high.g, VIRIDIS[VIRIDIS_POINTS - 1].g);
    EXPECT_FLOAT_EQ(viridis(-3.0).b, low.b);
    EXPECT_FLOAT_EQ(viridis(NAN).b, low.b);
    EXPECT_FLOAT_EQ(viridis(7.0).r, high.r);
    // Halfway between two of its points, the mean of them.
    const Colour mid = viridis(0.05);
    EXPECT_NEAR(mid.g, (VIRIDIS[0].g + VIRIDIS[1].g) / 2.0f, 1e-6);

    EXPECT_DOUBLE_EQ(log_share(1.0, 1000.0), 0.0);
    EXPECT_DOUBLE_EQ(log_share(10.0, 1000.0), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(log_share(1000.0, 1000.0), 1.0);
    EXPECT_DOUBLE_EQ(log_share(5000.0, 1000.0), 1.0);
    // A map of single counts: every cell at the scale's foot.
    EXPECT_DOUBLE_EQ(log_share(1.0, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(log_share(0.0, 0.0), 0.0);
}

// Texts are measured with the font itself, so their widths follow it.
struct Widths {
    double w7, w14, narrow, wide, digits;
};

void measure(Figure* f, const void* data)
{
    auto* w = static_cast<Widths*>(const_cast<void*>(data));
    w->w7 = figure_text_width(f, "amplitude (V)", 7.0);
    w->w14 = figure_text_width(f, "amplitude (V)", 14.0);
    w->narrow = figure_text_width(f, "iiii", 10.0);
    w->wide = figure_text_width(f, "WWWW", 10.0);
    w->digits = digit_height(f, 10.0);
}

TEST(FigureKitTest, TextWidthsComeFromTheFontsMetrics)
{
    Widths w{};
    FigureImage image;
    ASSERT_TRUE(render_figure(FigureSize{3.0, 3.0}, "metrics", measure, &w, &image));
    EXPECT_GT(w.w7, 30.0);
    EXPECT_LT(w.w7, 60.0);
    EXPECT_NEAR(w.w14, 2.0 * w.w7, 1e-6);  // unhinted: widths scale with the size
    EXPECT_GT(w.wide, 3.0 * w.narrow);
    // DejaVu Sans's digits are 0.729 of the size high; the round 0 reaches
    // a little above them.
    EXPECT_NEAR(w.digits, 7.42, 0.05);
}

}  // namespace
