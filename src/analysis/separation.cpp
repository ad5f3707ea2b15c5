// The separation across amplitudes: band histograms, the line through the
// crossings of each band's fitted shapes, counts and expected misclassification.
// fill_separation_histograms reads pulse_max and pulse_ratio.
#include "analysis/separation.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_sf_erf.h>

#include <climits>
#include <cmath>

#include "core/convert.h"

namespace {

// A Gaussian of peak height h and standard deviation sigma has area h * sigma * sqrt(2 pi);
// gaussian_pulses uses this to turn a fitted height into a pulse count.
constexpr double SQRT_TWO_PI = 2.5066282746310002;
// Each bisection step halves the bracket, so 100 steps shrink it by 2^100, which is far below
// double resolution for any span between two means.
constexpr int CROSSING_BISECTIONS = 100;
// Scales the standardized distance into the argument of erfc in log_shape's skewed shape.
constexpr double SQRT_HALF = 0.70710678118654752;  // 1 / sqrt(2)

// The band of an amplitude, or -1.
int band_of(const BandEdges& edges, float amplitude)
{
    // Bands are open below and closed above, and edges.volts holds count + 1 edges. An amplitude
    // equal to the lowest edge, one beyond the highest, or NaN finds no band.
    for (int b = 0; b < edges.count; b++)
        if (amplitude > edges.volts[b] && amplitude <= edges.volts[b + 1])
            return b;
    return -1;
}

// Natural logarithm of a Gaussian of the given peak at x.
double log_gaussian(const FittedPeak& p, double x)
{
    // z is the distance from the mean in standard deviations, where sigma is fwhm /
    // FWHM_PER_SIGMA.
    const double z = (x - p.mean) / (p.fwhm / FWHM_PER_SIGMA);
    return std::log(p.height) - 0.5 * z * z;
}

// Natural logarithm of a fitted shape at x (peak_shape without the
// exponential, which underflows far out where the logarithms still compare).
double log_shape(const FittedPeak& p, double x)
{
    const double z = (x - p.location) / p.scale;
    const double u = -p.skew * z * SQRT_HALF;
    // Below u = 5, erfc is computed directly and its log taken. Above it, erfc grows tiny toward
    // underflow, so gsl_sf_log_erfc gives the logarithm without forming the value.
    return std::log(p.amplitude) - 0.5 * z * z + (u < 5.0 ? std::log(std::erfc(u)) : gsl_sf_log_erfc(u));
}

// Where the difference of two logarithmic shapes changes sign between the
// two means, by bisection; false when it does not.
template <typename LogShape>
bool crossing_between(const FittedPeak& gamma, const FittedPeak& neutron, LogShape log_of, double* ratio)
{
    double lo = gamma.mean, hi = neutron.mean;
    const double at_lo = log_of(gamma, lo) - log_of(neutron, lo);
    const double at_hi = log_of(gamma, hi) - log_of(neutron, hi);
    // The bisection needs a bracket: gamma's shape must be larger at gamma's mean and smaller at
    // neutron's mean. A NaN at either end fails both comparisons and also returns false.
    if (!(at_lo > 0.0 && at_hi < 0.0))
        return false;
    // Invariant: the difference is positive at lo and not positive at hi, so the crossing stays
    // between them.
    for (int i = 0; i < CROSSING_BISECTIONS; i++) {
        const double mid = 0.5 * (lo + hi);
        if (log_of(gamma, mid) - log_of(neutron, mid) > 0.0)
            lo = mid;
        else
            hi = mid;
    }
    *ratio = 0.5 * (lo + hi);
    return std::isfinite(*ratio);
}

// Pulses under a fitted Gaussian: its height is counts per bin.
double gaussian_pulses(const FittedPeak& p, double bin_width)
{
    // Example: height 100 counts per bin, sigma 0.05 and bin width 0.01 give 100 * 0.05 / 0.01 *
    // 2.5066, about 1253 pulses.
    return p.height * (p.fwhm / FWHM_PER_SIGMA) / bin_width * SQRT_TWO_PI;
}

}  // namespace

void clear_separation_histograms(const BandEdges& edges, int ratio_multiplier, SeparationHistograms* h)
{
    h->edges = edges;
    // The ratio histogram spans 0 to full_scale; a multiplier of 4 gives 512.
    h->full_scale = static_cast<double>(ratio_multiplier) * 128.0;
    for (auto& band : h->slices)
        for (auto& slice : band)
            for (int& c : slice)
                c = 0;
    for (auto& column : h->heat_map)
        for (int& c : column)
            c = 0;
}

// Counts stop at INT_MAX instead of wrapping: a measurement of some 10^10
// pulses could fill a bin, and a saturated count is still far beyond any fit.
static void add_count(int* into, int n)
{
    *into = n > INT_MAX - *into ? INT_MAX : *into + n;
}

void add_pulse_to_histograms(float amplitude, float ratio, SeparationHistograms* h)
{
    int bin;
    // An amplitude that fails this test, including NaN, is dropped, as is a ratio with no bin.
    // Such a pulse enters neither the heat map nor the bands.
    if (!(amplitude < AMPLITUDE_LIMIT) || !ratio_histogram_bin(ratio, h->full_scale, &bin))
        return;
    int column;
    if (truncate_to_int(static_cast<double>(amplitude) / HEAT_MAP_VOLTS_PER_COLUMN, &column) && column >= 0) {
        // Amplitudes beyond the map pile into its last column rather than being lost; the band
        // slices below are filled independently of this.
        if (column >= HEAT_MAP_COLUMNS)
            column = HEAT_MAP_COLUMNS - 1;
        add_count(&h->heat_map[column][bin], 1);
    }
    const int b = band_of(h->edges, amplitude);
    if (b < 0)
        return;
    const double lo = h->edges.volts[b], hi = h->edges.volts[b + 1];
    int slice;
    if (!truncate_to_int((amplitude - lo) / (hi - lo) * BAND_SLICES, &slice))
        return;
    if (slice < 0)
        slice = 0;
    // An amplitude exactly at the band's upper edge gives slice == BAND_SLICES and is clamped into
    // the last slice.
    if (slice >= BAND_SLICES)
        slice = BAND_SLICES - 1;
    add_count(&h->slices[b][slice][bin], 1);
}

void add_separation_histograms(const SeparationHistograms& from, SeparationHistograms* into)
{
    // All MAX_BANDS bands are merged, not only edges.count, so the worker histograms must share
    // the same edges.
    for (int b = 0; b < MAX_BANDS; b++)
        for (int s = 0; s < BAND_SLICES; s++)
            for (int i = 0; i < RATIO_HISTOGRAM_BINS; i++)
                add_count(&into->slices[b][s][i], from.slices[b][s][i]);
    for (int c = 0; c < HEAT_MAP_COLUMNS; c++)
        for (int i = 0; i < RATIO_HISTOGRAM_BINS; i++)
            add_count(&into->heat_map[c][i], from.heat_map[c][i]);
}

void fill_separation_histograms(const BandEdges& edges, int ratio_multiplier, SeparationHistograms* h)
{
    // Clearing first also sets edges and full_scale, which add_pulse_to_histograms reads.
    clear_separation_histograms(edges, ratio_multiplier, h);
    for (int k = 0; k < PULSE_COUNT; k++)
        add_pulse_to_histograms(app.pulse_max[k], app.pulse_ratio[k], h);
}

void band_ratio_histogram(const SeparationHistograms& h, int band, RatioHistogram* histogram)
{
    histogram->full_scale = h.full_scale;
    histogram->entries = 0;
    for (int i = 0; i < RATIO_HISTOGRAM_BINS; i++) {
        int sum = 0;
        for (int s = 0; s < BAND_SLICES; s++)
            add_count(&sum, h.slices[band][s][i]);
        histogram->counts[i] = sum;
        add_count(&histogram->entries, sum);
    }
}

double separation_line_at(const SeparationLine& line, double volts)
{
    if (line.points == 0)
        return 0.0;
    // Below the first point, or for NaN, the first point's ratio holds. Beyond the last point, the
    // last ratio holds.
    if (!(volts > line.volts[0]))
        return line.ratio[0];
    for (int i = 1; i < line.points; i++)
        if (volts <= line.volts[i]) {
            // Linear interpolation: with points (0.1 V, 20) and (0.3 V, 30), 0.2 V gives t = 0.5
            // and a ratio of 25.
            const double t = (volts - line.volts[i - 1]) / (line.volts[i] - line.volts[i - 1]);
            return line.ratio[i - 1] + t * (line.ratio[i] - line.ratio[i - 1]);
        }
    return line.ratio[line.points - 1];
}

PulseClass classify_pulse(float amplitude, float ratio, const SeparationLine& line)
{
    if (line.points == 0 || !(amplitude < AMPLITUDE_LIMIT) || ratio == 0.0f || !std::isfinite(ratio))
        return PULSE_UNCLASSIFIED;
    // A ratio equal to the line counts as gamma, the same rule that separate_bands applies to bin
    // centres.
    return ratio > separation_line_at(line, amplitude) ? PULSE_NEUTRON : PULSE_GAMMA;
}

bool gaussian_crossing(const FittedPeak& gamma, const FittedPeak& neutron, double* ratio)
{
    // The difference of the logarithms falls from the gamma mean to the
    // neutron mean wherever they cross there; bisection finds the point.
    return crossing_between(gamma, neutron, log_gaussian, ratio);
}

bool shape_crossing(const FomResult& fit, double* ratio)
{
    // Both models bracket between the gamma and neutron mean fields; only the logarithm used
    // differs.
    if (fit.model == FIT_GAUSS)
        return gaussian_crossing(fit.gamma, fit.neutron, ratio);
    return crossing_between(fit.gamma, fit.neutron, log_shape, ratio);
}

void predicted_misclassification(const FomResult& fit, double line, double* gammas_as_neutrons,
                                 double* neutrons_as_gammas)
{
    const FittedPeak& g = fit.gamma;
    const FittedPeak& n = fit.neutron;
    if (fit.model == FIT_GAUSS) {
        *gammas_as_neutrons =
            gaussian_pulses(g, fit.bin_width) * gsl_cdf_ugaussian_Q((line - g.mean) / (g.fwhm / FWHM_PER_SIGMA));
        *neutrons_as_gammas =
            gaussian_pulses(n, fit.bin_width) * gsl_cdf_ugaussian_P((line - n.mean) / (n.fwhm / FWHM_PER_SIGMA));
        return;
    }
    // The line itself counts as gamma: its one ratio carries no pulses.
    *gammas_as_neutrons = peak_pulses_above(g, line, fit.bin_width);
    *neutrons_as_gammas = peak_pulses_below(n, line, fit.bin_width);
}

void separate_bands(const SeparationHistograms& h, Separation* s, FitModel model)
{
    *s = Separation{};
    s->count = h.edges.count;
    RatioHistogram histogram;
    for (int b = 0; b < s->count; b++) {
        BandSeparation& band = s->bands[b];
        band.band = AmplitudeBand{h.edges.volts[b], h.edges.volts[b + 1]};
        band_ratio_histogram(h, b, &histogram);
        band.fit = fit_figure_of_merit(histogram, model);
        double crossing;
        if (band.fit.status == FOM_OK && shape_crossing(band.fit, &crossing)) {
            band.has_crossing = true;
            SeparationLine& line = s->line;
            // Only a band with a good fit and a crossing adds a point, at its centre, so points
            // follow band order and number at most count.
            line.volts[line.points] = 0.5 * (band.band.min_volts + band.band.max_volts);
            line.ratio[line.points] = crossing;
            line.points++;
            predicted_misclassification(band.fit, crossing, &band.gammas_as_neutrons, &band.neutrons_as_gammas);
        }
    }
    const double bin_width = h.full_scale / RATIO_HISTOGRAM_BINS;
    for (int b = 0; b < s->count; b++) {
        BandSeparation& band = s->bands[b];
        const double centre = 0.5 * (band.band.min_volts + band.band.max_volts);
        band.line = separation_line_at(s->line, centre);
        // Without any line point, every band's gammas and neutrons stay 0.
        if (s->line.points > 0) {
            const double slice_volts = (band.band.max_volts - band.band.min_volts) / BAND_SLICES;
            for (int slice = 0; slice < BAND_SLICES; slice++) {
                const double line = separation_line_at(s->line, band.band.min_volts + (slice + 0.5) * slice_volts);
                for (int i = 0; i < RATIO_HISTOGRAM_BINS; i++) {
                    const int count = h.slices[b][slice][i];
                    // Each bin's centre is compared with the line at its slice's centre. Example:
                    // bin width 2, i = 10 gives a centre of 21, and a line at 21 counts it as
                    // gamma.
                    if ((i + 0.5) * bin_width > line)
                        band.neutrons += count;
                    else
                        band.gammas += count;
                }
            }
        }
        s->gammas += band.gammas;
        s->neutrons += band.neutrons;
        s->gammas_as_neutrons += band.gammas_as_neutrons;
        s->neutrons_as_gammas += band.neutrons_as_gammas;
    }
}
