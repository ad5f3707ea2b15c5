// The PSD map drawn the obvious way, visiting all 16.7 M cells and wrapping
// each point in a glBegin/glEnd pair of its own: the baseline of the display
// and start-up benchmarks. Reads psd_map and selection_windows.
#pragma once

#include <GL/gl.h>

#include "core/app_state.h"

// The baseline: the map drawn as it was first written, visiting every cell
// and wrapping each point in a glBegin/glEnd pair of its own.
inline void draw_psd_map_plain_walk()
{
    const SelectionWindow& a = app.selection_windows.a;
    const SelectionWindow& b = app.selection_windows.b;
    for (int r = 0; r < PSD_MAP_SIZE; r++) {
        for (int ch = 0; ch < PSD_MAP_SIZE; ch++) {
            if (app.psd_map[r][ch] > 0 && ch % 16 == 0) {
                if (a.x0 < r && r < a.x1 && a.y0 < ch && ch < a.y1)
                    glColor3f(1.0f, 0.0f, 0.0f);
                else if (b.x0 < r && r < b.x1 && b.y0 < ch && ch < b.y1)
                    glColor3f(0.0f, 1.0f, 0.0f);
                else
                    glColor3f(0.9f, 0.8f, 0.7f);
                glBegin(GL_POINTS);
                glVertex2i(r + 610, ch / 16 + 10);
                glEnd();
            }
        }
    }
    for (int i = 0; i < 300; i++) {
        glColor3f(1.0f, 0.0f, 0.0f);
        glBegin(GL_POINTS);
        glVertex2i(i + 610, 10);
        glVertex2i(610, i + 10);
        glEnd();
    }
}
