// What the figure of a tail-start scan shows (display/figure_fom.h): FoM
// against the tail start, as plain data. Reads no AppState field; writes none.
#pragma once

#include "core/app_state.h"

// What the plot shows of a scan: per tail start its FoM, if it has one, and
// the best start. The batch program fills it from its scan table; the plot
// knows nothing of how a FoM is measured.
constexpr int MAX_FOM_PLOT_POINTS = ABSOLUTE_OFFSET_BASE;  // every relative tail start

struct FomPlotPoint {
    int integration_offset;
    int has_fom;  // 1: the fields below hold the start's figure of merit
    double fom;
    double fom_error;  // its standard uncertainty
    int poor_fit;      // 1: the fit's chi2/ndf lies far from 1
};

struct FomPlotData {
    const char* scanned;  // what the points step, in samples after the maximum; null: the tail start
    int count;  // points used, in rising tail start
    int best;   // point of the best start, -1 when no start has a FoM
    double ns_per_sample;  // the digitizer's sample interval; 0: unknown, no ns axis
    FomPlotPoint points[MAX_FOM_PLOT_POINTS];
};
