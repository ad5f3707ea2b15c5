// Ctrl-C during a pass over a measurement's files: the handler only sets a
// flag, which the pass's workers and its in-order walk read between files,
// so a pass ends at the next file and its caller writes no result of it.
// Reads and writes no AppState field.
#pragma once

// Clears the flag and catches SIGINT until stop_watching_for_interrupt,
// which puts the handler before it back.
void watch_for_interrupt();
void stop_watching_for_interrupt();

// True once Ctrl-C was pressed since watch_for_interrupt; any thread may ask.
bool interrupt_requested();
