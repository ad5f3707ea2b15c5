// The discrimination methods: the method table, the pulse gradient and the
// Gatti filter on hand-made pulses, the Gatti training sums (the same bits
// for any split of the pulses), its refusals, and the weights file's round
// trip and the files it refuses.
#include <gsl/gsl_cdf.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/psd_methods.h"
#include "support/test_support.h"

namespace {

constexpr int SLOTS = 100;
constexpr int MULTIPLIER = 2;
constexpr double SCALE = MULTIPLIER * 128.0;

// Pulses stored one after another, with the measures the methods take.
// Room for CAPACITY pulses is kept from the start, so that a pulse's samples
// stay where add() put them while more are added.
struct Pulses {
    static constexpr int CAPACITY = 4000;
    std::vector<float> samples;
    std::vector<float> max, min, ratio;
    std::vector<int> max_index;
    int count = 0;

    Pulses() { samples.reserve(static_cast<std::size_t>(CAPACITY) * SLOTS); }
    float* add()
    {
        EXPECT_LT(count, CAPACITY);
        count++;
        samples.resize(static_cast<std::size_t>(count) * SLOTS, 0.0f);
        return &samples[static_cast<std::size_t>(count - 1) * SLOTS];
    }
    // measure_pulse_block at a tail start, as the pipeline measures.
    void measure(int offset = 8)
    {
        max.assign(count, 0.0f);
        min.assign(count, 0.0f);
        ratio.assign(count, 0.0f);
        max_index.assign(count, 0);
        measure_pulse_block(samples.data(), count, SLOTS, offset, MULTIPLIER,
                            PulseMeasures{max.data(), min.data(), max_index.data(), ratio.data()});
    }
    std::vector<float> psd(PsdMethod method, const PsdSettings& settings) const
    {
        std::vector<float> out(count, -1.0f);
        measure_psd_block(method, settings, samples.data(), count, SLOTS, max.data(), max_index.data(),
                          ratio.data(), out.data());
        return out;
    }
};

// A scintillator-like pulse: peak at sample 20 of `volts`, then a fast and a
// slow decay with the given slow share (per sample 0.5 and 0.95).
void shaped_pulse(float* p, double volts, double slow)
{
    for (int j = 20; j < 83; j++) {
        const int t = j - 20;
        p[j] = static_cast<float>(volts * ((1.0 - slow) * std::pow(0.5, t) + slow * std::pow(0.95, t)));
    }
    p[19] = static_cast<float>(0.3 * volts);
}

TEST(PsdMethodsTest, MethodTableNamesEachMethodOnce)
{
    for (int m = 0; m < PSD_METHOD_COUNT; m++) {
        const PsdMethodInfo& info = psd_method_info(static_cast<PsdMethod>(m));
        EXPECT_EQ(info.method, m);
        PsdMethod back;
        ASSERT_TRUE(psd_method_from_name(info.name, &back)) << info.name;
        EXPECT_EQ(back, m);
    }
    PsdMethod any;
    for (const char* wrong : {"", "CC", "all", "gatti ", "psd"})
        EXPECT_FALSE(psd_method_from_name(wrong, &any)) << '"' << wrong << '"';
}

TEST(PsdMethodsTest, PulseGradientIsTheSampleAfterTheGapOverTheMaximumOnTheSharedScale)
{
    Pulses p;
    shaped_pulse(p.add(), 0.5, 0.3);            // 0: a pulse
    shaped_pulse(p.add(), 0.5, 0.1);            // 1: a faster one
    float* late = p.add();                      // 2: maximum at 97, the gap runs past the last slot
    late[97] = 0.2f;
    float* negative = p.add();                  // 3: undershoot after the gap
    negative[10] = 0.1f;
    negative[18] = -0.01f;
    p.add();                                    // 4: all zero: no maximum above 0
    p.measure();
    const PsdSettings settings{MULTIPLIER, 8, nullptr};
    const std::vector<float> v = p.psd(PSD_PGA, settings);
    for (int k = 0; k < 2; k++) {
        const float* x = &p.samples[static_cast<std::size_t>(k) * SLOTS];
        ASSERT_EQ(p.max_index[k], 20);
        EXPECT_EQ(v[k], static_cast<float>(static_cast<double>(x[28]) / static_cast<double>(x[20]) * SCALE));
        EXPECT_NEAR(psd_own_value(PSD_PGA, settings, v[k]), (x[20] - x[28]) / x[20], 1e-6);
    }
    EXPECT_GT(v[0], v[1]) << "more slow light lies higher, as the neutrons do";
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_EQ(v[3], 0.0f);
    EXPECT_EQ(v[4], 0.0f);
    EXPECT_TRUE(std::isnan(psd_own_value(PSD_PGA, settings, 0.0f)));

    // A gap out of bounds gives no value at all; charge comparison is the ratio as measured.
    for (int gap : {0, -3, PGA_GAP_MAX + 1})
        for (float f : p.psd(PSD_PGA, PsdSettings{MULTIPLIER, gap, nullptr}))
            EXPECT_EQ(f, 0.0f) << gap;
    EXPECT_EQ(p.psd(PSD_CC, settings), p.ratio);
    for (float f : p.psd(PSD_GATTI, settings))  // no weights
        EXPECT_EQ(f, 0.0f);
}

// Weights by hand: the mean pulses' values map onto 0.4 and 0.6 of the
// scale, and a pulse is weighted at its own maximum, the weights beyond its
// first or last sample left out.
TEST(PsdMethodsTest, GattiValueWeighsTheSamplesAroundTheMaximum)
{
    static GattiWeights w;
    w.first = -1;
    w.count = 4;
    const double weight[4] = {0.0, -0.25, 0.5, 1.0};
    const double gamma[4] = {0.1, 1.0, 0.2, 0.05};
    const double neutron[4] = {0.1, 1.0, 0.4, 0.3};
    for (int i = 0; i < 4; i++) {
        w.weight[i] = weight[i];
        w.gamma_mean[i] = gamma[i];
        w.neutron_mean[i] = neutron[i];
    }
    w.gamma_value = -0.25 + 0.1 + 0.05;
    w.neutron_value = -0.25 + 0.2 + 0.3;

    Pulses p;
    float* g = p.add();  // the mean gamma pulse, 2 V high, maximum at 30
    float* n = p.add();  // the mean neutron pulse
    for (int i = 0; i < 4; i++) {
        g[29 + i] = static_cast<float>(2.0 * gamma[i]);
        n[29 + i] = static_cast<float>(2.0 * neutron[i]);
    }
    float* edge = p.add();  // maximum in the last slot: only weights -1 and 0 fall on samples
    edge[98] = 0.5f;
    edge[99] = 1.0f;
    p.add();  // no maximum above 0
    p.measure();
    const PsdSettings settings{MULTIPLIER, PGA_GAP_DEFAULT, &w};
    const std::vector<float> v = p.psd(PSD_GATTI, settings);
    EXPECT_NEAR(v[0], 0.4 * SCALE, 1e-4);
    EXPECT_NEAR(v[1], 0.6 * SCALE, 1e-4);
    EXPECT_NEAR(psd_own_value(PSD_GATTI, settings, v[1]), w.neutron_value, 1e-6);
    const double g_edge = (0.0 * 0.5 - 0.25 * 1.0) / 1.0;
    const double slope = 0.2 / (w.neutron_value - w.gamma_value);
    EXPECT_NEAR(v[2], (0.4 + slope * (g_edge - w.gamma_value)) * SCALE, 1e-4);
    EXPECT_EQ(v[3], 0.0f);
}

// Two classes of pulses whose charge-comparison ratios lie far apart: the
// training splits them by the line, and the weights are (n - g) / (n + g)
// of the two classes' mean pulses, each divided by its maximum.
struct TwoClasses {
    Pulses pulses;
    int gammas = 0, neutrons = 0;
    explicit TwoClasses(int count, double volts = 0.8)
    {
        const int class_size[2] = {count - (count + 2) / 3, (count + 2) / 3};
        for (int k = 0; k < count; k++) {
            const bool neutron = k % 3 == 0;
            // Slow shares spread around each class's as the quantiles of a
            // Gaussian, so that the ratios form two peaks without noise.
            const int i = neutron ? neutrons : gammas;
            const double spread = 0.01 * gsl_cdf_ugaussian_Pinv((i + 0.5) / class_size[neutron]);
            shaped_pulse(pulses.add(), volts * (1.0 + 0.1 * std::cos(1.3 * k)), (neutron ? 0.3 : 0.1) + spread);
            (neutron ? neutrons : gammas)++;
        }
        pulses.measure();
    }
};

TEST(GattiTrainingTest, WeightsComeFromTheTwoClassesMeanPulses)
{
    TwoClasses set(900);
    GattiTraining t;
    ASSERT_TRUE(gatti_training_init(&t, SLOTS, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER));
    gatti_training_add(&t, set.pulses.samples.data(), set.pulses.count, set.pulses.max.data(),
                       set.pulses.max_index.data(), set.pulses.ratio.data());
    EXPECT_EQ(t.pulses, set.pulses.count);
    static GattiWeights w;
    GattiTrainingReport report;
    ASSERT_TRUE(gatti_weights_from_training(t, DEFAULT_FIT_MODEL, &w, &report)) << report.why;
    EXPECT_EQ(report.gammas, set.gammas);
    EXPECT_EQ(report.neutrons, set.neutrons);
    EXPECT_EQ(report.left_out, 0);
    EXPECT_LT(report.predicted_error, 1.0);

    // The mean pulses by hand, from the same pulses.
    std::vector<double> g(GATTI_LEAD + SLOTS, 0.0), n(g);
    for (int k = 0; k < set.pulses.count; k++) {
        const float* x = &set.pulses.samples[static_cast<std::size_t>(k) * SLOTS];
        const int m = set.pulses.max_index[k];
        for (int j = std::max(0, m - GATTI_LEAD); j < SLOTS; j++)
            (k % 3 == 0 ? n : g)[j - m + GATTI_LEAD] += x[j] / static_cast<double>(set.pulses.max[k]);
    }
    ASSERT_EQ(w.first, -1) << "the sample before the maximum is the first that holds a shape";
    for (int i = 0; i < w.count; i++) {
        const std::size_t o = static_cast<std::size_t>(w.first + i + GATTI_LEAD);
        const double gm = g[o] / set.gammas, nm = n[o] / set.neutrons;
        EXPECT_NEAR(w.gamma_mean[i], gm, 1e-8) << i;
        EXPECT_NEAR(w.neutron_mean[i], nm, 1e-8) << i;
        if (gm + nm > 2.0 * GATTI_MIN_MEAN_SHARE)
            EXPECT_NEAR(w.weight[i], (nm - gm) / (nm + gm), 1e-7) << i;
        else
            EXPECT_EQ(w.weight[i], 0.0) << i;
    }
    EXPECT_NE(w.weight[w.count - 1], 0.0) << "the weights end at the last one that is not 0";
    EXPECT_GT(w.neutron_value, w.gamma_value);

    // Applied to the same pulses, the classes sit around 0.4 and 0.6 of the scale.
    const std::vector<float> v = set.pulses.psd(PSD_GATTI, PsdSettings{MULTIPLIER, PGA_GAP_DEFAULT, &w});
    for (int k = 0; k < set.pulses.count; k++)
        EXPECT_NEAR(v[k] / SCALE, k % 3 == 0 ? 0.6 : 0.4, 0.05) << k;
}

// Sums of parts, merged in any order, are the sums of the whole to the bit;
// pulses below the training amplitude, bad ones and ones without a ratio
// stay out.
TEST(GattiTrainingTest, PartsMergedInAnyOrderGiveTheSameSums)
{
    TwoClasses set(700);
    Pulses& p = set.pulses;
    p.max[5] = AMPLITUDE_LIMIT;  // bad
    p.ratio[6] = 0.0f;           // no ratio
    p.max[7] = 0.3f;             // below the training amplitude
    GattiTraining whole;
    ASSERT_TRUE(gatti_training_init(&whole, SLOTS, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER));
    gatti_training_add(&whole, p.samples.data(), p.count, p.max.data(), p.max_index.data(), p.ratio.data());
    EXPECT_EQ(whole.pulses, p.count - 3);

    for (const std::vector<int>& cuts : {std::vector<int>{0, 1, 700}, {0, 350, 700}, {0, 13, 200, 201, 555, 700}}) {
        std::vector<GattiTraining> parts(cuts.size() - 1);
        for (std::size_t i = 0; i + 1 < cuts.size(); i++) {
            ASSERT_TRUE(gatti_training_init(&parts[i], SLOTS, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER));
            const std::size_t at = static_cast<std::size_t>(cuts[i]);
            gatti_training_add(&parts[i], &p.samples[at * SLOTS], cuts[i + 1] - cuts[i], &p.max[at], &p.max_index[at],
                               &p.ratio[at]);
        }
        // Merged last to first into a cleared sum.
        GattiTraining merged;
        ASSERT_TRUE(gatti_training_init(&merged, SLOTS, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER));
        for (std::size_t i = parts.size(); i-- > 0;)
            gatti_training_merge(parts[i], &merged);
        EXPECT_EQ(merged.pulses, whole.pulses);
        EXPECT_EQ(merged.counts, whole.counts);
        EXPECT_EQ(merged.sums, whole.sums);
        EXPECT_FALSE(merged.overflow);
    }

    // Sums that together would hold too many pulses give no weights, in any order.
    GattiTraining full, other;
    ASSERT_TRUE(gatti_training_init(&full, SLOTS, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER));
    ASSERT_TRUE(gatti_training_init(&other, SLOTS, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER));
    full.pulses = GATTI_MAX_TRAINING_PULSES;
    other.pulses = 1;
    GattiTraining a = full, b = other;
    gatti_training_merge(other, &a);
    gatti_training_merge(full, &b);
    EXPECT_TRUE(a.overflow);
    EXPECT_TRUE(b.overflow);
    gatti_training_add(&full, p.samples.data(), p.count, p.max.data(), p.max_index.data(), p.ratio.data());
    EXPECT_TRUE(full.overflow);
    static GattiWeights w;
    GattiTrainingReport report;
    EXPECT_FALSE(gatti_weights_from_training(a, DEFAULT_FIT_MODEL, &w, &report));
    EXPECT_NE(std::string(report.why).find("more training pulses"), std::string::npos);

    gatti_training_clear(&whole);
    EXPECT_EQ(whole.pulses, 0);
    EXPECT_EQ(whole.sums, std::vector<std::int64_t>(whole.sums.size(), 0));
    EXPECT_FALSE(gatti_training_init(&whole, 0, 0.4, 2));
    EXPECT_FALSE(gatti_training_init(&whole, PULSE_SLOTS_MAX + 1, 0.4, 2));
}

TEST(GattiTrainingTest, RefusesWithoutTwoClassesTheLineSplitsCleanly)
{
    const struct {
        const char* what;
        int count;
        double volts;
        bool one_class;
        const char* why;  // a piece of the reason
    } cases[] = {
        {"no pulse above the training amplitude", 900, 0.3, false, "too few pulses"},
        {"one class only", 900, 0.8, true, "two peaks"},
        {"too few neutrons", 240, 0.8, false, "fewer than 100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TwoClasses set(c.count, c.volts);
        Pulses& p = set.pulses;
        if (c.one_class)
            for (int k = 0; k < p.count; k += 3)
                p.max[k] = 0.0f;  // the neutrons out of the training
        GattiTraining t;
        ASSERT_TRUE(gatti_training_init(&t, SLOTS, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER));
        gatti_training_add(&t, p.samples.data(), p.count, p.max.data(), p.max_index.data(), p.ratio.data());
        static GattiWeights w;
        w.count = 7;
        GattiTrainingReport report;
        EXPECT_FALSE(gatti_weights_from_training(t, DEFAULT_FIT_MODEL, &w, &report));
        EXPECT_FALSE(report.trained);
        EXPECT_NE(std::string(report.why).find(c.why), std::string::npos) << report.why;
        EXPECT_EQ(w.count, 7) << "the weights stay as they were";
    }

    // Classes that overlap: the line would misclassify more than 1 %.
    Pulses p;
    for (int k = 0; k < 3000; k++)
        shaped_pulse(p.add(), 0.8, (k % 2 == 0 ? 0.17 : 0.23) + 0.04 * std::sin(0.37 * k));
    p.measure();
    GattiTraining t;
    ASSERT_TRUE(gatti_training_init(&t, SLOTS, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER));
    gatti_training_add(&t, p.samples.data(), p.count, p.max.data(), p.max_index.data(), p.ratio.data());
    static GattiWeights w;
    GattiTrainingReport report;
    EXPECT_FALSE(gatti_weights_from_training(t, DEFAULT_FIT_MODEL, &w, &report));
    EXPECT_FALSE(report.trained);
    EXPECT_STRNE(report.why, "");
}

class GattiWeightsFileTest : public TremolaTest {};

TEST_F(GattiWeightsFileTest, WrittenWeightsReadBackToTheBit)
{
    TwoClasses set(900);
    GattiTraining t;
    ASSERT_TRUE(gatti_training_init(&t, SLOTS, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER));
    gatti_training_add(&t, set.pulses.samples.data(), set.pulses.count, set.pulses.max.data(),
                       set.pulses.max_index.data(), set.pulses.ratio.data());
    static GattiWeights trained, read;
    GattiTrainingReport report;
    ASSERT_TRUE(gatti_weights_from_training(t, DEFAULT_FIT_MODEL, &trained, &report)) << report.why;
    ASSERT_TRUE(write_gatti_weights(trained, &report, GATTI_WEIGHTS_FILE));
    const std::string text = read_file(GATTI_WEIGHTS_FILE);
    EXPECT_EQ(text.rfind("# Gatti filter weights: ", 0), 0u);
    EXPECT_NE(text.find("\n# trained on 600 gammas and 300 neutrons with maxima above 0.400 V"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\noffset,weight,gamma_mean,neutron_mean\n-1,"), std::string::npos);
    char error[GATTI_ERROR_TEXT];
    ASSERT_TRUE(read_gatti_weights(GATTI_WEIGHTS_FILE, &read, error)) << error;
    EXPECT_EQ(read.first, trained.first);
    ASSERT_EQ(read.count, trained.count);
    for (int i = 0; i < read.count; i++) {
        EXPECT_EQ(read.weight[i], trained.weight[i]) << i;
        EXPECT_EQ(read.gamma_mean[i], trained.gamma_mean[i]) << i;
        EXPECT_EQ(read.neutron_mean[i], trained.neutron_mean[i]) << i;
    }
    EXPECT_EQ(read.gamma_value, trained.gamma_value);
    EXPECT_EQ(read.neutron_value, trained.neutron_value);
    // So the same pulses get the same values from trained and from read weights.
    EXPECT_EQ(set.pulses.psd(PSD_GATTI, PsdSettings{MULTIPLIER, PGA_GAP_DEFAULT, &trained}),
              set.pulses.psd(PSD_GATTI, PsdSettings{MULTIPLIER, PGA_GAP_DEFAULT, &read}));

    // Without a report (weights that were read), only the first comment line.
    ASSERT_TRUE(write_gatti_weights(read, nullptr, "output/again.csv"));
    EXPECT_EQ(read_file("output/again.csv").find("# trained"), std::string::npos);
    // A folder that is not there: the writer's message, false.
    capture_console();
    EXPECT_FALSE(write_gatti_weights(read, nullptr, "missing/w.csv"));
    EXPECT_EQ(take_console().err, "Can't open output file missing/w.csv!\n");
}

TEST_F(GattiWeightsFileTest, RefusesFilesThatAreNotWeightsNamingTheLine)
{
    const std::string header = "offset,weight,gamma_mean,neutron_mean\n";
    const struct {
        const char* what;
        std::string text;
        const char* error;  // a piece of the message ("" when the file reads)
    } cases[] = {
        {"the shortest file", header + "0,1,0.2,0.4\n", ""},
        {"comments, blank lines, CRLF", "# a\r\n\r\n" + std::string("offset,weight,gamma_mean,neutron_mean\r\n") +
                                            "-4,0,0,0\r\n-3,1,0.1,0.2\r\n# between\r\n-2,0.5,1,1.5\r\n", ""},
        {"empty", "", "no weights"},
        {"header only", header, "no weights"},
        {"no header", "0,1,0.2,0.4\n", "line 1: expected the header"},
        {"another header", "offset,weight\n0,1,0.2,0.4\n", "line 1: expected the header"},
        {"three numbers", header + "0,1,0.2\n", "line 2: expected four finite numbers"},
        {"five numbers", header + "0,1,0.2,0.4,5\n", "line 2: expected four finite numbers"},
        {"a word", header + "0,one,0.2,0.4\n", "line 2: expected four finite numbers"},
        {"a decimal comma", header + "0,0,5,0.2,0.4\n", "line 2: expected four finite numbers"},
        {"nan", header + "0,nan,0.2,0.4\n", "line 2: expected four finite numbers"},
        {"inf", header + "0,1,inf,0.4\n", "line 2: expected four finite numbers"},
        {"space after a number", header + "0,1 ,0.2,0.4\n", "line 2: expected four finite numbers"},
        {"first offset before the lead", header + "-5,1,0.2,0.4\n", "line 2: the first offset must be"},
        {"first offset not whole", header + "0.5,1,0.2,0.4\n", "line 2: the first offset must be"},
        {"first offset past the pulse", header + "1024,1,0.2,0.4\n", "line 2: the first offset must be"},
        {"a gap", header + "0,1,0.2,0.4\n2,1,0.2,0.4\n", "line 3: offset 2 where 1 comes next"},
        {"backwards", header + "3,1,0.2,0.4\n2,1,0.2,0.4\n", "line 3: offset 2 where 4 comes next"},
        {"past the last slot", header + "1023,1,0.2,0.4\n1024,1,0.2,0.4\n", "line 3: more offsets"},
        {"neutrons not above gammas", header + "0,1,0.4,0.2\n", "no larger value"},
        {"all weights 0", header + "0,0,0.4,0.2\n", "no larger value"},
        {"a row longer than any the writer makes", header + "0,1,0.2," + std::string(300, '4') + "\n",
         "line 2: longer than a row"},
        {"a long comment", "#" + std::string(1000, 'x') + "\n" + header + "0,1,0.2,0.4\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("w.csv", c.text);
        static GattiWeights w;
        w.count = -7;
        char error[GATTI_ERROR_TEXT] = "";
        const bool read = read_gatti_weights("w.csv", &w, error);
        if (*c.error == '\0') {
            EXPECT_TRUE(read) << error;
            EXPECT_GT(w.count, 0);
        } else {
            EXPECT_FALSE(read);
            EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
            EXPECT_EQ(std::string(error).rfind("w.csv", 0), 0u) << error;
            EXPECT_EQ(w.count, -7) << "the weights stay as they were";
        }
    }
    static GattiWeights w;
    char error[GATTI_ERROR_TEXT];
    EXPECT_FALSE(read_gatti_weights("absent.csv", &w, error));
    EXPECT_NE(std::string(error).find("absent.csv: can't open the file"), std::string::npos) << error;
    EXPECT_FALSE(read_gatti_weights(".", &w, error)) << "a folder";
}

}  // namespace
