// Fuzz target for the pulse quality checks: any bytes as one pulse's raw
// samples (four bytes a float, whatever they hold: not-a-number,
// infinities, signed zeros, subnormals), with the real sample count and the
// settings the first two bytes pick. The checks must never crash or read
// beyond the pulse, and check_pulse and check_pulse_block must give every
// measure the plain one-sample-at-a-time checks give, bit for bit.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../bench/plain_quality.h"
#include "analysis/pulse_quality.h"
#include "core/pulse_block.h"

static bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return 0;
    const int pick = bytes[0], samples_pick = bytes[1];
    bytes += 2;
    size -= 2;
    const int slots = static_cast<int>(size / sizeof(float));
    if (slots < 1 || slots > PULSE_SLOTS_MAX)
        return 0;
    // Exactly the pulse's slots: ASan sees any read beyond them.
    std::vector<float> raw(static_cast<std::size_t>(slots));
    std::memcpy(raw.data(), bytes, raw.size() * sizeof(float));
    const int samples = samples_pick % (slots + 2);  // 0 and beyond slots included

    QualitySettings settings;
    if (pick & 1)
        settings.full_scale_volts = 1.0f;
    if (pick & 2)
        settings.baseline_samples = pick >> 3;  // 0..31
    if (pick & 4)
        settings.pileup_fraction = 0.0f;

    const PulseQuality fast = check_pulse(raw.data(), slots, samples, settings);
    const PulseQuality plain = plain_check_pulse(raw.data(), slots, samples, settings);
    if (fast.flags != plain.flags || fast.baseline_samples != plain.baseline_samples ||
        fast.peak_index != plain.peak_index || fast.flat_top != plain.flat_top ||
        !same_bits(fast.baseline, plain.baseline) || !same_bits(fast.spread, plain.spread) ||
        !same_bits(fast.drift, plain.drift) || !same_bits(fast.peak, plain.peak) ||
        !same_bits(fast.pileup_rise, plain.pileup_rise) || !same_bits(fast.pileup_limit, plain.pileup_limit))
        __builtin_trap();
    if ((fast.flags & PULSE_FLAG_UNREADABLE) != 0 || fast.peak_index >= slots)
        __builtin_trap();

    PulseBlock block;
    if (!allocate_pulse_block(&block, 1, slots))
        __builtin_trap();
    block.pulses = 1;
    block.raw = raw;
    check_pulse_block(&block, samples, settings);
    if (block.flags[0] != plain.flags)
        __builtin_trap();
    return 0;
}
