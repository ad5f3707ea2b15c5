// The sums a run keeps over its measured pulses: the PSD map's cells that
// the map files cover (in 64-bit counts), the amplitude spectrum, a ratio
// histogram per tail start, the band histograms of the separation, the
// pulses, bad and flagged pulses, the largest maximum and the measuring
// time; a ratio set is a tail start or another method's PSD values, and the
// Gatti training's sums may join them. Blocks of pulses are added as they are measured, from any source;
// accumulators filled from parts of the pulses (one per thread) merge into
// the sums of all of them, the same whatever the split, as every sum but the
// largest maximum is of integers. Each pulse is counted by the rules the
// window's analysis run counts by (place_in_map and walk_map_places,
// band_ratio_bin, spectrum_channel, add_pulse_to_histograms).
// Reads and writes no AppState field; any thread may fill its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "analysis/figure_of_merit.h"
#include "analysis/psd_methods.h"
#include "analysis/separation.h"

// Zeroed counts from calloc: the pages of a large table that are never
// written are never given memory, and a sparse map costs little to set up.
struct FreeCounts {
    void operator()(std::uint64_t* counts) const { std::free(counts); }
};
using CountTable = std::unique_ptr<std::uint64_t[], FreeCounts>;

// The map's cells in chunks of a page of counts: a merge adds up only the
// chunks that were counted in.
constexpr std::size_t MAP_CHUNK = 512;

// What an accumulator counts, fixed when it is set up.
struct AccumulatorSettings {
    float measurement_range;  // volts: the map's columns per volt
    int ratio_multiplier;     // the ratios' scale, multiplier * RATIO_SCALE
    AmplitudeBand band;       // the pulses the ratio histograms take
    int ratio_sets;           // tail starts measured, 1 or more: one ratio histogram each
    bool map;                 // keep the map and the spectrum
    const BandEdges* bands;   // null, or the bands of the separation histograms (copied)
    // With bands: the first this many ratio sets keep separation histograms
    // each (set 0's are `separation`, the others' `set_separations`).
    int separated_sets = 1;
    // Above 0: the Gatti training's sums (analysis/psd_methods.h) of pulses
    // of this many slots with maxima above train_above volts.
    int training_slots = 0;
    double train_above = 0.0;
};

struct Accumulator {
    AccumulatorSettings settings;
    CountTable map;                         // TRIPLE_ROWS x TRIPLE_COLUMNS, row by row; null without the map
    std::vector<unsigned char> map_used;    // per MAP_CHUNK cells: 1 when one of them was counted
    std::vector<std::uint64_t> spectrum;    // SPECTRUM_CHANNELS, the good pulses by spektrum.csv's channel
    std::vector<std::uint64_t> histograms;  // RATIO_HISTOGRAM_BINS per tail start, in the order added
    std::uint64_t pulses;   // pulses added, flagged ones included
    std::uint64_t bad;      // of them, at or above the amplitude limit (or NaN)
    std::uint64_t flagged;  // of them, with a quality flag: kept out of every other sum
    float largest;          // largest maximum; meaningful when pulses > flagged
    std::uint64_t span_ms;  // measuring time: the time-stamp spans of the files, added by the caller
    // With bands: the pulses at the first tail start by band and ratio, as
    // fill_separation_histograms counts the window's; null without bands.
    std::unique_ptr<SeparationHistograms> separation;
    // With bands and more separated sets: those of sets 1, 2, ..., from
    // their values of every pulse (as set 0's from its ratios).
    std::vector<std::unique_ptr<SeparationHistograms>> set_separations;
    // With training slots: the Gatti training's sums; null without.
    std::unique_ptr<GattiTraining> training;
};

// Sizes and empties the sums for these settings (ratio_sets below 1 count
// as 1). Throws std::bad_alloc when the map's table cannot be had.
void accumulator_init(Accumulator* sums, const AccumulatorSettings& settings);

// Pulses as measured at one tail start: per pulse its maximum and ratio
// (measure_pulse_block's), and its quality flags.
struct MeasuredPulses {
    int count;
    const float* max;
    const float* ratio;
    const std::uint8_t* flags;  // null, or PULSE_FLAG_* bits per pulse (core/pulse_block.h)
};

// Adds pulses measured at tail start number `ratio_set` (0..ratio_sets - 1)
// to that start's ratio histogram (and to its separation histograms, when
// it keeps them); `ratio` may hold any PSD value on the ratio scale, such as
// a method's (analysis/psd_methods.h). With ratio_set 0 they go into every
// other sum as well: the maxima, and so the map, the spectrum and the
// bands, do not depend on the tail start, and are counted once. A pulse with
// a flag is counted in `pulses` and `flagged` only.
void accumulator_add(Accumulator* sums, int ratio_set, const MeasuredPulses& pulses);

// Adds the training pulses of a block measured at the training's tail
// start (measure_pulse_block's max, max_index and ratio; pulses of the
// training's slots) to the Gatti training's sums, flagged pulses left out.
// Does nothing without training.
void accumulator_train(Accumulator* sums, const float* samples, const MeasuredPulses& pulses, const int* max_index);

// The separation histograms of ratio set `ratio_set`; null for a set
// without them.
const SeparationHistograms* accumulator_separation(const Accumulator& sums, int ratio_set);

// Adds the sums of `from` (set up with the same settings) to *into.
void accumulator_merge(Accumulator* into, const Accumulator& from);

// The ratio histogram of tail start number `ratio_set`, for the figure of
// merit. Counts beyond the int range are held at its largest value, and the
// function then returns false (as for a tail start it does not hold, which
// gives an empty histogram).
bool accumulator_ratio_histogram(const Accumulator& sums, int ratio_set, RatioHistogram* histogram);
