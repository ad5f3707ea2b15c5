// The PSD map panel on the right of the window: one point per shown cell
// (channels that are multiples of 16, count above 0) at x = row + 610,
// y = channel / 16 + 10, red inside window A, else green inside window B,
// else beige; then red axes of points over the cells.
// Reads: psd_map (through its occupied list), selection_windows.
// Writes nothing.
#pragma once

// Draws the panel. Visits only the occupied cells the analysis lists (or,
// when that list overflowed, the channels that can show) and sends every
// point in one glBegin/glEnd with a colour per vertex: the same pixels as a
// walk of the whole map with one glBegin/glEnd per point.
void draw_psd_map();
