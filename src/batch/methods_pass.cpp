// The discrimination methods' step of a measurement pass: values per method
// into the sums and the rows, the Gatti training, the pulses by the lines.
// Reads and writes no AppState field.
#include "batch/methods_pass.h"

#include <cfloat>
#include <cmath>

#include "analysis/result_files.h"

namespace {

// A method's own value for the table's float column: NaN stays NaN, and a
// value beyond the float range (from weights far off any pulse) becomes an
// infinity of its sign instead of a conversion that has no result.
float table_value(double value)
{
    if (std::isnan(value) || std::fabs(value) <= FLT_MAX)
        return static_cast<float>(value);
    return value > 0.0 ? INFINITY : -INFINITY;
}

}  // namespace

void add_method_sets(const PassMethods& methods, int slots, AccumulatorSettings* settings)
{
    settings->ratio_sets += static_cast<int>(methods.sets.size());
    settings->separated_sets = settings->ratio_sets;
    if (methods.train) {
        settings->training_slots = slots;
        settings->train_above = methods.train_above;
    }
}

void count_methods(const PassMethods& methods, int first_set, const PulseBlock& block, const std::uint8_t* left_out,
                   const float* max, const int* max_index, const float* ratio, float* values, Accumulator* sums,
                   PulseRow* rows)
{
    const int count = block.pulses;
    const std::uint8_t* flags = left_out;
    if (methods.train)
        accumulator_train(sums, block.samples.data(), MeasuredPulses{count, max, ratio, flags}, max_index);
    if (rows != nullptr && methods.cc_columns) {
        const PsdSettings cc{sums->settings.ratio_multiplier, PGA_GAP_DEFAULT, nullptr};
        for (int k = 0; k < count; k++) {
            rows[k].psd[PSD_CC] = table_value(psd_own_value(PSD_CC, cc, ratio[k]));
            rows[k].method_class[PSD_CC] = rows[k].pulse_class;
        }
    }
    for (std::size_t i = 0; i < methods.sets.size(); i++) {
        const PassMethod& m = methods.sets[i];
        measure_psd_block(m.method, m.settings, block.samples.data(), count, block.slots, max, max_index, ratio,
                          values);
        accumulator_add(sums, first_set + static_cast<int>(i), MeasuredPulses{count, max, values, flags});
        if (rows == nullptr)
            continue;
        const bool row_class = static_cast<int>(i) == methods.row_class_set;
        for (int k = 0; k < count; k++) {
            const PulseClass c = m.line != nullptr && (left_out == nullptr || left_out[k] == 0)
                                     ? classify_pulse(max[k], values[k], *m.line)
                                     : PULSE_UNCLASSIFIED;
            rows[k].psd[m.method] = table_value(psd_own_value(m.method, m.settings, values[k]));
            rows[k].method_class[m.method] = static_cast<std::uint8_t>(c);
            if (row_class)
                rows[k].pulse_class = static_cast<std::uint8_t>(c);
        }
    }
}

bool methods_write_by_line(const PassMethods* methods)
{
    if (methods == nullptr)
        return false;
    for (const PassMethod& m : methods->sets)
        if (m.by_line != nullptr)
            return true;
    return false;
}

void methods_by_line_add(const PassMethods& methods, const PulseRow* rows, int count, const float* samples, int slots)
{
    for (const PassMethod& m : methods.sets) {
        if (m.by_line == nullptr)
            continue;
        for (int k = 0; k < count; k++)
            pulses_by_line_add(m.by_line, static_cast<PulseClass>(rows[k].method_class[m.method]),
                               &samples[static_cast<std::size_t>(k) * static_cast<std::size_t>(slots)], slots);
    }
}
