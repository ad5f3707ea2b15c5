// A pass over charges without waveforms. No AppState field.
#include "batch/charge_pass.h"

#include "analysis/charge_psd.h"
#include "batch/pulse_table.h"

void measure_block_charges(const PulseBlock& block, double charge_range, int ratio_multiplier,
                           const PulseMeasures& out)
{
    measure_charge_block(block.charge_short.data(), block.charge_long.data(), block.pulses, charge_range,
                         ratio_multiplier, out.max, out.ratio, nullptr);
    // Every array in out must hold at least block.pulses entries; with zero pulses the loop writes
    // nothing.
    for (int k = 0; k < block.pulses; k++) {
        out.min[k] = 0.0f;
        out.max_index[k] = -1;
    }
}

void show_charges_in_rows(const PulseBlock& block, PulseRow* rows)
{
    // A null table is accepted and leaves nothing to fill.
    if (rows == nullptr)
        return;
    for (int k = 0; k < block.pulses; k++)
        rows[k].max_v = block.charge_long[static_cast<std::size_t>(k)];
}

std::string pulse_kind_text(PulseContent content, int samples)
{
    // The sample count is read only for waveform content; for charges it is ignored, whatever its
    // value.
    return content == PULSE_CHARGES ? std::string("charges without waveforms") : std::to_string(samples) + " samples";
}
