// The figures of the figure of merit, drawn with the plot kit, each FoM with
// its uncertainty as an error bar and an open marker where the fit is poor:
//   the band plot: FoM and peak-to-valley ratio against amplitude, a point
//   per band (data: display/separation_plots.h);
//   the scan: FoM against the tail start, in samples below and in ns above
//   (data: display/fom_plot.h);
//   the method comparison: FoM against amplitude, a curve per PSD method
//   (data: MethodPlotData below).
// Reads and writes no AppState field.
#pragma once

#include "display/figure_file.h"
#include "display/fom_plot.h"
#include "display/separation_plots.h"

// The method comparison: per method and band its FoM, if it has one. The
// batch program fills it from each method's band results; the plot knows
// nothing of how a method measures.
constexpr int PLOT_MAX_METHODS = 6;

struct MethodPlotPoint {
    int has_fom;  // 1: the fields below hold the band's figure of merit
    double fom;
    double fom_error;  // its standard uncertainty
    int poor_fit;      // 1: the fit's chi2/ndf lies far from 1
};

struct MethodPlotCurve {
    const char* name;  // as the legend shows it, such as "charge comparison"
    MethodPlotPoint bands[PLOT_MAX_BANDS];
};

struct MethodPlotData {
    // Amplitudes are shown as per_volt * volts + offset, in unit_name.
    double per_volt;
    double offset;
    const char* unit_name;
    int band_count;                            // 1..PLOT_MAX_BANDS
    double edges_volts[PLOT_MAX_BANDS + 1];    // increasing
    int method_count;                          // 1..PLOT_MAX_METHODS
    MethodPlotCurve methods[PLOT_MAX_METHODS];
};

// Their sizes when the run gives none: one column wide.
FigureSize bands_figure_size();
FigureSize scan_figure_size();
FigureSize methods_figure_size();

// Draw on a figure that save_figure or render_figure (display/figure_file.h) made.
void draw_bands_figure(Figure* figure, const SeparationPlotData& data);
void draw_scan_figure(Figure* figure, const FomPlotData& data);
void draw_methods_figure(Figure* figure, const MethodPlotData& data);

// The FoM axis's top: 5 % above the largest FoM plus its uncertainty,
// rounded up to a half, and at least 1.5 so that FoM 1 (the usual mark of a
// clean separation) is always on it.
double fom_axis_top(double largest);
