// Raw ADC counts to volts on a baseline, and the same baseline rule for
// records already in volts. Touches only the buffers it is given.
#include "input/formats/adc.h"

#include <cfloat>
#include <cmath>

#include "core/wide_vectors.h"

const char* adc_settings_problem(const AdcSettings& s)
{
    if (s.bits < ADC_BITS_MIN || s.bits > ADC_BITS_MAX)
        return "the ADC's bits must be 8 to 16";
    if (!(s.vpp > 0.0) || !std::isfinite(s.vpp))
        return "the input range (vpp) must be a finite number of volts above 0";
    if (s.polarity != POLARITY_NEGATIVE && s.polarity != POLARITY_POSITIVE)
        return "the polarity must be negative or positive";
    if (!s.baseline_auto && !(std::fabs(s.baseline_counts) <= BASELINE_COUNTS_LIMIT))
        return "a fixed baseline must be a number within 1000000 of 0";
    if (s.baseline_samples < 1 || s.baseline_samples > BASELINE_SAMPLES_MAX)
        return "the baseline samples must be 1 to 1024";
    return nullptr;
}

double adc_volts_per_count(const AdcSettings& s)
{
    // A division by a power of two: exact, and no call of the math library
    // for every pulse.
    return s.vpp / static_cast<double>(std::uint32_t{1} << s.bits);
}

double waveform_baseline(const std::uint16_t* counts, int n, const AdcSettings& s)
{
    if (!s.baseline_auto)
        return s.baseline_counts;
    const int used = n < s.baseline_samples ? n : s.baseline_samples;
    if (used < 1)
        return 0.0;
    // At most 1024 counts below 2^16: the sum fits 32 bits exactly.
    std::uint32_t sum = 0;
    for (int j = 0; j < used; j++)
        sum += counts[j];
    return static_cast<double>(sum) / static_cast<double>(used);
}

// Built for AVX2 too (core/wide_vectors.h): four doubles a step.
WIDE_VECTORS
void counts_to_volts(const std::uint16_t* counts, int n, double baseline, const AdcSettings& s, float* volts)
{
    // (b - c) * (vpp / 2^bits) is (b - c) * vpp / 2^bits exactly: scaling by
    // a power of two commutes with rounding. Two loops without a branch
    // inside, so that each vectorizes.
    const double per_count = adc_volts_per_count(s);
    if (s.polarity == POLARITY_NEGATIVE) {
        for (int j = 0; j < n; j++)
            volts[j] = static_cast<float>((baseline - static_cast<double>(counts[j])) * per_count);
    } else {
        for (int j = 0; j < n; j++)
            volts[j] = static_cast<float>((static_cast<double>(counts[j]) - baseline) * per_count);
    }
}

float count_to_volts(std::uint16_t count, double baseline, const AdcSettings& s)
{
    float v;
    counts_to_volts(&count, 1, baseline, s, &v);
    return v;
}

double subtract_volts_baseline(float* pulse, int samples, const AdcSettings& s)
{
    if (samples < 1)
        return 0.0;
    double baseline = s.baseline_counts;
    if (s.baseline_auto) {
        const int used = samples < s.baseline_samples ? samples : s.baseline_samples;
        double sum = 0.0;
        for (int j = 0; j < used; j++)
            sum += static_cast<double>(pulse[j]);
        baseline = sum / static_cast<double>(used);
    }
    for (int j = 0; j < samples; j++) {
        // Beyond the float range (values near it on both sides of the
        // baseline) the difference becomes an infinity of its sign, as a
        // conversion may not be asked to round it.
        const double d = static_cast<double>(pulse[j]) - baseline;
        pulse[j] = std::fabs(d) <= static_cast<double>(FLT_MAX) ? static_cast<float>(d)
                   : d > 0.0                                    ? INFINITY
                   : d < 0.0                                    ? -INFINITY
                                                                : NAN;
    }
    return baseline;
}
