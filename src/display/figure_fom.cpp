// The band plot, the tail-start scan and the method comparison: FoM with
// error bars and poor-fit marks, drawn with the plot kit.
// Reads and writes no AppState field.
#include "display/figure_fom.h"

#include <cmath>
#include <vector>

#include "core/format.h"
#include "display/figure_kit.h"
#include "display/figure_separation.h"

namespace {

// The height that all three FoM figures share; bands_figure_size, scan_figure_size and
// methods_figure_size all pair it with FIGURE_WIDTH_CM.
constexpr double FOM_FIGURE_HEIGHT_CM = 6.0;
// fom_axis_top rounds the top of the FoM axis up to a multiple of this step.
constexpr double FOM_AXIS_STEP = 0.5;
// The lowest top the FoM axis may have, which keeps the dashed guide at FoM 1 inside the plot even
// when every FoM is small, missing or not a number.
constexpr double FOM_AXIS_MIN_TOP = 1.5;
// The top stays this far above the largest FoM, so that no point sits on the frame.
constexpr double FOM_AXIS_HEADROOM = 1.05;
// The FoM at which draw_fom_guide draws its dashed horizontal line.
constexpr double FOM_GOOD_SEPARATION = 1.0;
// The number of ticks asked of make_linear_ticks; nice_step may give a few more or fewer.
constexpr int AXIS_TICKS = 5;
// An amplitude axis whose bands span at least this factor is logarithmic.
constexpr double LOG_AXIS_FACTOR = 8.0;
// The peak-to-valley axis: 1 to 1000; larger ratios (an empty valley) sit on top.
constexpr double PEAK_TO_VALLEY_TOP = 1000.0;
// The scan's points get markers while they lie at least this far apart.
constexpr double MARKER_SPACING_PT = 1.5 * MARKER_PT;
// The scan's x axis reaches this share of its span beyond the first and the
// last start, so that their markers are whole.
constexpr double SCAN_MARGIN = 0.03;
// Curves of several methods are moved apart sideways by this much.
constexpr double DODGE_PT = 2.2;
// The width of the lines that join neighbouring points of a curve.
constexpr double CONNECT_LINE_PT = 0.6;
// Method m takes METHOD_MARKERS[m % METHOD_MARKER_COUNT], so the count must equal the array's
// length of four.
constexpr MarkerShape METHOD_MARKERS[] = {MARKER_CIRCLE, MARKER_SQUARE, MARKER_TRIANGLE, MARKER_DIAMOND};
constexpr int METHOD_MARKER_COUNT = 4;

// FOM_TITLE also serves as the title of every left axis.
const char FOM_TITLE[] = "figure of merit";
const char FOM_ENTRY[] = "FoM ± uncertainty";
const char POOR_FIT_ENTRY[] = "poor fit (χ²/ndf outside 0.5–2)";
const char NO_FOM_ENTRY[] = "no FoM";

// The plot under the legend, with room for the axes that are given (a null
// title or ticks: no such axis).
PlotRect plot_under(Figure* f, double top, const AxisTicks& left, const char* left_title, const AxisTicks& bottom,
                    const char* bottom_title, const AxisTicks* right, const char* right_title,
                    const AxisTicks* top_ticks, const char* top_title)
{
    // The plot's edges are found from the outside in: padding, then the room that each axis's
    // labels and title need, as axis_margin measures it.
    PlotRect plot;
    plot.left = FIGURE_PAD_PT + axis_margin(f, SIDE_LEFT, left, left_title);
    // The legend's bottom is the starting point; a top axis pushes the plot down by its own
    // margin.
    plot.top = top + (top_ticks != nullptr ? axis_margin(f, SIDE_TOP, *top_ticks, top_title) : 0.0);
    // Without a right axis, room for half of the last bottom label.
    double right_room = 0.0;
    if (right != nullptr) {
        right_room = axis_margin(f, SIDE_RIGHT, *right, right_title);
    } else {
        // The loop keeps the half width of the last major label it meets; that label sits centred
        // on the right end and would otherwise stick out past the padding.
        for (int i = 0; i < bottom.count; i++)
            if (bottom.major[i])
                right_room = figure_text_width(f, bottom.label[i], TICK_LABEL_PT) / 2.0;
    }
    plot.right = f->width - FIGURE_PAD_PT - right_room;
    // The bottom margin holds the tick labels' digit height and the title, measured from the
    // figure's lower edge.
    plot.bottom = f->height - FIGURE_PAD_PT - axis_margin(f, SIDE_BOTTOM, bottom, bottom_title);
    return plot;
}

// True only when the plot is more than one point wide and tall; when it is false, the draw
// functions stop after the paper and the legend and add no entry to f->plots.
bool has_room(const PlotRect& plot)
{
    return plot.right > plot.left + 1.0 && plot.bottom > plot.top + 1.0;
}

// The amplitude axis of bands with these edges (volts), shown as per_volt *
// volts + offset: logarithmic when they span a wide range above 0.
struct AmplitudeScale {
    // per_volt and offset turn volts into the shown unit; from and to are the axis ends in that
    // unit.
    double per_volt, offset;
    double from, to;
    AxisScale scale;
};

AmplitudeScale amplitude_scale(double per_volt, double offset, double first_volts, double last_volts)
{
    // Example: per_volt 1000, offset 0 and edges of 0.01 and 0.2 V give 10 to 200; 200 / 10 = 20
    // is at least 8, so the axis becomes logarithmic.
    AmplitudeScale a{per_volt, offset, per_volt * first_volts + offset, per_volt * last_volts + offset, AXIS_LINEAR};
    // A range that does not increase, or holds NaN, becomes 0 to 1 so that the axis has a span;
    // since from is then 0, it stays linear.
    if (!(a.to > a.from)) {
        a.from = 0.0;
        a.to = 1.0;
    }
    if (a.from > 0.0 && a.to / a.from >= LOG_AXIS_FACTOR)
        a.scale = AXIS_LOG;
    return a;
}

void amplitude_ticks(const AmplitudeScale& a, AxisTicks* ticks)
{
    if (a.scale == AXIS_LOG)
        make_log_ticks(a.from, a.to, ticks);
    else
        make_linear_ticks(a.from, a.to, AXIS_TICKS, ticks);
}

// One FoM point: its error bar and marker, open for a poor fit.
void draw_fom_point(Figure* f, const Axis& y, double x, double fom, double error, bool poor, MarkerShape shape,
                    Colour colour)
{
    // An uncertainty that is not finite or not above 0 collapses the bar to the FoM's own height,
    // so only its caps show under the marker.
    const double e = std::isfinite(error) && error > 0.0 ? error : 0.0;
    draw_error_bar(f, x, axis_position(y, fom - e), axis_position(y, fom + e), colour);
    // The marker is filled unless the fit is poor; an open marker is painted with the paper colour
    // inside.
    draw_marker(f, x, axis_position(y, fom), shape, !poor, colour);
}

// A band without a FoM: an open grey triangle on the axis.
void draw_no_fom(Figure* f, const PlotRect& plot, double x)
{
    // The triangle is centred half a marker above the plot's bottom edge, so it rests just inside
    // the frame at the band's x.
    draw_marker(f, x, plot.bottom - MARKER_PT / 2.0, MARKER_TRIANGLE, false, FIGURE_GUIDE_COLOUR);
}

// Raises *largest to the top of a FoM's error bar (a FoM that is not a
// number leaves it).
void reach_error_bar(double* largest, double fom, double error)
{
    // A NaN FoM makes top NaN, and the comparison is then false. An infinite top is taken, but
    // fom_axis_top then falls back to its minimum.
    const double top = fom + (std::isfinite(error) && error > 0.0 ? error : 0.0);
    if (top > *largest)
        *largest = top;
}

void draw_fom_guide(Figure* f, const PlotRect& plot, const Axis& y)
{
    // The dashed line across the whole plot at FoM 1.
    const double g = axis_position(y, FOM_GOOD_SEPARATION);
    draw_line(f, plot.left, g, plot.right, g, GUIDE_LINE_PT, FIGURE_GUIDE_COLOUR, true);
}

}  // namespace

double fom_axis_top(double largest)
{
    // Example: largest 1.9 gives 1.995 / 0.5 = 3.99, rounded up to 4 steps, a top of 2.0; largest
    // 0 gives 0, which is raised to 1.5.
    const double top = std::ceil(largest * FOM_AXIS_HEADROOM / FOM_AXIS_STEP) * FOM_AXIS_STEP;
    // NaN and infinite tops fail the checks and fall back to the minimum.
    return top >= FOM_AXIS_MIN_TOP && std::isfinite(top) ? top : FOM_AXIS_MIN_TOP;
}

FigureSize bands_figure_size()
{
    return FigureSize{FIGURE_WIDTH_CM, FOM_FIGURE_HEIGHT_CM};
}

FigureSize scan_figure_size()
{
    return FigureSize{FIGURE_WIDTH_CM, FOM_FIGURE_HEIGHT_CM};
}

FigureSize methods_figure_size()
{
    return FigureSize{FIGURE_WIDTH_CM, FOM_FIGURE_HEIGHT_CM};
}

void draw_bands_figure(Figure* f, const SeparationPlotData& data)
{
    const SeparationPlotData d = within_bounds(data);
    paint_paper(f);
    // This first pass must come before the legend: it decides which optional entries the legend
    // shows and the top of the FoM axis.
    bool any_poor = false, any_missing = false;
    double largest = 0.0;
    for (int b = 0; b < d.band_count; b++) {
        const PlotBand& band = d.bands[b];
        if (!band.has_fom) {
            any_missing = true;
            continue;
        }
        any_poor = any_poor || band.poor_fit;
        reach_error_bar(&largest, band.fom, band.fom_error);
    }
    // Four places hold every case: two fixed entries, plus at most two optional ones.
    LegendEntry legend[4];
    int entries = 0;
    legend[entries++] = LegendEntry{FOM_ENTRY, LEGEND_MARKER_ERROR, MARKER_CIRCLE, true, FOM_COLOUR};
    if (any_poor)
        legend[entries++] = LegendEntry{POOR_FIT_ENTRY, LEGEND_MARKER, MARKER_CIRCLE, false, FOM_COLOUR};
    legend[entries++] = LegendEntry{"peak-to-valley ratio", LEGEND_MARKER, MARKER_SQUARE, true, PEAK_TO_VALLEY_COLOUR};
    if (any_missing)
        legend[entries++] = LegendEntry{NO_FOM_ENTRY, LEGEND_MARKER, MARKER_TRIANGLE, false, FIGURE_GUIDE_COLOUR};
    // The legend is drawn first; the y it returns is where the plot area may begin.
    const double top = draw_figure_legend(f, legend, entries);

    // The axis runs from the first band's lower edge to the last band's upper edge, which takes
    // the bands to be in increasing order; no bands gives 0 to 0, which amplitude_scale widens to
    // 0..1.
    const AmplitudeScale a = amplitude_scale(d.per_volt, d.offset, d.band_count > 0 ? d.bands[0].min_volts : 0.0,
                                             d.band_count > 0 ? d.bands[d.band_count - 1].max_volts : 0.0);
    AxisTicks x_ticks, y_ticks, pv_ticks;
    amplitude_ticks(a, &x_ticks);
    const double fom_top = fom_axis_top(largest);
    make_linear_ticks(0.0, fom_top, AXIS_TICKS, &y_ticks);
    // The ratio axis spans three decades, more than make_log_ticks treats as few, so it labels 1,
    // 10, 100 and 1000 and puts minor ticks at the other digits.
    make_log_ticks(1.0, PEAK_TO_VALLEY_TOP, &pv_ticks);
    // The top tick holds every larger ratio too.
    for (int i = 0; i < pv_ticks.count; i++)
        if (pv_ticks.value[i] >= PEAK_TO_VALLEY_TOP)
            format_text(pv_ticks.label[i], TICK_LABEL_SIZE, "≥%.0f", PEAK_TO_VALLEY_TOP);
    char x_title[NAME_BUFFER_SIZE];
    amplitude_axis_title(d.unit_name, x_title, static_cast<int>(sizeof x_title));
    const char pv_title[] = "peak-to-valley ratio";
    // The ratio axis takes the right side, so its labels and title set the right margin; there is
    // no top axis.
    const PlotRect plot = plot_under(f, top, y_ticks, FOM_TITLE, x_ticks, x_title, &pv_ticks, pv_title, nullptr, nullptr);
    if (!has_room(plot))
        return;
    // The data area is recorded in f->plots, where callers such as render_figure can find it.
    f->plots.push_back(plot);
    const Axis x{a.from, a.to, a.scale, plot.left, plot.right};
    const Axis y{0.0, fom_top, AXIS_LINEAR, plot.bottom, plot.top};
    // The ratio axis shares the FoM axis's vertical extent but maps its values logarithmically.
    const Axis pv{1.0, PEAK_TO_VALLEY_TOP, AXIS_LOG, plot.bottom, plot.top};

    // Where each band's points lie: its centre, its FoM and its ratio (a
    // ratio of 1000 and more on the top, an unknown one too).
    double xs[PLOT_MAX_BANDS], fom_ys[PLOT_MAX_BANDS], pv_ys[PLOT_MAX_BANDS];
    const int bands = d.band_count;
    for (int b = 0; b < bands; b++) {
        const PlotBand& band = d.bands[b];
        // The ratio is held to 1..1000, so 0.5 is drawn at 1 and 5000 at the top; a ratio that is
        // NaN or infinite also goes to the top.
        const double ratio = std::isfinite(band.peak_to_valley)
                                 ? std::fmin(std::fmax(band.peak_to_valley, 1.0), PEAK_TO_VALLEY_TOP)
                                 : PEAK_TO_VALLEY_TOP;
        // Example: edges of 0.01 and 0.03 V with per_volt 1000 and offset 0 put the point at 20 on
        // the x axis.
        xs[b] = axis_position(x, d.per_volt * 0.5 * (band.min_volts + band.max_volts) + d.offset);
        // A band without a FoM gets NaN for both y values; draw_polyline breaks its line there,
        // and draw_marker and draw_span_bar skip it, so no ratio is shown for that band either.
        fom_ys[b] = band.has_fom ? axis_position(y, band.fom) : NAN;
        pv_ys[b] = band.has_fom ? axis_position(pv, ratio) : NAN;
    }
    // The clip keeps the guide, the joining lines and the span bars inside the frame.
    begin_clip(f, plot);
    draw_fom_guide(f, plot, y);
    draw_polyline(f, xs, fom_ys, bands, CONNECT_LINE_PT, FOM_COLOUR);
    draw_polyline(f, xs, pv_ys, bands, CONNECT_LINE_PT, PEAK_TO_VALLEY_COLOUR);
    // Each horizontal bar spans its band's width at the height of the band's FoM.
    for (int b = 0; b < bands; b++)
        if (d.bands[b].has_fom)
            draw_span_bar(f, axis_position(x, d.per_volt * d.bands[b].min_volts + d.offset),
                          axis_position(x, d.per_volt * d.bands[b].max_volts + d.offset), fom_ys[b], FOM_COLOUR);
    end_clip(f);
    // Markers stay whole where they sit on the frame.
    for (int b = 0; b < bands; b++) {
        const PlotBand& band = d.bands[b];
        if (!band.has_fom) {
            draw_no_fom(f, plot, xs[b]);
            continue;
        }
        draw_marker(f, xs[b], pv_ys[b], MARKER_SQUARE, true, PEAK_TO_VALLEY_COLOUR);
        draw_fom_point(f, y, xs[b], band.fom, band.fom_error, band.poor_fit, MARKER_CIRCLE, FOM_COLOUR);
    }
    // The frame and axes are drawn last, over the data. The right axis's ticks, labels and title
    // take the ratio's colour.
    draw_frame(f, plot);
    draw_axis(f, plot, SIDE_BOTTOM, x, x_ticks, x_title, FIGURE_INK_COLOUR);
    draw_axis(f, plot, SIDE_LEFT, y, y_ticks, FOM_TITLE, FIGURE_INK_COLOUR);
    draw_axis(f, plot, SIDE_RIGHT, pv, pv_ticks, pv_title, PEAK_TO_VALLEY_COLOUR);
}

void draw_scan_figure(Figure* f, const FomPlotData& d)
{
    paint_paper(f);
    // count is held to 0..MAX_FOM_PLOT_POINTS whatever d.count says.
    const int count = d.count < 0 ? 0 : d.count < MAX_FOM_PLOT_POINTS ? d.count : MAX_FOM_PLOT_POINTS;
    bool any_poor = false, any_missing = false;
    double largest = 0.0;
    for (int i = 0; i < count; i++) {
        const FomPlotPoint& p = d.points[i];
        if (!p.has_fom) {
            any_missing = true;
            continue;
        }
        any_poor = any_poor || p.poor_fit;
        reach_error_bar(&largest, p.fom, p.fom_error);
    }
    // A best start counts only when its index lies among the shown points and that point has a
    // FoM; otherwise the legend reports that no start gives two peaks.
    const bool has_best = d.best >= 0 && d.best < count && d.points[d.best].has_fom;
    const char* scanned = d.scanned != nullptr ? d.scanned : "tail start";
    // The ns axis on top appears only for a positive, finite time per sample.
    const bool has_ns = d.ns_per_sample > 0.0 && std::isfinite(d.ns_per_sample);
    char best_text[NAME_BUFFER_SIZE * 2];
    if (has_best) {
        const FomPlotPoint& best = d.points[d.best];
        char fom[NAME_BUFFER_SIZE];
        format_uncertain(fom, sizeof fom, best.fom, best.fom_error);
        // Example: a best start at 12 samples with 4 ns per sample reads "best: 12 samples (48
        // ns), FoM …".
        if (has_ns)
            format_text(best_text, sizeof best_text, "best: %d samples (%.4g ns), FoM %s", best.integration_offset,
                        best.integration_offset * d.ns_per_sample, fom);
        else
            format_text(best_text, sizeof best_text, "best: %d samples, FoM %s", best.integration_offset, fom);
    } else {
        format_text(best_text, sizeof best_text, "no %s gives two peaks", scanned);
    }
    LegendEntry legend[4];
    int entries = 0;
    legend[entries++] = LegendEntry{FOM_ENTRY, LEGEND_MARKER_ERROR, MARKER_CIRCLE, true, FOM_COLOUR};
    if (any_poor)
        legend[entries++] = LegendEntry{POOR_FIT_ENTRY, LEGEND_MARKER, MARKER_CIRCLE, false, FOM_COLOUR};
    if (any_missing)
        legend[entries++] = LegendEntry{NO_FOM_ENTRY, LEGEND_MARKER, MARKER_TRIANGLE, false, FIGURE_GUIDE_COLOUR};
    // A best start is shown as a dashed line in its own colour, matching the vertical line drawn
    // below; otherwise the entry is plain text.
    legend[entries++] = has_best ? LegendEntry{best_text, LEGEND_DASHED_LINE, MARKER_CIRCLE, true, BEST_START_COLOUR}
                                 : LegendEntry{best_text, LEGEND_TEXT, MARKER_CIRCLE, true, FIGURE_INK_COLOUR};
    const double top = draw_figure_legend(f, legend, entries);

    // The first and the last point set the axis, which takes the points to be ordered by tail
    // start.
    double first = count > 0 ? d.points[0].integration_offset : 0.0;
    double last = count > 0 ? d.points[count - 1].integration_offset : 1.0;
    // No points, a single point or points that do not increase give a span of one sample.
    if (!(last > first))
        last = first + 1.0;
    // Example: starts 0 to 40 give a margin of 0.03 · 40 + 0.5 = 1.7, so the axis runs from −1.7
    // to 41.7.
    const double margin = SCAN_MARGIN * (last - first) + 0.5;
    const double x_from = first - margin, x_to = last + margin;
    AxisTicks x_ticks, y_ticks, ns_ticks;
    // Tail starts are whole samples: a step of at least one.
    const int x_target = x_to - x_from < AXIS_TICKS ? static_cast<int>(std::fmax(1.0, std::floor(x_to - x_from)))
                                                    : AXIS_TICKS;
    make_linear_ticks(x_from, x_to, x_target, &x_ticks);
    const double fom_top = fom_axis_top(largest);
    make_linear_ticks(0.0, fom_top, AXIS_TICKS, &y_ticks);
    char x_title[NAME_BUFFER_SIZE * 2], ns_title[NAME_BUFFER_SIZE * 2];
    format_text(x_title, sizeof x_title, "%s (samples after the maximum)", scanned);
    format_text(ns_title, sizeof ns_title, "%s (ns after the maximum)", scanned);
    if (has_ns)
        make_linear_ticks(x_from * d.ns_per_sample, x_to * d.ns_per_sample, AXIS_TICKS, &ns_ticks);
    // With no right axis, plot_under leaves room for half the last bottom label on the right.
    const PlotRect plot = plot_under(f, top, y_ticks, FOM_TITLE, x_ticks, x_title, nullptr, nullptr,
                                     has_ns ? &ns_ticks : nullptr, has_ns ? ns_title : nullptr);
    if (!has_room(plot))
        return;
    f->plots.push_back(plot);
    const Axis x{x_from, x_to, AXIS_LINEAR, plot.left, plot.right};
    const Axis y{0.0, fom_top, AXIS_LINEAR, plot.bottom, plot.top};

    begin_clip(f, plot);
    draw_fom_guide(f, plot, y);
    // The dashed best-start line goes in before the curve, inside the clip.
    if (has_best) {
        const double bx = axis_position(x, d.points[d.best].integration_offset);
        draw_line(f, bx, plot.top, bx, plot.bottom, DATA_LINE_PT, BEST_START_COLOUR, true);
    }
    // The curve, broken where a start has no FoM.
    std::vector<double> xs(static_cast<std::size_t>(count)), ys(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++) {
        const FomPlotPoint& p = d.points[i];
        xs[static_cast<std::size_t>(i)] = axis_position(x, p.integration_offset);
        ys[static_cast<std::size_t>(i)] = p.has_fom ? axis_position(y, p.fom) : NAN;
    }
    draw_polyline(f, xs.data(), ys.data(), count, CONNECT_LINE_PT, FOM_COLOUR);
    end_clip(f);
    // Markers are drawn only when neighbouring points lie at least 1.5 marker widths apart on the
    // page, assuming the points are evenly spread; with fewer than two points there is no spacing
    // to divide.
    const bool markers = count < 2 || (plot.right - plot.left) / (count - 1) >= MARKER_SPACING_PT;
    for (int i = 0; i < count; i++) {
        const FomPlotPoint& p = d.points[i];
        const double px = xs[static_cast<std::size_t>(i)];
        if (!p.has_fom) {
            draw_no_fom(f, plot, px);
        } else if (markers) {
            draw_fom_point(f, y, px, p.fom, p.fom_error, p.poor_fit, MARKER_CIRCLE, FOM_COLOUR);
        } else {
            // Dense points get only their error bar, so a poor fit is not marked; an uncertainty
            // that is not finite counts as 0.
            const double e = std::isfinite(p.fom_error) ? p.fom_error : 0.0;
            draw_error_bar(f, px, axis_position(y, p.fom - e), axis_position(y, p.fom + e), FOM_COLOUR);
        }
    }
    draw_frame(f, plot);
    draw_axis(f, plot, SIDE_BOTTOM, x, x_ticks, x_title, FIGURE_INK_COLOUR);
    draw_axis(f, plot, SIDE_LEFT, y, y_ticks, FOM_TITLE, FIGURE_INK_COLOUR);
    if (has_ns) {
        // The ns axis maps the same ends times the time per sample onto the same page span as the
        // sample axis.
        const Axis ns{x_from * d.ns_per_sample, x_to * d.ns_per_sample, AXIS_LINEAR, plot.left, plot.right};
        draw_axis(f, plot, SIDE_TOP, ns, ns_ticks, ns_title, FIGURE_INK_COLOUR);
    }
}

void draw_methods_figure(Figure* f, const MethodPlotData& d)
{
    paint_paper(f);
    // Both counts are held between 0 and their array sizes.
    const int bands = d.band_count < 0 ? 0 : d.band_count < PLOT_MAX_BANDS ? d.band_count : PLOT_MAX_BANDS;
    const int methods = d.method_count < 0 ? 0 : d.method_count < PLOT_MAX_METHODS ? d.method_count : PLOT_MAX_METHODS;
    bool any_poor = false;
    double largest = 0.0;
    // One entry per method plus an optional poor-fit entry.
    LegendEntry legend[PLOT_MAX_METHODS + 1];
    int entries = 0;
    for (int m = 0; m < methods; m++) {
        const MethodPlotCurve& curve = d.methods[m];
        for (int b = 0; b < bands; b++) {
            const MethodPlotPoint& p = curve.bands[b];
            if (!p.has_fom)
                continue;
            any_poor = any_poor || p.poor_fit;
            reach_error_bar(&largest, p.fom, p.fom_error);
        }
        // A null name becomes an empty text. The marker and colour are chosen by method index, the
        // same way the drawing loop below chooses them.
        legend[entries++] = LegendEntry{curve.name != nullptr ? curve.name : "", LEGEND_MARKER_ERROR,
                                        METHOD_MARKERS[m % METHOD_MARKER_COUNT], true,
                                        CURVE_COLOURS[m % CURVE_COLOUR_COUNT]};
    }
    if (any_poor)
        legend[entries++] = LegendEntry{POOR_FIT_ENTRY, LEGEND_MARKER, MARKER_CIRCLE, false, FIGURE_INK_COLOUR};
    const double top = draw_figure_legend(f, legend, entries);

    // The axis runs from the first band edge to edges_volts[bands], the last band's upper edge.
    const AmplitudeScale a = amplitude_scale(d.per_volt, d.offset, bands > 0 ? d.edges_volts[0] : 0.0,
                                             bands > 0 ? d.edges_volts[bands] : 0.0);
    AxisTicks x_ticks, y_ticks;
    amplitude_ticks(a, &x_ticks);
    const double fom_top = fom_axis_top(largest);
    make_linear_ticks(0.0, fom_top, AXIS_TICKS, &y_ticks);
    char x_title[NAME_BUFFER_SIZE];
    amplitude_axis_title(d.unit_name, x_title, static_cast<int>(sizeof x_title));
    const PlotRect plot = plot_under(f, top, y_ticks, FOM_TITLE, x_ticks, x_title, nullptr, nullptr, nullptr, nullptr);
    if (!has_room(plot))
        return;
    f->plots.push_back(plot);
    const Axis x{a.from, a.to, a.scale, plot.left, plot.right};
    const Axis y{0.0, fom_top, AXIS_LINEAR, plot.bottom, plot.top};

    begin_clip(f, plot);
    draw_fom_guide(f, plot, y);
    for (int m = 0; m < methods; m++) {
        const MethodPlotCurve& curve = d.methods[m];
        const Colour colour = CURVE_COLOURS[m % CURVE_COLOUR_COUNT];
        const MarkerShape shape = METHOD_MARKERS[m % METHOD_MARKER_COUNT];
        // The offsets are symmetric about the band centre: three methods are moved by −2.2, 0 and
        // +2.2 points.
        const double dodge = (m - (methods - 1) / 2.0) * DODGE_PT;
        double xs[PLOT_MAX_BANDS], ys[PLOT_MAX_BANDS];
        for (int b = 0; b < bands; b++) {
            const MethodPlotPoint& p = curve.bands[b];
            // The dodge is added after axis_position, so it is in page points, not in the
            // amplitude unit.
            xs[b] = axis_position(x, d.per_volt * 0.5 * (d.edges_volts[b] + d.edges_volts[b + 1]) + d.offset) + dodge;
            ys[b] = p.has_fom ? axis_position(y, p.fom) : NAN;
        }
        draw_polyline(f, xs, ys, bands, CONNECT_LINE_PT, colour);
        // Each method's line is clipped, but its markers are not: the clip ends for the markers
        // and starts again for the next method. The end_clip after the loop balances the last
        // begin_clip, or the first one when there are no methods.
        end_clip(f);
        for (int b = 0; b < bands; b++) {
            const MethodPlotPoint& p = curve.bands[b];
            if (p.has_fom)
                draw_fom_point(f, y, xs[b], p.fom, p.fom_error, p.poor_fit, shape, colour);
        }
        begin_clip(f, plot);
    }
    end_clip(f);
    draw_frame(f, plot);
    draw_axis(f, plot, SIDE_BOTTOM, x, x_ticks, x_title, FIGURE_INK_COLOUR);
    draw_axis(f, plot, SIDE_LEFT, y, y_ticks, FOM_TITLE, FIGURE_INK_COLOUR);
}
