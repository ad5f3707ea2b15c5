// The FoM plot of a tail-start scan, in immediate-mode OpenGL.
// Reads and writes no AppState field.
#include "display/fom_plot.h"

#include <GL/gl.h>

#include <cmath>

#include "core/convert.h"
#include "core/format.h"
#include "display/text.h"

namespace {

// The frame of the plot inside the picture.
constexpr int PLOT_LEFT = 60;
constexpr int PLOT_BOTTOM = 50;
constexpr int PLOT_RIGHT = FOM_PLOT_WIDTH - 20;
constexpr int PLOT_TOP = FOM_PLOT_HEIGHT - 30;
constexpr int TICK_LENGTH = 5;
// The FoM axis runs from 0 to the largest FoM rounded up to this step, at
// least to FOM_AXIS_MIN_TOP, so that the line at FoM 1 (the usual mark of a
// clean separation) is always on the plot.
constexpr double FOM_AXIS_STEP = 0.5;
constexpr double FOM_AXIS_MIN_TOP = 1.5;
constexpr double FOM_GOOD_SEPARATION = 1.0;
// At most about this many ticks along the tail-start axis.
constexpr int MAX_OFFSET_TICKS = 40;
// Texts: glyph cells are 16 pixels high; a tick label keeps this distance
// from its tick, and neighbouring tail-start labels at least this much room.
constexpr int GLYPH_HEIGHT = 16;
constexpr int LABEL_GAP = 4;
constexpr int MIN_LABEL_SPACING = 4 * TEXT_ADVANCE;
constexpr int TITLE_Y = 5;
constexpr int HEADING_Y = FOM_PLOT_HEIGHT - GLYPH_HEIGHT - 5;
constexpr int HEADING_X = 20;
// The line at FoM 1 is a guide, drawn dim so the curve stands out.
constexpr float GUIDE_GREY = 0.4f;

int text_width(const char* text)
{
    int n = 0;
    while (text[n] != '\0')
        n++;
    return n * TEXT_ADVANCE;
}

struct PlotScale {
    int first_offset;
    int offset_span;  // last - first, at least 1
    double fom_top;
};

// Pixel column of a tail start and row of a FoM value; false when the value
// has no place (not finite, or far outside).
bool plot_x(const PlotScale& s, int offset, int* x)
{
    return truncate_to_int(PLOT_LEFT + static_cast<double>(offset - s.first_offset) * (PLOT_RIGHT - PLOT_LEFT) /
                                           s.offset_span,
                           x);
}

bool plot_y(const PlotScale& s, double fom, int* y)
{
    return truncate_to_int(PLOT_BOTTOM + fom / s.fom_top * (PLOT_TOP - PLOT_BOTTOM), y);
}

}  // namespace

void draw_fom_plot(const FomPlotData& plot)
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    PlotScale s{};
    s.first_offset = plot.count > 0 ? plot.points[0].integration_offset : 0;
    const int last_offset = plot.count > 0 ? plot.points[plot.count - 1].integration_offset : 0;
    s.offset_span = last_offset > s.first_offset ? last_offset - s.first_offset : 1;
    double largest = 0.0;
    for (int i = 0; i < plot.count; i++)
        if (plot.points[i].has_fom && plot.points[i].fom > largest)
            largest = plot.points[i].fom;
    s.fom_top = std::ceil(largest / FOM_AXIS_STEP) * FOM_AXIS_STEP;
    if (!(s.fom_top >= FOM_AXIS_MIN_TOP))
        s.fom_top = FOM_AXIS_MIN_TOP;

    // The mark of a clean separation, under everything else.
    int y;
    glColor3f(GUIDE_GREY, GUIDE_GREY, GUIDE_GREY);
    if (plot_y(s, FOM_GOOD_SEPARATION, &y)) {
        glBegin(GL_LINES);
        glVertex2i(PLOT_LEFT, y);
        glVertex2i(PLOT_RIGHT, y);
        glEnd();
    }

    // Axes and ticks.
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_LINES);
    glVertex2i(PLOT_LEFT, PLOT_BOTTOM);
    glVertex2i(PLOT_RIGHT, PLOT_BOTTOM);
    glVertex2i(PLOT_LEFT, PLOT_BOTTOM);
    glVertex2i(PLOT_LEFT, PLOT_TOP);
    int tick_step = 1;
    while ((s.offset_span / tick_step) > MAX_OFFSET_TICKS)
        tick_step = tick_step == 1 ? 5 : tick_step * 2;
    for (int offset = s.first_offset; offset <= s.first_offset + s.offset_span; offset += tick_step) {
        int x;
        if (plot_x(s, offset, &x)) {
            glVertex2i(x, PLOT_BOTTOM);
            glVertex2i(x, PLOT_BOTTOM - TICK_LENGTH);
        }
    }
    for (double fom = 0.0; fom <= s.fom_top; fom += FOM_AXIS_STEP) {
        if (plot_y(s, fom, &y)) {
            glVertex2i(PLOT_LEFT, y);
            glVertex2i(PLOT_LEFT - TICK_LENGTH, y);
        }
    }
    glEnd();

    // The best start.
    int x;
    if (plot.best >= 0 && plot_x(s, plot.points[plot.best].integration_offset, &x)) {
        glColor3f(0.0f, 1.0f, 0.0f);
        glBegin(GL_LINES);
        glVertex2i(x, PLOT_BOTTOM);
        glVertex2i(x, PLOT_TOP);
        glEnd();
    }

    // Labels: FoM values left of their ticks, tail starts below theirs, as
    // many as have room.
    char text[NAME_BUFFER_SIZE];
    for (double fom = 0.0; fom <= s.fom_top; fom += FOM_AXIS_STEP) {
        if (plot_y(s, fom, &y)) {
            format_name(text, "%.1f", fom);
            draw_text(text, 1.0f, 1.0f, 1.0f, PLOT_LEFT - TICK_LENGTH - LABEL_GAP - text_width(text),
                      y - GLYPH_HEIGHT / 2 + 3);
        }
    }
    int label_step = tick_step;
    while (label_step < s.offset_span &&
           static_cast<long long>(label_step) * (PLOT_RIGHT - PLOT_LEFT) / s.offset_span < MIN_LABEL_SPACING)
        label_step += tick_step;
    for (int offset = s.first_offset; offset <= s.first_offset + s.offset_span; offset += label_step) {
        if (plot_x(s, offset, &x)) {
            format_name(text, "%d", offset);
            draw_text(text, 1.0f, 1.0f, 1.0f, x - text_width(text) / 2,
                      PLOT_BOTTOM - TICK_LENGTH - LABEL_GAP - GLYPH_HEIGHT + 3);
        }
    }
    const char axis_title[] = "tail start, samples after the maximum";
    draw_text(axis_title, 1.0f, 1.0f, 1.0f, (PLOT_LEFT + PLOT_RIGHT - text_width(axis_title)) / 2, TITLE_Y);
    draw_text("FoM = |mu_n - mu_g| / (FWHM_n + FWHM_g)", 1.0f, 1.0f, 1.0f, HEADING_X, HEADING_Y);
    if (plot.best >= 0) {
        const FomPlotPoint& best = plot.points[plot.best];
        format_name(text, "best %d: FoM %.3f", best.integration_offset, best.fom);
        draw_text(text, 0.0f, 1.0f, 0.0f, PLOT_RIGHT - text_width(text), HEADING_Y);
    } else {
        const char none[] = "no tail start gives two peaks";
        draw_text(none, 1.0f, 0.0f, 0.0f, PLOT_RIGHT - text_width(none), HEADING_Y);
    }

    // The curve, broken at starts without a FoM, and a point per start.
    glColor3f(1.0f, 1.0f, 0.0f);
    int previous_x = 0, previous_y = 0;
    bool previous = false;
    for (int i = 0; i < plot.count; i++) {
        const FomPlotPoint& point = plot.points[i];
        if (!point.has_fom || !plot_x(s, point.integration_offset, &x) || !plot_y(s, point.fom, &y)) {
            previous = false;
            continue;
        }
        if (previous) {
            glBegin(GL_LINES);
            glVertex2i(previous_x, previous_y);
            glVertex2i(x, y);
            glEnd();
        }
        glBegin(GL_POINTS);
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++)
                glVertex2i(x + dx, y + dy);
        glEnd();
        previous_x = x;
        previous_y = y;
        previous = true;
    }
    glFlush();
}
