// Pictures without a display: the window's frame (the same display code as
// the window program), the FoM plot and the pictures of the amplitude
// bands, rendered with Mesa's off-screen
// OpenGL (OSMesa) and saved as PNG files (libpng). Only tremola-batch links
// this: OSMesa provides the OpenGL calls there in place of libGL.
// Reads what display reads; writes what display writes (viewed_pulse's wrap,
// frames_drawn).
#pragma once

#include "display/fom_plot.h"
#include "display/separation_plots.h"

// Renders the 1024 x 600 window as the window program shows it and saves it
// to path. Returns false, with a message on stderr, when no off-screen
// context can be made or the file cannot be written.
bool save_window_png(const char* path);

// Renders the FoM plot (FOM_PLOT_WIDTH x FOM_PLOT_HEIGHT) and saves it to
// path. Same failures as save_window_png.
bool save_fom_plot_png(const FomPlotData& plot, const char* path);

// Renders the three pictures of the separation across amplitudes (the PSD
// heat map, the band plot, the band histograms) and saves them to their
// paths, printing a line for each one written. Returns false when any could
// not be made or written.
bool save_separation_pngs(const SeparationPlotData& data, const char* psd_path, const char* bands_path,
                          const char* hist_path);
