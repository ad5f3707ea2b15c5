// The PSD heat map and the band histograms, drawn with the plot kit.
// Reads and writes no AppState field.
#include "display/figure_separation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/convert.h"
#include "core/format.h"
#include "display/figure_kit.h"

namespace {

// Height of the PSD figure; its width is FIGURE_WIDTH_CM, the same as the histogram figure's.
constexpr double PSD_FIGURE_HEIGHT_CM = 7.0;
// The histograms: a legend on top, then rows of two panels.
constexpr double HIST_LEGEND_CM = 0.8;
// Height each row of panels adds under the legend; hist_figure_size caps the sum at MAX_FIGURE_CM,
// so with many bands the rows get shorter instead of the figure growing.
constexpr double HIST_ROW_CM = 4.2;
// Panels per row once there are two or more bands; a single band gets the whole width.
constexpr int HIST_COLUMNS = 2;
// The shown ratio range holds all but this share of the counts on each
// side, widened by this share of its span on each side.
constexpr double RATIO_RANGE_TAIL = 0.002;
// Example: with 10000 counts, each tail may hold up to 20 counts; if the kept bins span 0.1 in
// ratio, the range grows by 0.025 on each side.
constexpr double RATIO_RANGE_MARGIN = 0.25;
// About this many cells across and up the heat map.
constexpr int PSD_CELLS_ACROSS = 120;
// Cells are bins grouped together, so the real counts are these numbers rounded to whole groupings
// of columns and bins.
constexpr int PSD_CELLS_UP = 100;
// At most about this many steps across a band's histogram.
constexpr int HIST_STEPS = 60;
// Ticks per axis the figures aim at.
constexpr int AXIS_TICKS = 5;
// Fewer ticks on the small histogram panels than on the full-width heat map.
constexpr int PANEL_AXIS_TICKS = 4;
// The colour bar: its width and its gap to the map.
constexpr double BAR_WIDTH_PT = 7.0;
// The bar's labels and title take colour_bar_margin more room to the right of it.
constexpr double BAR_GAP_PT = 6.0;
// Room between panels, and between a panel's title and its plot.
constexpr double PANEL_GAP_PT = 6.0;
// TITLE_GAP_PT also separates the second title line from the plot's top.
constexpr double TITLE_GAP_PT = 4.0;
// The line is sampled at this many amplitudes across the map.
constexpr int LINE_SAMPLES = 400;
// A histogram's counts axis reaches this far above its highest step.
constexpr double COUNTS_HEADROOM = 1.15;
// Two title lines take 2 × 7 × 1.3 = 18.2 points above each panel's plot.
constexpr double PANEL_TITLE_LINE = 1.3;  // line height per point of text size

// Linear map from volts to the unit the figures show; for per_volt 1000 and offset 0, 0.05 V shows
// as 50.
double shown_amplitude(const SeparationPlotData& d, double volts)
{
    return d.per_volt * volts + d.offset;
}

// The PSD value the figures show of a ratio (ratio units).
double psd_value(const SeparationPlotData& d, double ratio)
{
    // A psd_per_ratio that is zero, negative or NaN leaves the ratio as it is, and then psd_title
    // falls back to "ratio" when none is given. Example: ratio 0.2 with psd_per_ratio 100 shows as
    // 20.
    return d.psd_per_ratio > 0.0 ? ratio * d.psd_per_ratio : ratio;
}

// Title of every PSD axis in both figures.
const char* psd_title(const SeparationPlotData& d)
{
    return d.psd_title != nullptr ? d.psd_title : "ratio";
}

// The line's ratio at an amplitude: through its points, flat beyond.
double line_at(const SeparationPlotData& d, double volts)
{
    // Callers call this only with line_points > 0; the negated test also sends a NaN amplitude to
    // the first point. Example with points (0.1 V, 0.2) and (0.3 V, 0.4): 0.05 V gives 0.2, 0.2 V
    // gives 0.2 + 0.5 × 0.2 = 0.3.
    if (!(volts > d.line_volts[0]))
        return d.line_ratio[0];
    // The search takes the first point at or above the amplitude, so it relies on line_volts
    // rising.
    for (int i = 1; i < d.line_points; i++)
        if (volts <= d.line_volts[i])
            return d.line_ratio[i - 1] + (volts - d.line_volts[i - 1]) / (d.line_volts[i] - d.line_volts[i - 1]) *
                                             (d.line_ratio[i] - d.line_ratio[i - 1]);
    // Beyond the last point the line stays at that point's ratio.
    return d.line_ratio[d.line_points - 1];
}

// A position on the 300 dpi grid, so that the map's image lies on whole
// pixels of the PNG.
double on_pixel_grid(double points)
{
    // Points to pixels at FIGURE_DPI; rounding to whole pixels and back moves a position by at
    // most half a pixel.
    constexpr double PIXELS_PER_POINT = FIGURE_DPI / POINTS_PER_INCH;
    return std::round(points * PIXELS_PER_POINT) / PIXELS_PER_POINT;
}

// A band's edges as "0.05–0.1 V".
void band_text(const SeparationPlotData& d, const PlotBand& band, char* out, std::size_t size)
{
    // Both edges pass through shown_amplitude, so the text is in the shown unit, each number to
    // four significant digits.
    format_text(out, size, "%.4g–%.4g %s", shown_amplitude(d, band.min_volts), shown_amplitude(d, band.max_volts),
                d.unit_name);
}

// Index (0..count-1) of the cell that holds position x of cells `width`
// wide from `origin`; -1 outside.
int cell_index(double x, double origin, double width, int count)
{
    // A NaN position or one too far for an int fails truncate_to_int and counts as outside.
    // Example: x 0.25 with origin 0 and width 0.1 gives floor(2.5) = 2.
    int i = 0;
    if (!truncate_to_int(std::floor((x - origin) / width), &i) || i < 0 || i >= count)
        return -1;
    return i;
}

// The heat map's cells as an image of `wide` x `high` pixels (the top row
// first): each pixel shows the cell under its centre, so cells tile the
// image without a gap whatever their size.
cairo_surface_t* cell_image(const PsdCells& cells, double volts_per_column, double bin_width, int wide, int high)
{
    // Each RGB24 pixel is a 32-bit word holding 0x00RRGGBB. A surface that did not come up is
    // returned with no pixels written.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, wide, high);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS)
        return image;
    // The flush before writing the data directly, and the mark_dirty after it, keep cairo in step
    // with pixels changed behind its back.
    cairo_surface_flush(image);
    unsigned char* pixels = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const double cell_volts = cells.columns_per_cell * volts_per_column;
    const double cell_ratio = cells.bins_per_cell * bin_width;
    const double ratio_origin = cells.first_bin * bin_width;
    // A pixel column's cell column is the same on every row, so it is found once here.
    std::vector<int> column_of(static_cast<std::size_t>(wide));
    for (int x = 0; x < wide; x++) {
        // Pixel centres (x + 0.5) are sampled; the origin is 0 because psd_cells starts the cells
        // at column 0, which is also volts_from.
        const double volts = cells.volts_from + (x + 0.5) / wide * (cells.volts_to - cells.volts_from);
        column_of[static_cast<std::size_t>(x)] = cell_index(volts, 0.0, cell_volts, cells.cell_columns);
    }
    for (int y = 0; y < high; y++) {
        // Rows run top first, so the ratio falls from ratio_to towards ratio_from as y grows.
        const double ratio = cells.ratio_to - (y + 0.5) / high * (cells.ratio_to - cells.ratio_from);
        // Cell row 0 starts at first_bin, not at bin 0, hence this origin.
        const int row = cell_index(ratio, ratio_origin, cell_ratio, cells.cell_rows);
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < wide; x++) {
            const int column = column_of[static_cast<std::size_t>(x)];
            const long long count =
                column < 0 || row < 0 ? 0 : cells.counts[static_cast<std::size_t>(column) * cells.cell_rows + row];
            // Empty cells take the paper colour rather than the low end of viridis, so they read
            // as blank; counts of 1 and up go on the log scale shared with the colour bar.
            const Colour c = count > 0 ? viridis(log_share(static_cast<double>(count),
                                                           static_cast<double>(cells.largest)))
                                       : FIGURE_PAPER_COLOUR;
            // Scales a 0..1 channel to 0..255 and keeps one byte of it.
            const auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(v * 255.0f)) & 0xFFu; };
            out[x] = (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
        }
    }
    cairo_surface_mark_dirty(image);
    return image;
}

}  // namespace

// The charge unit gets its own wording; a null unit is shown as volts. Returns `text` so the call
// can be used in place.
const char* amplitude_axis_title(const char* unit_name, char* text, int size)
{
    if (unit_name != nullptr && std::strcmp(unit_name, CHARGE_UNIT_NAME) == 0)
        format_text(text, static_cast<std::size_t>(size), "charge (ADC units)");
    else
        format_text(text, static_cast<std::size_t>(size), "amplitude (%s)", unit_name != nullptr ? unit_name : "V");
    return text;
}

FigureSize psd_figure_size()
{
    // Fixed size, whatever the data.
    return FigureSize{FIGURE_WIDTH_CM, PSD_FIGURE_HEIGHT_CM};
}

FigureSize hist_figure_size(int band_count)
{
    // Example: 5 bands make (5 + 1) / 2 = 3 rows, so 0.8 + 3 × 4.2 = 13.4 cm; 1 or 2 bands make
    // one row of 5.0 cm.
    const int rows = band_count > HIST_COLUMNS ? (band_count + HIST_COLUMNS - 1) / HIST_COLUMNS : 1;
    double height = HIST_LEGEND_CM + rows * HIST_ROW_CM;
    if (height > MAX_FIGURE_CM)
        height = MAX_FIGURE_CM;
    return FigureSize{FIGURE_WIDTH_CM, height};
}

SeparationPlotData within_bounds(const SeparationPlotData& data)
{
    // Each public function works on this copy, so loops over bands and line points stay within the
    // PLOT_MAX_BANDS entries, and negative counts act as 0.
    SeparationPlotData d = data;
    if (d.unit_name == nullptr)
        d.unit_name = "V";
    d.band_count = std::clamp(d.band_count, 0, PLOT_MAX_BANDS);
    d.line_points = std::clamp(d.line_points, 0, PLOT_MAX_BANDS);
    return d;
}

// Bins are summed over all heat-map columns, or over the bands' histograms when there is no map;
// the bins holding the tail shares are then trimmed from both ends, and the rest is widened by the
// margin, within 0..bins × bin_width.
void shown_ratio_range(const SeparationPlotData& data, double* from, double* to)
{
    const SeparationPlotData d = within_bounds(data);
    // A non-positive bin count gives no bins and so the full (empty) range.
    std::vector<long long> rows(static_cast<std::size_t>(d.bins > 0 ? d.bins : 0), 0);
    long long total = 0;
    for (int i = 0; i < d.bins; i++) {
        long long& row = rows[static_cast<std::size_t>(i)];
        if (d.heat_map != nullptr && d.heat_columns > 0) {
            for (int c = 0; c < d.heat_columns; c++)
                row += d.heat_map[static_cast<long>(c) * d.bins + i];
        } else {
            for (int b = 0; b < d.band_count; b++)
                if (d.bands[b].counts != nullptr)
                    row += d.bands[b].counts[i];
        }
        total += row;
    }
    *from = 0.0;
    *to = d.bins * d.bin_width;
    // With no counts the whole scale is shown.
    if (total == 0)
        return;
    int lo = 0, hi = d.bins - 1;
    long long sum = 0;
    // Example: with 10000 counts the tail is 20; bins holding 5, 10 and 100 give sums of 5 and 15,
    // both within 20, so lo stops at bin 2. lo never passes the last bin.
    while (lo < d.bins - 1 && (sum += rows[static_cast<std::size_t>(lo)]) <= RATIO_RANGE_TAIL * total)
        lo++;
    sum = 0;
    // The same trim from the top; hi > lo keeps at least one bin.
    while (hi > lo && (sum += rows[static_cast<std::size_t>(hi)]) <= RATIO_RANGE_TAIL * total)
        hi--;
    // Example: lo 2, hi 11, bin_width 0.01 give span 0.1; from = max(0, 0.02 − 0.025) = 0 and to =
    // 0.12 + 0.025 = 0.145.
    const double span = (hi + 1 - lo) * d.bin_width;
    *from = std::fmax(0.0, lo * d.bin_width - RATIO_RANGE_MARGIN * span);
    *to = std::fmin(d.bins * d.bin_width, (hi + 1) * d.bin_width + RATIO_RANGE_MARGIN * span);
}

namespace {

// The histograms' scale is one that bins can be counted on.
bool has_bins(const SeparationPlotData& d)
{
    // NaN and infinite widths fail here, so bin_of never divides by them.
    return d.bins > 0 && d.bin_width > 0.0 && std::isfinite(d.bin_width);
}

// The bin holding a ratio of the shown range (0..bins * bin_width), or the
// one whose lower edge it is when `up`; clamped to 0..bins.
int bin_of(const SeparationPlotData& d, double ratio, bool up)
{
    // The 1e-9 keeps a ratio lying on an edge from rounding up a bin too far: 0.12 / 0.01 computes
    // as slightly over 12, and the ceil still gives 12. The clamp allows `bins` itself, as it
    // serves as an end bound.
    const double position = ratio / d.bin_width;
    int bin = 0;
    if (!truncate_to_int(up ? std::ceil(position - 1e-9) : std::floor(position), &bin))
        return 0;
    return std::clamp(bin, 0, d.bins);
}

}  // namespace

// The output is reset before the checks, so on unusable input callers get zero cells and the
// figure draws no image. The amplitude range ends at the last band's upper edge when that edge
// lies inside the map.
void psd_cells(const SeparationPlotData& data, PsdCells* cells)
{
    const SeparationPlotData d = within_bounds(data);
    PsdCells& c = *cells;
    c.volts_from = 0.0;
    c.volts_to = d.heat_columns * d.heat_volts_per_column;
    if (d.band_count > 0 && d.bands[d.band_count - 1].max_volts < c.volts_to &&
        d.bands[d.band_count - 1].max_volts > c.volts_from)
        c.volts_to = d.bands[d.band_count - 1].max_volts;
    shown_ratio_range(d, &c.ratio_from, &c.ratio_to);
    c.counts.clear();
    c.largest = 0;
    c.cell_columns = c.cell_rows = 0;
    c.columns_per_cell = c.bins_per_cell = 1;
    c.first_bin = 0;
    if (d.heat_map == nullptr || d.heat_columns <= 0 || !has_bins(d) || !(d.heat_volts_per_column > 0.0) ||
        !std::isfinite(d.heat_volts_per_column) || !(c.volts_to > c.volts_from) || !std::isfinite(c.volts_to))
        return;
    // The shown columns and bins are at most the map's.
    int last_column = 0;
    // Columns needed to reach volts_to; the 1e-9 keeps an exact fit from taking one column more.
    if (!truncate_to_int(std::ceil((c.volts_to - c.volts_from) / d.heat_volts_per_column - 1e-9), &last_column))
        return;
    last_column = std::clamp(last_column, 1, d.heat_columns);
    const int from_bin = bin_of(d, c.ratio_from, false), last_bin = bin_of(d, c.ratio_to, true);
    // Rounds to the nearest whole grouping, at least 1. Example: 500 columns give (500 + 60) / 120
    // = 4 columns per cell, so 125 cells across.
    c.columns_per_cell = std::max(1, (last_column + PSD_CELLS_ACROSS / 2) / PSD_CELLS_ACROSS);
    c.bins_per_cell = std::max(1, (last_bin - from_bin + PSD_CELLS_UP / 2) / PSD_CELLS_UP);
    // Rounding first_bin down to a multiple of bins_per_cell keeps cell edges on multiples of the
    // grouping.
    c.first_bin = from_bin / c.bins_per_cell * c.bins_per_cell;
    c.cell_columns = (last_column + c.columns_per_cell - 1) / c.columns_per_cell;
    // Rounds up, so the top cell may hold fewer bins than the others.
    c.cell_rows = (last_bin - c.first_bin + c.bins_per_cell - 1) / c.bins_per_cell;
    if (c.cell_rows < 0)
        c.cell_rows = 0;
    c.counts.assign(static_cast<std::size_t>(c.cell_columns) * c.cell_rows, 0);
    // Both loops also stop at the map's own size, so a partial last cell sums only the columns and
    // bins that exist; largest is the highest cell sum, which sets the colour scale.
    for (int column = 0; column < c.cell_columns * c.columns_per_cell && column < d.heat_columns; column++)
        for (int bin = c.first_bin; bin < c.first_bin + c.cell_rows * c.bins_per_cell && bin < d.bins; bin++) {
            long long& cell = c.counts[static_cast<std::size_t>(column / c.columns_per_cell) * c.cell_rows +
                                       (bin - c.first_bin) / c.bins_per_cell];
            cell += d.heat_map[static_cast<long>(column) * d.bins + bin];
            if (cell > c.largest)
                c.largest = cell;
        }
}

// Order matters: the legend fixes where the plot's top starts, the margins fix the plot, the image
// goes under the clipped guides and line, and the frame, axes and bar are drawn over them.
void draw_psd_figure(Figure* f, const SeparationPlotData& data)
{
    const SeparationPlotData d = within_bounds(data);
    paint_paper(f);
    PsdCells cells;
    psd_cells(d, &cells);

    char cell_text[NAME_BUFFER_SIZE * 2];
    // A difference of two amplitudes, so the offset cancels. Example: 4 columns of 0.001 V with
    // per_volt 1000 make cells 4 units wide.
    const double cell_width = shown_amplitude(d, cells.columns_per_cell * d.heat_volts_per_column) -
                              shown_amplitude(d, 0.0);
    format_text(cell_text, sizeof cell_text, "cells: %.3g %s × %.2g", cell_width, d.unit_name,
                psd_value(d, cells.bins_per_cell * d.bin_width));
    LegendEntry legend[3];
    int entries = 0;
    if (d.line_points > 0)
        legend[entries++] = LegendEntry{"separation line, neutrons above", LEGEND_LINE, MARKER_CIRCLE, true,
                                        SEPARATION_LINE_COLOUR};
    if (d.band_count > 0)
        legend[entries++] = LegendEntry{"band edges", LEGEND_DASHED_LINE, MARKER_CIRCLE, true, FIGURE_GUIDE_COLOUR};
    // The cell-size text is always the last of the at most three entries.
    legend[entries++] = LegendEntry{cell_text, LEGEND_TEXT, MARKER_CIRCLE, true, FIGURE_INK_COLOUR};
    const double top = draw_figure_legend(f, legend, entries);

    char x_title[NAME_BUFFER_SIZE];
    amplitude_axis_title(d.unit_name, x_title, static_cast<int>(sizeof x_title));
    AxisTicks x_ticks, y_ticks;
    const double x_from = shown_amplitude(d, cells.volts_from), x_to = shown_amplitude(d, cells.volts_to);
    const double y_from = psd_value(d, cells.ratio_from), y_to = psd_value(d, cells.ratio_to);
    make_linear_ticks(x_from, x_to, AXIS_TICKS, &x_ticks);
    make_linear_ticks(y_from, y_to, AXIS_TICKS, &y_ticks);
    const char bar_title[] = "counts per cell";
    const double largest = static_cast<double>(cells.largest);
    PlotRect plot;
    // All four edges sit on the pixel grid, so the image below covers whole pixels.
    plot.left = on_pixel_grid(FIGURE_PAD_PT + axis_margin(f, SIDE_LEFT, y_ticks, psd_title(d)));
    plot.top = on_pixel_grid(top);
    // Room on the right is kept for the bar, its gap and its labels and title.
    plot.right = on_pixel_grid(f->width - FIGURE_PAD_PT - colour_bar_margin(f, largest, bar_title) - BAR_WIDTH_PT -
                               BAR_GAP_PT);
    plot.bottom = on_pixel_grid(f->height - FIGURE_PAD_PT - axis_margin(f, SIDE_BOTTOM, x_ticks, x_title));
    // Only the paper and the legend are drawn then.
    if (!(plot.right > plot.left + 1.0) || !(plot.bottom > plot.top + 1.0))
        return;  // no room left for the map at this size
    f->plots.push_back(plot);
    const Axis x_axis{x_from, x_to, AXIS_LINEAR, plot.left, plot.right};
    // start is the bottom and end the top, so ratios grow up the page.
    const Axis y_axis{y_from, y_to, AXIS_LINEAR, plot.bottom, plot.top};

    // The cells, as an image on the 300 dpi grid.
    int wide = 0, high = 0;
    constexpr double PIXELS_PER_POINT = FIGURE_DPI / POINTS_PER_INCH;
    // The plot's size in whole pixels; the image is skipped when there are no cells.
    if (cells.cell_columns > 0 && cells.cell_rows > 0 &&
        truncate_to_int(std::round((plot.right - plot.left) * PIXELS_PER_POINT), &wide) &&
        truncate_to_int(std::round((plot.bottom - plot.top) * PIXELS_PER_POINT), &high) && wide > 0 && high > 0) {
        cairo_surface_t* image = cell_image(cells, d.heat_volts_per_column, d.bin_width, wide, high);
        cairo_save(f->cr);
        cairo_translate(f->cr, plot.left, plot.top);
        // Stretches wide × high image pixels onto the plot; the NEAREST filter keeps cell edges
        // sharp instead of blending neighbouring cells.
        cairo_scale(f->cr, (plot.right - plot.left) / wide, (plot.bottom - plot.top) / high);
        cairo_set_source_surface(f->cr, image, 0.0, 0.0);
        cairo_pattern_set_filter(cairo_get_source(f->cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(f->cr, 0.0, 0.0, wide, high);
        cairo_fill(f->cr);
        cairo_restore(f->cr);
        cairo_surface_destroy(image);
    }

    begin_clip(f, plot);
    // The first band draws its lower and upper edges, each later band only its upper one.
    for (int b = 0; b < d.band_count; b++) {
        const double edges[2] = {d.bands[b].min_volts, d.bands[b].max_volts};
        for (int e = 0; e < 2; e++) {
            if (e == 0 && b > 0)
                continue;  // the edge it shares with the band below
            const double x = axis_position(x_axis, shown_amplitude(d, edges[e]));
            draw_line(f, x, plot.top, x, plot.bottom, GUIDE_LINE_PT, FIGURE_GUIDE_COLOUR, true);
        }
    }
    if (d.line_points > 0) {
        double xs[LINE_SAMPLES + 1], ys[LINE_SAMPLES + 1];
        for (int i = 0; i <= LINE_SAMPLES; i++) {
            // 401 samples from volts_from to volts_to; line_at keeps the line flat past its end
            // points.
            const double volts = cells.volts_from + (cells.volts_to - cells.volts_from) * i / LINE_SAMPLES;
            xs[i] = axis_position(x_axis, shown_amplitude(d, volts));
            ys[i] = axis_position(y_axis, psd_value(d, line_at(d, volts)));
        }
        draw_polyline(f, xs, ys, LINE_SAMPLES + 1, DATA_LINE_PT, SEPARATION_LINE_COLOUR);
    }
    end_clip(f);

    draw_frame(f, plot);
    draw_axis(f, plot, SIDE_BOTTOM, x_axis, x_ticks, x_title, FIGURE_INK_COLOUR);
    draw_axis(f, plot, SIDE_LEFT, y_axis, y_ticks, psd_title(d), FIGURE_INK_COLOUR);
    const PlotRect bar{plot.right + BAR_GAP_PT, plot.top, plot.right + BAR_GAP_PT + BAR_WIDTH_PT, plot.bottom};
    draw_colour_bar(f, bar, largest, bar_title);
}

void draw_hist_figure(Figure* f, const SeparationPlotData& data)
{
    // Each band gets a panel in a grid below the legend; all panels share the ratio range, x ticks
    // and step grouping, but each has its own count axis.
    const SeparationPlotData d = within_bounds(data);
    paint_paper(f);
    const LegendEntry legend[] = {
        {"pulses", LEGEND_BOX, MARKER_CIRCLE, true, HISTOGRAM_FILL_COLOUR},
        {"gamma fit", LEGEND_LINE, MARKER_CIRCLE, true, GAMMA_FIT_COLOUR},
        {"neutron fit", LEGEND_LINE, MARKER_CIRCLE, true, NEUTRON_FIT_COLOUR},
        {"separation line", LEGEND_LINE, MARKER_CIRCLE, true, SEPARATION_LINE_COLOUR},
    };
    // The separation-line entry is last, so a count of 3 leaves it out when there is no line.
    const int entries = d.line_points > 0 ? 4 : 3;
    const double top = draw_figure_legend(f, legend, entries);
    // Without bands or a usable bin scale the space under the legend holds only this message.
    if (d.band_count <= 0 || !has_bins(d)) {
        figure_text(f, "no amplitude bands", f->width / 2.0, (top + f->height) / 2.0, AXIS_TITLE_PT, ALIGN_CENTRE,
                    FIGURE_INK_COLOUR);
        return;
    }
    const int columns = d.band_count > 1 ? HIST_COLUMNS : 1;
    const int rows = (d.band_count + columns - 1) / columns;
    const double cell_w = (f->width - 2.0 * FIGURE_PAD_PT) / columns;
    // The rows share the height left under the legend equally.
    const double cell_h = (f->height - top - FIGURE_PAD_PT) / rows;

    double ratio_from, ratio_to;
    shown_ratio_range(d, &ratio_from, &ratio_to);
    // Bins taken together so that a step is wide enough to see.
    const int first = bin_of(d, ratio_from, false);
    const int last_bin = bin_of(d, ratio_to, true);
    // Bins are grouped so that at most about HIST_STEPS steps remain. Example: 150 bins give (150
    // + 59) / 60 = 3 bins per step, so 50 steps.
    const int group = last_bin - first > HIST_STEPS ? (last_bin - first + HIST_STEPS - 1) / HIST_STEPS : 1;
    const int first_bin = first / group * group;
    char y_title[NAME_BUFFER_SIZE];
    // The axis title gives the width of one step in the shown PSD unit.
    format_name(y_title, "pulses per %.2g", psd_value(d, group * d.bin_width));
    const double x_from = psd_value(d, ratio_from), x_to = psd_value(d, ratio_to);
    AxisTicks x_ticks;
    make_linear_ticks(x_from, x_to, PANEL_AXIS_TICKS, &x_ticks);
    const double title_line = PANEL_TITLE_PT * PANEL_TITLE_LINE;

    for (int b = 0; b < d.band_count; b++) {
        const PlotBand& band = d.bands[b];
        const double cell_left = FIGURE_PAD_PT + (b % columns) * cell_w;
        const double cell_top = top + (b / columns) * cell_h;
        // Counts of bins i..i+group−1, stopping at the last bin; a band without counts counts 0.
        const auto step_count = [&](int i) {
            long long sum = 0;
            for (int k = i; k < i + group && k < d.bins; k++)
                sum += band.counts != nullptr ? band.counts[k] : 0;
            return sum;
        };
        // Starting at 1 gives an empty band a count axis of 0..1.15 instead of a zero-length one.
        long long highest = 1;
        for (int i = first_bin; i < last_bin; i += group)
            highest = std::max(highest, step_count(i));
        const double count_top = highest * COUNTS_HEADROOM;
        AxisTicks y_ticks;
        make_linear_ticks(0.0, count_top, PANEL_AXIS_TICKS, &y_ticks);

        // Two title lines above the plot, where no curve runs.
        char line1[NAME_BUFFER_SIZE * 2], line2[NAME_BUFFER_SIZE * 4], edges[NAME_BUFFER_SIZE];
        band_text(d, band, edges, sizeof edges);
        format_text(line1, sizeof line1, "%s, %d pulses", edges, band.pulses);
        if (band.has_fom) {
            char fom[NAME_BUFFER_SIZE];
            format_uncertain(fom, sizeof fom, band.fom, band.fom_error);
            format_text(line2, sizeof line2, "FoM %s, χ²/ndf %.2f%s", fom, band.chi2_ndf,
                        band.poor_fit ? ", poor fit" : "");
        } else {
            format_text(line2, sizeof line2, "no FoM: %s", band.status != nullptr ? band.status : "no fit");
        }
        // fitting_size shrinks a long title to this room, but not below SMALLEST_TEXT_PT.
        const double room = cell_w - PANEL_GAP_PT;
        figure_text(f, line1, cell_left, cell_top + PANEL_TITLE_PT, fitting_size(f, line1, PANEL_TITLE_PT, room),
                    ALIGN_LEFT, FIGURE_INK_COLOUR);
        // The second line turns SEPARATION_LINE_COLOUR when there is no FoM or the fit is poor.
        figure_text(f, line2, cell_left, cell_top + PANEL_TITLE_PT + title_line,
                    fitting_size(f, line2, PANEL_TITLE_PT, room), ALIGN_LEFT,
                    band.has_fom && !band.poor_fit ? FIGURE_INK_COLOUR : SEPARATION_LINE_COLOUR);

        PlotRect plot;
        plot.left = cell_left + axis_margin(f, SIDE_LEFT, y_ticks, y_title);
        // The plot starts under the two title lines and their gap.
        plot.top = cell_top + 2.0 * title_line + TITLE_GAP_PT;
        plot.right = cell_left + cell_w - PANEL_GAP_PT;
        plot.bottom = cell_top + cell_h - axis_margin(f, SIDE_BOTTOM, x_ticks, psd_title(d)) - PANEL_GAP_PT;
        if (!(plot.right > plot.left + 1.0) || !(plot.bottom > plot.top + 1.0))
            continue;  // no room for this panel's plot at this size
        f->plots.push_back(plot);
        const Axis x_axis{x_from, x_to, AXIS_LINEAR, plot.left, plot.right};
        const Axis y_axis{0.0, count_top, AXIS_LINEAR, plot.bottom, plot.top};

        begin_clip(f, plot);
        // The histogram as filled steps.
        cairo_move_to(f->cr, axis_position(x_axis, psd_value(d, first_bin * d.bin_width)), plot.bottom);
        for (int i = first_bin; i < last_bin; i += group) {
            const double y = axis_position(y_axis, static_cast<double>(step_count(i)));
            cairo_line_to(f->cr, axis_position(x_axis, psd_value(d, i * d.bin_width)), y);
            cairo_line_to(f->cr, axis_position(x_axis, psd_value(d, (i + group) * d.bin_width)), y);
        }
        cairo_line_to(f->cr, axis_position(x_axis, psd_value(d, (last_bin + group) * d.bin_width)), plot.bottom);
        cairo_close_path(f->cr);
        set_ink(f, HISTOGRAM_FILL_COLOUR, GUIDE_LINE_PT);
        cairo_fill_preserve(f->cr);
        set_ink(f, FIGURE_GUIDE_COLOUR, GUIDE_LINE_PT);
        cairo_stroke(f->cr);
        if (band.has_fom) {
            // Gamma peak first, then neutron, each in its own colour.
            const PlotPeak* peaks[2] = {&band.gamma, &band.neutron};
            const Colour colours[2] = {GAMMA_FIT_COLOUR, NEUTRON_FIT_COLOUR};
            constexpr int CURVE_SAMPLES = 200;
            double xs[CURVE_SAMPLES + 1], ys[CURVE_SAMPLES + 1];
            for (int k = 0; k < 2; k++) {
                for (int i = 0; i <= CURVE_SAMPLES; i++) {
                    // The curves are sampled at 201 ratios across the shown range.
                    const double ratio = ratio_from + (ratio_to - ratio_from) * i / CURVE_SAMPLES;
                    const double z = (ratio - peaks[k]->mean) / peaks[k]->sigma;
                    xs[i] = axis_position(x_axis, psd_value(d, ratio));
                    // The skew-normal shape; with skew 0, erfc(0) = 1 and it is a Gaussian.
                    const double shape = std::exp(-0.5 * z * z) * std::erfc(-peaks[k]->skew * z * M_SQRT1_2);
                    // The fitted height is multiplied by group, since each step sums `group` bins.
                    ys[i] = axis_position(y_axis, group * peaks[k]->height * shape);
                }
                draw_polyline(f, xs, ys, CURVE_SAMPLES + 1, DATA_LINE_PT, colours[k]);
            }
        }
        if (d.line_points > 0) {
            // The band's own separation ratio, as a solid vertical line across the panel.
            const double x = axis_position(x_axis, psd_value(d, band.line));
            draw_line(f, x, plot.top, x, plot.bottom, DATA_LINE_PT, SEPARATION_LINE_COLOUR, false);
        }
        end_clip(f);
        draw_frame(f, plot);
        draw_axis(f, plot, SIDE_BOTTOM, x_axis, x_ticks, psd_title(d), FIGURE_INK_COLOUR);
        draw_axis(f, plot, SIDE_LEFT, y_axis, y_ticks, y_title, FIGURE_INK_COLOUR);
    }
}
