// Figure of merit of the neutron/gamma separation: the ratio histogram of the
// good pulses in an amplitude band, its two main peaks, a fit of two Gaussians
// and FoM = |mu_n - mu_g| / (FWHM_n + FWHM_g).
// Reads: pulse_ratio, pulse_max (the results of the last measure_pulses or
// analyze_pulses run). Writes no AppState field.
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

// One fitted peak, in ratio units (the scale of pulse_ratio and the map rows).
struct FittedPeak {
    double height;  // counts per histogram bin at the centre
    double mean;
    double fwhm;
};

enum FomStatus {
    FOM_OK,
    FOM_TOO_FEW_PULSES,  // fewer than MIN_FOM_PULSES pulses in the band
    FOM_NO_TWO_PEAKS,    // the distribution does not show two separate peaks
    FOM_FIT_FAILED,      // two peaks, but the fit did not converge to two Gaussians
};

struct FomResult {
    FomStatus status;
    int pulses;          // pulses in the histogram
    FittedPeak gamma;    // the peak of the smaller ratio (less slow light)
    FittedPeak neutron;  // the peak of the larger ratio
    double fom;          // 0 unless status is FOM_OK
    // How far the FoM can be trusted, each 0 unless status is FOM_OK:
    double fom_error;       // standard uncertainty, propagated from the fit's covariance of means and widths
    double peak_to_valley;  // lower fitted peak height / two-Gaussian sum at its minimum between the means
    double chi2_ndf;        // chi-square per degree of freedom of the two Gaussians over the fitted bins
    double bin_width;       // ratio units per histogram bin (heights are counts per bin)
};

// A fit whose chi2/ndf lies outside these bounds does not describe its
// histogram (or describes it suspiciously well): its row is flagged.
constexpr double MIN_GOOD_CHI2_NDF = 0.5;
constexpr double MAX_GOOD_CHI2_NDF = 2.0;

// True when the result has a FoM whose chi2/ndf lies outside the bounds above.
bool fom_fit_is_poor(const FomResult& result);

// The two fitted Gaussians' sum at ratio x, in counts per histogram bin.
double two_gaussian_sum(const FomResult& result, double x);

// Counts pulse_ratio of the good pulses in the band. A ratio of 0 means the
// analysis found none for the pulse, and a value that is not finite has no
// bin: such pulses are left out. The ratio of the full scale goes into the
// last bin.
void fill_ratio_histogram(const AmplitudeBand& band, int ratio_multiplier, RatioHistogram* histogram);

// The histogram bin of one ratio on a scale of 0..full_scale, by the rule
// above; false for a ratio that has none.
bool ratio_histogram_bin(float ratio, double full_scale, int* bin);

// The bin of one pulse with maximum `max` in the band's histogram on a scale
// of 0..full_scale (multiplier * RATIO_SCALE), by the rule above; -1 when the
// pulse is left out.
int band_ratio_bin(const AmplitudeBand& band, double full_scale, float max, float ratio);

// Finds the two main peaks of the histogram and fits two Gaussians to them
// (GSL's nonlinear least squares). The result's status says why there is no
// figure of merit. The uncertainty takes Poisson errors of the counts
// through the least-squares fit (the sandwich of the unweighted fit's
// Jacobian); a peak that falls back on its side's mean and spread takes
// their sampling errors.
FomResult fit_figure_of_merit(const RatioHistogram& histogram);

// Both steps on the current analysis results.
FomResult measure_figure_of_merit(const AmplitudeBand& band, int ratio_multiplier);

// A sentence for the console saying why a result has no figure of merit
// ("" for FOM_OK).
const char* fom_status_text(FomStatus status);
