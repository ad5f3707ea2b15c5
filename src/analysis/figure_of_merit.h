// Figure of merit of the neutron/gamma separation: the ratio histogram of the
// good pulses in an amplitude band, its two main peaks, a fit of one shape
// per class and FoM = |mu_n - mu_g| / (FWHM_n + FWHM_g).
// Reads: pulse_ratio, pulse_max (the results of the last measure_pulses or
// analyze_pulses run). Writes no AppState field.
//
// Two fits (FitModel):
//   skewnormal (the default): each class is a skew-normal shape,
//       f(x) = a exp(-z^2 / 2) erfc(-s z / sqrt 2),  z = (x - l) / w,
//     amplitude a, location l, scale w and skew s (s = 0: a Gaussian; s > 0
//     leans towards larger ratios), eight parameters, fitted by binned
//     Poisson maximum likelihood (GSL's trust-region least squares on the
//     deviance residuals) over the bins from the 0.1 % to the 99.9 % point
//     of the histogram and one guessed width beyond. The values of small
//     scintillator pulses lean: charge-comparison ratios of both classes
//     towards smaller ratios, pulse gradients and Gatti values of each
//     class towards the other; two Gaussians then put too many gammas and
//     too few neutrons beyond the line. Freer shapes (a Gaussian core with
//     exponential tails) fit as well but cannot tell whose tail fills the
//     valley: their predicted misclassification wanders by a factor of two.
//   gauss: two Gaussians by unweighted least squares over the cores, the fit
//     of earlier versions, kept for comparison with older numbers.
// In both, a peak's "mean" (mu) is its mode, the position of its maximum
// (for a Gaussian also its mean), and its FWHM the fitted shape's own full
// width at half maximum, so that the FoM compares with papers that fit
// Gaussians.
#pragma once

#include "core/app_state.h"

// The histogram spans the whole ratio scale (0 to multiplier * 128) in this
// many bins, whatever the multiplier: a quarter of a map row at the start
// multiplier 2. The same pulses then fall into the same bins at every
// multiplier, so the FoM does not depend on the scale.
constexpr int RATIO_HISTOGRAM_BINS = 1024;

// Full width at half maximum of a Gaussian per standard deviation: 2 sqrt(2 ln 2).
constexpr double FWHM_PER_SIGMA = 2.3548200450309493;

// The default amplitude band: pulses above 0.1 V (noise dominates the ratio of
// smaller ones), up to the amplitude limit.
constexpr double DEFAULT_BAND_MIN_VOLTS = 0.1;
constexpr double DEFAULT_BAND_MAX_VOLTS = AMPLITUDE_LIMIT;

// Fewer pulses than this in the band give no figure of merit.
constexpr int MIN_FOM_PULSES = 100;

// Pulses whose amplitude lies in min_volts < pulse_max <= max_volts (and that
// are good, below AMPLITUDE_LIMIT) enter the histogram.
struct AmplitudeBand {
    double min_volts;
    double max_volts;
};

struct RatioHistogram {
    double full_scale;  // ratio value of the upper edge: multiplier * 128
    int entries;        // pulses counted
    int counts[RATIO_HISTOGRAM_BINS];
};

enum FitModel {
    FIT_SKEW_NORMAL,  // a skew-normal shape per class, Poisson likelihood
    FIT_GAUSS,        // two Gaussians, least squares: the fit of earlier versions
};
constexpr FitModel DEFAULT_FIT_MODEL = FIT_SKEW_NORMAL;
constexpr int FIT_MODEL_COUNT = 2;

// The models by name, as the command line spells them ("skewnormal", "gauss").
const char* fit_model_name(FitModel model);
// False when the name is none of them.
bool fit_model_from_name(const char* name, FitModel* model);
// What the model fits, for messages and pictures: "Gaussians" or
// "skew-normal shapes".
const char* fit_shapes_name(FitModel model);

// One fitted peak, in ratio units (the scale of pulse_ratio and the map rows):
// its mode, height and FWHM, and the skew-normal shape they come from
// (a Gaussian: skew 0, amplitude = height, location = mean, scale = sigma).
struct FittedPeak {
    double height;     // counts per histogram bin at the mode
    double mean;       // the mode: where the shape is highest
    double fwhm;       // the shape's full width at half maximum
    double amplitude;  // a, counts per histogram bin
    double location;   // l
    double scale;      // w
    double skew;       // s
};

enum FomStatus {
    FOM_OK,
    FOM_TOO_FEW_PULSES,  // fewer than MIN_FOM_PULSES pulses in the band
    FOM_NO_TWO_PEAKS,    // the distribution does not show two separate peaks
    FOM_FIT_FAILED,      // two peaks, but the fit did not converge to two Gaussians
    FOM_SHAPE_FIT_FAILED,  // two peaks, but the skew-normal fit did not converge to two proper peaks
};

struct FomResult {
    FomStatus status;
    FitModel model;      // the fit that made it
    int pulses;          // pulses in the histogram
    FittedPeak gamma;    // the peak of the smaller ratio (less slow light)
    FittedPeak neutron;  // the peak of the larger ratio
    double fom;          // 0 unless status is FOM_OK
    // How far the FoM can be trusted, each 0 unless status is FOM_OK:
    double fom_error;       // standard uncertainty, propagated from the fit's covariance of modes and widths
    double peak_to_valley;  // lower fitted peak height / the shapes' sum at its minimum between the modes
    double chi2_ndf;        // chi-square per degree of freedom of the fitted shapes (see fit_figure_of_merit)
    double bin_width;       // ratio units per histogram bin (heights are counts per bin)
};

// A fit whose chi2/ndf lies outside these bounds does not describe its
// histogram (or describes it suspiciously well): its row is flagged.
constexpr double MIN_GOOD_CHI2_NDF = 0.5;
constexpr double MAX_GOOD_CHI2_NDF = 2.0;

// True when the result has a FoM whose chi2/ndf lies outside the bounds above.
bool fom_fit_is_poor(const FomResult& result);

// One fitted peak's shape at ratio x, in counts per histogram bin.
double peak_shape(const FittedPeak& peak, double x);
// The pulses under a fitted peak's shape below and above ratio x (the
// shape's integral over the ratio, in bins of bin_width ratio units).
double peak_pulses_below(const FittedPeak& peak, double x, double bin_width);
double peak_pulses_above(const FittedPeak& peak, double x, double bin_width);
double peak_pulses(const FittedPeak& peak, double bin_width);

// The two fitted shapes' sum at ratio x, in counts per histogram bin.
double fitted_sum(const FomResult& result, double x);

// Counts pulse_ratio of the good pulses in the band. A ratio of 0 means the
// analysis found none for the pulse, and a value that is not finite or lies
// below 0 has no bin: such pulses are left out. The ratio of the full scale
// goes into the last bin.
void fill_ratio_histogram(const AmplitudeBand& band, int ratio_multiplier, RatioHistogram* histogram);

// The histogram bin of one ratio on a scale of 0..full_scale, by the rule
// above; false for a ratio that has none.
bool ratio_histogram_bin(float ratio, double full_scale, int* bin);

// The bin of one pulse with maximum `max` in the band's histogram on a scale
// of 0..full_scale (multiplier * RATIO_SCALE), by the rule above; -1 when the
// pulse is left out.
int band_ratio_bin(const AmplitudeBand& band, double full_scale, float max, float ratio);

// Finds the two main peaks of the histogram and fits the model to them. The
// result's status says why there is no figure of merit.
//   skewnormal: the fit runs from five pairs of start skews and keeps the
//     best likelihood (a skew of 0 is a stationary point it would not
//     leave); the uncertainty comes from the inverse of the likelihood's
//     Fisher information, through the FoM's gradient in the eight
//     parameters (NaN where the information cannot be inverted); chi2/ndf is Pearson's over the fitted bins, neighbouring
//     bins taken together until each group expects at least
//     CHI2_MIN_EXPECTED pulses (sparse bins would dominate it otherwise),
//     ndf the groups less the eight parameters.
//   gauss: the uncertainty takes Poisson errors of the counts through the
//     least-squares fit (the sandwich of the unweighted fit's Jacobian); a
//     peak that falls back on its side's mean and spread takes their
//     sampling errors; chi2 is Pearson's over the fitted bins, each with
//     the fitted count (at least 1) as its variance.
// Deterministic: the same histogram gives the same bytes.
FomResult fit_figure_of_merit(const RatioHistogram& histogram, FitModel model = DEFAULT_FIT_MODEL);
constexpr double CHI2_MIN_EXPECTED = 5.0;

// Both steps on the current analysis results.
FomResult measure_figure_of_merit(const AmplitudeBand& band, int ratio_multiplier,
                                  FitModel model = DEFAULT_FIT_MODEL);

// A sentence for the console saying why a result has no figure of merit
// ("" for FOM_OK).
const char* fom_status_text(FomStatus status);
