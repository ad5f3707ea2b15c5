// The analysis run: per-pulse extremes and charge-comparison ratio, the PSD
// map, the two map files and the console summary.
// Reads: PulseStore, measurement_range.
// Writes: pulse_max, pulse_min, pulse_max_index, pulse_ratio, psd_map (and
// its occupied list), and the two map files through map_files.h.
#pragma once

// Runs the whole analysis with the given tail start and ratio multiplier.
// Prints "zpracovani_integrace", "Maximum pro vsechny vlny: %f", the map
// writers' lines and "Pocet vadnych pulsu: %d". Returns whether both map
// files were written.
bool analyze_pulses(int integration_offset, int ratio_multiplier);

// Steps of the run, for the tests and the benchmarks. measure_pulses fills
// the four per-pulse arrays; fill_psd_map clears and refills the map (cell
// [0][0] included: the run clears it afterwards), stores the largest maximum
// of all pulses in *largest and returns the number of bad pulses.
void measure_pulses(int integration_offset, int ratio_multiplier);
int fill_psd_map(float measurement_range, float* largest);
