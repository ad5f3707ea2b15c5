// The plot kit of the figures: texts measured with the font, numbers with
// their uncertainties, axes with nice or logarithmic ticks, markers, error
// bars, legends and the viridis colour bar, drawn with cairo in points.
// Reads and writes no AppState field.
#include "display/figure_kit.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/convert.h"
#include "core/format.h"

namespace {

// The minimum of the legend's height and the legend's layout are left for `draw_figure_legend` to
// compute, so this constant only serves arcs and rotations.
constexpr double PI = 3.14159265358979323846;
// Between a tick label and the frame, and between labels and the title.
constexpr double LABEL_GAP_PT = 2.5;
constexpr double TITLE_GAP_PT = 2.5;
// Neighbouring tick labels keep at least this much room between them.
constexpr double LABEL_SPACING_PT = 3.0;
// The caps of an error bar reach this far on each side.
constexpr double ERROR_CAP_PT = 1.3;
constexpr double ERROR_LINE_PT = 0.6;
constexpr double MARKER_EDGE_PT = 0.7;
// Legend layout: the symbol's width, the gap to its text, the room between
// entries and the height of a row per point of text size.
constexpr double LEGEND_SYMBOL_PT = 12.0;
constexpr double LEGEND_TEXT_GAP_PT = 2.5;
constexpr double LEGEND_ENTRY_GAP_PT = 7.0;
constexpr double LEGEND_ROW_PER_PT = 1.35;
// Under a figure's legend: room for the top tick label of a vertical axis
// (half its height above the plot) and the spacing between labels.
constexpr double LEGEND_GAP_PT = 7.5;
// Dashes of 3 points drawn, then 2 left out.
constexpr double DASH_PT[2] = {3.0, 2.0};
// Values far off an axis lie at most this many axis lengths beyond it.
constexpr double AXIS_FAR = 10.0;
// Decimals a tick label or a rounded value is given at most.
constexpr int MAX_DECIMALS = 6;
// Above this, tick labels are given in exponent form.
constexpr double PLAIN_NUMBER_LIMIT = 1e7;

// Every measuring and drawing call sets the face and size first, because cairo measures and shows
// text with the context's current font.
void use_font(Figure* f, double size)
{
    cairo_set_font_face(f->cr, f->font);
    cairo_set_font_size(f->cr, size);
}

void set_source_colour(Figure* f, Colour c)
{
    cairo_set_source_rgb(f->cr, c.r, c.g, c.b);
}

// Ascent and descent of the font (above and below the baseline) at a size.
double font_ascent(Figure* f, double size)
{
    use_font(f, size);
    cairo_font_extents_t e;
    cairo_font_extents(f->cr, &e);
    return e.ascent;
}

double font_descent(Figure* f, double size)
{
    use_font(f, size);
    cairo_font_extents_t e;
    cairo_font_extents(f->cr, &e);
    return e.descent;
}

// The widest major tick label.
double widest_label(Figure* f, const AxisTicks& ticks)
{
    // Only major ticks count: add_tick leaves minor labels empty.
    double widest = 0.0;
    for (int i = 0; i < ticks.count; i++)
        if (ticks.major[i])
            widest = std::fmax(widest, figure_text_width(f, ticks.label[i], TICK_LABEL_PT));
    return widest;
}

void add_tick(AxisTicks* ticks, double value, bool major)
{
    // Ticks beyond MAX_AXIS_TICKS are dropped without notice.
    if (ticks->count >= MAX_AXIS_TICKS)
        return;
    const int i = ticks->count++;
    ticks->value[i] = value;
    ticks->major[i] = major;
    ticks->label[i][0] = '\0';
    if (major)
        format_tick(ticks->label[i], TICK_LABEL_SIZE, value, value);
}

// Copies text with a leading '-' written as the true minus sign.
void with_minus_sign(const char* text, char* out, std::size_t size)
{
    // Only a minus sign at the very start is swapped, so an exponent's sign, as in "1e-05", is
    // kept as it is.
    if (text[0] == '-')
        format_text(out, size, "\u2212%s", text + 1);
    else
        format_text(out, size, "%s", text);
}

}  // namespace

// ---- Texts.

double figure_text_width(Figure* f, const char* text, double size)
{
    // The advance is the pen's travel, not the ink's width; alignment and legend layout use it.
    use_font(f, size);
    cairo_text_extents_t e;
    cairo_text_extents(f->cr, text, &e);
    return e.x_advance;
}

double digit_height(Figure* f, double size)
{
    use_font(f, size);
    cairo_text_extents_t e;
    cairo_text_extents(f->cr, "0", &e);
    // cairo's y grows downwards, so the bearing of the digit's top is negative and is turned
    // around here.
    return -e.y_bearing;
}

namespace {

// A text's extents at a size, and where its baseline starts when anchored
// at x as `align` says.
struct PlacedText {
    cairo_text_extents_t extents;
    double left;
};

PlacedText place_text(Figure* f, const char* text, double x, double size, TextAlign align)
{
    use_font(f, size);
    PlacedText p;
    cairo_text_extents(f->cr, text, &p.extents);
    const double advance = p.extents.x_advance;
    // Example: an advance of 20 centred at x 100 starts its baseline at 90; aligned right, at 80.
    p.left = align == ALIGN_LEFT ? x : align == ALIGN_CENTRE ? x - advance / 2.0 : x - advance;
    return p;
}

PlotRect ink_box(const PlacedText& p, double y)
{
    const cairo_text_extents_t& e = p.extents;
    // The bearings are measured from the baseline's start, so y + y_bearing is the ink's top.
    return PlotRect{p.left + e.x_bearing, y + e.y_bearing, p.left + e.x_bearing + e.width, y + e.y_bearing + e.height};
}

}  // namespace

PlotRect text_box(Figure* f, const char* text, double x, double y, double size, TextAlign align)
{
    return ink_box(place_text(f, text, x, size, align), y);
}

bool near_a_text(const Figure* f, const PlotRect& box, double room)
{
    // Each recorded box is widened by room on every side and tested for overlap, so the check
    // grows with the number of texts drawn.
    for (const PlotRect& t : f->text_boxes)
        if (box.left < t.right + room && t.left < box.right + room && box.top < t.bottom + room &&
            t.top < box.bottom + room)
            return true;
    return false;
}

void figure_text(Figure* f, const char* text, double x, double y, double size, TextAlign align, Colour colour)
{
    const PlacedText placed = place_text(f, text, x, size, align);
    // The ink box is recorded even when the texts are kept rather than drawn, so later overlap
    // checks and the image's text boxes are the same either way.
    f->text_boxes.push_back(ink_box(placed, y));
    if (f->keep_texts) {
        f->texts.push_back(FigureText{text, x, y, size, align, false, colour});
        return;
    }
    set_source_colour(f, colour);
    cairo_move_to(f->cr, placed.left, y);
    cairo_show_text(f->cr, text);
    // cairo_show_text leaves a current point at the text's end; clearing it stops the next path
    // from starting there.
    cairo_new_path(f->cr);
}

void figure_vertical_text(Figure* f, const char* text, double x, double y, double size, Colour colour)
{
    use_font(f, size);
    cairo_text_extents_t e;
    cairo_text_extents(f->cr, text, &e);
    // Turned a quarter left, the text's (u, v) lands at (x + v, y - u).
    const double u0 = -e.x_advance / 2.0 + e.x_bearing, u1 = u0 + e.width;
    // With the quarter turn, the text's top, at its negative y_bearing, lies to the left of x, and
    // its start lies lowest.
    f->text_boxes.push_back(PlotRect{x + e.y_bearing, y - u1, x + e.y_bearing + e.height, y - u0});
    if (f->keep_texts) {
        f->texts.push_back(FigureText{text, x, y, size, ALIGN_CENTRE, true, colour});
        return;
    }
    cairo_save(f->cr);
    set_source_colour(f, colour);
    cairo_translate(f->cr, x, y);
    // The context is turned a quarter to the left, so the text reads upwards; the start at
    // −advance / 2 centres it on y.
    cairo_rotate(f->cr, -PI / 2.0);
    cairo_move_to(f->cr, -e.x_advance / 2.0, 0.0);
    cairo_show_text(f->cr, text);
    cairo_new_path(f->cr);
    cairo_restore(f->cr);
}

double fitting_size(Figure* f, const char* text, double size, double room)
{
    const double width = figure_text_width(f, text, size);
    if (!(width > room))
        return size;
    // The size shrinks in proportion to the width: 300 points of text in 240 points of room at 9
    // points gives 7.2. It never goes below SMALLEST_TEXT_PT, so a very long text may still
    // overrun.
    const double fitted = size * room / width;
    return fitted > SMALLEST_TEXT_PT ? fitted : SMALLEST_TEXT_PT;
}

// ---- Numbers.

bool format_uncertain(char* out, std::size_t size, double value, double error)
{
    // A value that is NaN or infinite is printed as %g gives it, without an uncertainty.
    if (!std::isfinite(value))
        return format_text(out, size, "%g", value);
    // A negative or non-finite uncertainty drops the "±" part and leaves the value at three
    // decimals.
    if (!std::isfinite(error) || error < 0.0)
        return format_text(out, size, "%.3f", value);
    if (error == 0.0)
        return format_text(out, size, "%.3f ± 0", value);
    // Two significant digits of the uncertainty fix the decimal place.
    int exponent = 0;
    // Example: an uncertainty of 0.034 has log10 −1.47 and exponent −2, so decimals is 3: "0.512 ±
    // 0.034". An uncertainty of 12 gives no decimals: "153 ± 12".
    truncate_to_int(std::floor(std::log10(error)), &exponent);  // -324..308 for a finite error above 0
    const int decimals = 1 - exponent;
    // Uncertainties below about 1e-5 need more than six decimals and switch to significant-digit
    // form.
    if (decimals > MAX_DECIMALS)
        return format_text(out, size, "%.7g ± %.2g", value, error);
    // Uncertainties of 100 and more make decimals negative; they are shown with no decimals,
    // unrounded.
    const int shown = decimals > 0 ? decimals : 0;
    return format_text(out, size, "%.*f ± %.*f", shown, value, shown, error);
}

void format_tick(char* out, std::size_t size, double value, double step)
{
    char plain[TICK_LABEL_SIZE];
    step = std::fabs(step);
    // Values within a billionth of a step of zero become exactly 0, so summing errors such as 3 ·
    // 0.1 − 0.3 print as 0.
    if (std::fabs(value) < 1e-9 * step)
        value = 0.0;
    if (std::fabs(value) >= PLAIN_NUMBER_LIMIT || !std::isfinite(value) || !(step > 0.0) || !std::isfinite(step)) {
        format_text(plain, sizeof plain, "%g", value);
    } else {
        int decimals = 0;
        // Example: a step of 0.05 gives ceil(1.30) = 2 decimals. For a step of exactly 0.1, the
        // 1e-9 keeps the result at 1 rather than 2.
        if (step < 1.0)
            truncate_to_int(std::ceil(-std::log10(step) - 1e-9), &decimals);  // 1..324
        if (decimals > MAX_DECIMALS)
            decimals = MAX_DECIMALS;
        format_text(plain, sizeof plain, "%.*f", decimals, value);
        // A value that rounds to zero is 0, not -0.
        if (std::strspn(plain, "-0.") == std::strlen(plain))
            format_text(plain, sizeof plain, "%.*f", decimals, 0.0);
    }
    with_minus_sign(plain, out, size);
}

// ---- Axes.

double axis_position(const Axis& a, double value)
{
    double t = 0.0;
    if (a.scale == AXIS_LOG) {
        // A log axis needs 0 < from < to, and a linear axis needs from < to; otherwise every value
        // lands in the middle of the axis.
        if (!(a.from > 0.0 && a.to > a.from))
            return (a.start + a.end) / 2.0;
        // A value at or below 0 has no logarithm and is placed AXIS_FAR lengths before the start.
        t = value > 0.0 ? (std::log10(value) - std::log10(a.from)) / (std::log10(a.to) - std::log10(a.from))
                        : -AXIS_FAR;
    } else {
        if (!(a.to > a.from))
            return (a.start + a.end) / 2.0;
        t = (value - a.from) / (a.to - a.from);
    }
    // t != t holds only for NaN, which is passed on so that the drawing functions skip the point.
    if (t != t)
        return t;
    if (t < -AXIS_FAR)
        t = -AXIS_FAR;
    if (t > 1.0 + AXIS_FAR)
        t = 1.0 + AXIS_FAR;
    // Example: from 0 to 2 drawn from 50 to 250: the value 1 gives t 0.5 and lands at 150; the
    // value 100 gives t 50, held to 11, and lands at 2250.
    return a.start + t * (a.end - a.start);
}

double nice_step(double span, int target)
{
    // Example: a span of 2.06 with a target of 5 gives a raw step of 0.412 and a power of 0.1; 0.1
    // and 0.2 are too small, so the step is 0.5.
    const double raw = span / (target > 0 ? target : 1);
    if (!(raw > 0.0) || !std::isfinite(raw))
        return 1.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power * (1.0 + 1e-9))
            return m * power;
    return 10.0 * power;
}

void make_linear_ticks(double from, double to, int target, AxisTicks* ticks)
{
    ticks->count = 0;
    if (!(to > from) || !std::isfinite(from) || !std::isfinite(to))
        return;
    const double step = nice_step(to - from, target);
    // The first tick is the first multiple of the step at or above from: from −1.7 with a step of
    // 10 gives ceil(−0.17) = 0, so the ticks are 0, 10 and so on.
    const double first = std::ceil(from / step - 1e-9);
    for (int k = 0; k < MAX_AXIS_TICKS; k++) {
        const double value = (first + k) * step;
        if (value > to + 1e-9 * step)
            break;
        const int i = ticks->count++;
        ticks->value[i] = value;
        ticks->major[i] = true;
        format_tick(ticks->label[i], TICK_LABEL_SIZE, value, step);
    }
}

void make_log_ticks(double from, double to, AxisTicks* ticks)
{
    ticks->count = 0;
    if (!(from > 0.0 && to > from) || !std::isfinite(to))
        return;
    // The span in decades decides how the ticks are spread.
    const double decades = std::log10(to / from);
    // Decades of finite numbers above 0: -324..308.
    int low = 0, high = 0;
    // The decade loop runs from the power at or below from to the power at or above to, and
    // inside() drops the digits outside the range.
    truncate_to_int(std::floor(std::log10(from) + 1e-9), &low);
    truncate_to_int(std::ceil(std::log10(to) - 1e-9), &high);
    // The relative tolerance keeps the ends, such as 1000, even when the logarithms round a little
    // off.
    const auto inside = [&](double v) { return v >= from * (1.0 - 1e-9) && v <= to * (1.0 + 1e-9); };
    // Few decades: ticks at 1, 2 and 5 (labelled) and the other digits.
    constexpr double FEW_DECADES = 2.2;
    // Up to this many decades each gets its minor ticks and a label.
    constexpr int LABELLED_DECADES = 6;
    int decade_step = 1;
    if (decades > LABELLED_DECADES)
        truncate_to_int(std::ceil(decades / LABELLED_DECADES), &decade_step);
    for (int k = low; k <= high; k++) {
        const double power = std::pow(10.0, k);
        for (int m = 1; m <= 9; m++) {
            const double v = m * power;
            if (!inside(v))
                continue;
            // Example: 10 to 100 spans one decade, so 10, 20, 50 and 100 are labelled and the
            // other digits get minor ticks.
            if (decades <= FEW_DECADES)
                add_tick(ticks, v, m == 1 || m == 2 || m == 5);
            else if (m == 1)
                add_tick(ticks, v, (k % decade_step) == 0);
            else if (decade_step == 1)
                add_tick(ticks, v, false);
        }
    }
}

double axis_margin(Figure* f, AxisSide side, const AxisTicks& ticks, const char* title)
{
    const bool across = side == SIDE_BOTTOM || side == SIDE_TOP;
    // Labels on a horizontal axis need the digits' height; those on a vertical axis need the
    // widest label. The title's ascent and descent come on top, which matches the places draw_axis
    // uses.
    double room = LABEL_GAP_PT + (across ? digit_height(f, TICK_LABEL_PT) : widest_label(f, ticks));
    if (title != nullptr)
        room += TITLE_GAP_PT + font_ascent(f, AXIS_TITLE_PT) + font_descent(f, AXIS_TITLE_PT);
    return room;
}

void draw_axis(Figure* f, const PlotRect& plot, AxisSide side, const Axis& axis, const AxisTicks& ticks,
               const char* title, Colour colour)
{
    const double digits = digit_height(f, TICK_LABEL_PT);
    const double widest = widest_label(f, ticks);
    // The 0.01-point slack keeps ticks at the exact ends that rounding pushes just outside.
    const double lo = std::fmin(axis.start, axis.end) - 0.01, hi = std::fmax(axis.start, axis.end) + 0.01;
    for (int i = 0; i < ticks.count; i++) {
        const double p = axis_position(axis, ticks.value[i]);
        if (p < lo || p > hi)
            continue;
        // Ticks point inwards from the frame: bottom ticks go up, left ticks go right.
        const double length = ticks.major[i] ? TICK_PT : MINOR_TICK_PT;
        cairo_t* cr = f->cr;
        switch (side) {
        case SIDE_BOTTOM: cairo_move_to(cr, p, plot.bottom); cairo_line_to(cr, p, plot.bottom - length); break;
        case SIDE_TOP: cairo_move_to(cr, p, plot.top); cairo_line_to(cr, p, plot.top + length); break;
        case SIDE_LEFT: cairo_move_to(cr, plot.left, p); cairo_line_to(cr, plot.left + length, p); break;
        case SIDE_RIGHT: cairo_move_to(cr, plot.right, p); cairo_line_to(cr, plot.right - length, p); break;
        }
        set_ink(f, colour, AXIS_LINE_PT);
        cairo_stroke(cr);
        if (!ticks.major[i] || ticks.label[i][0] == '\0')
            continue;
        // The default y centres the digits on the tick, which is used for the left and right
        // sides.
        double x = p, y = p + digits / 2.0;
        TextAlign align = ALIGN_CENTRE;
        switch (side) {
        // A bottom label's baseline lies one gap plus the digit height below the frame.
        case SIDE_BOTTOM: y = plot.bottom + LABEL_GAP_PT + digits; break;
        case SIDE_TOP: y = plot.top - LABEL_GAP_PT; break;
        case SIDE_LEFT: x = plot.left - LABEL_GAP_PT, align = ALIGN_RIGHT; break;
        case SIDE_RIGHT: x = plot.right + LABEL_GAP_PT, align = ALIGN_LEFT; break;
        }
        // A label that would run into one drawn before it (its neighbour, or
        // another axis's at a corner) or off the figure is left out.
        const PlotRect box = text_box(f, ticks.label[i], x, y, TICK_LABEL_PT, align);
        // Because earlier labels block later ones, the order in which axes are drawn decides which
        // label wins at a shared corner; in the FoM figures the bottom axis is drawn first.
        if (box.left < 0.0 || box.top < 0.0 || box.right > f->width || box.bottom > f->height ||
            near_a_text(f, box, LABEL_SPACING_PT))
            continue;
        figure_text(f, ticks.label[i], x, y, TICK_LABEL_PT, align, colour);
    }
    if (title == nullptr)
        return;
    const double ascent = font_ascent(f, AXIS_TITLE_PT), descent = font_descent(f, AXIS_TITLE_PT);
    switch (side) {
    case SIDE_BOTTOM: {
        // Horizontal titles shrink to fit the figure's width inside the padding.
        const double size = fitting_size(f, title, AXIS_TITLE_PT, f->width - 2.0 * FIGURE_PAD_PT);
        figure_text(f, title, (plot.left + plot.right) / 2.0, plot.bottom + LABEL_GAP_PT + digits + TITLE_GAP_PT + ascent,
                    size, ALIGN_CENTRE, colour);
        break;
    }
    case SIDE_TOP: {
        const double size = fitting_size(f, title, AXIS_TITLE_PT, f->width - 2.0 * FIGURE_PAD_PT);
        figure_text(f, title, (plot.left + plot.right) / 2.0, plot.top - LABEL_GAP_PT - digits - TITLE_GAP_PT - descent,
                    size, ALIGN_CENTRE, colour);
        break;
    }
    case SIDE_LEFT:
    case SIDE_RIGHT: {
        // Reading upwards, the ascent lies left of the baseline.
        const double size = fitting_size(f, title, AXIS_TITLE_PT, plot.bottom - plot.top);
        // On the left, the baseline lies one descent outside the labels and the title's top points
        // away from the plot. On the right, it lies one ascent out, so the ascent fills the room
        // towards the labels.
        const double x = side == SIDE_LEFT ? plot.left - LABEL_GAP_PT - widest - TITLE_GAP_PT - descent
                                           : plot.right + LABEL_GAP_PT + widest + TITLE_GAP_PT + ascent;
        figure_vertical_text(f, title, x, (plot.top + plot.bottom) / 2.0, size, colour);
        break;
    }
    }
}

void draw_frame(Figure* f, const PlotRect& plot)
{
    set_ink(f, FIGURE_INK_COLOUR, AXIS_LINE_PT);
    cairo_rectangle(f->cr, plot.left, plot.top, plot.right - plot.left, plot.bottom - plot.top);
    cairo_stroke(f->cr);
}

void begin_clip(Figure* f, const PlotRect& plot)
{
    // The save must be paired with end_clip, which restores the clip and every other setting
    // changed between the two.
    cairo_save(f->cr);
    cairo_rectangle(f->cr, plot.left, plot.top, plot.right - plot.left, plot.bottom - plot.top);
    cairo_clip(f->cr);
}

void end_clip(Figure* f)
{
    cairo_restore(f->cr);
}

// ---- Data.

void draw_marker(Figure* f, double x, double y, MarkerShape shape, bool filled, Colour colour)
{
    // Points with a NaN or infinite position, such as missing FoMs, draw nothing.
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    cairo_t* cr = f->cr;
    const double r = MARKER_PT / 2.0;
    switch (shape) {
    case MARKER_CIRCLE:
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, y, r, 0.0, 2.0 * PI);
        break;
    case MARKER_SQUARE:
        cairo_rectangle(cr, x - r * 0.9, y - r * 0.9, 1.8 * r, 1.8 * r);
        break;
    case MARKER_TRIANGLE:
        cairo_move_to(cr, x, y - 1.15 * r);
        cairo_line_to(cr, x + 1.05 * r, y + 0.75 * r);
        cairo_line_to(cr, x - 1.05 * r, y + 0.75 * r);
        cairo_close_path(cr);
        break;
    case MARKER_DIAMOND:
        cairo_move_to(cr, x, y - 1.25 * r);
        cairo_line_to(cr, x + r, y);
        cairo_line_to(cr, x, y + 1.25 * r);
        cairo_line_to(cr, x - r, y);
        cairo_close_path(cr);
        break;
    }
    // An open marker is filled with the paper colour, hiding any line beneath it, and then edged
    // in its own colour.
    set_source_colour(f, filled ? colour : FIGURE_PAPER_COLOUR);
    // fill_preserve keeps the path so that the same outline can be stroked for the edge.
    cairo_fill_preserve(cr);
    set_ink(f, colour, MARKER_EDGE_PT);
    cairo_stroke(cr);
}

void draw_error_bar(Figure* f, double x, double y_low, double y_high, Colour colour)
{
    if (!std::isfinite(x) || !std::isfinite(y_low) || !std::isfinite(y_high))
        return;
    cairo_t* cr = f->cr;
    // The bar and both caps form one path, stroked once.
    cairo_move_to(cr, x, y_low);
    cairo_line_to(cr, x, y_high);
    cairo_move_to(cr, x - ERROR_CAP_PT, y_low);
    cairo_line_to(cr, x + ERROR_CAP_PT, y_low);
    cairo_move_to(cr, x - ERROR_CAP_PT, y_high);
    cairo_line_to(cr, x + ERROR_CAP_PT, y_high);
    set_ink(f, colour, ERROR_LINE_PT);
    cairo_stroke(cr);
}

void draw_span_bar(Figure* f, double x_low, double x_high, double y, Colour colour)
{
    draw_line(f, x_low, y, x_high, y, ERROR_LINE_PT, colour, false);
}

void draw_line(Figure* f, double x0, double y0, double x1, double y1, double width, Colour colour, bool dashed)
{
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return;
    cairo_t* cr = f->cr;
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    set_ink(f, colour, width);
    if (dashed)
        cairo_set_dash(cr, DASH_PT, 2, 0.0);
    cairo_stroke(cr);
    // The dash is cleared after each stroke, so later lines are solid unless asked otherwise.
    cairo_set_dash(cr, nullptr, 0, 0.0);
}

void draw_polyline(Figure* f, const double* x, const double* y, int n, double width, Colour colour)
{
    cairo_t* cr = f->cr;
    bool drawing = false;
    for (int i = 0; i < n; i++) {
        // A non-finite point ends the current run; the next finite point starts a new one with
        // move_to, so gaps show as breaks.
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
            drawing = false;
            continue;
        }
        if (drawing)
            cairo_line_to(cr, x[i], y[i]);
        else
            cairo_move_to(cr, x[i], y[i]);
        drawing = true;
    }
    set_ink(f, colour, width);
    // Round joins apply only to this stroke; the miter join is set again afterwards.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
}

// ---- Legends.

namespace {

double entry_width(Figure* f, const LegendEntry& e)
{
    // Text-only entries take no symbol room.
    const double symbol = e.symbol == LEGEND_TEXT ? 0.0 : LEGEND_SYMBOL_PT + LEGEND_TEXT_GAP_PT;
    return symbol + figure_text_width(f, e.text, LEGEND_PT);
}

// Walks the entries as they flow into rows; calls place(entry, x, row) for each.
template <typename Place>
int flow_legend(Figure* f, const LegendEntry* entries, int count, double width, Place place)
{
    int row = 0;
    double x = 0.0;
    for (int i = 0; i < count; i++) {
        const double w = entry_width(f, entries[i]);
        // A row wraps only when it already holds an entry, so an entry wider than the legend still
        // gets a row to itself.
        if (x > 0.0 && x + w > width) {
            row++;
            x = 0.0;
        }
        place(entries[i], x, row);
        x += w + LEGEND_ENTRY_GAP_PT;
    }
    // The row count is 0 for no entries, so an empty legend takes no height.
    return count > 0 ? row + 1 : 0;
}

void draw_legend_symbol(Figure* f, const LegendEntry& e, double x, double mid)
{
    const double centre = x + LEGEND_SYMBOL_PT / 2.0;
    switch (e.symbol) {
    case LEGEND_LINE:
    case LEGEND_DASHED_LINE:
        draw_line(f, x, mid, x + LEGEND_SYMBOL_PT, mid, DATA_LINE_PT, e.colour, e.symbol == LEGEND_DASHED_LINE);
        break;
    case LEGEND_MARKER_ERROR:
        // The symbol's error bar is one legend text size tall, centred on the row.
        draw_error_bar(f, centre, mid - LEGEND_PT * 0.5, mid + LEGEND_PT * 0.5, e.colour);
        draw_marker(f, centre, mid, e.marker, e.filled, e.colour);
        break;
    case LEGEND_MARKER:
        draw_marker(f, centre, mid, e.marker, e.filled, e.colour);
        break;
    case LEGEND_BOX:
        cairo_rectangle(f->cr, x + 2.0, mid - LEGEND_PT * 0.35, LEGEND_SYMBOL_PT - 4.0, LEGEND_PT * 0.7);
        set_source_colour(f, e.colour);
        cairo_fill_preserve(f->cr);
        set_ink(f, FIGURE_INK_COLOUR, GUIDE_LINE_PT);
        cairo_stroke(f->cr);
        break;
    case LEGEND_TEXT:
        break;
    }
}

}  // namespace

double legend_height(Figure* f, const LegendEntry* entries, int count, double width)
{
    // Running the same flow with a placement that does nothing gives the height that draw_legend
    // will fill.
    const int rows = flow_legend(f, entries, count, width, [](const LegendEntry&, double, int) {});
    return rows * LEGEND_PT * LEGEND_ROW_PER_PT;
}

void draw_legend(Figure* f, double left, double top, double width, const LegendEntry* entries, int count)
{
    const double row_height = LEGEND_PT * LEGEND_ROW_PER_PT;
    const double digits = digit_height(f, LEGEND_PT);
    flow_legend(f, entries, count, width, [&](const LegendEntry& e, double x, int row) {
        // Baseline so that the row's digits sit in its middle.
        const double baseline = top + row * row_height + (row_height + digits) / 2.0;
        double text_x = left + x;
        if (e.symbol != LEGEND_TEXT) {
            draw_legend_symbol(f, e, text_x, baseline - digits / 2.0);
            text_x += LEGEND_SYMBOL_PT + LEGEND_TEXT_GAP_PT;
        }
        figure_text(f, e.text, text_x, baseline, LEGEND_PT, ALIGN_LEFT, FIGURE_INK_COLOUR);
    });
}

double draw_figure_legend(Figure* f, const LegendEntry* entries, int count)
{
    const double width = f->width - 2.0 * FIGURE_PAD_PT;
    draw_legend(f, FIGURE_PAD_PT, FIGURE_PAD_PT, width, entries, count);
    // The result is where a plot may start: the padding plus the rows plus LEGEND_GAP_PT, or the
    // padding plus the gap for an empty legend.
    return FIGURE_PAD_PT + legend_height(f, entries, count, width) + LEGEND_GAP_PT;
}

// ---- Colour scale.

Colour viridis(double t)
{
    // NaN fails the test and becomes 0, the first colour.
    if (!(t > 0.0))
        t = 0.0;
    if (t > 1.0)
        t = 1.0;
    const double position = t * (VIRIDIS_POINTS - 1);
    int i = static_cast<int>(position);  // 0..VIRIDIS_POINTS - 1: t was clamped
    // At t = 1 the position is the last point; i is held one below it and w becomes 1, which gives
    // exactly the last colour.
    if (i > VIRIDIS_POINTS - 2)
        i = VIRIDIS_POINTS - 2;
    const float w = static_cast<float>(position - i);
    const Colour& a = VIRIDIS[i];
    const Colour& b = VIRIDIS[i + 1];
    return Colour{a.r + w * (b.r - a.r), a.g + w * (b.g - a.g), a.b + w * (b.b - a.b)};
}

namespace {

// The top of the colour scale: the largest count, or 2 when no cell holds
// more than one count, so that the scale always spans a range.
double scale_top(double largest)
{
    // Counts of one or less set the top to 2, so that log(top) is not zero in log_share.
    return largest > 1.0 ? largest : 2.0;
}

}  // namespace

double log_share(double count, double largest)
{
    // Counts of one or less, and NaN, take the first colour.
    if (!(count > 1.0))
        return 0.0;
    // Example: a count of 10 with a largest count of 100 gives ln 10 / ln 100 = 0.5.
    const double share = std::log(count) / std::log(scale_top(largest));
    return share < 1.0 ? share : 1.0;
}

double colour_bar_margin(Figure* f, double largest, const char* title)
{
    AxisTicks ticks;
    // These are the same ticks that draw_colour_bar draws, so the measured margin fits them.
    make_log_ticks(1.0, scale_top(largest), &ticks);
    return axis_margin(f, SIDE_RIGHT, ticks, title);
}

void draw_colour_bar(Figure* f, const PlotRect& bar, double largest, const char* title)
{
    // Viridis is linear between its points, so a gradient through them is
    // the scale of log_share itself.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0.0, bar.bottom, 0.0, bar.top);
    // Stops at i / (n − 1) repeat the points at which viridis interpolates.
    for (int i = 0; i < VIRIDIS_POINTS; i++) {
        const Colour c = VIRIDIS[i];
        cairo_pattern_add_color_stop_rgb(gradient, static_cast<double>(i) / (VIRIDIS_POINTS - 1), c.r, c.g, c.b);
    }
    cairo_rectangle(f->cr, bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top);
    cairo_set_source(f->cr, gradient);
    cairo_fill(f->cr);
    cairo_pattern_destroy(gradient);
    draw_frame(f, bar);
    AxisTicks ticks;
    const double top = scale_top(largest);
    make_log_ticks(1.0, top, &ticks);
    // A count's place on this log axis from 1 to the top is log_share of that count, so the ticks
    // match the gradient's colours.
    const Axis axis{1.0, top, AXIS_LOG, bar.bottom, bar.top};
    draw_axis(f, bar, SIDE_RIGHT, axis, ticks, title, FIGURE_INK_COLOUR);
}

void paint_paper(Figure* f)
{
    set_source_colour(f, FIGURE_PAPER_COLOUR);
    // Paints the whole surface; every draw function calls it before any clip is set.
    cairo_paint(f->cr);
}

void set_ink(Figure* f, Colour colour, double width)
{
    set_source_colour(f, colour);
    // Every stroke in the kit sets colour and width through here just before cairo_stroke.
    cairo_set_line_width(f->cr, width);
}
