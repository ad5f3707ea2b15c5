// The plot kit of the batch program's figures, drawn with cairo in points
// (1/72 inch, y down), print style: dark ink on white, axis titles with
// units, ticks at nice steps or per decade, texts measured with the real
// font, error bars, open markers for poor fits, legends, a logarithmic
// viridis colour bar. Every figure of display/figure_*.h is made of these.
// Reads and writes no AppState field.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <string>
#include <vector>

#include "display/figure_types.h"
#include "display/palette.h"

// Text sizes (points) and strokes (points) of every figure.
constexpr double TICK_LABEL_PT = 7.0;
constexpr double AXIS_TITLE_PT = 8.0;
constexpr double LEGEND_PT = 7.0;
constexpr double PANEL_TITLE_PT = 7.0;
constexpr double SMALLEST_TEXT_PT = 5.0;  // a text squeezed to fit its room stops here
constexpr double AXIS_LINE_PT = 0.6;
constexpr double DATA_LINE_PT = 1.0;
constexpr double GUIDE_LINE_PT = 0.5;
constexpr double TICK_PT = 3.0;        // major tick length
constexpr double MINOR_TICK_PT = 1.6;
constexpr double MARKER_PT = 3.6;      // marker width
constexpr double FIGURE_PAD_PT = 3.0;  // room kept free at the figure's edges

// A text the SVG writer turns into a <text> element: position of the
// anchor (the baseline's left end, middle or right end), size, colour,
// and rotation (vertical texts read upwards).
enum TextAlign {
    ALIGN_LEFT,
    ALIGN_CENTRE,
    ALIGN_RIGHT,
};
struct FigureText {
    std::string text;  // UTF-8
    double x, y;
    double size;
    TextAlign align;
    bool vertical;
    Colour colour;
};

// A rectangle in points, y down.
using PlotRect = FigureBox;

// One figure being drawn. The writer (display/figure_file.h) makes it with
// the context of the file's surface and the font; the drawing functions
// draw on it. For an SVG, texts are kept in `texts` and written as <text>
// elements over the drawing; otherwise they are drawn at once. Every
// text's ink box is kept in text_boxes and every plot's data area in plots
// (for checks of what lies where).
struct Figure {
    cairo_t* cr = nullptr;
    cairo_font_face_t* font = nullptr;
    double width = 0.0, height = 0.0;  // points
    bool keep_texts = false;           // SVG
    std::vector<FigureText> texts;
    std::vector<PlotRect> text_boxes;
    std::vector<PlotRect> plots;
};

// ---- Texts.
// Advance width of a text at `size` points, from the font's own metrics.
double figure_text_width(Figure* f, const char* text, double size);
// Height of the digits above the baseline at `size` points.
double digit_height(Figure* f, double size);
// The ink box a text would have, drawn as figure_text draws it.
PlotRect text_box(Figure* f, const char* text, double x, double y, double size, TextAlign align);
// True when the box comes within `room` points of a text drawn before.
bool near_a_text(const Figure* f, const PlotRect& box, double room);
// Draws a text with its baseline at y, anchored at x as `align` says.
void figure_text(Figure* f, const char* text, double x, double y, double size, TextAlign align, Colour colour);
// Draws a text reading upwards, centred on (x, y) along its length, with its
// baseline at x.
void figure_vertical_text(Figure* f, const char* text, double x, double y, double size, Colour colour);
// The size at most `size`, not below SMALLEST_TEXT_PT, at which the text
// fits `room` points.
double fitting_size(Figure* f, const char* text, double size, double room);

// ---- Numbers.
// "1.070 ± 0.018": the uncertainty to two significant digits and the value to
// the same decimal place (at most 6 decimals); "1.070 ± 0" for an exact
// value; the value alone (three decimals) when the uncertainty is not a
// finite number. Returns false when it does not fit `size` bytes.
bool format_uncertain(char* out, std::size_t size, double value, double error);
// A tick label: `value` with the decimals that `step` needs, a true minus
// sign for negative values, and never "-0".
void format_tick(char* out, std::size_t size, double value, double step);

// ---- Axes.
enum AxisScale {
    AXIS_LINEAR,
    AXIS_LOG,
};
// The values from..to (from < to; both above 0 on a log axis) shown between
// the positions start..end (points along the page; end < start for an axis
// that runs up the page).
struct Axis {
    double from, to;
    AxisScale scale;
    double start, end;
};
// The position of a value. Values outside the axis (and on a log axis
// values at or below 0) lie outside start..end, never further than ten axis
// lengths beyond it; a value that is not a number has no position (NaN),
// which the drawing functions leave out.
double axis_position(const Axis& axis, double value);

// Ticks of an axis: major ticks carry a label where it has room.
constexpr int MAX_AXIS_TICKS = 64;
constexpr int TICK_LABEL_SIZE = 32;
struct AxisTicks {
    int count;
    double value[MAX_AXIS_TICKS];
    bool major[MAX_AXIS_TICKS];
    char label[MAX_AXIS_TICKS][TICK_LABEL_SIZE];
};
// 1, 2 or 5 times a power of ten: the step nearest above span / target.
double nice_step(double span, int target);
// Linear ticks at multiples of nice_step(to - from, target) within from..to,
// every one labelled.
void make_linear_ticks(double from, double to, int target, AxisTicks* ticks);
// Log ticks within from..to (0 < from < to): over at most two decades the
// values 1, 2 and 5 times a power of ten, all labelled; over more, a
// labelled tick per decade (every second or third one on long axes) and
// unlabelled ones at 2..9 times each decade where the decades are few.
void make_log_ticks(double from, double to, AxisTicks* ticks);

enum AxisSide {
    SIDE_BOTTOM,
    SIDE_LEFT,
    SIDE_RIGHT,
    SIDE_TOP,
};
// Room an axis needs outside its plot: ticks, labels and the title (title
// may be null).
double axis_margin(Figure* f, AxisSide side, const AxisTicks& ticks, const char* title);
// Draws the ticks (pointing into the plot), their labels (those that would
// run into the previous one are left out) and the title, centred on the
// plot's side, in `colour`.
void draw_axis(Figure* f, const PlotRect& plot, AxisSide side, const Axis& axis, const AxisTicks& ticks,
               const char* title, Colour colour);
// The plot's frame.
void draw_frame(Figure* f, const PlotRect& plot);
// Limits what is drawn to the plot (cairo_save and a clip); end_clip undoes it.
void begin_clip(Figure* f, const PlotRect& plot);
void end_clip(Figure* f);

// ---- Data.
enum MarkerShape {
    MARKER_CIRCLE,
    MARKER_SQUARE,
    MARKER_TRIANGLE,
    MARKER_DIAMOND,
};
// A marker centred on (x, y): filled, or open (a white inside) for a poor fit.
void draw_marker(Figure* f, double x, double y, MarkerShape shape, bool filled, Colour colour);
// A vertical error bar from y_low to y_high with short caps; a horizontal
// bar (no caps) from x_low to x_high.
void draw_error_bar(Figure* f, double x, double y_low, double y_high, Colour colour);
void draw_span_bar(Figure* f, double x_low, double x_high, double y, Colour colour);
// A straight line between two points.
void draw_line(Figure* f, double x0, double y0, double x1, double y1, double width, Colour colour, bool dashed);
// A line through n points; a point with a coordinate that is not a number
// breaks it.
void draw_polyline(Figure* f, const double* x, const double* y, int n, double width, Colour colour);

// ---- Legends.
enum LegendSymbol {
    LEGEND_LINE,
    LEGEND_DASHED_LINE,
    LEGEND_MARKER,        // a marker alone
    LEGEND_MARKER_ERROR,  // a marker with an error bar
    LEGEND_BOX,           // a filled box
    LEGEND_TEXT,          // no symbol
};
struct LegendEntry {
    const char* text;
    LegendSymbol symbol;
    MarkerShape marker;
    bool filled;
    Colour colour;
};
// Entries flow in rows across `width` points; the height they take.
double legend_height(Figure* f, const LegendEntry* entries, int count, double width);
// Draws them from (left, top) down.
void draw_legend(Figure* f, double left, double top, double width, const LegendEntry* entries, int count);
// Draws them across the top of the figure, where no data lie, and returns
// where the room under them starts.
double draw_figure_legend(Figure* f, const LegendEntry* entries, int count);

// ---- Colour scale.
// The viridis colour of a share t (0..1; clamped) of the scale.
Colour viridis(double t);
// Share of count on the logarithmic scale from 1 (0) to largest (1); the
// scale reaches 2 when largest is 1 or less.
double log_share(double count, double largest);
// A vertical colour bar in `bar` for counts from 1 to largest on a
// logarithmic scale, with ticks and labels on its right and the title beside
// them (the scale of log_share). colour_bar_margin is the room the ticks,
// labels and title take right of the bar.
double colour_bar_margin(Figure* f, double largest, const char* title);
void draw_colour_bar(Figure* f, const PlotRect& bar, double largest, const char* title);

// Fills the whole figure with the paper colour.
void paint_paper(Figure* f);
// Sets the stroke colour and width.
void set_ink(Figure* f, Colour colour, double width);
