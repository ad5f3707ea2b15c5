// Ctrl-C over a whole run of tremola-batch. The handler only sets a flag:
// a pass over a measurement's files reads it between files (its workers and
// its in-order walk stop at the next file), and between the passes, while
// the results are fitted and written, and in a run without --all-records
// the run reads it before it puts its results in place. So Ctrl-C ends the
// run without putting any of its files in place, instead of killing it with
// its temporary files left behind. Reads and writes no AppState field.
#pragma once

// Installs the handler for the rest of the process.
void watch_for_interrupt();

// True once Ctrl-C was pressed since watch_for_interrupt; any thread, and
// the signal handler's own thread, may ask.
bool interrupt_requested();
