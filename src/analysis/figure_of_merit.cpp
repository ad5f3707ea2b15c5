// Figure of merit: ratio histogram of the good pulses in an amplitude band,
// its two main peaks and a fit with GSL, of two skew-normal shapes (Poisson
// likelihood) or of two Gaussians (least squares).
// Reads: pulse_ratio, pulse_max. Writes no AppState field.
#include "analysis/figure_of_merit.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_sf_erf.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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
    int first;      // the fine bins of that side
    int last;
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
        guesses[k]->first = side_first[k];
        guesses[k]->last = side_last[k];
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

// The lower peak's height over the two fitted shapes' sum at its minimum between
// the means: a coarse search, then a golden-section search around the lowest
// point found.
double peak_to_valley_ratio(const FomResult& r)
{
    constexpr int STEPS = 200;
    constexpr int REFINEMENTS = 60;
    const double a = r.gamma.mean, b = r.neutron.mean;
    const double step = (b - a) / STEPS;
    int lowest = 0;
    double lowest_sum = fitted_sum(r, a);
    for (int i = 1; i <= STEPS; i++) {
        const double sum = fitted_sum(r, a + i * step);
        if (sum < lowest_sum) {
            lowest_sum = sum;
            lowest = i;
        }
    }
    double lo = a + (lowest > 0 ? lowest - 1 : 0) * step, hi = a + (lowest < STEPS ? lowest + 1 : STEPS) * step;
    const double golden = 0.6180339887498949;
    for (int i = 0; i < REFINEMENTS; i++) {
        const double x1 = hi - golden * (hi - lo), x2 = lo + golden * (hi - lo);
        if (fitted_sum(r, x1) < fitted_sum(r, x2))
            hi = x2;
        else
            lo = x1;
    }
    const double valley = std::fmin(lowest_sum, fitted_sum(r, 0.5 * (lo + hi)));
    const double lower_peak = std::fmin(r.gamma.height, r.neutron.height);
    return valley > 0.0 ? lower_peak / valley : 0.0;
}

FittedPeak in_ratio_units(const PeakGuess& peak, double bin_width)
{
    FittedPeak p{peak.height, peak.mean * bin_width, FWHM_PER_SIGMA * peak.sigma * bin_width, 0.0, 0.0, 0.0, 0.0};
    // A Gaussian is a skew-normal shape of skew 0, with the width every
    // user of a Gaussian peak takes back from the FWHM.
    p.amplitude = p.height;
    p.location = p.mean;
    p.scale = p.fwhm / FWHM_PER_SIGMA;
    return p;
}

// ---- The skew-normal fit -------------------------------------------------

// Each class: amplitude, location, scale, skew (fine-bin units but for the
// skew, which has none).
constexpr int SHAPE_PARAMETERS = 4;
constexpr int SKEW_PARAMETERS = 2 * SHAPE_PARAMETERS;
enum ShapeParameter { SHAPE_AMPLITUDE, SHAPE_LOCATION, SHAPE_SCALE, SHAPE_SKEW };
// The fitted bins run from the bin where this share of the pulses lies
// below to the one where it lies above, and a width of the outer peaks'
// guesses further: a few stray pulses far out (a pulse whose tail took
// every sample sits at the full scale) would otherwise pull the shapes.
constexpr double SKEW_RANGE_SHARE = 0.001;
constexpr int MIN_SKEW_BINS = 2 * SKEW_PARAMETERS;
// The smallest scale a shape may take, in fine bins: keeps the divisions finite.
constexpr double MIN_SHAPE_SCALE = 1e-6;
// The smallest expected count of a bin in the likelihood: a bin far out in
// a shape's steep side expects next to nothing, and a pulse found there
// costs what it costs at this expectation.
constexpr double MIN_EXPECTED_COUNT = 1e-10;
// The fitted shapes must hold about the pulses of their side of the valley:
// a shape stretched over both peaks describes neither.
constexpr double MIN_SHAPE_AREA_SHARE = 0.5;
constexpr double MAX_SHAPE_AREA_SHARE = 2.0;
// The skews the fit starts from, for the lower and the upper class.
constexpr double START_SKEWS[][2] = {{0.0, 0.0}, {-1.0, -1.0}, {-1.0, 1.0}, {1.0, -1.0}, {1.0, 1.0}};
// A shape of little skew can trade location against skew to first order,
// and at skew 0 the Fisher information is singular; the uncertainty, whose
// limit there is finite, is taken at a skew of at least this size (on
// Gaussian peaks it moves by about 1 % between 0.01 and 0.002).
constexpr double UNCERTAINTY_MIN_SKEW = 0.01;
// Steps of the bisections that find a shape's mode and half-maximum points.
constexpr int SHAPE_BISECTIONS = 100;
constexpr double SQRT_HALF = 0.70710678118654752;       // 1 / sqrt(2)
constexpr double SQRT_TWO_OVER_PI = 0.79788456080286536;  // sqrt(2 / pi)
constexpr double LN_2 = 0.69314718055994531;
constexpr double TWO_OVER_SQRT_PI = 1.1283791670955126;  // 2 / sqrt(pi)

// ln erfc(u), also where erfc(u) underflows.
double log_erfc(double u)
{
    return u < 5.0 ? std::log(std::erfc(u)) : gsl_sf_log_erfc(u);
}

// A standard skew-normal shape's logarithm at z: -z^2/2 + ln erfc(-skew z / sqrt 2).
double log_unit_shape(double z, double skew)
{
    return -0.5 * z * z + log_erfc(-skew * z * SQRT_HALF);
}

// Its slope: -z + sqrt(2/pi) skew exp(-u^2) / erfc(u), u = -skew z / sqrt 2.
double unit_shape_slope(double z, double skew)
{
    const double u = -skew * z * SQRT_HALF;
    return -z + SQRT_TWO_OVER_PI * skew * std::exp(-u * u - log_erfc(u));
}

// The mode of a standard skew-normal shape, in its z: the shape is
// log-concave, and the mode lies between 0 and 1 on the side of the skew's
// sign (there the slope changes sign).
double unit_mode(double skew)
{
    double lo = 0.0, hi = skew < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < SHAPE_BISECTIONS; i++) {
        const double mid = 0.5 * (lo + hi);
        if (unit_shape_slope(mid, skew) * hi > 0.0)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

// Where a standard shape has fallen to half its maximum, from the mode
// towards `direction` (+1 or -1), in its z.
double unit_half_maximum(double skew, double mode, double direction)
{
    const double target = log_unit_shape(mode, skew) - LN_2;
    double near = mode, far = mode + direction;
    // The step doubles, 1, 2, 4, ... widths out; a shape that is not
    // finite stops at once (NaN compares false), and no shape of a finite
    // skew needs the 2^60 widths that end the search.
    for (int i = 0; i < 60 && log_unit_shape(far, skew) > target; i++)
        far += far - mode;
    for (int i = 0; i < SHAPE_BISECTIONS; i++) {
        const double mid = 0.5 * (near + far);
        if (log_unit_shape(mid, skew) > target)
            near = mid;
        else
            far = mid;
    }
    return 0.5 * (near + far);
}

// One class's shape at x from its parameters q[0..3] (scale positive), and
// (when d is not null) its derivatives by them.
double skew_shape(const double* q, double x, double* d)
{
    const double a = q[SHAPE_AMPLITUDE], w = q[SHAPE_SCALE], skew = q[SHAPE_SKEW];
    const double z = (x - q[SHAPE_LOCATION]) / w;
    const double u = -skew * z * SQRT_HALF;
    const double g = std::exp(-0.5 * z * z);
    const double e = std::erfc(u);
    if (d != nullptr) {
        // d/dz and d/dskew of exp(-z^2/2) erfc(u); exp(-z^2/2 - u^2) in one
        // exponential, where the two alone could underflow and overflow.
        const double both = std::exp(-0.5 * z * z - u * u);
        const double by_z = a * (-z * g * e + SQRT_TWO_OVER_PI * skew * both);
        d[SHAPE_AMPLITUDE] = g * e;
        d[SHAPE_LOCATION] = -by_z / w;
        d[SHAPE_SCALE] = -by_z * z / w;
        d[SHAPE_SKEW] = a * SQRT_TWO_OVER_PI * z * both;
    }
    return a * g * e;
}

// The fit moves free numbers p; the shapes take scales |p| (at least
// MIN_SHAPE_SCALE). q gets the shapes' parameters of both classes and chain
// (when not null) dq/dp.
void shape_parameters(const double* p, double* q, double* chain)
{
    for (int j = 0; j < SKEW_PARAMETERS; j++) {
        const bool scale = j % SHAPE_PARAMETERS == SHAPE_SCALE;
        q[j] = scale ? std::fmax(std::fabs(p[j]), MIN_SHAPE_SCALE) : p[j];
        if (chain != nullptr)
            chain[j] = scale && p[j] < 0.0 ? -1.0 : 1.0;
    }
}

// Both classes' expected count at x, and its derivatives by their parameters.
double skew_sum(const double* q, double x, double* d)
{
    return skew_shape(q, x, d) + skew_shape(q + SHAPE_PARAMETERS, x, d == nullptr ? nullptr : d + SHAPE_PARAMETERS);
}

// The bins the skew-normal fit sees.
struct SkewData {
    int count;
    double x[RATIO_HISTOGRAM_BINS];
    double y[RATIO_HISTOGRAM_BINS];
};

// The Poisson deviance residual of a count y against its expectation mu
// (the sum of the squares is -2 ln of the likelihood ratio against a
// perfect fit), and its derivative by mu.
double deviance_residual(double y, double mu, double* slope)
{
    mu = std::fmax(mu, MIN_EXPECTED_COUNT);
    if (!(y > 0.0)) {
        const double r = std::sqrt(2.0 * mu);
        *slope = -1.0 / r;
        return -r;
    }
    const double deviance = 2.0 * (mu - y + y * std::log(y / mu));
    // Near y = mu the deviance is (y - mu)^2 / mu, and its root's slope
    // -1 / sqrt(mu); the formula would divide two vanishing numbers there.
    if (!(deviance > 1e-12 * mu)) {
        *slope = -1.0 / std::sqrt(mu);
        return (y - mu) / std::sqrt(mu);
    }
    const double r = std::sqrt(deviance);
    *slope = -std::fabs(1.0 - y / mu) / r;
    return y > mu ? r : -r;
}

int skew_residuals(const gsl_vector* v, void* params, gsl_vector* f)
{
    const SkewData* d = static_cast<const SkewData*>(params);
    double p[SKEW_PARAMETERS], q[SKEW_PARAMETERS];
    for (int k = 0; k < SKEW_PARAMETERS; k++)
        p[k] = gsl_vector_get(v, k);
    shape_parameters(p, q, nullptr);
    for (int i = 0; i < d->count; i++) {
        double slope;
        gsl_vector_set(f, i, deviance_residual(d->y[i], skew_sum(q, d->x[i], nullptr), &slope));
    }
    return GSL_SUCCESS;
}

int skew_jacobian(const gsl_vector* v, void* params, gsl_matrix* j)
{
    const SkewData* d = static_cast<const SkewData*>(params);
    double p[SKEW_PARAMETERS], q[SKEW_PARAMETERS], chain[SKEW_PARAMETERS];
    for (int k = 0; k < SKEW_PARAMETERS; k++)
        p[k] = gsl_vector_get(v, k);
    shape_parameters(p, q, chain);
    double gradient[SKEW_PARAMETERS];
    for (int i = 0; i < d->count; i++) {
        const double mu = skew_sum(q, d->x[i], gradient);
        double slope;
        deviance_residual(d->y[i], mu, &slope);
        // Below the smallest expectation the residual no longer follows mu.
        if (!(mu > MIN_EXPECTED_COUNT))
            slope = 0.0;
        for (int k = 0; k < SKEW_PARAMETERS; k++)
            gsl_matrix_set(j, i, k, slope * gradient[k] * chain[k]);
    }
    return GSL_SUCCESS;
}

// Where a fit of the shape starts from a guess: a Gaussian (skew 0) at the
// highest point of its side of the valley (a running sum over about half a
// width), as high as the running sum there, as wide as the side's spread.
void start_shape(const RatioHistogram& h, const PeakGuess& g, double* p)
{
    int half;
    if (!truncate_to_int(0.5 * g.sigma, &half) || half < 1)
        half = 1;
    long long best = -1;
    int best_bin = g.first;
    for (int i = g.first; i <= g.last; i++) {
        long long sum = 0;
        for (int k = i - half; k <= i + half; k++)
            if (k >= 0 && k < RATIO_HISTOGRAM_BINS)
                sum += h.counts[k];
        if (sum > best) {
            best = sum;
            best_bin = i;
        }
    }
    p[SHAPE_AMPLITUDE] = std::fmax(static_cast<double>(best) / (2 * half + 1), 1.0);
    p[SHAPE_LOCATION] = best_bin + 0.5;
    p[SHAPE_SCALE] = g.sigma;
    p[SHAPE_SKEW] = 0.0;
}

// The fitted shapes, their Fisher information's inverse and Pearson's
// chi-square over groups of bins.
struct SkewFit {
    double q[SKEW_PARAMETERS];  // the class of the lower mode first; scales positive
    double covariance[SKEW_PARAMETERS][SKEW_PARAMETERS];
    double chi2;
    int ndf;
};

// The shapes at which the uncertainty is taken: skews of at least
// UNCERTAINTY_MIN_SKEW, on their side of 0.
void uncertainty_shapes(const double* q, double* at)
{
    for (int j = 0; j < SKEW_PARAMETERS; j++)
        at[j] = j % SHAPE_PARAMETERS == SHAPE_SKEW ? std::copysign(std::fmax(std::fabs(q[j]), UNCERTAINTY_MIN_SKEW), q[j])
                                                   : q[j];
}

// The inverse of the Poisson likelihood's Fisher information,
// sum over bins of grad(mu) grad(mu)' / mu, at the uncertainty shapes.
bool skew_covariance(const SkewData& data, SkewFit* fit)
{
    gsl_matrix* j = gsl_matrix_alloc(static_cast<size_t>(data.count), SKEW_PARAMETERS);
    if (j == nullptr)
        return false;
    double at[SKEW_PARAMETERS];
    uncertainty_shapes(fit->q, at);
    double gradient[SKEW_PARAMETERS];
    for (int i = 0; i < data.count; i++) {
        const double mu = skew_sum(at, data.x[i], gradient);
        const double scale = mu > MIN_EXPECTED_COUNT ? 1.0 / std::sqrt(mu) : 0.0;
        for (int k = 0; k < SKEW_PARAMETERS; k++)
            gsl_matrix_set(j, i, k, gradient[k] * scale);
    }
    gsl_matrix_view covariance = gsl_matrix_view_array(&fit->covariance[0][0], SKEW_PARAMETERS, SKEW_PARAMETERS);
    const int status = gsl_multifit_nlinear_covar(j, 0.0, &covariance.matrix);
    gsl_matrix_free(j);
    return status == GSL_SUCCESS;
}

// Pearson's chi-square with neighbouring bins taken together until their
// expectation reaches CHI2_MIN_EXPECTED; what is left at the end joins the
// last group.
void skew_chi2(const SkewData& data, SkewFit* fit)
{
    double chi2 = 0.0, expected = 0.0, observed = 0.0;
    double last_chi2 = 0.0, last_expected = 0.0, last_observed = 0.0;
    int groups = 0;
    for (int i = 0; i < data.count; i++) {
        expected += skew_sum(fit->q, data.x[i], nullptr);
        observed += data.y[i];
        if (expected >= CHI2_MIN_EXPECTED) {
            last_chi2 = (observed - expected) * (observed - expected) / expected;
            chi2 += last_chi2;
            last_expected = expected;
            last_observed = observed;
            groups++;
            expected = 0.0;
            observed = 0.0;
        }
    }
    if (groups > 0 && (expected > 0.0 || observed > 0.0)) {
        const double e = last_expected + expected, o = last_observed + observed;
        chi2 += (o - e) * (o - e) / e - last_chi2;
    }
    fit->chi2 = chi2;
    fit->ndf = groups - SKEW_PARAMETERS;
}

// The fine bins the skew-normal fit sees (see SKEW_RANGE_SHARE); false when
// a guess's width has no int.
bool skew_range(const RatioHistogram& h, const PeakGuess& lower, const PeakGuess& upper, int* first, int* last)
{
    const double outside = SKEW_RANGE_SHARE * h.entries;
    long long cumulative = 0;
    *first = 0;
    for (int i = 0; i < RATIO_HISTOGRAM_BINS; i++) {
        cumulative += h.counts[i];
        if (cumulative > outside) {
            *first = i;
            break;
        }
    }
    cumulative = 0;
    *last = RATIO_HISTOGRAM_BINS - 1;
    for (int i = RATIO_HISTOGRAM_BINS - 1; i >= 0; i--) {
        cumulative += h.counts[i];
        if (cumulative > outside) {
            *last = i;
            break;
        }
    }
    // The width beyond, where next to nothing lies: a shape that spreads
    // there pays for it.
    int below, above;
    if (!truncate_to_int(std::ceil(lower.sigma), &below) || !truncate_to_int(std::ceil(upper.sigma), &above))
        return false;
    *first = std::max(*first - below, 0);
    *last = std::min(*last + above, RATIO_HISTOGRAM_BINS - 1);
    return true;
}

// A shape's pulses, in fine bins: amplitude * scale * sqrt(2 pi), since
// exp(-z^2/2) erfc(-skew z / sqrt 2) integrates to sqrt(2 pi) whatever the skew.
double shape_area(const double* q)
{
    return q[SHAPE_AMPLITUDE] * q[SHAPE_SCALE] * SQRT_TWO_PI;
}

// Fits the two skew-normal shapes from the two guesses; false when the fit
// gives no two proper peaks.
bool fit_skew_shapes(const RatioHistogram& h, const PeakGuess& lower, const PeakGuess& upper, SkewFit* fit)
{
    int first, last;
    if (!skew_range(h, lower, upper, &first, &last))
        return false;
    SkewData data;
    data.count = 0;
    for (int i = first; i <= last; i++) {
        data.x[data.count] = i + 0.5;
        data.y[data.count] = h.counts[i];
        data.count++;
    }
    if (data.count < MIN_SKEW_BINS)
        return false;

    // GSL's default handler aborts the process on an error: report instead.
    gsl_set_error_handler_off();
    double start[SKEW_PARAMETERS];
    start_shape(h, lower, start);
    start_shape(h, upper, start + SHAPE_PARAMETERS);
    gsl_multifit_nlinear_fdf fdf;
    fdf.f = skew_residuals;
    fdf.df = skew_jacobian;
    fdf.fvv = nullptr;
    fdf.n = static_cast<size_t>(data.count);
    fdf.p = SKEW_PARAMETERS;
    fdf.params = &data;
    gsl_multifit_nlinear_parameters settings = gsl_multifit_nlinear_default_parameters();
    gsl_multifit_nlinear_workspace* work =
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &settings, fdf.n, fdf.p);
    if (work == nullptr)
        return false;
    // A skew of 0 is a stationary point of the skew-normal likelihood that
    // the fit does not leave, and a shape may end on either side of it: the
    // fit runs from each pair of start skews and keeps the smallest deviance
    // (the first of equal ones).
    double p[SKEW_PARAMETERS];
    double best_deviance = INFINITY;
    for (const auto& skews : START_SKEWS) {
        start[SHAPE_SKEW] = skews[0];
        start[SHAPE_PARAMETERS + SHAPE_SKEW] = skews[1];
        gsl_vector_view start_view = gsl_vector_view_array(start, SKEW_PARAMETERS);
        int info = 0;
        int status = gsl_multifit_nlinear_init(&start_view.vector, &fdf, work);
        if (status == GSL_SUCCESS)
            status = gsl_multifit_nlinear_driver(FIT_MAX_ITERATIONS, FIT_XTOL, FIT_GTOL, FIT_FTOL, nullptr, nullptr,
                                                 &info, work);
        // "No progress" means the step could not lower the deviance any
        // further, which happens at the minimum too, and a shape of next to
        // no skew may still creep along its flat likelihood when the
        // iterations end; the best deviance and the checks below decide.
        if (status != GSL_SUCCESS && status != GSL_ENOPROG && status != GSL_EMAXITER)
            continue;
        const gsl_vector* residuals = gsl_multifit_nlinear_residual(work);
        double deviance = 0.0;
        for (int i = 0; i < data.count; i++)
            deviance += gsl_vector_get(residuals, static_cast<size_t>(i)) * gsl_vector_get(residuals, static_cast<size_t>(i));
        if (deviance < best_deviance) {
            best_deviance = deviance;
            const gsl_vector* solution = gsl_multifit_nlinear_position(work);
            for (int i = 0; i < SKEW_PARAMETERS; i++)
                p[i] = gsl_vector_get(solution, static_cast<size_t>(i));
        }
    }
    gsl_multifit_nlinear_free(work);
    if (!(best_deviance < INFINITY))
        return false;
    double q[SKEW_PARAMETERS];
    shape_parameters(p, q, nullptr);

    double modes[2];
    for (int k = 0; k < 2; k++) {
        const double* c = q + k * SHAPE_PARAMETERS;
        for (int j = 0; j < SHAPE_PARAMETERS; j++)
            if (!std::isfinite(c[j]))
                return false;
        modes[k] = c[SHAPE_LOCATION] + c[SHAPE_SCALE] * unit_mode(c[SHAPE_SKEW]);
        // A peak must stand up, have a width, and sit inside the fitted bins.
        if (!(c[SHAPE_AMPLITUDE] > 0.0) || !(c[SHAPE_SCALE] > MIN_SHAPE_SCALE) || !(modes[k] >= first) ||
            !(modes[k] <= last + 1))
            return false;
    }
    if (!(modes[0] != modes[1]))
        return false;
    const int low = modes[0] < modes[1] ? 0 : 1;
    for (int j = 0; j < SHAPE_PARAMETERS; j++) {
        fit->q[j] = q[low * SHAPE_PARAMETERS + j];
        fit->q[SHAPE_PARAMETERS + j] = q[(1 - low) * SHAPE_PARAMETERS + j];
    }
    const PeakGuess* sides[2] = {&lower, &upper};
    for (int k = 0; k < 2; k++) {
        const double share = shape_area(fit->q + k * SHAPE_PARAMETERS) / sides[k]->pulses;
        if (!(share >= MIN_SHAPE_AREA_SHARE && share <= MAX_SHAPE_AREA_SHARE))
            return false;
    }
    if (!skew_covariance(data, fit))
        for (auto& row : fit->covariance)
            for (double& c : row)
                c = NAN;
    skew_chi2(data, fit);
    return true;
}

// A fitted shape: its mode, height and FWHM (fine-bin units) from its
// parameters, then all of it in ratio units.
FittedPeak shape_in_ratio_units(const double* q, double bin_width)
{
    const double skew = q[SHAPE_SKEW], w = q[SHAPE_SCALE];
    const double mode = unit_mode(skew);
    const double width = unit_half_maximum(skew, mode, 1.0) - unit_half_maximum(skew, mode, -1.0);
    FittedPeak peak;
    peak.amplitude = q[SHAPE_AMPLITUDE];
    peak.location = q[SHAPE_LOCATION] * bin_width;
    peak.scale = w * bin_width;
    peak.skew = skew;
    peak.mean = (q[SHAPE_LOCATION] + w * mode) * bin_width;
    peak.fwhm = w * width * bin_width;
    peak.height = q[SHAPE_AMPLITUDE] * std::exp(log_unit_shape(mode, skew));
    return peak;
}

// exp(-u^2) / erfc(u), and its derivative by u.
double erfc_ratio(double u, double* slope)
{
    const double r = std::exp(-u * u - log_erfc(u));
    *slope = -2.0 * u * r + TWO_OVER_SQRT_PI * r * r;
    return r;
}

// How a standard shape's mode and FWHM (in its z) move with the skew, from
// the conditions that fix them: the slope is 0 at the mode, and the shape's
// logarithm is ln 2 below the mode's at both half-maximum points.
void unit_slopes(double skew, double* mode, double* width, double* mode_by_skew, double* width_by_skew)
{
    *mode = unit_mode(skew);
    const double upper = unit_half_maximum(skew, *mode, 1.0), lower = unit_half_maximum(skew, *mode, -1.0);
    *width = upper - lower;
    // d ln f / d skew at z: sqrt(2/pi) z R(u), u = -skew z / sqrt 2.
    const auto by_skew = [skew](double z) {
        double r_slope;
        return SQRT_TWO_OVER_PI * z * erfc_ratio(-skew * z * SQRT_HALF, &r_slope);
    };
    double r_slope;
    const double u = -skew * *mode * SQRT_HALF;
    const double r = erfc_ratio(u, &r_slope);
    const double slope_by_z = -1.0 - SQRT_TWO_OVER_PI * skew * r_slope * skew * SQRT_HALF;
    const double slope_by_skew = SQRT_TWO_OVER_PI * (r - skew * r_slope * *mode * SQRT_HALF);
    *mode_by_skew = -slope_by_skew / slope_by_z;
    // At a half-maximum point z: d/dskew [ln f(z) - ln f(mode)] = 0, where
    // ln f(mode) moves only through the skew (its slope in z is 0).
    const double at_mode = by_skew(*mode);
    const double upper_by_skew = (at_mode - by_skew(upper)) / unit_shape_slope(upper, skew);
    const double lower_by_skew = (at_mode - by_skew(lower)) / unit_shape_slope(lower, skew);
    *width_by_skew = upper_by_skew - lower_by_skew;
}

// The FoM's standard uncertainty: its gradient by the eight parameters
// through the fit's covariance, both at the uncertainty shapes. The
// gradient is taken in closed form: mode = l + w z_mode(s), FWHM =
// w width(s), so that the parts along which location and skew trade off
// (nearly alike for a shape of little skew) cancel as they should. NaN
// when the covariance could not be had.
double skew_fom_uncertainty(const SkewFit& fit, double fom)
{
    double at[SKEW_PARAMETERS];
    uncertainty_shapes(fit.q, at);
    double mode_by[2][SHAPE_PARAMETERS] = {}, width_by[2][SHAPE_PARAMETERS] = {};
    double widths = 0.0;
    for (int k = 0; k < 2; k++) {
        const double* q = at + k * SHAPE_PARAMETERS;
        double mode, width, mode_by_skew, width_by_skew;
        unit_slopes(q[SHAPE_SKEW], &mode, &width, &mode_by_skew, &width_by_skew);
        const double w = q[SHAPE_SCALE];
        mode_by[k][SHAPE_LOCATION] = 1.0;
        mode_by[k][SHAPE_SCALE] = mode;
        mode_by[k][SHAPE_SKEW] = w * mode_by_skew;
        width_by[k][SHAPE_SCALE] = width;
        width_by[k][SHAPE_SKEW] = w * width_by_skew;
        widths += w * width;
    }
    double gradient[SKEW_PARAMETERS];
    for (int k = 0; k < 2; k++)
        for (int j = 0; j < SHAPE_PARAMETERS; j++)
            gradient[k * SHAPE_PARAMETERS + j] =
                ((k == 0 ? -1.0 : 1.0) * mode_by[k][j] - fom * width_by[k][j]) / widths;
    double variance = 0.0;
    for (int a = 0; a < SKEW_PARAMETERS; a++)
        for (int b = 0; b < SKEW_PARAMETERS; b++)
            variance += gradient[a] * fit.covariance[a][b] * gradient[b];
    return variance >= 0.0 ? std::sqrt(variance) : NAN;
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
    // 0 is no value; a value below it (a method's value off its scale) is
    // not one the histogram holds, and truncating it would put it in bin 0.
    if (!(ratio > 0.0f))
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

FomResult fit_figure_of_merit(const RatioHistogram& histogram, FitModel model)
{
    FomResult result{};
    result.model = model;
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
    const double bin_width = histogram.full_scale / RATIO_HISTOGRAM_BINS;
    if (model == FIT_SKEW_NORMAL) {
        SkewFit fit;
        if (!fit_skew_shapes(histogram, lower, upper, &fit)) {
            result.status = FOM_SHAPE_FIT_FAILED;
            return result;
        }
        result.gamma = shape_in_ratio_units(fit.q, bin_width);
        result.neutron = shape_in_ratio_units(fit.q + SHAPE_PARAMETERS, bin_width);
        result.fom = (result.neutron.mean - result.gamma.mean) / (result.gamma.fwhm + result.neutron.fwhm);
        result.fom_error = skew_fom_uncertainty(fit, result.fom);
        result.chi2_ndf = fit.ndf > 0 ? fit.chi2 / fit.ndf : NAN;
    } else {
        PeakGuess fitted_lower, fitted_upper;
        FitQuality quality;
        if (!fit_two_gaussians(histogram, lower, upper, &fitted_lower, &fitted_upper, &quality)) {
            result.status = FOM_FIT_FAILED;
            return result;
        }
        result.gamma = in_ratio_units(fitted_lower, bin_width);
        result.neutron = in_ratio_units(fitted_upper, bin_width);
        result.fom =
            std::fabs(result.neutron.mean - result.gamma.mean) / (result.gamma.fwhm + result.neutron.fwhm);
        result.fom_error = fom_uncertainty(fitted_lower, fitted_upper, result.fom, quality.covariance);
        result.chi2_ndf = quality.ndf > 0 ? quality.chi2 / quality.ndf : NAN;
    }
    result.bin_width = bin_width;
    result.peak_to_valley = peak_to_valley_ratio(result);
    result.status = FOM_OK;
    return result;
}

bool fom_fit_is_poor(const FomResult& r)
{
    return r.status == FOM_OK && !(r.chi2_ndf >= MIN_GOOD_CHI2_NDF && r.chi2_ndf <= MAX_GOOD_CHI2_NDF);
}

double fitted_sum(const FomResult& r, double x)
{
    return peak_shape(r.gamma, x) + peak_shape(r.neutron, x);
}

double peak_shape(const FittedPeak& p, double x)
{
    // erfc(0) is 1 exactly: with skew 0 this is the Gaussian's value to the bit.
    const double z = (x - p.location) / p.scale;
    return p.amplitude * std::exp(-0.5 * z * z) * std::erfc(-p.skew * z * SQRT_HALF);
}

namespace {

// Owen's T function, T(h, a) = 1/(2 pi) int_0^a exp(-h^2 (1 + t^2) / 2) / (1 + t^2) dt,
// by GSL's adaptive quadrature over the finite interval; odd in a.
double owens_t(double h, double a)
{
    constexpr size_t INTERVALS = 200;
    constexpr double RELATIVE_ERROR = 1e-12;
    if (a == 0.0)
        return 0.0;
    gsl_integration_workspace* work = gsl_integration_workspace_alloc(INTERVALS);
    if (work == nullptr)
        return NAN;
    gsl_function f;
    f.function = [](double t, void* hh) {
        const double h2 = *static_cast<const double*>(hh);
        return std::exp(-0.5 * h2 * (1.0 + t * t)) / (1.0 + t * t);
    };
    double h2 = h * h;
    f.params = &h2;
    double result = NAN, error;
    const int status = gsl_integration_qag(&f, 0.0, std::fabs(a), 0.0, RELATIVE_ERROR, INTERVALS,
                                           GSL_INTEG_GAUSS21, work, &result, &error);
    gsl_integration_workspace_free(work);
    // A result short of the tolerance is still far inside what a count shows.
    if (status != GSL_SUCCESS && status != GSL_EROUND && status != GSL_EMAXITER)
        return NAN;
    return std::copysign(result / (2.0 * M_PI), a);
}

// The integral of a standard shape exp(-z^2/2) erfc(-skew z / sqrt 2) from
// z to infinity (upper) or from minus infinity to z: sqrt(2 pi) times the
// skew-normal distribution's tail, Phi(-z) + 2 T(z, skew) or
// Phi(z) - 2 T(z, skew) (each part a small number where the tail is small).
double unit_shape_integral(double skew, double z, bool upper)
{
    const double gaussian = 0.5 * std::erfc((upper ? z : -z) * SQRT_HALF);
    const double t = 2.0 * owens_t(z, skew);
    return SQRT_TWO_PI * std::fmax(upper ? gaussian + t : gaussian - t, 0.0);
}

}  // namespace

double peak_pulses_below(const FittedPeak& p, double x, double bin_width)
{
    return p.amplitude * p.scale * unit_shape_integral(p.skew, (x - p.location) / p.scale, false) / bin_width;
}

double peak_pulses_above(const FittedPeak& p, double x, double bin_width)
{
    return p.amplitude * p.scale * unit_shape_integral(p.skew, (x - p.location) / p.scale, true) / bin_width;
}

double peak_pulses(const FittedPeak& p, double bin_width)
{
    return p.amplitude * p.scale * SQRT_TWO_PI / bin_width;
}

const char* fit_model_name(FitModel model)
{
    return model == FIT_GAUSS ? "gauss" : "skewnormal";
}

const char* fit_shapes_name(FitModel model)
{
    return model == FIT_GAUSS ? "Gaussians" : "skew-normal shapes";
}

bool fit_model_from_name(const char* name, FitModel* model)
{
    for (int m = 0; m < FIT_MODEL_COUNT; m++)
        if (std::strcmp(name, fit_model_name(static_cast<FitModel>(m))) == 0) {
            *model = static_cast<FitModel>(m);
            return true;
        }
    return false;
}

FomResult measure_figure_of_merit(const AmplitudeBand& band, int ratio_multiplier, FitModel model)
{
    RatioHistogram histogram;
    fill_ratio_histogram(band, ratio_multiplier, &histogram);
    return fit_figure_of_merit(histogram, model);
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
    case FOM_SHAPE_FIT_FAILED:
        return "the two peaks could not be fitted with two skew-normal shapes";
    }
    return "unknown status";
}
