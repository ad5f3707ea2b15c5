// Ctrl-C over a whole run of tremola-batch. The handler only sets a flag:
// a pass over a measurement's files reads it between files (its workers and
// its in-order walk stop at the next file), and between the passes, while
// the results are fitted and written, and in a run without --all-records
// the run reads it before it puts its results in place. So Ctrl-C ends the
// run without putting any of its files in place, instead of killing it with
// its temporary files left behind.
//
// A run that follows a measurement is ended by Ctrl-C or SIGTERM instead:
// the first of them sets the end-of-following flag only (the files read so
// far are summed whole and the final results written); a second one, while
// that goes on, is an interrupt as above. Reads and writes no AppState field.
#pragma once

#include <atomic>

// Installs the handler for the rest of the process.
void watch_for_interrupt();

// True once Ctrl-C was pressed since watch_for_interrupt; any thread, and
// the signal handler's own thread, may ask.
bool interrupt_requested();

// Installs the following run's handler of SIGINT and SIGTERM for the rest
// of the process.
void watch_for_end_of_following();

// Set by the first SIGINT or SIGTERM after watch_for_end_of_following; for
// waits that look at a stop flag (input/folder_watch.h).
const std::atomic<bool>* following_end_flag();
