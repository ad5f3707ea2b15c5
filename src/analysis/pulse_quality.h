// Pulse quality: which pulses a measurement should leave out of its sums.
// Measured from each pulse's raw samples (before smoothing): the baseline
// before the pulse, a clipped top, a second pulse in the window; and
// carried over from the digitizer's own per-pulse flags. check_pulse
// measures one pulse, check_pulse_block sets PulseBlock::flags of a whole
// block. Plain functions over the buffers they are given: they read and
// write no AppState field, allocate nothing, and any thread may call them.
//
// The checks, in the order a pulse meets them:
//
// Baseline (PULSE_FLAG_BASELINE). The pre-trigger samples are the first
// `baseline_samples` (16) samples, but at most those ending
// QUALITY_BASELINE_GAP samples before the pulse's largest sample, so the
// rise never enters them (unless that is the first sample: nothing rises).
// Over them: the mean (the baseline), the standard deviation (its spread)
// and the least-squares slope times the window's length (its drift). A pulse is flagged when the mean lies further from
// 0 V than the shift limit, the spread exceeds its limit, the drift
// exceeds its limit, or fewer than QUALITY_BASELINE_MIN_SAMPLES samples
// come before the pulse. A pulse that starts in the tail of the one before
// sits on a raised, falling baseline and is caught by the shift or the
// drift; one that a reader gave a baseline of its own (the mean of its
// first samples) keeps the drift. A sample that is not a number makes the
// baseline fail too.
//
// Saturation (PULSE_FLAG_SATURATED). Either at least QUALITY_FLAT_TOP_SAMPLES
// samples in a row equal to the pulse's largest sample (a clipped top: an
// ADC at its limit gives the same value again and again; a clipped second
// pulse is another such run), on a pulse that rises clearly above its
// baseline; or, where the format gives the ADC's full scale in the pulse's
// volts, any sample at or above it.
//
// Pile-up (PULSE_FLAG_PILEUP). A second pulse in the window. After the
// pulse's top, each sample is compared with the first pulse's expected
// decay: the sample two before it, times the decay over the two samples
// before that (a tail falling as an exponential continues exactly so; the
// rate is taken between 0 and 1). A sample standing above it by the
// pile-up limit, at least QUALITY_PILEUP_DELAY samples after the top (its
// last sample, for a flat one), is a second pulse. The limit is
// QUALITY_PILEUP_FRACTION of the pulse's height above its baseline, but
// never below the pile-up floor (a fixed voltage, or
// QUALITY_PILEUP_NOISE_SPREADS times the baseline's spread on a noisier
// pulse). A second pulse larger than the first is the top itself; the
// first then shows before it, from the end of the pre-trigger window on:
// a sample at least the delay before the top, above the baseline by the
// floor, with a valley at least QUALITY_PILEUP_VALLEY of the floor deep
// between it and the top (a rising edge alone, however slow, has none).
//
// Digitizer flags: CoMPASS's 0x8000 (pile-up) becomes PULSE_FLAG_PILEUP,
// its 0x80 and 0x400 (saturation) PULSE_FLAG_SATURATED.
//
// Unreadable data (PULSE_FLAG_UNREADABLE) is the record reader's to set,
// not measured here: every pulse of a file segment that held binary bytes
// (zero bytes or control characters other than white space), a sample line
// with text after its number (a decimal comma), or too few sample lines to
// fill the segment. Such a pulse's values are not the digitizer's.
#pragma once

#include <cstdint>

#include "core/pulse_block.h"

// Pre-trigger samples at most: the sample set's pulses start at sample 18
// or 19, and 16 leaves two samples before the earliest rise. Readers that
// subtract a baseline of their own average the same first 16 samples.
constexpr int QUALITY_BASELINE_SAMPLES = 16;
// The pre-trigger window ends this many samples before the largest sample:
// the rise of a scintillator pulse takes one to three samples.
constexpr int QUALITY_BASELINE_GAP = 3;
// Fewer pre-trigger samples than this give no baseline: the pulse started
// before the record did.
constexpr int QUALITY_BASELINE_MIN_SAMPLES = 4;

// The baseline's limits, each more than three times the DC440's 1.5 mV
// noise: over 16 samples the mean of that noise scatters by 0.4 mV and
// the drift by 1.2 mV, so a clean pulse passes (the drift's 5 mV are four
// of its standard deviations), while a tail of a few millivolts under the
// pulse already moves the tail integral of a small pulse by tens of
// percent (every sample of the integral carries it).
constexpr float QUALITY_BASELINE_SHIFT_LIMIT_V = 0.005f;
constexpr float QUALITY_BASELINE_DRIFT_LIMIT_V = 0.005f;
constexpr float QUALITY_BASELINE_SPREAD_LIMIT_V = 0.005f;

// A clipped top: this many equal samples in a row at the pulse's maximum.
// Two equal samples happen by chance in quantized data; three at the very
// top of a pulse rising clearly above its noise do not.
constexpr int QUALITY_FLAT_TOP_SAMPLES = 3;
// "Clearly above": the top stands this far above the baseline, and this
// many baseline spreads (a flat stretch of noise or an empty pulse is not
// clipped).
constexpr float QUALITY_FLAT_TOP_MIN_HEIGHT_V = 0.010f;
constexpr float QUALITY_FLAT_TOP_MIN_SPREADS = 10.0f;

// A second pulse is looked for from this many samples after the top. The
// first pulse's fast light (4 ns, 1.6 samples) bends its decay more than
// an exponential extrapolation follows: 6 samples after the top the
// extrapolation still falls short of a clean pulse by up to 6 % of its
// height, 8 samples after by 3 %. Second pulses nearer the top merge
// with the first's rise and fast decay.
constexpr int QUALITY_PILEUP_DELAY = 8;
// The extrapolation's step: two samples, as a second pulse reaches its top
// within two samples of its start, so the samples the expected decay is
// taken from hold none of it.
constexpr int QUALITY_PILEUP_STEP = 2;
static_assert(QUALITY_PILEUP_DELAY >= 2 * QUALITY_PILEUP_STEP, "the extrapolation starts after the top");
// A second pulse counts when it stands above the first's expected decay by
// this share of the first's height: between the 3 % a clean pulse's decay
// departs from the extrapolation and the 10 % of the smallest second pulse
// that must be caught, with room for the noise on either side.
constexpr float QUALITY_PILEUP_FRACTION = 0.07f;
// The pile-up floor: two thirds of the 30 mV of the smallest second pulse
// that must be caught, and thirteen times the DC440's 1.5 mV noise: the
// extrapolation's residual scatters by about 2.5 times the noise, and a
// small pulse's tail offers some sixty samples to it.
constexpr float QUALITY_PILEUP_MIN_RISE_V = 0.020f;
constexpr float QUALITY_PILEUP_NOISE_SPREADS = 13.0f;
// A first pulse before a larger second one: the valley between them at
// least this share of the floor deep (noise on a rising edge makes dips of
// a few millivolts at most).
constexpr float QUALITY_PILEUP_VALLEY = 0.5f;

// The CoMPASS flag bits carried over.
constexpr std::uint32_t COMPASS_FLAG_PILEUP = 0x8000;
constexpr std::uint32_t COMPASS_FLAG_SATURATION = 0x80;
constexpr std::uint32_t COMPASS_FLAG_INPUT_SATURATION = 0x400;

// The checks' settings. A limit of 0 or less turns its check off, and so
// does a pile-up fraction of 0 or less; fewer baseline samples than
// QUALITY_BASELINE_MIN_SAMPLES turn the baseline check off (the baseline
// is then taken as 0 V).
struct QualitySettings {
    int baseline_samples = QUALITY_BASELINE_SAMPLES;  // pre-trigger samples at most
    float full_scale_volts = 0.0f;  // the ADC's full scale in the pulse's volts; 0: not known
    float baseline_shift_limit = QUALITY_BASELINE_SHIFT_LIMIT_V;    // |mean| in volts
    float baseline_drift_limit = QUALITY_BASELINE_DRIFT_LIMIT_V;    // |slope| x window, volts
    float baseline_spread_limit = QUALITY_BASELINE_SPREAD_LIMIT_V;  // standard deviation, volts
    float pileup_fraction = QUALITY_PILEUP_FRACTION;  // of the first pulse's height
    float pileup_min_rise = QUALITY_PILEUP_MIN_RISE_V;  // volts
};

// What check_pulse measured, for the tests and for a report of one pulse.
struct PulseQuality {
    std::uint8_t flags;    // PULSE_FLAG_* bits found (never PULSE_FLAG_UNREADABLE)
    int baseline_samples;  // pre-trigger samples used (0 .. baseline_samples)
    float baseline;        // their mean, volts (0 without them)
    float spread;          // their standard deviation, volts
    float drift;           // their fitted slope times (baseline_samples - 1), volts
    float peak;            // the largest sample, volts
    int peak_index;        // its first index, -1 when no sample is a number
    int flat_top;          // the longest run of samples equal to the peak
    float pileup_rise;     // the largest rise above the expected decay, or a first pulse's height, volts
    float pileup_limit;    // what a rise above the expected decay must reach, volts
};

// Measures one pulse: `raw` holds `slots` floats, positive-going volts, of
// which the first `samples` are real (the rest padding, not looked at;
// samples is taken into 1..slots). Returns flags 0 and no measures for a
// null pulse or slots outside 1..PULSE_SLOTS_MAX.
PulseQuality check_pulse(const float* raw, int slots, int samples, const QualitySettings& settings);

// Our flags for a pulse's CoMPASS flags.
std::uint8_t compass_quality_flags(std::uint32_t digitizer_flags);

// Adds to flags[k] of pulses 0 .. pulses-1 of the block what its digitizer
// flags say and, for waveforms, what check_pulse finds in raw (the first
// `samples` of each pulse's slots are real). Flags set before (by the
// reader) stay. Does nothing to a block whose vectors are not sized for
// its capacity and slots.
void check_pulse_block(PulseBlock* block, int samples, const QualitySettings& settings);

// Counts of a run's pulses by flag; a pulse with several flags counts in
// each of them, and once in `flagged`.
struct QualityCounts {
    long long pulses;
    long long pileup;
    long long saturated;
    long long baseline;
    long long unreadable;
    long long flagged;  // pulses with any flag
};

// Adds the block's pulses to *counts.
void count_quality_flags(const PulseBlock& block, QualityCounts* counts);
// Adds `from` to *into (the sums of several workers).
void add_quality_counts(const QualityCounts& from, QualityCounts* into);

// The flags by name, for tables, run reports and file attributes.
struct QualityFlagName {
    std::uint8_t bit;
    const char* name;     // a column or key name
    const char* meaning;  // one line for a reader of the output
};
constexpr QualityFlagName QUALITY_FLAG_NAMES[] = {
    {PULSE_FLAG_PILEUP, "pileup", "a second pulse in the window"},
    {PULSE_FLAG_SATURATED, "saturated", "clipped at the top or at the ADC's full scale"},
    {PULSE_FLAG_BASELINE, "baseline", "baseline shifted, sloping or noisy beyond its limit"},
    {PULSE_FLAG_UNREADABLE, "unreadable", "from a part of a file that could not be read as written"},
};
