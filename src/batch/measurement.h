// tremola-batch over a whole measurement: every record file
// "DC440 Ch<channel>_<N>.awd" of a data folder, read and measured on worker
// threads with buffers of a fixed size, the results summed over all files:
// a PSD map of 64-bit counts, the amplitude spectrum, the ratio histograms of
// the figure of merit, bad pulses, the largest maximum and the measuring
// time, and with bands the separation histograms. Each file is read by the record import's per-file reader and its
// pulses are measured by the analysis run's measure_pulse_block, so every
// number is the window program's. Reads and writes no AppState field.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "analysis/figure_of_merit.h"
#include "analysis/separation.h"
#include "batch/measurement_options.h"
#include "batch/pulse_table.h"
#include "input/digitizer_import.h"

struct PulsesByLine;

// The record layout of the options: the window's for the defaults; other
// sample counts keep the window's 17 empty slots after the samples up to
// 100 slots, and take as many slots as samples beyond.
RecordLayout measurement_layout(const MeasurementOptions& options);

// The record numbers N of the files "DC440 Ch<channel>_<N>.awd" in `dir`,
// in increasing order (N written without leading zeros, 1 <= N < 10^9).
// Returns false when the folder cannot be listed.
bool list_record_numbers(const char* dir, int channel, std::vector<int>* numbers);

// One file's buffers: its pulses and their per-pulse results. Sized once for
// a layout; a thread uses its own.
struct FilePulses {
    RecordLayout layout;
    std::vector<float> samples;  // segments_per_file * slots_per_pulse
    std::vector<float> max, min, ratio;
    std::vector<int> max_index;
    std::vector<std::uint64_t> stamps;  // RECORD_STAMPS time values by place after the section line
    int pulses;  // pulses the file reached: those that got at least one sample line
};

void allocate_file_pulses(const RecordLayout& layout, FilePulses* file);

// Reads one record file as the window's import reads it (from zeroed
// slots, the carry from the file before, sign inverted and smoothed) and
// sets file->pulses. The result says what the file gave.
RecordFileResult read_measured_file(const char* path, FilePulses* file, RecordCarry* carry);

// Measures the pulses of the file at one tail start, as the analysis run does.
void measure_file(FilePulses* file, int integration_offset, int ratio_multiplier);

// Zeroed counts from calloc: the pages of a large table that are never
// written are never given memory, and a sparse map costs little to set up.
struct FreeCounts {
    void operator()(std::uint64_t* counts) const { std::free(counts); }
};
using CountTable = std::unique_ptr<std::uint64_t[], FreeCounts>;

// The map's cells in chunks of a page of counts: only the chunks a thread
// counted in are added up at the end.
constexpr std::size_t MAP_CHUNK = 512;

// What a measurement sums.
struct MeasurementTotals {
    CountTable map;                         // TRIPLE_ROWS x TRIPLE_COLUMNS, row by row; null: no map
    std::vector<unsigned char> map_used;    // per MAP_CHUNK cells: 1 when one of them was counted
    std::vector<std::uint64_t> spectrum;    // SPECTRUM_CHANNELS, the good pulses by spektrum.csv's channel
    std::vector<std::uint64_t> histograms;  // RATIO_HISTOGRAM_BINS per tail start
    std::uint64_t pulses;
    std::uint64_t bad;
    float largest;  // largest maximum; meaningful when pulses > 0
    // With bands: the pulses at the first tail start by band and ratio, as
    // fill_separation_histograms counts the window's; null without bands.
    std::unique_ptr<SeparationHistograms> separation;
};

// What one measurement pass reads and sums.
struct MeasurementPass {
    const char* data_dir;
    int channel;
    RecordLayout layout;
    int threads;
    float measurement_range;
    int ratio_multiplier;
    AmplitudeBand band;
    int first_offset;  // the tail starts first_offset .. first_offset + offset_count - 1
    int offset_count;
    bool map;          // fill the map and the spectrum (at the first tail start)
    bool quiet;        // no messages about files (a second pass over the same files)
    bool progress;     // the progress line on stderr
    PulseTable* table; // null, or the per-pulse table the map's pulses go to, in file order
    const BandEdges* bands;      // null, or the bands to count at the first tail start
    const SeparationLine* line;  // null, or the line that gives the table's rows their class
    PulsesByLine* by_line;       // null, or (with line) the files the pulses the line classifies go to, in file order
};

// What a pass found beyond the totals.
struct MeasurementReport {
    int files_listed;    // record files present
    int files_read;      // of them, opened
    int files_missing;   // numbers below the highest without a file
    std::uint64_t span_ms;  // measuring time: the files' time-stamp spans summed
    std::uint64_t bytes;
    bool interrupted;    // Ctrl-C: the pass stopped early and its totals are incomplete
};

// Reads every listed file of the pass in number order on pass.threads
// worker threads and sums their pulses into *totals (sized here). Files that
// are missing, cannot be opened or are damaged are reported on stderr in
// file order, as they are met. The totals do not depend on the number of
// threads. Returns false when Ctrl-C stopped the pass (report->interrupted).
bool run_measurement_pass(const MeasurementPass& pass, const std::vector<int>& numbers,
                          MeasurementTotals* totals, MeasurementReport* report);

// The ratio histogram of one tail start of the totals, for the figure of
// merit. Counts beyond the int range are held at its largest value, and the
// function then returns false.
bool measurement_histogram(const MeasurementTotals& totals, int offset_index, int ratio_multiplier,
                           RatioHistogram* histogram);
