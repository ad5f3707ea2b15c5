// The keyboard and mouse callbacks of the window.
// on_keyboard steps the analysis settings (integration_offset,
// ratio_multiplier, show_analysis) and reruns the analysis, steps the view
// settings (spectrum_x_scale, spectrum_y_scale, spectrum_cursor,
// viewed_pulse) and starts the file writers; key 'n' writes both selection
// windows. on_mouse and on_passive_motion read psd_map and write the mouse
// read-out (cursor_row, cursor_channel, cursor_count); on_mouse also advances
// save_counter and writes a click file, on_passive_motion moves window A.
// Every handler that acts ends with a direct call of display.
#pragma once

#include "core/app_state.h"
#include "display/layout.h"

// The PSD map area the pointer reads out is the one the map is drawn in:
// MAP_AREA_LEFT .. MAP_AREA_BOTTOM of the layout.
// Window A spans this far on each side of the pointer, in rows and channels.
constexpr int POINTER_WINDOW_HALF_SIZE = 16;

// The windows key 'n' sets before writing the separated pulses: A takes rows
// 1..79, B rows 91..119, both separation amplitudes 121..129.
constexpr SelectionWindow PHOTON_WINDOW = {0, 120, 80, 130};
constexpr SelectionWindow NEUTRON_WINDOW = {90, 120, 120, 130};

// What key '1' sets: the start-up offset with a multiplier of 1.
constexpr int RESET_INTEGRATION_OFFSET = START_INTEGRATION_OFFSET;
constexpr int RESET_RATIO_MULTIPLIER = 1;

// Steps and bounds of the keys. The decreasing steps act only while the value
// is larger than the step, so they never reach 0 from above.
constexpr int OFFSET_SMALL_STEP = 1;                 // 'i', 'k'
constexpr int OFFSET_LARGE_STEP = 10;                // 'u', 'j'
constexpr int OFFSET_ABSOLUTE_STEP = ABSOLUTE_OFFSET_BASE;  // '9', '0'
// The bounds (MIN_RATIO_MULTIPLIER, ...) are the state's, in core/app_state.h.
constexpr int CURSOR_LARGE_STEP = 20;                       // backslash, ';'

// GLUT keyboard callback: key is the character; the pointer is not used.
// Any key not in the table (upper-case letters included) only redraws.
void on_keyboard(unsigned char key, int x, int y);
// GLUT mouse-button callback: a left press over the map area prints
// "Tl0 - SAVE %d.", advances save_counter and writes a click file. Any other
// button, a release or a press outside the area does nothing, not even a redraw.
void on_mouse(int button, int state, int x, int y);
// GLUT motion callback (a button held): only redraws.
void on_motion(int x, int y);
// GLUT passive-motion callback: over the map area, the read-out and window A
// follow the pointer; outside it nothing happens.
void on_passive_motion(int x, int y);
