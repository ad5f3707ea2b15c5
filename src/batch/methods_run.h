// The discrimination methods of a tremola-batch run (--method): which
// methods it uses, each method's part of the run (its FoM or scan, its
// bands, line and tables, its pulses by the line, its figures), the Gatti
// weights (trained on the run's own pulses, or read from a file), and the
// methods side by side (output/methods.csv, its console table and
// FILE_methods.png). Charge comparison's part is the run's own, as it was
// before the other methods: its files keep their names, and every other
// method's files take "_pga" or "_gatti" before their ending.
// The window_* functions read the window's pulses (PulseStore, pulse_max,
// pulse_max_index, pulse_ratio); nothing here writes an AppState field.
#pragma once

#include <string>
#include <vector>

#include "analysis/accumulator.h"
#include "analysis/psd_methods.h"
#include "batch/batch_options.h"
#include "batch/fom_scan.h"
#include "batch/methods_pass.h"
#include "batch/pulse_table.h"
#include "batch/run_result.h"
#include "batch/run_setting.h"

// The side-by-side table of a run with more than one method.
constexpr char METHODS_FILE[] = "output/methods.csv";

// One method's part of a run.
struct MethodResult {
    PsdMethod method;
    bool active;           // it gives values in this run (the Gatti filter: once it has weights)
    PsdSettings settings;  // the multiplier, the gap (the scan's best with a scan), the weights
    int ratio_set;         // in a measurement's map pass: the accumulator's set of its values
    FomScan* scan;         // its scan table, null when it is not scanned
    FomResult fom;         // in the FoM band (with a scan: at the best row)
    BandRun* bands;        // with --bands: its histograms, fits, line and counts
};

struct MethodsRun {
    int count;
    MethodResult methods[PSD_METHOD_COUNT];  // in the run's order: the one asked for, or cc, pga, gatti
    int integration_offset;  // charge comparison's tail start, also the Gatti training's
    GattiWeights weights;
    std::string weights_file;  // the weights' file: read, or written by this run
    bool trained;              // the weights come from this run's pulses
    bool weights_missing;      // the Gatti filter was asked for but has no weights
};

// Sets the run's methods up from the options, charge comparison's scan and
// bands in the caller's storage (the others' are this module's own), and
// reads the Gatti weights of --gatti-weights. Returns false, after a line
// naming the file and what is wrong with it, when they cannot be read.
bool begin_methods_run(const BatchOptions& options, FomScan* cc_scan, BandRun* cc_bands);
// The run as begin_methods_run and the steps below leave it.
const MethodsRun& methods_run();
// Charge comparison's tail start once the run knows it (its scan's best).
void set_methods_tail_start(int integration_offset);
// True when the run uses this method.
bool runs_method(const BatchOptions& options, PsdMethod method);
// The run's entry of a method, or null.
MethodResult* method_result(PsdMethod method);

// A result file's name for a method: NAME itself for charge comparison,
// else with "_pga" or "_gatti" before its last ".ending" (or at its end).
std::string method_file_name(const char* name, PsdMethod method);
// NAME below the folder `out_dir` ("." or null: NAME itself).
std::string path_in(const char* out_dir, const char* name);

// ---- Steps of a run on the window's 20000 pulses (batch_run.cpp), after
// the analysis at charge comparison's tail start; each prints what it
// found and writes its files below out_dir, and returns false when a file
// could not be written.

// The pulse gradient's gap scan on the window's pulses (with --scan).
bool window_method_scans(const BatchOptions& options);
// The Gatti weights from the window's pulses (unless read from a file),
// written to output/gatti_weights.csv.
bool window_gatti_weights(const BatchOptions& options);
// Every method's but charge comparison's FoM (without a scan) and bands,
// line, tables and pulses by the line.
bool window_method_results(const BatchOptions& options);

// ---- Steps of a whole measurement (measurement_run.cpp).

// The first pass with --scan: the pulse gradient's gaps, as ratio sets
// after the pass's tail starts (empty without the pulse gradient).
PassMethods scan_pass_methods(const BatchOptions& options);
// The gap scan's table from that pass's sums (first_set: the sets before
// its first gap), on the console and in output/fom_scan_pga.csv below
// out_dir.
bool measurement_method_scans(const BatchOptions& options, const Accumulator& sums, int first_set,
                              const char* out_dir);
// True when the Gatti filter needs a training pass (no weights from a file).
bool gatti_training_needed();
// The training pass's methods: the Gatti training's sums at the pass's tail start.
PassMethods training_pass_methods(const BatchOptions& options);
// The weights from the training's sums, written to output/gatti_weights.csv below out_dir.
bool measurement_gatti_weights(const BatchOptions& options, const Accumulator& sums, const char* out_dir);
// The map pass's methods: every active one but charge comparison (set 0),
// each noting its ratio set; with `values`, the rows get their values.
PassMethods map_pass_methods(bool values);
// Every method's but charge comparison's FoM (without a scan) and bands,
// line and tables from the map pass's sums.
bool measurement_method_results(const BatchOptions& options, const Accumulator& sums, const char* out_dir);
// The pulses by each method's line (with --separate) being written, and
// the line pass's methods that classify the rows and feed them.
struct MethodLinePass {
    PassMethods methods;
    std::vector<std::string> paths[PSD_METHOD_COUNT];  // each method's gamma and neutron files
    PulsesByLine* by_line[PSD_METHOD_COUNT];
};
// Sets the line pass up: rows get each method's value and class (and the
// first method's class as `class`), and with `separate` the pulses by each
// method's line but charge comparison's (the pass's own) are opened.
void begin_method_line_pass(bool separate, const char* out_dir, MethodLinePass* pass);
// Completes (or with `keep` false removes) the pulses by the lines; false
// when a file could not be written.
bool end_method_line_pass(MethodLinePass* pass, bool keep);

// What the per-pulse table holds of the methods: PulseTableInfo's methods
// and method_units (no columns for a run of charge comparison alone).
void describe_table_methods(PulseTableInfo* info);

// ---- The end of a run, both kinds.

// With more than one method: the side-by-side table on the console and in
// output/methods.csv below out_dir. False when it could not be written.
bool report_methods_side_by_side(const BatchOptions& options, const char* out_dir);
// The exit status the methods give: EXIT_NO_TWO_PEAKS when a method has no
// FoM (or its scan no best row) or the Gatti filter has no weights.
int methods_status();
// The figures of the methods but charge comparison (their scans and
// bands, FILE_pga_fom.png and so on) and, with more than one method,
// FILE_methods.png. False when one could not be written.
bool save_method_figures(const BatchOptions& options);
// True when some method of the run has bands to draw.
bool methods_have_bands();

// The run's settings of the methods, for run.json and the HDF5 table:
// "method" (a list for all), "fit", and those of the methods used.
void add_method_settings(const BatchOptions& options, std::vector<RunSetting>* settings);
