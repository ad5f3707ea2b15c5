// The spectrum, separated-pulse and click files.
#include "analysis/result_files.h"

void write_spectrum_file() {}
void write_separated_pulses(const SelectionWindows&) {}
void write_click_file(int, int, int, int) {}
