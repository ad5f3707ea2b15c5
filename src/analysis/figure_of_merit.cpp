// Figure of merit: ratio histogram of the good pulses in an amplitude band,
// its two main peaks and a two-Gaussian fit with GSL.
// Reads: pulse_ratio, pulse_max. Writes no AppState field.
#include "analysis/figure_of_merit.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <cmath>

#include "core/convert.h"

namespace {

// Peak finding works on a coarse copy of the histogram: the span that holds
// all but the outer 0.5 % of the pulses on each side, in about this many
// bins, smoothed once. Single bins of the fine histogram are too noisy to
// tell a peak from a fluctuation.
constexpr double PEAK_SPAN_TAIL_SHARE = 0.005;
constexpr int COARSE_TARGET_BINS = 40;
// A second peak counts only when the valley between it and the main peak
// lies at least this share below it, and when it is at least this share of
// the main peak's height: smaller bumps are noise or stray pulses.
constexpr double MIN_PEAK_DIP = 0.2;
constexpr double MIN_SECOND_PEAK_SHARE = 0.05;
// A Gaussian of standard deviation s and area n is n / (s sqrt(2 pi)) high.
constexpr double SQRT_TWO_PI = 2.5066282746310002;
// The narrowest start of a fit: half a bin.
constexpr double MIN_GUESS_SIGMA_BINS = 0.5;
// The fit uses the bins from this many standard deviations below the lower
// peak to as many above the upper one: the Gaussian cores, not the stray
// pulses far out.
constexpr double FIT_RANGE_SIGMAS = 3.0;
constexpr int FIT_PARAMETERS = 6;  // height, mean, sigma of each peak
constexpr int MIN_FIT_BINS = 2 * FIT_PARAMETERS;
constexpr int FIT_MAX_ITERATIONS = 500;
constexpr double FIT_XTOL = 1e-10;
constexpr double FIT_GTOL = 1e-10;
constexpr double FIT_FTOL = 0.0;
// A fitted Gaussian must hold about as many pulses as lie on its side of the
// valley. One that holds far fewer or far more describes only a part of a
// peak that is not one Gaussian (a narrow spike on a broad hump) and would
// misstate the FoM several times over; that peak is then described by the
// Gaussian of its side's pulses: their mean and standard deviation.
constexpr double MIN_AREA_SHARE = 0.7;
constexpr double MAX_AREA_SHARE = 1.3;

// A peak as the coarse histogram shows it, in fine-bin units (bin i covers
// i .. i + 1).
struct PeakGuess {
    double height;  // counts per fine bin
    double mean;
    double sigma;
    double pulses;  // pulses on the peak's side of the valley
};

// The bins the fit sees: bin centres and counts, on the caller's stack.
struct FitData {
    int count;
    double x[RATIO_HISTOGRAM_BINS];
    double y[RATIO_HISTOGRAM_BINS];
};

double two_gaussians(const double* p, double x)
{
    const double z1 = (x - p[1]) / p[2], z2 = (x - p[4]) / p[5];
    return p[0] * std::exp(-0.5 * z1 * z1) + p[3] * std::exp(-0.5 * z2 * z2);
}

int fit_residuals(const gsl_vector* p, void* params, gsl_vector* f)
{
    const FitData* d = static_cast<const FitData*>(params);
    double q[FIT_PARAMETERS];
    for (int k = 0; k < FIT_PARAMETERS; k++)
        q[k] = gsl_vector_get(p, k);
    for (int i = 0; i < d->count; i++)
        gsl_vector_set(f, i, two_gaussians(q, d->x[i]) - d->y[i]);
    return GSL_SUCCESS;
}

int fit_jacobian(const gsl_vector* p, void* params, gsl_matrix* j)
{
    const FitData* d = static_cast<const FitData*>(params);
    for (int peak = 0; peak < 2; peak++) {
        const double a = gsl_vector_get(p, 3 * peak);
        const double m = gsl_vector_get(p, 3 * peak + 1);
        const double s = gsl_vector_get(p, 3 * peak + 2);
        for (int i = 0; i < d->count; i++) {
            const double dx = d->x[i] - m;
            const double g = std::exp(-0.5 * dx * dx / (s * s));
            gsl_matrix_set(j, i, 3 * peak, g);
            gsl_matrix_set(j, i, 3 * peak + 1, a * g * dx / (s * s));
            gsl_matrix_set(j, i, 3 * peak + 2, a * g * dx * dx / (s * s * s));
        }
    }
    return GSL_SUCCESS;
}

// Finds the two main peaks. Returns false when the histogram shows only one.
bool find_two_peaks(const RatioHistogram& h, PeakGuess* lower, PeakGuess* upper)
{
    // The span without the outer tails.
    const double tail = PEAK_SPAN_TAIL_SHARE * h.entries;
    int lo = 0, hi = RATIO_HISTOGRAM_BINS - 1;
    long long cumulative = 0;
    for (int i = 0; i < RATIO_HISTOGRAM_BINS; i++) {
        cumulative += h.counts[i];
        if (cumulative > tail) {
            lo = i;
            break;
        }
    }
    cumulative = 0;
    for (int i = RATIO_HISTOGRAM_BINS - 1; i >= 0; i--) {
        cumulative += h.counts[i];
        if (cumulative > tail) {
            hi = i;
            break;
        }
    }
    if (hi < lo)
        return false;
    const int span = hi - lo + 1;
    const int width = (span + COARSE_TARGET_BINS - 1) / COARSE_TARGET_BINS;  // fine bins per coarse bin, >= 1
    const int coarse_count = (span + width - 1) / width;                      // <= COARSE_TARGET_BINS

    double coarse[COARSE_TARGET_BINS] = {};
    for (int i = lo; i <= hi; i++)
        coarse[(i - lo) / width] += h.counts[i];
    double smooth[COARSE_TARGET_BINS];
    for (int c = 0; c < coarse_count; c++) {
        const double left = c > 0 ? coarse[c - 1] : 0.0;
        const double right = c + 1 < coarse_count ? coarse[c + 1] : 0.0;
        smooth[c] = (left + 2.0 * coarse[c] + right) / 4.0;
    }

    int main_peak = 0;
    for (int c = 1; c < coarse_count; c++)
        if (smooth[c] > smooth[main_peak])
            main_peak = c;
    if (!(smooth[main_peak] > 0.0))
        return false;

    // The second peak: the local maximum that stands out most above the
    // valley between it and the main peak.
    int second = -1;
    double best_prominence = 0.0;
    for (int c = 0; c < coarse_count; c++) {
        if (c == main_peak)
            continue;
        const bool rises = c == 0 || smooth[c] > smooth[c - 1];
        const bool falls = c + 1 == coarse_count || smooth[c] >= smooth[c + 1];
        if (!rises || !falls || smooth[c] < MIN_SECOND_PEAK_SHARE * smooth[main_peak])
            continue;
        double valley = smooth[c];
        for (int v = (c < main_peak ? c : main_peak) + 1; v < (c < main_peak ? main_peak : c); v++)
            if (smooth[v] < valley)
                valley = smooth[v];
        if (valley > (1.0 - MIN_PEAK_DIP) * smooth[c])
            continue;
        const double prominence = smooth[c] - valley;
        if (prominence > best_prominence) {
            best_prominence = prominence;
            second = c;
        }
    }
    if (second < 0)
        return false;

    // Each peak's population lies on its side of the deepest point between
    // them. Its count, mean and spread there start the fit: they take in a
    // peak's whole population, also where it is not quite Gaussian, so the
    // fit starts from the same kind of guess at every tail start.
    const int low_peak = main_peak < second ? main_peak : second;
    const int high_peak = main_peak < second ? second : main_peak;
    int valley = low_peak + 1;
    for (int v = low_peak + 1; v < high_peak; v++)
        if (smooth[v] < smooth[valley])
            valley = v;
    const int split = lo + valley * width + width / 2;  // first fine bin of the upper side
    const int side_first[2] = {lo, split};
    const int side_last[2] = {split - 1, hi};
    PeakGuess* guesses[2] = {lower, upper};
    for (int k = 0; k < 2; k++) {
        double n = 0.0, sum = 0.0, squares = 0.0;
        for (int i = side_first[k]; i <= side_last[k]; i++) {
            const double x = i + 0.5;
            n += h.counts[i];
            sum += h.counts[i] * x;
            squares += h.counts[i] * x * x;
        }
        if (!(n > 0.0))
            return false;
        const double mean = sum / n;
        double sigma = std::sqrt(std::fmax(squares / n - mean * mean, 0.0));
        if (sigma < MIN_GUESS_SIGMA_BINS)
            sigma = MIN_GUESS_SIGMA_BINS;
        guesses[k]->mean = mean;
        guesses[k]->sigma = sigma;
        guesses[k]->height = n / (sigma * SQRT_TWO_PI);
        guesses[k]->pulses = n;
    }
    return true;
}

// What the fit says about its own quality, in fine-bin units.
struct FitQuality {
    // Covariance of (mean, sigma) of the lower peak and of the upper one,
    // in that order.
    double covariance[4][4];
    double chi2;
    int ndf;
};

// The covariance of the parameters of an unweighted least-squares fit when
// the counts have Poisson variances: (J'J)^-1 J'VJ (J'J)^-1 with V the
// fitted counts (at least 1), the J the fit ended at.
void fit_covariance(const gsl_matrix* jacobian, const FitData& data, const double* p,
                    double (&covariance)[FIT_PARAMETERS][FIT_PARAMETERS])
{
    double inverse_storage[FIT_PARAMETERS * FIT_PARAMETERS];
    gsl_matrix_view inverse = gsl_matrix_view_array(inverse_storage, FIT_PARAMETERS, FIT_PARAMETERS);
    double middle[FIT_PARAMETERS][FIT_PARAMETERS] = {};
    for (int i = 0; i < data.count; i++) {
        const double variance = std::fmax(two_gaussians(p, data.x[i]), 1.0);
        for (int a = 0; a < FIT_PARAMETERS; a++)
            for (int b = 0; b < FIT_PARAMETERS; b++)
                middle[a][b] += gsl_matrix_get(jacobian, i, a) * variance * gsl_matrix_get(jacobian, i, b);
    }
    if (gsl_multifit_nlinear_covar(jacobian, 0.0, &inverse.matrix) != GSL_SUCCESS) {
        for (auto& row : covariance)
            for (double& c : row)
                c = NAN;
        return;
    }
    for (int a = 0; a < FIT_PARAMETERS; a++)
        for (int b = 0; b < FIT_PARAMETERS; b++) {
            double sum = 0.0;
            for (int c = 0; c < FIT_PARAMETERS; c++)
                for (int d = 0; d < FIT_PARAMETERS; d++)
                    sum += inverse_storage[a * FIT_PARAMETERS + c] * middle[c][d] *
                           inverse_storage[d * FIT_PARAMETERS + b];
            covariance[a][b] = sum;
        }
}

// Fits two Gaussians starting from the guesses; fills the two peaks in
// fine-bin units and the fit's quality, and returns false when the fit gives
// no two proper peaks.
bool fit_two_gaussians(const RatioHistogram& h, const PeakGuess& lower, const PeakGuess& upper,
                       PeakGuess* fitted_lower, PeakGuess* fitted_upper, FitQuality* quality)
{
    int first, last;
    if (!truncate_to_int(std::floor(lower.mean - FIT_RANGE_SIGMAS * lower.sigma), &first) ||
        !truncate_to_int(std::ceil(upper.mean + FIT_RANGE_SIGMAS * upper.sigma), &last))
        return false;
    if (first < 0)
        first = 0;
    if (last > RATIO_HISTOGRAM_BINS - 1)
        last = RATIO_HISTOGRAM_BINS - 1;

    FitData data;
    data.count = 0;
    for (int i = first; i <= last; i++) {
        data.x[data.count] = i + 0.5;
        data.y[data.count] = h.counts[i];
        data.count++;
    }
    if (data.count < MIN_FIT_BINS)
        return false;

    // GSL's default handler aborts the process on an error: report instead.
    gsl_set_error_handler_off();
    double start[FIT_PARAMETERS] = {lower.height, lower.mean, lower.sigma, upper.height, upper.mean, upper.sigma};
    gsl_vector_view start_view = gsl_vector_view_array(start, FIT_PARAMETERS);

    gsl_multifit_nlinear_fdf fdf;
    fdf.f = fit_residuals;
    fdf.df = fit_jacobian;
    fdf.fvv = nullptr;
    fdf.n = static_cast<size_t>(data.count);
    fdf.p = FIT_PARAMETERS;
    fdf.params = &data;
    gsl_multifit_nlinear_parameters settings = gsl_multifit_nlinear_default_parameters();
    gsl_multifit_nlinear_workspace* work =
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &settings, fdf.n, fdf.p);
    if (work == nullptr)
        return false;
    int info = 0;
    int status = gsl_multifit_nlinear_init(&start_view.vector, &fdf, work);
    if (status == GSL_SUCCESS)
        status = gsl_multifit_nlinear_driver(FIT_MAX_ITERATIONS, FIT_XTOL, FIT_GTOL, FIT_FTOL, nullptr, nullptr,
                                             &info, work);
    double p[FIT_PARAMETERS];
    const gsl_vector* solution = gsl_multifit_nlinear_position(work);
    for (int i = 0; i < FIT_PARAMETERS; i++)
        p[i] = gsl_vector_get(solution, i);
    double covariance[FIT_PARAMETERS][FIT_PARAMETERS];
    fit_covariance(gsl_multifit_nlinear_jac(work), data, p, covariance);
    gsl_multifit_nlinear_free(work);
    // "No progress" means the step could not lower the residual any further,
    // which happens at the minimum of well-fitting data too; the checks below
    // decide.
    if (status != GSL_SUCCESS && status != GSL_ENOPROG)
        return false;

    const PeakGuess* guess[2] = {&lower, &upper};
    PeakGuess peak[2];
    bool from_guess[2] = {false, false};
    for (int k = 0; k < 2; k++) {
        peak[k].height = p[3 * k];
        peak[k].mean = p[3 * k + 1];
        peak[k].sigma = std::fabs(p[3 * k + 2]);
        peak[k].pulses = peak[k].height * peak[k].sigma * SQRT_TWO_PI;
        // A peak must stand up, have a width, and sit inside the fitted bins.
        if (!std::isfinite(peak[k].height) || !std::isfinite(peak[k].mean) || !std::isfinite(peak[k].sigma) ||
            !(peak[k].height > 0.0) || !(peak[k].sigma > 0.0) || peak[k].mean < first || peak[k].mean > last + 1)
            return false;
        const double share = peak[k].pulses / guess[k]->pulses;
        if (!(share >= MIN_AREA_SHARE && share <= MAX_AREA_SHARE)) {
            peak[k] = *guess[k];
            from_guess[k] = true;
        }
    }
    if (!(peak[0].mean != peak[1].mean))
        return false;
    const int low = peak[0].mean < peak[1].mean ? 0 : 1;
    *fitted_lower = peak[low];
    *fitted_upper = peak[1 - low];

    // The uncertainties of (mean, sigma) of both peaks. A peak taken from
    // its side's pulses has the sampling errors of a mean and a standard
    // deviation of that many pulses, independent of the other peak. The
    // sigma parameter may have come out negative; its size is what counts.
    const int order[2] = {low, 1 - low};
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++) {
            const int ka = order[a / 2], kb = order[b / 2];
            double c;
            if (from_guess[ka] || from_guess[kb]) {
                const PeakGuess& g = peak[ka];
                c = ka != kb || a % 2 != b % 2 ? 0.0
                                               : g.sigma * g.sigma / ((a % 2 == 0 ? 1.0 : 2.0) * g.pulses);
            } else {
                const int ia = 3 * ka + 1 + a % 2, ib = 3 * kb + 1 + b % 2;
                c = covariance[ia][ib];
                if (a % 2 == 1 && p[ia] < 0.0)
                    c = -c;
                if (b % 2 == 1 && p[ib] < 0.0)
                    c = -c;
            }
            quality->covariance[a][b] = c;
        }

    // Pearson's chi-square of the final peaks over the fitted bins.
    const double q[FIT_PARAMETERS] = {peak[0].height, peak[0].mean, peak[0].sigma,
                                      peak[1].height, peak[1].mean, peak[1].sigma};
    quality->chi2 = 0.0;
    for (int i = 0; i < data.count; i++) {
        const double model = two_gaussians(q, data.x[i]);
        const double r = data.y[i] - model;
        quality->chi2 += r * r / std::fmax(model, 1.0);
    }
    quality->ndf = data.count - FIT_PARAMETERS;
    return true;
}

// The FoM's standard uncertainty: the gradient of
// (m_hi - m_lo) / (k (s_lo + s_hi)) through the covariance of the means and
// sigmas (fine-bin units, in which the FoM is the same).
double fom_uncertainty(const PeakGuess& lower, const PeakGuess& upper, double fom,
                       const double (&covariance)[4][4])
{
    const double widths = lower.sigma + upper.sigma;
    const double gradient[4] = {-1.0 / (FWHM_PER_SIGMA * widths), -fom / widths, 1.0 / (FWHM_PER_SIGMA * widths),
                                -fom / widths};
    double variance = 0.0;
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++)
            variance += gradient[a] * covariance[a][b] * gradient[b];
    return std::sqrt(std::fmax(variance, 0.0));
}

// The lower peak's height over the two Gaussians' sum at its minimum between
// the means: a coarse search, then a golden-section search around the lowest
// point found.
double peak_to_valley_ratio(const FomResult& r)
{
    constexpr int STEPS = 200;
    constexpr int REFINEMENTS = 60;
    const double a = r.gamma.mean, b = r.neutron.mean;
    const double step = (b - a) / STEPS;
    int lowest = 0;
    double lowest_sum = two_gaussian_sum(r, a);
    for (int i = 1; i <= STEPS; i++) {
        const double sum = two_gaussian_sum(r, a + i * step);
        if (sum < lowest_sum) {
            lowest_sum = sum;
            lowest = i;
        }
    }
    double lo = a + (lowest > 0 ? lowest - 1 : 0) * step, hi = a + (lowest < STEPS ? lowest + 1 : STEPS) * step;
    const double golden = 0.6180339887498949;
    for (int i = 0; i < REFINEMENTS; i++) {
        const double x1 = hi - golden * (hi - lo), x2 = lo + golden * (hi - lo);
        if (two_gaussian_sum(r, x1) < two_gaussian_sum(r, x2))
            hi = x2;
        else
            lo = x1;
    }
    const double valley = std::fmin(lowest_sum, two_gaussian_sum(r, 0.5 * (lo + hi)));
    const double lower_peak = std::fmin(r.gamma.height, r.neutron.height);
    return valley > 0.0 ? lower_peak / valley : 0.0;
}

FittedPeak in_ratio_units(const PeakGuess& peak, double bin_width)
{
    return FittedPeak{peak.height, peak.mean * bin_width, FWHM_PER_SIGMA * peak.sigma * bin_width};
}

}  // namespace

void fill_ratio_histogram(const AmplitudeBand& band, int ratio_multiplier, RatioHistogram* histogram)
{
    histogram->full_scale = static_cast<double>(ratio_multiplier) * RATIO_SCALE;
    histogram->entries = 0;
    for (int& c : histogram->counts)
        c = 0;
    for (int k = 0; k < PULSE_COUNT; k++) {
        const int bin = band_ratio_bin(band, histogram->full_scale, app.pulse_max[k], app.pulse_ratio[k]);
        if (bin < 0)
            continue;
        histogram->counts[bin]++;
        histogram->entries++;
    }
}

bool ratio_histogram_bin(float ratio, double full_scale, int* bin)
{
    if (ratio == 0.0f)
        return false;
    if (!truncate_to_int(static_cast<double>(ratio) * (RATIO_HISTOGRAM_BINS / full_scale), bin) || *bin < 0 ||
        *bin > RATIO_HISTOGRAM_BINS)
        return false;
    if (*bin == RATIO_HISTOGRAM_BINS)  // the full scale itself: the tail took every sample
        *bin = RATIO_HISTOGRAM_BINS - 1;
    return true;
}

int band_ratio_bin(const AmplitudeBand& band, double full_scale, float max, float ratio)
{
    if (!(max < AMPLITUDE_LIMIT) || !(max > band.min_volts) || !(max <= band.max_volts))
        return -1;
    int bin;
    return ratio_histogram_bin(ratio, full_scale, &bin) ? bin : -1;
}

FomResult fit_figure_of_merit(const RatioHistogram& histogram)
{
    FomResult result{};
    result.pulses = histogram.entries;
    if (histogram.entries < MIN_FOM_PULSES) {
        result.status = FOM_TOO_FEW_PULSES;
        return result;
    }
    PeakGuess lower, upper;
    if (!find_two_peaks(histogram, &lower, &upper)) {
        result.status = FOM_NO_TWO_PEAKS;
        return result;
    }
    PeakGuess fitted_lower, fitted_upper;
    FitQuality quality;
    if (!fit_two_gaussians(histogram, lower, upper, &fitted_lower, &fitted_upper, &quality)) {
        result.status = FOM_FIT_FAILED;
        return result;
    }
    const double bin_width = histogram.full_scale / RATIO_HISTOGRAM_BINS;
    result.gamma = in_ratio_units(fitted_lower, bin_width);
    result.neutron = in_ratio_units(fitted_upper, bin_width);
    result.fom = std::fabs(result.neutron.mean - result.gamma.mean) / (result.gamma.fwhm + result.neutron.fwhm);
    result.fom_error = fom_uncertainty(fitted_lower, fitted_upper, result.fom, quality.covariance);
    result.chi2_ndf = quality.ndf > 0 ? quality.chi2 / quality.ndf : NAN;
    result.bin_width = bin_width;
    result.peak_to_valley = peak_to_valley_ratio(result);
    result.status = FOM_OK;
    return result;
}

bool fom_fit_is_poor(const FomResult& r)
{
    return r.status == FOM_OK && !(r.chi2_ndf >= MIN_GOOD_CHI2_NDF && r.chi2_ndf <= MAX_GOOD_CHI2_NDF);
}

double two_gaussian_sum(const FomResult& r, double x)
{
    const double p[FIT_PARAMETERS] = {r.gamma.height,   r.gamma.mean,   r.gamma.fwhm / FWHM_PER_SIGMA,
                                      r.neutron.height, r.neutron.mean, r.neutron.fwhm / FWHM_PER_SIGMA};
    return two_gaussians(p, x);
}

FomResult measure_figure_of_merit(const AmplitudeBand& band, int ratio_multiplier)
{
    RatioHistogram histogram;
    fill_ratio_histogram(band, ratio_multiplier, &histogram);
    return fit_figure_of_merit(histogram);
}

const char* fom_status_text(FomStatus status)
{
    switch (status) {
    case FOM_OK:
        return "";
    case FOM_TOO_FEW_PULSES:
        return "too few pulses in the amplitude band for a ratio distribution";
    case FOM_NO_TWO_PEAKS:
        return "the ratio distribution does not show two peaks";
    case FOM_FIT_FAILED:
        return "the two peaks could not be fitted with two Gaussians";
    }
    return "unknown status";
}
