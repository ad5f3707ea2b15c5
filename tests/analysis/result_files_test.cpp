// The spectrum, separated-pulse and click files: exact bytes, the window and
// channel rules at their edges, and every failure the writers report.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>

#include "analysis/result_files.h"
#include "core/app_state.h"
#include "support/test_support.h"

namespace {

// Non-finite values used below as maxima and ratios, to show that such pulses land in no spectrum
// channel and in no window.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

using ResultFilesTest = TremolaTest;

// Line n of a text of LF-ended lines, or "<none>".
std::string line_of(const std::string& text, int n)
{
    std::size_t start = 0;
    for (int i = 0; i < n; i++) {
        start = text.find('\n', start);
        if (start == std::string::npos)
            return "<none>";
        start++;
    }
    std::size_t end = text.find('\n', start);
    return end == std::string::npos ? "<none>" : text.substr(start, end - start);
}

// Only LF bytes are counted, so an unterminated last line adds nothing; a spectrum of 4096
// LF-ended lines gives 4096.
int line_count(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// ---------------------------------------------------------------------------
// "spektrum.csv"

TEST_F(ResultFilesTest, SpectrumHasFixedScaleAtEveryRange)
{
    // Pulses 0..9 carry the maxima below; the other 19990 stay at 0 and
    // count in channel 0.
    const float below_limit = std::nextafter(AMPLITUDE_LIMIT, 0.0f);
    // Each maximum's expected channel is the maximum times 2048, truncated toward zero. For
    // example, 0.5 V gives 1024, and -0.0004 V gives -0.82, which truncates to 0. Channel -1 marks
    // a pulse that no channel counts.
    const struct {
        float max;
        int channel;  // -1: not counted
        const char* why;
    } pulses[] = {
        {1.0f, 2048, "1 V is channel 2048 whatever the range"},
        {0.5f, 1024, "half a volt"},
        {below_limit, 3686, "the highest channel a good pulse reaches"},
        {AMPLITUDE_LIMIT, -1, "the limit itself is bad"},
        {5.0f, -1, "far above the limit"},
        {NaN, -1, "a NaN maximum is bad"},
        {INF, -1, "so is an infinite one"},
        {-0.0004f, 0, "just below 0 V truncates to channel 0"},
        {-1.0f / 2048.0f, -1, "-1/2048 V is channel -1: outside"},
        {-100.0f, -1, "a pulse with no sample above -100"},
    };
    // Ten rows, one per pulse 0..9.
    constexpr int GIVEN = sizeof pulses / sizeof pulses[0];
    // The same expected text is checked at every range, including zero and negative, so the
    // spectrum scale must not depend on measurement_range.
    for (float range : {2.0f, 1.0f, 5.0f, 0.0f, -3.0f}) {
        // Each pass starts from a reset state, so only the ten maxima set here differ from 0.
        reset_app_state();
        app.measurement_range = range;
        for (int k = 0; k < GIVEN; k++)
            app.pulse_max[k] = pulses[k].max;
        capture_console();
        write_spectrum_file();
        Console c = take_console();
        EXPECT_EQ(c.out, "Ukladani amplitudoveho spektra.\n");
        EXPECT_EQ(c.err, "");

        // Channel 0 gets the 19990 untouched pulses, and the -0.0004 V pulse makes it 19991, as
        // checked below.
        int expected[SPECTRUM_CHANNELS] = {};
        expected[0] = PULSE_COUNT - GIVEN;
        for (const auto& p : pulses)
            if (p.channel >= 0)
                expected[p.channel]++;
        std::string text;
        for (int n = 0; n < SPECTRUM_CHANNELS; n++)
            text += std::to_string(expected[n]) + "\n";
        const std::string file = read_file("spektrum.csv");
        // One count per channel and no trailer line.
        EXPECT_EQ(line_count(file), 4096) << "range " << range;
        EXPECT_EQ(file, text) << "range " << range;
        EXPECT_EQ(line_of(file, 0), "19991");
        EXPECT_EQ(line_of(file, 2048), "1");
        EXPECT_EQ(line_of(file, 3686), "1");
    }
    // The plot's own table is neither read nor changed.
    for (int n = 0; n < SPECTRUM_CHANNELS; n++)
        ASSERT_EQ(app.amplitude_spectrum[n], 0);
}

// A directory under the file's name makes the open fail while the directory stays in place.
TEST_F(ResultFilesTest, SpectrumFailuresAreReported)
{
    // Cannot open: the console line comes first, then the error, no file.
    std::filesystem::create_directory("spektrum.csv");
    capture_console();
    write_spectrum_file();
    Console c = take_console();
    EXPECT_EQ(c.out, "Ukladani amplitudoveho spektra.\n");
    EXPECT_EQ(c.err, "Can't open output file!\n");
    std::filesystem::remove("spektrum.csv");

    // A full disk after the open.
    ASSERT_EQ(::symlink("/dev/full", "spektrum.csv"), 0);
    capture_console();
    write_spectrum_file();
    c = take_console();
    EXPECT_NE(c.err.find("Can't write output file spektrum.csv!"), std::string::npos) << c.err;
}

// ---------------------------------------------------------------------------
// "fotony.awd" and "neutrony.awd"

// Pulse k's 100 samples as the files hold them.
std::string record_text(int k)
{
    // %f prints six decimals, so each pulse gives 100 lines such as "6.950000". The float is
    // widened to double because printf takes floats that way.
    std::string s;
    char buf[64];
    for (int j = 0; j < SAMPLES_PER_PULSE; j++) {
        std::snprintf(buf, sizeof buf, "%f\n", static_cast<double>(app.PulseStore[k * SAMPLES_PER_PULSE + j]));
        s += buf;
    }
    return s;
}

// Sample j of pulse k is k - 0.05 j, so each record's first line names its pulse: pulse 7 starts
// 7.000000, then 6.950000.
void give_pulse(int k, float ratio, float max)
{
    app.pulse_ratio[k] = ratio;
    app.pulse_max[k] = max;
    for (int j = 0; j < SAMPLES_PER_PULSE; j++)
        app.PulseStore[k * SAMPLES_PER_PULSE + j] = static_cast<float>(k) + static_cast<float>(j) * -0.05f;
}

// From the cases' own notes, the row is the ratio truncated and the amplitude is the maximum times
// 512. Both must lie strictly between the window's edges: 0 < row < 80 and 120 < amplitude < 130.
// For example, 0.24 V gives 122.88, which is inside, and a ratio of 79.99 gives row 79, which is
// inside.
TEST_F(ResultFilesTest, WindowMembershipIsStrictOnTheSeparationScale)
{
    // Window A = (0, 120, 80, 130) at a range of 2 V: 512 channels per volt.
    app.measurement_range = 2.0f;
    const SelectionWindows windows{{0, 120, 80, 130}, {0, 0, 0, 0}};
    const struct {
        float ratio, max;
        bool inside;
        const char* why;
    } cases[] = {
        {40.7f, 0.24f, true, "row 40, amplitude 122"},
        {40.7f, 0.25390625f, false, "amplitude exactly 130"},
        {80.0f, 0.24f, false, "row exactly 80"},
        {79.99f, 0.24f, true, "row 79"},
        {0.5f, 0.24f, false, "row 0 is on the lower edge"},
        {40.7f, 0.234375f, false, "amplitude exactly 120: the lower edge"},
        {40.7f, 0.236328125f, true, "amplitude exactly 121"},
        {40.7f, 0.2539062f, true, "amplitude just below 130"},
        {40.7f, NaN, false, "a NaN maximum has no amplitude"},
        {INF, 0.24f, false, "an infinite ratio has no row"},
        {1e30f, 0.24f, false, "a ratio beyond the int range"},
    };
    // Only the pulses marked inside add their records to the expected text, in pulse order.
    int k = 0;
    std::string expected;
    for (const auto& c : cases) {
        give_pulse(k, c.ratio, c.max);
        if (c.inside)
            expected += record_text(k);
        k++;
    }
    capture_console();
    // Window B is all zeros and takes nothing, yet "neutrony.awd" must still exist and be empty.
    write_separated_pulses(windows);
    Console console = take_console();
    EXPECT_EQ(console.out, "Ukladani separovanych impulsu.\n");
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(read_file("fotony.awd"), expected);
    EXPECT_EQ(read_file("neutrony.awd"), "");
}

TEST_F(ResultFilesTest, PulsesGoToEachWindowTheyLieInInPulseOrder)
{
    // At 4 V, 0.5 V is 128 and 2 V is 512, as the notes give. Pulse 9 is above the amplitude limit
    // but still reaches window B, so the separation does not drop bad pulses.
    app.measurement_range = 4.0f;  // 256 channels per volt
    const SelectionWindows windows{{10, 100, 50, 300}, {30, 200, 90, 600}};
    give_pulse(3, 20.0f, 0.5f);    // row 20, amplitude 128: A only
    give_pulse(7, 40.0f, 1.0f);    // row 40, amplitude 256: A and B
    give_pulse(9, 60.0f, 2.0f);    // row 60, amplitude 512, a bad pulse: B only
    give_pulse(12, 45.0f, 0.9f);   // row 45, amplitude 230: A and B
    give_pulse(15, 100.0f, 1.0f);  // row 100: neither
    // -0.0f prints as "-0.000000". 0.0000005f is slightly under 5e-7, so it rounds to "0.000000".
    app.PulseStore[7 * SAMPLES_PER_PULSE + 5] = -0.0f;
    app.PulseStore[7 * SAMPLES_PER_PULSE + 6] = 0.0000005f;
    capture_console();
    write_separated_pulses(windows);
    take_console();
    const std::string photons = read_file("fotony.awd");
    EXPECT_EQ(photons, record_text(3) + record_text(7) + record_text(12));
    EXPECT_EQ(read_file("neutrony.awd"), record_text(7) + record_text(9) + record_text(12));
    // Pulse 7 starts at line 100: 7.000000, 6.950000, ...; sample 5 is -0.0.
    EXPECT_EQ(line_of(photons, 100), "7.000000");
    EXPECT_EQ(line_of(photons, 101), "6.950000");
    EXPECT_EQ(line_of(photons, 105), "-0.000000");
    EXPECT_EQ(line_of(photons, 106), "0.000000");
    // Three photon records of 100 lines each.
    EXPECT_EQ(line_count(photons), 300);
}

TEST_F(ResultFilesTest, NothingSelectedLeavesBothFilesEmpty)
{
    // The old contents must disappear, so both files are truncated even when no pulse is selected.
    write_file("fotony.awd", "old photons\n");
    write_file("neutrony.awd", "old neutrons\n");
    app.measurement_range = 2.0f;
    give_pulse(0, 40.0f, 0.24f);
    capture_console();
    // The pulse's row 40 lies outside (50, 60), and the all-zero window A takes nothing.
    write_separated_pulses(SelectionWindows{{0, 0, 0, 0}, {50, 50, 60, 60}});
    take_console();
    EXPECT_TRUE(std::filesystem::exists("fotony.awd"));
    EXPECT_TRUE(std::filesystem::exists("neutrony.awd"));
    EXPECT_EQ(read_file("fotony.awd"), "");
    EXPECT_EQ(read_file("neutrony.awd"), "");
}

TEST_F(ResultFilesTest, ZeroRangeSelectsNothing)
{
    // 1024 / 0 is infinite: every amplitude is infinite or NaN and lies in
    // no window, however wide.
    app.measurement_range = 0.0f;
    // With an infinite scale, 0.24 gives +inf, 0.0 gives NaN and -0.3 gives -inf. No strict
    // comparison against an int edge holds for these, so even the widest windows take none of
    // them.
    give_pulse(0, 40.0f, 0.24f);
    give_pulse(1, 40.0f, 0.0f);
    give_pulse(2, 40.0f, -0.3f);
    capture_console();
    write_separated_pulses(SelectionWindows{{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}});
    take_console();
    EXPECT_EQ(read_file("fotony.awd"), "");
    EXPECT_EQ(read_file("neutrony.awd"), "");
}

TEST_F(ResultFilesTest, AFileThatFailsDoesNotStopTheOther)
{
    // Row 40 and amplitude 122 put pulse 0 inside both identical windows.
    app.measurement_range = 2.0f;
    give_pulse(0, 40.0f, 0.24f);
    const SelectionWindows both{{0, 100, 80, 200}, {0, 100, 80, 200}};
    const struct {
        bool photons_fail, neutrons_fail;
        const char* err;
    } cases[] = {
        {true, false, "Can't open output file!\n"},
        {false, true, "Can't open output file!\n"},
        {true, true, "Can't open output file!\nCan't open output file!\n"},
    };
    for (const auto& c : cases) {
        // remove_all clears the directory a previous case may have left.
        std::filesystem::remove_all("fotony.awd");
        std::filesystem::remove_all("neutrony.awd");
        if (c.photons_fail)
            std::filesystem::create_directory("fotony.awd");
        if (c.neutrons_fail)
            std::filesystem::create_directory("neutrony.awd");
        capture_console();
        write_separated_pulses(both);
        Console console = take_console();
        EXPECT_EQ(console.out, "Ukladani separovanych impulsu.\n");
        EXPECT_EQ(console.err, c.err);
        // The file that did open still holds the pulse, so a failed open of one file does not skip
        // the other.
        if (!c.photons_fail) {
            EXPECT_EQ(read_file("fotony.awd"), record_text(0));
        }
        if (!c.neutrons_fail) {
            EXPECT_EQ(read_file("neutrony.awd"), record_text(0));
        }
    }

    // A full disk under "fotony.awd": reported, and "neutrony.awd" complete.
    std::filesystem::remove_all("fotony.awd");
    std::filesystem::remove_all("neutrony.awd");
    // Only the photon file is made to fail. The error text must not mention "neutrony", and that
    // file must come out complete.
    ASSERT_EQ(::symlink("/dev/full", "fotony.awd"), 0);
    capture_console();
    write_separated_pulses(both);
    Console console = take_console();
    EXPECT_NE(console.err.find("Can't write output file fotony.awd!"), std::string::npos) << console.err;
    EXPECT_EQ(console.err.find("neutrony"), std::string::npos) << console.err;
    EXPECT_EQ(read_file("neutrony.awd"), record_text(0));
}

// ---------------------------------------------------------------------------
// The click file

TEST_F(ResultFilesTest, ClickFilesAreWrittenUnderTheirFullNames)
{
    // Each name joins the four numbers as printed ints, INT_MIN with its sign included. The file's
    // body is the same CRLF-ended line whatever the arguments.
    const struct {
        int save, row, channel, count;
        const char* name;
    } cases[] = {
        {0, 57, 1024, 3, "output/vystup_0_x57_y1024_count3.csv"},
        {1, 57, 1024, 3, "output/vystup_1_x57_y1024_count3.csv"},  // same cell, next click
        // 12 digits: no longer fits 40 bytes, written all the same.
        {10, 150, 2400, 345, "output/vystup_10_x150_y2400_count345.csv"},
        {9, 300, 4800, 1000, "output/vystup_9_x300_y4800_count1000.csv"},
        {INT_MIN, INT_MIN, INT_MIN, INT_MIN,
         "output/vystup_-2147483648_x-2147483648_y-2147483648_count-2147483648.csv"},
    };
    // Every case has a distinct name, so each one checks a fresh file.
    for (const auto& c : cases) {
        capture_console();
        write_click_file(c.save, c.row, c.channel, c.count);
        Console console = take_console();
        EXPECT_EQ(console.out, "");
        EXPECT_EQ(console.err, "");
        EXPECT_EQ(read_file(c.name), "XRANGE=4000\r\n") << c.name;
    }
    // Five cases and five distinct names give exactly five entries in the directory.
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("output"))
        files++;
    EXPECT_EQ(files, 5);  // nothing under a cut name
}

TEST_F(ResultFilesTest, ClickFileFailuresAreReported)
{
    // Without the "output" directory the open fails. Unlike the other writers, nothing is printed
    // to stdout first.
    std::filesystem::remove("output");
    capture_console();
    write_click_file(0, 57, 1024, 3);
    Console c = take_console();
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "Can't open output file!\n");

    // The directory comes back, so the open succeeds through the symlink and the write to
    // /dev/full fails.
    std::filesystem::create_directory("output");
    ASSERT_EQ(::symlink("/dev/full", "output/vystup_0_x57_y1024_count3.csv"), 0);
    capture_console();
    write_click_file(0, 57, 1024, 3);
    c = take_console();
    EXPECT_NE(c.err.find("Can't write output file output/vystup_0_x57_y1024_count3.csv!"), std::string::npos)
        << c.err;
}

}  // namespace
