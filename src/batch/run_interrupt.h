// Ctrl-C over a whole run of tremola-batch. A measurement pass watches
// SIGINT itself while it reads (and stops at the next file); between the
// passes, while the results are fitted and written, and in a run without
// --all-records, this handler notes it, so the run ends without putting
// its results in place instead of being killed with its temporary files
// left behind. Reads and writes no AppState field.
#pragma once

// Installs the handler for the rest of the process (a pass puts it back
// when it ends).
void watch_run_interrupt();

// True when Ctrl-C came while this handler was installed.
bool run_interrupt_seen();
