// ADC counts to volts, the baseline, and the same baseline rule in volts.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "input/formats/adc.h"

namespace {

// Compares the bit patterns rather than using ==, so +0 and -0 count as different, and two NaNs
// with the same bits count as equal.
bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Adc, CountsBecomeVoltsAboveTheBaselineInEitherPolarity)
{
    // One ADC setup and a count, with the volts that count must give. Each expected value is
    // picked so that the double is exact and only the final float rounding can differ.
    struct Case {
        int bits;
        double vpp;
        Polarity polarity;
        double baseline;
        std::uint16_t count;
        double volts;  // exact in double
    };
    // Worked row 2: 14 bits with vpp 2 gives 2/16384 = 1/8192 V per count, and negative polarity
    // gives (15000 - 14000)/8192. Row 4 shows that positive polarity flips the sign: (9192 - 1000)
    // * 2/16384 = 1.0. Row 5: (60000 - 27232) * 4/65536 = 32768/16384 = 2.0.
    const Case cases[] = {
        {14, 2.0, POLARITY_NEGATIVE, 15000.0, 15000, 0.0},          // on the baseline: +0, never -0
        {14, 2.0, POLARITY_NEGATIVE, 15000.0, 14000, 1000.0 / 8192.0},
        {14, 2.0, POLARITY_NEGATIVE, 15000.0, 16000, -1000.0 / 8192.0},
        {14, 2.0, POLARITY_POSITIVE, 1000.0, 9192, 1.0},
        {16, 4.0, POLARITY_NEGATIVE, 60000.0, 27232, 2.0},
        {16, 4.0, POLARITY_NEGATIVE, 60000.0, 0, 60000.0 / 16384.0},
        {8, 1.0, POLARITY_NEGATIVE, 200.5, 0, 200.5 / 256.0},         // a fractional baseline
        {12, 0.5, POLARITY_POSITIVE, 0.0, 4095, 4095.0 * 0.5 / 4096.0},
    };
    for (const Case& c : cases) {
        AdcSettings s;
        s.bits = c.bits;
        s.vpp = c.vpp;
        s.polarity = c.polarity;
        // The baseline is passed in counts as a double, so a fractional baseline such as 200.5
        // gives a fractional number of volts.
        const float v = count_to_volts(c.count, c.baseline, s);
        // Comparing bits makes the first row fail if the result on the baseline is -0 instead of
        // +0.
        EXPECT_TRUE(same_bits(v, static_cast<float>(c.volts))) << c.bits << " bits, count " << c.count << ": " << v;
    }
}

TEST(Adc, ConversionIsTheFormulaRoundedOnce)
{
    // (baseline - count) * vpp / 2^bits in double, one rounding to float,
    // for a vpp that is no power of two.
    AdcSettings s;
    s.bits = 14;
    s.vpp = 2.5;
    std::uint16_t counts[300];
    for (int j = 0; j < 300; j++)
        counts[j] = static_cast<std::uint16_t>(j * 53 % 16384);
    float volts[300];
    // The baseline has a short binary fraction, so baseline - count is exact in double. Rounding
    // can then happen only at the multiply and the float cast.
    const double baseline = 12345.6875;
    // The array form writes one float per count into volts. It must match count_to_volts applied
    // to each sample with the same baseline.
    counts_to_volts(counts, 300, baseline, s, volts);
    for (int j = 0; j < 300; j++)
        ASSERT_TRUE(same_bits(volts[j], static_cast<float>((baseline - counts[j]) * 2.5 / 16384.0))) << j;
}

TEST(Adc, AutoBaselineIsTheMeanOfTheFirstSamples)
{
    AdcSettings s;
    s.baseline_samples = 4;
    const std::uint16_t counts[] = {100, 101, 103, 104, 0, 0};
    // Worked: (100 + 101 + 103 + 104) / 4 = 408 / 4 = 102. The two zeros after the first four
    // samples are not used.
    EXPECT_EQ(waveform_baseline(counts, 6, s), 102.0);
    // With n = 2 the mean is (100 + 101) / 2 = 100.5.
    EXPECT_EQ(waveform_baseline(counts, 2, s), 100.5);  // fewer samples than asked: all of them
    s.baseline_samples = 1024;
    std::uint16_t full[1024];
    for (std::uint16_t& c : full)
        c = 65535;  // the largest sum still exact
    // 1024 * 65535 = 67,107,840, which is far below 2^53, so the double sum is exact and the mean
    // is exactly 65535.
    EXPECT_EQ(waveform_baseline(full, 1024, s), 65535.0);
    // With baseline_auto off, the fixed baseline_counts is returned whatever the counts hold.
    s.baseline_auto = false;
    s.baseline_counts = 7.25;
    EXPECT_EQ(waveform_baseline(counts, 6, s), 7.25);
}

TEST(Adc, VoltBaselineShiftsOnlyTheSamplesAPulseHas)
{
    AdcSettings s;
    s.baseline_samples = 2;
    float pulse[6] = {0.01f, 0.03f, 0.5f, 0.2f, 0.0f, 0.0f};
    // Only the first n = 4 values are shifted. The function returns the baseline it subtracted,
    // here the mean of the first baseline_samples = 2 values.
    const double b = subtract_volts_baseline(pulse, 4, s);
    // The mean is formed from the floats widened to double, not from float arithmetic.
    EXPECT_EQ(b, (static_cast<double>(0.01f) + static_cast<double>(0.03f)) / 2.0);
    // The subtraction happens in double and is rounded to float once.
    EXPECT_TRUE(same_bits(pulse[2], static_cast<float>(static_cast<double>(0.5f) - b)));
    EXPECT_TRUE(same_bits(pulse[4], 0.0f));  // padding untouched
    s.baseline_auto = false;
    // A fixed baseline is taken in volts here. 0 - (-0.005) rounded to float must give exactly
    // 0.005f.
    s.baseline_counts = -0.005;  // a fixed baseline in volts
    float shifted[2] = {0.0f, 1.0f};
    subtract_volts_baseline(shifted, 2, s);
    EXPECT_TRUE(same_bits(shifted[0], 0.005f));
    // Values at the float range's ends, a baseline between them: the
    // differences beyond the range are infinities of their sign, NaN stays.
    s.baseline_auto = true;
    float extremes[4] = {FLT_MAX, -FLT_MAX, NAN, 1.0f};
    // With n = 2 the mean of FLT_MAX and -FLT_MAX is exactly 0, so both stay as they were. The NaN
    // at index 2 lies outside n.
    subtract_volts_baseline(extremes, 2, s);
    EXPECT_TRUE(same_bits(extremes[0], FLT_MAX));  // the mean is 0: nothing beyond
    s.baseline_auto = false;
    // FLT_MAX - (-FLT_MAX) = 2 * FLT_MAX, which is finite in double but beyond float, so it rounds
    // to +infinity. -FLT_MAX + FLT_MAX gives +0, and NaN stays NaN.
    s.baseline_counts = -FLT_MAX;
    float far[3] = {FLT_MAX, -FLT_MAX, NAN};
    subtract_volts_baseline(far, 3, s);
    EXPECT_EQ(far[0], INFINITY);
    EXPECT_TRUE(same_bits(far[1], 0.0f));
    EXPECT_TRUE(std::isnan(far[2]));
    s.baseline_counts = FLT_MAX;
    float low[1] = {-FLT_MAX};
    // -FLT_MAX - FLT_MAX overflows the float range on the negative side, so the result is
    // -infinity.
    subtract_volts_baseline(low, 1, s);
    EXPECT_EQ(low[0], -INFINITY);
}

TEST(Adc, SettingsOutsideTheirRangesAreNamed)
{
    struct Case {
        // Each change starts from a default AdcSettings. Capture-less lambdas convert to this
        // plain function pointer.
        void (*change)(AdcSettings*);
        const char* problem;  // a part of it; null for none
    };
    // Each row sits just past a limit: bits 7 and 17 around 8 to 16; vpp zero, NaN or infinite; an
    // undeclared polarity; a fixed baseline that is NaN or 2e6; baseline_samples 0 and 1025 around
    // 1 to 1024.
    const Case cases[] = {
        {[](AdcSettings*) {}, nullptr},
        {[](AdcSettings* s) { s->bits = 7; }, "bits"},
        {[](AdcSettings* s) { s->bits = 17; }, "bits"},
        {[](AdcSettings* s) { s->vpp = 0.0; }, "vpp"},
        {[](AdcSettings* s) { s->vpp = NAN; }, "vpp"},
        {[](AdcSettings* s) { s->vpp = INFINITY; }, "vpp"},
        {[](AdcSettings* s) { s->polarity = static_cast<Polarity>(5); }, "polarity"},
        {[](AdcSettings* s) { s->baseline_auto = false; s->baseline_counts = NAN; }, "baseline"},
        {[](AdcSettings* s) { s->baseline_auto = false; s->baseline_counts = 2e6; }, "baseline"},
        {[](AdcSettings* s) { s->baseline_samples = 0; }, "baseline samples"},
        {[](AdcSettings* s) { s->baseline_samples = 1025; }, "baseline samples"},
    };
    for (const Case& c : cases) {
        AdcSettings s;
        c.change(&s);
        const char* problem = adc_settings_problem(s);
        // Only the unchanged defaults expect no problem, so the default AdcSettings must always
        // pass the check.
        if (c.problem == nullptr)
            EXPECT_EQ(problem, nullptr);
        else
            EXPECT_TRUE(problem != nullptr && std::strstr(problem, c.problem) != nullptr) << c.problem;
    }
}

}  // namespace
