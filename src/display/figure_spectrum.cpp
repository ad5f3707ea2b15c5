// The amplitude spectrum figure: steps of counts per bin on a log axis.
// Reads and writes no AppState field.
#include "display/figure_spectrum.h"

#include <cinttypes>
#include <cmath>
#include <vector>

#include "core/format.h"
#include "display/figure_kit.h"

namespace {

constexpr double SPECTRUM_HEIGHT_CM = 6.0;
constexpr int AXIS_TICKS = 6;
constexpr double COUNT_FLOOR = 0.5;     // a bin of one count stands above the axis
constexpr double COUNTS_HEADROOM = 2.0;  // room above the largest count, on the log axis
constexpr double STEP_LINE_PT = 0.7;
constexpr double MILLIVOLTS_PER_VOLT = 1000.0;
// At most this many steps: finer ones would be thinner than the line at a
// column's width. Neighbouring bins are summed to keep within it.
constexpr int MAX_STEPS = 400;

double shown(const SpectrumPlotData& d, double volts)
{
    return d.per_volt * volts + d.offset;
}

}  // namespace

FigureSize spectrum_figure_size()
{
    return FigureSize{FIGURE_WIDTH_CM, SPECTRUM_HEIGHT_CM};
}

void draw_spectrum_figure(Figure* f, const SpectrumPlotData& d)
{
    paint_paper(f);
    // The bins shown: up to the highest one with a count.
    const bool usable = d.bins > 0 && d.counts != nullptr && d.volts_per_bin > 0.0 &&
                        std::isfinite(d.volts_per_bin) && std::isfinite(d.per_volt) && d.per_volt > 0.0 &&
                        std::isfinite(d.offset);
    int last = -1;
    std::uint64_t pulses = 0;
    if (usable)
        for (int i = 0; i < d.bins; i++)
            if (d.counts[i] > 0) {
                last = i;
                pulses += d.counts[i];
            }
    char title[NAME_BUFFER_SIZE * 2];
    format_text(title, sizeof title, "amplitude spectrum, %" PRIu64 " pulses", pulses);
    const double room = f->width - 2.0 * FIGURE_PAD_PT;
    const double title_size = fitting_size(f, title, PANEL_TITLE_PT, room);
    figure_text(f, title, FIGURE_PAD_PT, FIGURE_PAD_PT + title_size, title_size, ALIGN_LEFT, FIGURE_INK_COLOUR);
    const double top = FIGURE_PAD_PT + title_size * 1.6;

    if (last < 0) {
        figure_text(f, "no pulses counted yet", f->width / 2.0, (top + f->height) / 2.0, AXIS_TITLE_PT, ALIGN_CENTRE,
                    FIGURE_INK_COLOUR);
        return;
    }
    // Steps of `group` bins each, up to the one holding the last count.
    const int group = last / MAX_STEPS + 1;
    const int steps = last / group + 1;
    std::vector<double> step_counts(static_cast<std::size_t>(steps), 0.0);
    for (int i = 0; i <= last; i++)
        step_counts[static_cast<std::size_t>(i / group)] += static_cast<double>(d.counts[i]);
    double highest = 0.0;
    for (const double c : step_counts)
        highest = std::fmax(highest, c);
    const double volts_per_step = group * d.volts_per_bin;
    const double v_to = steps * volts_per_step;
    const double x_from = shown(d, 0.0), x_to = shown(d, v_to);
    const double y_from = COUNT_FLOOR, y_to = std::fmax(highest * COUNTS_HEADROOM, 10.0);
    AxisTicks x_ticks, y_ticks;
    make_linear_ticks(x_from, x_to, AXIS_TICKS, &x_ticks);
    make_log_ticks(y_from, y_to, &y_ticks);
    char x_title[NAME_BUFFER_SIZE];
    format_name(x_title, "amplitude (%s)", d.unit_name != nullptr ? d.unit_name : "V");
    char y_title[NAME_BUFFER_SIZE];
    format_name(y_title, "pulses per %.3g mV", volts_per_step * MILLIVOLTS_PER_VOLT);

    PlotRect plot;
    plot.left = FIGURE_PAD_PT + axis_margin(f, SIDE_LEFT, y_ticks, y_title);
    plot.right = f->width - FIGURE_PAD_PT * 2.0;
    plot.top = top;
    plot.bottom = f->height - FIGURE_PAD_PT - axis_margin(f, SIDE_BOTTOM, x_ticks, x_title);
    if (!(plot.right > plot.left + 1.0) || !(plot.bottom > plot.top + 1.0))
        return;
    f->plots.push_back(plot);
    const Axis x{x_from, x_to, AXIS_LINEAR, plot.left, plot.right};
    const Axis y{y_from, y_to, AXIS_LOG, plot.bottom, plot.top};

    // Steps; an empty bin goes down to the bottom of the plot.
    std::vector<double> xs, ys;
    xs.reserve(2 * static_cast<std::size_t>(steps));
    ys.reserve(2 * static_cast<std::size_t>(steps));
    for (int i = 0; i < steps; i++) {
        const double count = step_counts[static_cast<std::size_t>(i)];
        const double y_count = axis_position(y, count > 0.0 ? count : y_from);
        xs.push_back(axis_position(x, shown(d, i * volts_per_step)));
        ys.push_back(y_count);
        xs.push_back(axis_position(x, shown(d, (i + 1) * volts_per_step)));
        ys.push_back(y_count);
    }
    begin_clip(f, plot);
    draw_polyline(f, xs.data(), ys.data(), static_cast<int>(xs.size()), STEP_LINE_PT, SPECTRUM_DATA_COLOUR);
    end_clip(f);
    draw_frame(f, plot);
    draw_axis(f, plot, SIDE_BOTTOM, x, x_ticks, x_title, FIGURE_INK_COLOUR);
    draw_axis(f, plot, SIDE_LEFT, y, y_ticks, y_title, FIGURE_INK_COLOUR);
}
