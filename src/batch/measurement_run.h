// tremola-batch --all-records: the run that reads a whole measurement,
// writes its map files and spectrum under names of their own and reports
// its summary and figure of merit (or the tail-start scan).
// Reads and writes no AppState field.
#pragma once

#include "batch/batch_options.h"
#include "batch/fom_scan.h"
#include "batch/measurement_input.h"
#include "batch/measurement_pass.h"
#include "batch/run_result.h"

#include <string>

// The measurement's files, below the --out folder; O and M are the tail
// start and the multiplier.
//   output_full/mereni__O_M.csv   the map matrix, as output_full/interpolace__O_M.csv
//   output/mereni__O__M_c.csv     the map triples, as output/interpolace__O__M_c.csv
//   output/mereni_spektrum.csv    the spectrum, as spektrum.csv
constexpr char MEASUREMENT_MATRIX_NAME[] = "output_full/mereni__%d_%d.csv";
constexpr char MEASUREMENT_TRIPLE_NAME[] = "output/mereni__%d__%d_c.csv";
constexpr char MEASUREMENT_SPECTRUM_NAME[] = "output/mereni_spektrum.csv";

// Runs the measurement and returns tremola-batch's exit status; with a
// scan, *scan holds the table afterwards; with bands, *bands holds the
// summed histograms and their separation (separation.count 0 when the run
// ended before them).
int run_measurement(const BatchOptions& options, FomScan* scan, BandRun* bands);

// Pieces of the run that a followed measurement (batch/follow_run.h) runs
// as well:
// "DIR/NAME" below --out, or NAME alone when --out is the current folder.
std::string result_path(const MeasurementOptions& options, const char* name);
// --threads, or one per core up to MAX_MEASUREMENT_THREADS.
int thread_count(const MeasurementOptions& options);
// A pass as the options ask for it, at tail starts first_offset ..
// first_offset + offset_count - 1, with the progress line and the quality
// checks; `map` fills the map and the spectrum.
MeasurementPass make_pass(const BatchOptions& options, int first_offset, int offset_count, bool map);
// Writes the two map files and the spectrum of the sums at tail start
// `offset`; prints their names. False after a message when one could not be
// written.
bool write_measurement_files(const BatchOptions& options, int offset, const Accumulator& sums);
// Makes output/ and output_full/ below --out; false after a message.
bool make_output_folders(const MeasurementOptions& options);

// A pass over the record files in `data_dir` that reads and measures them as
// the measurement's map pass does (the options' layout, channel, threads
// and reading) and keeps the map and the spectrum: a calibration source's.
// Its spectrum counts every pulse below the amplitude limit, flagged or
// not: a clipped pulse's maximum still says where its amplitude lies at
// the least, which the fit's check of an edge beyond the range needs, and
// the Compton edge is a shape of the spectrum that the few piled-up pulses
// do not move.
MeasurementPass spectrum_pass(const BatchOptions& options, const char* data_dir);
