// The discrimination methods' step of a measurement pass (batch/measurement_pass.h):
// each file's pulses measured by every method the pass asks for and added
// to the accumulator's ratio sets after the tail starts', the Gatti
// training's sums, each method's value and class in the per-pulse table's
// rows, and the pulses by each method's line.
// Reads and writes no AppState field; any worker calls it on its own buffers.
#pragma once

#include <vector>

#include "analysis/accumulator.h"
#include "analysis/psd_methods.h"
#include "analysis/separation.h"
#include "batch/pulse_table.h"
#include "core/pulse_block.h"

struct PulsesByLine;

// One method's values in a pass: ratio set first_set + i of the pass for
// the i-th of them.
struct PassMethod {
    PsdMethod method;             // PSD_PGA or PSD_GATTI (charge comparison is the pass's own tail starts)
    PsdSettings settings;
    const SeparationLine* line;   // null, or the line that gives the rows the method's class
    PulsesByLine* by_line;        // null, or (with line) the files the pulses the line classifies go to
};

struct PassMethods {
    std::vector<PassMethod> sets;
    bool train;          // the pulses at the pass's tail start go to the accumulator's Gatti training
    double train_above;  // ... those with maxima above this many volts
    bool cc_columns;     // the rows get charge comparison's own value, and its class as their `class`
    int row_class_set;   // -1, or the set whose class is the rows' `class` too
};

// The accumulator's settings for a pass with these methods after its tail
// starts: a ratio set per method set (each with band histograms when the
// pass counts bands), and the training's sums for pulses of `slots` slots.
void add_method_sets(const PassMethods& methods, int slots, AccumulatorSettings* settings);

// Measures a read block with every set's method (max, max_index and ratio
// are the block's measures at the pass's last tail start; `values` has room
// for a value per pulse) and adds the values to ratio sets first_set,
// first_set + 1, ...; with training, adds the block to the training's sums.
// `rows` (null, or the block's rows filled at the pass's first tail start)
// get each method's own value and class. `left_out` (null, or a value per
// pulse) marks the pulses kept out of the sums and the classes: the
// flagged ones, unless the run keeps them.
void count_methods(const PassMethods& methods, int first_set, const PulseBlock& block, const std::uint8_t* left_out,
                   const float* max,
                   const int* max_index, const float* ratio, float* values, Accumulator* sums, PulseRow* rows);

// True when a pass with these methods writes pulses by a method's line:
// the walk then needs the files' samples.
bool methods_write_by_line(const PassMethods* methods);

// Writes the `count` pulses of a file (samples of `slots` slots each, in
// order) to the pulses by each method's line, by the rows' classes.
void methods_by_line_add(const PassMethods& methods, const PulseRow* rows, int count, const float* samples,
                         int slots);
