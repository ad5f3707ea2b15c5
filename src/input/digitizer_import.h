// The import of the digitizer's 200 record files "data/DC440 Ch1_N.awd".
// Writes: PulseStore (and the console). Reads no other AppState field.
#pragma once

// Reads the 200 record files into PulseStore, prints the progress and the
// timing summary, and smooths every pulse with a three-point mean.
//
// Each file is read as the digitizer's line pieces of at most 149 bytes
// (a longer line arrives as several pieces, each taken on its own). A piece
// starting with "#" or a space is a header line: the 99 header lines after a
// section line ("#?Se...") are time stamps "high,low" of a picosecond
// counter. Every other piece is a sample line: the k-th of a file goes to
// pulse (N - 1) * 100 + k / 83, slot k % 83, with its sign inverted; a line
// without a number repeats the previous value. Sample lines beyond the 8300
// a file has room for are dropped with a warning on stderr. A file that
// cannot be opened (or is a directory) is reported and skipped, and after the
// summary one line says how many were and names the first; a zero byte
// ends the text of its line. Last, slots 2..97 of every pulse become the
// mean of their unsmoothed neighbours.
void import_digitizer_files();
