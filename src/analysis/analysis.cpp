// The analysis run.
// Reads: PulseStore, measurement_range. Writes: pulse_max, pulse_min,
// pulse_max_index, pulse_ratio, psd_map and its occupied list.
#include "analysis/analysis.h"

#include "analysis/map_files.h"
#include "core/psd_map.h"
#include "core/app_state.h"
#include "core/convert.h"
#include "core/format.h"

// Pulses measured side by side. Each pulse still sees its own samples in
// order, with the same comparisons and the same float additions, so the
// results are those of measuring one pulse after another; measuring many at
// once lets the compiler turn each step into vector instructions over the
// group, where one pulse alone would be a chain of dependent steps. 40
// pulses of 100 samples fill 16 KB, well inside the first-level cache, and
// the loop over them is too long to be unrolled away before it is
// vectorized.
constexpr int MEASURE_LANES = 40;
static_assert(PULSE_COUNT % MEASURE_LANES == 0, "whole groups of pulses");

// A head or tail bound as a sample index clamped into 0..SAMPLES_PER_PULSE:
// comparisons with a j in 0..99 give the same answers as with the bound.
static int clamp_to_samples(long long bound)
{
    return bound < 0 ? 0 : bound > SAMPLES_PER_PULSE ? SAMPLES_PER_PULSE : static_cast<int>(bound);
}

// Index of the first sample equal to value, or -1.
static int first_index_of(const float* s, float value)
{
    for (int j = 0; j < SAMPLES_PER_PULSE; j++)
        if (s[j] == value)
            return j;
    return -1;
}

// Index of the first sample above 0, or SAMPLES_PER_PULSE.
static int first_positive(const float* s)
{
    for (int j = 0; j < SAMPLES_PER_PULSE; j++)
        if (s[j] > 0.0f)
            return j;
    return SAMPLES_PER_PULSE;
}

void measure_pulses(int integration_offset, int ratio_multiplier)
{
    // The product of the int by the scale is formed in double: the same value
    // as the shift for every multiplier the keys allow, and no overflow beyond.
    const double scale = static_cast<double>(ratio_multiplier) * RATIO_SCALE;
    constexpr int L = MEASURE_LANES;
    for (int k0 = 0; k0 < PULSE_COUNT; k0 += L) {
        // The group's samples with the sample index outermost, so that each
        // step below reads one sample of every pulse of the group at once.
        float block[SAMPLES_PER_PULSE][L];
        for (int b = 0; b < L; b++)
            for (int j = 0; j < SAMPLES_PER_PULSE; j++)
                block[j][b] = app.PulseStore[(k0 + b) * SAMPLES_PER_PULSE + j];

        // Extremes: strict tests, so the first of equal minima (-0.0 and
        // 0.0 included) is kept and a NaN sample sets neither.
        float max[L], min[L];
        for (int b = 0; b < L; b++) {
            max[b] = -100.0f;
            min[b] = 100.0f;
        }
        for (int j = 0; j < SAMPLES_PER_PULSE; j++)
            for (int b = 0; b < L; b++) {
                const float v = block[j][b];
                min[b] = v < min[b] ? v : min[b];
                max[b] = v > max[b] ? v : max[b];
            }
        // The maximum was taken at the first sample equal to it: an earlier
        // equal sample would have raised the running maximum to it already,
        // and the later one would not have been above it. It stays at -1
        // when no sample is above -100 (a sample of exactly -100 included).
        int max_index[L];
        for (int b = 0; b < L; b++) {
            const float* s = &app.PulseStore[(k0 + b) * SAMPLES_PER_PULSE];
            max_index[b] = max[b] > -100.0f ? first_index_of(s, max[b]) : -1;
        }

        // Integrals of the positive samples, single precision in sample
        // order. The head ends at max + offset in both modes; in absolute
        // mode that lies past the pulse, so head equals total. A sum of
        // positive floats is 0 only when nothing was added to it, and the
        // head serves only that zero test: it is 0 exactly when no positive
        // sample comes before its end. A sample that adds nothing adds +0.0
        // instead, which leaves a sum that starts at +0.0 and grows only by
        // positive values unchanged. 64-bit bounds keep any offset from
        // overflowing.
        int tail_start[L];
        bool head_empty[L];
        for (int b = 0; b < L; b++) {
            const float* s = &app.PulseStore[(k0 + b) * SAMPLES_PER_PULSE];
            const long long head_end = static_cast<long long>(max_index[b]) + integration_offset;
            const int first = first_positive(s);
            head_empty[b] = first == SAMPLES_PER_PULSE || first >= head_end;
            tail_start[b] = clamp_to_samples(integration_offset < ABSOLUTE_OFFSET_BASE
                                                 ? head_end
                                                 : static_cast<long long>(integration_offset) - ABSOLUTE_OFFSET_BASE);
        }
        float total[L], tail[L];
        for (int b = 0; b < L; b++) {
            total[b] = 0.0f;
            tail[b] = 0.0f;
        }
        for (int j = 0; j < SAMPLES_PER_PULSE; j++)
            for (int b = 0; b < L; b++) {
                const float v = block[j][b];
                const float add = v > 0.0f ? v : 0.0f;
                total[b] = total[b] + add;
                tail[b] = tail[b] + (j >= tail_start[b] ? add : 0.0f);
            }

        for (int b = 0; b < L; b++) {
            const int k = k0 + b;
            app.pulse_max[k] = max[b];
            app.pulse_min[k] = min[b];
            app.pulse_max_index[k] = max_index[b];
            if (head_empty[b] || tail[b] == 0.0f || total[b] == 0.0f)
                app.pulse_ratio[k] = 0.0f;
            else
                app.pulse_ratio[k] =
                    static_cast<float>(static_cast<double>(tail[b]) / static_cast<double>(total[b]) * scale);
        }
    }
}

int fill_psd_map(float measurement_range, float* largest)
{
    psd_map_clear();
    const double channels_per_volt = 4096.0 / static_cast<double>(measurement_range);
    float running_max = app.pulse_max[0];
    int bad = 0;
    for (int k = 0; k < PULSE_COUNT; k++) {
        const float max = app.pulse_max[k];
        if (max < AMPLITUDE_LIMIT) {
            int row, column;
            // A value that is not finite or outside the int range lies
            // outside the map, like any other cell beyond its edges.
            if (truncate_to_int(app.pulse_ratio[k], &row) &&
                truncate_to_int(channels_per_volt * static_cast<double>(max), &column) &&
                row >= 0 && row < PSD_MAP_SIZE && column >= 0 && column < PSD_MAP_SIZE)
                psd_map_add(row, column);
        } else {
            bad++;  // NaN fails the test above and lands here too
        }
        if (max > running_max)
            running_max = max;
    }
    *largest = running_max;
    return bad;
}

bool analyze_pulses(int integration_offset, int ratio_multiplier)
{
    console_print("zpracovani_integrace\n");
    const float measurement_range = app.measurement_range;
    measure_pulses(integration_offset, ratio_multiplier);
    float largest;
    int bad = fill_psd_map(measurement_range, &largest);
    console_print("Maximum pro vsechny vlny: %f\r\n", static_cast<double>(largest));
    // Pulses with ratio row 0 and amplitude column 0 are not shown or stored.
    app.psd_map[0][0] = 0;
    // Both files are tried whatever the first gave.
    const bool matrix_written = write_map_matrix(integration_offset, ratio_multiplier);
    const bool triples_written = write_map_triples(integration_offset, ratio_multiplier);
    console_print("Pocet vadnych pulsu: %d\n", bad);
    return matrix_written && triples_written;
}
