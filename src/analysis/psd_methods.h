// The discrimination methods beside charge comparison: pulse-gradient
// analysis and the Gatti filter, the Gatti weights' training as sums that
// threads fill and merge, and the weights file.
// Reads and writes no AppState field; any thread may call the measuring and
// training functions on its own buffers.
//
// Each method gives every pulse a value on its own scale, and the same value
// on the shared ratio scale (0 .. multiplier * 128, a float like
// pulse_ratio) that the ratio histograms, bands, line and pictures take,
// neutrons above gammas on it for every method:
//   cc     charge comparison: tail / total (the analysis run's ratio),
//          shared value (tail / total) * scale.
//   pga    pulse-gradient analysis: (x[m] - x[m + k]) / x[m], m the first
//          maximum, k the gap (PGA_GAP_DEFAULT); gammas fall faster and lie
//          higher on it. Shared value x[m + k] / x[m] * scale, that is
//          (1 - value) * scale, so that neutrons lie above.
//   gatti  the Gatti filter: G = sum_i w_i x[m + i] / x[m] over the weights'
//          offsets i from the maximum, w_i = (n_i - g_i) / (n_i + g_i) from
//          the mean neutron and gamma pulses (each pulse divided by its
//          maximum, aligned at it). Shared value
//          (0.4 + 0.2 (G - G_g) / (G_n - G_g)) * scale, where G_g and G_n are
//          the mean pulses' own values: the trained classes sit at 0.4 and
//          0.6 of the scale, about where charge comparison puts them.
// A pulse without a value (no maximum above 0, the gap beyond its samples,
// or a shared value not above 0) gets 0, which every histogram leaves out,
// as it does a pulse whose charge-comparison ratio is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/figure_of_merit.h"
#include "core/pulse_block.h"

enum PsdMethod {
    PSD_CC,
    PSD_PGA,
    PSD_GATTI,
};
constexpr int PSD_METHOD_COUNT = 3;

struct PsdMethodInfo {
    PsdMethod method;
    const char* name;        // as the command line spells it: "cc", "pga", "gatti"
    const char* title;       // for tables and pictures
    const char* own_scale;   // the value each pulse gets, in words
    const char* scanned;     // what --scan steps for it, or "" when nothing
};
const PsdMethodInfo& psd_method_info(PsdMethod method);
// False when the name is none of the methods.
bool psd_method_from_name(const char* name, PsdMethod* method);

// The pulse-gradient gap in samples after the maximum: default and bounds.
constexpr int PGA_GAP_DEFAULT = 8;
constexpr int PGA_GAP_MIN = 1;
constexpr int PGA_GAP_MAX = PULSE_SLOTS_MAX - 1;

// What a method needs besides the pulses and the charge-comparison measures.
struct GattiWeights;
struct PsdSettings {
    int ratio_multiplier;         // the shared scale: 0 .. multiplier * 128
    int pga_gap;                  // PGA_GAP_MIN .. PGA_GAP_MAX
    const GattiWeights* gatti;    // the weights; needed for PSD_GATTI only
};

// The method's shared-scale value of each of pulse_count pulses of `slots`
// samples stored one after another, into out[0 .. pulse_count - 1].
// max, max_index and ratio are measure_pulse_block's results for the same
// pulses (PSD_CC copies the ratio). Pulses beyond MEASURE_SLOTS_MAX slots, a
// gap outside its bounds, PSD_GATTI without weights or a missing array give
// 0 for every pulse.
void measure_psd_block(PsdMethod method, const PsdSettings& settings, const float* pulses, int pulse_count,
                       int slots, const float* max, const int* max_index, const float* ratio, float* out);

// A shared-scale value back on the method's own scale (NaN for 0, a pulse
// without a value). For PSD_GATTI the weights' references are needed.
double psd_own_value(PsdMethod method, const PsdSettings& settings, float shared);

// ---- Gatti weights --------------------------------------------------------

// The weights start this many samples before the maximum (the rise).
constexpr int GATTI_LEAD = 4;
constexpr int GATTI_TAPS_MAX = GATTI_LEAD + PULSE_SLOTS_MAX;
// Where the mean neutron and gamma pulses together stay below this share of
// their peak, they hold baseline noise, not a shape: the weight there is 0.
constexpr double GATTI_MIN_MEAN_SHARE = 0.01;

// Where the Gatti filter puts its two trained classes, as shares of the
// shared scale.
constexpr double GATTI_GAMMA_SHARE = 0.4;
constexpr double GATTI_NEUTRON_SHARE = 0.6;

struct GattiWeights {
    int first;   // offset from the maximum of weight[0]: -GATTI_LEAD .. PULSE_SLOTS_MAX - 1
    int count;   // weights, 1 .. GATTI_TAPS_MAX
    double weight[GATTI_TAPS_MAX];
    double gamma_mean[GATTI_TAPS_MAX];    // the mean gamma pulse there (a pulse's maximum is 1)
    double neutron_mean[GATTI_TAPS_MAX];  // the mean neutron pulse
    // The mean pulses' own values, sum w g and sum w n: the shared scale's
    // two reference points (gamma_value < neutron_value).
    double gamma_value;
    double neutron_value;
};

// ---- Gatti training ---------------------------------------------------------
//
// The weights come from the measurement's own pulses with maxima above
// train_above volts, split into gammas and neutrons by the charge-comparison
// line of those pulses, where that line's predicted error is negligible.
// The split needs the line, and the line needs all pulses: so the training
// sums each pulse's samples (divided by its maximum, aligned at it) under its
// charge-comparison ratio, in groups of GATTI_GROUP_BINS bins of the ratio
// histogram, and the line, once known, decides which groups are gammas and
// which neutrons. One pass over the pulses does it all.
//
// The sums are integers (each sample in units of 2^-GATTI_FIXED_BITS of the
// maximum), so that sums of parts of the pulses, merged in any order, are
// bit for bit those of all pulses, whatever the number of threads.

constexpr double GATTI_TRAIN_ABOVE_DEFAULT = 0.4;  // volts
constexpr int GATTI_GROUP_BINS = 4;
constexpr int GATTI_GROUPS = RATIO_HISTOGRAM_BINS / GATTI_GROUP_BINS;
static_assert(GATTI_GROUPS * GATTI_GROUP_BINS == RATIO_HISTOGRAM_BINS, "groups tile the histogram");
constexpr int GATTI_FIXED_BITS = 28;
// A sample is taken between -GATTI_SAMPLE_LIMIT and +GATTI_SAMPLE_LIMIT of
// its pulse's maximum (beyond, it is noise on a pulse that is hardly one);
// with at most GATTI_MAX_TRAINING_PULSES pulses the sums stay below 2^62.
constexpr double GATTI_SAMPLE_LIMIT = 4.0;
constexpr std::int64_t GATTI_MAX_TRAINING_PULSES = std::int64_t{1} << 32;
// Fewer training pulses of a class than this give no weights.
constexpr int GATTI_MIN_CLASS_PULSES = 100;
// The line's predicted misclassification, as a share of the training
// pulses, up to which it counts as negligible.
constexpr double GATTI_NEGLIGIBLE_ERROR = 0.01;

struct GattiTraining {
    double train_above;  // volts
    double full_scale;   // the charge-comparison ratios' scale: multiplier * 128
    int slots;           // sample slots per pulse
    int taps;            // GATTI_LEAD + slots: offsets -GATTI_LEAD .. slots - 1
    std::int64_t pulses;  // pulses summed
    bool overflow;        // more than GATTI_MAX_TRAINING_PULSES pulses: no weights
    std::vector<std::int64_t> counts;  // RATIO_HISTOGRAM_BINS: the training pulses' ratio histogram
    std::vector<std::int64_t> sums;    // GATTI_GROUPS * taps: group g's sum at offset o in [g * taps + o + LEAD]
};

// Sizes and empties the sums (allocates; call once per thread at set-up).
// False for slots outside 1..PULSE_SLOTS_MAX or a multiplier below 1.
bool gatti_training_init(GattiTraining* training, int slots, double train_above, int ratio_multiplier);
// Empties the sums, keeping their size and settings.
void gatti_training_clear(GattiTraining* training);
// Adds the pulses whose maximum is good (below AMPLITUDE_LIMIT) and above
// train_above, found at max_index, with a charge-comparison ratio that has a
// histogram bin. The block's pulses must have the training's slots.
void gatti_training_add(GattiTraining* training, const float* pulses, int pulse_count, const float* max,
                        const int* max_index, const float* ratio);
// Adds the sums of `from` (the same slots and settings) to *into.
void gatti_training_merge(const GattiTraining& from, GattiTraining* into);

// What the training found, for the report and the weights file.
struct GattiTrainingReport {
    bool trained;
    const char* why;         // when not trained: what was missing ("" when trained)
    double train_above;      // volts
    FomResult fit;           // the charge-comparison fit of the training pulses
    double line;             // the ratio where its shapes cross
    double predicted_error;  // the misclassified pulses the fit predicts beyond it
    std::int64_t pulses;     // training pulses
    std::int64_t gammas;     // below the line
    std::int64_t neutrons;   // above it
    std::int64_t left_out;   // in the group the line runs through
};

// The weights from the training sums: fits the charge-comparison ratios of
// the training pulses with `model`, takes the line where the shapes cross,
// refuses when its predicted misclassification is above
// GATTI_NEGLIGIBLE_ERROR of the pulses or either class has fewer than
// GATTI_MIN_CLASS_PULSES pulses, and forms the weights from the two classes'
// mean pulses. Returns report->trained.
bool gatti_weights_from_training(const GattiTraining& training, FitModel model, GattiWeights* weights,
                                 GattiTrainingReport* report);

// ---- The weights file ---------------------------------------------------------

constexpr char GATTI_WEIGHTS_FILE[] = "output/gatti_weights.csv";

// Writes the weights: "#" lines saying what the file holds and how it was
// trained (report may be null for weights read from a file), the header
// "offset,weight,gamma_mean,neutron_mean" and a row per offset, each number
// in the shortest form that reads back to the same double. Atomic (a
// temporary file, then a rename). Returns false when the file cannot be
// written, after text_file_close's message.
bool write_gatti_weights(const GattiWeights& weights, const GattiTrainingReport* report, const char* path);

constexpr std::size_t GATTI_ERROR_TEXT = 256;
// Reads a weights file as write_gatti_weights writes it ("#" lines and empty
// lines are skipped; the rows must hold consecutive offsets from at least
// -GATTI_LEAD, at most GATTI_TAPS_MAX of them, finite numbers, and give a
// neutron value above the gamma value). Returns false with a sentence in
// `error` (naming the line) for a file that cannot be read or is not such
// a file; *weights is then unchanged.
bool read_gatti_weights(const char* path, GattiWeights* weights, char (&error)[GATTI_ERROR_TEXT]);
