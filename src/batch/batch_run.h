// What tremola-batch does between its command line and its pictures: loads
// the pulses as start-up does, then either one analysis with its figure of
// merit or the tail-start scan followed by the analysis at the best start.
// Writes, as start-up and the analysis do: measurement_range,
// selection_windows, PulseStore, integration_offset, ratio_multiplier,
// show_analysis, the per-pulse results and psd_map.
#pragma once

#include "batch/batch_options.h"
#include "batch/fom_scan.h"
#include "batch/run_result.h"

// Runs the batch and returns its exit status: EXIT_WRITE_FAILED also when a
// map file or a table could not be written. With a scan, *scan holds the
// table afterwards (for the FoM plot); with bands, *bands holds their
// histograms and results (for the pictures), made at the final analysis'
// settings; the state is left as the final analysis made it, ready to be
// drawn by display.
int run_batch(const BatchOptions& options, FomScan* scan, BandRun* bands);
