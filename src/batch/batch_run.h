// What tremola-batch does between its command line and its pictures: loads
// the pulses as start-up does, then either one analysis with its figure of
// merit or the tail-start scan followed by the analysis at the best start.
// Writes, as start-up and the analysis do: measurement_range,
// selection_windows, PulseStore, integration_offset, ratio_multiplier,
// show_analysis, the per-pulse results and psd_map.
#pragma once

#include "analysis/separation.h"
#include "batch/batch_options.h"
#include "batch/fom_scan.h"

// Exit status of tremola-batch (a refused command line gives
// EXIT_BAD_ARGUMENTS, 2, from core/command_line.h).
constexpr int EXIT_BATCH_DONE = 0;
constexpr int EXIT_NO_TWO_PEAKS = 1;
constexpr int EXIT_WRITE_FAILED = 3;

// The separation across amplitudes of the final analysis (with --bands).
struct BandRun {
    SeparationHistograms histograms;
    Separation separation;
    RatioHistogram band_histograms[MAX_BANDS];  // each band's, for the pictures
};

// Runs the batch and returns its exit status: EXIT_WRITE_FAILED also when a
// map file or a table could not be written. With a scan, *scan holds the
// table afterwards (for the FoM plot); with bands, *bands holds their
// histograms and results (for the pictures), made at the final analysis'
// settings; the state is left as the final analysis made it, ready to be
// drawn by display.
int run_batch(const BatchOptions& options, FomScan* scan, BandRun* bands);
