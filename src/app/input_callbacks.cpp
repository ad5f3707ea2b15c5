// The keyboard and mouse callbacks: settings steps with their bounds,
// analysis reruns, the file writers, the mouse read-out and window A.
// Reads psd_map; writes the analysis and view settings, selection_windows,
// cursor_row, cursor_channel, cursor_count and save_counter.
#include "app/input_callbacks.h"

#include <climits>

#include <GL/freeglut.h>

#include "analysis/analysis.h"
#include "core/psd_map.h"
#include "analysis/result_files.h"
#include "core/app_state.h"
#include "core/format.h"
#include "display/main_screen.h"
#include "input/pulse_cache.h"

// Every analysis key reruns the analysis with the settings as they now stand,
// also when a bound refused the step: the user sees a fresh run and a fresh
// pair of map files for every press.
static void rerun_analysis()
{
    analyze_pulses(app.integration_offset, app.ratio_multiplier);
}

// 'i' and 'u' raise the offset up to MAX_INTEGRATION_OFFSET, never past it.
static void raise_integration_offset(int step)
{
    if (app.integration_offset <= MAX_INTEGRATION_OFFSET - step)
        app.integration_offset += step;
    else if (app.integration_offset < MAX_INTEGRATION_OFFSET)
        app.integration_offset = MAX_INTEGRATION_OFFSET;
}

// The spectrum's y scale is the one view setting whose change is echoed on
// the console, and only when the key actually changed it.
static void set_spectrum_y_scale(int value)
{
    if (value == app.spectrum_y_scale)
        return;
    app.spectrum_y_scale = value;
    console_print("Meritko g2 y:%d\n", value);
}

// Key 'n': the fixed photon and neutron windows, the separated pulses, a
// redraw that shows the new windows, then the spectrum file.
static void write_fixed_separation()
{
    app.selection_windows.a = PHOTON_WINDOW;
    app.selection_windows.b = NEUTRON_WINDOW;
    write_separated_pulses(app.selection_windows);
    display();
    write_spectrum_file();
}

void on_keyboard(unsigned char key, int, int)
{
    switch (key) {
    case '1':
        app.integration_offset = RESET_INTEGRATION_OFFSET;
        app.ratio_multiplier = RESET_RATIO_MULTIPLIER;
        rerun_analysis();
        app.show_analysis = 1;
        break;
    case 'i':
        raise_integration_offset(OFFSET_SMALL_STEP);
        rerun_analysis();
        break;
    case 'k':
        if (app.integration_offset > 0)
            app.integration_offset -= OFFSET_SMALL_STEP;
        rerun_analysis();
        break;
    case 'u':
        raise_integration_offset(OFFSET_LARGE_STEP);
        rerun_analysis();
        break;
    case 'j':
        if (app.integration_offset > OFFSET_LARGE_STEP)
            app.integration_offset -= OFFSET_LARGE_STEP;
        rerun_analysis();
        break;
    case '0':
        // From an absolute tail start back to the same relative one.
        if (app.integration_offset > OFFSET_ABSOLUTE_STEP)
            app.integration_offset -= OFFSET_ABSOLUTE_STEP;
        rerun_analysis();
        break;
    case '9':
        // From a relative tail start to the same absolute one.
        if (app.integration_offset < OFFSET_ABSOLUTE_STEP)
            app.integration_offset += OFFSET_ABSOLUTE_STEP;
        rerun_analysis();
        break;
    case 'o':
        if (app.ratio_multiplier < MAX_RATIO_MULTIPLIER)
            app.ratio_multiplier++;
        rerun_analysis();
        break;
    case 'l':
        if (app.ratio_multiplier > MIN_RATIO_MULTIPLIER)
            app.ratio_multiplier--;
        rerun_analysis();
        break;
    case 'a':
        // No bound here: the pulse viewer wraps the number into 0..19999
        // when it draws, which the redraw below always does.
        app.viewed_pulse++;
        break;
    case 'z':
        app.viewed_pulse--;
        break;
    case 's':
        if (app.spectrum_x_scale < MAX_SPECTRUM_X_SCALE)
            app.spectrum_x_scale++;
        break;
    case 'x':
        if (app.spectrum_x_scale > MIN_SPECTRUM_X_SCALE)
            app.spectrum_x_scale--;
        break;
    case 'd':
        if (app.spectrum_y_scale < MAX_SPECTRUM_Y_SCALE)
            set_spectrum_y_scale(app.spectrum_y_scale + 1);
        break;
    case 'c':
        if (app.spectrum_y_scale > MIN_SPECTRUM_Y_SCALE)
            set_spectrum_y_scale(app.spectrum_y_scale - 1);
        break;
    case '.':
        if (app.spectrum_cursor < MAX_SPECTRUM_CURSOR)
            app.spectrum_cursor++;
        break;
    case ',':
        if (app.spectrum_cursor > MIN_SPECTRUM_CURSOR)
            app.spectrum_cursor--;
        break;
    case '\\':
        if (app.spectrum_cursor < SPECTRUM_CHANNELS - CURSOR_LARGE_STEP)
            app.spectrum_cursor += CURSOR_LARGE_STEP;
        break;
    case ';':
        if (app.spectrum_cursor > CURSOR_LARGE_STEP)
            app.spectrum_cursor -= CURSOR_LARGE_STEP;
        break;
    case 'n':
        write_fixed_separation();
        break;
    case 'm':
        save_pulse_cache();
        break;
    case 'b':
        write_spectrum_file();
        break;
    default:
        break;
    }
    display();
}

// The read-out under the pointer. Returns false, touching nothing, when the
// pointer lies outside the map area. The channels 4096..4800 at the top of
// the area lie beyond the last column of psd_map: the channel is kept as
// computed (it names the click file), and the count there is 0.
static bool read_out_pointer(int x, int y)
{
    if (x < MAP_AREA_LEFT || x > MAP_AREA_RIGHT || y < MAP_AREA_TOP || y > MAP_AREA_BOTTOM)
        return false;
    app.cursor_row = x - MAP_AREA_LEFT;
    app.cursor_channel = (MAP_AREA_BOTTOM - y) * MAP_CHANNELS_PER_PIXEL;
    app.cursor_count = psd_map_count(app.cursor_row, app.cursor_channel);
    return true;
}

void on_mouse(int button, int state, int x, int y)
{
    if (button != GLUT_LEFT_BUTTON || state != GLUT_DOWN)
        return;
    if (!read_out_pointer(x, y))
        return;
    const int save_number = app.save_counter;
    console_print("Tl0 - SAVE %d.\r\n", save_number);
    // Saturates instead of overflowing; no session clicks two billion times.
    if (app.save_counter < INT_MAX)
        app.save_counter++;
    write_click_file(save_number, app.cursor_row, app.cursor_channel, app.cursor_count);
    display();
}

void on_motion(int, int)
{
    // Dragging changes nothing: the read-out and window A stay where the
    // last passive movement left them.
    display();
}

void on_passive_motion(int x, int y)
{
    if (!read_out_pointer(x, y))
        return;
    SelectionWindow& a = app.selection_windows.a;
    a.x0 = app.cursor_row - POINTER_WINDOW_HALF_SIZE;
    a.y0 = app.cursor_channel - POINTER_WINDOW_HALF_SIZE;
    a.x1 = app.cursor_row + POINTER_WINDOW_HALF_SIZE;
    a.y1 = app.cursor_channel + POINTER_WINDOW_HALF_SIZE;
    display();
}
