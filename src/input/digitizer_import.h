// The import of the digitizer's 200 record files "data/DC440 Ch1_N.awd".
// Writes: PulseStore (and the console). Reads no other AppState field.
#pragma once

// Reads the 200 record files into PulseStore, prints the progress and the
// timing summary, and smooths every pulse with a three-point mean.
void import_digitizer_files();
