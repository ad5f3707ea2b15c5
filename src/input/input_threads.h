// How many threads the readers of start-up use: the cache is read in two
// halves, the record files in two runs of files. The results are the same
// for any number; 1 reads everything on the calling thread.
// Reads and writes no AppState field.
#pragma once

constexpr int INPUT_THREADS = 2;
