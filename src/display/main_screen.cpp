// The whole window (display) and the pulse viewer (draw_pulse_viewer).
// Reads the analysis settings, show_analysis, the per-pulse results,
// PulseStore and the mouse read-out; writes viewed_pulse and frames_drawn.
#include "display/main_screen.h"

#include <GL/gl.h>

#include <cstdint>

#include "core/app_state.h"
#include "core/convert.h"
#include "core/format.h"
#include "display/psd_map_view.h"
#include "display/spectrum_plot.h"
#include "display/layout.h"
#include "display/palette.h"
#include "display/text.h"

namespace {

// Layout of the window, in pixels from the bottom-left corner.
constexpr int LINE_SPACING = 15;  // between text lines of one column

// The key help list, top line first; the empty line leaves a gap.
constexpr const char* HELP_LINES[] = {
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

// Status texts; the row at 550 stays empty.
constexpr int STATUS_OFFSET_Y = 580;
constexpr int STATUS_MULTIPLIER_Y = 565;
constexpr int STATUS_LIMIT_Y = 535;
constexpr int STATUS_SAMPLES_Y = 520;
constexpr int STATUS_PULSES_Y = 505;

// Mouse read-out over the PSD map.
constexpr int READOUT_POSITION_Y = 300;
constexpr int READOUT_COUNT_Y = 315;

// Pulse viewer: one pixel per sample across, VIEWER_PIXELS_PER_VOLT up.
constexpr double VIEWER_PIXELS_PER_VOLT = 100.0;
constexpr int VIEWER_MARKER_HEIGHT = 100;  // both markers run from y = 0 to here
constexpr int VIEWER_AXIS_LENGTH = 100;    // points per axis, from the origin
constexpr int VIEWER_TEXT_X = 0;
constexpr int VIEWER_PULSE_Y = 215;
constexpr int VIEWER_MAX_Y = 200;
constexpr int VIEWER_MIN_Y = 185;
constexpr int VIEWER_MEAN_Y = 170;
constexpr int VIEWER_INDEX_Y = 155;
constexpr int VIEWER_INDEX_AGAIN_Y = 140;

// A vertical line from (x, 0) to (x, height). The x of a marker is an index
// plus an offset, which a stored value can push past the int range: such a
// line would lie far outside the window, so it is left out.
void vertical_marker(std::int64_t x, Colour c)
{
    if (x < INT32_MIN || x > INT32_MAX)
        return;
    set_colour(c);
    glBegin(GL_LINES);
    glVertex2i(static_cast<int>(x), 0);
    glVertex2i(static_cast<int>(x), VIEWER_MARKER_HEIGHT);
    glEnd();
}

// Mean sample index of the maxima over all pulses, truncated. The sum is kept
// in 32 bits as the display always has; indices of -1..99 cannot overflow it,
// and unsigned arithmetic keeps even a corrupt index free of undefined
// behaviour (it wraps instead).
int mean_max_index()
{
    std::uint32_t sum = 0;
    for (int p = 0; p < PULSE_COUNT; ++p)
        sum += static_cast<std::uint32_t>(app.pulse_max_index[p]);
    return static_cast<std::int32_t>(sum) / PULSE_COUNT;
}

void draw_help_list()
{
    int y = HELP_TOP_Y;
    for (const char* line : HELP_LINES) {
        draw_text(line, HELP_TEXT_COLOUR, HELP_X, y);
        y -= LINE_SPACING;
    }
}

void draw_status_texts()
{
    char buffer[NAME_BUFFER_SIZE];
    format_name(buffer, "Integrace od bodu za maximem: %d", app.integration_offset);
    draw_text(buffer, SETTING_TEXT_COLOUR, STATUS_X, STATUS_OFFSET_Y);
    format_name(buffer, "Nasobeni pomeru konstantou: %d", app.ratio_multiplier);
    draw_text(buffer, SETTING_TEXT_COLOUR, STATUS_X, STATUS_MULTIPLIER_Y);
    format_name(buffer, "Filtrace: %.2f V", static_cast<double>(AMPLITUDE_LIMIT));
    draw_text(buffer, FIXED_TEXT_COLOUR, STATUS_X, STATUS_LIMIT_Y);
    format_name(buffer, "Pocet vzorku: %d/impuls", SAMPLES_PER_PULSE);
    draw_text(buffer, FIXED_TEXT_COLOUR, STATUS_X, STATUS_SAMPLES_Y);
    format_name(buffer, "Pocet impuzlu: %d", PULSE_COUNT);
    draw_text(buffer, FIXED_TEXT_COLOUR, STATUS_X, STATUS_PULSES_Y);
}

void draw_mouse_readout()
{
    char buffer[NAME_BUFFER_SIZE];
    format_name(buffer, "Pozice mys: %d,%d", app.cursor_row, app.cursor_channel);
    draw_text(buffer, MAP_READOUT_COLOUR, MAP_READOUT_X, READOUT_POSITION_Y);
    format_name(buffer, "Pocet impulsu: %d", app.cursor_count);
    draw_text(buffer, MAP_READOUT_COLOUR, MAP_READOUT_X, READOUT_COUNT_Y);
}

}  // namespace

void draw_pulse_viewer()
{
    const int mean = mean_max_index();

    if (app.viewed_pulse < 0)
        app.viewed_pulse = PULSE_COUNT - 1;
    else if (app.viewed_pulse > PULSE_COUNT - 1)
        app.viewed_pulse = 0;
    const int p = app.viewed_pulse;
    const int m = app.pulse_max_index[p];
    const float* samples = &app.PulseStore[p * SAMPLES_PER_PULSE];

    // The maximum marker stands one pixel right of the sample that holds it.
    vertical_marker(std::int64_t{m} + 1, MAX_MARKER_COLOUR);

    set_colour(PULSE_COLOUR);
    glBegin(GL_POINTS);
    for (int i = 0; i < SAMPLES_PER_PULSE; ++i) {
        // A sample too large (or not finite) for an int height would be far
        // outside the window anyway: it is left out.
        int y;
        if (truncate_to_int(static_cast<double>(samples[i]) * VIEWER_PIXELS_PER_VOLT, &y))
            glVertex2i(i, y);
    }
    glEnd();

    // Integration start: absolute from 1000 on, else relative to the maximum.
    const std::int64_t start = app.integration_offset >= ABSOLUTE_OFFSET_BASE
                                   ? std::int64_t{app.integration_offset} - ABSOLUTE_OFFSET_BASE
                                   : std::int64_t{m} + app.integration_offset;
    vertical_marker(start, TAIL_START_COLOUR);

    set_colour(PULSE_COLOUR);
    glBegin(GL_POINTS);
    for (int i = 0; i < VIEWER_AXIS_LENGTH; ++i) {
        glVertex2i(i, 0);
        glVertex2i(0, i);
    }
    glEnd();

    char buffer[NAME_BUFFER_SIZE];
    format_name(buffer, "Max kanal: %d", m);
    draw_text(buffer, VIEWER_LABEL_COLOUR, VIEWER_TEXT_X, VIEWER_INDEX_Y);
    format_name(buffer, "Max kanal v.: %d", m);
    draw_text(buffer, VIEWER_LABEL_COLOUR, VIEWER_TEXT_X, VIEWER_INDEX_AGAIN_Y);
    format_name(buffer, "Vlna: %d", p);
    draw_text(buffer, VIEWER_LABEL_COLOUR, VIEWER_TEXT_X, VIEWER_PULSE_Y);
    format_name(buffer, "Max: %f", static_cast<double>(app.pulse_max[p]));
    draw_text(buffer, VIEWER_LABEL_COLOUR, VIEWER_TEXT_X, VIEWER_MAX_Y);
    format_name(buffer, "Min: %f", static_cast<double>(app.pulse_min[p]));
    draw_text(buffer, VIEWER_LABEL_COLOUR, VIEWER_TEXT_X, VIEWER_MIN_Y);
    format_name(buffer, "Prumer: %ld", static_cast<long>(mean));
    draw_text(buffer, VIEWER_LABEL_COLOUR, VIEWER_TEXT_X, VIEWER_MEAN_Y);
}

void display()
{
#ifndef NDEBUG
    // Debug and test builds: a handler that broke the state stops here, at
    // the frame that would show it.
    check_app_state();
#endif
    app.frames_drawn++;
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_help_list();
    draw_status_texts();
    draw_pulse_viewer();
    if (app.show_analysis != 0) {
        draw_spectrum_plot();
        draw_psd_map();
    }
    draw_mouse_readout();
    glFlush();
}

void on_reshape(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
}
