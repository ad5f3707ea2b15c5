// The tail-start scan of tremola-batch and the console and file forms of a
// figure of merit: one measure_pulses run and one FoM per relative tail
// start, the table on the console and in a CSV file, the best start.
// Reads and writes (through measure_pulses) pulse_max, pulse_min,
// pulse_max_index and pulse_ratio; reads PulseStore.
#pragma once

#include "analysis/figure_of_merit.h"
#include "core/app_state.h"

// Every relative tail start can be scanned at once.
constexpr int MAX_SCAN_ROWS = ABSOLUTE_OFFSET_BASE;

// The scan table's file, next to the map files.
constexpr char FOM_SCAN_FILE[] = "output/fom_scan.csv";

struct FomScanRow {
    int integration_offset;
    FomResult result;
};

struct FomScan {
    int ratio_multiplier;
    AmplitudeBand band;
    int count;  // rows used
    int best;   // row of the largest FoM (the first of equal ones), -1 when no row has one
    FomScanRow rows[MAX_SCAN_ROWS];
};

// Measures all pulses for every relative tail start from..to (0 <= from <=
// to < 1000) and the FoM of each, printing the table as it goes and the best
// start at the end. Leaves the per-pulse results of the last start.
void run_fom_scan(int from, int to, int ratio_multiplier, const AmplitudeBand& band, FomScan* scan);

// The steps of a scan, for scans that measure the starts some other way:
// the heading and the table's header; one row (printed, and the best start
// kept); the best start or why there is none.
void begin_fom_scan(int from, int to, int ratio_multiplier, const AmplitudeBand& band, FomScan* scan);
void add_fom_scan_row(int offset, const FomResult& result, FomScan* scan);
void end_fom_scan(int from, int to, const FomScan& scan);

// Writes the table: a header line, then per tail start
// "offset,mu_gamma,fwhm_gamma,mu_neutron,fwhm_neutron,fom" with six decimals,
// the five values empty where the start has no FoM. Returns false, after a
// message on stderr, when the file cannot be written.
bool write_fom_scan_csv(const FomScan& scan, const char* path);

// The single run's report: the band, the two peaks and the FoM, or why there
// is none.
void print_fom_result(const FomResult& result, int integration_offset, int ratio_multiplier,
                      const AmplitudeBand& band);
