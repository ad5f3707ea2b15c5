// The amplitude spectrum plot: rebuilds the channel counts from the pulse
// maxima and draws them as a green curve of column means with its axes.
// Reads: pulse_max, spectrum_x_scale, spectrum_y_scale, spectrum_cursor.
// Writes: amplitude_spectrum.
#include "display/spectrum_plot.h"

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/app_state.h"
#include "core/convert.h"
#include "core/format.h"
#include "display/layout.h"
#include "display/palette.h"
#include "display/text.h"

namespace {

// Geometry of the plot, window pixels from the bottom left, around the
// layout's origin (200, 25); the x axis ends at 460, the y axis at 285.
constexpr int TICK_LOOP_END = 260;      // ticks and labels for i = 0..259
constexpr int TICK_STEP = 32;           // a tick every 32 pixels on both axes
constexpr int LABEL_STEP = 64;          // a label every 64 pixels, none at 0
constexpr int TICK_HALF = 5;            // ticks reach 5 pixels to each side
constexpr int X_LABEL_OFFSET_X = -20;   // x label at (180 + i, 5)
constexpr int X_LABEL_Y = 5;
constexpr int Y_LABEL_X = 160;          // y label at (160, 15 + i)
constexpr int Y_LABEL_OFFSET_Y = -10;
constexpr int ZERO_LABEL_X = 180;       // "0" at (180, 5)
constexpr int ZERO_LABEL_Y = 5;
constexpr int COUNT_TITLE_X = 180;      // "Count" at (180, 295)
constexpr int COUNT_TITLE_Y = 295;
constexpr int AMPLITUDE_TITLE_X = 470;  // "Amplitude" at (470, 20)
constexpr int AMPLITUDE_TITLE_Y = 20;
constexpr int CURSOR_TOP = 281;         // cursor line from y = 25 to 281
constexpr int ARROW_SIZE = 5;           // arrowhead lines reach back 5 pixels
constexpr int READOUT_X = 350;
constexpr int POSITION_READOUT_Y = 225;  // "Pozice: %d"
constexpr int COUNT_READOUT_Y = 240;     // "Pocet impulsu: %d"

// a / b truncated toward zero, as the plot's integer divisions are. The keys
// keep every divisor in its range (never 0); should the state hold 0 anyway,
// the divisor is taken as 1 instead of dividing by zero. Formed in 64 bits
// and brought back into the int range, so no quotient overflows.
int plot_quotient(long long a, int b)
{
    const long long divisor = b == 0 ? 1 : b;
    return static_cast<int>(std::clamp(a / divisor, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
}

// i * scale for a label, kept inside the int range that "%d" prints.
int label_value(int i, int scale)
{
    const long long value = static_cast<long long>(i) * scale;
    return static_cast<int>(std::clamp(value, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
}

void draw_line(int x0, int y0, int x1, int y1)
{
    glBegin(GL_LINES);
    glVertex2i(x0, y0);
    glVertex2i(x1, y1);
    glEnd();
}

// The green curve: the first drawn column as a point, every later one as a
// line from the previous drawn column, so empty columns are bridged. All
// lines go in one glBegin/glEnd; each pair is still its own segment, so the
// pixels are those of one pair per line.
void draw_curve()
{
    const int y_scale = app.spectrum_y_scale;
    bool first = true;
    int last_x = 0, last_y = 0;
    set_colour(SPECTRUM_CURVE_COLOUR);
    for (int j = 0; j < SPECTRUM_COLUMNS; j++) {
        const int v = spectrum_column_value(j);
        if (v < 1)
            continue;
        const int x = SPECTRUM_ORIGIN_X + j;
        const int y = plot_quotient(v, y_scale) + SPECTRUM_ORIGIN_Y;
        if (first) {
            glBegin(GL_POINTS);
            glVertex2i(x, y);
            glEnd();
            glBegin(GL_LINES);
            first = false;
        } else {
            glVertex2i(last_x, last_y);
            glVertex2i(x, y);
        }
        last_x = x;
        last_y = y;
    }
    if (!first)
        glEnd();
}

void draw_ticks_and_labels()
{
    char buffer[NAME_BUFFER_SIZE];
    for (int i = 0; i < TICK_LOOP_END; i++) {
        set_colour(SPECTRUM_AXIS_COLOUR);
        if (i % TICK_STEP == 0) {
            draw_line(SPECTRUM_ORIGIN_X + i, SPECTRUM_ORIGIN_Y - TICK_HALF, SPECTRUM_ORIGIN_X + i, SPECTRUM_ORIGIN_Y + TICK_HALF);
            draw_line(SPECTRUM_ORIGIN_X - TICK_HALF, SPECTRUM_ORIGIN_Y + i, SPECTRUM_ORIGIN_X + TICK_HALF, SPECTRUM_ORIGIN_Y + i);
        }
        if (i % LABEL_STEP == 0 && i != 0) {
            format_name(buffer, "%d", label_value(i, app.spectrum_x_scale));
            draw_text(buffer, SPECTRUM_LABEL_COLOUR, SPECTRUM_ORIGIN_X + X_LABEL_OFFSET_X + i, X_LABEL_Y);
            format_name(buffer, "%d", label_value(i, app.spectrum_y_scale));
            draw_text(buffer, SPECTRUM_LABEL_COLOUR, Y_LABEL_X, SPECTRUM_ORIGIN_Y + Y_LABEL_OFFSET_Y + i);
        }
    }
}

}  // namespace

void rebuild_amplitude_spectrum()
{
    std::memset(app.amplitude_spectrum, 0, sizeof app.amplitude_spectrum);
    for (int k = 0; k < PULSE_COUNT; k++) {
        const float max = app.pulse_max[k];
        // Float comparison with the float limit; NaN fails it.
        if (!(max < AMPLITUDE_LIMIT))
            continue;
        int channel;
        if (truncate_to_int(static_cast<double>(max) * SPECTRUM_CHANNELS_PER_VOLT, &channel) && channel >= 0 &&
            channel < SPECTRUM_CHANNELS)
            app.amplitude_spectrum[channel]++;
    }
}

int spectrum_column_value(int column)
{
    const long long n = app.spectrum_x_scale;
    const long long first = std::max(static_cast<long long>(column) * n, 0LL);
    const long long last = std::min(static_cast<long long>(column) * n + n - 1, static_cast<long long>(SPECTRUM_CHANNELS - 1));
    long long sum = 0;
    long long filled = 0;
    for (long long ch = first; ch <= last; ch++) {
        const int count = app.amplitude_spectrum[ch];
        if (count > 0) {
            sum += count;
            filled++;
        }
    }
    return filled == 0 ? 0 : static_cast<int>(sum / filled);
}

int spectrum_cursor_count(int cursor)
{
    return app.amplitude_spectrum[std::clamp(cursor, 0, SPECTRUM_CHANNELS - 1)];
}

void draw_spectrum_plot()
{
    const int cursor = app.spectrum_cursor;
    char buffer[NAME_BUFFER_SIZE];

    rebuild_amplitude_spectrum();
    draw_curve();

    set_colour(SPECTRUM_AXIS_COLOUR);
    glBegin(GL_LINES);
    glVertex2i(SPECTRUM_ORIGIN_X, SPECTRUM_ORIGIN_Y);
    glVertex2i(SPECTRUM_ORIGIN_X + SPECTRUM_AXIS_LENGTH, SPECTRUM_ORIGIN_Y);
    glVertex2i(SPECTRUM_ORIGIN_X, SPECTRUM_ORIGIN_Y);
    glVertex2i(SPECTRUM_ORIGIN_X, SPECTRUM_ORIGIN_Y + SPECTRUM_AXIS_LENGTH);
    glEnd();

    draw_ticks_and_labels();

    draw_text("0", SPECTRUM_LABEL_COLOUR, ZERO_LABEL_X, ZERO_LABEL_Y);
    draw_text("Count", SPECTRUM_TITLE_COLOUR, COUNT_TITLE_X, COUNT_TITLE_Y);
    draw_text("Amplitude", SPECTRUM_TITLE_COLOUR, AMPLITUDE_TITLE_X, AMPLITUDE_TITLE_Y);

    // No colour of its own: the line takes the white the "Amplitude" title
    // left current. Not clamped to the plot: a far cursor stands beyond the
    // axis, as the user has always seen it.
    const long long cursor_x = static_cast<long long>(plot_quotient(cursor, app.spectrum_x_scale)) + SPECTRUM_ORIGIN_X;
    const int x = static_cast<int>(std::min(cursor_x, static_cast<long long>(INT_MAX)));
    draw_line(x, SPECTRUM_ORIGIN_Y, x, CURSOR_TOP);

    set_colour(SPECTRUM_AXIS_COLOUR);
    const int x_end = SPECTRUM_ORIGIN_X + SPECTRUM_AXIS_LENGTH;
    const int y_end = SPECTRUM_ORIGIN_Y + SPECTRUM_AXIS_LENGTH;
    glBegin(GL_LINES);
    glVertex2i(x_end - ARROW_SIZE, SPECTRUM_ORIGIN_Y - ARROW_SIZE);
    glVertex2i(x_end, SPECTRUM_ORIGIN_Y);
    glVertex2i(x_end - ARROW_SIZE, SPECTRUM_ORIGIN_Y + ARROW_SIZE);
    glVertex2i(x_end, SPECTRUM_ORIGIN_Y);
    glVertex2i(SPECTRUM_ORIGIN_X - ARROW_SIZE, y_end - ARROW_SIZE);
    glVertex2i(SPECTRUM_ORIGIN_X, y_end);
    glVertex2i(SPECTRUM_ORIGIN_X + ARROW_SIZE, y_end - ARROW_SIZE);
    glVertex2i(SPECTRUM_ORIGIN_X, y_end);
    glEnd();

    format_name(buffer, "Pozice: %d", cursor);
    draw_text(buffer, SPECTRUM_READOUT_COLOUR, READOUT_X, POSITION_READOUT_Y);
    format_name(buffer, "Pocet impulsu: %d", spectrum_cursor_count(cursor));
    draw_text(buffer, SPECTRUM_READOUT_COLOUR, READOUT_X, COUNT_READOUT_Y);
}
