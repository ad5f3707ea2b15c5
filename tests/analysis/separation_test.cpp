// The fit's own measures and the separation across amplitudes: peak-to-valley
// ratio and crossing point of known Gaussians, the FoM's uncertainty against
// the spread over independent sample sets, the band histograms, the line and
// the per-pulse rule, the two tables' files, and the line's classification of
// the sample set against its truth table.
#include <climits>
#include <gsl/gsl_cdf.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/figure_of_merit.h"
#include "analysis/separation.h"
#include "batch/band_report.h"
#include "core/app_state.h"
#include "input/pulse_cache.h"
#include "support/test_support.h"

namespace {

struct Gaussian {
    double height;  // counts per bin at the mean
    double mean;    // ratio units
    double sigma;   // ratio units
};

// The histogram of two Gaussians at multiplier 2 (bins of 0.25): each bin
// holds the two curves' integral over it, rounded, so it has the exact shape
// up to the rounding and no sampling noise.
RatioHistogram exact_histogram(const Gaussian& g, const Gaussian& n)
{
    RatioHistogram h{};
    h.full_scale = 256.0;
    const double width = h.full_scale / RATIO_HISTOGRAM_BINS;
    for (int i = 0; i < RATIO_HISTOGRAM_BINS; i++) {
        double sum = 0.0;
        for (const Gaussian& p : {g, n}) {
            const double area = p.height * p.sigma / width * std::sqrt(2.0 * M_PI);
            sum += area * (gsl_cdf_ugaussian_P(((i + 1) * width - p.mean) / p.sigma) -
                           gsl_cdf_ugaussian_P((i * width - p.mean) / p.sigma));
        }
        h.counts[i] = static_cast<int>(std::lround(sum));
        h.entries += h.counts[i];
    }
    return h;
}

double sum_at(const Gaussian& g, const Gaussian& n, double x)
{
    const double zg = (x - g.mean) / g.sigma, zn = (x - n.mean) / n.sigma;
    return g.height * std::exp(-0.5 * zg * zg) + n.height * std::exp(-0.5 * zn * zn);
}

// The crossing in closed form: the root between the means of
// ln(hg) - (x-mg)^2/(2 sg^2) = ln(hn) - (x-mn)^2/(2 sn^2).
double exact_crossing(const Gaussian& g, const Gaussian& n)
{
    const double a = 1.0 / (2 * n.sigma * n.sigma) - 1.0 / (2 * g.sigma * g.sigma);
    const double b = g.mean / (g.sigma * g.sigma) - n.mean / (n.sigma * n.sigma);
    const double c = n.mean * n.mean / (2 * n.sigma * n.sigma) - g.mean * g.mean / (2 * g.sigma * g.sigma) +
                     std::log(g.height / n.height);
    if (std::fabs(a) < 1e-15)
        return -c / b;
    for (double sign : {-1.0, 1.0}) {
        const double x = (-b + sign * std::sqrt(b * b - 4 * a * c)) / (2 * a);
        if (x > g.mean && x < n.mean)
            return x;
    }
    return NAN;
}

struct KnownCase {
    const char* what;
    Gaussian gamma;
    Gaussian neutron;
};

// Valleys from shallow to deep, equal and unequal widths and heights; the
// last is a case the FoM alone misreads: a narrow small peak on the tail of
// a large one, a FoM above 1 and yet a shallow valley.
const KnownCase KNOWN_CASES[] = {
    {"equal peaks, overlapping", {400.0, 60.0, 4.0}, {400.0, 75.0, 4.0}},
    {"equal heights, unequal widths", {500.0, 60.0, 3.0}, {500.0, 76.0, 6.0}},
    {"gammas twice as high", {800.0, 70.0, 5.0}, {400.0, 90.0, 5.0}},
    {"wide gammas, narrow neutrons", {300.0, 70.0, 8.0}, {600.0, 92.0, 3.0}},
    {"small neutron peak", {1000.0, 70.0, 4.0}, {120.0, 88.0, 4.0}},
    {"narrow small neutron peak on the gamma tail", {3000.0, 70.0, 3.0}, {400.0, 80.0, 1.0}},
};

TEST(FitMeasures, PeakToValleyAndCrossingOfKnownGaussiansWithinTwoPercent)
{
    for (const KnownCase& c : KNOWN_CASES) {
        SCOPED_TRACE(c.what);
        const FomResult r = fit_figure_of_merit(exact_histogram(c.gamma, c.neutron));
        ASSERT_EQ(r.status, FOM_OK) << fom_status_text(r.status);

        // The valley by brute force over a fine grid between the means.
        double valley = INFINITY;
        for (int i = 0; i <= 100000; i++)
            valley = std::fmin(valley, sum_at(c.gamma, c.neutron,
                                              c.gamma.mean + (c.neutron.mean - c.gamma.mean) * i / 100000.0));
        const double exact_pv = std::fmin(c.gamma.height, c.neutron.height) / valley;
        EXPECT_NEAR(r.peak_to_valley, exact_pv, 0.02 * exact_pv);

        const double exact_line = exact_crossing(c.gamma, c.neutron);
        double line;
        ASSERT_TRUE(gaussian_crossing(r.gamma, r.neutron, &line));
        EXPECT_NEAR(line, exact_line, 0.02 * exact_line);
        // Not just near: the fitted Gaussians are equal there.
        const double sg = r.gamma.fwhm / FWHM_PER_SIGMA, sn = r.neutron.fwhm / FWHM_PER_SIGMA;
        EXPECT_NEAR(r.gamma.height * std::exp(-0.5 * std::pow((line - r.gamma.mean) / sg, 2)),
                    r.neutron.height * std::exp(-0.5 * std::pow((line - r.neutron.mean) / sn, 2)),
                    1e-6 * r.gamma.height);
    }
    // The FoM alone cannot tell the last case's shallow valley.
    const FomResult last = fit_figure_of_merit(exact_histogram(KNOWN_CASES[5].gamma, KNOWN_CASES[5].neutron));
    EXPECT_GT(last.fom, 1.0);
    EXPECT_LT(last.peak_to_valley, 5.0);
}

// Poisson samples of the same two Gaussians with different seeds: the
// stated uncertainty must describe the spread of the FoM between them, and
// chi2/ndf must sit near 1 for a fit that describes its data.
TEST(FitMeasures, FomUncertaintyCoversTheSpreadOverTwentySampleSets)
{
    constexpr int SETS = 20;
    const double mean_g = 70.0, sigma_g = 4.0, mean_n = 88.0, sigma_n = 5.0;
    const int pulses_g = 6000, pulses_n = 3000;
    const double true_fom = (mean_n - mean_g) / (FWHM_PER_SIGMA * (sigma_g + sigma_n));
    std::vector<FomResult> results;
    for (int seed = 1; seed <= SETS; seed++) {
        std::mt19937_64 rng(static_cast<unsigned>(seed));
        std::normal_distribution<double> gamma(mean_g, sigma_g), neutron(mean_n, sigma_n);
        RatioHistogram h{};
        h.full_scale = 256.0;
        for (int k = 0; k < pulses_g + pulses_n; k++) {
            const double ratio = k < pulses_g ? gamma(rng) : neutron(rng);
            int bin;
            if (ratio_histogram_bin(static_cast<float>(ratio), h.full_scale, &bin)) {
                h.counts[bin]++;
                h.entries++;
            }
        }
        results.push_back(fit_figure_of_merit(h));
        ASSERT_EQ(results.back().status, FOM_OK) << "seed " << seed;
    }
    double sum = 0.0, squares = 0.0, stated = 0.0, chi2 = 0.0;
    for (const FomResult& r : results) {
        sum += r.fom;
        squares += r.fom * r.fom;
        stated += r.fom_error;
        chi2 += r.chi2_ndf;
        EXPECT_FALSE(fom_fit_is_poor(r)) << r.chi2_ndf;
    }
    const double mean = sum / SETS;
    const double spread = std::sqrt((squares - SETS * mean * mean) / (SETS - 1));
    stated /= SETS;
    int within = 0;
    for (const FomResult& r : results)
        if (std::fabs(r.fom - true_fom) <= r.fom_error)
            within++;
    // About 68 % within one standard uncertainty: 9 to 18 of 20 holds for
    // a right uncertainty with more than 97 % probability.
    EXPECT_GE(within, 9) << "stated " << stated << ", spread " << spread;
    EXPECT_LE(within, 18) << "stated " << stated << ", spread " << spread;
    EXPECT_NEAR(stated, spread, 0.4 * spread);
    EXPECT_NEAR(chi2 / SETS, 1.0, 0.25);
}

// A peak that is not one Gaussian, a narrow spike on a broad hump, is
// flagged: its fit's chi2/ndf is far from 1.
TEST(FitMeasures, SpikeOnHumpIsFlaggedAsPoorFit)
{
    RatioHistogram h = exact_histogram({800.0, 60.0, 3.0}, {150.0, 85.0, 5.0});
    const RatioHistogram spike = exact_histogram({1e-9, 10.0, 1.0}, {900.0, 92.0, 0.4});
    for (int i = 0; i < RATIO_HISTOGRAM_BINS; i++) {
        h.counts[i] += spike.counts[i];
        h.entries += spike.counts[i];
    }
    const FomResult r = fit_figure_of_merit(h);
    ASSERT_EQ(r.status, FOM_OK);
    EXPECT_TRUE(fom_fit_is_poor(r)) << r.chi2_ndf;
    EXPECT_GT(r.fom_error, 0.0);
}

class SeparationTest : public TremolaTest {
protected:
    int next_pulse = 0;
    void add(float volts, float ratio, int count = 1)
    {
        for (int i = 0; i < count; i++) {
            app.pulse_max[next_pulse] = volts;
            app.pulse_ratio[next_pulse] = ratio;
            next_pulse++;
        }
    }
};

// The bands' histograms hold exactly the pulses the single band's histogram
// takes for the same edges, and the heat map every good pulse with a ratio.
TEST_F(SeparationTest, BandHistogramsTakeThePulsesTheSingleBandTakes)
{
    const BandEdges edges{3, {0.125, 0.25, 0.5, 1.8}};  // edges a float holds exactly
    add(0.2f, 50.0f);
    add(0.25f, 60.0f);                         // on an edge: the lower band
    add(std::nextafter(0.25f, 1.0f), 70.0f);
    add(0.125f, 75.0f);                        // on the lowest edge: in no band, in the heat map
    add(0.05f, 80.0f);
    add(1.79f, 90.0f, 3);
    add(AMPLITUDE_LIMIT, 90.0f);               // bad
    add(0.5f, 0.0f);                           // no ratio
    add(0.5f, std::nanf(""));
    add(0.5f, 256.0f);                         // the full scale: last bin, band 1
    static SeparationHistograms h;
    fill_separation_histograms(edges, 2, &h);
    RatioHistogram from_bands, single;
    int heat = 0;
    for (const auto& column : h.heat_map)
        for (int c : column)
            heat += c;
    EXPECT_EQ(heat, 9);
    const int expected[3] = {2, 2, 3};
    for (int b = 0; b < 3; b++) {
        band_ratio_histogram(h, b, &from_bands);
        fill_ratio_histogram({edges.volts[b], edges.volts[b + 1]}, 2, &single);
        EXPECT_EQ(from_bands.entries, expected[b]) << "band " << b;
        EXPECT_EQ(from_bands.entries, single.entries) << "band " << b;
        for (int i = 0; i < RATIO_HISTOGRAM_BINS; i++)
            ASSERT_EQ(from_bands.counts[i], single.counts[i]) << "band " << b << " bin " << i;
    }
}

TEST(SeparationLineTest, RunsThroughItsPointsAndFlatBeyond)
{
    const SeparationLine line{3, {0.1, 0.3, 0.7}, {80.0, 84.0, 82.0}};
    const struct {
        double volts, ratio;
    } cases[] = {{0.0, 80.0}, {0.1, 80.0}, {0.2, 82.0}, {0.3, 84.0}, {0.5, 83.0}, {0.7, 82.0}, {1.79, 82.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(separation_line_at(line, c.volts), c.ratio, 1e-12) << c.volts;

    const struct {
        float volts, ratio;
        PulseClass expected;
    } pulses[] = {
        {0.2f, 82.5f, PULSE_NEUTRON}, {0.2f, 81.5f, PULSE_GAMMA},   {0.05f, 80.0f, PULSE_GAMMA},  // on the line
        {1.5f, 82.1f, PULSE_NEUTRON}, {AMPLITUDE_LIMIT, 90.0f, PULSE_UNCLASSIFIED},
        {0.5f, 0.0f, PULSE_UNCLASSIFIED}, {0.5f, INFINITY, PULSE_UNCLASSIFIED},
        {std::nanf(""), 90.0f, PULSE_UNCLASSIFIED},
    };
    for (const auto& p : pulses)
        EXPECT_EQ(classify_pulse(p.volts, p.ratio, line), p.expected) << p.volts << " V, ratio " << p.ratio;
    EXPECT_EQ(classify_pulse(0.5f, 90.0f, SeparationLine{}), PULSE_UNCLASSIFIED);
}

// Two bands of known Gaussians: the line passes through each band's crossing,
// the counts follow it, a band without two peaks still gets counted by the
// line of the others, and the tables say so in their files.
TEST_F(SeparationTest, BandsGiveTheLineTheCountsAndTheirTables)
{
    std::mt19937_64 rng(7);
    std::normal_distribution<double> unit(0.0, 1.0);
    const auto gaussian_pulses = [&](float volts, double mean, double sigma, int count) {
        for (int i = 0; i < count; i++)
            add(volts, static_cast<float>(mean + sigma * unit(rng)));
    };
    gaussian_pulses(0.15f, 70.0, 5.0, 6000);
    gaussian_pulses(0.15f, 90.0, 5.0, 3000);
    gaussian_pulses(0.5f, 72.0, 3.0, 6000);
    gaussian_pulses(0.5f, 94.0, 3.0, 3000);
    add(1.0f, 80.0f, 50);  // too few for a FoM
    static SeparationHistograms h;
    fill_separation_histograms(BandEdges{3, {0.1, 0.2, 0.8, 1.2}}, 2, &h);
    static Separation s;
    separate_bands(h, &s);
    ASSERT_EQ(s.count, 3);
    ASSERT_EQ(s.line.points, 2);
    EXPECT_TRUE(s.bands[0].has_crossing && s.bands[1].has_crossing);
    EXPECT_FALSE(s.bands[2].has_crossing);
    EXPECT_EQ(s.bands[2].fit.status, FOM_TOO_FEW_PULSES);
    for (int b = 0; b < 2; b++) {
        const BandSeparation& band = s.bands[b];
        EXPECT_GT(band.line, band.fit.gamma.mean);
        EXPECT_LT(band.line, band.fit.neutron.mean);
        // Equal widths and a 2:1 height ratio: the crossing lies ln 2 sigma^2 / distance past the middle.
        const double sigma = b == 0 ? 5.0 : 3.0, distance = 20.0 + 2.0 * b;
        const double middle = (b == 0 ? 80.0 : 83.0) + std::log(2.0) * sigma * sigma / distance;
        EXPECT_NEAR(band.line, middle, 0.3);
        EXPECT_NEAR(static_cast<double>(band.neutrons), 3000.0 - band.neutrons_as_gammas + band.gammas_as_neutrons,
                    100.0);
    }
    EXPECT_NEAR(s.bands[0].gammas_as_neutrons, 6000.0 * gsl_cdf_ugaussian_Q((s.bands[0].line - 70.0) / 5.0), 40.0);
    EXPECT_EQ(s.bands[2].gammas, 50);  // 80 lies below the flat line beyond the last point
    EXPECT_EQ(s.bands[2].neutrons, 0);
    EXPECT_EQ(s.gammas + s.neutrons, 18050);

    // Histograms of two parts of the pulses add up to the same result.
    static SeparationHistograms part;
    clear_separation_histograms(h.edges, 2, &part);
    static SeparationHistograms whole;
    clear_separation_histograms(h.edges, 2, &whole);
    for (int k = 0; k < next_pulse; k++)
        add_pulse_to_histograms(app.pulse_max[k], app.pulse_ratio[k], k % 3 == 0 ? &part : &whole);
    add_separation_histograms(part, &whole);
    static Separation merged;
    separate_bands(whole, &merged);
    EXPECT_EQ(merged.bands[0].fit.fom, s.bands[0].fit.fom);
    EXPECT_EQ(merged.bands[1].neutrons, s.bands[1].neutrons);
    EXPECT_EQ(merged.line.ratio[1], s.line.ratio[1]);

    // Pulse by pulse the rule agrees with the histogram's counts but for the
    // few pulses in the bins the line passes through.
    long long by_pulse[3] = {};
    for (int k = 0; k < next_pulse; k++)
        if (classify_pulse(app.pulse_max[k], app.pulse_ratio[k], s.line) == PULSE_NEUTRON)
            by_pulse[app.pulse_max[k] < 0.2f ? 0 : app.pulse_max[k] < 0.8f ? 1 : 2]++;
    for (int b = 0; b < 3; b++)
        EXPECT_NEAR(static_cast<double>(by_pulse[b]), static_cast<double>(s.bands[b].neutrons), 60.0) << b;

    const AmplitudeUnit volts{0, 0.0, 0.0};
    ASSERT_TRUE(write_fom_bands_csv(s, volts, FOM_BANDS_FILE));
    ASSERT_TRUE(write_separation_csv(s, volts, SEPARATION_FILE));
    std::istringstream bands(read_file(FOM_BANDS_FILE));
    std::string line;
    std::getline(bands, line);
    EXPECT_EQ(line, "min_volts,max_volts,pulses,mu_gamma,fwhm_gamma,mu_neutron,fwhm_neutron,fom,fom_error,"
                    "peak_to_valley,chi2_ndf,status");
    std::getline(bands, line);
    EXPECT_EQ(line.rfind("0.100000,0.200000,9000,", 0), 0u) << line;
    std::getline(bands, line);
    std::getline(bands, line);
    EXPECT_EQ(line, "0.800000,1.200000,50,,,,,,,,,too few pulses in the amplitude band for a ratio distribution");
    const std::string separation = read_file(SEPARATION_FILE);
    EXPECT_EQ(separation.rfind("min_volts,max_volts,line,gammas,neutrons,gammas_as_neutrons,neutrons_as_gammas\n",
                               0),
              0u);
    EXPECT_NE(separation.find("\n0.800000,1.200000,"), std::string::npos);
    EXPECT_NE(separation.find(",50,0,,\ntotal,,,"), std::string::npos) << separation;

    // keVee: the edges in the unit, the header names it.
    ASSERT_TRUE(write_fom_bands_csv(s, AmplitudeUnit{1, 1000.0, 5.0}, FOM_BANDS_FILE));
    EXPECT_EQ(read_file(FOM_BANDS_FILE).rfind("min_kevee,max_kevee,pulses,", 0), 0u);
    EXPECT_NE(read_file(FOM_BANDS_FILE).find("\n105.000000,205.000000,9000,"), std::string::npos);
}

// The sample set with photoelectron statistics, checked against its truth
// table: separation improves with amplitude, the line lies between the
// peaks, and the share the line gets right is, within a point, the share
// the fitted shapes predict. (Below 50 mV, where the baseline noise is a
// twentieth of the pulse, the ratios' tails outgrow the shapes, so the
// bands start at 50 mV.)
TEST_F(SeparationTest, LineClassifiesTheSampleSetAsItsFittedShapesPredict)
{
    const std::string maker = sample_maker_path();
    if (maker.empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    const std::string command =
        "\"" + maker + "\" --out . --no-records --cache --truth --photostatistics --seed 1 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    capture_console();
    ASSERT_EQ(load_pulse_cache(), 1);
    take_console();
    std::vector<char> neutron;
    std::ifstream truth("data/truth.csv");
    std::string line;
    std::getline(truth, line);
    ASSERT_EQ(line, "pulse,class");
    while (std::getline(truth, line)) {
        const std::size_t comma = line.find(',');
        ASSERT_EQ(std::stoi(line.substr(0, comma)), static_cast<int>(neutron.size()));
        neutron.push_back(line.substr(comma + 1) == "neutron");
    }
    ASSERT_EQ(neutron.size(), static_cast<std::size_t>(PULSE_COUNT));

    measure_pulses(START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER);
    static SeparationHistograms h;
    const BandEdges edges{5, {0.05, 0.1, 0.2, 0.4, 0.8, 1.8}};
    fill_separation_histograms(edges, START_RATIO_MULTIPLIER, &h);
    static Separation s;
    separate_bands(h, &s);
    ASSERT_EQ(s.line.points, 5);
    EXPECT_GT(s.bands[4].fit.fom, s.bands[0].fit.fom);
    for (int b = 0; b < s.count; b++) {
        const BandSeparation& band = s.bands[b];
        SCOPED_TRACE("band " + std::to_string(b));
        ASSERT_TRUE(band.has_crossing);
        if (b > 0) {
            EXPECT_GT(band.fit.fom, s.bands[b - 1].fit.fom - 2.0 * band.fit.fom_error);
        }
        EXPECT_GT(band.line, band.fit.gamma.mean);
        EXPECT_LT(band.line, band.fit.neutron.mean);
        int right = 0, total = 0;
        for (int k = 0; k < PULSE_COUNT; k++) {
            const float max = app.pulse_max[k];
            if (!(max > band.band.min_volts && max <= band.band.max_volts))
                continue;
            const PulseClass c = classify_pulse(max, app.pulse_ratio[k], s.line);
            if (c == PULSE_UNCLASSIFIED)
                continue;
            total++;
            right += (c == PULSE_NEUTRON) == (neutron[k] != 0);
        }
        const double width = band.fit.bin_width;
        const double predicted = 1.0 - (band.gammas_as_neutrons + band.neutrons_as_gammas) /
                                           (peak_pulses(band.fit.gamma, width) + peak_pulses(band.fit.neutron, width));
        EXPECT_NEAR(static_cast<double>(right) / total, predicted, 0.01) << right << " of " << total;
    }
}

}  // namespace

// A measurement long enough to fill a bin stops its counts at INT_MAX
// instead of wrapping them to negative counts the fit would take.
TEST(SeparationHistogramsTest, CountsSaturateInsteadOfWrapping)
{
    BandEdges edges{};
    edges.count = 1;
    edges.volts[0] = 0.1;
    edges.volts[1] = 1.0;
    static SeparationHistograms a, b;
    clear_separation_histograms(edges, 2, &a);
    clear_separation_histograms(edges, 2, &b);
    for (int s = 0; s < BAND_SLICES; s++)
        a.slices[0][s][10] = INT_MAX - 1;
    a.heat_map[5][10] = INT_MAX;
    b.slices[0][0][10] = 5;
    b.heat_map[5][10] = 1;
    add_separation_histograms(b, &a);
    EXPECT_EQ(a.slices[0][0][10], INT_MAX);
    EXPECT_EQ(a.heat_map[5][10], INT_MAX);
    add_pulse_to_histograms(0.5f, a.full_scale * 10.5 / RATIO_HISTOGRAM_BINS, &a);
    static RatioHistogram h;
    band_ratio_histogram(a, 0, &h);
    EXPECT_EQ(h.counts[10], INT_MAX);
    EXPECT_EQ(h.entries, INT_MAX);
}
