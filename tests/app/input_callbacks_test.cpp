// The keyboard and mouse commands, in process: the bounds of every key, the
// analysis reruns, the redraws, the mouse read-out over the map area,
// window A and the click files.
#include <climits>
#include <filesystem>
#include <ostream>
#include <string>

#include "core/psd_map.h"
#include "core/app_state.h"
#include "app/input_callbacks.h"
#include "support/test_support.h"

namespace {

// GLUT's codes as the callbacks receive them (freeglut): buttons 0 left,
// 1 middle, 2 right, 3 a wheel step; state 0 press, 1 release.
constexpr int LEFT = 0, MIDDLE = 1, RIGHT = 2, WHEEL_UP = 3;
constexpr int PRESS = 0, RELEASE = 1;

// Every setting a key may change, to see that a key changed only its own.
struct Settings {
    int integration_offset, ratio_multiplier, show_analysis, viewed_pulse;
    int spectrum_x_scale, spectrum_y_scale, spectrum_cursor;
    bool operator==(const Settings&) const = default;
};

Settings settings()
{
    return {app.integration_offset, app.ratio_multiplier, app.show_analysis, app.viewed_pulse,
            app.spectrum_x_scale,   app.spectrum_y_scale, app.spectrum_cursor};
}

bool map_files_exist(int offset, int multiplier)
{
    std::string full = "output_full/interpolace__" + std::to_string(offset) + "_" +
                       std::to_string(multiplier) + ".csv";
    std::string triples = "output/interpolace__" + std::to_string(offset) + "__" +
                          std::to_string(multiplier) + "_c.csv";
    return std::filesystem::exists(full) && std::filesystem::exists(triples);
}

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

int files_in(const char* dir)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        n++;
    return n;
}

// ---------------------------------------------------------------------------
// Keys that step one setting: before, after, and whether the analysis runs.

struct KeyCase {
    const char* name;
    unsigned char key;
    int Settings::*field;
    int before;
    int after;
    bool analysis;       // analyze_pulses runs (with the settings after the key)
    const char* console;  // the key's own console line, "" for none
};

// Test output names a case by its name instead of its bytes.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr int MAX_OFF = MAX_INTEGRATION_OFFSET;

const KeyCase KEY_CASES[] = {
    // The tail start: never below 0, never past MAX_INTEGRATION_OFFSET, and
    // the steps down of 10 and 1000 only while the value is larger.
    {"k_at_0_stays", 'k', &Settings::integration_offset, 0, 0, true, ""},
    {"k_at_16", 'k', &Settings::integration_offset, 16, 15, true, ""},
    {"i_at_16", 'i', &Settings::integration_offset, 16, 17, true, ""},
    {"i_at_999_becomes_absolute_1000", 'i', &Settings::integration_offset, 999, 1000, true, ""},
    {"u_at_16", 'u', &Settings::integration_offset, 16, 26, true, ""},
    {"j_at_10_stays", 'j', &Settings::integration_offset, 10, 10, true, ""},
    {"j_at_11", 'j', &Settings::integration_offset, 11, 1, true, ""},
    {"zero_at_1000_stays", '0', &Settings::integration_offset, 1000, 1000, true, ""},
    {"zero_at_1001", '0', &Settings::integration_offset, 1001, 1, true, ""},
    {"zero_at_1500", '0', &Settings::integration_offset, 1500, 500, true, ""},
    {"nine_at_999", '9', &Settings::integration_offset, 999, 1999, true, ""},
    {"nine_at_1000_stays", '9', &Settings::integration_offset, 1000, 1000, true, ""},
    {"i_stops_at_the_bound", 'i', &Settings::integration_offset, MAX_OFF - 1, MAX_OFF, true, ""},
    {"i_at_the_bound_stays", 'i', &Settings::integration_offset, MAX_OFF, MAX_OFF, true, ""},
    {"u_near_the_bound_stops_there", 'u', &Settings::integration_offset, MAX_OFF - 5, MAX_OFF, true, ""},
    {"u_at_the_bound_stays", 'u', &Settings::integration_offset, MAX_OFF, MAX_OFF, true, ""},
    // The ratio multiplier: 1..16.
    {"o_at_16_stays", 'o', &Settings::ratio_multiplier, 16, 16, true, ""},
    {"o_at_2", 'o', &Settings::ratio_multiplier, 2, 3, true, ""},
    {"l_at_1_stays", 'l', &Settings::ratio_multiplier, 1, 1, true, ""},
    {"l_at_2", 'l', &Settings::ratio_multiplier, 2, 1, true, ""},
    // The viewed pulse: stepped without bound here, wrapped into 0..19999 by
    // the redraw that shows it.
    {"a_at_0", 'a', &Settings::viewed_pulse, 0, 1, false, ""},
    {"a_at_19999_shows_0", 'a', &Settings::viewed_pulse, 19999, 0, false, ""},
    {"z_at_0_shows_19999", 'z', &Settings::viewed_pulse, 0, 19999, false, ""},
    // The spectrum scales: x 1..16, y 1..32 with a console line on a change.
    {"s_at_16_stays", 's', &Settings::spectrum_x_scale, 16, 16, false, ""},
    {"s_at_4", 's', &Settings::spectrum_x_scale, 4, 5, false, ""},
    {"x_at_1_stays", 'x', &Settings::spectrum_x_scale, 1, 1, false, ""},
    {"x_at_4", 'x', &Settings::spectrum_x_scale, 4, 3, false, ""},
    {"d_at_32_stays_silent", 'd', &Settings::spectrum_y_scale, 32, 32, false, ""},
    {"d_at_16", 'd', &Settings::spectrum_y_scale, 16, 17, false, "Meritko g2 y:17\n"},
    {"c_at_1_stays_silent", 'c', &Settings::spectrum_y_scale, 1, 1, false, ""},
    {"c_at_16", 'c', &Settings::spectrum_y_scale, 16, 15, false, "Meritko g2 y:15\n"},
    // The spectrum cursor: 1..4095, the steps of 20 only where they fit.
    {"dot_at_4095_stays", '.', &Settings::spectrum_cursor, 4095, 4095, false, ""},
    {"dot_at_100", '.', &Settings::spectrum_cursor, 100, 101, false, ""},
    {"comma_at_1_stays", ',', &Settings::spectrum_cursor, 1, 1, false, ""},
    {"comma_at_100", ',', &Settings::spectrum_cursor, 100, 99, false, ""},
    {"backslash_at_4076_stays", '\\', &Settings::spectrum_cursor, 4076, 4076, false, ""},
    {"backslash_at_4075", '\\', &Settings::spectrum_cursor, 4075, 4095, false, ""},
    {"semicolon_at_20_stays", ';', &Settings::spectrum_cursor, 20, 20, false, ""},
    {"semicolon_at_21", ';', &Settings::spectrum_cursor, 21, 1, false, ""},
    // Keys outside the table: upper case, space, a control and a high byte.
    {"upper_A_only_redraws", 'A', &Settings::viewed_pulse, 5, 5, false, ""},
    {"upper_N_only_redraws", 'N', &Settings::viewed_pulse, 5, 5, false, ""},
    {"space_only_redraws", ' ', &Settings::viewed_pulse, 5, 5, false, ""},
    {"escape_only_redraws", 27, &Settings::viewed_pulse, 5, 5, false, ""},
    {"byte_255_only_redraws", 255, &Settings::viewed_pulse, 5, 5, false, ""},
};

class KeyTest : public TremolaTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, StepsItsSettingWithinBoundsAndRedrawsOnce)
{
    const KeyCase& c = GetParam();
    app.measurement_range = DEFAULT_MEASUREMENT_RANGE;
    app.integration_offset = START_INTEGRATION_OFFSET;
    app.ratio_multiplier = START_RATIO_MULTIPLIER;
    app.show_analysis = 1;
    app.viewed_pulse = 7;
    Settings start = settings();
    start.*c.field = c.before;
    app.integration_offset = start.integration_offset;
    app.ratio_multiplier = start.ratio_multiplier;
    app.viewed_pulse = start.viewed_pulse;
    app.spectrum_x_scale = start.spectrum_x_scale;
    app.spectrum_y_scale = start.spectrum_y_scale;
    app.spectrum_cursor = start.spectrum_cursor;

    capture_console();
    on_keyboard(c.key, 700, 400);
    Console out = take_console();

    Settings now = settings();
    Settings expected = start;
    expected.*c.field = c.after;
    EXPECT_EQ(now.*c.field, c.after);
    EXPECT_TRUE(now == expected) << "a key changed a setting other than its own";
    EXPECT_EQ(app.frames_drawn, 1);

    if (c.analysis) {
        EXPECT_EQ(count_of(out.out, "zpracovani_integrace"), 1) << out.out;
        EXPECT_TRUE(map_files_exist(app.integration_offset, app.ratio_multiplier));
    } else {
        EXPECT_EQ(out.out, c.console);
        EXPECT_EQ(files_in("output"), 0);
        EXPECT_EQ(files_in("output_full"), 0);
    }
    EXPECT_EQ(out.err, "");
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTest, ::testing::ValuesIn(KEY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

class CommandTest : public TremolaTest {
protected:
    void SetUp() override
    {
        TremolaTest::SetUp();
        app.measurement_range = DEFAULT_MEASUREMENT_RANGE;
        app.integration_offset = START_INTEGRATION_OFFSET;
        app.ratio_multiplier = START_RATIO_MULTIPLIER;
    }
};

TEST_F(CommandTest, OneResetsOffsetAndMultiplierAndShowsTheAnalysis)
{
    const int starts[][2] = {{16, 2}, {1234, 7}, {0, 1}, {MAX_INTEGRATION_OFFSET, 16}};
    for (const auto& s : starts) {
        app.integration_offset = s[0];
        app.ratio_multiplier = s[1];
        app.show_analysis = 0;
        app.frames_drawn = 0;
        capture_console();
        on_keyboard('1', 0, 0);
        Console out = take_console();
        EXPECT_EQ(app.integration_offset, 16);
        EXPECT_EQ(app.ratio_multiplier, 1);  // not the 2 of start-up
        EXPECT_EQ(app.show_analysis, 1);
        EXPECT_EQ(app.frames_drawn, 1);
        EXPECT_EQ(count_of(out.out, "zpracovani_integrace"), 1);
    }
    EXPECT_TRUE(map_files_exist(16, 1));
}

TEST_F(CommandTest, AnalysisKeysRerunWithTheNewSettingsAndRefillTheMap)
{
    // A map left over from another offset must be replaced by the run.
    psd_map_set(200, 300, 9);
    app.integration_offset = 20;
    capture_console();
    on_keyboard('i', 0, 0);
    take_console();
    EXPECT_EQ(psd_map_count(200, 300), 0);
    EXPECT_TRUE(map_files_exist(21, 2));
    EXPECT_FALSE(map_files_exist(20, 2));
}

// ---------------------------------------------------------------------------
// The mouse read-out over the map area.

struct PointerCase {
    const char* name;
    int x, y;
    int row, channel, count;
};

// Counts placed in the map for the cases below.
void fill_known_cells()
{
    psd_map_set(0, 0, 5);
    psd_map_set(100, 1600, 7);
    psd_map_set(300, 4080, 3);
    psd_map_set(300, 4095, 11);  // next to the pointer's top, never under it
    // Where row 300's channels 4096 and 4800 would land in memory if the
    // read-out indexed past the end of the row.
    psd_map_set(301, 0, 13);
    psd_map_set(301, 4800 - PSD_MAP_SIZE, 17);
}

const PointerCase INSIDE_CASES[] = {
    {"bottom_left_corner", 610, 590, 0, 0, 5},
    {"middle", 710, 490, 100, 1600, 7},
    {"highest_channel_in_the_map", 910, 335, 300, 4080, 3},
    {"first_channel_beyond_the_map", 910, 334, 300, 4096, 0},
    {"top_right_corner", 910, 290, 300, 4800, 0},
};

TEST_F(CommandTest, PassiveMotionReadsTheCellAndCentresWindowA)
{
    fill_known_cells();
    app.selection_windows.b = {1, 2, 3, 4};
    for (const PointerCase& c : INSIDE_CASES) {
        SCOPED_TRACE(c.name);
        app.frames_drawn = 0;
        on_passive_motion(c.x, c.y);
        EXPECT_EQ(app.cursor_row, c.row);
        EXPECT_EQ(app.cursor_channel, c.channel);
        EXPECT_EQ(app.cursor_count, c.count);
        const SelectionWindow& a = app.selection_windows.a;
        EXPECT_EQ(a.x0, c.row - 16);
        EXPECT_EQ(a.y0, c.channel - 16);
        EXPECT_EQ(a.x1, c.row + 16);
        EXPECT_EQ(a.y1, c.channel + 16);
        EXPECT_EQ(app.frames_drawn, 1);
    }
    // Hovering at (710, 490) leaves window A at (84, 1584, 116, 1616).
    on_passive_motion(710, 490);
    const SelectionWindow& a = app.selection_windows.a;
    EXPECT_EQ(a.x0, 84);
    EXPECT_EQ(a.y0, 1584);
    EXPECT_EQ(a.x1, 116);
    EXPECT_EQ(a.y1, 1616);
    const SelectionWindow& b = app.selection_windows.b;
    EXPECT_TRUE(b.x0 == 1 && b.y0 == 2 && b.x1 == 3 && b.y1 == 4) << "window B moved";
}

// Just outside each edge, and far away: nothing at all happens.
TEST_F(CommandTest, PointerOutsideTheMapAreaDoesNothing)
{
    fill_known_cells();
    const int outside[][2] = {{609, 400}, {700, 591}, {911, 400}, {700, 289},
                              {0, 0},     {-5, -5},   {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}};
    on_passive_motion(710, 490);
    const SelectionWindows windows = app.selection_windows;
    app.frames_drawn = 0;
    for (const auto& p : outside) {
        capture_console();
        on_passive_motion(p[0], p[1]);
        on_mouse(LEFT, PRESS, p[0], p[1]);
        Console out = take_console();
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(app.cursor_row, 100);
        EXPECT_EQ(app.cursor_channel, 1600);
        EXPECT_EQ(app.cursor_count, 7);
        EXPECT_EQ(app.selection_windows.a.x0, windows.a.x0);
        EXPECT_EQ(app.selection_windows.a.y1, windows.a.y1);
    }
    EXPECT_EQ(app.frames_drawn, 0);
    EXPECT_EQ(app.save_counter, 0);
    EXPECT_EQ(files_in("output"), 0);
}

TEST_F(CommandTest, OnlyALeftPressCounts)
{
    fill_known_cells();
    const int other[][2] = {{RIGHT, PRESS}, {MIDDLE, PRESS}, {WHEEL_UP, PRESS},
                            {LEFT, RELEASE}, {RIGHT, RELEASE}, {-1, PRESS}};
    for (const auto& b : other) {
        capture_console();
        on_mouse(b[0], b[1], 710, 490);
        Console out = take_console();
        EXPECT_EQ(out.out, "") << "button " << b[0] << " state " << b[1];
    }
    EXPECT_EQ(app.frames_drawn, 0);
    EXPECT_EQ(app.save_counter, 0);
    EXPECT_EQ(app.cursor_row, 0);
    EXPECT_EQ(app.cursor_channel, 0);
    EXPECT_EQ(files_in("output"), 0);
}

TEST_F(CommandTest, LeftClicksNumberTheirFilesFromZero)
{
    fill_known_cells();
    app.selection_windows.a = {10, 20, 30, 40};
    capture_console();
    on_mouse(LEFT, PRESS, 710, 490);
    on_mouse(LEFT, PRESS, 710, 490);
    on_mouse(LEFT, PRESS, 910, 290);  // beyond the map: count 0, channel kept
    Console out = take_console();
    EXPECT_EQ(out.out, "Tl0 - SAVE 0.\r\nTl0 - SAVE 1.\r\nTl0 - SAVE 2.\r\n");
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(app.save_counter, 3);
    EXPECT_EQ(app.frames_drawn, 3);
    EXPECT_EQ(read_file("output/vystup_0_x100_y1600_count7.csv"), "XRANGE=4000\r\n");
    EXPECT_EQ(read_file("output/vystup_1_x100_y1600_count7.csv"), "XRANGE=4000\r\n");
    EXPECT_EQ(read_file("output/vystup_2_x300_y4800_count0.csv"), "XRANGE=4000\r\n");
    EXPECT_EQ(files_in("output"), 3);
    // A click reads out but does not move window A.
    EXPECT_EQ(app.selection_windows.a.x0, 10);
    EXPECT_EQ(app.selection_windows.a.y1, 40);
}

TEST_F(CommandTest, ClickCounterAdvancesWithoutAFileAndNeverOverflows)
{
    // Without output/ the click file cannot be written: the line and the
    // count go on all the same (the writer reports its own failure).
    std::filesystem::remove_all("output");
    capture_console();
    on_mouse(LEFT, PRESS, 610, 590);
    Console out = take_console();
    EXPECT_EQ(out.out, "Tl0 - SAVE 0.\r\n");
    EXPECT_EQ(app.save_counter, 1);
    EXPECT_EQ(app.frames_drawn, 1);

    app.save_counter = INT_MAX;
    capture_console();
    on_mouse(LEFT, PRESS, 610, 590);
    out = take_console();
    EXPECT_EQ(out.out, "Tl0 - SAVE 2147483647.\r\n");
    EXPECT_EQ(app.save_counter, INT_MAX);
}

TEST_F(CommandTest, MotionWithAButtonOnlyRedraws)
{
    fill_known_cells();
    on_passive_motion(710, 490);
    const SelectionWindow a = app.selection_windows.a;
    app.frames_drawn = 0;
    on_motion(610, 590);
    on_motion(5000, -3);
    EXPECT_EQ(app.frames_drawn, 2);
    EXPECT_EQ(app.cursor_row, 100);
    EXPECT_EQ(app.cursor_channel, 1600);
    EXPECT_EQ(app.cursor_count, 7);
    EXPECT_EQ(app.selection_windows.a.x0, a.x0);
    EXPECT_EQ(app.selection_windows.a.y0, a.y0);
}

// ---------------------------------------------------------------------------
// The writer keys.

TEST_F(CommandTest, NSetsTheFixedWindowsWritesBothFilesAndRedrawsTwice)
{
    on_passive_motion(710, 490);
    app.frames_drawn = 0;
    capture_console();
    on_keyboard('n', 0, 0);
    Console out = take_console();
    const SelectionWindows& w = app.selection_windows;
    EXPECT_TRUE(w.a.x0 == 0 && w.a.y0 == 120 && w.a.x1 == 80 && w.a.y1 == 130);
    EXPECT_TRUE(w.b.x0 == 90 && w.b.y0 == 120 && w.b.x1 == 120 && w.b.y1 == 130);
    EXPECT_EQ(out.out, "Ukladani separovanych impulsu.\nUkladani amplitudoveho spektra.\n");
    EXPECT_EQ(app.frames_drawn, 2);
    EXPECT_TRUE(std::filesystem::exists("fotony.awd"));
    EXPECT_TRUE(std::filesystem::exists("neutrony.awd"));
    EXPECT_TRUE(std::filesystem::exists("spektrum.csv"));

    // The next passive movement over the map takes window A back.
    on_passive_motion(710, 490);
    EXPECT_EQ(w.a.x0, 84);
    EXPECT_EQ(w.b.x0, 90);
}

TEST_F(CommandTest, BWritesTheSpectrumAndMSavesTheCache)
{
    app.PulseStore[0] = 0.5f;
    capture_console();
    on_keyboard('b', 0, 0);
    on_keyboard('m', 0, 0);
    Console out = take_console();
    EXPECT_EQ(out.out, "Ukladani amplitudoveho spektra.\nData ulozena.\r\n");
    EXPECT_EQ(app.frames_drawn, 2);
    std::string spectrum = read_file("spektrum.csv");
    EXPECT_EQ(count_of(spectrum, "\n"), SPECTRUM_CHANNELS);
    std::string cache = read_file("data/_data_200.awd");
    // Zero samples come back as the negated zero of the cache's scale.
    EXPECT_EQ(cache.substr(0, 24), "-50000.000000\n-0.000000\n");
    EXPECT_EQ(count_of(cache, "\n"), SAMPLE_COUNT);
}

}  // namespace
