// tremola-batch --all-records --follow: a measurement followed while the
// digitizer writes it. The data folder's record files are added as the
// folder follower (input/folder_watch.h) reports them complete, each once;
// a digitizer's binary files are added as they grow, the whole hits of
// each growth (a hit the writer cut waits for the next), through the pass
// of --all-records over those files; both with the passes, sums and result
// files of --all-records; every --refresh
// seconds, when a file was added, the result set is written again whole
// (core/text_file.h) and, with --serve, the live page (batch/live_server.h)
// gets the refresh; between refreshes the page gets the counts of the files
// added (its FoM and pictures stay those of the last set). The first SIGINT or SIGTERM ends following: what is
// present is added, the final set written; a second one interrupts, and
// the set of the last refresh stays. Reads and writes no AppState field.
#pragma once

#include "batch/batch_options.h"
#include "batch/fom_scan.h"
#include "batch/run_result.h"

// Runs the followed measurement and returns tremola-batch's exit status:
// that of the final set, as --all-records gives it; EXIT_BAD_ARGUMENTS when
// the folder cannot be followed or the page cannot be served,
// EXIT_INTERRUPTED after a second signal. *bands holds the summed
// histograms and the separation of the last set written.
int run_follow(const BatchOptions& options, FomScan* scan, BandRun* bands);
