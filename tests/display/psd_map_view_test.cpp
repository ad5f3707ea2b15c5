// The PSD map panel, drawn for real and read back: where a cell shows, its
// colour by the selection windows, the axes over the cells, the clipping at
// the window's edge, and the fast drawing against the plain walk of the
// whole map, pixel for pixel.
#include <GL/gl.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "analysis/analysis.h"
#include "core/psd_map.h"
#include "core/app_state.h"
#include "display/psd_map_view.h"
#include "support/gl_support.h"
// The reference: the map as it was first drawn, every one of the 16.7 M
// cells visited and every point in a glBegin/glEnd pair of its own.
#include "../../bench/plain_display.h"

using PsdMapViewTest = GlTest;

namespace {

// A fresh frame with only what `draw` draws.
template <typename Draw>
Frame render(Draw draw)
{
    clear_window();
    draw();
    return grab_frame();
}

// "" when the two frames agree, else the first pixel where they differ.
std::string first_difference(const Frame& a, const Frame& b)
{
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            if (!(pixel_at(a, x, y) == pixel_at(b, x, y))) {
                std::ostringstream out;
                out << "first difference at (" << x << ", " << y << "): " << pixel_at(a, x, y) << " against "
                    << pixel_at(b, x, y);
                return out.str();
            }
    return "";
}

// Lit pixels of the map's area beside and above its two axes.
int lit_cells(const Frame& f)
{
    const Pixel corner = point_pixel(611, 11);
    return count_lit(f, corner.x, corner.y, f.width - 1, f.height - 1);
}

Rgb at_point(const Frame& f, int x, int y)
{
    return pixel_at(f, point_pixel(x, y));
}

}  // namespace

TEST_F(PsdMapViewTest, ShownCellsAndWhereTheyLand)
{
    struct Case {
        int row, channel, count;
        bool shown;  // a point at (row + 610, channel / 16 + 10)
        const char* why;
    };
    const Case cases[] = {
        {5, 1600, 3, true, "cell (5, 1600) at (615, 110)"},
        {5, 1601, 9, false, "channel not a multiple of 16"},
        {5, 1615, 100, false, "the channels between are never drawn, however large"},
        {5, 1600, 0, false, "count 0"},
        {5, 1600, -4, false, "a negative count is not shown"},
        {413, 4080, 1, true, "the last row inside the window, top channel at y = 265"},
        {414, 160, 1, false, "rows from 414 lie beyond the right edge"},
        {500, 160, 1, false, "row 500 is sent to x = 1110"},
        {4095, 4080, 1, false, "the last cell of the map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        psd_map_clear();
        psd_map_set(c.row, c.channel, c.count);
        const Frame f = render(draw_psd_map);
        EXPECT_EQ(lit_cells(f), c.shown ? 1 : 0);
        if (c.shown) {
            EXPECT_EQ(at_point(f, c.row + 610, c.channel / 16 + 10), BEIGE);
        }
    }
}

TEST_F(PsdMapViewTest, ColourByWindowsStrictBordersAOverB)
{
    // A as the mouse sets it around row 100, channel 1600; B wider, so the
    // cells on A's borders fall inside B.
    const SelectionWindow a{84, 1584, 116, 1616};
    const SelectionWindow b{50, 1000, 200, 2000};
    struct Case {
        int row, channel;
        Rgb colour;
        const char* why;
    };
    const Case cases[] = {
        {100, 1600, RED, "inside both: A wins"},
        {85, 1600, RED, "first row inside A"},
        {115, 1600, RED, "last row inside A"},
        {84, 1600, GREEN, "row on A.x0: outside A, inside B"},
        {116, 1600, GREEN, "row on A.x1"},
        {100, 1584, GREEN, "channel on A.y0"},
        {100, 1616, GREEN, "channel on A.y1"},
        {50, 1600, BEIGE, "row on B.x0"},
        {200, 1600, BEIGE, "row on B.x1"},
        {150, 1008, GREEN, "inside B only"},
        {150, 2000, BEIGE, "channel on B.y1"},
        {300, 1600, BEIGE, "outside both"},
    };
    app.selection_windows = SelectionWindows{a, b};
    for (const Case& c : cases)
        psd_map_set(c.row, c.channel, 2);
    const Frame f = render(draw_psd_map);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(at_point(f, c.row + 610, c.channel / 16 + 10), c.colour);
    }
    EXPECT_EQ(lit_cells(f), static_cast<int>(std::size(cases)));
}

TEST_F(PsdMapViewTest, StartWindowsAndEmptyWindowsLeaveEveryCellBeige)
{
    const SelectionWindows windows[] = {
        {},                                               // the start state: all eight bounds 0
        {{99, 1584, 100, 1616}, {99, 1599, 101, 1600}},   // x1 = x0 + 1 in A; y1 = y0 + 1 in B
        {{120, 1700, 80, 1500}, {0, 0, 0, 0}},            // bounds the wrong way round
    };
    for (const SelectionWindows& w : windows) {
        reset_app_state();
        app.selection_windows = w;
        psd_map_set(99, 1600, 1);
        psd_map_set(100, 1600, 1);
        const Frame f = render(draw_psd_map);
        EXPECT_EQ(at_point(f, 709, 110), BEIGE);
        EXPECT_EQ(at_point(f, 710, 110), BEIGE);
    }
}

TEST_F(PsdMapViewTest, AxesAreDrawnOverTheCells)
{
    app.selection_windows.b = SelectionWindow{-1, -1, 4096, 4096};  // every cell would be green
    psd_map_set(0, 160, 5);     // row 0: on the vertical axis
    psd_map_set(0, 4080, 5);    // row 0 above the axis' end (y = 265 < 310): still on it
    psd_map_set(50, 0, 5);      // channel 0: on the horizontal axis
    psd_map_set(299, 0, 5);     // the last row under the axis
    psd_map_set(300, 0, 5);     // beyond the axis' end
    psd_map_set(350, 16, 5);    // just above the axis
    const Frame f = render(draw_psd_map);
    EXPECT_EQ(at_point(f, 610, 20), RED);
    EXPECT_EQ(at_point(f, 610, 265), RED);
    EXPECT_EQ(at_point(f, 660, 10), RED);
    EXPECT_EQ(at_point(f, 909, 10), RED);
    EXPECT_EQ(at_point(f, 910, 10), GREEN);
    EXPECT_EQ(at_point(f, 960, 11), GREEN);
    // The axes alone: 300 points each from (610, 10), sharing the corner.
    EXPECT_EQ(count_pixels(f, 0, 0, f.width - 1, f.height - 1, RED), 599);
    EXPECT_EQ(at_point(f, 610, 309), RED);
    EXPECT_EQ(at_point(f, 610, 310), BLACK);
    EXPECT_EQ(at_point(f, 609, 10), BLACK);
}

// A map as the analysis fills it from 20000 scintillator pulses: a gamma band
// near ratio 30 and a neutron band near 80, amplitudes falling off towards
// 1.8 V, a few percent of bad pulses. Drawn with the windows set over both
// bands, it must give the plain walk's frame byte for byte.
TEST_F(PsdMapViewTest, RealisticMapMatchesThePlainWalk)
{
    std::mt19937 random(12345);
    std::exponential_distribution<float> amplitude(2.5f);
    std::normal_distribution<float> spread(0.0f, 1.0f);
    std::bernoulli_distribution neutron(0.35);
    for (int k = 0; k < PULSE_COUNT; k++) {
        const float max = 0.03f + amplitude(random);
        const float centre = neutron(random) ? 80.0f : 30.0f;
        const float width = 3.0f + 0.2f / max;  // small pulses spread more
        app.pulse_max[k] = max;
        app.pulse_ratio[k] = std::max(0.0f, centre + width * spread(random));
    }
    float largest;
    fill_psd_map(DEFAULT_MEASUREMENT_RANGE, &largest);
    app.psd_map[0][0] = 0;  // as the run leaves it: listed, but 0
    ASSERT_GT(app.psd_occupied_count, 5000);
    ASSERT_EQ(app.psd_occupied_overflow, 0);
    app.selection_windows.a = SelectionWindow{20, 160, 40, 2400};
    app.selection_windows.b = SelectionWindow{30, 100, 120, 3000};

    const Frame reference = render(draw_psd_map_plain_walk);
    const Frame fast = render(draw_psd_map);
    EXPECT_GT(lit_cells(reference), 1000);
    EXPECT_TRUE(fast.rgb == reference.rgb) << first_difference(fast, reference);
}

// Cells entered, cleared and entered again stand twice in the list, and a
// cleared cell stays listed with count 0; a list that overflows makes the
// panel walk the map. Both draw what the plain walk draws.
TEST_F(PsdMapViewTest, StaleAndOverflowedListsMatchThePlainWalk)
{
    app.selection_windows.a = SelectionWindow{0, 0, 30, 800};
    psd_map_set(10, 320, 4);
    psd_map_set(10, 320, 0);
    psd_map_set(10, 320, 7);   // listed twice now
    psd_map_set(11, 320, 2);
    psd_map_set(11, 320, 0);   // listed, count 0
    psd_map_set(12, 336, 1);
    ASSERT_EQ(app.psd_occupied_count, 4);
    EXPECT_TRUE(render(draw_psd_map).rgb == render(draw_psd_map_plain_walk).rgb);

    // More cells than pulses, so that the list overflows: even rows hold
    // shown channels, odd rows only channels that never show.
    for (int r = 0; r < 60; r++)
        for (int ch = r % 2 == 0 ? 0 : 4; ch < PSD_MAP_SIZE; ch += r % 2 == 0 ? 16 : 4)
            if (ch % 16 != 0 || r % 2 == 0)
                psd_map_set(r * 7, ch, 1 + ch % 3);
    ASSERT_EQ(app.psd_occupied_overflow, 1);
    const Frame reference = render(draw_psd_map_plain_walk);
    const Frame fast = render(draw_psd_map);
    EXPECT_TRUE(fast.rgb == reference.rgb) << first_difference(fast, reference);
    EXPECT_GT(lit_cells(fast), 3000);
}
