// The colours of the window and of the batch program's figures, named by
// what they mark. Every drawing function takes its colours from here; a
// colour changes in one place. Reads and writes no AppState field.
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

// The batch program's figures: print style, dark ink on white, and data
// colours that stay apart for colour-blind readers (Okabe and Ito's set).
namespace figure_colour {
constexpr Colour PAPER{1.0f, 1.0f, 1.0f};
constexpr Colour INK{0.0f, 0.0f, 0.0f};          // axes, ticks, texts
constexpr Colour GUIDE{0.55f, 0.55f, 0.55f};     // band edges, the FoM 1 guide
constexpr Colour HISTOGRAM{0.78f, 0.78f, 0.78f}; // a histogram's filled steps
constexpr Colour ORANGE{0.90f, 0.62f, 0.0f};
constexpr Colour SKY_BLUE{0.34f, 0.71f, 0.91f};
constexpr Colour GREEN{0.0f, 0.62f, 0.45f};
constexpr Colour BLUE{0.0f, 0.45f, 0.70f};
constexpr Colour VERMILLION{0.84f, 0.37f, 0.0f};
constexpr Colour PURPLE{0.80f, 0.47f, 0.65f};
constexpr Colour RED{0.85f, 0.0f, 0.0f};         // stands out on every viridis colour
}  // namespace figure_colour

constexpr Colour FIGURE_PAPER_COLOUR = figure_colour::PAPER;
constexpr Colour FIGURE_INK_COLOUR = figure_colour::INK;
constexpr Colour FIGURE_GUIDE_COLOUR = figure_colour::GUIDE;
constexpr Colour SEPARATION_LINE_COLOUR = figure_colour::RED;
constexpr Colour GAMMA_FIT_COLOUR = figure_colour::ORANGE;
constexpr Colour NEUTRON_FIT_COLOUR = figure_colour::BLUE;
constexpr Colour HISTOGRAM_FILL_COLOUR = figure_colour::HISTOGRAM;
constexpr Colour FOM_COLOUR = figure_colour::INK;
constexpr Colour PEAK_TO_VALLEY_COLOUR = figure_colour::BLUE;
constexpr Colour BEST_START_COLOUR = figure_colour::GREEN;
constexpr Colour SPECTRUM_DATA_COLOUR = figure_colour::INK;
constexpr Colour MODEL_COLOUR = figure_colour::RED;
constexpr Colour EDGE_COLOUR = figure_colour::BLUE;
// One colour per curve when several methods share a plot, in this order.
constexpr int CURVE_COLOUR_COUNT = 6;
constexpr Colour CURVE_COLOURS[CURVE_COLOUR_COUNT] = {
    figure_colour::INK,  figure_colour::VERMILLION, figure_colour::BLUE,
    figure_colour::GREEN, figure_colour::PURPLE,    figure_colour::ORANGE,
};

// Viridis at eleven equally spaced points of its scale, from dark blue over
// green to yellow (equal steps look equally far apart); the colours between
// are linear.
constexpr int VIRIDIS_POINTS = 11;
constexpr Colour VIRIDIS[VIRIDIS_POINTS] = {
    {0.267f, 0.005f, 0.329f}, {0.283f, 0.141f, 0.458f}, {0.254f, 0.265f, 0.530f}, {0.207f, 0.372f, 0.553f},
    {0.164f, 0.471f, 0.558f}, {0.128f, 0.567f, 0.551f}, {0.135f, 0.659f, 0.518f}, {0.267f, 0.749f, 0.441f},
    {0.478f, 0.821f, 0.318f}, {0.741f, 0.873f, 0.150f}, {0.993f, 0.906f, 0.144f},
};
