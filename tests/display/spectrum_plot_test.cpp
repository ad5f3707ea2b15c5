// The amplitude spectrum plot, drawn for real and read back: the channel of
// a pulse, the column means, the curve across empty columns, the axes, ticks
// and labels at several scales, the cursor line and the two read-outs, and a
// state outside its ranges drawn without reading outside the arrays.
#include <GL/gl.h>

#include <climits>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "display/spectrum_plot.h"
#include "display/text.h"
#include "support/gl_support.h"

using SpectrumPlotTest = GlTest;

namespace {

constexpr float BAD_PULSE = 5.0f;  // above the limit: in no channel

// Every pulse bad, then `count` pulses at each given maximum.
void set_maxima(std::initializer_list<std::pair<float, int>> maxima)
{
    for (float& m : app.pulse_max)
        m = BAD_PULSE;
    int k = 0;
    for (const auto& [volts, count] : maxima)
        for (int i = 0; i < count; i++)
            app.pulse_max[k++] = volts;
}

// The maximum that lands in `channel`: channel / 2048 V is exact in float.
float volts_of(int channel)
{
    return static_cast<float>(channel) / 2048.0f;
}

Frame render_plot()
{
    clear_window();
    draw_spectrum_plot();
    return grab_frame();
}

Rgb at_point(const Frame& f, int x, int y)
{
    return pixel_at(f, point_pixel(x, y));
}
// The pixel of a vertical line at x, at height y on it.
Rgb on_vertical(const Frame& f, int x, int y)
{
    return pixel_at(f, vertical_line_column(x), vertical_line_row(y));
}
// The pixel of a horizontal line at y, at column x on it.
Rgb on_horizontal(const Frame& f, int x, int y)
{
    return pixel_at(f, horizontal_line_column(x), horizontal_line_row(y));
}

int green_pixels(const Frame& f)
{
    return count_pixels(f, 0, 0, f.width - 1, f.height - 1, GREEN);
}

}  // namespace

TEST_F(SpectrumPlotTest, ChannelOfAPulse)
{
    struct Case {
        float volts;
        int channel;  // -1: counted nowhere
        const char* why;
    };
    const Case cases[] = {
        {0.5f, 1024, "0.5 V"},
        {1.0f, 2048, "1.0 V"},
        {-0.0001f, 0, "just below 0 truncates to channel 0"},
        {-0.001f, -1, "-0.001 V gives channel -2"},
        {AMPLITUDE_LIMIT, -1, "the float limit itself is bad"},
        {std::nextafter(AMPLITUDE_LIMIT, 0.0f), 3686, "the float below the limit counts"},
        {std::nanf(""), -1, "a maximum that is not a number"},
        {-100.0f, -1, "a pulse with no sample above -100 V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        reset_app_state();
        set_maxima({{c.volts, 1}});
        app.spectrum_x_scale = 16;  // all 4096 channels on the plot
        app.spectrum_y_scale = 1;
        const Frame f = render_plot();

        int total = 0;
        for (int count : app.amplitude_spectrum)
            total += count;
        EXPECT_EQ(total, c.channel >= 0 ? 1 : 0);
        if (c.channel >= 0) {
            EXPECT_EQ(app.amplitude_spectrum[c.channel], 1);
            // Column channel / 16 with value 1: one point one pixel above the axis.
            EXPECT_EQ(at_point(f, 200 + c.channel / 16, 26), GREEN);
            EXPECT_EQ(green_pixels(f), 1);
        } else {
            EXPECT_EQ(green_pixels(f), 0);
        }
    }
}

TEST_F(SpectrumPlotTest, ColumnIsTheMeanOfItsNonEmptyChannels)
{
    struct Case {
        int counts[4];  // channels 40..43: column 10 at scale 4
        int y_scale;
        int value;
        int y;  // 0: nothing drawn
    };
    const Case cases[] = {
        {{8, 0, 0, 0}, 1, 8, 33},
        {{3, 4, 0, 0}, 1, 3, 28},   // 7 / 2, truncated
        {{0, 0, 0, 5}, 1, 5, 30},
        {{2, 2, 2, 3}, 1, 2, 27},
        {{1, 2, 0, 0}, 1, 1, 26},
        {{0, 0, 0, 0}, 1, 0, 0},    // no column, no point
        {{40, 0, 0, 0}, 16, 40, 27},
        {{15, 0, 0, 0}, 16, 15, 25},  // below one pixel: on the axis line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counts[0] << "," << c.counts[1] << "," << c.counts[2] << ","
                                        << c.counts[3] << " / " << c.y_scale);
        reset_app_state();
        set_maxima({{volts_of(40), c.counts[0]},
                    {volts_of(41), c.counts[1]},
                    {volts_of(42), c.counts[2]},
                    {volts_of(43), c.counts[3]}});
        app.spectrum_y_scale = c.y_scale;
        const Frame f = render_plot();
        EXPECT_EQ(spectrum_column_value(10), c.value);
        if (c.y == 0) {
            EXPECT_EQ(green_pixels(f), 0);
        } else {
            // A single drawn column is one point, not a line.
            EXPECT_EQ(at_point(f, 210, c.y), GREEN);
            EXPECT_EQ(green_pixels(f), 1);
        }
    }
}

TEST_F(SpectrumPlotTest, CurveBridgesEmptyColumns)
{
    // Column 10 at 10 counts and column 20 at 30, nothing between.
    set_maxima({{volts_of(40), 10}, {volts_of(80), 30}});
    app.spectrum_y_scale = 1;
    const Frame f = render_plot();
    EXPECT_EQ(at_point(f, 210, 35), GREEN);
    const Pixel start = point_pixel(210, 35);
    const Pixel end = point_pixel(220, 55);
    for (int x = start.x + 1; x < end.x; x++) {
        EXPECT_GT(count_pixels(f, x, start.y, x, end.y, GREEN), 0) << "gap at column " << x;
        EXPECT_EQ(count_pixels(f, x, 0, x, start.y - 1, GREEN), 0) << "the curve drops at column " << x;
    }
    // Nothing green right of column 20.
    EXPECT_EQ(count_pixels(f, end.x + 1, 0, f.width - 1, f.height - 1, GREEN), 0);
}

TEST_F(SpectrumPlotTest, AxesTicksLabelsAndCursorFollowTheScales)
{
    struct Case {
        int x_scale, y_scale, cursor;
        int cursor_x;  // cursor / x_scale + 200
    };
    const Case cases[] = {
        {4, 16, 100, 225},  // the start values
        {16, 32, 100, 206},
        {1, 1, 100, 300},
        {7, 3, 100, 214},
        {4, 16, 1044, 461},  // right of the axis' end: not clamped
        {4, 16, 1640, 610},  // where the PSD map begins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scales " << c.x_scale << " and " << c.y_scale << ", cursor " << c.cursor);
        reset_app_state();
        set_maxima({});
        app.spectrum_x_scale = c.x_scale;
        app.spectrum_y_scale = c.y_scale;
        app.spectrum_cursor = c.cursor;
        const Frame f = render_plot();

        // Labels name the first channel under an x tick and the count at the
        // height of a y tick.
        EXPECT_TRUE(text_drawn(f, "0", 180, 5, TEXT_RED));
        EXPECT_TRUE(text_drawn(f, "Count", 180, 295, WHITE));
        EXPECT_TRUE(text_drawn(f, "Amplitude", 470, 20, WHITE));
        for (int i = 64; i <= 256; i += 64) {
            EXPECT_TRUE(text_drawn(f, std::to_string(i * c.x_scale).c_str(), 180 + i, 5, TEXT_RED));
            EXPECT_TRUE(text_drawn(f, std::to_string(i * c.y_scale).c_str(), 160, 15 + i, TEXT_RED));
        }

        // Axes from (200, 25), 260 long, and their arrowheads.
        for (int x = 200; x < 460; x++)
            EXPECT_EQ(on_horizontal(f, x, 25), RED) << x;
        for (int y = 25; y < 285; y++)
            EXPECT_EQ(on_vertical(f, 200, y), RED) << y;
        EXPECT_EQ(on_horizontal(f, 460, 25), BLACK);
        EXPECT_EQ(on_vertical(f, 200, 285), BLACK);
        EXPECT_EQ(at_point(f, 455, 20), RED);  // (455, 20)-(460, 25)
        EXPECT_EQ(at_point(f, 195, 280), RED);  // (195, 280)-(200, 285)

        // Ticks every 32 pixels, none between.
        for (int i = 0; i <= 256; i += 32) {
            for (int y = 20; y < 30; y++)
                EXPECT_EQ(on_vertical(f, 200 + i, y), RED) << "x tick " << i;
            for (int x = 195; x < 205; x++)
                EXPECT_EQ(on_horizontal(f, x, 25 + i), RED) << "y tick " << i;
            EXPECT_EQ(on_horizontal(f, 194, 25 + i), BLACK);
            if (i < 256) {  // past the last tick stand the titles
                EXPECT_EQ(on_vertical(f, 200 + i + 16, 22), BLACK);
                EXPECT_EQ(on_horizontal(f, 196, 25 + i + 16), BLACK);
            }
        }

        // The cursor line, white, from y = 25 up to 281.
        for (int y = 25; y < 281; y++)
            EXPECT_EQ(on_vertical(f, c.cursor_x, y), WHITE) << y;
        EXPECT_EQ(on_vertical(f, c.cursor_x, 281), BLACK);
        EXPECT_EQ(on_vertical(f, c.cursor_x + 1, 150), BLACK);
        EXPECT_EQ(on_vertical(f, c.cursor_x - 1, 150), BLACK);
    }
}

TEST_F(SpectrumPlotTest, ReadOutsShowTheCursorAndItsCount)
{
    struct Case {
        int x_scale, cursor, count;
    };
    const Case cases[] = {
        {4, 100, 7},  // the start values
        {16, 1024, 0},
        {16, 2048, 12},
        {1, 3686, 4},  // the highest channel a good pulse reaches; not on the plot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cursor " << c.cursor);
        reset_app_state();
        set_maxima({{volts_of(c.cursor), c.count}, {volts_of(c.cursor + 1), 50}});
        app.spectrum_x_scale = c.x_scale;
        app.spectrum_cursor = c.cursor;
        const Frame f = render_plot();
        const std::string position = "Pozice: " + std::to_string(c.cursor);
        const std::string count = "Pocet impulsu: " + std::to_string(c.count);
        EXPECT_TRUE(text_drawn(f, position.c_str(), 350, 225, WHITE));
        EXPECT_TRUE(text_drawn(f, count.c_str(), 350, 240, WHITE));
    }
}

// The keys keep the three view settings in range; the drawing must still
// stay inside amplitude_spectrum and divide by no zero whatever they hold.
// The read-out's read is clamped to the channels; the drawn positions are not.
TEST_F(SpectrumPlotTest, SettingsOutsideTheirRangesReadNothingOutside)
{
    // No good pulse reaches beyond channel 3686: the counts are set by hand.
    app.amplitude_spectrum[0] = 2;
    app.amplitude_spectrum[4000] = 3;
    app.amplitude_spectrum[4095] = 5;
    EXPECT_EQ(spectrum_cursor_count(4095), 5);
    EXPECT_EQ(spectrum_cursor_count(4096), 5);
    EXPECT_EQ(spectrum_cursor_count(INT_MAX), 5);
    EXPECT_EQ(spectrum_cursor_count(-1), 2);
    EXPECT_EQ(spectrum_cursor_count(INT_MIN), 2);

    struct Scale {
        int x_scale, column, value;
    };
    const Scale scales[] = {
        {17, 255, 0},         // 4335..4351: all beyond the last channel
        {17, 240, 5},         // 4080..4096: only 4095 is read
        {1000, 4, 4},         // 4000..4095 only: (3 + 5) / 2
        {INT_MAX, 1, 0},      // far beyond
        {0, 0, 0},            // an empty group
        {-3, 2, 0},
        {INT_MIN, 255, 0},
    };
    for (const Scale& s : scales) {
        app.spectrum_x_scale = s.x_scale;
        EXPECT_EQ(spectrum_column_value(s.column), s.value) << s.x_scale << " column " << s.column;
    }

    const int cursors[] = {0, -5, 4096, INT_MAX, INT_MIN};
    const int x_scales[] = {0, -1, 17, INT_MAX, INT_MIN};
    const int y_scales[] = {0, -1, 33, INT_MAX, INT_MIN};
    for (int cursor : cursors)
        for (int i = 0; i < 5; i++) {
            app.spectrum_cursor = cursor;
            app.spectrum_x_scale = x_scales[i];
            app.spectrum_y_scale = y_scales[i];
            const Frame f = render_plot();
            EXPECT_EQ(on_horizontal(f, 459, 25), RED);  // drawn to the end
        }
    // The read-out of a cursor beyond the last channel shows its own number
    // and the count of channel 4095.
    app.spectrum_x_scale = 4;
    app.spectrum_y_scale = 16;
    app.spectrum_cursor = 5000;
    const Frame f = render_plot();
    EXPECT_TRUE(text_drawn(f, "Pozice: 5000", 350, 225, WHITE));
    EXPECT_TRUE(text_drawn(f, "Pocet impulsu: 0", 350, 240, WHITE));
}
