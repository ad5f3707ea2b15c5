// The analysis run: per-pulse extremes and charge-comparison ratio, the PSD
// map, the two map files and the console summary.
// Reads: PulseStore, measurement_range.
// Writes: pulse_max, pulse_min, pulse_max_index, pulse_ratio, psd_map (and
// its occupied list), and the two map files through map_files.h.
#pragma once

#include <cstdint>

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

// The longest pulse measure_pulse_block takes, in sample slots.
constexpr int MEASURE_SLOTS_MAX = 1024;

// Where measure_pulse_block puts each pulse's results (arrays of at least
// pulse_count elements): largest and smallest sample, index of the first
// maximum, and the ratio, as pulse_max, pulse_min, pulse_max_index and
// pulse_ratio describe them.
struct PulseMeasures {
    float* max;
    float* min;
    int* max_index;
    float* ratio;
};

// Measures pulse_count pulses of slots_per_pulse (1..MEASURE_SLOTS_MAX)
// samples each, stored one after another, exactly as measure_pulses measures
// the window's pulses. Reads and writes no AppState field; any thread may
// call it on its own buffers.
void measure_pulse_block(const float* pulses, int pulse_count, int slots_per_pulse, int integration_offset,
                         int ratio_multiplier, const PulseMeasures& out);

// Where a measured pulse goes: bad (its maximum at or above the amplitude
// limit, or NaN), a good pulse in map cell (*row, *column), or a good pulse
// outside the map.
enum MapPlace { PULSE_BAD, PULSE_IN_MAP, PULSE_OUTSIDE_MAP };
MapPlace place_in_map(float max, float ratio, double channels_per_volt, int* row, int* column);

// Map columns per volt of pulse maximum for a measurement range.
double map_channels_per_volt(float measurement_range);

// How every run counts measured pulses into a map: in pulse order, each
// pulse's place goes to visit(k, place, row, column), and *largest is
// raised to each maximum above it. With `flags` (null, or one per pulse) a
// pulse with a flag set is passed over, neither visited nor counted in the
// largest maximum. The window's analysis run and the sums of a whole
// measurement (analysis/accumulator.h) both count this way.
template <class Visit>
inline void walk_map_places(const float* max, const float* ratio, const std::uint8_t* flags, int count,
                            double channels_per_volt, float* largest, Visit visit)
{
    float running_max = *largest;
    for (int k = 0; k < count; k++) {
        if (flags != nullptr && flags[k] != 0)
            continue;
        int row, column;
        const MapPlace place = place_in_map(max[k], ratio[k], channels_per_volt, &row, &column);
        visit(k, place, row, column);
        if (max[k] > running_max)
            running_max = max[k];
    }
    *largest = running_max;
}
