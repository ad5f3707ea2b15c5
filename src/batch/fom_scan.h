// The tail-start scan of tremola-batch and the console and file forms of a
// figure of merit: one measure_pulses run and one FoM per relative tail
// start, the table on the console and in a CSV file, the best start.
// Reads and writes (through measure_pulses) pulse_max, pulse_min,
// pulse_max_index and pulse_ratio; reads PulseStore.
#pragma once

#include "analysis/figure_of_merit.h"
#include "core/app_state.h"
#include "display/fom_plot.h"
#include "core/text_file.h"

// Every relative tail start can be scanned at once.
constexpr int MAX_SCAN_ROWS = ABSOLUTE_OFFSET_BASE;

// The scan table's file, next to the map files.
constexpr char FOM_SCAN_FILE[] = "output/fom_scan.csv";

struct FomScanRow {
    int integration_offset;  // the scanned value: a tail start, or a pulse-gradient gap
    FomResult result;
};

// What a scan steps: charge comparison's tail start, or the pulse
// gradient's gap (analysis/psd_methods.h), both in samples after the maximum.
enum FomScanKind { SCAN_TAIL_START, SCAN_PGA_GAP };

struct FomScan {
    FomScanKind kind;
    int ratio_multiplier;
    AmplitudeBand band;
    int count;  // rows used
    int best;   // row of the largest FoM (the first of equal ones), -1 when no row has one
    FomScanRow rows[MAX_SCAN_ROWS];
};

// Measures all pulses for every relative tail start from..to (0 <= from <=
// to < 1000) and the FoM of each, printing the table as it goes and the best
// start at the end. Leaves the per-pulse results of the last start.
void run_fom_scan(int from, int to, int ratio_multiplier, const AmplitudeBand& band, FomScan* scan,
                  FitModel model = DEFAULT_FIT_MODEL);

// The steps of a scan, for scans that measure the starts some other way:
// the heading and the table's header; one row (printed, and the best start
// kept); the best start or why there is none. A scan of another kind says
// what it steps in its heading, header and best line, and names its first
// column (CSV included) "gap".
void begin_fom_scan(int from, int to, int ratio_multiplier, const AmplitudeBand& band, FomScan* scan,
                    FomScanKind kind = SCAN_TAIL_START);
void add_fom_scan_row(int offset, const FomResult& result, FomScan* scan);
void end_fom_scan(int from, int to, const FomScan& scan);

// Peaks with an empty valley between them have a peak-to-valley ratio of
// millions, which says no more than "above a thousand": the tables print
// ">1000" there (the CSV files keep the value).
constexpr double PEAK_TO_VALLEY_SHOWN_UP_TO = 1000.0;
constexpr int PEAK_TO_VALLEY_TEXT = 16;
const char* peak_to_valley_text(double ratio, char (&text)[PEAK_TO_VALLEY_TEXT]);

// Marks a row whose fit's chi2/ndf is far from 1 (fom_fit_is_poor).
constexpr char POOR_FIT_MARK[] = "  poor fit";

// Writes the table: a header line, then per tail start
// "offset,mu_gamma,fwhm_gamma,mu_neutron,fwhm_neutron,fom,fom_error,
// peak_to_valley,chi2_ndf" with six decimals, the values empty where the
// start has no FoM. Returns false, after a
// message on stderr, when the file cannot be written.
bool write_fom_scan_csv(const FomScan& scan, const char* path);

// What the FoM plot shows of the scan: each start's FoM with its
// uncertainty and poor-fit mark where it has one, the best start, and the
// digitizer's sample interval (0 when unknown) for the axis in ns.
static_assert(MAX_SCAN_ROWS <= MAX_FOM_PLOT_POINTS, "every scanned start must have its point on the plot");
void fom_plot_of_scan(const FomScan& scan, double ns_per_sample, FomPlotData* plot);

// The single run's report: the band, the two peaks, the FoM and its fit's
// quality, or why there is none.
void print_fom_result(const FomResult& result, int integration_offset, int ratio_multiplier,
                      const AmplitudeBand& band);
// Its part after the heading and the band's line: the peaks, the FoM and
// its fit's quality, or why there is none.
void print_fom_peaks(const FomResult& result);

// "fom,fom_error,peak_to_valley,chi2_ndf" of a result with a FoM, six
// decimals each, then `after`: the columns every FoM table ends with.
void put_fom_columns(TextFile* out, const FomResult& result, const char* after);
