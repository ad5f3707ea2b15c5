// The pulse quality checks written the obvious way, one pulse and one
// sample at a time, as the baseline of the quality benchmark and the
// reference of the test that compares every measure bit for bit with
// check_pulse and check_pulse_block. Reads and writes no AppState field.
#pragma once

#include <cmath>
#include <limits>

#include "analysis/pulse_quality.h"

// The pre-trigger samples' mean, spread and drift. Sums in double: 16
// samples cost nothing, and the spread's difference of squares keeps its
// digits for a baseline far from 0.
struct PlainBaseline {
    int samples;
    double mean, spread, drift;
    bool finite;
};

inline PlainBaseline plain_measure_baseline(const float* raw, int n)
{
    PlainBaseline b{n, 0.0, 0.0, 0.0, true};
    if (n <= 0)
        return b;
    double sum = 0.0, sum_j = 0.0, sum_squares = 0.0;
    for (int j = 0; j < n; j++) {
        const double v = raw[j];
        sum += v;
        sum_j += v * j;
        sum_squares += v * v;
    }
    b.finite = std::isfinite(sum) && std::isfinite(sum_squares);
    const double count = n;
    b.mean = sum / count;
    const double variance = sum_squares / count - b.mean * b.mean;
    b.spread = variance > 0.0 ? std::sqrt(variance) : 0.0;
    // Least-squares slope about the window's centre c = (n - 1) / 2:
    // sum (j - c) v / sum (j - c)^2, with sum (j - c)^2 = n (n^2 - 1) / 12.
    if (n > 1) {
        const double centre = (count - 1.0) / 2.0;
        const double slope = (sum_j - centre * sum) / (count * (count * count - 1.0) / 12.0);
        b.drift = slope * (count - 1.0);
    }
    return b;
}

// A limit of 0 or less is off; a value that is not a number is beyond any
// limit that is on.
inline bool plain_beyond(double value, float limit)
{
    return limit > 0.0f && !(std::fabs(value) <= static_cast<double>(limit));
}

inline PulseQuality plain_check_pulse(const float* raw, int slots, int samples, const QualitySettings& settings)
{
    PulseQuality q{};
    q.peak_index = -1;
    if (raw == nullptr || slots < 1 || slots > PULSE_SLOTS_MAX)
        return q;
    const int n = samples < 1 ? 1 : samples > slots ? slots : samples;

    // The largest sample and its first index (a sample that is not a number
    // is never the largest).
    float peak = -std::numeric_limits<float>::infinity();
    int peak_index = -1;
    for (int j = 0; j < n; j++)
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
    const bool baseline_checked = settings.baseline_samples >= QUALITY_BASELINE_MIN_SAMPLES;
    PlainBaseline b{0, 0.0, 0.0, 0.0, true};
    if (baseline_checked) {
        if (window < QUALITY_BASELINE_MIN_SAMPLES) {
            q.flags |= PULSE_FLAG_BASELINE;
        } else {
            b = plain_measure_baseline(raw, window);
            if (!b.finite || plain_beyond(b.mean, settings.baseline_shift_limit) ||
                plain_beyond(b.spread, settings.baseline_spread_limit) || plain_beyond(b.drift, settings.baseline_drift_limit))
                q.flags |= PULSE_FLAG_BASELINE;
        }
    }
    q.baseline_samples = b.samples;
    q.baseline = static_cast<float>(b.mean);
    q.spread = static_cast<float>(b.spread);
    q.drift = static_cast<float>(b.drift);
    if (peak_index < 0)
        return q;

    const double height = static_cast<double>(peak) - (b.finite ? b.mean : 0.0);
    const double spread = b.finite ? b.spread : 0.0;

    // A clipped top, or a sample at the ADC's full scale. A second pulse
    // clipped too makes a second run at the same value: the longest counts.
    int flat = 1;
    while (peak_index + flat < n && raw[peak_index + flat] == peak)
        flat++;
    int longest = flat;
    for (int j = peak_index + flat, run = 0; j < n; j++) {
        run = raw[j] == peak ? run + 1 : 0;
        longest = run > longest ? run : longest;
    }
    q.flat_top = longest;
    const double clear_height = std::fmax(QUALITY_FLAT_TOP_MIN_HEIGHT_V, QUALITY_FLAT_TOP_MIN_SPREADS * spread);
    if ((longest >= QUALITY_FLAT_TOP_SAMPLES && height > clear_height) ||
        (settings.full_scale_volts > 0.0f && peak >= settings.full_scale_volts))
        q.flags |= PULSE_FLAG_SATURATED;

    // A second pulse after the top: a sample above the tail's expected
    // decay, extrapolated from two samples earlier at the rate of the two
    // samples before that.
    const double floor = std::fmax(settings.pileup_min_rise, QUALITY_PILEUP_NOISE_SPREADS * spread);
    const double after_limit = std::fmax(floor, settings.pileup_fraction * height);
    q.pileup_limit = static_cast<float>(after_limit);
    if (settings.pileup_fraction <= 0.0f)
        return q;
    constexpr int L = QUALITY_PILEUP_STEP;
    const int top_end = peak_index + flat - 1;
    float after = 0.0f;
    for (int j = top_end + QUALITY_PILEUP_DELAY; j < n; j++) {
        const float a = raw[j - L], b = raw[j - 2 * L];
        if (!(a == a && b == b))
            continue;  // a sample that is not a number predicts nothing
        // The decay per step, between 0 (the tail is gone) and 1 (flat).
        float rate = b > 0.0f ? a / b : 0.0f;
        rate = rate < 1.0f ? rate : 1.0f;
        rate = rate > 0.0f ? rate : 0.0f;
        const float rise = raw[j] - a * rate;
        after = rise > after ? rise : after;
    }
    // A second pulse larger than the first: the first stands clearly above
    // the baseline, at least the delay before the top, with a valley after it.
    const double baseline = b.finite ? b.mean : 0.0;
    float before = 0.0f;
    float low = std::numeric_limits<float>::infinity();
    for (int j = peak_index - 1; j >= window; j--) {
        low = raw[j] < low ? raw[j] : low;
        const float above = static_cast<float>(raw[j] - baseline);
        if (peak_index - j >= QUALITY_PILEUP_DELAY && raw[j] - low >= QUALITY_PILEUP_VALLEY * floor &&
            above > before)
            before = above;
    }
    q.pileup_rise = after > before ? after : before;
    if (after >= after_limit || before >= floor)
        q.flags |= PULSE_FLAG_PILEUP;
    return q;
}

