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
};

// Counts pulse_ratio of the good pulses in the band. A ratio of 0 means the
// analysis found none for the pulse, and a value that is not finite has no
// bin: such pulses are left out. The ratio of the full scale goes into the
// last bin.
void fill_ratio_histogram(const AmplitudeBand& band, int ratio_multiplier, RatioHistogram* histogram);

// The bin of one pulse by the rule above, with bins_per_ratio =
// RATIO_HISTOGRAM_BINS / (multiplier * 128); -1 when the pulse is left out.
int ratio_histogram_bin(const AmplitudeBand& band, double bins_per_ratio, float max, float ratio);

// Finds the two main peaks of the histogram and fits two Gaussians to them
// (GSL's nonlinear least squares). The result's status says why there is no
// figure of merit.
FomResult fit_figure_of_merit(const RatioHistogram& histogram);

// Both steps on the current analysis results.
FomResult measure_figure_of_merit(const AmplitudeBand& band, int ratio_multiplier);

// A sentence for the console saying why a result has no figure of merit
// ("" for FOM_OK).
const char* fom_status_text(FomStatus status);
