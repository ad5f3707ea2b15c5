// The figure of an energy calibration from Compton edges, drawn with the
// plot kit: a panel per gamma source with its measured amplitude spectrum,
// the fitted model over the fitted range and its edges marked, on an
// axis in keVee (and volts above it). The data come in plain form
// (CalibrationPlotData below), filled by the batch program.
// Reads and writes no AppState field.
#pragma once

#include "display/figure_file.h"

constexpr int PLOT_MAX_SOURCES = 8;
constexpr int PLOT_MAX_EDGES = 4;

// A Compton edge of a source: its electron energy, where the fit puts it,
// and for comparison where the older rules of thumb put it (the spectrum's
// fall to 50 % and to 80 % of the maximum before the edge; 0 where not found).
struct CalibrationPlotEdge {
    double kevee;
    double volts;
    double half_max_volts;
    double eighty_volts;
};

struct CalibrationPlotSource {
    const char* name;       // as the panel's title shows it, such as "Cs-137"
    int bins;
    double first_volts;     // the lower edge of bin 0
    double volts_per_bin;
    const double* counts;   // the measured spectrum, `bins` counts
    const double* model;    // the fitted model in counts per bin, `bins` values; null without a fit
    int fit_first;          // the bins the fit used: the model is drawn over them
    int fit_last;
    double chi2_ndf;        // of the fit; not a number without one
    int edge_count;
    CalibrationPlotEdge edges[PLOT_MAX_EDGES];
};

struct CalibrationPlotData {
    // The fitted calibration: keVee = kev_per_volt * volts + kev_offset. Not
    // above 0 (no calibration): the spectra are shown in volts.
    double kev_per_volt;
    double kev_offset;
    int source_count;
    CalibrationPlotSource sources[PLOT_MAX_SOURCES];
};

// Its size when the run gives none: one column wide, a panel per source.
FigureSize calibration_figure_size(int source_count);

// Draws on a figure that save_figure or render_figure (display/figure_file.h) made.
void draw_calibration_figure(Figure* figure, const CalibrationPlotData& data);
