// What a run of tremola-batch hands back to its main: the exit status, and
// with bands the separation across amplitudes for the pictures. Shared by
// the run of the window's pulses and the run of a whole measurement.
// Reads and writes no AppState field.
#pragma once

#include "analysis/separation.h"

// Exit status of tremola-batch (a refused command line gives
// EXIT_BAD_ARGUMENTS, 2, from core/command_line.h).
constexpr int EXIT_BATCH_DONE = 0;
constexpr int EXIT_NO_TWO_PEAKS = 1;
constexpr int EXIT_WRITE_FAILED = 3;
// Ctrl-C ended the run (128 + SIGINT, as shells report it).
constexpr int EXIT_INTERRUPTED = 130;

// The separation across amplitudes of the final analysis (with --bands).
struct BandRun {
    SeparationHistograms histograms;
    Separation separation;
    RatioHistogram band_histograms[MAX_BANDS];  // each band's, for the pictures
};
