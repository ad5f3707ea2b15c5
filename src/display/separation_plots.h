// What the figures of the separation across amplitudes show
// (display/figure_separation.h, display/figure_fom.h): the bands with their
// fitted peaks, the separation line and the heat map of ratio against amplitude,
// as plain data that the batch program fills.
// Reads and writes no AppState field.
#pragma once

constexpr int PLOT_MAX_BANDS = 16;

// A measurement of charges without waveforms: its amplitude unit (qlong as
// the digitizer gives it) and its PSD value's axis title.
constexpr char CHARGE_UNIT_NAME[] = "ADC charge units";
constexpr char CHARGE_PSD_TITLE[] = "(long − short) / long";

// The amplitude axis' title for amplitudes in `unit_name` (null: volts):
// "amplitude (V)", "amplitude (keVee)", or "charge (ADC units)" for charges.
const char* amplitude_axis_title(const char* unit_name, char* text, int size);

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
    // The PSD value the figures show: its axis title and its value per ratio
    // unit (the tables' unit, the PSD map's rows): 1 / (128 * multiplier)
    // turns ratio units into the tail / total charge. 0 shows ratio units.
    const char* psd_title;
    double psd_per_ratio;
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
