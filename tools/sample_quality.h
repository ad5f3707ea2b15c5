// The sample maker's damaged pulses: pile-up (a second pulse in the
// window), clipped pulses and pulses on the tail of an earlier one, for
// --pileup FRACTION, --saturation FRACTION and --baseline-shift MV, and
// the truth table's columns that say which pulses got what.
//
// Every draw comes from generators of their own (one per kind of damage),
// seeded from the set's seed, so the pulses' own random sequence is the
// same with or without damage: a damaged set holds the clean set's pulses,
// with the damage added to some of them, and one kind of damage falls on
// the same pulses whatever other kinds are asked for.
//
//   pile-up     a second pulse of class, slow fraction (and photoelectron
//               statistics) drawn as the first's; its peak 8 to 45 samples
//               (uniform) after the first's; its height at least a tenth
//               of the first's amplitude and at least 30 mV: that lower
//               bound plus an exponential of mean 0.3 V (the tail of the
//               set's own spectrum above the bound).
//   saturation  the amplitude is raised beyond the clip level until the
//               three highest samples lie ten noise widths above it, times
//               1 to 2 (uniform): the top is flat for three samples or more.
//               A clipped pulse keeps the slow fraction drawn for its first
//               amplitude.
//   baseline    BASELINE_SHIFT_SHARE of the pulses sit on the slow tail of
//               an earlier pulse: MV millivolts at the record's first sample
//               (normal, standard deviation a quarter of MV), decaying with
//               the slow light's time constant across the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The share of pulses that --baseline-shift puts on an earlier pulse's tail.
constexpr double BASELINE_SHIFT_SHARE = 0.05;
// The longest pulse the damage takes; a model of longer pulses gets none.
constexpr int DAMAGE_SAMPLES_MAX = 1024;

struct DamageOptions {
    double pileup = 0.0;            // --pileup: share of pulses with a second pulse, 0..1
    double saturation = 0.0;        // --saturation: share of clipped pulses, 0..1
    double baseline_shift_mv = 0.0; // --baseline-shift: the tail's height at the record's start
    bool given = false;             // one of the three was given: the truth table gets its columns
};

// True for the three options' names.
bool is_damage_option(const std::string& name);
// Takes one of them with its value; false with the reason in *error when
// the value is not a number in its range.
bool set_damage_option(const std::string& name, const char* value, DamageOptions* options, std::string* error);

// The pulse model of the maker, as far as the damage needs it.
struct SampleModel {
    int samples;           // samples of a pulse, 1..DAMAGE_SAMPLES_MAX
    double clip_volts;     // the digitizer clips there
    double noise_volts;    // the baseline noise's standard deviation
    double neutron_share;  // of the pulses
    double slow_gamma, slow_neutron;  // slow fractions of the two classes
    double slow_spread;    // each pulse's slow fraction is scaled by 1 + slow_spread (u - 0.5)
    double slow_decay_samples;  // the slow light's time constant in samples
    // The shape of a pulse starting at `start` (samples) with this slow
    // fraction into shape[0 .. samples); returns its largest sample.
    double (*shape)(double start, double slow, double* shape);
    // With photoelectron statistics, the slow fraction a pulse of
    // `amplitude` volts shows; null without.
    double (*counted_slow)(std::mt19937_64& rng, double slow, double amplitude);
};

// What the truth table says of a pulse.
constexpr std::uint8_t DAMAGE_PILEUP = 1;
constexpr std::uint8_t DAMAGE_SATURATED = 2;
constexpr std::uint8_t DAMAGE_BASELINE = 4;

struct Damage {
    DamageOptions options;
    SampleModel model;
    std::mt19937_64 pileup_rng, saturation_rng, baseline_rng;
    std::uint8_t current = 0;         // what the pulse being made got so far
    std::vector<std::uint8_t> truth;  // DAMAGE_* per pulse made, in order
};

// Seeds the generators from the set's seed; keeps room for `pulses`.
void start_damage(Damage* damage, const DamageOptions& options, const SampleModel& model, std::uint64_t seed,
                  std::size_t pulses);

// Before a pulse's samples are made: for a pulse that may be damaged (not
// the set's first, which stays clear), may raise *amplitude and adds to
// extra[0 .. samples) what lies under the pulse (a second pulse, an earlier
// pulse's tail). `start`, `shape` and `peak` are the pulse's own.
void damage_pulse(Damage* damage, bool may_damage, double start, const double* shape, double peak,
                  double* amplitude, double* extra);

// After: records the pulse in the truth (clipped when a sample of `v`
// reached the clip level).
void record_damage(Damage* damage, const double* v);

// The truth table's extra header and columns ("" unless an option was
// given): ",pileup,saturated,baseline" and ",0,1,0" for pulse k.
const char* damage_truth_header(const Damage& damage);
const char* damage_truth_columns(const Damage& damage, std::size_t pulse);
