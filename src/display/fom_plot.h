// The FoM plot of a tail-start scan: FoM against the tail start, drawn with
// the same immediate-mode OpenGL as the window, for the batch's PNG.
// Reads no AppState field; writes none.
#pragma once

#include "core/app_state.h"

constexpr int FOM_PLOT_WIDTH = 640;
constexpr int FOM_PLOT_HEIGHT = 400;

// What the plot shows of a scan: per tail start its FoM, if it has one, and
// the best start. The batch program fills it from its scan table; the plot
// knows nothing of how a FoM is measured.
constexpr int MAX_FOM_PLOT_POINTS = ABSOLUTE_OFFSET_BASE;  // every relative tail start

struct FomPlotPoint {
    int integration_offset;
    int has_fom;  // 1: fom holds the start's figure of merit
    double fom;
};

struct FomPlotData {
    int count;  // points used, in rising tail start
    int best;   // point of the best start, -1 when no start has a FoM
    FomPlotPoint points[MAX_FOM_PLOT_POINTS];
};

// Clears to black and draws the plot into a FOM_PLOT_WIDTH x FOM_PLOT_HEIGHT
// viewport with the reshape projection (one unit per pixel, origin at the
// bottom left): white axes with a tick per tail start (every fifth or tenth
// on long scans) and per 0.5 of FoM, a grey line at FoM 1, the FoM of each
// start as a yellow curve with a point per start (broken where a start has
// no FoM) and a green line at the best start, with labels, the axis title,
// the FoM's definition and the best start's value. Needs GL_UNPACK_ALIGNMENT
// 1 for the texts, as the window's set-up gives. Ends with glFlush.
void draw_fom_plot(const FomPlotData& plot);
