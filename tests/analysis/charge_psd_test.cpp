// The PSD value of charges without waveforms: a table of pulses, measured
// and not, on the amplitude scale the sums count by; a block counts the
// pulses that cannot be measured by why, and the sums count them as bad.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/accumulator.h"
#include "analysis/analysis.h"
#include "analysis/charge_psd.h"
#include "core/app_state.h"

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

struct Case {
    const char* what;
    float qshort, qlong;
    double range;
    ChargeVerdict verdict;
    double ratio;      // multiplier 2: 256 per unit of (qlong - qshort) / qlong
    MapPlace place;    // where the sums put it
};

const Case CASES[] = {
    {"a gamma-like pulse", 800.0f, 1000.0f, DEFAULT_CHARGE_RANGE, CHARGE_MEASURED, 0.2 * 256, PULSE_IN_MAP},
    {"a neutron-like pulse", 600.0f, 1000.0f, DEFAULT_CHARGE_RANGE, CHARGE_MEASURED, 0.4 * 256, PULSE_IN_MAP},
    {"all in the short gate: 0, no value", 1000.0f, 1000.0f, DEFAULT_CHARGE_RANGE, CHARGE_MEASURED, 0.0,
     PULSE_IN_MAP},
    {"nothing in the short gate", 0.0f, 1000.0f, DEFAULT_CHARGE_RANGE, CHARGE_MEASURED, 256.0, PULSE_IN_MAP},
    {"the largest u16 charge, below the range", 30000.0f, 65535.0f, DEFAULT_CHARGE_RANGE, CHARGE_MEASURED,
     (65535.0 - 30000.0) / 65535.0 * 256, PULSE_IN_MAP},
    {"qlong at the range: bad", 30000.0f, 65536.0f, DEFAULT_CHARGE_RANGE, CHARGE_MEASURED,
     (65536.0 - 30000.0) / 65536.0 * 256, PULSE_BAD},
    {"qlong far beyond a small range: bad", 10.0f, 65535.0f, 1.0, CHARGE_MEASURED,
     (65535.0 - 10.0) / 65535.0 * 256, PULSE_BAD},
    {"qlong 0", 0.0f, 0.0f, DEFAULT_CHARGE_RANGE, CHARGE_LONG_NOT_ABOVE_0, NAN, PULSE_BAD},
    {"qlong below 0", -5.0f, -10.0f, DEFAULT_CHARGE_RANGE, CHARGE_LONG_NOT_ABOVE_0, NAN, PULSE_BAD},
    {"qshort below 0", -1.0f, 1000.0f, DEFAULT_CHARGE_RANGE, CHARGE_SHORT_BELOW_0, NAN, PULSE_BAD},
    {"qshort above qlong", 1001.0f, 1000.0f, DEFAULT_CHARGE_RANGE, CHARGE_SHORT_ABOVE_LONG, NAN, PULSE_BAD},
    {"qshort NaN", NaN, 1000.0f, DEFAULT_CHARGE_RANGE, CHARGE_NOT_A_NUMBER, NAN, PULSE_BAD},
    {"qlong infinite", 10.0f, INF, DEFAULT_CHARGE_RANGE, CHARGE_NOT_A_NUMBER, NAN, PULSE_BAD},
    {"the largest float charges", 1.0f, std::numeric_limits<float>::max(), MAX_CHARGE_RANGE, CHARGE_MEASURED,
     256.0, PULSE_BAD},
};

TEST(ChargePsd, TableOfPulses)
{
    const double scale = START_RATIO_MULTIPLIER * RATIO_SCALE;
    ASSERT_EQ(scale, 256.0);
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        float max = 0.0f, ratio = 0.0f;
        const double per_volt = charge_units_per_volt(c.range);
        EXPECT_EQ(measure_charges(c.qshort, c.qlong, per_volt, scale, &max, &ratio), c.verdict);
        if (c.verdict == CHARGE_MEASURED) {
            EXPECT_FLOAT_EQ(ratio, static_cast<float>(c.ratio));
            // The amplitude is qlong laid on the volts scale by the range.
            EXPECT_FLOAT_EQ(max, static_cast<float>(static_cast<double>(c.qlong) / per_volt));
        } else {
            // Nothing made up: no value and no amplitude.
            EXPECT_TRUE(std::isnan(max));
            EXPECT_TRUE(std::isnan(ratio));
        }
        int row = -2, column = -2;
        EXPECT_EQ(place_in_map(max, ratio, map_channels_per_volt(AMPLITUDE_LIMIT), &row, &column), c.place);
        if (c.place == PULSE_IN_MAP) {
            // A map of range 1.8 spans the charge range in its 4096 columns.
            EXPECT_EQ(column, static_cast<int>(std::floor(c.qlong * 4096.0 / c.range)));
            EXPECT_EQ(row, static_cast<int>(c.ratio));
        }
    }
}

// A block: the same verdicts, counted by why, and the sums count every
// unmeasured pulse as bad, in no histogram.
TEST(ChargePsd, BlockCountsAndSums)
{
    std::vector<float> qshort, qlong;
    for (const Case& c : CASES) {
        qshort.push_back(c.qshort);
        qlong.push_back(c.qlong);
    }
    const int n = static_cast<int>(qshort.size());
    std::vector<float> max(qshort.size()), ratio(qshort.size());
    ChargeCounts counts;
    measure_charge_block(qshort.data(), qlong.data(), n, DEFAULT_CHARGE_RANGE, START_RATIO_MULTIPLIER, max.data(),
                         ratio.data(), &counts);
    std::uint64_t expected[CHARGE_VERDICTS] = {};
    int bad = 0;
    for (const Case& c : CASES) {
        if (c.verdict != CHARGE_MEASURED)
            expected[c.verdict]++;
        // At the default range only these are bad (the small range's case is not).
        bad += c.verdict != CHARGE_MEASURED || c.qlong >= DEFAULT_CHARGE_RANGE;
    }
    for (int v = 1; v < CHARGE_VERDICTS; v++)
        EXPECT_EQ(counts.by_verdict[v], expected[v]) << "verdict " << v;
    EXPECT_EQ(counts.by_verdict[CHARGE_MEASURED], 0u);

    Accumulator sums;
    accumulator_init(&sums, AccumulatorSettings{AMPLITUDE_LIMIT, START_RATIO_MULTIPLIER,
                                                AmplitudeBand{0.0, AMPLITUDE_LIMIT}, 1, true, nullptr});
    accumulator_add(&sums, 0, MeasuredPulses{n, max.data(), ratio.data(), nullptr});
    EXPECT_EQ(sums.pulses, static_cast<std::uint64_t>(n));
    EXPECT_EQ(sums.bad, static_cast<std::uint64_t>(bad));
    RatioHistogram histogram;
    accumulator_ratio_histogram(sums, 0, &histogram);
    // The good pulses with a value: the first two rows, nothing in the
    // short gate (the scale's top), the largest u16 charge and the one of
    // the small range's row (good at the default range); 0 is no value.
    EXPECT_EQ(histogram.entries, 5);

    // Nothing to measure, and null arrays: nothing written, nothing counted.
    ChargeCounts none;
    measure_charge_block(nullptr, qlong.data(), n, DEFAULT_CHARGE_RANGE, 2, max.data(), ratio.data(), &none);
    measure_charge_block(qshort.data(), qlong.data(), 0, DEFAULT_CHARGE_RANGE, 2, max.data(), ratio.data(), &none);
    for (std::uint64_t v : none.by_verdict)
        EXPECT_EQ(v, 0u);
}

}  // namespace
