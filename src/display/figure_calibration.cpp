// The calibration figure: a panel per source with its spectrum, the fitted
// model and the edges, drawn with the plot kit.
// Reads and writes no AppState field.
#include "display/figure_calibration.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/format.h"
#include "display/figure_kit.h"

namespace {

// Fixed part of the figure's height in cm. calibration_figure_size adds PANEL_CM per source to it,
// so three sources give 0.8 + 3 × 4.5 = 14.3 cm before the cap at MAX_FIGURE_CM.
constexpr double LEGEND_CM = 0.8;
constexpr double PANEL_CM = 4.5;
constexpr int AXIS_TICKS = 5;
constexpr int COUNT_TICKS = 4;
// The count axis runs to 1.1 times the highest count or model value, so the tallest bin stays
// below the frame.
constexpr double COUNTS_HEADROOM = 1.1;
constexpr double PANEL_GAP_PT = 6.0;
constexpr double TITLE_GAP_PT = 3.0;
constexpr double SPECTRUM_LINE_PT = 0.7;
constexpr double MILLIVOLTS_PER_VOLT = 1000.0;

// With kev false, shown returns volts unchanged, and per_volt and offset are not used.
struct Scale {
    bool kev;  // the axis is in keVee
    double per_volt, offset;
};

// Maps an amplitude onto the x axis's units. For example, with per_volt 500 and offset 10, 0.2 V
// shows as 500 × 0.2 + 10 = 110 keVee.
double shown(const Scale& s, double volts)
{
    return s.kev ? s.per_volt * volts + s.offset : volts;
}

// The panel's title: the source, its edges in keVee and the fit's chi2/ndf.
void panel_title(const CalibrationPlotSource& src, char* out, std::size_t size)
{
    // Each edge is written at the current end of the text, found again with strlen, with ", "
    // before all but the first. Edges at 477.3 and 1061.7 keVee give "477.3, 1061.7".
    char edges[NAME_BUFFER_SIZE * 2] = "";
    std::size_t used = 0;
    for (int e = 0; e < src.edge_count && e < PLOT_MAX_EDGES; e++) {
        format_text(edges + used, sizeof edges - used, "%s%.1f", e > 0 ? ", " : "", src.edges[e].kevee);
        used = std::strlen(edges);
    }
    char fit[NAME_BUFFER_SIZE] = "no fit";
    // The text stays "no fit" unless there is a model and its chi2/ndf is finite.
    if (src.model != nullptr && std::isfinite(src.chi2_ndf))
        format_name(fit, "χ²/ndf %.2f", src.chi2_ndf);
    format_text(out, size, "%s: %s %s keVee, %s", src.name != nullptr ? src.name : "source",
                src.edge_count > 1 ? "edges" : "edge", edges, fit);
}

// The count of the bin holding an amplitude (volts); not a number outside.
double count_at(const CalibrationPlotSource& src, double volts)
{
    // The position is in bins. With first_volts 0.1 and volts_per_bin 0.01, 0.135 V gives 3.5,
    // which is bin 3. The negated test also sends a NaN position to the NAN result.
    const double position = (volts - src.first_volts) / src.volts_per_bin;
    if (!(position >= 0.0 && position < src.bins))
        return NAN;
    return src.counts[static_cast<int>(position)];
}

}  // namespace

FigureSize calibration_figure_size(int source_count)
{
    // Zero sources still get one panel's height, which holds the "no calibration sources" message.
    const int panels = source_count > 1 ? source_count : 1;
    double height = LEGEND_CM + panels * PANEL_CM;
    if (height > MAX_FIGURE_CM)
        height = MAX_FIGURE_CM;
    return FigureSize{FIGURE_WIDTH_CM, height};
}

void draw_calibration_figure(Figure* f, const CalibrationPlotData& d)
{
    paint_paper(f);
    // Clamps source_count into 0..PLOT_MAX_SOURCES, so a negative or oversized count never indexes
    // past sources.
    const int sources = d.source_count < 0 ? 0 : d.source_count < PLOT_MAX_SOURCES ? d.source_count : PLOT_MAX_SOURCES;
    // The two rule-of-thumb legend entries appear only when some edge has a 50 % or 80 % point
    // above 0.
    bool any_rules = false;
    for (int s = 0; s < sources; s++)
        for (int e = 0; e < d.sources[s].edge_count && e < PLOT_MAX_EDGES; e++)
            any_rules = any_rules || d.sources[s].edges[e].half_max_volts > 0.0 || d.sources[s].edges[e].eighty_volts > 0.0;
    // Room for the three fixed entries plus the two rule entries.
    LegendEntry legend[5];
    int entries = 0;
    legend[entries++] = LegendEntry{"measured", LEGEND_LINE, MARKER_CIRCLE, true, SPECTRUM_DATA_COLOUR};
    legend[entries++] = LegendEntry{"fitted model", LEGEND_LINE, MARKER_CIRCLE, true, MODEL_COLOUR};
    legend[entries++] = LegendEntry{"Compton edge", LEGEND_DASHED_LINE, MARKER_CIRCLE, true, EDGE_COLOUR};
    if (any_rules) {
        legend[entries++] = LegendEntry{"50 % of maximum", LEGEND_MARKER, MARKER_TRIANGLE, false, EDGE_COLOUR};
        legend[entries++] = LegendEntry{"80 % of maximum", LEGEND_MARKER, MARKER_DIAMOND, false, EDGE_COLOUR};
    }
    // The panels start at the y that the legend returns and share the height below it.
    const double top = draw_figure_legend(f, legend, entries);
    if (sources == 0) {
        figure_text(f, "no calibration sources", f->width / 2.0, (top + f->height) / 2.0, AXIS_TITLE_PT,
                    ALIGN_CENTRE, FIGURE_INK_COLOUR);
        return;
    }
    // The keVee axis is used only for a positive, finite slope and a finite offset. Otherwise
    // every position stays in volts.
    const Scale scale{d.kev_per_volt > 0.0 && std::isfinite(d.kev_per_volt) && std::isfinite(d.kev_offset),
                      d.kev_per_volt, d.kev_offset};
    const double panel_h = (f->height - top - FIGURE_PAD_PT) / sources;
    const double title_h = PANEL_TITLE_PT * 1.3;

    for (int s = 0; s < sources; s++) {
        const CalibrationPlotSource& src = d.sources[s];
        const double panel_top = top + s * panel_h;
        char title[NAME_BUFFER_SIZE * 4];
        panel_title(src, title, sizeof title);
        const double room = f->width - 2.0 * FIGURE_PAD_PT;
        figure_text(f, title, FIGURE_PAD_PT, panel_top + PANEL_TITLE_PT, fitting_size(f, title, PANEL_TITLE_PT, room),
                    ALIGN_LEFT, FIGURE_INK_COLOUR);
        // A panel with no usable bins or bin width keeps its title but gets no plot.
        if (src.bins <= 0 || src.counts == nullptr || !(src.volts_per_bin > 0.0))
            continue;

        const double v_from = src.first_volts, v_to = src.first_volts + src.bins * src.volts_per_bin;
        // Starting at 1.0 keeps the count axis from being empty for an all-zero spectrum. Model
        // values count only inside the fitted bins.
        double highest = 1.0;
        for (int i = 0; i < src.bins; i++) {
            if (std::isfinite(src.counts[i]))
                highest = std::fmax(highest, src.counts[i]);
            if (src.model != nullptr && i >= src.fit_first && i <= src.fit_last && std::isfinite(src.model[i]))
                highest = std::fmax(highest, src.model[i]);
        }
        AxisTicks x_ticks, y_ticks, volt_ticks;
        make_linear_ticks(shown(scale, v_from), shown(scale, v_to), AXIS_TICKS, &x_ticks);
        make_linear_ticks(0.0, highest * COUNTS_HEADROOM, COUNT_TICKS, &y_ticks);
        make_linear_ticks(v_from, v_to, AXIS_TICKS, &volt_ticks);
        const char* x_title = scale.kev ? "electron-equivalent energy (keVee)" : "amplitude (V)";
        const char volt_title[] = "amplitude (V)";
        char y_title[NAME_BUFFER_SIZE];
        format_name(y_title, "counts per %.3g mV", src.volts_per_bin * MILLIVOLTS_PER_VOLT);

        PlotRect plot;
        plot.left = FIGURE_PAD_PT + axis_margin(f, SIDE_LEFT, y_ticks, y_title);
        plot.right = f->width - FIGURE_PAD_PT - PANEL_GAP_PT;
        // In keVee mode, the top also leaves room for the volts axis above the plot.
        plot.top = panel_top + title_h + TITLE_GAP_PT + (scale.kev ? axis_margin(f, SIDE_TOP, volt_ticks, volt_title) : 0.0);
        plot.bottom = panel_top + panel_h - axis_margin(f, SIDE_BOTTOM, x_ticks, x_title) - PANEL_GAP_PT;
        // A plot area of 1 pt or less, or a NaN side, skips the panel before anything is drawn or
        // recorded.
        if (!(plot.right > plot.left + 1.0) || !(plot.bottom > plot.top + 1.0))
            continue;
        // render_figure turns these rectangles into pixel boxes for its image.
        f->plots.push_back(plot);
        const Axis x{shown(scale, v_from), shown(scale, v_to), AXIS_LINEAR, plot.left, plot.right};
        const Axis y{0.0, highest * COUNTS_HEADROOM, AXIS_LINEAR, plot.bottom, plot.top};

        begin_clip(f, plot);
        // The spectrum as steps.
        std::vector<double> xs, ys;
        xs.reserve(2 * static_cast<std::size_t>(src.bins));
        ys.reserve(2 * static_cast<std::size_t>(src.bins));
        // Each bin adds two points at its lower and upper edges with the same height, which draws
        // the spectrum as steps. A non-finite count gives both points a NaN height.
        for (int i = 0; i < src.bins; i++) {
            const double y_count = std::isfinite(src.counts[i]) ? axis_position(y, src.counts[i]) : NAN;
            xs.push_back(axis_position(x, shown(scale, v_from + i * src.volts_per_bin)));
            ys.push_back(y_count);
            xs.push_back(axis_position(x, shown(scale, v_from + (i + 1) * src.volts_per_bin)));
            ys.push_back(y_count);
        }
        draw_polyline(f, xs.data(), ys.data(), static_cast<int>(xs.size()), SPECTRUM_LINE_PT, SPECTRUM_DATA_COLOUR);
        if (src.model != nullptr) {
            xs.clear();
            ys.clear();
            // The model is drawn at bin centres. Its range is clamped below at 0 and above at the
            // last bin, whatever fit_first and fit_last say.
            for (int i = src.fit_first < 0 ? 0 : src.fit_first; i <= src.fit_last && i < src.bins; i++) {
                xs.push_back(axis_position(x, shown(scale, v_from + (i + 0.5) * src.volts_per_bin)));
                ys.push_back(std::isfinite(src.model[i]) ? axis_position(y, src.model[i]) : NAN);
            }
            draw_polyline(f, xs.data(), ys.data(), static_cast<int>(xs.size()), DATA_LINE_PT, MODEL_COLOUR);
        }
        for (int e = 0; e < src.edge_count && e < PLOT_MAX_EDGES; e++) {
            const CalibrationPlotEdge& edge = src.edges[e];
            // The fitted edge is drawn as a vertical line over the plot's full height. The clip
            // keeps out-of-range edges inside the frame.
            const double ex = axis_position(x, shown(scale, edge.volts));
            draw_line(f, ex, plot.top, ex, plot.bottom, DATA_LINE_PT, EDGE_COLOUR, true);
            const double rules[2] = {edge.half_max_volts, edge.eighty_volts};
            const MarkerShape shapes[2] = {MARKER_TRIANGLE, MARKER_DIAMOND};
            // Each rule found (above 0) gets a marker at the spectrum's count at that amplitude. A
            // rule outside the spectrum gets a NaN height from count_at.
            for (int r = 0; r < 2; r++)
                if (rules[r] > 0.0)
                    draw_marker(f, axis_position(x, shown(scale, rules[r])), axis_position(y, count_at(src, rules[r])),
                                shapes[r], false, EDGE_COLOUR);
        }
        // The clip ends before the frame and axes, so ticks and titles outside the plot rectangle
        // are still drawn.
        end_clip(f);
        draw_frame(f, plot);
        draw_axis(f, plot, SIDE_BOTTOM, x, x_ticks, x_title, FIGURE_INK_COLOUR);
        draw_axis(f, plot, SIDE_LEFT, y, y_ticks, y_title, FIGURE_INK_COLOUR);
        if (scale.kev) {
            // The volts axis spans the same points as the keVee axis. Because keVee is linear in
            // volts, both scales line up across the plot.
            const Axis volts{v_from, v_to, AXIS_LINEAR, plot.left, plot.right};
            draw_axis(f, plot, SIDE_TOP, volts, volt_ticks, volt_title, FIGURE_INK_COLOUR);
        }
    }
}
