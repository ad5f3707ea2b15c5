// display and the pulse viewer on the real window: the texts at their
// positions and colours, the pulse at one pixel per sample and 100 per volt,
// the two markers, the axes, the wrap of viewed_pulse and the mean of the
// maxima, all read from AppState at each call.
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "core/app_state.h"
#include "display/main_screen.h"
#include "support/gl_support.h"

namespace {

// The pulse used below: 0.1 V everywhere but at a few samples.
constexpr float BASE_SAMPLE = 0.1f;  // drawn at y = 10
constexpr int BASE_Y = 10;
// Right edge of the viewer's area: the spectrum plot's labels start at 160.
constexpr int VIEWER_RIGHT = 150;

void fill_pulse(int p, float value)
{
    for (int i = 0; i < SAMPLES_PER_PULSE; ++i)
        app.PulseStore[p * SAMPLES_PER_PULSE + i] = value;
}

void set_all_max_indices(int m)
{
    for (int p = 0; p < PULSE_COUNT; ++p)
        app.pulse_max_index[p] = m;
}

// The pixels of the vertical line from (x, 0) to (x, 100) of one colour.
int marker_pixels(const Frame& f, int x, Rgb colour)
{
    const int column = vertical_line_column(x);
    return count_pixels(f, column, vertical_line_row(0), column, vertical_line_row(99), colour);
}

}  // namespace

// The window as start-up leaves it: offset 16, multiplier 2, both panels on.
class MainScreenTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        app.integration_offset = START_INTEGRATION_OFFSET;
        app.ratio_multiplier = START_RATIO_MULTIPLIER;
        app.show_analysis = 1;
    }
};

TEST_F(MainScreenTest, HelpStatusAndReadoutAtStartValues)
{
    const int frames = app.frames_drawn;
    display();
    EXPECT_EQ(app.frames_drawn, frames + 1);
    const Frame f = grab_frame();

    const char* help[] = {
        "1 - zpracovani (default)",
        "i - zmena plochy integrace +1 (posun od budu maxima)",
        "k - zmena plochy integrace -1 (posun od budu maxima)",
        "o - zmena nasobici konstanty +1",
        "l - zmena nasobici konstanty -1",
        "",
        "a - prohlizeni impulsu",
        "z - prohlizeni impulsu",
        "s - zmena meritka amplitudoveho spektra",
        "x - zmena meritka amplitudoveho spektra",
        "d - zmena meritka amplitudoveho spektra",
        "c - zmena meritka amplitudoveho spektra",
        "u - zmena plochy integrace +10 (posun od budu maxima)",
        "j - zmena plochy integrace -10 (posun od budu maxima)",
        "0 - zmena mista integrace - podle maxima",
        "9 - zmena mista integrace - absolutni",
    };
    int y = 580;
    for (const char* line : help) {
        EXPECT_TRUE(text_drawn(f, line, 5, y, WHITE));
        y -= 15;
    }
    // The empty line at 505 leaves a gap between its neighbours' cells.
    EXPECT_EQ(count_lit(f, 0, 506, 599, 519), 0);

    struct Line {
        const char* text;
        int y;
        Rgb colour;
    };
    const Line status[] = {
        {"Integrace od bodu za maximem: 16", 580, GREEN},
        {"Nasobeni pomeru konstantou: 2", 565, GREEN},
        {"Filtrace: 1.80 V", 535, WHITE},
        {"Pocet vzorku: 100/impuls", 520, WHITE},
        {"Pocet impuzlu: 20000", 505, WHITE},
    };
    for (const Line& s : status)
        EXPECT_TRUE(text_drawn(f, s.text, 600, s.y, s.colour));
    EXPECT_EQ(count_lit(f, 600, 551, 1023, 564), 0) << "the row at 550 stays empty";

    EXPECT_TRUE(text_drawn(f, "Pozice mys: 0,0", 700, 300, YELLOW));
    EXPECT_TRUE(text_drawn(f, "Pocet impulsu: 0", 700, 315, YELLOW));
}

// Every value is read at the moment of drawing: a second frame after the
// state changed shows the new values only.
TEST_F(MainScreenTest, TextsFollowTheStateOnEveryRedraw)
{
    display();
    app.integration_offset = 1017;
    app.ratio_multiplier = 16;
    app.cursor_row = 150;
    app.cursor_channel = 2400;
    app.cursor_count = 345;
    display();
    const Frame f = grab_frame();
    EXPECT_TRUE(text_drawn(f, "Integrace od bodu za maximem: 1017", 600, 580, GREEN));
    EXPECT_TRUE(text_drawn(f, "Nasobeni pomeru konstantou: 16", 600, 565, GREEN));
    EXPECT_TRUE(text_drawn(f, "Pozice mys: 150,2400", 700, 300, YELLOW));
    EXPECT_TRUE(text_drawn(f, "Pocet impulsu: 345", 700, 315, YELLOW));
}

// One pixel per sample across, 100 per volt up, truncated toward zero.
TEST_F(MainScreenTest, PulseAtOnePixelPerSampleAndHundredPerVolt)
{
    app.viewed_pulse = 7;
    fill_pulse(7, BASE_SAMPLE);
    set_all_max_indices(40);
    app.pulse_max[7] = 1.25f;
    app.pulse_min[7] = -0.02f;
    struct Sample {
        int index;
        float volts;
        int y;  // -1: below the window
    };
    const Sample samples[] = {
        {0, 0.3f, 30},      // 30.0000011...
        {10, 0.29f, 28},    // 28.999999... truncated
        {20, 1.0f, 100},
        {40, 1.25f, 125},   // the maximum
        {44, 0.005f, 0},
        {45, -0.005f, 0},   // -0.5 truncates to 0: still on the bottom row
        {46, -0.02f, -1},   // -2: below the window
        {80, 0.77f, 76},    // 76.999998...
        {99, 0.5f, 50},
    };
    for (const Sample& s : samples)
        app.PulseStore[7 * SAMPLES_PER_PULSE + s.index] = s.volts;

    display();
    const Frame f = grab_frame();
    for (const Sample& s : samples) {
        if (s.y >= 0) {
            EXPECT_EQ(pixel_at(f, point_pixel(s.index, s.y)), WHITE) << "sample " << s.index;
        }
        // Nothing else in this sample's column above the axis, except in
        // the columns of the y axis and of the red marker.
        const int column = point_pixel(s.index, 0).x;
        if (column != point_pixel(0, 0).x && column != vertical_line_column(41)) {
            EXPECT_EQ(count_lit(f, column, 1, column, 139), s.y > 0 ? 1 : 0) << "sample " << s.index;
        }
    }
    EXPECT_EQ(pixel_at(f, point_pixel(50, BASE_Y)), WHITE);

    EXPECT_TRUE(text_drawn(f, "Vlna: 7", 0, 215, TEXT_RED));
    EXPECT_TRUE(text_drawn(f, "Max: 1.250000", 0, 200, TEXT_RED));
    EXPECT_TRUE(text_drawn(f, "Min: -0.020000", 0, 185, TEXT_RED));
    EXPECT_TRUE(text_drawn(f, "Prumer: 40", 0, 170, TEXT_RED));
    EXPECT_TRUE(text_drawn(f, "Max kanal: 40", 0, 155, TEXT_RED));
    EXPECT_TRUE(text_drawn(f, "Max kanal v.: 40", 0, 140, TEXT_RED));
}

// The axes: white points (i, 0) and (0, i) for i = 0..99, over the markers.
TEST_F(MainScreenTest, ViewerAxes)
{
    fill_pulse(0, 0.5f);
    set_all_max_indices(20);
    display();
    const Frame f = grab_frame();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(pixel_at(f, point_pixel(i, 0)), WHITE) << "x axis at " << i;
        EXPECT_EQ(pixel_at(f, point_pixel(0, i)), WHITE) << "y axis at " << i;
    }
    EXPECT_EQ(pixel_at(f, point_pixel(100, 0)), BLACK);
    EXPECT_EQ(pixel_at(f, point_pixel(0, 100)), BLACK);
}

// Red at m + 1; green at m + offset, or at offset - 1000 from 1000 on. The
// red marker lies under the pulse, the green one over it.
TEST_F(MainScreenTest, MaximumAndIntegrationMarkers)
{
    struct Case {
        int m, offset;
        int green_x;  // in drawing coordinates
    };
    const Case cases[] = {
        {20, 16, 36},        // the start settings
        {40, 16, 56},
        {40, 0, 40},
        {40, 1070, 70},      // absolute from 1000 on, whatever the maximum
        {10, 1070, 70},
        {55, 1000 + 99, 99},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("m " + std::to_string(k.m) + ", offset " + std::to_string(k.offset));
        fill_pulse(0, BASE_SAMPLE);
        set_all_max_indices(k.m);
        app.integration_offset = k.offset;
        display();
        const Frame f = grab_frame();
        // Row 0 belongs to the axis, drawn last; the sample in the marker's
        // column sits on row 10.
        const int red_column = vertical_line_column(k.m + 1);
        const int green_column = vertical_line_column(k.green_x);
        const int sample_under_red = red_column - calibration().point.x;
        EXPECT_EQ(marker_pixels(f, k.m + 1, RED), 98);
        if (sample_under_red >= 0 && sample_under_red < SAMPLES_PER_PULSE) {
            EXPECT_EQ(pixel_at(f, point_pixel(sample_under_red, BASE_Y)), WHITE) << "the pulse covers the red marker";
        }
        EXPECT_EQ(marker_pixels(f, k.green_x, GREEN), 99) << "the green marker covers the pulse";
        EXPECT_EQ(pixel_at(f, green_column, point_pixel(0, 0).y), WHITE) << "the axis covers it";
        EXPECT_EQ(count_pixels(f, 0, 0, VIEWER_RIGHT, 139, GREEN), 99) << "one green line only";
    }
}

// Markers that fall outside the window are not seen: 999 puts the green one
// at m + 999, and 1000 at x = 0, whose line lights column -1.
TEST_F(MainScreenTest, MarkersOutsideTheWindow)
{
    ASSERT_LT(vertical_line_column(0), 0);
    ASSERT_GE(vertical_line_column(30 + 999), WINDOW_WIDTH);
    const int offsets[] = {999, 1000, 1000 + 2000};
    for (int offset : offsets) {
        fill_pulse(0, BASE_SAMPLE);
        set_all_max_indices(30);
        app.integration_offset = offset;
        display();
        const Frame f = grab_frame();
        EXPECT_EQ(count_pixels(f, 0, 0, WINDOW_WIDTH - 1, 499, GREEN), 0) << "offset " << offset;
        EXPECT_EQ(marker_pixels(f, 31, RED), 98) << "offset " << offset;
    }
}

// viewed_pulse is wrapped before drawing and stored back.
TEST_F(MainScreenTest, ViewedPulseWraps)
{
    fill_pulse(0, 0.4f);
    fill_pulse(1, 0.7f);
    fill_pulse(PULSE_COUNT - 1, 0.6f);
    struct Case {
        int viewed, shown;
        int y;
    };
    const Case cases[] = {
        {-1, 19999, 60}, {20000, 0, 40}, {0, 0, 40}, {1, 1, 69},  // 0.7f is 0.69999998
        {19999, 19999, 60}, {INT_MIN, 19999, 60}, {INT_MAX, 0, 40},
    };
    for (const Case& k : cases) {
        app.viewed_pulse = k.viewed;
        display();
        EXPECT_EQ(app.viewed_pulse, k.shown) << "viewed " << k.viewed;
        const Frame f = grab_frame();
        EXPECT_TRUE(text_drawn(f, ("Vlna: " + std::to_string(k.shown)).c_str(), 0, 215, TEXT_RED));
        EXPECT_EQ(pixel_at(f, point_pixel(50, k.y)), WHITE) << "viewed " << k.viewed;
    }
}

// "Prumer": the sum of all 20000 maximum indices, bad pulses included,
// divided by 20000 and truncated toward zero.
TEST_F(MainScreenTest, MeanOfTheMaximumIndex)
{
    struct Case {
        int all;          // index of every pulse...
        int first;        // ...but pulse 0
        const char* text;
    };
    const Case cases[] = {
        {30, 30, "Prumer: 30"},
        {99, 98, "Prumer: 98"},   // sum 1,979,999
        {100, 99, "Prumer: 99"},  // sum 1,999,999
        {0, 19999, "Prumer: 0"},
        {-1, -1, "Prumer: -1"},   // no maximum anywhere
        {-1, 0, "Prumer: 0"},     // -19999 / 20000 truncates toward zero
        {50, -1, "Prumer: 49"},   // 999,949
        // A corrupt index does not crash: the 32-bit sum wraps (to -20000).
        {INT_MAX, INT_MAX, "Prumer: -1"},
    };
    for (const Case& k : cases) {
        set_all_max_indices(k.all);
        app.pulse_max_index[0] = k.first;
        display();
        EXPECT_TRUE(text_drawn(grab_frame(), k.text, 0, 170, TEXT_RED));
    }
}

// Samples and markers whose position does not fit an int are left out (they
// would be far outside the window); everything else is drawn as usual.
TEST_F(MainScreenTest, HugeAndNonFiniteValuesAreSafe)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    fill_pulse(0, BASE_SAMPLE);
    const float odd[] = {inf, -inf, std::nanf(""), 3e7f, -3e7f, 1e38f, -1e38f, 2.1e7f};
    for (int i = 0; i < 8; ++i)
        app.PulseStore[10 + i] = odd[i];
    app.pulse_max[0] = 1e38f;
    app.pulse_min[0] = -inf;
    // The long texts run into the spectrum plot's labels; this test looks
    // only at the viewer.
    app.show_analysis = 0;

    struct Case {
        int m, offset;
    };
    const Case cases[] = {{INT_MAX, 16}, {INT_MAX, 999}, {INT_MIN, 16}, {INT_MIN, INT_MAX}, {20, INT_MAX}};
    for (const Case& k : cases) {
        set_all_max_indices(k.m);
        app.integration_offset = k.offset;
        display();
        const Frame f = grab_frame();
        for (int i = 0; i < 100; ++i) {
            if (i < 10 || i >= 18) {
                EXPECT_EQ(pixel_at(f, point_pixel(i, BASE_Y)), WHITE) << "sample " << i;
            }
        }
        const Pixel low = point_pixel(10, 1), high = point_pixel(17, 139);
        EXPECT_EQ(count_lit(f, low.x, low.y, high.x, high.y), 0) << "m " << k.m << ", offset " << k.offset;
        EXPECT_TRUE(text_drawn(f, ("Max kanal: " + std::to_string(k.m)).c_str(), 0, 155, TEXT_RED));
        EXPECT_TRUE(text_drawn(f, "Min: -inf", 0, 185, TEXT_RED));
    }
}

// Without show_analysis the spectrum plot and the map are not drawn.
TEST_F(MainScreenTest, PanelsOnlyWithShowAnalysis)
{
    fill_pulse(0, 0.5f);
    for (int p = 0; p < PULSE_COUNT; ++p)
        app.pulse_max[p] = 0.5f;
    app.show_analysis = 0;
    display();
    const Frame f = grab_frame();
    EXPECT_EQ(count_lit(f, 160, 0, 1023, 290), 0);
}
