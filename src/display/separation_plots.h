// The pictures of the separation across amplitudes, in the same immediate-mode
// OpenGL and bitmap font as the window:
//   the PSD heat map: counts of ratio against amplitude on a logarithmic
//   viridis scale with its colour bar, axes, and the separation line over it;
//   the band plot: FoM (with its uncertainty) and peak-to-valley ratio
//   against the band centre;
//   the band histograms: each band's ratio histogram with its two fitted
//   peaks and the line, as small multiples.
// Each clears to black and draws into a viewport of its size with the
// reshape projection (one unit per pixel, origin at the bottom left); needs
// GL_UNPACK_ALIGNMENT 1 for the texts; ends with glFlush.
// The data come in plain form (SeparationPlotData), filled by the caller.
// Reads and writes no AppState field.
#pragma once

constexpr int PSD_PLOT_WIDTH = 1024;
constexpr int PSD_PLOT_HEIGHT = 600;
constexpr int BANDS_PLOT_WIDTH = 640;
constexpr int BANDS_PLOT_HEIGHT = 400;
constexpr int HIST_PLOT_WIDTH = 1024;
constexpr int HIST_PLOT_HEIGHT = 600;
constexpr int PLOT_MAX_BANDS = 16;

// A fitted peak, the skew-normal shape height exp(-z^2/2) erfc(-skew z / sqrt 2)
// with z = (ratio - mean) / sigma: height in counts per histogram bin, mean
// and sigma in ratio units. With skew 0 a Gaussian of that height, mean and
// standard deviation.
struct PlotPeak {
    double height;
    double mean;
    double sigma;
    double skew;
};

struct PlotBand {
    double min_volts;
    double max_volts;
    int pulses;
    int has_fom;  // 1: the fields below the status text hold a fit
    const char* status;  // why there is no FoM ("" with one)
    double fom;
    double fom_error;
    double peak_to_valley;
    double chi2_ndf;
    int poor_fit;
    PlotPeak gamma;
    PlotPeak neutron;
    double line;        // the line's ratio at the band centre
    const int* counts;  // the band's ratio histogram, `bins` counts
};

struct SeparationPlotData {
    // Amplitudes are shown as per_volt * volts + offset, in unit_name.
    double per_volt;
    double offset;
    const char* unit_name;
    const char* peak_shapes;  // what the fitted peaks are, for the title ("Gaussians" when null)
    int bins;          // ratio bins of the histograms and of the heat map's columns
    double bin_width;  // ratio units per bin
    int band_count;
    PlotBand bands[PLOT_MAX_BANDS];
    int line_points;  // 0: no line
    double line_volts[PLOT_MAX_BANDS];
    double line_ratio[PLOT_MAX_BANDS];
    const int* heat_map;  // heat_columns columns of `bins` counts, column c covering amplitudes
    int heat_columns;     // c * heat_volts_per_column .. (c + 1) * heat_volts_per_column
    double heat_volts_per_column;
};

// Where the PSD heat map puts things, for the drawing and its tests: the plot
// rectangle, the amplitudes (volts) and ratios at its edges, the colour bar's
// rectangle, the cells (heat-map columns and ratio bins taken together, so
// that a cell is a few pixels wide and holds enough counts to show a shape)
// and the largest count of a cell (the bar's top; the bar starts at 1).
struct PsdPlotFrame {
    int left, bottom, right, top;
    double volts_from, volts_to;
    double ratio_from, ratio_to;
    int bar_left, bar_right;
    int columns_per_cell;
    int bins_per_cell;
    int largest_count;
};
PsdPlotFrame psd_plot_frame(const SeparationPlotData& data);

// The colour of a share t (0..1) of the logarithmic scale: viridis, from dark
// blue over green to yellow, equal steps looking equally far apart.
void viridis_colour(double t, float* r, float* g, float* b);

void draw_psd_plot(const SeparationPlotData& data);
void draw_bands_plot(const SeparationPlotData& data);
void draw_hist_plot(const SeparationPlotData& data);
