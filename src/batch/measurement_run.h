// tremola-batch --all-records: the options of a whole measurement, and the
// run that reads it, writes its map files and spectrum under names of their
// own and reports its summary and figure of merit (or the tail-start scan).
// Reads and writes no AppState field.
#pragma once

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/fom_scan.h"

// The measurement's files, below the --out folder; O and M are the tail
// start and the multiplier.
//   output_full/mereni__O_M.csv   the map matrix, as output_full/interpolace__O_M.csv
//   output/mereni__O__M_c.csv     the map triples, as output/interpolace__O__M_c.csv
//   output/mereni_spektrum.csv    the spectrum, as spektrum.csv
constexpr char MEASUREMENT_MATRIX_NAME[] = "output_full/mereni__%d_%d.csv";
constexpr char MEASUREMENT_TRIPLE_NAME[] = "output/mereni__%d__%d_c.csv";
constexpr char MEASUREMENT_SPECTRUM_NAME[] = "output/mereni_spektrum.csv";

// Exit status when Ctrl-C ended the run (128 + SIGINT, as shells report it).
constexpr int EXIT_INTERRUPTED = 130;

// The lines of the usage that describe the measurement's options.
extern const char MEASUREMENT_USAGE[];

// Takes argv[i] when it is one of the measurement's options: returns the
// number of arguments taken (1 or 2), 0 for any other argument, -1 after a
// message on stderr for a missing, malformed or out-of-bounds value.
int parse_measurement_option(int argc, char** argv, int i, MeasurementOptions* options);

// Refuses, with a message on stderr, options that do not go together:
// measurement options without --all-records, --separate with it, or --png
// with it but without --bands.
bool measurement_options_fit(const BatchOptions& options);

// Runs the measurement and returns tremola-batch's exit status; with a
// scan, *scan holds the table afterwards; with bands, *bands holds the
// summed histograms and their separation (separation.count 0 when the run
// ended before them).
int run_measurement(const BatchOptions& options, FomScan* scan, BandRun* bands);
