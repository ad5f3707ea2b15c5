// The end of a tremola-batch run: its result set put in place with the
// run's record last, or, after a failure or Ctrl-C, given up so that the
// files of the run before stay as they were. Reads and writes no AppState
// field.
#pragma once

#include "batch/batch_options.h"
#include "batch/fom_scan.h"

// After Ctrl-C (status EXIT_INTERRUPTED, or Ctrl-C seen by run_interrupt), a
// refused input (EXIT_BAD_ARGUMENTS) or a failed write (EXIT_WRITE_FAILED,
// or a file of the set that failed) abandons the result set, saying so on
// stderr (a pass that saw Ctrl-C has said so already); otherwise writes the
// record and puts the set in place. Returns the run's exit status: the one
// given, EXIT_INTERRUPTED, or EXIT_WRITE_FAILED when the record or the set
// could not be put in place.
int finish_run(const BatchOptions& options, const FomScan& scan, int status);
