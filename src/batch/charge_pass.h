// A pass over charges without waveforms (the digitizer's firmware PSD: a
// short and a long gate's charge per pulse): what the pass measures of such
// a block and what the per-pulse table shows of it. The PSD value itself is
// analysis/charge_psd.h's; the run's settings for charges are
// batch/charge_run.h's. Reads and writes no AppState field.
#pragma once

#include <string>

#include "analysis/analysis.h"
#include "core/pulse_block.h"

struct PulseRow;

// Measures a block of charges into `out`: each pulse's amplitude on the
// volts scale and PSD value (measure_charge_block; NaN for a pulse that
// cannot be measured, a bad pulse), min 0 and max_index -1 (no samples).
void measure_block_charges(const PulseBlock& block, double charge_range, int ratio_multiplier,
                           const PulseMeasures& out);

// The table's amplitude of each of the block's pulses as the file gave it:
// qlong in ADC charge units (rows[k].max_v), for every pulse, bad or not.
void show_charges_in_rows(const PulseBlock& block, PulseRow* rows);

// What a file's pulses are, for messages: "83 samples" or "charges without
// waveforms".
std::string pulse_kind_text(PulseContent content, int samples);
