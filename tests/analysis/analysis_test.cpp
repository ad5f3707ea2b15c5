// The analysis run: per-pulse measures, the ratio in both offset modes, the
// PSD map with its limits, and the console summary.
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/analysis.h"
#include "core/psd_map.h"
#include "core/app_state.h"
#include "support/test_support.h"

namespace {

class AnalysisTest : public TremolaTest {
protected:
    void SetUp() override
    {
        TremolaTest::SetUp();
        app.measurement_range = 2.0f;
    }
    static void set_pulse(int p, std::initializer_list<float> samples)
    {
        int j = 0;
        for (float s : samples)
            app.PulseStore[p * SAMPLES_PER_PULSE + j++] = s;
    }
    static Console run(int offset, int multiplier)
    {
        capture_console();
        analyze_pulses(offset, multiplier);
        return take_console();
    }
};

// The worked example: one pulse, range 2 V, multiplier 2 (scale 256).
TEST_F(AnalysisTest, WorkedExampleInBothOffsetModes)
{
    struct Case {
        int offset;
        double ratio;
        int row;  // the cell counted is [row][2048]
    };
    const Case cases[] = {
        {2, 54.30303, 54},
        {0, 178.42424, 178},
        {1005, 54.30303, 54},
        {1000, 256.0, 256},
        {1100, 0.0, 0},
    };
    set_pulse(7, {0.0f, 0.2f, 0.8f, 1.0f, 0.6f, 0.4f, 0.2f, 0.1f, 0.0f, -0.05f});
    for (const Case& c : cases) {
        run(c.offset, 2);
        EXPECT_EQ(app.pulse_max[7], 1.0f);
        EXPECT_EQ(app.pulse_max_index[7], 3);
        EXPECT_EQ(app.pulse_min[7], -0.05f);
        EXPECT_NEAR(app.pulse_ratio[7], c.ratio, 1e-4) << "offset " << c.offset;
        EXPECT_EQ(app.psd_map[c.row][2048], 1) << "offset " << c.offset;
    }
    // Full scale is exact when the tail takes every positive sample.
    run(1000, 2);
    EXPECT_EQ(app.pulse_ratio[7], 256.0f);

    // With a range of 1 V the same pulse has column 4096: outside the map,
    // and not bad either.
    app.measurement_range = 1.0f;
    Console c = run(2, 2);
    EXPECT_NE(c.out.find("Pocet vadnych pulsu: 0\n"), std::string::npos);
    for (int column = 0; column < PSD_MAP_SIZE; column++)
        ASSERT_EQ(app.psd_map[54][column], 0);
}

TEST_F(AnalysisTest, ConsoleLinesComeInOrder)
{
    set_pulse(0, {0.0f, 5.0f});  // bad, and the largest maximum
    set_pulse(1, {0.0f, 1.0f, 0.5f});
    Console c = run(16, 2);
    EXPECT_EQ(c.out,
              "zpracovani_integrace\n"
              "Maximum pro vsechny vlny: 5.000000\r\n"
              "Pocet ulozenych pulsu: 1\n"  // pulse 1: empty tail, so row 0, column 2048
              "Pocet vadnych pulsu: 1\n");
    EXPECT_EQ(c.err, "");
}

TEST_F(AnalysisTest, AmplitudeLimitIsTheFloatNearestOnePointEight)
{
    const float below = std::nextafter(AMPLITUDE_LIMIT, 0.0f);
    set_pulse(0, {0.0f, 1.0f, AMPLITUDE_LIMIT, 0.5f});
    set_pulse(1, {0.0f, 1.0f, below, 0.5f});
    set_pulse(2, {0.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.3f});
    Console c = run(0, 2);
    EXPECT_NE(c.out.find("Pocet vadnych pulsu: 1\n"), std::string::npos) << c.out;
    int column = static_cast<int>(4096.0 / 2.0 * below);  // 3686
    EXPECT_EQ(column, 3686);
    int row = static_cast<int>(app.pulse_ratio[1]);
    EXPECT_EQ(app.psd_map[row][column], 1);
    // A NaN sample sets neither extreme; the pulse is measured on the rest.
    EXPECT_EQ(app.pulse_max[2], 0.5f);
    EXPECT_EQ(app.pulse_max_index[2], 2);
}

TEST_F(AnalysisTest, FirstMaximumAndEmptyPulses)
{
    set_pulse(0, {0.1f, 0.7f, 0.2f, 0.7f, 0.1f});
    for (int j = 0; j < SAMPLES_PER_PULSE; j++)
        app.PulseStore[1 * SAMPLES_PER_PULSE + j] = -200.0f;  // nothing above -100
    set_pulse(2, {0.9f, 0.5f, 0.2f});                          // maximum at sample 0
    run(0, 2);
    EXPECT_EQ(app.pulse_max_index[0], 1);
    EXPECT_EQ(app.pulse_max[1], -100.0f);
    EXPECT_EQ(app.pulse_min[1], -200.0f);
    EXPECT_EQ(app.pulse_max_index[1], -1);
    EXPECT_EQ(app.pulse_ratio[1], 0.0f);
    // Offset 0 and the maximum at sample 0: the head is empty, so the ratio
    // is 0 although the tail holds the whole pulse.
    EXPECT_EQ(app.pulse_ratio[2], 0.0f);
}

// Every pulse ends up in exactly one place: the map, the bad count, outside
// the map, or the cleared corner cell.
TEST_F(AnalysisTest, EveryPulseIsAccountedForAndTheCornerIsCleared)
{
    for (int p = 0; p < PULSE_COUNT; p++) {
        float a = 0.0001f * static_cast<float>(p % 23000) - 0.1f;  // -0.1 .. 2.2 V
        if (a < 0.0f)
            for (int j = 0; j < SAMPLES_PER_PULSE; j++)
                app.PulseStore[p * SAMPLES_PER_PULSE + j] = a;  // a negative maximum
        else
            set_pulse(p, {0.0f, a, a * 0.5f, a * 0.25f});
    }
    Console c = run(1, 3);
    EXPECT_EQ(app.psd_map[0][0], 0);
    long long in_map = 0;
    for (int r = 0; r < PSD_MAP_SIZE; r++)
        for (int column = 0; column < PSD_MAP_SIZE; column++)
            in_map += app.psd_map[r][column];
    int bad = 0, outside = 0, corner = 0;
    for (int p = 0; p < PULSE_COUNT; p++) {
        float m = app.pulse_max[p];
        if (!(m < AMPLITUDE_LIMIT)) {
            bad++;
            continue;
        }
        double column = 4096.0 / 2.0 * m;
        int row = static_cast<int>(app.pulse_ratio[p]);
        if (column <= -1.0)
            outside++;
        else if (row == 0 && static_cast<int>(column) == 0)
            corner++;
    }
    EXPECT_GT(bad, 0);
    EXPECT_GT(outside, 0);
    EXPECT_GT(corner, 0);
    EXPECT_EQ(in_map + bad + outside + corner, PULSE_COUNT);
    EXPECT_NE(c.out.find("Pocet vadnych pulsu: " + std::to_string(bad) + "\n"), std::string::npos);
}

// Whatever the settings and the data, the run converts nothing it cannot.
TEST_F(AnalysisTest, ExtremeSettingsAndSamplesStayOutsideTheMap)
{
    const float inf = std::numeric_limits<float>::infinity();
    set_pulse(0, {0.0f, inf, 1.0f});
    set_pulse(1, {0.0f, 1e30f, 1e30f});
    set_pulse(2, {0.0f, 1.0f, 0.5f});
    for (int offset : {INT_MIN, -5, 999, INT_MAX})
        for (int multiplier : {INT_MIN, -1, 0, 16, INT_MAX})
            run(offset, multiplier);
    // A range of 0 makes every channel not finite; a negative range gives
    // positive maxima negative channels. Only the all-zero pulses reach the
    // map, in the corner cell that the run clears.
    for (float range : {0.0f, -3.0f}) {
        app.measurement_range = range;
        run(2, 2);
        for (int i = 0; i < app.psd_occupied_count; i++)
            EXPECT_EQ((&app.psd_map[0][0])[app.psd_occupied[i]], 0) << "range " << range;
    }
}

// A run clears only what the run before it entered, and the list of
// occupied cells names every nonzero cell.
TEST_F(AnalysisTest, RerunsLeaveNoStaleCells)
{
    for (int p = 0; p < PULSE_COUNT; p++) {
        float a = 0.0001f * static_cast<float>(p % 17000);
        set_pulse(p, {0.0f, a, a * 0.6f, a * 0.3f, a * 0.1f});
    }
    run(0, 2);
    run(1, 5);
    std::vector<bool> listed(PSD_MAP_SIZE * PSD_MAP_SIZE);
    for (int i = 0; i < app.psd_occupied_count; i++)
        listed[app.psd_occupied[i]] = true;
    int occupied = 0;
    for (int r = 0; r < PSD_MAP_SIZE; r++)
        for (int column = 0; column < PSD_MAP_SIZE; column++)
            if (app.psd_map[r][column] != 0) {
                occupied++;
                ASSERT_TRUE(listed[r * PSD_MAP_SIZE + column]) << "cell " << r << "," << column;
            }
    EXPECT_GT(occupied, 100);
    for (int p = 0; p < PULSE_COUNT; p++)
        if (app.pulse_max[p] < AMPLITUDE_LIMIT && app.pulse_ratio[p] >= 1.0f) {
            ASSERT_GT(app.psd_map[static_cast<int>(app.pulse_ratio[p])][static_cast<int>(2048.0 * app.pulse_max[p])], 0);
        }
}

}  // namespace
