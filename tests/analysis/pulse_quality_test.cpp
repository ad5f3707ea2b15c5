// Pulse quality: the checks on small model pulses (one table of clean and
// damaged pulses), the digitizer flags, the block and the counts; then the
// sample maker's damaged sets read by the record reader and checked
// against their truth tables, and the figure of merit with and without the
// flagged pulses.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../../bench/plain_quality.h"
#include "analysis/analysis.h"
#include "analysis/pulse_quality.h"
#include "analysis/separation.h"
#include "core/app_state.h"
#include "core/pulse_block.h"
#include "input/awd_reader.h"
#include "support/test_support.h"

namespace {

// The sample maker's pulse model: 2.5 ns per sample, a 2.5 ns rise, a fast
// 4 ns and a slow 50 ns decay.
constexpr double NS_PER_SAMPLE = 2.5, TAU_RISE = 2.5, TAU_FAST = 4.0, TAU_SLOW = 50.0;
constexpr int SLOTS = 100;
constexpr int SAMPLES = 83;

// Adds a model pulse of `amplitude` volts at its largest sample, starting
// at `start` (samples), to p[0 .. SAMPLES).
void add_model_pulse(std::vector<float>& p, double start, double amplitude, double slow = 0.2)
{
    double shape[SAMPLES], peak = 0.0;
    for (int j = 0; j < SAMPLES; j++) {
        const double t = (j - start) * NS_PER_SAMPLE;
        shape[j] = t > 0.0 ? (1.0 - std::exp(-t / TAU_RISE)) *
                                 ((1.0 - slow) * std::exp(-t / TAU_FAST) + slow * std::exp(-t / TAU_SLOW))
                           : 0.0;
        peak = std::fmax(peak, shape[j]);
    }
    for (int j = 0; j < SAMPLES; j++)
        p[static_cast<std::size_t>(j)] += static_cast<float>(amplitude * shape[j] / peak);
}

// A pulse as a case builds it: one model pulse, what the case adds, and
// noise of `noise` volts (the same noise for every case).
struct Case {
    const char* what;
    double amplitude;
    double second_delay;      // samples after the first's start; 0: none
    double second_amplitude;  // volts
    double clip;              // clip level in volts; 0: none
    double shift;             // baseline shift in volts, all samples
    double slope;             // baseline slope in volts per sample
    double noise;             // standard deviation in volts
    float full_scale;         // the setting
    std::uint8_t flags;       // expected
};

std::vector<float> build(const Case& c)
{
    std::vector<float> p(SLOTS, 0.0f);
    add_model_pulse(p, 18.4, c.amplitude);
    if (c.second_delay > 0.0)
        add_model_pulse(p, 18.4 + c.second_delay, c.second_amplitude);
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int j = 0; j < SAMPLES; j++) {
        double v = p[static_cast<std::size_t>(j)] + c.shift + c.slope * j + c.noise * noise(rng);
        if (c.clip > 0.0 && v > c.clip)
            v = c.clip;
        p[static_cast<std::size_t>(j)] = static_cast<float>(v);
    }
    return p;
}

constexpr std::uint8_t PILEUP = PULSE_FLAG_PILEUP, SATURATED = PULSE_FLAG_SATURATED, BASELINE = PULSE_FLAG_BASELINE;
// The truth table's columns pileup, saturated and baseline as bits.
constexpr std::uint8_t DAMAGE_TRUTH_PILEUP = 1, DAMAGE_TRUTH_SATURATED = 2, DAMAGE_TRUTH_BASELINE = 4;

const Case CASES[] = {
    // what                                       amp   delay second  clip  shift   slope    noise   full  flags
    {"clean, noiseless", 0.5, 0, 0, 0, 0, 0, 0, 0, 0},
    {"clean, 1.5 mV noise", 0.5, 0, 0, 0, 0, 0, 0.0015, 0, 0},
    {"small clean pulse in noise", 0.03, 0, 0, 0, 0, 0, 0.0015, 0, 0},
    {"large clean pulse in noise", 1.7, 0, 0, 0, 0, 0, 0.0015, 0, 0},
    {"second pulse of 10 % 8 samples after", 1.0, 8, 0.10, 0, 0, 0, 0.0015, 0, PILEUP},
    {"second pulse of 10 % 45 samples after", 1.0, 45, 0.10, 0, 0, 0, 0.0015, 0, PILEUP},
    {"second pulse of 30 mV after 0.1 V", 0.1, 20, 0.03, 0, 0, 0, 0.0015, 0, PILEUP},
    {"second pulse larger than the first", 0.1, 20, 0.8, 0, 0, 0, 0.0015, 0, PILEUP},
    {"second pulse of 3 % only", 1.0, 20, 0.03, 0, 0, 0, 0.0015, 0, 0},
    {"second pulse within the first's rise", 1.0, 2, 0.5, 0, 0, 0, 0.0015, 0, 0},
    {"a 6 mV bump on a small pulse's tail", 0.05, 20, 0.006, 0, 0, 0, 0.0015, 0, 0},
    {"clipped top, flat for 3 samples or more", 6.0, 0, 0, 2.0, 0, 0, 0.0015, 0, SATURATED},
    {"one sample clipped, no full scale given", 2.05, 0, 0, 2.0, 0, 0, 0.0015, 0, 0},
    {"one sample clipped, at the full scale", 2.05, 0, 0, 2.0, 0, 0, 0.0015, 2.0f, SATURATED},
    {"below the full scale", 1.5, 0, 0, 0, 0, 0, 0.0015, 2.0f, 0},
    {"baseline shifted by 10 mV", 0.5, 0, 0, 0, 0.010, 0, 0.0015, 0, BASELINE},
    {"baseline shifted by -10 mV", 0.5, 0, 0, 0, -0.010, 0, 0.0015, 0, BASELINE},
    {"baseline shifted by 3 mV", 0.5, 0, 0, 0, 0.003, 0, 0.0015, 0, 0},
    {"baseline sloping 1 mV a sample", 0.5, 0, 0, 0, 0, -0.001, 0, 0, BASELINE},
    {"noisy baseline, 8 mV", 0.5, 0, 0, 0, 0, 0, 0.008, 0, BASELINE},
    {"clipped pulse with a second one", 6.0, 30, 1.0, 2.0, 0, 0, 0.0015, 0, SATURATED | PILEUP},
};

class PulseQualityTest : public ::testing::TestWithParam<Case> {};

TEST_P(PulseQualityTest, FlagsWhatTheModelPulseHolds)
{
    const Case& c = GetParam();
    const std::vector<float> p = build(c);
    QualitySettings settings;
    settings.full_scale_volts = c.full_scale;
    const PulseQuality q = check_pulse(p.data(), SLOTS, SAMPLES, settings);
    EXPECT_EQ(q.flags, c.flags) << "baseline " << q.baseline << " spread " << q.spread << " drift " << q.drift
                                << " peak " << q.peak << " at " << q.peak_index << " flat " << q.flat_top
                                << " rise " << q.pileup_rise << " limit " << q.pileup_limit;
}

INSTANTIATE_TEST_SUITE_P(Cases, PulseQualityTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* s = info.param.what; *s; s++)
                                 name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
                             return name;
                         });

// The measures themselves on a pulse whose values are known exactly.
TEST(PulseQualityMeasures, BaselineAndPeakOfAKnownPulse)
{
    std::vector<float> p(SLOTS, 0.0f);
    for (int j = 0; j < 16; j++)
        p[static_cast<std::size_t>(j)] = 0.002f * static_cast<float>(j % 2);  // mean 1 mV, spread 1 mV
    p[20] = 0.4f;
    p[21] = 0.2f;
    const PulseQuality q = check_pulse(p.data(), SLOTS, SAMPLES, QualitySettings{});
    EXPECT_EQ(q.flags, 0);
    EXPECT_EQ(q.baseline_samples, 16);
    EXPECT_NEAR(q.baseline, 0.001, 1e-9);
    EXPECT_NEAR(q.spread, 0.001, 1e-9);
    // Alternating 0, 2 mV: sum (j - 7.5) v = 2 mV * (64 - 60) over
    // n (n^2 - 1) / 12 = 340, a slope of 2 mV * 4 / 340 a sample.
    EXPECT_NEAR(q.drift, 0.002 * 4.0 / 340.0 * 15.0, 1e-9);
    EXPECT_EQ(q.peak, 0.4f);
    EXPECT_EQ(q.peak_index, 20);
    EXPECT_EQ(q.flat_top, 1);
}

// What the checks must not do: look past the real samples, read a window
// that is not there, or fail on values that are not numbers.
TEST(PulseQualityMeasures, EdgeCases)
{
    QualitySettings settings;
    // Padding after the real samples is not looked at: a rise there is no
    // second pulse.
    std::vector<float> p(SLOTS, 0.0f);
    add_model_pulse(p, 18.4, 0.5);
    p[90] = 0.4f;
    EXPECT_EQ(check_pulse(p.data(), SLOTS, SAMPLES, settings).flags, 0);
    EXPECT_EQ(check_pulse(p.data(), SLOTS, SLOTS, settings).flags, PILEUP);

    // A pulse at the record's start leaves no pre-trigger samples.
    std::vector<float> early(SLOTS, 0.0f);
    add_model_pulse(early, 1.2, 0.5);
    EXPECT_EQ(check_pulse(early.data(), SLOTS, SAMPLES, settings).flags, BASELINE);
    EXPECT_EQ(check_pulse(early.data(), SLOTS, SAMPLES, settings).baseline_samples, 0);

    // An empty pulse (a file's pulses that no line reached) is no clipped top.
    const std::vector<float> zeros(SLOTS, 0.0f);
    const PulseQuality z = check_pulse(zeros.data(), SLOTS, SAMPLES, settings);
    EXPECT_EQ(z.flags, 0);
    EXPECT_EQ(z.flat_top, SAMPLES);

    // Not-a-number: in the baseline it fails the baseline; everywhere, it
    // gives no peak.
    std::vector<float> nan_base = p;
    nan_base[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(check_pulse(nan_base.data(), SLOTS, SAMPLES, settings).flags, BASELINE);
    const std::vector<float> nans(SLOTS, std::numeric_limits<float>::quiet_NaN());
    const PulseQuality n = check_pulse(nans.data(), SLOTS, SAMPLES, settings);
    EXPECT_EQ(n.flags, BASELINE);
    EXPECT_EQ(n.peak_index, -1);
    std::vector<float> infinite = p;
    infinite[30] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(check_pulse(infinite.data(), SLOTS, SAMPLES, settings).peak_index, 30);

    // Sizes outside their range measure nothing; samples are taken into 1..slots.
    EXPECT_EQ(check_pulse(nullptr, SLOTS, SAMPLES, settings).peak_index, -1);
    EXPECT_EQ(check_pulse(p.data(), 0, SAMPLES, settings).peak_index, -1);
    EXPECT_EQ(check_pulse(p.data(), PULSE_SLOTS_MAX + 1, SAMPLES, settings).peak_index, -1);
    EXPECT_EQ(check_pulse(p.data(), SLOTS, 0, settings).peak_index, 0);
    EXPECT_EQ(check_pulse(p.data(), SLOTS, 5000, settings).flags, PILEUP);

    // Limits of 0 turn their checks off.
    QualitySettings off;
    off.baseline_shift_limit = 0.0f;
    off.pileup_fraction = 0.0f;
    std::vector<float> shifted = p;
    for (float& v : shifted)
        v += 0.02f;
    EXPECT_EQ(check_pulse(shifted.data(), SLOTS, SLOTS, off).flags, 0);
    off.baseline_samples = 0;
    EXPECT_EQ(check_pulse(early.data(), SLOTS, SAMPLES, off).flags, 0);
}

TEST(PulseQualityFlags, CompassFlagsCarriedOver)
{
    const struct {
        std::uint32_t compass;
        std::uint8_t ours;
    } cases[] = {
        {0x0, 0},
        {0x8000, PILEUP},
        {0x80, SATURATED},
        {0x400, SATURATED},
        {0x8480, PILEUP | SATURATED},
        {0x4000, 0},  // other CoMPASS bits (here: a valid energy) say nothing of the pulse's quality
        {0xFFFFFFFFu, PILEUP | SATURATED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compass_quality_flags(c.compass), c.ours) << std::hex << c.compass;
}

TEST(PulseQualityFlags, BlockGetsTheChecksAndKeepsTheReadersFlags)
{
    PulseBlock block;
    ASSERT_TRUE(allocate_pulse_block(&block, 4, SLOTS));
    block.pulses = 3;
    std::vector<float> clean(SLOTS, 0.0f), pileup(SLOTS, 0.0f);
    add_model_pulse(clean, 18.4, 0.5);
    pileup = clean;
    add_model_pulse(pileup, 38.4, 0.2);
    for (int j = 0; j < SLOTS; j++) {
        block.raw[static_cast<std::size_t>(j)] = clean[static_cast<std::size_t>(j)];
        block.raw[static_cast<std::size_t>(SLOTS + j)] = pileup[static_cast<std::size_t>(j)];
        block.raw[static_cast<std::size_t>(2 * SLOTS + j)] = clean[static_cast<std::size_t>(j)];
        block.raw[static_cast<std::size_t>(3 * SLOTS + j)] = pileup[static_cast<std::size_t>(j)];  // not read: pulses 0..2
    }
    block.flags[0] = PULSE_FLAG_UNREADABLE;
    block.digitizer_flags[2] = COMPASS_FLAG_INPUT_SATURATION;
    check_pulse_block(&block, SAMPLES, QualitySettings{});
    EXPECT_EQ(block.flags[0], PULSE_FLAG_UNREADABLE);
    EXPECT_EQ(block.flags[1], PILEUP);
    EXPECT_EQ(block.flags[2], SATURATED);
    EXPECT_EQ(block.flags[3], 0);

    QualityCounts counts{};
    count_quality_flags(block, &counts);
    const QualityCounts expected{3, 1, 1, 0, 1, 3};
    QualityCounts twice{};
    add_quality_counts(counts, &twice);
    add_quality_counts(counts, &twice);
    EXPECT_EQ(counts.pulses, expected.pulses);
    EXPECT_EQ(counts.pileup, expected.pileup);
    EXPECT_EQ(counts.saturated, expected.saturated);
    EXPECT_EQ(counts.baseline, expected.baseline);
    EXPECT_EQ(counts.unreadable, expected.unreadable);
    EXPECT_EQ(counts.flagged, expected.flagged);
    EXPECT_EQ(twice.flagged, 2 * expected.flagged);
    EXPECT_EQ(twice.pulses, 2 * expected.pulses);

    // Charges without waveforms: the digitizer's flags only.
    block.content = PULSE_CHARGES;
    block.flags.assign(4, 0);
    block.digitizer_flags[1] = COMPASS_FLAG_PILEUP;
    check_pulse_block(&block, SAMPLES, QualitySettings{});
    EXPECT_EQ(block.flags[0], 0);
    EXPECT_EQ(block.flags[1], PILEUP);
    EXPECT_EQ(block.flags[2], SATURATED);

    // A block whose sizes do not hold together is left alone.
    block.content = PULSE_WAVEFORMS;
    block.flags.assign(4, 0);
    block.pulses = 5;
    check_pulse_block(&block, SAMPLES, QualitySettings{});
    block.pulses = 3;
    block.raw.resize(SLOTS);
    check_pulse_block(&block, SAMPLES, QualitySettings{});
    check_pulse_block(nullptr, SAMPLES, QualitySettings{});
    EXPECT_EQ(block.flags, std::vector<std::uint8_t>(4, 0));
}


// Every measure of the checks, compared bit for bit.
std::string differences(const PulseQuality& a, const PulseQuality& b)
{
    std::string d;
    const auto same = [&](const char* what, float x, float y) {
        if (std::bit_cast<std::uint32_t>(x) != std::bit_cast<std::uint32_t>(y))
            d += std::string(" ") + what + " " + std::to_string(x) + " against " + std::to_string(y);
    };
    if (a.flags != b.flags)
        d += " flags " + std::to_string(a.flags) + " against " + std::to_string(b.flags);
    if (a.baseline_samples != b.baseline_samples || a.peak_index != b.peak_index || a.flat_top != b.flat_top)
        d += " window, peak index or flat top";
    same("baseline", a.baseline, b.baseline);
    same("spread", a.spread, b.spread);
    same("drift", a.drift, b.drift);
    same("peak", a.peak, b.peak);
    same("rise", a.pileup_rise, b.pileup_rise);
    same("limit", a.pileup_limit, b.pileup_limit);
    return d;
}

// The side-by-side checks against the plain one-pulse-at-a-time reference:
// the model cases, and random pulses with values no digitizer gives (not a
// number, infinities, signed zeros, flat stretches), at several lengths and
// settings, one pulse at a time and as blocks.
TEST(PulseQualityAgainstPlain, SameMeasuresBitForBit)
{
    std::vector<std::vector<float>> pulses;
    for (const Case& c : CASES)
        pulses.push_back(build(c));
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.0f, 0.0f, 2.0f, 1e30f, -1e-40f};
    for (int k = 0; k < 3000; k++) {
        std::vector<float> p(SLOTS, 0.0f);
        add_model_pulse(p, 1.0 + 60.0 * uniform(rng), 2.0 * uniform(rng), 0.3 * uniform(rng));
        if (k % 3 == 0)
            add_model_pulse(p, 1.0 + 70.0 * uniform(rng), 2.0 * uniform(rng));
        const double noise = 0.01 * uniform(rng), shift = 0.02 * (uniform(rng) - 0.5);
        for (int j = 0; j < SLOTS; j++) {
            float& x = p[static_cast<std::size_t>(j)];
            x = static_cast<float>(x + shift + noise * (uniform(rng) - 0.5));
            if (k % 2 == 0 && x > 1.2f)
                x = 1.2f;  // clipped
            if (uniform(rng) < 0.01)
                x = specials[static_cast<std::size_t>(uniform(rng) * 8.0) % 8];
        }
        if (k % 50 == 0)
            p.assign(SLOTS, k % 100 == 0 ? 0.0f : -0.0f);
        pulses.push_back(p);
    }

    std::vector<QualitySettings> settings(4);
    settings[1].full_scale_volts = 1.2f;
    settings[2].baseline_samples = 40;
    settings[2].pileup_min_rise = 0.0f;
    settings[3].baseline_samples = 0;
    settings[3].pileup_fraction = 0.0f;
    settings[3].baseline_shift_limit = 0.0f;
    for (const int samples : {SAMPLES, SLOTS, 1, 5, 17})
        for (std::size_t s = 0; s < settings.size(); s++) {
            SCOPED_TRACE(std::to_string(samples) + " samples, settings " + std::to_string(s));
            PulseBlock block;
            ASSERT_TRUE(allocate_pulse_block(&block, static_cast<int>(pulses.size()), SLOTS));
            block.pulses = block.capacity;
            for (std::size_t k = 0; k < pulses.size(); k++) {
                std::copy(pulses[k].begin(), pulses[k].end(), block.raw.begin() + static_cast<std::ptrdiff_t>(k * SLOTS));
                const PulseQuality plain = plain_check_pulse(pulses[k].data(), SLOTS, samples, settings[s]);
                const PulseQuality fast = check_pulse(pulses[k].data(), SLOTS, samples, settings[s]);
                ASSERT_EQ(differences(fast, plain), "") << "pulse " << k;
            }
            check_pulse_block(&block, samples, settings[s]);
            for (std::size_t k = 0; k < pulses.size(); k++)
                ASSERT_EQ(block.flags[k], plain_check_pulse(pulses[k].data(), SLOTS, samples, settings[s]).flags)
                    << "pulse " << k;
        }
}

// The sample maker's sets, read as the measurement reads them: each record
// file into a block's raw samples by the record reader, then checked.
constexpr int SET_FILES = 200;
// Sets for the checks that need fewer pulses.
constexpr int SMALL_SET_FILES = 50;
// The DC440's input range: its ADC's full scale, where the maker clips.
constexpr float DC440_FULL_SCALE_V = 2.0f;
// The bands of "Characterising a detector".
constexpr BandEdges FOM_BANDS{5, {0.05, 0.1, 0.2, 0.4, 0.8, 1.8}};

struct SampleSet {
    int pulses = 0;
    std::vector<float> raw;            // `pulses` pulses of SLOTS slots, as read
    std::vector<char> neutron;         // truth per pulse
    std::vector<std::uint8_t> damage;  // truth per pulse: DAMAGE_TRUTH_* bits
};

// Makes the set of `files` record files in `dir` with the maker's
// `options` and reads it; false (with a failure) when something is missing.
bool load_set(const std::string& dir, const std::string& options, SampleSet* set, int files = SET_FILES)
{
    const std::string command = "\"" + sample_maker_path() + "\" --out " + dir + " --truth --files " +
                                std::to_string(files) + " " + options + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream truth(dir + "/data/truth.csv");
    std::string line;
    std::getline(truth, line);
    const bool columns = line == "pulse,class,pileup,saturated,baseline";
    EXPECT_TRUE(columns || line == "pulse,class") << line;
    while (std::getline(truth, line)) {
        const std::size_t comma = line.find(',');
        set->neutron.push_back(line.compare(comma + 1, 7, "neutron") == 0);
        std::uint8_t d = 0;
        if (columns) {
            const std::size_t c = line.size() - 5;  // "P,S,B"
            d = static_cast<std::uint8_t>((line[c] - '0') | (line[c + 2] - '0') << 1 | (line[c + 4] - '0') << 2);
        }
        set->damage.push_back(d);
    }
    set->pulses = files * PULSES_PER_FILE;
    if (set->neutron.size() != static_cast<std::size_t>(set->pulses)) {
        ADD_FAILURE() << "truth table of " << set->neutron.size() << " pulses";
        return false;
    }
    set->raw.assign(static_cast<std::size_t>(set->pulses) * SLOTS, 0.0f);
    RecordCarry carry;
    for (int n = 1; n <= files; n++) {
        const std::string path = dir + "/data/DC440 Ch1_" + std::to_string(n) + ".awd";
        const std::size_t first = static_cast<std::size_t>(n - 1) * PULSES_PER_FILE * SLOTS;
        const RecordFileResult r = read_record_path(path.c_str(), RecordLayout{}, &set->raw[first],
                                                    static_cast<std::size_t>(PULSES_PER_FILE) * SLOTS, &carry);
        if (!r.opened || r.samples_placed != PULSES_PER_FILE * SAMPLES) {
            ADD_FAILURE() << path << ": " << r.samples_placed << " samples";
            return false;
        }
    }
    return true;
}

// The flags check_pulse_block gives the set's pulses, a file's pulses to a
// block as the measurement hands them over; the plain reference gives
// each pulse the same.
std::vector<std::uint8_t> check_set(const SampleSet& set, const QualitySettings& settings)
{
    PulseBlock block;
    EXPECT_TRUE(allocate_pulse_block(&block, PULSES_PER_FILE, SLOTS));
    std::vector<std::uint8_t> flags;
    const std::size_t block_floats = static_cast<std::size_t>(PULSES_PER_FILE) * SLOTS;
    for (int n = 0; n < set.pulses / PULSES_PER_FILE; n++) {
        std::copy_n(set.raw.begin() + static_cast<std::ptrdiff_t>(n * block_floats), block_floats, block.raw.begin());
        block.pulses = PULSES_PER_FILE;
        std::fill(block.flags.begin(), block.flags.end(), 0);
        check_pulse_block(&block, SAMPLES, settings);
        for (int p = 0; p < PULSES_PER_FILE; p++)
            EXPECT_EQ(block.flags[static_cast<std::size_t>(p)],
                      plain_check_pulse(&block.raw[static_cast<std::size_t>(p) * SLOTS], SLOTS, SAMPLES, settings).flags)
                << "pulse " << p << " of block " << n;
        flags.insert(flags.end(), block.flags.begin(), block.flags.end());
    }
    return flags;
}

// Of the pulses `which` picks, those that got `bit` (any flag for bit 0).
struct Rate {
    int pulses = 0, flagged = 0;
    double percent() const { return pulses > 0 ? 100.0 * flagged / pulses : 0.0; }
};

template <typename Which>
Rate rate(const std::vector<std::uint8_t>& flags, std::uint8_t bit, Which which)
{
    Rate r;
    for (int k = 0; k < static_cast<int>(flags.size()); k++)
        if (which(k)) {
            r.pulses++;
            const std::uint8_t f = flags[static_cast<std::size_t>(k)];
            r.flagged += bit == 0 ? f != 0 : (f & bit) != 0;
        }
    return r;
}

class PulseQualitySampleTest : public TremolaTest {};

// The damaged sets of several seeds, with and without photoelectron
// statistics: 5 % pile-up and 2 % clipped pulses, besides the 1.7 % that
// reach the clip level anyway (most of these for one or two samples only:
// the ADC's full scale tells them, their shape cannot).
TEST_F(PulseQualitySampleTest, FlagsThePileUpAndClippedPulsesAndLeavesTheCleanOnes)
{
    if (sample_maker_path().empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    QualitySettings with_scale;
    with_scale.full_scale_volts = DC440_FULL_SCALE_V;
    std::printf("seed photostat  pile-up flagged      clipped flagged      flat for 3+, no full scale  clean flagged\n");
    for (const bool photostatistics : {false, true})
        for (const int seed : {1, 2, 3}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (photostatistics ? " with photostatistics" : ""));
            SampleSet set;
            ASSERT_TRUE(load_set("set",
                                 "--pileup 0.05 --saturation 0.02 --seed " + std::to_string(seed) +
                                     (photostatistics ? " --photostatistics" : ""),
                                 &set));
            const std::vector<std::uint8_t> flags = check_set(set, with_scale);
            const std::vector<std::uint8_t> shape_only = check_set(set, QualitySettings{});
            const auto truth = [&](std::uint8_t d) { return [&set, d](int k) { return (set.damage[static_cast<std::size_t>(k)] & d) != 0; }; };
            const Rate pileup = rate(flags, PULSE_FLAG_PILEUP, truth(DAMAGE_TRUTH_PILEUP));
            const Rate clipped = rate(flags, PULSE_FLAG_SATURATED, truth(DAMAGE_TRUTH_SATURATED));
            const Rate clean = rate(flags, 0, [&](int k) { return set.damage[static_cast<std::size_t>(k)] == 0; });
            // Pulses clipped for three samples or more, by their samples.
            const Rate flat = rate(shape_only, PULSE_FLAG_SATURATED, [&](int k) {
                const float* p = &set.raw[static_cast<std::size_t>(k) * SLOTS];
                return std::count(p, p + SAMPLES, DC440_FULL_SCALE_V) >= QUALITY_FLAT_TOP_SAMPLES;
            });
            std::printf("%4d %-9s %4d of %4d %5.1f %%  %4d of %4d %5.1f %%  %4d of %4d %5.1f %%          %3d of %5d %4.2f %%\n",
                        seed, photostatistics ? "yes" : "no", pileup.flagged, pileup.pulses, pileup.percent(),
                        clipped.flagged, clipped.pulses, clipped.percent(), flat.flagged, flat.pulses, flat.percent(),
                        clean.flagged, clean.pulses, clean.percent());
            // About 5 % of 20000, and 2 % plus those the set clips anyway.
            EXPECT_GT(pileup.pulses, 850);
            EXPECT_GT(clipped.pulses, 600);
            EXPECT_GE(pileup.percent(), 95.0);
            EXPECT_GE(clipped.percent(), 99.0);
            EXPECT_GE(flat.percent(), 99.0);
            EXPECT_LE(clean.percent(), 0.5);
        }
}

// Pulses on an earlier pulse's tail: flagged when the tail's height is well
// beyond the shift limit, mostly not when it is below it.
TEST_F(PulseQualitySampleTest, FlagsPulsesOnAnEarlierPulsesTail)
{
    if (sample_maker_path().empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    const struct {
        const char* shift_mv;
        double min_percent, max_percent;
    } cases[] = {{"20", 95.0, 100.0}, {"-20", 95.0, 100.0}, {"3", 0.0, 10.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("shift ") + c.shift_mv + " mV");
        SampleSet set;
        ASSERT_TRUE(load_set("set", std::string("--baseline-shift ") + c.shift_mv, &set, SMALL_SET_FILES));
        const std::vector<std::uint8_t> flags = check_set(set, QualitySettings{});
        const Rate tail = rate(flags, PULSE_FLAG_BASELINE, [&](int k) { return set.damage[static_cast<std::size_t>(k)] == DAMAGE_TRUTH_BASELINE; });
        std::printf("tail of %s mV at the start: %d of %d flagged (%.1f %%)\n", c.shift_mv, tail.flagged, tail.pulses, tail.percent());
        EXPECT_GT(tail.pulses, 200);
        EXPECT_GE(tail.percent(), c.min_percent);
        EXPECT_LE(tail.percent(), c.max_percent);
    }
}

// The figure of merit per band, on the pulses `keep` picks, measured as the
// analysis measures them (smoothed, at the start tail start and multiplier);
// and per band the share of those pulses the line classifies wrongly by
// the truth table.
struct SetSeparation {
    Separation s;
    double wrong_percent[MAX_BANDS];
};

void separate_set(const SampleSet& set, const std::vector<std::uint8_t>& keep, SetSeparation* out)
{
    std::vector<float> pulses = set.raw;
    smooth_pulses(pulses.data(), set.pulses, SLOTS);
    const std::size_t n = static_cast<std::size_t>(set.pulses);
    std::vector<float> max(n), min(n), ratio(n);
    std::vector<int> max_index(n);
    measure_pulse_block(pulses.data(), set.pulses, SLOTS, START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER,
                        PulseMeasures{max.data(), min.data(), max_index.data(), ratio.data()});
    static SeparationHistograms h;
    clear_separation_histograms(FOM_BANDS, START_RATIO_MULTIPLIER, &h);
    for (std::size_t k = 0; k < keep.size(); k++)
        if (keep[k])
            add_pulse_to_histograms(max[k], ratio[k], &h);
    separate_bands(h, &out->s);
    for (int b = 0; b < FOM_BANDS.count; b++) {
        int wrong = 0, total = 0;
        for (std::size_t k = 0; k < keep.size(); k++) {
            if (!keep[k] || !(max[k] > FOM_BANDS.volts[b] && max[k] <= FOM_BANDS.volts[b + 1]))
                continue;
            const PulseClass c = classify_pulse(max[k], ratio[k], out->s.line);
            if (c == PULSE_UNCLASSIFIED)
                continue;
            total++;
            wrong += (c == PULSE_NEUTRON) != (set.neutron[k] != 0);
        }
        out->wrong_percent[b] = total > 0 ? 100.0 * wrong / total : 0.0;
    }
}

// Leaving the flagged pulses out gives back the figure of merit of the
// clean set (the same pulses without the damage) within its uncertainty,
// and its classification by the line. Kept, the pile-up pulses hardly move
// the fitted Gaussians (they scatter far beyond both peaks), but the line
// calls many of their gammas neutrons.
TEST_F(PulseQualitySampleTest, LeavingTheFlaggedPulsesOutRestoresTheFigureOfMerit)
{
    if (sample_maker_path().empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    QualitySettings settings;
    settings.full_scale_volts = DC440_FULL_SCALE_V;
    SampleSet clean_set, damaged_set;
    ASSERT_TRUE(load_set("clean", "--photostatistics", &clean_set));
    ASSERT_TRUE(load_set("damaged", "--photostatistics --pileup 0.05 --saturation 0.02", &damaged_set));
    const std::vector<std::uint8_t> all(static_cast<std::size_t>(clean_set.pulses), 1);
    std::vector<std::uint8_t> unflagged = check_set(damaged_set, settings);
    for (std::uint8_t& f : unflagged)
        f = f == 0;
    static SetSeparation clean, flagged_out, kept;
    separate_set(clean_set, all, &clean);
    separate_set(damaged_set, unflagged, &flagged_out);
    separate_set(damaged_set, all, &kept);
    std::printf("               FoM                                               misclassified\n"
                "band (V)       clean set        flagged left out  flagged kept      clean  left out  kept\n");
    for (int b = 0; b < FOM_BANDS.count; b++) {
        SCOPED_TRACE("band " + std::to_string(b));
        const FomResult &c = clean.s.bands[b].fit, &f = flagged_out.s.bands[b].fit, &k = kept.s.bands[b].fit;
        std::printf("%.3f-%.3f  %6.3f +- %.3f  %6.3f +- %.3f    %6.3f +- %.3f    %5.2f %%  %5.2f %%  %5.2f %%\n",
                    FOM_BANDS.volts[b], FOM_BANDS.volts[b + 1], c.fom, c.fom_error, f.fom, f.fom_error, k.fom,
                    k.fom_error, clean.wrong_percent[b], flagged_out.wrong_percent[b], kept.wrong_percent[b]);
        ASSERT_EQ(c.status, FOM_OK);
        ASSERT_EQ(f.status, FOM_OK);
        EXPECT_LE(std::fabs(f.fom - c.fom), std::hypot(c.fom_error, f.fom_error));
        EXPECT_NEAR(flagged_out.wrong_percent[b], clean.wrong_percent[b], 0.5);
        // The damage is there to be left out: above 0.1 V the pile-up
        // pulses kept are misclassified by percents where the clean set has
        // hardly any.
        if (FOM_BANDS.volts[b] >= 0.1) {
            EXPECT_GT(kept.wrong_percent[b], clean.wrong_percent[b] + 1.0);
        }
    }
}

// The damage comes from generators of its own: a damaged set holds the
// clean set's pulses, sample for sample, wherever it did no damage, and the
// same classes everywhere.
TEST_F(PulseQualitySampleTest, DamageLeavesTheOtherPulsesAsTheyWere)
{
    if (sample_maker_path().empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    SampleSet clean, damaged;
    ASSERT_TRUE(load_set("clean", "--seed 4", &clean, SMALL_SET_FILES));
    ASSERT_TRUE(load_set("damaged", "--seed 4 --pileup 0.1 --saturation 0.1 --baseline-shift 10", &damaged,
                         SMALL_SET_FILES));
    EXPECT_EQ(clean.neutron, damaged.neutron);
    int same = 0, undamaged = 0, damaged_differing = 0;
    for (int k = 0; k < clean.pulses; k++) {
        const std::size_t first = static_cast<std::size_t>(k) * SLOTS;
        const bool equal = std::equal(&clean.raw[first], &clean.raw[first] + SLOTS, &damaged.raw[first]);
        if (damaged.damage[static_cast<std::size_t>(k)] == 0) {
            undamaged++;
            same += equal;
        } else {
            damaged_differing += !equal;
        }
    }
    EXPECT_GT(undamaged, 3500);
    EXPECT_EQ(same, undamaged);
    EXPECT_GT(damaged_differing, 1000);
}

}  // namespace
