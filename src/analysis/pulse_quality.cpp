// Pulse quality: baseline, clipped top and pile-up measured from a pulse's
// raw samples, and the digitizer's flags carried over, into the block's
// quality flags. Reads and writes no AppState field.
#include "analysis/pulse_quality.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/wide_vectors.h"

namespace {

// Eight floats and eight ints, handled as one by the processor's vector
// instructions (the compiler's vector types: each operation acts on the
// eight elements one by one, exactly as on a float or an int). The loops
// over a pulse's samples take eight samples a step: one AVX2 instruction,
// or two SSE ones where the processor has no AVX2. Written as plain loops,
// the compiler keeps them scalar: it will not reorder a running maximum
// without leave to drop signed zeros and not-a-number, nor take a division
// or a product out of the branch it makes of a choice (either might raise
// a floating-point exception the branch avoided).
constexpr int VECTOR = 8;
using Floats = float __attribute__((vector_size(VECTOR * sizeof(float))));
using Ints = std::int32_t __attribute__((vector_size(VECTOR * sizeof(std::int32_t))));
// The helpers below are always inlined: check_pulse is also built for AVX2
// (core/wide_vectors.h), and only what lies inside its body is. So no
// vector is ever passed between functions, and the warning that passing
// one without AVX would differ from passing it with AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

[[gnu::always_inline]] inline Floats load_floats(const float* p)
{
    Floats x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

[[gnu::always_inline]] inline Floats splat(float x)
{
    Floats v;
    for (int i = 0; i < VECTOR; i++)
        v[i] = x;
    return v;
}

// The larger of a and b, +0.0 over -0.0, and a value that is not a number
// giving way to the other: the C library's fmax, written out so that every
// build of check_pulse (core/wide_vectors.h) gives the same bits (the
// compiler may expand fmax inline for AVX2 and keep the call otherwise).
[[gnu::always_inline]] inline double larger(double a, double b)
{
    if (a != a)
        return b;
    if (b != b)
        return a;
    if (a != b)
        return a > b ? a : b;
    return std::signbit(a) ? b : a;
}

// A limit of 0 or less is off; a value that is not a number is beyond any
// limit that is on.
bool beyond(double value, float limit)
{
    return limit > 0.0f && !(std::fabs(value) <= static_cast<double>(limit));
}

// The rise of sample x above the decay that a (the sample two before it)
// and c (four before it) predict: a times the decay from c to a, taken
// between 0 (the tail is gone) and 1 (flat). The same for one sample and
// for four.
template <typename F>
[[gnu::always_inline]] inline F rise_above_decay(F x, F a, F c, F zero, F one)
{
    const F quotient = a / c;
    F rate = c > zero ? quotient : zero;
    rate = rate < one ? rate : one;
    rate = rate > zero ? rate : zero;
    return x - a * rate;
}

// The largest rise above the expected decay from sample `start` on (0 when
// none is positive); samples that are not numbers predict nothing.
[[gnu::always_inline]] inline float largest_rise(const float* s, int start, int n)
{
    constexpr int STEP = QUALITY_PILEUP_STEP;
    int j = start;
    const Floats zero = splat(0.0f), one = splat(1.0f);
    Floats best = zero;
    const auto step = [&](int at) {
        const Floats x = load_floats(s + at), a = load_floats(s + at - STEP), c = load_floats(s + at - 2 * STEP);
        const Floats rise = rise_above_decay(x, a, c, zero, one);
        const Ints take = (a == a) & (c == c) & (rise > best);
        best = take ? rise : best;
    };
    for (; j + VECTOR <= n; j += VECTOR)
        step(j);
    // The samples short of a whole step: the last eight samples again, when
    // they all lie after the start (a sample looked at twice changes no
    // largest value), else one by one below.
    if (j < n && n - VECTOR >= start) {
        step(n - VECTOR);
        j = n;
    }
    // Each element kept the largest of its samples; only rises above 0 are
    // kept, so the largest of the eight is the largest of them all.
    float after = 0.0f;
    for (int i = 0; i < VECTOR; i++)
        after = best[i] > after ? best[i] : after;
    for (; j < n; j++) {
        const float a = s[j - STEP], c = s[j - 2 * STEP];
        const float rise = rise_above_decay(s[j], a, c, 0.0f, 1.0f);
        if (a == a && c == c && rise > after)
            after = rise;
    }
    return after;
}

// How many of the n samples equal `value`.
[[gnu::always_inline]] inline int equal_count(const float* s, int n, float value)
{
    int j = 0;
    const Floats v = splat(value);
    Ints counts = {};
    for (; j + VECTOR <= n; j += VECTOR)
        counts -= load_floats(s + j) == v;  // a comparison gives -1 where true
    int count = 0;
    for (int i = 0; i < VECTOR; i++)
        count += counts[i];
    for (; j < n; j++)
        count += s[j] == value;
    return count;
}

}  // namespace

WIDE_VECTORS
PulseQuality check_pulse(const float* raw, int slots, int samples, const QualitySettings& settings)
{
    PulseQuality q{};
    q.peak_index = -1;
    if (raw == nullptr || slots < 1 || slots > PULSE_SLOTS_MAX)
        return q;
    const int n = samples < 1 ? 1 : samples > slots ? slots : samples;
    constexpr float INF = std::numeric_limits<float>::infinity();

    // The largest sample (a sample that is not a number is never the
    // largest) and its first index (none when no sample is above -inf).
    // Each element of the vectors follows every eighth sample, with the
    // index of the first sample that raised it; of the elements that end
    // equal to the largest of them, the one with the smallest index has
    // the first sample equal to it. The peak's value is that sample: of
    // +0.0 and -0.0 the earlier one, as a running maximum over the samples
    // in order gives it.
    int j = 0;
    Floats largest = splat(-INF);
    Ints where = {}, index = {};
    for (int i = 0; i < VECTOR; i++) {
        where[i] = -1;
        index[i] = i;
    }
    for (; j + VECTOR <= n; j += VECTOR) {
        const Floats x = load_floats(raw + j);
        const Ints above = x > largest;
        largest = above ? x : largest;
        where = above ? index : where;
        index += VECTOR;
    }
    // The samples short of a whole step: the last eight again (a sample
    // seen twice, with its own index, raises nothing it raised before).
    if (j < n && n >= VECTOR) {
        const int at = n - VECTOR;
        for (int i = 0; i < VECTOR; i++)
            index[i] = at + i;
        const Floats x = load_floats(raw + at);
        const Ints above = x > largest;
        largest = above ? x : largest;
        where = above ? index : where;
        j = n;
    }
    float peak = -INF;
    for (int i = 0; i < VECTOR; i++)
        peak = largest[i] > peak ? largest[i] : peak;
    int peak_index = -1;
    if (peak > -INF) {
        for (int i = 0; i < VECTOR; i++)
            if (largest[i] == peak && where[i] >= 0 && (peak_index < 0 || where[i] < peak_index))
                peak_index = where[i];
        if (peak_index >= 0)
            peak = raw[peak_index];
    }
    // The samples after the last whole step: a later sample only takes the
    // peak's place when it is larger.
    for (; j < n; j++)
        if (raw[j] > peak) {
            peak = raw[j];
            peak_index = j;
        }
    q.peak = peak;
    q.peak_index = peak_index;

    // The pre-trigger window: the first baseline_samples, ending before the
    // rise to the peak (a pulse whose first sample is its largest has none).
    int window = settings.baseline_samples < n ? settings.baseline_samples : n;
    if (peak_index >= 0 && peak > raw[0] && peak_index - QUALITY_BASELINE_GAP < window)
        window = peak_index - QUALITY_BASELINE_GAP;
    if (window < 0)
        window = 0;
    bool finite = true;
    double mean = 0.0, spread = 0.0;
    if (settings.baseline_samples >= QUALITY_BASELINE_MIN_SAMPLES) {
        if (window < QUALITY_BASELINE_MIN_SAMPLES) {
            q.flags |= PULSE_FLAG_BASELINE;
        } else {
            // Sums in double: the spread's difference of squares keeps its
            // digits for a baseline far from 0.
            double sum = 0.0, sum_j = 0.0, sum_squares = 0.0;
            for (int k = 0; k < window; k++) {
                const double x = raw[k];
                sum += x;
                sum_j += x * k;
                sum_squares += x * x;
            }
            finite = std::isfinite(sum) && std::isfinite(sum_squares);
            const double count = window;
            mean = sum / count;
            const double variance = sum_squares / count - mean * mean;
            spread = variance > 0.0 ? std::sqrt(variance) : 0.0;
            // Least-squares slope about the window's centre c = (n - 1) / 2:
            // sum (j - c) v / sum (j - c)^2, with sum (j - c)^2 = n (n^2 - 1) / 12.
            const double centre = (count - 1.0) / 2.0;
            const double drift = (sum_j - centre * sum) / (count * (count * count - 1.0) / 12.0) * (count - 1.0);
            q.baseline_samples = window;
            q.baseline = static_cast<float>(mean);
            q.spread = static_cast<float>(spread);
            q.drift = static_cast<float>(drift);
            if (!finite || beyond(mean, settings.baseline_shift_limit) ||
                beyond(spread, settings.baseline_spread_limit) || beyond(drift, settings.baseline_drift_limit))
                q.flags |= PULSE_FLAG_BASELINE;
        }
    }
    if (peak_index < 0)
        return q;
    const double base = finite ? mean : 0.0;
    if (!finite)
        spread = 0.0;
    const double height = static_cast<double>(peak) - base;

    // Runs of samples equal to the peak: the first (the top) and the
    // longest (a second pulse clipped too makes a second run at the same
    // value). Most pulses have no sample equal to the peak beyond the top.
    int flat = 1;
    while (peak_index + flat < n && raw[peak_index + flat] == peak)
        flat++;
    int longest = flat;
    if (equal_count(raw, n, peak) > flat)
        for (int k = peak_index + flat, run = 0; k < n; k++) {
            run = raw[k] == peak ? run + 1 : 0;
            longest = run > longest ? run : longest;
        }
    q.flat_top = longest;
    const double clear_height = larger(QUALITY_FLAT_TOP_MIN_HEIGHT_V, QUALITY_FLAT_TOP_MIN_SPREADS * spread);
    if ((longest >= QUALITY_FLAT_TOP_SAMPLES && height > clear_height) ||
        (settings.full_scale_volts > 0.0f && peak >= settings.full_scale_volts))
        q.flags |= PULSE_FLAG_SATURATED;

    // A second pulse after the top: a sample above the tail's expected
    // decay, from QUALITY_PILEUP_DELAY samples after the top's last sample.
    const double floor = larger(settings.pileup_min_rise, QUALITY_PILEUP_NOISE_SPREADS * spread);
    const double after_limit = larger(floor, settings.pileup_fraction * height);
    q.pileup_limit = static_cast<float>(after_limit);
    if (settings.pileup_fraction <= 0.0f)
        return q;
    const float after = largest_rise(raw, peak_index + flat - 1 + QUALITY_PILEUP_DELAY, n);

    // A second pulse larger than the first: the first stands clearly above
    // the baseline, at least the delay before the top, with a valley after
    // it; looked for from the top back to the end of the pre-trigger window.
    float before = 0.0f;
    if (peak_index - QUALITY_PILEUP_DELAY >= window) {
        float low = INF;
        for (int k = peak_index - 1; k >= window; k--) {
            low = raw[k] < low ? raw[k] : low;
            const float above = static_cast<float>(raw[k] - base);
            if (peak_index - k >= QUALITY_PILEUP_DELAY && raw[k] - low >= QUALITY_PILEUP_VALLEY * floor &&
                above > before)
                before = above;
        }
    }
    q.pileup_rise = after > before ? after : before;
    if (after >= after_limit || before >= floor)
        q.flags |= PULSE_FLAG_PILEUP;
    return q;
}

std::uint8_t compass_quality_flags(std::uint32_t digitizer_flags)
{
    std::uint8_t flags = 0;
    if (digitizer_flags & COMPASS_FLAG_PILEUP)
        flags |= PULSE_FLAG_PILEUP;
    if (digitizer_flags & (COMPASS_FLAG_SATURATION | COMPASS_FLAG_INPUT_SATURATION))
        flags |= PULSE_FLAG_SATURATED;
    return flags;
}

void check_pulse_block(PulseBlock* block, int samples, const QualitySettings& settings)
{
    if (block == nullptr || block->pulses < 0 || block->pulses > block->capacity || block->slots < 1 ||
        block->slots > PULSE_SLOTS_MAX)
        return;
    const std::size_t pulses = static_cast<std::size_t>(block->pulses);
    const bool waveforms = block->content == PULSE_WAVEFORMS;
    if (block->flags.size() < pulses || block->digitizer_flags.size() < pulses ||
        (waveforms && block->raw.size() < pulses * static_cast<std::size_t>(block->slots)))
        return;
    for (int k = 0; k < block->pulses; k++) {
        std::uint8_t flags = compass_quality_flags(block->digitizer_flags[static_cast<std::size_t>(k)]);
        if (waveforms)
            flags |= check_pulse(block_raw_pulse(*block, k), block->slots, samples, settings).flags;
        block->flags[static_cast<std::size_t>(k)] |= flags;
    }
}

void count_quality_flags(const PulseBlock& block, QualityCounts* counts)
{
    const int pulses = block.pulses < 0 ? 0
                       : static_cast<std::size_t>(block.pulses) > block.flags.size()
                           ? static_cast<int>(block.flags.size())
                           : block.pulses;
    for (int k = 0; k < pulses; k++) {
        const std::uint8_t f = block.flags[static_cast<std::size_t>(k)];
        counts->pulses++;
        counts->pileup += (f & PULSE_FLAG_PILEUP) != 0;
        counts->saturated += (f & PULSE_FLAG_SATURATED) != 0;
        counts->baseline += (f & PULSE_FLAG_BASELINE) != 0;
        counts->unreadable += (f & PULSE_FLAG_UNREADABLE) != 0;
        counts->flagged += f != 0;
    }
}

void add_quality_counts(const QualityCounts& from, QualityCounts* into)
{
    into->pulses += from.pulses;
    into->pileup += from.pileup;
    into->saturated += from.saturated;
    into->baseline += from.baseline;
    into->unreadable += from.unreadable;
    into->flagged += from.flagged;
}
