// The figures of the separation across amplitudes, drawn with the plot kit:
//   the PSD heat map: counts of the PSD value against amplitude in cells
//   on a logarithmic viridis scale with its colour bar, the band edges and
//   the separation line over it;
//   the band histograms: each band's histogram of the PSD value with its two
//   fitted peaks (skew-normal shapes, or Gaussians) and the line, a panel per
//   band.
// The data come in plain form (display/separation_plots.h).
// Reads and writes no AppState field.
#pragma once

#include <vector>

#include "display/figure_file.h"
#include "display/separation_plots.h"

// Their sizes when the run gives none: one column wide; the histograms get
// a row of two panels per two bands.
FigureSize psd_figure_size();
FigureSize hist_figure_size(int band_count);

// The data as the figures read it: the band and line counts held to
// 0..PLOT_MAX_BANDS, whatever the caller filled in, and volts where no unit
// is named.
SeparationPlotData within_bounds(const SeparationPlotData& data);

// Draw on a figure that save_figure or render_figure (display/figure_file.h) made.
void draw_psd_figure(Figure* figure, const SeparationPlotData& data);
void draw_hist_figure(Figure* figure, const SeparationPlotData& data);

// The ratio range the figures show: all but a small share of the heat
// map's counts on each side (of the bands' histograms without a heat map),
// widened by a margin, in ratio units.
void shown_ratio_range(const SeparationPlotData& data, double* from, double* to);

// The heat map's cells: heat-map columns and ratio bins taken together, so
// that a cell holds enough counts to show a shape and the map about 120
// cells across and 100 up. Cell column c covers the heat-map columns from
// c * columns_per_cell, cell row r the bins from first_bin + r *
// bins_per_cell; the cells cover the shown amplitudes (0 up to the last band
// edge) and ratios.
struct PsdCells {
    double volts_from, volts_to;
    double ratio_from, ratio_to;
    int columns_per_cell, bins_per_cell;
    int first_bin;
    int cell_columns, cell_rows;
    std::vector<long long> counts;  // counts[c * cell_rows + r]
    long long largest;
};
void psd_cells(const SeparationPlotData& data, PsdCells* cells);
