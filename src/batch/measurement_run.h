// tremola-batch --all-records: the run that reads a whole measurement,
// writes its map files and spectrum under names of their own and reports
// its summary and figure of merit (or the tail-start scan).
// Reads and writes no AppState field.
#pragma once

#include "batch/batch_options.h"
#include "batch/fom_scan.h"
#include "batch/format_input.h"
#include "batch/measurement_pass.h"
#include "batch/run_result.h"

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

// What --data (or a calibration source's PATH) holds, as a run reads it:
// the DC440 record files of a folder by number, or the digitizers' own
// files (batch/format_input.h).
struct MeasurementInput {
    bool records = true;
    std::vector<int> numbers;  // records: the numbers present
    FormatInput formats;       // else
};

// How the options read the digitizers' files (--format and the ADC's
// options, --channel, --samples for headerless wavedump files).
FormatSettings input_format_settings(const BatchOptions& options);

// Lists what `data` holds. False after saying on stderr what is wrong
// (`source` null for --data, else the calibration source's name for the
// message); the run's status is then EXIT_BAD_ARGUMENTS.
bool list_measurement_input(const BatchOptions& options, const char* data, const char* source,
                            MeasurementInput* input);

// The line that says what is read: "record files DC440 Ch1_N.awd in data,
// N = 1..5" or "3 compass-bin files in data".
std::string measurement_input_text(const BatchOptions& options, const char* data, const MeasurementInput& input);

// Runs a pass over the input: run_measurement_pass or run_format_pass (the
// pass's layout then the files' own).
bool run_input_pass(MeasurementPass pass, const MeasurementInput& input, Accumulator* sums,
                    MeasurementReport* report);

// A pass over the record files in `data_dir` that reads and measures them as
// the measurement's map pass does (the options' layout, channel, threads
// and reading) and keeps the map and the spectrum: a calibration source's.
// Its spectrum counts every pulse below the amplitude limit, flagged or
// not: a clipped pulse's maximum still says where its amplitude lies at
// the least, which the fit's check of an edge beyond the range needs, and
// the Compton edge is a shape of the spectrum that the few piled-up pulses
// do not move.
MeasurementPass spectrum_pass(const BatchOptions& options, const char* data_dir);
