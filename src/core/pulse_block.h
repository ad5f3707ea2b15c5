// The format-neutral block of pulses: what every reader of a measurement
// fills, one file (or one chunk of a long file) at a time, and what the
// measurement's sums take in. Whatever the digitizer wrote (text in volts,
// raw ADC counts on a baseline, or charges without waveforms), a block holds
// positive-going pulses in volts, ready to be measured, or the two charges
// of each pulse. Plain data; reads and writes no AppState field. A block is
// sized once (allocate_pulse_block) and refilled for every file, so the
// readers allocate nothing per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Quality flags of a pulse, as the per-pulse table's `flags` column holds
// them. A flagged pulse stays out of the sums unless the user keeps it.
constexpr std::uint8_t PULSE_FLAG_PILEUP = 1;      // a second pulse in the window
constexpr std::uint8_t PULSE_FLAG_SATURATED = 2;   // clipped at the extreme or the ADC's full scale
constexpr std::uint8_t PULSE_FLAG_BASELINE = 4;    // baseline shifted, sloping or noisy beyond its limit
constexpr std::uint8_t PULSE_FLAG_UNREADABLE = 8;  // from a part of a file that could not be read as written

// What a block's pulses carry.
enum PulseContent : std::uint8_t {
    PULSE_WAVEFORMS,  // samples: one waveform per pulse
    PULSE_CHARGES,    // no samples: a short and a long charge per pulse (firmware PSD)
};

// The largest number of sample slots a pulse may have.
constexpr int PULSE_SLOTS_MAX = 1024;

struct PulseBlock {
    // The room, set once by allocate_pulse_block.
    int capacity = 0;  // pulses
    int slots = 0;     // sample slots per pulse, 1..PULSE_SLOTS_MAX

    // What the last read put in: pulses 0 .. pulses - 1.
    int pulses = 0;
    PulseContent content = PULSE_WAVEFORMS;
    bool has_time = false;  // the format gives time stamps

    // Per pulse (capacity entries each).
    std::vector<float> samples;            // capacity * slots volts, pulse k at k * slots: as measured
    std::vector<float> raw;                // the same slots as read, before smoothing (quality checks)
    std::vector<std::uint64_t> time_ps;    // time stamp in picoseconds, 0 where the format gives none
    std::vector<std::int32_t> channel;     // the digitizer's channel, as the files or their names give it
    std::vector<std::uint32_t> digitizer_flags;  // the format's own per-pulse flags (CoMPASS), else 0
    std::vector<std::uint8_t> flags;       // PULSE_FLAG_* bits found so far
    std::vector<float> charge_short;       // PULSE_CHARGES: the short-gate charge (ADC charge units)
    std::vector<float> charge_long;        // PULSE_CHARGES: the long-gate charge
    std::vector<std::int32_t> pulse_in_file;  // the pulse's number in its file, from 1
};

// Sizes every per-pulse vector for `capacity` pulses of `slots` slots and
// empties the block. Returns false (and leaves the block empty, capacity 0)
// for a capacity below 1 or slots outside 1..PULSE_SLOTS_MAX.
bool allocate_pulse_block(PulseBlock* block, int capacity, int slots);

// Pulse k's first sample slot (as measured, and as read).
inline float* block_pulse(PulseBlock* block, int k)
{
    return &block->samples[static_cast<std::size_t>(k) * static_cast<std::size_t>(block->slots)];
}
inline const float* block_pulse(const PulseBlock& block, int k)
{
    return &block.samples[static_cast<std::size_t>(k) * static_cast<std::size_t>(block.slots)];
}
inline const float* block_raw_pulse(const PulseBlock& block, int k)
{
    return &block.raw[static_cast<std::size_t>(k) * static_cast<std::size_t>(block.slots)];
}
