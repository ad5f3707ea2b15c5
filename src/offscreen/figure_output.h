// The batch program's figures as files: each figure in every kind the run
// asks for (PNG, PDF, SVG), named after its PNG name with the kind's ending
// ("run_psd.png", "run_psd.pdf"), in the run's size or the figure's own,
// with a console line per file written. The drawing is done by the figure
// module (offscreen/figure_module.h), loaded at the first figure.
// Reads and writes no AppState field.
#pragma once

#include "display/figure_calibration.h"
#include "display/figure_file.h"
#include "display/figure_fom.h"
#include "display/figure_spectrum.h"
#include "display/fom_plot.h"
#include "display/separation_plots.h"

// Each returns false when any file could not be made or written (after a
// message on stderr naming it; also when the module cannot be loaded); the
// other kinds and figures are still made. A choice of no kinds writes
// nothing and loads nothing.

// The scan: FoM against the tail start ("FoM plot written to ...").
bool save_scan_figures(const FomPlotData& plot, const char* png_path, const FigureChoice& choice);

// The separation across amplitudes: the PSD heat map, the band plot and the
// band histograms.
bool save_separation_figures(const SeparationPlotData& data, const char* psd_path, const char* bands_path,
                             const char* hist_path, const FigureChoice& choice);

// The methods side by side: FoM against amplitude, a curve per method.
bool save_methods_figures(const MethodPlotData& data, const char* png_path, const FigureChoice& choice);

// The energy calibration: each source's spectrum, fitted model and edges.
bool save_calibration_figures(const CalibrationPlotData& data, const char* png_path, const FigureChoice& choice);

// The amplitude spectrum of the good pulses ("Spectrum plot written to ...").
bool save_spectrum_figures(const SpectrumPlotData& data, const char* png_path, const FigureChoice& choice);
