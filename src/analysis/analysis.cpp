// The analysis run.
// Reads: PulseStore, measurement_range. Writes: pulse_max, pulse_min,
// pulse_max_index, pulse_ratio, psd_map and its occupied list.
#include "analysis/analysis.h"

#include "analysis/map_files.h"
#include "analysis/psd_map.h"
#include "core/app_state.h"
#include "core/convert.h"
#include "core/format.h"

void measure_pulses(int integration_offset, int ratio_multiplier)
{
    // The product of the int by 128 is formed in double: the same value as
    // the shift for every multiplier the keys allow, and no overflow beyond.
    const double scale = static_cast<double>(ratio_multiplier) * 128.0;
    for (int k = 0; k < PULSE_COUNT; k++) {
        const float* s = &app.PulseStore[k * SAMPLES_PER_PULSE];

        // Extremes: strict tests, so the index is that of the first maximum
        // and a NaN sample sets neither.
        float max = -100.0f;
        float min = 100.0f;
        int max_index = -1;
        for (int j = 0; j < SAMPLES_PER_PULSE; j++) {
            if (s[j] < min)
                min = s[j];
            if (s[j] > max) {
                max = s[j];
                max_index = j;
            }
        }
        app.pulse_max[k] = max;
        app.pulse_min[k] = min;
        app.pulse_max_index[k] = max_index;

        // Integrals of the positive samples, single precision in sample order.
        // The head ends at max + offset in both modes; in absolute mode that
        // lies past the pulse, so head equals total. 64-bit bounds keep any
        // offset from overflowing.
        const long long head_end = static_cast<long long>(max_index) + integration_offset;
        const long long tail_start = integration_offset < ABSOLUTE_OFFSET_BASE
                                         ? head_end
                                         : static_cast<long long>(integration_offset) - ABSOLUTE_OFFSET_BASE;
        float total = 0.0f, head = 0.0f, tail = 0.0f;
        for (int j = 0; j < SAMPLES_PER_PULSE; j++) {
            const float v = s[j];
            if (!(v > 0.0f))
                continue;
            total = total + v;
            if (j < head_end)
                head = head + v;
            if (j >= tail_start)
                tail = tail + v;
        }
        if (head == 0.0f || tail == 0.0f || total == 0.0f)
            app.pulse_ratio[k] = 0.0f;
        else
            app.pulse_ratio[k] = static_cast<float>(static_cast<double>(tail) / static_cast<double>(total) * scale);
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

void analyze_pulses(int integration_offset, int ratio_multiplier)
{
    console_print("zpracovani_integrace\n");
    const float measurement_range = app.measurement_range;
    measure_pulses(integration_offset, ratio_multiplier);
    float largest;
    int bad = fill_psd_map(measurement_range, &largest);
    console_print("Maximum pro vsechny vlny: %f\r\n", static_cast<double>(largest));
    // Pulses with ratio row 0 and amplitude column 0 are not shown or stored.
    app.psd_map[0][0] = 0;
    write_map_matrix(integration_offset, ratio_multiplier);
    write_map_triples(integration_offset, ratio_multiplier);
    console_print("Pocet vadnych pulsu: %d\n", bad);
}
