// The PSD map panel: a scatter of the shown cells of psd_map coloured by the
// selection windows, with red axes drawn over them.
// Reads: psd_map, psd_occupied, psd_occupied_count, psd_occupied_overflow,
// selection_windows. Writes nothing.
#include "display/psd_map_view.h"

#include <GL/gl.h>

#include <algorithm>

#include "core/app_state.h"
#include "display/layout.h"
#include "display/palette.h"

namespace {

// The panel's geometry is the layout's (MAP_ORIGIN_X, ...), which the mouse
// read-out shares.
constexpr int MAP_CELLS = PSD_MAP_SIZE * PSD_MAP_SIZE;

// Strict on all four sides: a cell on a border line is outside.
bool inside(const SelectionWindow& w, int row, int channel)
{
    return w.x0 < row && row < w.x1 && w.y0 < channel && channel < w.y1;
}

// One shown cell, inside the caller's glBegin(GL_POINTS). Window A is tested
// first, so a cell inside both windows is red.
void put_cell(int row, int channel)
{
    if (inside(app.selection_windows.a, row, channel))
        set_colour(MAP_WINDOW_A_COLOUR);
    else if (inside(app.selection_windows.b, row, channel))
        set_colour(MAP_WINDOW_B_COLOUR);
    else
        set_colour(MAP_CELL_COLOUR);
    glVertex2i(row + MAP_ORIGIN_X, channel / MAP_CHANNELS_PER_PIXEL + MAP_ORIGIN_Y);
}

}  // namespace

void draw_psd_map()
{
    glBegin(GL_POINTS);
    if (!app.psd_occupied_overflow) {
        // The list names every cell with a nonzero count. Shown cells never
        // share a pixel, so the order of the list does not matter, and a
        // cell listed twice only lights its pixel twice in the same colour.
        const int listed = std::clamp(app.psd_occupied_count, 0, PSD_OCCUPIED_CAPACITY);
        for (int i = 0; i < listed; i++) {
            const int cell = app.psd_occupied[i];
            if (cell < 0 || cell >= MAP_CELLS)
                continue;
            const int row = cell / PSD_MAP_SIZE;
            const int channel = cell % PSD_MAP_SIZE;
            if (channel % MAP_CHANNELS_PER_PIXEL == 0 && app.psd_map[row][channel] > 0)
                put_cell(row, channel);
        }
    } else {
        // More cells than the list holds: walk the channels that can show.
        // Rows beyond the window's right edge are sent too; OpenGL clips
        // them, and a wider window shows them.
        for (int row = 0; row < PSD_MAP_SIZE; row++)
            for (int channel = 0; channel < PSD_MAP_SIZE; channel += MAP_CHANNELS_PER_PIXEL)
                if (app.psd_map[row][channel] > 0)
                    put_cell(row, channel);
    }
    // The axes go last, over the cells of row 0 and channel 0.
    set_colour(MAP_AXIS_COLOUR);
    for (int i = 0; i < MAP_AXIS_LENGTH; i++) {
        glVertex2i(i + MAP_ORIGIN_X, MAP_ORIGIN_Y);
        glVertex2i(MAP_ORIGIN_X, i + MAP_ORIGIN_Y);
    }
    glEnd();
}
