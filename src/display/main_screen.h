// The whole window: key help, status texts, pulse viewer, spectrum plot, PSD
// map and mouse read-out, redrawn from AppState on every call; nothing is
// kept between frames.
// Reads integration_offset, ratio_multiplier, show_analysis, viewed_pulse,
// the per-pulse results, PulseStore and cursor_row/channel/count; writes
// viewed_pulse (its wrap into 0..19999) and frames_drawn.
#pragma once

#include "display/layout.h"

// The full redraw: GLUT's display callback and the handlers' redraw. Clears
// the window, draws every region and ends with glFlush (single-buffered).
void display();

// The pulse viewer in the bottom-left corner: pulse viewed_pulse (wrapped
// first: below 0 becomes 19999, above 19999 becomes 0, and is stored back)
// at one pixel per sample and 100 pixels per volt, its maximum marker (red)
// and integration-start marker (green), the axes and six texts. Called by
// display. Reads viewed_pulse, pulse_max_index, pulse_max, pulse_min,
// integration_offset and PulseStore; writes viewed_pulse.
void draw_pulse_viewer();

// GLUT reshape callback, and the projection of every off-screen picture:
// one unit per pixel, origin at the bottom left.
void on_reshape(int width, int height);
