// The window program's import of the digitizer's 200 record files
// "data/DC440 Ch1_N.awd", read with the reader of input/awd_reader.h.
// import_digitizer_files writes PulseStore (and the console) and reads no
// other AppState field.
#pragma once

#include "input/input_threads.h"

// Reads the 200 record files into PulseStore, prints the progress and the
// timing summary, and smooths every pulse. A file that cannot be opened is
// reported and skipped, and after the summary one line says how many were
// and names the first; sample lines beyond the 8300 a file has room for are
// dropped with a warning on stderr. With `threads` 2 or more, a second
// thread reads the second half of the files ahead; the samples and every
// line and its order are the same for any number of threads, and the second
// thread has ended before the first line that depends on it is printed.
void import_digitizer_files(int threads = INPUT_THREADS);
