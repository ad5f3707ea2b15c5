// The window's colours, named by what they mark. Every drawing function of
// the window takes its colours from here; a colour changes in one place.
// Reads and writes no AppState field.
#pragma once

#include <GL/gl.h>

// A colour as glColor3f takes it.
struct Colour {
    float r, g, b;
};

// The few colours the window uses; the code names them by their use below.
namespace base_colour {
constexpr Colour WHITE{1.0f, 1.0f, 1.0f};
constexpr Colour RED{1.0f, 0.0f, 0.0f};
constexpr Colour GREEN{0.0f, 1.0f, 0.0f};
constexpr Colour YELLOW{1.0f, 1.0f, 0.0f};
constexpr Colour LABEL_RED{1.0f, 0.0f, 0.1f};  // red with a trace of blue
constexpr Colour BEIGE{0.9f, 0.8f, 0.7f};
}  // namespace base_colour

// Texts on the left and top.
constexpr Colour HELP_TEXT_COLOUR = base_colour::WHITE;         // the key help list
constexpr Colour SETTING_TEXT_COLOUR = base_colour::GREEN;      // the settings the keys change
constexpr Colour FIXED_TEXT_COLOUR = base_colour::WHITE;        // the limit, samples and pulses
constexpr Colour MAP_READOUT_COLOUR = base_colour::YELLOW;      // the mouse read-out over the map

// Pulse viewer.
constexpr Colour PULSE_COLOUR = base_colour::WHITE;             // the samples and the axes
constexpr Colour MAX_MARKER_COLOUR = base_colour::RED;          // the line at the maximum
constexpr Colour TAIL_START_COLOUR = base_colour::GREEN;        // the line where the tail integral starts
constexpr Colour VIEWER_LABEL_COLOUR = base_colour::LABEL_RED;

// Spectrum plot. The cursor line has no colour of its own: it takes the
// titles' white.
constexpr Colour SPECTRUM_CURVE_COLOUR = base_colour::GREEN;
constexpr Colour SPECTRUM_AXIS_COLOUR = base_colour::RED;       // axes, ticks and arrowheads
constexpr Colour SPECTRUM_LABEL_COLOUR = base_colour::LABEL_RED;
constexpr Colour SPECTRUM_TITLE_COLOUR = base_colour::WHITE;    // "Count", "Amplitude"
constexpr Colour SPECTRUM_READOUT_COLOUR = base_colour::WHITE;

// PSD map. Window A wins where the two windows overlap.
constexpr Colour MAP_WINDOW_A_COLOUR = base_colour::RED;
constexpr Colour MAP_WINDOW_B_COLOUR = base_colour::GREEN;
constexpr Colour MAP_CELL_COLOUR = base_colour::BEIGE;          // a cell in neither window
constexpr Colour MAP_AXIS_COLOUR = base_colour::RED;

inline void set_colour(Colour c)
{
    glColor3f(c.r, c.g, c.b);
}
