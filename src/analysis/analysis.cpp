// The analysis run.
// Reads: PulseStore, measurement_range. Writes: pulse_max, pulse_min,
// pulse_max_index, pulse_ratio, psd_map and its occupied list.
#include "analysis/analysis.h"

#include <cstddef>
#include <cstring>

#include "analysis/map_files.h"
#include "core/psd_map.h"
#include "core/app_state.h"
#include "core/convert.h"
#include "core/format.h"
#include "core/wide_vectors.h"

// Pulses measured side by side. Each pulse still sees its own samples in
// order, with the same comparisons and the same float additions, so the
// results are those of measuring one pulse after another; measuring many at
// once lets the compiler turn each step into vector instructions over the
// group, where one pulse alone would be a chain of dependent steps. 40
// pulses of 100 samples fill 16 KB, well inside the first-level cache, and
// the loop over them is too long to be unrolled away before it is
// vectorized.
constexpr int MEASURE_LANES = 40;

// Eight floats as one vector (the compiler's vector type), and eight such
// rows. Only moved, never computed with, so the samples stay bit for bit.
// Always inlined into measure_pulse_block, which is also built for AVX2:
// no vector passes between functions, so the warning that passing one
// without AVX would differ from passing it with AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
constexpr int SQUARE = 8;
using Floats8 = float __attribute__((vector_size(SQUARE * sizeof(float))));
struct Square8 {
    Floats8 r[SQUARE];
};

// Row k of the result is column k of `rows`: sample k of eight pulses
// from eight samples of each (interleave pairs of rows, then pairs of
// pairs, then the halves).
__attribute__((always_inline)) static inline Square8 turned_over(const Square8& in)
{
    Floats8 t[SQUARE], u[SQUARE];
    for (int i = 0; i < SQUARE; i += 2) {
        t[i] = __builtin_shufflevector(in.r[i], in.r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(in.r[i], in.r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < SQUARE; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    Square8 out;
    for (int i = 0; i < 4; i++) {
        out.r[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        out.r[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
    return out;
}

// A head or tail bound as a sample index clamped into 0..slots: comparisons
// with a j in 0..slots-1 give the same answers as with the bound.
static int clamp_to_slots(long long bound, int slots)
{
    return bound < 0 ? 0 : bound > slots ? slots : static_cast<int>(bound);
}

// One group of up to MEASURE_LANES pulses starting at pulse k0. FIXED_SLOTS
// is the pulse length known at compile time (the window's 100), or 0 for a
// length given at run time: the window's pulses keep the loops the compiler
// sees through.
// Always inlined: measure_pulse_block is built for wider vectors too, and
// only what lies inside it is.
template <int FIXED_SLOTS>
__attribute__((always_inline)) static inline void measure_group(const float* pulses, int k0, int lanes, int run_slots, int integration_offset,
                          double scale, const PulseMeasures& out)
{
    constexpr int L = MEASURE_LANES;
    const int slots = FIXED_SLOTS > 0 ? FIXED_SLOTS : run_slots;
    const auto pulse = [&](int b) { return &pulses[static_cast<std::size_t>(k0 + b) * static_cast<std::size_t>(slots)]; };
    // The group's samples with the sample index outermost, so that each
    // step below reads one sample of every pulse of the group at once. Lanes
    // beyond the last pulse hold zeros and their results are dropped.
    // Eight whole pulses are turned over eight samples at a time in
    // registers; the samples short of eight, and a group's last pulses
    // when it has fewer than eight, one by one.
    float block[FIXED_SLOTS > 0 ? FIXED_SLOTS : MEASURE_SLOTS_MAX][L];
    static_assert(L % SQUARE == 0, "the lanes are whole squares");
    for (int b0 = 0; b0 < L; b0 += SQUARE) {
        int j = 0;
        if (b0 + SQUARE <= lanes)
            for (; j + SQUARE <= slots; j += SQUARE) {
                Square8 rows;
                for (int i = 0; i < SQUARE; i++)
                    std::memcpy(&rows.r[i], pulse(b0 + i) + j, sizeof(Floats8));
                const Square8 columns = turned_over(rows);
                for (int i = 0; i < SQUARE; i++)
                    std::memcpy(&block[j + i][b0], &columns.r[i], sizeof(Floats8));
            }
        for (; j < slots; j++)
            for (int b = b0; b < b0 + SQUARE; b++)
                block[j][b] = b < lanes ? pulse(b)[j] : 0.0f;
    }

    // Extremes: strict tests, so the first of equal minima (-0.0 and
    // 0.0 included) is kept and a NaN sample sets neither. The maximum's
    // index is where the running maximum was last raised: that is the
    // first sample equal to the maximum, as an earlier equal sample would
    // have raised it already and a later one would not be above it. It
    // stays -1 when no sample is above -100 (a sample of exactly -100
    // included). The first sample above 0 is noted in the same pass.
    float max[L], min[L];
    int max_index[L], first[L];
    for (int b = 0; b < L; b++) {
        max[b] = -100.0f;
        min[b] = 100.0f;
        max_index[b] = -1;
        first[b] = slots;
    }
    for (int j = 0; j < slots; j++)
        for (int b = 0; b < L; b++) {
            const float v = block[j][b];
            min[b] = v < min[b] ? v : min[b];
            // Selects written as masks, which the compiler keeps as vector
            // blends instead of branching on them.
            const int raised = -static_cast<int>(v > max[b]);
            max[b] = v > max[b] ? v : max[b];
            max_index[b] = (j & raised) | (max_index[b] & ~raised);
            const int above_zero_at = v > 0.0f ? j : slots;
            first[b] = above_zero_at < first[b] ? above_zero_at : first[b];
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
    int tail_start[L] = {};
    bool head_empty[L] = {};
    for (int b = 0; b < lanes; b++) {
        const long long head_end = static_cast<long long>(max_index[b]) + integration_offset;
        head_empty[b] = first[b] == slots || first[b] >= head_end;
        tail_start[b] = clamp_to_slots(integration_offset < ABSOLUTE_OFFSET_BASE
                                           ? head_end
                                           : static_cast<long long>(integration_offset) - ABSOLUTE_OFFSET_BASE,
                                       slots);
    }
    float total[L], tail[L];
    for (int b = 0; b < L; b++) {
        total[b] = 0.0f;
        tail[b] = 0.0f;
    }
    for (int j = 0; j < slots; j++)
        for (int b = 0; b < L; b++) {
            const float v = block[j][b];
            const float add = v > 0.0f ? v : 0.0f;
            total[b] = total[b] + add;
            tail[b] = tail[b] + (j >= tail_start[b] ? add : 0.0f);
        }

    for (int b = 0; b < lanes; b++) {
        const int k = k0 + b;
        out.max[k] = max[b];
        out.min[k] = min[b];
        out.max_index[k] = max_index[b];
        if (head_empty[b] || tail[b] == 0.0f || total[b] == 0.0f)
            out.ratio[k] = 0.0f;
        else
            out.ratio[k] = static_cast<float>(static_cast<double>(tail[b]) / static_cast<double>(total[b]) * scale);
    }
}

WIDE_VECTORS
void measure_pulse_block(const float* pulses, int pulse_count, int slots_per_pulse, int integration_offset,
                         int ratio_multiplier, const PulseMeasures& out)
{
    if (pulses == nullptr || pulse_count <= 0 || slots_per_pulse < 1 || slots_per_pulse > MEASURE_SLOTS_MAX)
        return;
    // The product of the int by the scale is formed in double: the same value
    // as the shift for every multiplier the keys allow, and no overflow beyond.
    const double scale = static_cast<double>(ratio_multiplier) * RATIO_SCALE;
    for (int k0 = 0; k0 < pulse_count; k0 += MEASURE_LANES) {
        const int lanes = pulse_count - k0 < MEASURE_LANES ? pulse_count - k0 : MEASURE_LANES;
        if (slots_per_pulse == SAMPLES_PER_PULSE)
            measure_group<SAMPLES_PER_PULSE>(pulses, k0, lanes, slots_per_pulse, integration_offset, scale, out);
        else
            measure_group<0>(pulses, k0, lanes, slots_per_pulse, integration_offset, scale, out);
    }
}

void measure_pulses(int integration_offset, int ratio_multiplier)
{
    measure_pulse_block(app.PulseStore, PULSE_COUNT, SAMPLES_PER_PULSE, integration_offset, ratio_multiplier,
                        PulseMeasures{app.pulse_max, app.pulse_min, app.pulse_max_index, app.pulse_ratio});
}

MapPlace place_in_map(float max, float ratio, double channels_per_volt, int* row, int* column)
{
    if (!(max < AMPLITUDE_LIMIT))
        return PULSE_BAD;  // NaN fails the test and lands here too
    // A value that is not finite or outside the int range lies outside the
    // map, like any other cell beyond its edges.
    if (truncate_to_int(ratio, row) && truncate_to_int(channels_per_volt * static_cast<double>(max), column) &&
        *row >= 0 && *row < PSD_MAP_SIZE && *column >= 0 && *column < PSD_MAP_SIZE)
        return PULSE_IN_MAP;
    return PULSE_OUTSIDE_MAP;
}

double map_channels_per_volt(float measurement_range)
{
    return 4096.0 / static_cast<double>(measurement_range);
}

int fill_psd_map(float measurement_range, float* largest)
{
    psd_map_clear();
    // The running maximum starts at the first pulse's.
    *largest = app.pulse_max[0];
    int bad = 0;
    walk_map_places(app.pulse_max, app.pulse_ratio, nullptr, PULSE_COUNT, map_channels_per_volt(measurement_range),
                    largest, [&bad](int, MapPlace place, int row, int column) {
                        if (place == PULSE_IN_MAP)
                            psd_map_add(row, column);
                        else if (place == PULSE_BAD)
                            bad++;
                    });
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
