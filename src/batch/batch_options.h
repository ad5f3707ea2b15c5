// The command line of tremola-batch:
//   tremola-batch [RANGE] [--offset N] [--multiplier M] [--min-volts V]
//                 [--max-volts V] [--scan FROM:TO] [--png FILE]
//                 [--bands EDGES] [--kev-per-volt K] [--kev-offset E] [--separate]
//                 [--figures LIST] [--figure-size WxH]
//                 [--all-records [--data DIR] [--channel N] [--out DIR]
//                  [--threads N] [--samples N] [--segments N] [--pulses FILE]]
//   tremola-batch --help | --version
// Reads and writes no AppState field.
#pragma once

#include <cstddef>

#include "analysis/figure_of_merit.h"
#include "analysis/separation.h"
#include "batch/measurement.h"
#include "core/app_state.h"
#include "display/figure_file.h"

// Bounds of the settings, as the keys of the window program keep them: the
// multiplier 1..16; the tail start from 0 up to the absolute starts
// 1000..1999 (a start beyond the last sample leaves the tail empty).
constexpr int MIN_BATCH_MULTIPLIER = MIN_RATIO_MULTIPLIER;
constexpr int MAX_BATCH_MULTIPLIER = MAX_RATIO_MULTIPLIER;
constexpr int MAX_BATCH_OFFSET = 2 * ABSOLUTE_OFFSET_BASE - 1;
// A scan runs over relative tail starts only: 0..999.
constexpr int MAX_SCAN_OFFSET = ABSOLUTE_OFFSET_BASE - 1;
// Room for the picture file names, the terminating zero included.
// A picture's name may have MAX_PICTURE_NAME characters, so that the plot's
// name, four longer, fits as well.
constexpr int PICTURE_PATH_SIZE = 1024;
constexpr std::size_t MAX_PICTURE_NAME = 1000;

struct BatchOptions {
    float measurement_range;  // volts, as the window program's argument gives it
    int integration_offset;   // the single run's tail start (start value 16)
    int ratio_multiplier;     // start value 2
    AmplitudeBand band;       // pulses whose maximum lies in it make the FoM
    int scan;                 // 1: scan the relative tail starts scan_from..scan_to
    int scan_from;
    int scan_to;
    int png;                                    // 1: save the window picture
    char png_path[PICTURE_PATH_SIZE];           // the window picture
    char fom_plot_path[PICTURE_PATH_SIZE];      // the FoM plot of a scan: png_path with "_fom" before ".png"
    // The separation across amplitudes: --bands, --kev-per-volt, --kev-offset
    // and --separate.
    BandEdges bands;                            // in volts; count 0 without --bands
    int energy;                                 // 1: amplitudes shown in keVee (--kev-per-volt)
    double kev_per_volt;
    double kev_offset;                          // keVee at 0 V
    int separate;                               // 1: write the pulses by the line
    char psd_plot_path[PICTURE_PATH_SIZE];      // with --png and --bands: png_path with "_psd", "_bands",
    char bands_plot_path[PICTURE_PATH_SIZE];    // "_hist" before ".png"
    char hist_plot_path[PICTURE_PATH_SIZE];
    FigureChoice figures;                       // the kinds and size of the figures (PNG, one column by default)
    MeasurementOptions measurement;             // --all-records and its options
};

enum BatchParse {
    BATCH_PARSE_RUN,    // options filled in: run
    BATCH_PARSE_HELP,   // --help or --version: the usage or the version was printed on stdout
    BATCH_PARSE_ERROR,  // a message and the usage were printed on stderr
};

// Reads the command line into *options (start values for everything not
// given). Refuses unknown options, missing or malformed values and values
// out of bounds with a message that names the argument.
BatchParse parse_batch_options(int argc, char** argv, BatchOptions* options);
