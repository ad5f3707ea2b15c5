// Raw ADC counts to the volts a pulse is measured in. A digitizer writes
// unsigned counts sitting on a baseline; a pulse becomes positive-going volts
// above that baseline:
//   negative polarity: (baseline - count) * vpp / 2^bits
//   positive polarity: (count - baseline) * vpp / 2^bits
// formed in double precision and rounded to float once. The baseline is a
// fixed number of counts, or (auto) the mean of the first baseline_samples
// counts of each pulse: the counts are summed as integers, which is exact,
// so the mean does not depend on any order, and divided once in double.
// The same rules, in volts, for the text records that are already in volts.
// Plain functions over the buffers given; no AppState field, no allocation.
#pragma once

#include <cstdint>

constexpr int ADC_BITS_MIN = 8;
constexpr int ADC_BITS_MAX = 16;
constexpr int ADC_BITS_DEFAULT = 14;
constexpr double ADC_VPP_DEFAULT = 2.0;  // volts peak to peak, the DC440's 2 V range
constexpr int BASELINE_SAMPLES_DEFAULT = 16;
constexpr int BASELINE_SAMPLES_MAX = 1024;
// A fixed baseline lies within this many counts of zero (any 16-bit ADC's
// counts, with room for a baseline set outside the range on purpose).
constexpr double BASELINE_COUNTS_LIMIT = 1e6;

enum Polarity : std::uint8_t {
    POLARITY_NEGATIVE,  // pulses go down from the baseline (the DC440 files, most detectors)
    POLARITY_POSITIVE,
};

struct AdcSettings {
    int bits = ADC_BITS_DEFAULT;      // ADC_BITS_MIN..ADC_BITS_MAX
    double vpp = ADC_VPP_DEFAULT;     // input range in volts, finite and above 0
    Polarity polarity = POLARITY_NEGATIVE;
    bool baseline_auto = true;        // the mean of each pulse's first baseline_samples counts
    double baseline_counts = 0.0;     // the fixed baseline when not auto (counts, or volts for text records)
    int baseline_samples = BASELINE_SAMPLES_DEFAULT;  // 1..BASELINE_SAMPLES_MAX
    bool smooth = true;               // the record import's three-point smoothing
};

// Null when the settings are usable, otherwise what is wrong with them
// ("the ADC's bits must be 8 to 16").
const char* adc_settings_problem(const AdcSettings& settings);

// Volts per ADC count: vpp / 2^bits, exact (a division by a power of two).
double adc_volts_per_count(const AdcSettings& settings);

// The largest count the ADC gives: 2^bits - 1.
inline std::uint32_t adc_full_scale(const AdcSettings& settings)
{
    return (std::uint32_t{1} << settings.bits) - 1;
}

// The baseline of one waveform of n counts (n >= 1): the fixed one, or the
// mean of the first min(n, baseline_samples) counts.
double waveform_baseline(const std::uint16_t* counts, int n, const AdcSettings& settings);

// volts[j] for j < n from counts[j] by the rule above.
void counts_to_volts(const std::uint16_t* counts, int n, double baseline, const AdcSettings& settings,
                     float* volts);

// One count, as counts_to_volts gives it (the sample maker writes the text
// records of quantized pulses with it).
float count_to_volts(std::uint16_t count, double baseline, const AdcSettings& settings);

// For records already in volts and positive-going (the DC440 text): the
// baseline of a pulse's first `samples` slots, fixed (baseline_counts, in
// volts) or the mean of its first min(samples, baseline_samples) values
// summed in double in slot order; then every one of those slots becomes
// (float)(value - baseline). Slots beyond `samples` (the zero padding) keep
// their values. Returns the baseline taken.
double subtract_volts_baseline(float* pulse, int samples, const AdcSettings& settings);
