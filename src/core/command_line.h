// What the command lines of both programs share: the measurement range
// argument and the exit status of a refused command line.
// Reads and writes no AppState field.
#pragma once

// Process exit status for a command line that is refused.
constexpr int EXIT_BAD_ARGUMENTS = 2;

// The measurement range an argument gives: its first character, which must
// be a digit 1 to 9 (volts). Returns false, with a message on stderr naming
// the argument, for any other argument (the empty one included). A longer
// argument is taken with a note on stderr that names the digit read.
bool parse_range_argument(const char* argument, float* range);
