// tremola-batch's energy calibration: --calibrate SOURCE=PATH reads each
// gamma source's measurement as a whole measurement is read, fits keVee per
// volt and the offset to their Compton edges (analysis/calibration.h),
// reports them and writes output/calibration.csv and the figure; the run
// then has its keVee axis from them. --calibration FILE takes that axis
// from a stored calibration. Writes no AppState field; writes the keVee
// settings of the BatchOptions it is given.
#pragma once

#include <string>
#include <vector>

#include "analysis/calibration.h"
#include "batch/batch_options.h"
#include "batch/fom_scan.h"
#include "display/figure_calibration.h"

// The calibration's files, below the --out folder (the current folder
// without --out). The figure takes this name without --png, and
// FILE_calibration.png (calibration.figure_path) with --png FILE.
constexpr char CALIBRATION_FILE_NAME[] = "output/calibration.csv";
constexpr char CALIBRATION_FIGURE_NAME[] = "output/calibration.png";

// A calibration that could not be fitted (too few pulses, an edge beyond
// the amplitudes, a fit that fails): tremola-batch's status 1, as for a run
// without a figure of merit.
constexpr int EXIT_NO_CALIBRATION = 1;

// --calibration FILE: reads the file and gives the run its keVee axis
// (set_kev_axis), saying so on stdout. Returns false after a line on stderr
// naming the file and what is wrong with it. Without the option it does
// nothing and returns true.
bool load_calibration_file(BatchOptions* options);

// --calibrate: reads every source's record files (the progress line and the
// files' messages as a measurement's), fits them together, prints the
// report and writes the calibration file and its figure into the run's
// result set; on success the run's keVee axis is the new calibration as
// its file holds it (set_kev_axis), as --calibration would read it. Returns EXIT_BATCH_DONE, EXIT_NO_CALIBRATION (after the
// fit's reason on stderr), EXIT_BAD_ARGUMENTS (a source's folder that cannot
// be read or holds no record files), EXIT_WRITE_FAILED or EXIT_INTERRUPTED.
int run_calibration(BatchOptions* options);

// Ends a run that stops after its calibration (a calibration alone, or one
// whose calibration failed): a calibration that could not be fitted puts no
// file in place, so that an earlier output/calibration.csv stays with the
// record that describes it; any other status ends as finish_run ends it.
// Returns the run's exit status.
int finish_calibration_run(const BatchOptions& options, const FomScan& scan, int status);

// The figure's data of a fitted calibration: a panel per source (at most
// PLOT_MAX_SOURCES) with its spectrum, the model over the fitted ranges
// (not a number between them) and its edges with the rules of thumb. Points
// into `result` and into `models`, which must outlive `data`.
void make_calibration_plot_data(const CalibrationResult& result, std::vector<std::vector<double>>* models,
                                CalibrationPlotData* data);
