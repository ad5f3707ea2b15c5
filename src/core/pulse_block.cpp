// Sizing of the format-neutral pulse block. Reads and writes no AppState field.
#include "core/pulse_block.h"

bool allocate_pulse_block(PulseBlock* block, int capacity, int slots)
{
    *block = PulseBlock{};
    // The block is reset before this check, so a rejected size still leaves capacity 0 and every
    // vector empty.
    if (capacity < 1 || slots < 1 || slots > PULSE_SLOTS_MAX)
        return false;
    const std::size_t n = static_cast<std::size_t>(capacity);
    block->capacity = capacity;
    block->slots = slots;
    // Waveform vectors hold capacity * slots floats, pulse k from k * slots: 100 pulses of 1024
    // slots give 102400 entries; the vectors below hold one entry per pulse.
    block->samples.assign(n * static_cast<std::size_t>(slots), 0.0f);
    block->raw.assign(n * static_cast<std::size_t>(slots), 0.0f);
    block->time_ps.assign(n, 0);
    block->channel.assign(n, 0);
    block->digitizer_flags.assign(n, 0);
    block->flags.assign(n, 0);
    block->charge_short.assign(n, 0.0f);
    block->charge_long.assign(n, 0.0f);
    block->pulse_in_file.assign(n, 0);
    return true;
}
