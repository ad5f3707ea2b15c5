// The separation across amplitudes as tremola-batch reports it: the FoM
// table per band and the separation table (line, counts, expected
// misclassification), on the console and in two CSV files, with amplitudes
// in volts or keVee.
// Reads and writes no AppState field.
#pragma once

#include "analysis/separation.h"
#include "core/format.h"
#include "display/separation_plots.h"

constexpr char FOM_BANDS_FILE[] = "output/fom_bands.csv";
constexpr char SEPARATION_FILE[] = "output/separation.csv";

// How amplitudes are shown: volts as they are, or keVee or ADC charge units
// (a measurement of charges without waveforms), both kev_per_volt * volts +
// kev_offset.
constexpr int AMPLITUDE_VOLTS = 0, AMPLITUDE_KEVEE = 1, AMPLITUDE_CHARGE = 2;
struct AmplitudeUnit {
    int kev;  // AMPLITUDE_*: 0 volts
    double kev_per_volt;
    double kev_offset;
};

double shown_amplitude(const AmplitudeUnit& unit, double volts);
// "V", "keVee" or CHARGE_UNIT_NAME (display/separation_plots.h).
const char* amplitude_unit_name(const AmplitudeUnit& unit);
// The tables' column of band edges: "band (V)", "band (keVee)" or "band
// (ADC charge units)"; and the CSV files' first two column names,
// "min_volts,max_volts", "min_kevee,max_kevee" or "min_charge,max_charge".
const char* band_column_title(const AmplitudeUnit& unit);
const char* band_edge_columns(const AmplitudeUnit& unit);
// A band's edges as the tables show them: "0.100-0.200" volts, or keVee to
// five significant digits ("50-100", "2.5-7.25"): calibrations differ too
// much for a fixed number of decimals.
const char* band_text(const AmplitudeBand& band, const AmplitudeUnit& unit, char (&text)[NAME_BUFFER_SIZE]);

// The FoM table: per band its edges, pulses, the two peaks, FoM with its
// uncertainty, peak-to-valley ratio and chi2/ndf (flagged when far from 1),
// or why the band has no FoM.
void print_band_table(const Separation& s, const AmplitudeUnit& unit, int integration_offset,
                      int ratio_multiplier);
// The same under a heading of the caller's, such as another method's values
// ("FoM by amplitude band, " and the heading).
void print_band_table_headed(const Separation& s, const AmplitudeUnit& unit, const char* heading);

// "min,max,pulses,mu_gamma,fwhm_gamma,mu_neutron,fwhm_neutron,fom,fom_error,
// peak_to_valley,chi2_ndf,status": six decimals, the fit's columns empty and
// the reason in status for a band without a FoM, "poor fit" for a flagged
// one. min and max are in the shown unit (the header names it). Returns
// false, after a message, when the file cannot be written.
bool write_fom_bands_csv(const Separation& s, const AmplitudeUnit& unit, const char* path);

// The separation table: per band and in total the line's ratio, gammas,
// neutrons and the expected misclassified counts.
void print_separation_table(const Separation& s, const AmplitudeUnit& unit);

// "min,max,line,gammas,neutrons,gammas_as_neutrons,neutrons_as_gammas", a row
// per band, then "total,,,..." with the sums; the expected counts are empty
// for a band whose Gaussians give no point of the line, and the line is
// empty when there is none at all. Returns false after a message on failure.
bool write_separation_csv(const Separation& s, const AmplitudeUnit& unit, const char* path);

// From the counted histograms: fits the bands, draws the line and counts by
// it (*s, and each band's ratio histogram for the pictures), prints both
// tables and writes them to the two paths. The same for the window's pulses
// and a whole measurement. Returns false when a table could not be written.
bool report_separation(const SeparationHistograms& h, const AmplitudeUnit& unit, int integration_offset,
                       int ratio_multiplier, const char* fom_bands_path, const char* separation_path,
                       Separation* s, RatioHistogram (&band_histograms)[MAX_BANDS],
                       FitModel model = DEFAULT_FIT_MODEL);
// The same for any PSD values on the ratio scale, fitted with `model`, the
// band table under `heading` (print_band_table_headed).
bool report_separation_headed(const SeparationHistograms& h, const AmplitudeUnit& unit, const char* heading,
                              FitModel model, const char* fom_bands_path, const char* separation_path,
                              Separation* s, RatioHistogram (&band_histograms)[MAX_BANDS]);

// The pictures' data: bands, fits, line and heat map of the run, amplitudes
// in the shown unit. Points into h and band_histograms, which must outlive it.
void make_separation_plot_data(const SeparationHistograms& h, const Separation& s,
                               const RatioHistogram* band_histograms, const AmplitudeUnit& unit,
                               SeparationPlotData* plot);
