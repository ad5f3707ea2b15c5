// Start-up of the program and the window set-up.
// parse_measurement_range and start_session write measurement_range,
// selection_windows, integration_offset, ratio_multiplier and show_analysis,
// and through the loaders and the analysis PulseStore and every result.
#pragma once

#include "core/command_line.h"

// The measurement range from the command line: with exactly one argument,
// the range it gives (parse_range_argument); with none, or two or more, 2 V.
// Returns false, with a message on stderr, for any other single argument.
bool parse_measurement_range(int argc, char** argv, float* range);

// Everything start-up does before the window exists: clears the selection
// windows, loads the cache (or imports the record files when it cannot be
// opened), runs the first analysis with offset 16 and multiplier 2, sets
// show_analysis and prints "Rozsah mereni: %.2f V".
void start_session(float measurement_range);

// The two halves of start_session, for the batch program, which analyses
// with settings of its own. load_session_pulses sets measurement_range,
// clears the selection windows, notes missing folders, and loads the cache
// (noting record files it hides) or imports the record files;
// analyze_session stores the two settings, runs the analysis, sets
// show_analysis and prints the range line; it returns whether both map
// files were written.
void load_session_pulses(float measurement_range);
bool analyze_session(int integration_offset, int ratio_multiplier);

// Opens the 1024 x 600 window "Tremola 1.0", registers the callbacks and
// runs the GLUT main loop; never returns.
[[noreturn]] void run_window(int* argc, char** argv);
