// The sums of a run: any split of the pulses merges into the sums of all of
// them, the window's analysis run counts its pulses as the accumulator does,
// flagged pulses stay out of every sum but the counts of pulses, and the
// ratio histograms of further tail starts and their limits; a method's set with
// its own band histograms, and the Gatti training's sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "analysis/accumulator.h"
#include "analysis/analysis.h"
#include "analysis/figure_of_merit.h"
#include "analysis/map_files.h"
#include "analysis/result_files.h"
#include "analysis/separation.h"
#include "core/app_state.h"
#include "core/psd_map.h"
#include "core/pulse_block.h"
#include "support/test_support.h"

namespace {

class AccumulatorTest : public TremolaTest {};

// Returns the float's bit pattern, so checks on largest tell -0 from +0 and treat two NaNs with
// the same bits as equal, where == would fail both.
std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Bands over the whole range, so that every slice and heat-map column counts.
const BandEdges BANDS{4, {0.02, 0.1, 0.4, 1.0, 1.8}};

// Settings the tests share: the default range, multiplier and band, ratio_sets histograms of
// ratios, the map switched on (the bool the lean case below clears) and BANDS for the separation
// histograms. same_sums needs these bands, since it reads separation through its pointer.
AccumulatorSettings settings_of(int ratio_sets)
{
    return AccumulatorSettings{DEFAULT_MEASUREMENT_RANGE, START_RATIO_MULTIPLIER,
                               AmplitudeBand{DEFAULT_BAND_MIN_VOLTS, DEFAULT_BAND_MAX_VOLTS}, ratio_sets, true, &BANDS};
}

// Measured pulses of every kind the sums must place: ordinary ones, bad
// ones at and above the limit, NaN, negative and zero ratios, ratios beyond
// the map and the histograms, maxima beyond the map's columns, the corner
// cell [0][0], and ratios exactly at the full scale.
struct Pulses {
    // Parallel arrays, one entry per pulse at the same index; flags hold 0 or PULSE_FLAG_PILEUP.
    std::vector<float> max, ratio;
    std::vector<std::uint8_t> flags;
};

// Deterministic for a seed, so every run of a test sees the same pulses. Every draw comes from one
// engine, so adding or reordering a draw changes every later pulse.
Pulses random_pulses(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> volts(-0.1f, 2.2f), ratio(-5.0f, 300.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float specials_max[] = {AMPLITUDE_LIMIT, 1.7999999f, nan, 0.0f, 0.0001f, 5000.0f, -100.0f, 0.5f};
    const float specials_ratio[] = {0.0f, 256.0f, nan, 0.4f, -1.0f, 1e30f, 4095.9f, 512.0f};
    Pulses p;
    for (int k = 0; k < count; k++) {
        // About one pulse in five takes both its maximum and its ratio from the tables, each
        // picked by its own draw, so any special maximum can meet any special ratio; the % 8
        // matches the eight entries of each table.
        const bool special = random() % 5 == 0;
        p.max.push_back(special ? specials_max[random() % 8] : volts(random));
        p.ratio.push_back(special ? specials_ratio[random() % 8] : ratio(random));
        // About one pulse in seven is flagged, independently of whether it is special.
        p.flags.push_back(random() % 7 == 0 ? PULSE_FLAG_PILEUP : 0);
    }
    return p;
}

// A view of pulses [from, to) that points into p without copying, so p must outlive it. with_flags
// false passes a null flag pointer, which the flagged-pulse test below treats as no pulse flagged.
MeasuredPulses part(const Pulses& p, int from, int to, bool with_flags)
{
    return MeasuredPulses{to - from, &p.max[static_cast<std::size_t>(from)], &p.ratio[static_cast<std::size_t>(from)],
                          with_flags ? &p.flags[static_cast<std::size_t>(from)] : nullptr};
}

::testing::AssertionResult same_sums(const Accumulator& a, const Accumulator& b)
{
    // The map is reached through a pointer, so the count of cells comes from the row and column
    // constants, laid out row by row.
    constexpr std::size_t cells = static_cast<std::size_t>(TRIPLE_ROWS) * TRIPLE_COLUMNS;
    for (std::size_t i = 0; i < cells; i++)
        if (a.map[i] != b.map[i])
            return ::testing::AssertionFailure() << "map cell " << i << ": " << a.map[i] << " vs " << b.map[i];
    // map_used is compared too, so a merge must mark the same chunks as used as adding all pulses
    // at once does.
    for (std::size_t c = 0; c < a.map_used.size(); c++)
        if (a.map_used[c] != b.map_used[c])
            return ::testing::AssertionFailure() << "map chunk " << c;
    if (a.spectrum != b.spectrum || a.histograms != b.histograms)
        return ::testing::AssertionFailure() << "spectrum or ratio histograms";
    // bad and flagged are compared as well, so a merge must carry every counter; largest is
    // compared by its bits.
    if (a.pulses != b.pulses || a.bad != b.bad || a.flagged != b.flagged || bits(a.largest) != bits(b.largest) ||
        a.span_ms != b.span_ms)
        return ::testing::AssertionFailure() << "counts: pulses " << a.pulses << "/" << b.pulses << " bad " << a.bad
                                             << "/" << b.bad << " largest " << a.largest << "/" << b.largest;
    // Dereferences separation in both, so only accumulators built with bands may be compared.
    if (std::memcmp(a.separation->slices, b.separation->slices, sizeof a.separation->slices) != 0 ||
        std::memcmp(a.separation->heat_map, b.separation->heat_map, sizeof a.separation->heat_map) != 0)
        return ::testing::AssertionFailure() << "separation histograms";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(AccumulatorTest, AnySplitOfThePulsesMergesIntoTheSumsOfAll)
{
    // A fixed seed gives the same pulses each time, so the whole run and the split runs see
    // identical data; second supplies only its ratios.
    const Pulses p = random_pulses(6000, 7);
    const Pulses second = random_pulses(6000, 8);  // the ratios at a second tail start
    const int n = static_cast<int>(p.max.size());
    Accumulator whole;
    accumulator_init(&whole, settings_of(2));
    accumulator_add(&whole, 0, part(p, 0, n, true));
    // at_second keeps p's maxima and flags and swaps in the other ratios, so set 1 sees the same
    // pulses at another tail start.
    Pulses at_second = p;
    at_second.ratio = second.ratio;
    accumulator_add(&whole, 1, part(at_second, 0, n, true));
    whole.span_ms = 1234;
    // Two adds of n pulses each leave pulses at n: only the add to set 0 counts pulses, as the
    // tail-start test below also shows.
    EXPECT_EQ(whole.pulses, static_cast<std::uint64_t>(n));
    EXPECT_GT(whole.bad, 0u);
    EXPECT_GT(whole.flagged, 0u);

    std::mt19937 random(3);
    for (const int parts : {1, 2, 3, 7}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        // Cut points at random, empty parts included; merged in any order.
        std::vector<int> cuts{0, n};
        // Cut points may repeat or equal 0 or n, giving empty parts; for 3 parts with cuts 500 and
        // 500 the middle part is [500, 500).
        for (int c = 1; c < parts; c++)
            cuts.push_back(static_cast<int>(random() % static_cast<unsigned>(n + 1)));
        std::sort(cuts.begin(), cuts.end());
        std::vector<Accumulator> pieces(static_cast<std::size_t>(parts));
        for (int i = 0; i < parts; i++) {
            Accumulator& a = pieces[static_cast<std::size_t>(i)];
            accumulator_init(&a, settings_of(2));
            const int from = cuts[static_cast<std::size_t>(i)], to = cuts[static_cast<std::size_t>(i) + 1];
            accumulator_add(&a, 0, part(p, from, to, true));
            accumulator_add(&a, 1, part(at_second, from, to, true));
            // Only the first piece carries the span and the others carry 0, so a merge by sum and
            // a merge by maximum both give the whole's 1234.
            a.span_ms = i == 0 ? 1234 : 0;
        }
        Accumulator merged;
        accumulator_init(&merged, settings_of(2));
        // Pieces merge from last to first, so the result must not depend on the order of merges.
        for (int i = parts - 1; i >= 0; i--)
            accumulator_merge(&merged, pieces[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(same_sums(merged, whole));
    }
}

TEST_F(AccumulatorTest, CountsAsTheWindowsAnalysisRunCountsTheSamePulses)
{
    const Pulses p = random_pulses(PULSE_COUNT, 11);
    // Fills app's arrays with the same pulses the accumulator will read, so both sides count one
    // data set.
    std::memcpy(app.pulse_max, p.max.data(), sizeof app.pulse_max);
    std::memcpy(app.pulse_ratio, p.ratio.data(), sizeof app.pulse_ratio);
    app.pulse_max[0] = 0.25f;  // the window's running maximum starts at the first pulse's
    float largest;
    // fill_psd_map returns the count of bad pulses and writes the largest maximum, the two values
    // checked against the accumulator below.
    const int bad = fill_psd_map(DEFAULT_MEASUREMENT_RANGE, &largest);
    static RatioHistogram window_histogram;
    const AmplitudeBand band{DEFAULT_BAND_MIN_VOLTS, DEFAULT_BAND_MAX_VOLTS};
    fill_ratio_histogram(band, START_RATIO_MULTIPLIER, &window_histogram);
    static SeparationHistograms window_separation;
    fill_separation_histograms(BANDS, START_RATIO_MULTIPLIER, &window_separation);

    Accumulator sums;
    accumulator_init(&sums, settings_of(1));
    // No flag pointer: the window's run has no flags, so every pulse is eligible on both sides.
    accumulator_add(&sums, 0, MeasuredPulses{PULSE_COUNT, app.pulse_max, app.pulse_ratio, nullptr});
    EXPECT_EQ(sums.pulses, static_cast<std::uint64_t>(PULSE_COUNT));
    EXPECT_EQ(sums.bad, static_cast<std::uint64_t>(bad));
    EXPECT_EQ(bits(sums.largest), bits(largest));
    int map_differences = 0;
    for (int row = 0; row < TRIPLE_ROWS; row++)
        for (int column = 0; column < TRIPLE_COLUMNS; column++) {
            // The window's run clears the corner cell [0][0], so the accumulator must leave it at
            // 0 too for all cells to match.
            const std::uint64_t window = row == 0 && column == 0 ? 0 : static_cast<std::uint64_t>(psd_map_count(row, column));
            map_differences += sums.map[static_cast<std::size_t>(row) * TRIPLE_COLUMNS + column] != window;
        }
    EXPECT_EQ(map_differences, 0);
    static RatioHistogram histogram;
    // Set 0 is held and no bin overflows an int, so the conversion returns true.
    ASSERT_TRUE(accumulator_ratio_histogram(sums, 0, &histogram));
    EXPECT_EQ(histogram.entries, window_histogram.entries);
    EXPECT_EQ(std::memcmp(histogram.counts, window_histogram.counts, sizeof histogram.counts), 0);
    EXPECT_EQ(histogram.full_scale, window_histogram.full_scale);
    EXPECT_EQ(std::memcmp(sums.separation->slices, window_separation.slices, sizeof window_separation.slices), 0);
    EXPECT_EQ(std::memcmp(sums.separation->heat_map, window_separation.heat_map, sizeof window_separation.heat_map), 0);
    int spectrum_differences = 0;
    std::vector<std::uint64_t> spectrum(SPECTRUM_CHANNELS, 0);
    // The reference spectrum counts each pulse whose spectrum_channel is not negative, one pulse
    // at a time.
    for (int k = 0; k < PULSE_COUNT; k++)
        if (const int c = spectrum_channel(app.pulse_max[k]); c >= 0)
            spectrum[static_cast<std::size_t>(c)]++;
    for (int c = 0; c < SPECTRUM_CHANNELS; c++)
        spectrum_differences += sums.spectrum[static_cast<std::size_t>(c)] != spectrum[static_cast<std::size_t>(c)];
    EXPECT_EQ(spectrum_differences, 0);
}

TEST_F(AccumulatorTest, FlaggedPulsesStayOutOfEverySumButTheCounts)
{
    const Pulses p = random_pulses(3000, 5);
    Pulses kept;
    for (std::size_t k = 0; k < p.max.size(); k++)
        if (p.flags[k] == 0) {
            kept.max.push_back(p.max[k]);
            kept.ratio.push_back(p.ratio[k]);
        }
    Accumulator flagged, without;
    accumulator_init(&flagged, settings_of(1));
    accumulator_init(&without, settings_of(1));
    accumulator_add(&flagged, 0, part(p, 0, static_cast<int>(p.max.size()), true));
    // The same pulses with the flagged ones removed and no flag pointer.
    accumulator_add(&without, 0, MeasuredPulses{static_cast<int>(kept.max.size()), kept.max.data(), kept.ratio.data(), nullptr});
    const std::uint64_t dropped = p.max.size() - kept.max.size();
    ASSERT_GT(dropped, 0u);
    EXPECT_EQ(flagged.flagged, dropped);
    // Flagged pulses still count in pulses and flagged but, since same_sums compares bad too, not
    // in the bad count.
    EXPECT_EQ(flagged.pulses, without.pulses + dropped);
    // Sets the two counters that are meant to differ equal, so same_sums checks every other sum.
    flagged.pulses = without.pulses;
    flagged.flagged = 0;
    EXPECT_TRUE(same_sums(flagged, without));
}

TEST_F(AccumulatorTest, FurtherTailStartsFillOnlyTheirHistogramAndTheLimitsHold)
{
    const Pulses p = random_pulses(500, 9);
    Accumulator a;
    accumulator_init(&a, settings_of(3));
    // Only set 2 of three gets pulses, so the counts and largest stay at their starting values:
    // pulses 0 and largest -100.
    accumulator_add(&a, 2, part(p, 0, 500, false));
    EXPECT_EQ(a.pulses, 0u);
    EXPECT_EQ(a.largest, -100.0f);
    static RatioHistogram h;
    ASSERT_TRUE(accumulator_ratio_histogram(a, 2, &h));
    EXPECT_GT(h.entries, 0);
    // Set 0 is held but empty: the call still succeeds, with no entries.
    ASSERT_TRUE(accumulator_ratio_histogram(a, 0, &h));
    EXPECT_EQ(h.entries, 0);
    // Tail starts the sums do not hold add nothing and give an empty histogram.
    accumulator_add(&a, 3, part(p, 0, 500, false));
    accumulator_add(&a, -1, part(p, 0, 500, false));
    EXPECT_FALSE(accumulator_ratio_histogram(a, 3, &h));
    EXPECT_EQ(h.entries, 0);
    // Counts beyond the int range are held at its largest value.
    a.histograms[RATIO_HISTOGRAM_BINS + 7] = 3ull * INT_MAX;
    // False reports the clamping; both the bin and the total of entries stop at INT_MAX.
    EXPECT_FALSE(accumulator_ratio_histogram(a, 1, &h));
    EXPECT_EQ(h.counts[7], INT_MAX);
    EXPECT_EQ(h.entries, INT_MAX);
    // Without the map and bands only the histograms and counts are kept.
    AccumulatorSettings lean = settings_of(1);
    lean.map = false;
    lean.bands = nullptr;
    Accumulator b;
    accumulator_init(&b, lean);
    accumulator_add(&b, 0, part(p, 0, 500, false));
    // Both pointers stay null while the counts still come in.
    EXPECT_EQ(b.map, nullptr);
    EXPECT_EQ(b.separation, nullptr);
    EXPECT_EQ(b.pulses, 500u);
}

TEST_F(AccumulatorTest, AMethodsSetKeepsItsBandsAndTheGattiTrainingMergesAsItsPulsesAdd)
{
    // Pulses of 24 slots with a maximum somewhere, a flag now and then, and
    // a charge-comparison ratio and another method's value each.
    constexpr int SLOTS = 24, COUNT = 4000;
    std::mt19937 random(21);
    // Uniform draws are half-open, so every background sample lies below 0.05 and every height at
    // or above it, making the chosen slot the pulse's maximum.
    std::uniform_real_distribution<float> sample(-0.01f, 0.05f), height(0.05f, 1.9f), ratio(1.0f, 255.0f);
    std::vector<float> samples(static_cast<std::size_t>(COUNT) * SLOTS), max(COUNT), value(COUNT), cc(COUNT);
    std::vector<int> max_index(COUNT);
    std::vector<std::uint8_t> flags(COUNT);
    for (int k = 0; k < COUNT; k++) {
        float* x = &samples[static_cast<std::size_t>(k) * SLOTS];
        for (int i = 0; i < SLOTS; i++)
            x[i] = sample(random);
        // The maximum slot lies in 3..12, inside the 24 slots.
        max_index[k] = 3 + static_cast<int>(random() % 10);
        max[k] = x[max_index[k]] = height(random);
        cc[k] = ratio(random);
        value[k] = ratio(random);
        // About one pulse in nine is flagged saturated, which must keep it out of set 1's bands
        // and out of the training.
        flags[k] = random() % 9 == 0 ? PULSE_FLAG_SATURATED : 0;
    }
    AccumulatorSettings s = settings_of(2);
    // Two separated sets give one entry in set_separations besides separation, which serves set 0.
    s.separated_sets = 2;
    s.training_slots = SLOTS;
    s.train_above = 0.4;
    // Feeds set 0 the charge-comparison ratios, set 1 the other values, and the training the raw
    // slots with set 0's measures and the maximum slots.
    const auto add = [&](Accumulator* a, int from, int to) {
        const std::size_t f = static_cast<std::size_t>(from);
        const MeasuredPulses at_cc{to - from, &max[f], &cc[f], &flags[f]};
        accumulator_add(a, 0, at_cc);
        accumulator_add(a, 1, MeasuredPulses{to - from, &max[f], &value[f], &flags[f]});
        accumulator_train(a, &samples[f * SLOTS], at_cc, &max_index[f]);
    };
    Accumulator whole;
    accumulator_init(&whole, s);
    add(&whole, 0, COUNT);
    ASSERT_EQ(whole.set_separations.size(), 1u);
    ASSERT_NE(whole.training, nullptr);
    // Set index 0 maps to separation, 1 to set_separations[0], and a set not held to null.
    EXPECT_EQ(accumulator_separation(whole, 0), whole.separation.get());
    EXPECT_EQ(accumulator_separation(whole, 1), whole.set_separations[0].get());
    EXPECT_EQ(accumulator_separation(whole, 2), nullptr);

    // Set 1's band histograms are those of its values, without the flagged pulses.
    static SeparationHistograms expected;
    // The expectations are built pulse by pulse from the unflagged pulses alone.
    clear_separation_histograms(BANDS, START_RATIO_MULTIPLIER, &expected);
    GattiTraining unflagged;
    ASSERT_TRUE(gatti_training_init(&unflagged, SLOTS, 0.4, START_RATIO_MULTIPLIER));
    for (int k = 0; k < COUNT; k++) {
        if (flags[static_cast<std::size_t>(k)] != 0)
            continue;
        add_pulse_to_histograms(max[k], value[k], &expected);
        gatti_training_add(&unflagged, &samples[static_cast<std::size_t>(k) * SLOTS], 1, &max[k], &max_index[k], &cc[k]);
    }
    const SeparationHistograms& set1 = *whole.set_separations[0];
    EXPECT_EQ(std::memcmp(set1.slices, expected.slices, sizeof expected.slices), 0);
    EXPECT_EQ(std::memcmp(set1.heat_map, expected.heat_map, sizeof expected.heat_map), 0);
    // Over 100 trained pulses keep the comparisons below from passing on empty sums.
    EXPECT_GT(whole.training->pulses, 100);
    EXPECT_EQ(whole.training->pulses, unflagged.pulses);
    EXPECT_EQ(whole.training->sums, unflagged.sums);
    EXPECT_EQ(whole.training->counts, unflagged.counts);

    // Any split, merged in any order, gives the same sums to the bit.
    for (const int cut : {0, 1, 1777, COUNT}) {
        SCOPED_TRACE(cut);
        Accumulator first, second, merged;
        for (Accumulator* a : {&first, &second, &merged})
            accumulator_init(a, s);
        add(&first, 0, cut);
        add(&second, cut, COUNT);
        accumulator_merge(&merged, second);
        accumulator_merge(&merged, first);
        EXPECT_TRUE(same_sums(merged, whole));
        EXPECT_EQ(std::memcmp(merged.set_separations[0]->slices, set1.slices, sizeof set1.slices), 0);
        EXPECT_EQ(merged.training->sums, whole.training->sums);
        EXPECT_EQ(merged.training->counts, whole.training->counts);
    }
}
