// The figure of merit: recovery of known peaks, the amplitude band and the
// histogram's edges, the refusals, invariance to the multiplier, the scan on
// the sample data set and its CSV table.
#include <gsl/gsl_cdf.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "analysis/analysis.h"
#include "analysis/figure_of_merit.h"
#include "batch/fom_scan.h"
#include "core/app_state.h"
#include "input/pulse_cache.h"
#include "support/test_support.h"

namespace {

constexpr float IN_BAND_VOLTS = 0.5f;
const AmplitudeBand DEFAULT_BAND{DEFAULT_BAND_MIN_VOLTS, DEFAULT_BAND_MAX_VOLTS};

struct Peak {
    double mean;   // ratio units
    double sigma;  // ratio units
    int pulses;
};

class FigureOfMeritTest : public TremolaTest {
protected:
    int next_pulse = 0;

    // Pulses whose ratios follow a Gaussian exactly: the ratio of pulse i
    // is the quantile (i + 0.5) / n, so the histogram has the shape without
    // sampling noise and a fit error shows as it is.
    void add_gaussian(const Peak& peak, float volts = IN_BAND_VOLTS)
    {
        for (int i = 0; i < peak.pulses; i++) {
            ASSERT_LT(next_pulse, PULSE_COUNT);
            const double q = gsl_cdf_ugaussian_Pinv((i + 0.5) / peak.pulses);
            app.pulse_ratio[next_pulse] = static_cast<float>(peak.mean + peak.sigma * q);
            app.pulse_max[next_pulse] = volts;
            next_pulse++;
        }
    }
    void add_pulses(int count, float ratio, float volts)
    {
        for (int i = 0; i < count; i++) {
            app.pulse_ratio[next_pulse] = ratio;
            app.pulse_max[next_pulse] = volts;
            next_pulse++;
        }
    }

    // The sample maker's data set, loaded from its cache as start-up does.
    bool load_sample_set(int seed)
    {
        const std::string maker = sample_maker_path();
        if (maker.empty())
            return false;
        const std::string command =
            "\"" + maker + "\" --out . --no-records --cache --seed " + std::to_string(seed) + " > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        capture_console();
        EXPECT_EQ(load_pulse_cache(), 1);
        take_console();
        app.measurement_range = DEFAULT_MEASUREMENT_RANGE;
        return true;
    }
};

double expected_fom(const Peak& gamma, const Peak& neutron)
{
    return std::fabs(neutron.mean - gamma.mean) / (FWHM_PER_SIGMA * (gamma.sigma + neutron.sigma));
}

TEST_F(FigureOfMeritTest, RecoversKnownPeaksWithinTwoPercent)
{
    struct Case {
        const char* what;
        int multiplier;
        Peak gamma;
        Peak neutron;
    };
    const Case cases[] = {
        {"clear separation, 65/35", 2, {60.0, 3.0, 13000}, {90.0, 4.0, 7000}},
        {"overlapping, FoM near 1", 2, {60.0, 4.0, 12000}, {80.0, 5.0, 8000}},
        {"equal shares, wide neutron peak", 2, {100.0, 3.0, 10000}, {140.0, 8.0, 10000}},
        {"multiplier 16, bins of two rows", 16, {500.0, 20.0, 13000}, {700.0, 30.0, 7000}},
        {"multiplier 1, peaks four bins wide", 1, {30.0, 0.5, 13000}, {40.0, 0.6, 7000}},
        {"small neutron share", 2, {60.0, 3.0, 18000}, {90.0, 3.0, 2000}},
    };
    // Both fits take a Gaussian for what it is (the skew-normal shape with a
    // skew near 0).
    for (const Case& c : cases) {
        for (const FitModel model : {FIT_SKEW_NORMAL, FIT_GAUSS}) {
            SCOPED_TRACE(std::string(c.what) + ", " + fit_model_name(model));
            reset_app_state();
            next_pulse = 0;
            add_gaussian(c.gamma);
            add_gaussian(c.neutron);
            const FomResult r = measure_figure_of_merit(DEFAULT_BAND, c.multiplier, model);
            ASSERT_EQ(r.status, FOM_OK) << fom_status_text(r.status);
            EXPECT_EQ(r.model, model);
            EXPECT_EQ(r.pulses, c.gamma.pulses + c.neutron.pulses);
            const double fom = expected_fom(c.gamma, c.neutron);
            EXPECT_NEAR(r.fom, fom, 0.02 * fom);
            EXPECT_NEAR(r.gamma.mean, c.gamma.mean, 0.01 * c.gamma.sigma + 1e-9);
            EXPECT_NEAR(r.neutron.mean, c.neutron.mean, 0.02 * c.neutron.sigma + 1e-9);
            EXPECT_NEAR(r.gamma.fwhm, FWHM_PER_SIGMA * c.gamma.sigma, 0.03 * FWHM_PER_SIGMA * c.gamma.sigma);
            EXPECT_NEAR(r.neutron.fwhm, FWHM_PER_SIGMA * c.neutron.sigma, 0.03 * FWHM_PER_SIGMA * c.neutron.sigma);
        }
    }
}

// A peak that is not one Gaussian, a narrow spike on a broad hump (as the
// sample set's neutrons show at some tail starts when the maximum falls on
// one sample or the next): each fit's shape must describe all of its
// pulses, not the spike alone, which would overstate the FoM several times.
// The Gaussian's mean is the pulses' mean; the skew-normal shape leans
// towards the spike, so its mode lies nearer to it, but its own mean,
// location + scale * sqrt(2/pi) * skew / sqrt(1 + skew^2), is the pulses'.
TEST_F(FigureOfMeritTest, PeakOfSpikeOnHumpIsFittedAsAWhole)
{
    const Peak gamma{60.0, 3.0, 13000}, hump{85.0, 5.0, 4000}, spike{92.0, 0.8, 3000};
    add_gaussian(gamma);
    add_gaussian(hump);
    add_gaussian(spike);
    const double pulses = hump.pulses + spike.pulses;
    const double mean = (hump.mean * hump.pulses + spike.mean * spike.pulses) / pulses;
    const double variance = (hump.pulses * (hump.sigma * hump.sigma + (hump.mean - mean) * (hump.mean - mean)) +
                             spike.pulses * (spike.sigma * spike.sigma + (spike.mean - mean) * (spike.mean - mean))) /
                            pulses;
    for (const FitModel model : {FIT_GAUSS, FIT_SKEW_NORMAL}) {
        SCOPED_TRACE(fit_model_name(model));
        const FomResult r = measure_figure_of_merit(DEFAULT_BAND, 2, model);
        ASSERT_EQ(r.status, FOM_OK);
        EXPECT_NEAR(r.gamma.fwhm, FWHM_PER_SIGMA * gamma.sigma, 0.03 * FWHM_PER_SIGMA * gamma.sigma);
        const FittedPeak& n = r.neutron;
        const double shape_mean =
            n.location + n.scale * std::sqrt(2.0 / M_PI) * n.skew / std::sqrt(1.0 + n.skew * n.skew);
        EXPECT_NEAR(shape_mean, mean, 0.5 * std::sqrt(variance));
        EXPECT_GT(n.mean, hump.mean);
        EXPECT_LT(n.mean, spike.mean + spike.sigma);
        EXPECT_NEAR(n.fwhm, FWHM_PER_SIGMA * std::sqrt(variance), 0.3 * FWHM_PER_SIGMA * std::sqrt(variance));
        const double whole = (mean - gamma.mean) / (FWHM_PER_SIGMA * (gamma.sigma + std::sqrt(variance)));
        EXPECT_NEAR(r.fom, whole, 0.3 * whole);
    }
}

TEST_F(FigureOfMeritTest, RefusesDistributionsWithoutTwoPeaks)
{
    struct Case {
        const char* what;
        Peak first;
        Peak second;
        FomStatus status;
    };
    const Case cases[] = {
        {"one peak", {80.0, 5.0, 20000}, {0, 0, 0}, FOM_NO_TWO_PEAKS},
        {"two peaks one sigma apart merge into one", {80.0, 5.0, 10000}, {85.0, 5.0, 10000}, FOM_NO_TWO_PEAKS},
        {"a second peak of one percent is no peak", {80.0, 3.0, 19800}, {120.0, 3.0, 200}, FOM_NO_TWO_PEAKS},
        {"too few pulses", {60.0, 3.0, 50}, {90.0, 3.0, 40}, FOM_TOO_FEW_PULSES},
        {"no pulses at all", {0, 0, 0}, {0, 0, 0}, FOM_TOO_FEW_PULSES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_app_state();
        next_pulse = 0;
        add_gaussian(c.first);
        add_gaussian(c.second);
        const FomResult r = measure_figure_of_merit(DEFAULT_BAND, 2);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.fom, 0.0);
        EXPECT_STRNE(fom_status_text(r.status), "");
    }

    // A flat distribution has no peak at all.
    reset_app_state();
    for (int k = 0; k < PULSE_COUNT; k++) {
        app.pulse_ratio[k] = 50.0f + 100.0f * (k + 0.5f) / PULSE_COUNT;
        app.pulse_max[k] = IN_BAND_VOLTS;
    }
    EXPECT_EQ(measure_figure_of_merit(DEFAULT_BAND, 2).status, FOM_NO_TWO_PEAKS);
}

// Only good pulses inside the band count, and only those with a ratio: a
// third peak of pulses outside the band, bad pulses and pulses without a
// ratio change nothing.
TEST_F(FigureOfMeritTest, CountsOnlyGoodPulsesWithARatioInsideTheBand)
{
    const Peak gamma{60.0, 3.0, 9000}, neutron{90.0, 4.0, 5000};
    add_gaussian(gamma);
    add_gaussian(neutron);
    const FomResult clean = measure_figure_of_merit(DEFAULT_BAND, 2);
    ASSERT_EQ(clean.status, FOM_OK);

    add_gaussian({150.0, 3.0, 2500}, 0.08f);             // below the band
    add_gaussian({170.0, 3.0, 1500}, AMPLITUDE_LIMIT);   // bad pulses
    add_pulses(500, 200.0f, 1.9f);                       // bad pulses above the limit
    add_pulses(1000, 0.0f, IN_BAND_VOLTS);               // no ratio
    add_pulses(500, std::nanf(""), IN_BAND_VOLTS);       // no bin
    const FomResult r = measure_figure_of_merit(DEFAULT_BAND, 2);
    ASSERT_EQ(r.status, FOM_OK);
    EXPECT_EQ(r.pulses, gamma.pulses + neutron.pulses);
    EXPECT_EQ(r.fom, clean.fom);

    // The band's edges: above the lower one, up to and with the upper one.
    RatioHistogram h;
    reset_app_state();
    next_pulse = 0;
    add_pulses(1, 10.0f, 0.2f);
    add_pulses(1, 10.0f, 0.3f);
    add_pulses(1, 10.0f, std::nextafter(0.3f, 1.0f));
    fill_ratio_histogram({0.2, 0.3}, 2, &h);
    EXPECT_EQ(h.entries, 1);
}

TEST_F(FigureOfMeritTest, HistogramSpansTheWholeRatioScale)
{
    struct Case {
        int multiplier;
        float ratio;
        int bin;  // -1: not counted
    };
    const Case cases[] = {
        {2, 256.0f, RATIO_HISTOGRAM_BINS - 1},  // the full scale: the tail took every sample
        {2, 255.99f, RATIO_HISTOGRAM_BINS - 1},
        {2, 0.25f, 1},                            // a quarter of a row per bin at multiplier 2
        {2, 0.2499f, 0},
        {16, 2.0f, 1},                            // two rows per bin at multiplier 16
        {1, 64.0f, RATIO_HISTOGRAM_BINS / 2},
        {2, 0.0f, -1},                            // no ratio
        {2, -1.0f, -1},
        {2, 300.0f, -1},                          // beyond the scale
        {2, INFINITY, -1},
    };
    for (const Case& c : cases) {
        reset_app_state();
        app.pulse_ratio[0] = c.ratio;
        app.pulse_max[0] = IN_BAND_VOLTS;
        RatioHistogram h;
        fill_ratio_histogram(DEFAULT_BAND, c.multiplier, &h);
        EXPECT_EQ(h.full_scale, c.multiplier * 128.0);
        EXPECT_EQ(h.entries, c.bin < 0 ? 0 : 1) << "ratio " << c.ratio;
        if (c.bin >= 0) {
            EXPECT_EQ(h.counts[c.bin], 1) << "ratio " << c.ratio;
        }
    }
}

// The FoM is a ratio of ratio differences: the multiplier scales the peaks'
// means and widths alike and leaves it unchanged.
TEST_F(FigureOfMeritTest, FomDoesNotDependOnTheMultiplier)
{
    if (!load_sample_set(3))
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    measure_pulses(START_INTEGRATION_OFFSET, 2);
    const FomResult base = measure_figure_of_merit(DEFAULT_BAND, 2);
    ASSERT_EQ(base.status, FOM_OK);
    for (int multiplier : {1, 4, 16}) {
        measure_pulses(START_INTEGRATION_OFFSET, multiplier);
        const FomResult r = measure_figure_of_merit(DEFAULT_BAND, multiplier);
        ASSERT_EQ(r.status, FOM_OK) << "multiplier " << multiplier;
        EXPECT_NEAR(r.fom, base.fom, 1e-9 * base.fom) << "multiplier " << multiplier;
        EXPECT_NEAR(r.gamma.mean, base.gamma.mean * multiplier / 2, 1e-6 * multiplier);
        EXPECT_NEAR(r.neutron.fwhm, base.neutron.fwhm * multiplier / 2, 1e-6 * multiplier);
    }
    // Other multipliers round some ratios to the other side of a bin edge.
    for (int multiplier : {3, 7}) {
        measure_pulses(START_INTEGRATION_OFFSET, multiplier);
        const FomResult r = measure_figure_of_merit(DEFAULT_BAND, multiplier);
        ASSERT_EQ(r.status, FOM_OK) << "multiplier " << multiplier;
        EXPECT_NEAR(r.fom, base.fom, 0.01 * base.fom) << "multiplier " << multiplier;
    }
}

// The sample maker's pulse model (tools/make_sample_data.cpp): 2.5 ns per
// sample, a rise of 2.5 ns, fast and slow decays of 4 and 50 ns, slow
// fractions 0.10 (gamma) and 0.30 (neutron) spread by +-2.5 %, the pulse
// starting 18 to 19 samples into a record of 83 samples, smoothed over three
// samples by the import.
constexpr double NS_PER_SAMPLE = 2.5, TAU_RISE = 2.5, TAU_FAST = 4.0, TAU_SLOW = 50.0;
constexpr double SLOW_FRACTION_GAMMA = 0.10, SLOW_FRACTION_NEUTRON = 0.30, SLOW_FRACTION_SPREAD = 0.05;
constexpr double START_SAMPLE = 18.0;
constexpr int RECORD_SAMPLES = 83;
constexpr int MODEL_STEPS = 100;  // start phases, and slow fractions, per class

// Fills PulseStore with noiseless model pulses of 0.4 V, gammas in the
// first half: every combination of MODEL_STEPS start phases and slow
// fractions across their spreads.
void fill_model_pulses()
{
    for (int k = 0; k < PULSE_COUNT; k++) {
        const bool neutron = k >= PULSE_COUNT / 2;
        const int i = k % (PULSE_COUNT / 2);
        const double phase = (i / MODEL_STEPS + 0.5) / MODEL_STEPS;
        const double spread = (i % MODEL_STEPS + 0.5) / MODEL_STEPS - 0.5;
        const double slow = (neutron ? SLOW_FRACTION_NEUTRON : SLOW_FRACTION_GAMMA) * (1.0 + SLOW_FRACTION_SPREAD * spread);
        double shape[RECORD_SAMPLES], peak = 0.0;
        for (int j = 0; j < RECORD_SAMPLES; j++) {
            const double t = (j - START_SAMPLE - phase) * NS_PER_SAMPLE;
            shape[j] = t > 0.0 ? (1.0 - std::exp(-t / TAU_RISE)) *
                                     ((1.0 - slow) * std::exp(-t / TAU_FAST) + slow * std::exp(-t / TAU_SLOW))
                               : 0.0;
            peak = std::fmax(peak, shape[j]);
        }
        float* p = &app.PulseStore[k * SAMPLES_PER_PULSE];
        for (int j = 0; j < SAMPLES_PER_PULSE; j++)
            p[j] = j < RECORD_SAMPLES ? static_cast<float>(IN_BAND_VOLTS * shape[j] / peak) : 0.0f;
        float smoothed[SAMPLES_PER_PULSE];
        for (int j = 2; j <= 97; j++)
            smoothed[j] = static_cast<float>((static_cast<double>(p[j - 1]) + p[j] + p[j + 1]) / 3.0);
        for (int j = 2; j <= 97; j++)
            p[j] = smoothed[j];
    }
}

// The FoM of the noiseless model at a tail start, from the mean and the
// standard deviation of each class's ratios.
double model_fom(int integration_offset)
{
    measure_pulses(integration_offset, START_RATIO_MULTIPLIER);
    double mean[2] = {0.0, 0.0}, squares[2] = {0.0, 0.0};
    const int half = PULSE_COUNT / 2;
    for (int k = 0; k < PULSE_COUNT; k++) {
        mean[k / half] += app.pulse_ratio[k];
        squares[k / half] += static_cast<double>(app.pulse_ratio[k]) * app.pulse_ratio[k];
    }
    double sd[2];
    for (int c = 0; c < 2; c++) {
        mean[c] /= half;
        sd[c] = std::sqrt(squares[c] / half - mean[c] * mean[c]);
    }
    return (mean[1] - mean[0]) / (FWHM_PER_SIGMA * (sd[0] + sd[1]));
}

// Where the best tail start must lie, from the model, in two ways.
// 1. From the decay constants alone:
//  - The pulse (1 - e^(-t/rise)) e^(-t/fast) peaks at t_peak = rise ln(1 + fast/rise).
//  - A tail that still holds much fast light measures the pulse's height,
//    not its shape. The gamma's fast light, (1 - 0.10) e^(-t/fast), falls
//    below its slow light, 0.10 e^(-t/slow), at
//    t_cross = ln(0.9 / 0.1) / (1/fast - 1/slow); a good start comes no
//    earlier, so at least ceil((t_cross - t_peak) / 2.5 ns) samples after the
//    maximum.
//  - Once the slow light has decayed by a factor e (one slow decay time
//    after the maximum) the tail holds more noise than signal: a good start
//    comes no later than slow / 2.5 ns samples after the maximum.
//  This gives 3 to 20 samples.
// 2. From noiseless model pulses run through the analysis: their FoM (from
//    the spread that start phase and slow fraction give) over the tail
//    starts has a broad maximum; the scan's best start must lie on it, where
//    the model's FoM is within 5 % of its maximum, and the measured FoM
//    there must come close to the model's, since the sample set's noise is
//    small.
TEST_F(FigureOfMeritTest, ScanOfTheSampleSetFindsTheBestTailStartWhereThePulseModelPutsIt)
{
    if (!load_sample_set(1))
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    const double t_peak = TAU_RISE * std::log(1.0 + TAU_FAST / TAU_RISE);
    const double t_cross =
        std::log((1.0 - SLOW_FRACTION_GAMMA) / SLOW_FRACTION_GAMMA) / (1.0 / TAU_FAST - 1.0 / TAU_SLOW);
    const int earliest = static_cast<int>(std::ceil((t_cross - t_peak) / NS_PER_SAMPLE));
    const int latest = static_cast<int>(TAU_SLOW / NS_PER_SAMPLE);
    ASSERT_EQ(earliest, 3);
    ASSERT_EQ(latest, 20);

    static FomScan scan;
    capture_console();
    run_fom_scan(0, 30, START_RATIO_MULTIPLIER, DEFAULT_BAND, &scan);
    const Console c = take_console();
    ASSERT_EQ(scan.count, 31);
    ASSERT_GE(scan.best, 0) << c.out << c.err;
    const FomScanRow& best = scan.rows[scan.best];
    EXPECT_GE(best.integration_offset, earliest);
    EXPECT_LE(best.integration_offset, latest);
    EXPECT_GT(best.result.fom, 1.0);
    for (int i = 0; i < scan.count; i++) {
        EXPECT_EQ(scan.rows[i].integration_offset, i);
        if (scan.rows[i].result.status == FOM_OK) {
            EXPECT_LE(scan.rows[i].result.fom, best.result.fom);
        }
    }
    const std::string best_line = "Best tail start: " + std::to_string(best.integration_offset) +
                                  " samples after the maximum, FoM ";
    EXPECT_NE(c.out.find(best_line), std::string::npos) << c.out;
    // The scan leaves the per-pulse results of its last start.
    const float last_ratio = app.pulse_ratio[0];
    measure_pulses(30, START_RATIO_MULTIPLIER);
    EXPECT_EQ(app.pulse_ratio[0], last_ratio);

    fill_model_pulses();
    double model_best = 0.0;
    int model_best_offset = -1;
    for (int offset = 0; offset <= 30; offset++) {
        const double fom = model_fom(offset);
        if (fom > model_best) {
            model_best = fom;
            model_best_offset = offset;
        }
    }
    EXPECT_GE(model_best_offset, earliest);
    EXPECT_LE(model_best_offset, latest);
    const double model_at_best = model_fom(best.integration_offset);
    EXPECT_GE(model_at_best, 0.95 * model_best)
        << "scan's best " << best.integration_offset << ", model's best " << model_best_offset;
    // The model's FoM comes from each class's standard deviation, the fit's
    // from the FWHM of a skew-normal shape, which follows the noiseless
    // phases' flat-topped, two-humped ratios only roughly: within 20 %.
    EXPECT_NEAR(best.result.fom, model_at_best, 0.2 * model_at_best);
}

TEST_F(FigureOfMeritTest, ScanTableFileHoldsEveryStartWithEmptyFieldsWhereThereIsNoFom)
{
    static FomScan scan;
    scan = FomScan{};
    scan.count = 3;
    scan.rows[0].integration_offset = 4;
    const auto result = [](FomStatus status, double mu_gamma, double fwhm_gamma, double mu_neutron,
                           double fwhm_neutron, double fom, double fom_error, double peak_to_valley,
                           double chi2_ndf) {
        FomResult r{};
        r.status = status;
        r.pulses = 1000;
        r.gamma = FittedPeak{10.0, mu_gamma, fwhm_gamma, 10.0, mu_gamma, fwhm_gamma / FWHM_PER_SIGMA, 0.0};
        r.neutron = FittedPeak{5.0, mu_neutron, fwhm_neutron, 5.0, mu_neutron, fwhm_neutron / FWHM_PER_SIGMA, 0.0};
        r.fom = fom;
        r.fom_error = fom_error;
        r.peak_to_valley = peak_to_valley;
        r.chi2_ndf = chi2_ndf;
        r.bin_width = 0.25;
        return r;
    };
    scan.rows[0].result = result(FOM_OK, 60.5, 7.25, 90.125, 9.0, 1.8125, 0.0625, 3.5, 1.25);
    scan.rows[1].integration_offset = 5;
    scan.rows[1].result = FomResult{};
    scan.rows[1].result.status = FOM_NO_TWO_PEAKS;
    scan.rows[1].result.pulses = 1000;
    scan.rows[2].integration_offset = 6;
    scan.rows[2].result = result(FOM_OK, -0.0000001, 1.0, 2.0, 3.0, 0.5, 0.125, 1e7, 4.0);
    ASSERT_TRUE(write_fom_scan_csv(scan, FOM_SCAN_FILE));
    EXPECT_EQ(read_file(FOM_SCAN_FILE),
              "offset,mu_gamma,fwhm_gamma,mu_neutron,fwhm_neutron,fom,fom_error,peak_to_valley,chi2_ndf\n"
              "4,60.500000,7.250000,90.125000,9.000000,1.812500,0.062500,3.500000,1.250000\n"
              "5,,,,,,,,\n"
              "6,-0.000000,1.000000,2.000000,3.000000,0.500000,0.125000,10000000.000000,4.000000\n");

    std::filesystem::remove_all("output");
    capture_console();
    EXPECT_FALSE(write_fom_scan_csv(scan, FOM_SCAN_FILE));
    const Console c = take_console();
    EXPECT_EQ(c.err, "Can't open output file output/fom_scan.csv!\n");
}

}  // namespace
