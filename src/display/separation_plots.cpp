// The PSD heat map, the band plot and the band histograms, in immediate-mode
// OpenGL. Reads and writes no AppState field.
#include "display/separation_plots.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/format.h"
#include "display/text.h"

namespace {

constexpr int GLYPH_HEIGHT = 16;
constexpr int TICK_LENGTH = 5;
constexpr int LABEL_GAP = 4;
// The shown ratio range holds all but this share of the counts on each
// side, widened by this share of its span on each side.
constexpr double RATIO_RANGE_TAIL = 0.002;
constexpr double RATIO_RANGE_MARGIN = 0.25;
// Axis steps of 1, 2 or 5 times a power of ten, about this many per axis.
constexpr int AXIS_TICKS = 8;
// Cells with no count stay this dark grey, apart from the scale's darkest blue.
constexpr float EMPTY_CELL_GREY = 0.08f;
// The line, the fitted peaks and the marks: colours that viridis lacks.
constexpr float LINE_RGB[3] = {1.0f, 0.0f, 0.0f};
constexpr float GAMMA_RGB[3] = {1.0f, 0.6f, 0.0f};
constexpr float NEUTRON_RGB[3] = {0.2f, 0.8f, 1.0f};
constexpr float FOM_RGB[3] = {1.0f, 1.0f, 0.0f};
constexpr float PV_RGB[3] = {0.2f, 0.8f, 1.0f};
constexpr float HISTOGRAM_GREY = 0.75f;

// Viridis at eleven equally spaced points; colours between are linear.
constexpr int VIRIDIS_POINTS = 11;
constexpr float VIRIDIS[VIRIDIS_POINTS][3] = {
    {0.267f, 0.005f, 0.329f}, {0.283f, 0.141f, 0.458f}, {0.254f, 0.265f, 0.530f}, {0.207f, 0.372f, 0.553f},
    {0.164f, 0.471f, 0.558f}, {0.128f, 0.567f, 0.551f}, {0.135f, 0.659f, 0.518f}, {0.267f, 0.749f, 0.441f},
    {0.478f, 0.821f, 0.318f}, {0.741f, 0.873f, 0.150f}, {0.993f, 0.906f, 0.144f},
};

int text_width(const char* text)
{
    return static_cast<int>(std::strlen(text)) * TEXT_ADVANCE;
}

void text(const char* t, const float* rgb, int x, int y)
{
    draw_text(t, rgb[0], rgb[1], rgb[2], x, y);
}

const float WHITE[3] = {1.0f, 1.0f, 1.0f};

// 1, 2 or 5 times a power of ten, near span / AXIS_TICKS.
double axis_step(double span)
{
    if (!(span > 0.0) || !std::isfinite(span))
        return 1.0;
    const double raw = span / AXIS_TICKS;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power)
            return m * power;
    return 10.0 * power;
}

// Pixel of a value on an axis from `from` to `to` drawn from pixel a to b,
// rounded; values far outside are clamped well outside, so no conversion
// can overflow.
int to_pixel(double value, double from, double to, int a, int b)
{
    double p = a + (value - from) / (to - from) * (b - a);
    if (!(p > -10000.0))
        p = -10000.0;
    if (p > 10000.0)
        p = 10000.0;
    return static_cast<int>(std::lround(p));
}

// The ratio range of the heat map's counts (all bands' histograms when there
// is no heat map), as described above.
void ratio_range(const SeparationPlotData& d, double* from, double* to)
{
    constexpr int MAX_BINS = 4096;
    long long total = 0;
    long long rows[MAX_BINS];
    const int bins = d.bins < MAX_BINS ? d.bins : MAX_BINS;
    for (int i = 0; i < bins; i++) {
        rows[i] = 0;
        for (int c = 0; c < d.heat_columns; c++)
            rows[i] += d.heat_map[static_cast<long>(c) * d.bins + i];
        total += rows[i];
    }
    *from = 0.0;
    *to = bins * d.bin_width;
    if (total == 0)
        return;
    int lo = 0, hi = bins - 1;
    long long sum = 0;
    while (lo < bins - 1 && (sum += rows[lo]) <= RATIO_RANGE_TAIL * total)
        lo++;
    sum = 0;
    while (hi > lo && (sum += rows[hi]) <= RATIO_RANGE_TAIL * total)
        hi--;
    const double span = (hi + 1 - lo) * d.bin_width;
    *from = std::fmax(0.0, lo * d.bin_width - RATIO_RANGE_MARGIN * span);
    *to = std::fmin(bins * d.bin_width, (hi + 1) * d.bin_width + RATIO_RANGE_MARGIN * span);
}

double shown(const SeparationPlotData& d, double volts)
{
    return d.per_volt * volts + d.offset;
}

// The line's ratio at an amplitude: through its points, flat beyond.
double line_at(const SeparationPlotData& d, double volts)
{
    if (!(volts > d.line_volts[0]))
        return d.line_ratio[0];
    for (int i = 1; i < d.line_points; i++)
        if (volts <= d.line_volts[i])
            return d.line_ratio[i - 1] + (volts - d.line_volts[i - 1]) / (d.line_volts[i] - d.line_volts[i - 1]) *
                                             (d.line_ratio[i] - d.line_ratio[i - 1]);
    return d.line_ratio[d.line_points - 1];
}

void set_colour(const float* rgb)
{
    glColor3f(rgb[0], rgb[1], rgb[2]);
}

void frame_box(int left, int bottom, int right, int top)
{
    glBegin(GL_LINE_LOOP);
    glVertex2i(left, bottom);
    glVertex2i(right, bottom);
    glVertex2i(right, top);
    glVertex2i(left, top);
    glEnd();
}

// Ticks and labels of a horizontal axis under y = bottom, for values from..to
// at pixels left..right; labels only where they do not run into each other.
void horizontal_axis(double from, double to, int left, int right, int bottom, bool labels)
{
    const double step = axis_step(to - from);
    char label[NAME_BUFFER_SIZE];
    int last_label_end = -100000;
    set_colour(WHITE);
    for (double v = std::ceil(from / step) * step; v <= to + 1e-9 * step; v += step) {
        const int x = to_pixel(v, from, to, left, right);
        glBegin(GL_LINES);
        glVertex2i(x, bottom);
        glVertex2i(x, bottom - TICK_LENGTH);
        glEnd();
        if (!labels)
            continue;
        format_name(label, "%g", std::fabs(v) < 1e-9 * step ? 0.0 : v);
        const int w = text_width(label);
        if (x - w / 2 > last_label_end + TEXT_ADVANCE) {
            text(label, WHITE, x - w / 2, bottom - TICK_LENGTH - LABEL_GAP - GLYPH_HEIGHT + 3);
            last_label_end = x + w / 2;
        }
        set_colour(WHITE);
    }
}

// The same for a vertical axis left of x = left (or right of it, labels on
// the right, when `right_side`).
void vertical_axis(double from, double to, int bottom, int top, int x0, bool right_side, const float* rgb)
{
    const double step = axis_step(to - from);
    char label[NAME_BUFFER_SIZE];
    int last_label_top = -100000;
    for (double v = std::ceil(from / step) * step; v <= to + 1e-9 * step; v += step) {
        const int y = to_pixel(v, from, to, bottom, top);
        set_colour(rgb);
        glBegin(GL_LINES);
        glVertex2i(x0, y);
        glVertex2i(right_side ? x0 + TICK_LENGTH : x0 - TICK_LENGTH, y);
        glEnd();
        if (y - GLYPH_HEIGHT / 2 < last_label_top + 2)
            continue;
        format_name(label, "%g", std::fabs(v) < 1e-9 * step ? 0.0 : v);
        const int x = right_side ? x0 + TICK_LENGTH + LABEL_GAP : x0 - TICK_LENGTH - LABEL_GAP - text_width(label);
        text(label, rgb, x, y - GLYPH_HEIGHT / 2 + 3);
        last_label_top = y + GLYPH_HEIGHT / 2;
    }
}

// PSD plot layout.
constexpr int PSD_LEFT = 70;
constexpr int PSD_BOTTOM = 60;
constexpr int PSD_RIGHT = PSD_PLOT_WIDTH - 150;
constexpr int PSD_TOP = PSD_PLOT_HEIGHT - 40;
constexpr int BAR_LEFT = PSD_RIGHT + 30;
constexpr int BAR_RIGHT = BAR_LEFT + 20;

// At most about this many steps across a band's histogram.
constexpr int HIST_STEPS = 120;

// About this many cells across and up the shown ranges.
constexpr double PSD_CELLS_ACROSS = 200.0;
constexpr double PSD_CELLS_UP = 150.0;

// The count of the cell whose first column is c and first bin i.
int cell_count(const SeparationPlotData& d, const PsdPlotFrame& f, int c, int i)
{
    int count = 0;
    for (int cc = c; cc < c + f.columns_per_cell && cc < d.heat_columns; cc++)
        for (int ii = i; ii < i + f.bins_per_cell && ii < d.bins; ii++)
            count += d.heat_map[static_cast<long>(cc) * d.bins + ii];
    return count;
}

// Position of a count on the logarithmic scale from 1 to the largest: 0..1.
double log_share(int count, int largest)
{
    return largest > 1 ? std::log(static_cast<double>(count)) / std::log(static_cast<double>(largest)) : 1.0;
}

}  // namespace

void viridis_colour(double t, float* r, float* g, float* b)
{
    if (!(t > 0.0))
        t = 0.0;
    if (t > 1.0)
        t = 1.0;
    const double position = t * (VIRIDIS_POINTS - 1);
    int i = static_cast<int>(position);
    if (i > VIRIDIS_POINTS - 2)
        i = VIRIDIS_POINTS - 2;
    const float f = static_cast<float>(position - i);
    *r = VIRIDIS[i][0] + f * (VIRIDIS[i + 1][0] - VIRIDIS[i][0]);
    *g = VIRIDIS[i][1] + f * (VIRIDIS[i + 1][1] - VIRIDIS[i][1]);
    *b = VIRIDIS[i][2] + f * (VIRIDIS[i + 1][2] - VIRIDIS[i][2]);
}

PsdPlotFrame psd_plot_frame(const SeparationPlotData& d)
{
    PsdPlotFrame f{};
    f.left = PSD_LEFT;
    f.bottom = PSD_BOTTOM;
    f.right = PSD_RIGHT;
    f.top = PSD_TOP;
    f.bar_left = BAR_LEFT;
    f.bar_right = BAR_RIGHT;
    f.volts_from = 0.0;
    f.volts_to = d.heat_columns * d.heat_volts_per_column;
    if (d.band_count > 0 && d.bands[d.band_count - 1].max_volts < f.volts_to)
        f.volts_to = d.bands[d.band_count - 1].max_volts;
    ratio_range(d, &f.ratio_from, &f.ratio_to);
    const double shown_columns = (f.volts_to - f.volts_from) / d.heat_volts_per_column;
    const double shown_bins = (f.ratio_to - f.ratio_from) / d.bin_width;
    f.columns_per_cell = shown_columns > PSD_CELLS_ACROSS ? static_cast<int>(shown_columns / PSD_CELLS_ACROSS) : 1;
    f.bins_per_cell = shown_bins > PSD_CELLS_UP ? static_cast<int>(shown_bins / PSD_CELLS_UP) : 1;
    f.largest_count = 0;
    for (int c = 0; c < d.heat_columns; c += f.columns_per_cell)
        for (int i = 0; i < d.bins; i += f.bins_per_cell) {
            const int count = cell_count(d, f, c, i);
            if (count > f.largest_count)
                f.largest_count = count;
        }
    return f;
}

void draw_psd_plot(const SeparationPlotData& d)
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const PsdPlotFrame f = psd_plot_frame(d);

    glColor3f(EMPTY_CELL_GREY, EMPTY_CELL_GREY, EMPTY_CELL_GREY);
    glRecti(f.left, f.bottom, f.right, f.top);
    // The cells: a rectangle each, coloured by the logarithm of its count.
    // Cells start at multiples of their size, so the picture does not shift
    // with the shown range.
    const int first_bin = static_cast<int>(f.ratio_from / d.bin_width) / f.bins_per_cell * f.bins_per_cell;
    const int last_bin = static_cast<int>(std::ceil(f.ratio_to / d.bin_width));
    for (int c = 0; c < d.heat_columns; c += f.columns_per_cell) {
        const double v0 = c * d.heat_volts_per_column, v1 = v0 + f.columns_per_cell * d.heat_volts_per_column;
        if (v0 >= f.volts_to)
            break;
        const int x0 = to_pixel(v0, f.volts_from, f.volts_to, f.left, f.right);
        const int x1 = to_pixel(std::fmin(v1, f.volts_to), f.volts_from, f.volts_to, f.left, f.right);
        for (int i = first_bin; i < last_bin && i < d.bins; i += f.bins_per_cell) {
            const int count = cell_count(d, f, c, i);
            if (count <= 0)
                continue;
            float r, g, b;
            viridis_colour(log_share(count, f.largest_count), &r, &g, &b);
            glColor3f(r, g, b);
            const int y0 = to_pixel(std::fmax(i * d.bin_width, f.ratio_from), f.ratio_from, f.ratio_to, f.bottom, f.top);
            const int y1 = to_pixel(std::fmin((i + f.bins_per_cell) * d.bin_width, f.ratio_to), f.ratio_from,
                                    f.ratio_to, f.bottom, f.top);
            glRecti(x0, y0, x1 > x0 ? x1 : x0 + 1, y1 > y0 ? y1 : y0 + 1);
        }
    }

    // The line, two pixels wide, a vertex per pixel column.
    if (d.line_points > 0) {
        set_colour(LINE_RGB);
        for (int dy = 0; dy <= 1; dy++) {
            glBegin(GL_LINE_STRIP);
            for (int x = f.left; x <= f.right; x++) {
                const double volts = f.volts_from + (x - f.left) * (f.volts_to - f.volts_from) / (f.right - f.left);
                glVertex2i(x, to_pixel(line_at(d, volts), f.ratio_from, f.ratio_to, f.bottom, f.top) + dy);
            }
            glEnd();
        }
    }

    // Axes: amplitude in the shown unit below, ratio left.
    set_colour(WHITE);
    frame_box(f.left, f.bottom, f.right, f.top);
    horizontal_axis(shown(d, f.volts_from), shown(d, f.volts_to), f.left, f.right, f.bottom, true);
    vertical_axis(f.ratio_from, f.ratio_to, f.bottom, f.top, f.left, false, WHITE);
    char label[NAME_BUFFER_SIZE];
    format_name(label, "amplitude (%s)", d.unit_name);
    text(label, WHITE, (f.left + f.right - text_width(label)) / 2, 8);
    format_name(label, "ratio, tail/total x %g", d.bins * d.bin_width);
    text(label, WHITE, 10, f.top + 8);
    const char line_label[] = "red: separation line, neutrons above";
    text(line_label, LINE_RGB, f.right - text_width(line_label), f.top + 8);

    // The colour bar: counts from 1 to the largest, logarithmic, with a tick
    // and label per power of ten.
    for (int y = f.bottom; y < f.top; y++) {
        float r, g, b;
        viridis_colour((y - f.bottom + 0.5) / (f.top - f.bottom), &r, &g, &b);
        glColor3f(r, g, b);
        glRecti(f.bar_left, y, f.bar_right, y + 1);
    }
    set_colour(WHITE);
    frame_box(f.bar_left, f.bottom, f.bar_right, f.top);
    // Ticks at 1, 2 and 5 times each power of ten up to the largest count,
    // labelled where there is room.
    int last_label_top = -100000;
    for (double power = 1.0; power <= f.largest_count; power *= 10.0)
        for (double m : {1.0, 2.0, 5.0}) {
            const double count = m * power;
            if (count > f.largest_count)
                break;
            const int y = to_pixel(log_share(static_cast<int>(count), f.largest_count), 0.0, 1.0, f.bottom, f.top);
            set_colour(WHITE);
            glBegin(GL_LINES);
            glVertex2i(f.bar_right, y);
            glVertex2i(f.bar_right + TICK_LENGTH, y);
            glEnd();
            if (y - GLYPH_HEIGHT / 2 < last_label_top + 2)
                continue;
            format_name(label, "%.0f", count);
            text(label, WHITE, f.bar_right + TICK_LENGTH + LABEL_GAP, y - GLYPH_HEIGHT / 2 + 3);
            last_label_top = y + GLYPH_HEIGHT / 2;
        }
    format_name(label, "counts per %g mV x %g", 1000.0 * f.columns_per_cell * d.heat_volts_per_column,
                f.bins_per_cell * d.bin_width);
    text(label, WHITE, PSD_PLOT_WIDTH - 4 - text_width(label), 8);
    glFlush();
}

void draw_bands_plot(const SeparationPlotData& d)
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    constexpr int left = 60, bottom = 50, right = BANDS_PLOT_WIDTH - 70, top = BANDS_PLOT_HEIGHT - 40;
    // FoM from 0 to the largest FoM plus its uncertainty, rounded up; the
    // peak-to-valley ratio on a logarithmic axis from 1 to 1000 (larger ones
    // sit on the top: the valley is empty).
    double fom_top = 1.5;
    for (int b = 0; b < d.band_count; b++)
        if (d.bands[b].has_fom)
            fom_top = std::fmax(fom_top, std::ceil((d.bands[b].fom + d.bands[b].fom_error) / 0.5) * 0.5);
    const double amplitude_from = d.band_count > 0 ? shown(d, d.bands[0].min_volts) : 0.0;
    const double amplitude_to = d.band_count > 0 ? shown(d, d.bands[d.band_count - 1].max_volts) : 1.0;
    constexpr double PV_TOP_DECADES = 3.0;

    set_colour(WHITE);
    frame_box(left, bottom, right, top);
    horizontal_axis(amplitude_from, amplitude_to, left, right, bottom, true);
    vertical_axis(0.0, fom_top, bottom, top, left, false, FOM_RGB);
    // The peak-to-valley axis: a tick and label per power of ten.
    for (int power = 0; power <= static_cast<int>(PV_TOP_DECADES); power++) {
        const int y = to_pixel(power, 0.0, PV_TOP_DECADES, bottom, top);
        set_colour(PV_RGB);
        glBegin(GL_LINES);
        glVertex2i(right, y);
        glVertex2i(right + TICK_LENGTH, y);
        glEnd();
        char decade[NAME_BUFFER_SIZE];
        format_name(decade, "%s%.0f", power == static_cast<int>(PV_TOP_DECADES) ? ">" : "", std::pow(10.0, power));
        text(decade, PV_RGB, right + TICK_LENGTH + LABEL_GAP, y - GLYPH_HEIGHT / 2 + 3);
    }

    char label[NAME_BUFFER_SIZE];
    int previous_x = 0, previous_y = 0, previous_pv_y = 0;
    bool previous = false;
    for (int b = 0; b < d.band_count; b++) {
        const PlotBand& band = d.bands[b];
        if (!band.has_fom) {
            previous = false;
            continue;
        }
        const double centre = shown(d, 0.5 * (band.min_volts + band.max_volts));
        const int x = to_pixel(centre, amplitude_from, amplitude_to, left, right);
        const int y = to_pixel(band.fom, 0.0, fom_top, bottom, top);
        const int y_lo = to_pixel(band.fom - band.fom_error, 0.0, fom_top, bottom, top);
        const int y_hi = to_pixel(band.fom + band.fom_error, 0.0, fom_top, bottom, top);
        const double pv = std::fmin(std::fmax(band.peak_to_valley, 1.0), std::pow(10.0, PV_TOP_DECADES));
        const int pv_y = to_pixel(std::log10(pv), 0.0, PV_TOP_DECADES, bottom, top);
        // The band's extent as a horizontal bar, the uncertainty as a vertical one.
        set_colour(FOM_RGB);
        glBegin(GL_LINES);
        glVertex2i(to_pixel(shown(d, band.min_volts), amplitude_from, amplitude_to, left, right), y);
        glVertex2i(to_pixel(shown(d, band.max_volts), amplitude_from, amplitude_to, left, right), y);
        glVertex2i(x, y_lo);
        glVertex2i(x, y_hi + 1);
        if (previous) {
            glVertex2i(previous_x, previous_y);
            glVertex2i(x, y);
        }
        glEnd();
        glRecti(x - 2, y - 2, x + 3, y + 3);
        set_colour(PV_RGB);
        if (previous) {
            glBegin(GL_LINES);
            glVertex2i(previous_x, previous_pv_y);
            glVertex2i(x, pv_y);
            glEnd();
        }
        glBegin(GL_LINE_LOOP);
        glVertex2i(x - 3, pv_y - 3);
        glVertex2i(x + 3, pv_y - 3);
        glVertex2i(x + 3, pv_y + 3);
        glVertex2i(x - 3, pv_y + 3);
        glEnd();
        previous_x = x;
        previous_y = y;
        previous_pv_y = pv_y;
        previous = true;
    }
    format_name(label, "band centre, amplitude (%s)", d.unit_name);
    text(label, WHITE, (left + right - text_width(label)) / 2, 6);
    text("FoM +/- uncertainty", FOM_RGB, left, top + 8);
    const char pv_title[] = "peak-to-valley (log)";
    text(pv_title, PV_RGB, right + 50 - text_width(pv_title), top + 8);
    glFlush();
}

void draw_hist_plot(const SeparationPlotData& d)
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const int n = d.band_count > 0 ? d.band_count : 1;
    int columns = 1;
    while (columns * columns < n)
        columns++;
    const int rows = (n + columns - 1) / columns;
    constexpr int margin_top = 30, margin_bottom = 24, margin_side = 10;
    const int cell_w = (HIST_PLOT_WIDTH - 2 * margin_side) / columns;
    const int cell_h = (HIST_PLOT_HEIGHT - margin_top - margin_bottom) / rows;
    double ratio_from, ratio_to;
    ratio_range(d, &ratio_from, &ratio_to);
    char label[NAME_BUFFER_SIZE];

    for (int b = 0; b < d.band_count; b++) {
        const PlotBand& band = d.bands[b];
        const int cx = margin_side + (b % columns) * cell_w;
        const int cy = HIST_PLOT_HEIGHT - margin_top - (b / columns + 1) * cell_h;
        const int left = cx + 10, right = cx + cell_w - 10, bottom = cy + 24, top = cy + cell_h - 22;
        // Bins taken together so that a step is a few pixels wide; the
        // counts axis from 0 to the highest step in the shown range.
        const int first = static_cast<int>(ratio_from / d.bin_width);
        const int last_bin = static_cast<int>(std::ceil(ratio_to / d.bin_width));
        const int group = last_bin - first > HIST_STEPS ? (last_bin - first + HIST_STEPS - 1) / HIST_STEPS : 1;
        const int first_bin = first / group * group;
        const auto step_count = [&](int i) {
            int sum = 0;
            for (int k = i; k < i + group && k < d.bins; k++)
                sum += band.counts[k];
            return sum;
        };
        int highest = 1;
        for (int i = first_bin; i < last_bin && i < d.bins; i += group)
            if (step_count(i) > highest)
                highest = step_count(i);
        const double count_top = highest * 1.1;

        // The histogram as steps.
        glColor3f(HISTOGRAM_GREY, HISTOGRAM_GREY, HISTOGRAM_GREY);
        glBegin(GL_LINE_STRIP);
        for (int i = first_bin; i < last_bin && i < d.bins; i += group) {
            const int x0 = to_pixel(i * d.bin_width, ratio_from, ratio_to, left, right);
            const int x1 = to_pixel((i + group) * d.bin_width, ratio_from, ratio_to, left, right);
            const int y = to_pixel(step_count(i), 0.0, count_top, bottom, top);
            glVertex2i(x0, y);
            glVertex2i(x1, y);
        }
        glEnd();
        if (band.has_fom) {
            const PlotPeak* peaks[2] = {&band.gamma, &band.neutron};
            const float* colours[2] = {GAMMA_RGB, NEUTRON_RGB};
            for (int k = 0; k < 2; k++) {
                set_colour(colours[k]);
                glBegin(GL_LINE_STRIP);
                for (int x = left; x <= right; x++) {
                    const double ratio = ratio_from + (x - left) * (ratio_to - ratio_from) / (right - left);
                    const double z = (ratio - peaks[k]->mean) / peaks[k]->sigma;
                    // erfc(0) is 1 exactly: a Gaussian's curve keeps its pixels.
                    const double shape = std::exp(-0.5 * z * z) * std::erfc(-peaks[k]->skew * z * M_SQRT1_2);
                    glVertex2i(x, to_pixel(group * peaks[k]->height * shape, 0.0, count_top, bottom, top));
                }
                glEnd();
            }
        }
        if (d.line_points > 0) {
            set_colour(LINE_RGB);
            const int x = to_pixel(band.line, ratio_from, ratio_to, left, right);
            glBegin(GL_LINES);
            glVertex2i(x, bottom);
            glVertex2i(x, top);
            glEnd();
        }
        set_colour(WHITE);
        frame_box(left, bottom, right, top);
        horizontal_axis(ratio_from, ratio_to, left, right, bottom, true);
        format_name(label, "%g-%g %s, %d pulses", shown(d, band.min_volts), shown(d, band.max_volts), d.unit_name,
                    band.pulses);
        text(label, WHITE, left, top + 4);
        if (band.has_fom) {
            format_name(label, "FoM %.2f+/-%.2f chi2/ndf %.1f", band.fom, band.fom_error, band.chi2_ndf);
            const float* colour = band.poor_fit ? LINE_RGB : FOM_RGB;
            text(label, colour, left + 4, top - GLYPH_HEIGHT - 2);
        } else {
            text("no FoM", LINE_RGB, left + 4, top - GLYPH_HEIGHT - 2);
        }
    }
    char title[128];
    format_text(title, sizeof title, "ratio histograms per band: grey counts, orange gamma and blue neutron %s, red line",
                d.peak_shapes != nullptr ? d.peak_shapes : "Gaussians");
    text(title, WHITE, 10, HIST_PLOT_HEIGHT - GLYPH_HEIGHT - 6);
    glFlush();
}
