// The sample maker's gamma sources (--source): pulses whose light is the
// recoil of a Compton-scattered photon of the source's lines, smeared by the
// detector's resolution and turned into volts by a chosen calibration, and
// the true calibration written beside them.
// Touches no global state; the random draws come from the caller's engine.
#pragma once

#include <random>
#include <string>

#include "analysis/calibration.h"

// The calibration and resolution of a source set unless the options say
// otherwise: 1000 keVee per volt keeps Co-60's upper edge and the fall three
// sigmas beyond it below 1.5 V, where no pulse reaches the digitizer's 2 V
// clip yet (a pulse's raw peak is up to 1.3 times its smoothed maximum, and
// a clipped pulse is measured too low); the resolution is about 13 % at
// Cs-137's edge.
constexpr double DEFAULT_SAMPLE_KEV_PER_VOLT = 1000.0;
constexpr double DEFAULT_SAMPLE_KEV_OFFSET = 0.0;
constexpr Resolution DEFAULT_SAMPLE_RESOLUTION = {0.09, 2.0, 5.0};
// Bounds of the options: any calibration that keeps a volt of light within
// reason, any offset up to a few edges, any resolution up to a Gaussian as
// wide as the light itself.
constexpr double MAX_SAMPLE_KEV_PER_VOLT = 1e6;
constexpr double MAX_SAMPLE_KEV_OFFSET = 1e4;
constexpr double MAX_SAMPLE_RESOLUTION_ALPHA = 1.0;
constexpr double MAX_SAMPLE_RESOLUTION_BETA = 1e3;
constexpr double MAX_SAMPLE_RESOLUTION_GAMMA = 1e4;

// A source set's settings, and what drawing its pulses needs.
struct SampleSource {
    bool on = false;  // --source given
    CalibrationSource source = {};
    double kev_per_volt = DEFAULT_SAMPLE_KEV_PER_VOLT;
    double kev_offset = DEFAULT_SAMPLE_KEV_OFFSET;
    Resolution resolution = DEFAULT_SAMPLE_RESOLUTION;
    std::string calibration_option;  // the first of the calibration options given, if any

    // Set by prepare_sample_source: each line's share of the scatterings
    // (running sum), and a bound of its recoil spectrum for the rejection.
    double line_share[SOURCE_LINES_MAX] = {};
    double line_bound[SOURCE_LINES_MAX] = {};
};

// True for --source, --kev-per-volt, --kev-offset and --resolution.
bool is_sample_source_option(const std::string& option);
// Takes the value of one of them. Returns false with the reason (naming the
// value and what the option accepts) in *error.
bool parse_sample_source_option(const std::string& option, const char* value, SampleSource* s,
                                std::string* error);
// After all options: a calibration option without --source is refused
// (it would change nothing), with the reason in *error.
bool check_sample_source(const SampleSource& s, std::string* error);

// Prepares the drawing of pulses (the lines' shares and bounds).
void prepare_sample_source(SampleSource* s);

// The measured amplitude, in volts, of the next gamma: a line chosen by its
// share, a recoil energy from its Klein-Nishina spectrum, the light smeared
// by the resolution, and volts = (light - offset) / (keVee per volt). May be
// 0 or below for a small recoil: the pulse is then baseline only.
double draw_source_volts(std::mt19937_64& rng, const SampleSource& s);

// The largest three-point mean of `count` samples, as the import smooths a
// pulse before it is measured (away from the pulse's two ends, where the
// peak never lies): a pulse scaled to this maximum is measured at the
// amplitude it was made for, up to the baseline noise.
double smoothed_peak(const double* samples, int count);

// Writes the true calibration to `path` (atomically): a header line whose
// first four columns are those of a fitted calibration file, so that a run
// can read it the same way, then one line per line of the source with its
// Compton edge and where the calibration puts it. Returns false after a
// message on stderr when it cannot be written.
extern const char TRUTH_CALIBRATION_HEADER[];
bool write_truth_calibration(const std::string& path, const SampleSource& s);
