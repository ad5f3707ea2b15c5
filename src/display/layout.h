// The window's areas, in pixels from its bottom-left corner (the projection
// on_reshape sets), and the PSD map area as the mouse finds it. The drawing
// code and the mouse read-out both take them from here.
// Reads and writes no AppState field.
#pragma once

#include "core/app_state.h"

constexpr int WINDOW_WIDTH = 1024;
constexpr int WINDOW_HEIGHT = 600;

// The key help list on the left, top line first, and the status texts.
constexpr int HELP_X = 5;
constexpr int HELP_TOP_Y = 580;
constexpr int STATUS_X = 600;

// The pulse viewer sits in the bottom-left corner, at the origin.

// The spectrum plot: both axes start at the origin; data columns x =
// 200..455; the axes are 260 pixels long.
constexpr int SPECTRUM_ORIGIN_X = 200;
constexpr int SPECTRUM_ORIGIN_Y = 25;
constexpr int SPECTRUM_COLUMNS = 256;
constexpr int SPECTRUM_AXIS_LENGTH = 260;

// The PSD map: row r at x = MAP_ORIGIN_X + r, channel ch at
// y = MAP_ORIGIN_Y + ch / MAP_CHANNELS_PER_PIXEL (one channel in 16 shows);
// axes of MAP_AXIS_LENGTH points. The mouse read-out stands above it.
constexpr int MAP_ORIGIN_X = 610;
constexpr int MAP_ORIGIN_Y = 10;
constexpr int MAP_CHANNELS_PER_PIXEL = 16;
constexpr int MAP_AXIS_LENGTH = 300;
constexpr int MAP_READOUT_X = 700;

// The same area in GLUT mouse coordinates (y from the top edge of a window
// of its start-up height), edges inclusive. Row = x - left, channel =
// (bottom - y) * MAP_CHANNELS_PER_PIXEL: rows 0..300, channels 0..4800.
constexpr int MAP_AREA_LEFT = MAP_ORIGIN_X;
constexpr int MAP_AREA_RIGHT = MAP_ORIGIN_X + MAP_AXIS_LENGTH;
constexpr int MAP_AREA_BOTTOM = WINDOW_HEIGHT - MAP_ORIGIN_Y;
constexpr int MAP_AREA_TOP = MAP_AREA_BOTTOM - MAP_AXIS_LENGTH;
static_assert(MAP_AREA_RIGHT - MAP_AREA_LEFT == MAX_CURSOR_ROW &&
                  (MAP_AREA_BOTTOM - MAP_AREA_TOP) * MAP_CHANNELS_PER_PIXEL == MAX_CURSOR_CHANNEL &&
                  MAP_CHANNELS_PER_PIXEL == CURSOR_CHANNEL_STEP,
              "the mouse read-out reaches as far as the state allows");
