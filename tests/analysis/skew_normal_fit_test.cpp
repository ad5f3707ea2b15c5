// The skew-normal fit: the shape's integrals against numerical integration,
// the recovery of known leaning peaks (mode, FWHM, FoM, the line where the
// shapes cross and the misclassification beyond it), and the fit models'
// names.
#include <cmath>
#include <string>

#include "analysis/figure_of_merit.h"
#include "analysis/separation.h"
#include "support/test_support.h"

namespace {

constexpr double BIN_WIDTH = 0.25;  // multiplier 2

FittedPeak shape(double amplitude, double location, double scale, double skew)
{
    FittedPeak p{};
    p.amplitude = amplitude;
    p.location = location;
    p.scale = scale;
    p.skew = skew;
    return p;
}

// Simpson's rule over [a, b] in n (even) steps.
double integral(const FittedPeak& p, double a, double b, int n = 200000)
{
    const double h = (b - a) / n;
    double sum = peak_shape(p, a) + peak_shape(p, b);
    for (int i = 1; i < n; i++)
        sum += (i % 2 == 1 ? 4.0 : 2.0) * peak_shape(p, a + i * h);
    return sum * h / 3.0;
}

TEST(SkewNormalShapeTest, PulsesBelowAndAboveAreTheShapesIntegrals)
{
    const FittedPeak peaks[] = {
        shape(100.0, 50.0, 4.0, 0.0),  shape(80.0, 60.0, 6.0, -3.0), shape(50.0, 40.0, 2.0, 5.0),
        shape(10.0, 100.0, 10.0, 0.7), shape(1.0, 20.0, 0.5, -12.0),
    };
    for (const FittedPeak& p : peaks) {
        SCOPED_TRACE("skew " + std::to_string(p.skew));
        const double lo = p.location - 12.0 * p.scale, hi = p.location + 12.0 * p.scale;
        const double total = integral(p, lo, hi) / BIN_WIDTH;
        EXPECT_NEAR(peak_pulses(p, BIN_WIDTH), total, 1e-9 * total);
        for (double z : {-4.0, -1.5, -0.2, 0.0, 0.3, 1.0, 2.5, 6.0}) {
            const double x = p.location + z * p.scale;
            const double below = peak_pulses_below(p, x, BIN_WIDTH), above = peak_pulses_above(p, x, BIN_WIDTH);
            EXPECT_NEAR(below, integral(p, lo, x) / BIN_WIDTH, 1e-7 * total + 1e-12) << z;
            EXPECT_NEAR(above, integral(p, x, hi) / BIN_WIDTH, 1e-7 * total + 1e-12) << z;
            EXPECT_NEAR(below + above, total, 1e-8 * total) << z;
        }
    }
    // A Gaussian (skew 0) is the Gaussian to the bit.
    const FittedPeak g = shape(7.0, 3.0, 2.0, 0.0);
    for (double x : {-5.0, 1.0, 3.0, 4.5})
        EXPECT_EQ(peak_shape(g, x), 7.0 * std::exp(-0.5 * ((x - 3.0) / 2.0) * ((x - 3.0) / 2.0)));
}

// The histogram of two skew-normal classes: each bin the shapes' integral
// over it, rounded, so that it has the exact shape without sampling noise.
RatioHistogram exact_histogram(const FittedPeak& gamma, const FittedPeak& neutron)
{
    RatioHistogram h{};
    h.full_scale = 256.0;
    for (int i = 0; i < RATIO_HISTOGRAM_BINS; i++) {
        double sum = 0.0;
        for (const FittedPeak& p : {gamma, neutron})
            sum += peak_pulses_below(p, (i + 1) * BIN_WIDTH, BIN_WIDTH) - peak_pulses_below(p, i * BIN_WIDTH, BIN_WIDTH);
        h.counts[i] = static_cast<int>(std::lround(sum));
        h.entries += h.counts[i];
    }
    return h;
}

// The mode, height and FWHM of a shape by a fine grid.
struct GridPeak {
    double mode, height, fwhm;
};
GridPeak by_grid(const FittedPeak& p)
{
    const double step = p.scale * 1e-4;
    GridPeak g{p.location, 0.0, 0.0};
    for (double x = p.location - 3.0 * p.scale; x <= p.location + 3.0 * p.scale; x += step)
        if (peak_shape(p, x) > g.height) {
            g.height = peak_shape(p, x);
            g.mode = x;
        }
    double lo = g.mode, hi = g.mode;
    while (peak_shape(p, lo) > 0.5 * g.height)
        lo -= step;
    while (peak_shape(p, hi) > 0.5 * g.height)
        hi += step;
    g.fwhm = hi - lo;
    return g;
}

TEST(SkewNormalFitTest, RecoversKnownLeaningPeaksTheirLineAndMisclassification)
{
    const struct {
        const char* what;
        FittedPeak gamma, neutron;
    } cases[] = {
        // Amplitudes of counts per bin; areas amplitude * scale / 0.25 * sqrt(2 pi).
        {"both leaning low (charge comparison)", shape(60.0, 120.0, 16.0, -2.0), shape(70.0, 147.0, 5.0, -1.5)},
        {"leaning towards each other (gradient, Gatti)", shape(40.0, 58.0, 18.0, 1.0), shape(40.0, 146.0, 17.0, -1.3)},
        {"gamma leaning away, narrow neutrons", shape(90.0, 100.0, 6.0, -4.0), shape(30.0, 120.0, 2.0, 0.0)},
        {"Gaussians", shape(50.0, 70.0, 4.0, 0.0), shape(25.0, 90.0, 5.0, 0.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FomResult r = fit_figure_of_merit(exact_histogram(c.gamma, c.neutron));
        ASSERT_EQ(r.status, FOM_OK) << fom_status_text(r.status);
        EXPECT_EQ(r.model, FIT_SKEW_NORMAL);
        const GridPeak g = by_grid(c.gamma), n = by_grid(c.neutron);
        EXPECT_NEAR(r.gamma.mean, g.mode, 0.02 * g.fwhm);
        EXPECT_NEAR(r.neutron.mean, n.mode, 0.02 * n.fwhm);
        EXPECT_NEAR(r.gamma.fwhm, g.fwhm, 0.02 * g.fwhm);
        EXPECT_NEAR(r.neutron.fwhm, n.fwhm, 0.02 * n.fwhm);
        EXPECT_NEAR(r.gamma.height, g.height, 0.02 * g.height);
        const double fom = (n.mode - g.mode) / (g.fwhm + n.fwhm);
        EXPECT_NEAR(r.fom, fom, 0.02 * fom);
        EXPECT_LT(r.chi2_ndf, 1.0) << "an exact histogram, rounding only";
        EXPECT_GT(r.fom_error, 0.0);
        EXPECT_LT(r.fom_error, 0.05 * fom);

        // The line: between the modes, where the fitted shapes are equal.
        double line;
        ASSERT_TRUE(shape_crossing(r, &line));
        EXPECT_GT(line, r.gamma.mean);
        EXPECT_LT(line, r.neutron.mean);
        EXPECT_NEAR(peak_shape(r.gamma, line), peak_shape(r.neutron, line), 1e-6 * r.gamma.height);
        // The misclassification beyond it: the generating shapes' own
        // integrals. A shape of little skew has a likelihood nearly flat in
        // the skew, and the far side of its tail follows the skew: the
        // rounding of the counts alone moves it by up to a fifth.
        double gammas_as_neutrons, neutrons_as_gammas;
        predicted_misclassification(r, line, &gammas_as_neutrons, &neutrons_as_gammas);
        const double true_gn = peak_pulses_above(c.gamma, line, BIN_WIDTH);
        const double true_ng = peak_pulses_below(c.neutron, line, BIN_WIDTH);
        EXPECT_NEAR(gammas_as_neutrons, true_gn, 0.25 * true_gn + 0.5);
        EXPECT_NEAR(neutrons_as_gammas, true_ng, 0.25 * true_ng + 0.5);
    }
}

TEST(SkewNormalFitTest, ModelsByName)
{
    for (const FitModel model : {FIT_SKEW_NORMAL, FIT_GAUSS}) {
        FitModel back;
        ASSERT_TRUE(fit_model_from_name(fit_model_name(model), &back));
        EXPECT_EQ(back, model);
    }
    EXPECT_STREQ(fit_model_name(DEFAULT_FIT_MODEL), "skewnormal");
    EXPECT_STREQ(fit_model_name(FIT_GAUSS), "gauss");
    FitModel any;
    for (const char* wrong : {"", "Gauss", "skew", "tailed", "gauss "})
        EXPECT_FALSE(fit_model_from_name(wrong, &any)) << '"' << wrong << '"';
}

// A histogram the fit cannot take apart gives a status, not a crash: a
// single class, and two classes of a single bin each.
TEST(SkewNormalFitTest, FailsWithAReasonWhereThereAreNoTwoShapes)
{
    RatioHistogram one = exact_histogram(shape(100.0, 100.0, 5.0, 1.0), shape(0.0, 150.0, 5.0, 0.0));
    EXPECT_EQ(fit_figure_of_merit(one).status, FOM_NO_TWO_PEAKS);
    RatioHistogram spikes{};
    spikes.full_scale = 256.0;
    spikes.counts[400] = 5000;
    spikes.counts[600] = 3000;
    spikes.entries = 8000;
    const FomResult r = fit_figure_of_merit(spikes);
    EXPECT_NE(r.status, FOM_OK) << r.fom;
    EXPECT_STRNE(fom_status_text(r.status), "");
}

}  // namespace
