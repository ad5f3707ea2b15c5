// The discrimination methods of a batch run: the run's methods, each one's
// FoM, scan, bands and files, the Gatti weights, the side-by-side table and
// the methods' figures and settings.
// Reads PulseStore, pulse_max, pulse_max_index and pulse_ratio (window_*).
#include "batch/methods_run.h"

#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <memory>

#include "analysis/analysis.h"
#include "analysis/result_files.h"
#include "batch/band_report.h"
#include "core/app_state.h"
#include "core/format.h"
#include "core/text_file.h"
#include "input/awd_reader.h"
#include "offscreen/figure_output.h"

namespace {

// Room for a heading's or an axis title's words.
constexpr std::size_t HEADING_SIZE = 160;

// The run's shared state. begin_methods_run resets it, and every other function in this file reads
// or updates it, so it must run before any of them; methods_run hands out a read-only view.
MethodsRun run;
// The scan and bands of the methods but charge comparison (whose are the
// caller's); megabytes, so static.
FomScan pga_scan;
// Indexed by PsdMethod. Charge comparison's entry is never picked by begin_methods_run, because
// that method takes the caller's cc_bands instead.
BandRun method_bands[PSD_METHOD_COUNT];
// One method's values of the window's pulses.
float window_values[PULSE_COUNT];
// The PSD axis titles of the methods' figures, kept while they are drawn.
char axis_titles[PSD_METHOD_COUNT][HEADING_SIZE];

// Bundles the energy flag with its keV conversion, so band texts and figure axes show either volts
// or keVee from one value.
AmplitudeUnit amplitude_unit(const BatchOptions& o)
{
    return AmplitudeUnit{o.energy, o.kev_per_volt, o.kev_offset};
}

// The ratio histograms' full scale for a multiplier. For example, multiplier 3 gives three times
// RATIO_SCALE. It matches the integer scale that method_scale prints.
double full_scale(int ratio_multiplier)
{
    return static_cast<double>(ratio_multiplier) * RATIO_SCALE;
}

// What sets a method's values: "tail start 16 samples after the maximum",
// "gap 8 samples after the maximum", "66 weights".
void method_setting(const MethodResult& r, char (&text)[HEADING_SIZE])
{
    // Builds the text from the method, and for charge comparison from the run's current tail start
    // rather than from r.settings.
    switch (r.method) {
    case PSD_CC:
        // Offsets below ABSOLUTE_OFFSET_BASE count from each pulse's maximum. Larger ones encode
        // an absolute sample, so ABSOLUTE_OFFSET_BASE + 40 reads "tail start at sample 40".
        if (run.integration_offset < ABSOLUTE_OFFSET_BASE)
            format_text(text, sizeof text, "tail start %d samples after the maximum", run.integration_offset);
        else
            format_text(text, sizeof text, "tail start at sample %d", run.integration_offset - ABSOLUTE_OFFSET_BASE);
        return;
    case PSD_PGA:
        format_text(text, sizeof text, "gap %d samples after the maximum", r.settings.pga_gap);
        return;
    case PSD_GATTI:
        // Before weights are read or trained, settings.gatti is null and the text says 0 weights.
        format_text(text, sizeof text, "%d weights", r.settings.gatti != nullptr ? r.settings.gatti->count : 0);
        return;
    }
}

// A short form for the side-by-side table: "tail start 16", "gap 8", "66 weights".
void method_setting_short(const MethodResult& r, char (&text)[HEADING_SIZE])
{
    // The modulo strips the absolute-offset base, so a relative 16 prints "tail start 16" and
    // ABSOLUTE_OFFSET_BASE + 40 prints "sample 40". Gatti has no short form and falls through to
    // the full text.
    if (r.method == PSD_CC)
        format_text(text, sizeof text, run.integration_offset < ABSOLUTE_OFFSET_BASE ? "tail start %d" : "sample %d",
                    run.integration_offset % ABSOLUTE_OFFSET_BASE);
    else if (r.method == PSD_PGA)
        format_text(text, sizeof text, "gap %d", r.settings.pga_gap);
    else
        method_setting(r, text);
}

// What the shared scale holds for a method: "scale 256 per unit of
// x[max+8] / x[max]" and so on.
void method_scale(const MethodResult& r, char (&text)[HEADING_SIZE])
{
    // The same product as full_scale, as an int, because the texts print it with %d.
    const int scale = r.settings.ratio_multiplier * RATIO_SCALE;
    switch (r.method) {
    case PSD_CC:
        format_text(text, sizeof text, "scale %d per unit of tail / total", scale);
        return;
    case PSD_PGA:
        format_text(text, sizeof text, "scale %d per unit of x[max+%d] / x[max]", scale, r.settings.pga_gap);
        return;
    case PSD_GATTI:
        // For Gatti, the scale is described by where the trained classes sit. These are the
        // GATTI_*_SHARE fractions of the full scale, so with a scale S the gammas sit at
        // GATTI_GAMMA_SHARE * S.
        format_text(text, sizeof text, "scale %d: the trained gammas at %.1f, neutrons at %.1f", scale,
                    GATTI_GAMMA_SHARE * scale, GATTI_NEUTRON_SHARE * scale);
        return;
    }
}

// The heading of a method's band table, after "FoM by amplitude band, ".
void band_heading(const MethodResult& r, char (&text)[HEADING_SIZE])
{
    char setting[HEADING_SIZE], scale[HEADING_SIZE];
    method_setting(r, setting);
    method_scale(r, scale);
    format_text(text, sizeof text, "%s, %s, multiplier %d (%s)", psd_method_info(r.method).title, setting,
                r.settings.ratio_multiplier, scale);
}

// The PSD axis of a method's figures.
const char* axis_title(const MethodResult& r)
{
    // Each method has its own static slot, because the returned pointer is stored in the figure's
    // plot data and must outlive this call. A later call for the same method overwrites it.
    char(&title)[HEADING_SIZE] = axis_titles[r.method];
    if (r.method == PSD_CC)
        format_text(title, sizeof title, "tail / total charge");
    else if (r.method == PSD_PGA)
        format_text(title, sizeof title, "x[max + %d] / x[max]", r.settings.pga_gap);
    else
        format_text(title, sizeof title, "Gatti value");  // the trained classes at GATTI_*_SHARE
    return title;
}

// Prints a two-line heading before the fitted peaks. The pulse count and band limits come from the
// fit and the options' FoM band.
void print_method_fom(const BatchOptions& o, const MethodResult& r)
{
    char setting[HEADING_SIZE], scale[HEADING_SIZE];
    method_setting(r, setting);
    method_scale(r, scale);
    console_print("Figure of merit, %s, %s, multiplier %d\n", psd_method_info(r.method).title, setting,
                  o.ratio_multiplier);
    console_print("Values of %d pulses with maxima above %.3f V up to %.3f V (%s, as the map rows)\n", r.fom.pulses,
                  o.band.min_volts, o.band.max_volts, scale);
    print_fom_peaks(r.fom);
}

// A method's bands from its counted histograms: fits, line, tables.
bool report_bands(const BatchOptions& o, MethodResult* r, const char* out_dir)
{
    char heading[HEADING_SIZE];
    band_heading(*r, heading);
    const std::string fom_bands = path_in(out_dir, method_file_name(FOM_BANDS_FILE, r->method).c_str());
    const std::string separation = path_in(out_dir, method_file_name(SEPARATION_FILE, r->method).c_str());
    return report_separation_headed(r->bands->histograms, amplitude_unit(o), heading, o.method.fit, fom_bands.c_str(),
                                    separation.c_str(), &r->bands->separation, r->bands->band_histograms);
}

// The gap scan's end: its table's file and the best gap.
bool end_gap_scan(const BatchOptions& o, int first_gap, MethodResult* r, const char* out_dir)
{
    // Closes the scan first, so best is known. The best row's gap is stored in its
    // integration_offset field and becomes the method's gap, with its fit as the method's FoM.
    // With no best row (best < 0), the settings are left as they were. The return value reports
    // only the table's write.
    end_fom_scan(first_gap, o.scan_to, *r->scan);
    const std::string path = path_in(out_dir, method_file_name(FOM_SCAN_FILE, PSD_PGA).c_str());
    const bool written = write_fom_scan_csv(*r->scan, path.c_str());
    if (written)
        console_print("Scan table written to %s\n", path.c_str());
    if (r->scan->best >= 0) {
        r->settings.pga_gap = r->scan->rows[r->scan->best].integration_offset;
        r->fom = r->scan->rows[r->scan->best].result;
    }
    return written;
}

// Clamps the scan's start so gaps below PGA_GAP_MIN are never measured. With scan_from 0 the scan
// starts at PGA_GAP_MIN.
int first_scanned_gap(const BatchOptions& o)
{
    return o.scan_from < PGA_GAP_MIN ? PGA_GAP_MIN : o.scan_from;
}

// "  66 weights, on the samples from 3 before the maximum to 62 after it"
void print_weights_span(const GattiWeights& w)
{
    // For example, first -3 and count 66 give last 62, printed as "from 3 before the maximum to 62
    // after it". Negative positions are shown by their size with "before".
    const int last = w.first + w.count - 1;
    char from[HEADING_SIZE], to[HEADING_SIZE];
    format_text(from, sizeof from, w.first < 0 ? "%d before the maximum" : "%d after the maximum",
                w.first < 0 ? -w.first : w.first);
    format_text(to, sizeof to, last < 0 ? "%d before it" : "%d after it", last < 0 ? -last : last);
    console_print("  %d weight%s, on the samples from %s to %s\n", w.count, w.count == 1 ? "" : "s", from, to);
}

// The weights trained (in run.weights): said on the console and written.
bool take_weights(const GattiTrainingReport& report, const char* out_dir)
{
    // Activating Gatti and pointing its settings at run.weights is what lets for_other_methods and
    // later passes measure with the new weights. It also makes gatti_training_needed false.
    run.trained = true;
    MethodResult* gatti = method_result(PSD_GATTI);
    gatti->active = true;
    gatti->settings.gatti = &run.weights;
    run.weights_file = path_in(out_dir, GATTI_WEIGHTS_FILE);
    console_print("Gatti weights: trained on %lld gammas and %lld neutrons with maxima above %.3f V, split by "
                  "charge comparison's line at ratio %.2f (%lld pulses by it left out, %.1f predicted on its "
                  "wrong side)\n",
                  static_cast<long long>(report.gammas), static_cast<long long>(report.neutrons),
                  report.train_above, report.line, static_cast<long long>(report.left_out), report.predicted_error);
    print_weights_span(run.weights);
    const bool written = write_gatti_weights(run.weights, &report, run.weights_file.c_str());
    if (written)
        console_print("Gatti weights written to %s\n", run.weights_file.c_str());
    return written;
}

// A failed training is not an output error, so it returns true. It sets weights_missing instead,
// which stops further training attempts and makes methods_status report EXIT_NO_TWO_PEAKS.
bool train_weights(const BatchOptions& o, const GattiTraining& training, const char* out_dir)
{
    GattiTrainingReport report;
    if (!gatti_weights_from_training(training, o.method.fit, &run.weights, &report)) {
        run.weights_missing = true;
        console_error("No Gatti weights: %s (%lld training pulses with maxima above %.3f V); the Gatti filter is "
                      "left out of this run.\n",
                      report.why, static_cast<long long>(report.pulses), report.train_above);
        return true;
    }
    return take_weights(report, out_dir);
}

// A method's FoM-band histogram of the window's pulses from their values.
FomResult window_fom(const BatchOptions& o, const float* values)
{
    // Static because of its size. The scale, entries and counts are reset on every call, since
    // each gap or method reuses it.
    static RatioHistogram h;
    h.full_scale = full_scale(o.ratio_multiplier);
    h.entries = 0;
    for (int& c : h.counts)
        c = 0;
    for (int k = 0; k < PULSE_COUNT; k++) {
        // A negative bin means the pulse is outside the FoM band or the histogram's range, so it
        // is not counted.
        const int bin = band_ratio_bin(o.band, h.full_scale, app.pulse_max[k], values[k]);
        if (bin < 0)
            continue;
        h.counts[bin]++;
        h.entries++;
    }
    return fit_figure_of_merit(h, o.method.fit);
}

void measure_window(const MethodResult& r, float* values)
{
    // Measures every pulse of the window with the method's settings, using the window's own
    // maxima, their indices and the charge comparison ratios.
    measure_psd_block(r.method, r.settings, app.PulseStore, PULSE_COUNT, SAMPLES_PER_PULSE, app.pulse_max,
                      app.pulse_max_index, app.pulse_ratio, values);
}

// The window's pulses by a method's line, to its two files.
bool window_pulses_by_line(const MethodResult& r, const float* values)
{
    // Static, and reused for each method. The files are opened by bare names, so window results go
    // to the working directory.
    static PulsesByLine files;
    const std::string gammas = method_file_name(GAMMAS_BY_LINE_FILE, r.method);
    const std::string neutrons = method_file_name(NEUTRONS_BY_LINE_FILE, r.method);
    pulses_by_line_open(&files, gammas.c_str(), neutrons.c_str());
    for (int k = 0; k < PULSE_COUNT; k++)
        pulses_by_line_add(&files, classify_pulse(app.pulse_max[k], values[k], r.bands->separation.line),
                           &app.PulseStore[k * SAMPLES_PER_PULSE], SAMPLES_PER_PULSE);
    if (!pulses_by_line_close(&files, true))
        return false;
    console_print("Pulses by the line: %" PRIu64 " gammas to %s, %" PRIu64 " neutrons to %s\n", files.gammas,
                  gammas.c_str(), files.neutrons, neutrons.c_str());
    return true;
}

// The methods but charge comparison that give values, in the run's order.
template <typename Step>
void for_other_methods(Step step)
{
    // Skips charge comparison, whose values are the caller's, and any inactive method. Gatti is
    // inactive until it has weights.
    for (int i = 0; i < run.count; i++)
        if (run.methods[i].method != PSD_CC && run.methods[i].active)
            step(&run.methods[i]);
}

// The line and predicted misclassification of one fit (a band's, or the
// FoM band's without bands).
struct SideBySideRow {
    // Points into run.methods or the method's band separation. So the rows are valid only while
    // those are unchanged.
    const MethodResult* method;
    AmplitudeBand band;
    const FomResult* fit;
    bool has_crossing;
    double gammas_as_neutrons, neutrons_as_gammas;
};

std::vector<SideBySideRow> side_by_side_rows(const BatchOptions& o)
{
    std::vector<SideBySideRow> rows;
    for (int i = 0; i < run.count; i++) {
        const MethodResult& r = run.methods[i];
        if (!r.active)
            continue;
        // A method with bands gives one row per fitted band, with the crossing and
        // misclassification its separation already computed.
        if (r.bands != nullptr) {
            for (int b = 0; b < r.bands->separation.count; b++) {
                const BandSeparation& band = r.bands->separation.bands[b];
                rows.push_back(SideBySideRow{&r, band.band, &band.fit, band.has_crossing, band.gammas_as_neutrons,
                                             band.neutrons_as_gammas});
            }
            continue;
        }
        // Without bands there is one row, from the FoM band fit. The misclassification is filled
        // only when that fit succeeded and its shapes cross; otherwise it stays zero with
        // has_crossing false.
        SideBySideRow row{&r, o.band, &r.fom, false, 0.0, 0.0};
        double line;
        if (r.fom.status == FOM_OK && shape_crossing(r.fom, &line)) {
            row.has_crossing = true;
            predicted_misclassification(r.fom, line, &row.gammas_as_neutrons, &row.neutrons_as_gammas);
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

// ---- The run's methods --------------------------------------------------------

bool begin_methods_run(const BatchOptions& o, FomScan* cc_scan, BandRun* cc_bands)
{
    // The whole run is reset, including weights_missing and trained, so a second batch run starts
    // clean.
    run = MethodsRun{};
    run.integration_offset = o.integration_offset;
    static const PsdMethod ALL[] = {PSD_CC, PSD_PGA, PSD_GATTI};
    const MethodChoice choice = o.method.method;
    // With a single-method choice, `one` is that method, and run.count is 1. With
    // METHOD_CHOICE_ALL, the run holds CC, PGA and GATTI in ALL's order, so run.methods[0] is
    // charge comparison.
    const PsdMethod one = choice == METHOD_CHOICE_PGA ? PSD_PGA : choice == METHOD_CHOICE_GATTI ? PSD_GATTI : PSD_CC;
    run.count = choice == METHOD_CHOICE_ALL ? PSD_METHOD_COUNT : 1;
    // A scan table that is not filled says it has no best row.
    cc_scan->count = 0;
    cc_scan->best = -1;
    pga_scan.count = 0;
    pga_scan.best = -1;
    for (int i = 0; i < run.count; i++) {
        const PsdMethod m = run.count == 1 ? one : ALL[i];
        MethodResult& r = run.methods[i];
        r = MethodResult{};
        r.method = m;
        // Gatti starts inactive. Reading weights below, or training them later, activates it.
        r.active = m != PSD_GATTI;
        r.settings = PsdSettings{o.ratio_multiplier, o.method.pga_gap, nullptr};
        r.ratio_set = -1;
        // Only charge comparison and PGA scan. Charge comparison uses the caller's table and PGA
        // the file's static one.
        r.scan = !o.scan || m == PSD_GATTI ? nullptr : m == PSD_CC ? cc_scan : &pga_scan;
        r.fom.status = FOM_TOO_FEW_PULSES;
        // Bands come only when bands are asked for. Each band separation starts empty, so
        // methods_have_bands is false until a report fills it.
        r.bands = o.bands.count == 0 ? nullptr : m == PSD_CC ? cc_bands : &method_bands[m];
        if (r.bands != nullptr)
            r.bands->separation.count = 0;
    }
    // Weights given in the options activate Gatti from the start, and no training pass is needed.
    // An unreadable weights file ends the run with false.
    if (runs_method(o, PSD_GATTI) && !o.method.gatti_weights.empty()) {
        char error[GATTI_ERROR_TEXT];
        if (!read_gatti_weights(o.method.gatti_weights.c_str(), &run.weights, error)) {
            console_error("Can't use the Gatti weights: %s.\n", error);
            return false;
        }
        run.weights_file = o.method.gatti_weights;
        MethodResult* gatti = method_result(PSD_GATTI);
        gatti->active = true;
        gatti->settings.gatti = &run.weights;
        console_print("Gatti weights read from %s\n", run.weights_file.c_str());
        print_weights_span(run.weights);
    }
    return true;
}

// The run's state, valid after begin_methods_run.
const MethodsRun& methods_run()
{
    return run;
}

// Changes the tail start that charge comparison's setting texts report. It leaves the methods'
// PsdSettings alone.
void set_methods_tail_start(int integration_offset)
{
    run.integration_offset = integration_offset;
}

// Decides from the options alone, so it works before begin_methods_run and for methods that are
// not yet active.
bool runs_method(const BatchOptions& o, PsdMethod method)
{
    const MethodChoice choice = o.method.method;
    return choice == METHOD_CHOICE_ALL || (method == PSD_CC && choice == METHOD_CHOICE_CC) ||
           (method == PSD_PGA && choice == METHOD_CHOICE_PGA) || (method == PSD_GATTI && choice == METHOD_CHOICE_GATTI);
}

// A linear search of the run's methods, returning null when the method is not in this run. With a
// single method, only that one is found.
MethodResult* method_result(PsdMethod method)
{
    for (int i = 0; i < run.count; i++)
        if (run.methods[i].method == method)
            return &run.methods[i];
    return nullptr;
}

// Charge comparison keeps the plain name. Other methods get "_" plus their info name before the
// extension, so "out/bands.csv" becomes "out/bands_<name>.csv".
std::string method_file_name(const char* name, PsdMethod method)
{
    std::string n = name;
    if (method == PSD_CC)
        return n;
    const std::string tag = std::string("_") + psd_method_info(method).name;
    const std::size_t slash = n.rfind('/');
    const std::size_t dot = n.rfind('.');
    // A dot that lies only in a directory part, as in "out.d/bands", is not an extension, so the
    // tag is appended at the end.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return n + tag;
    return n.insert(dot, tag);
}

// A null or "." directory leaves the name as it is. Otherwise the two are joined as a filesystem
// path.
std::string path_in(const char* out_dir, const char* name)
{
    if (out_dir == nullptr || std::strcmp(out_dir, ".") == 0)
        return name;
    return (std::filesystem::path(out_dir) / name).string();
}

// ---- The window's pulses ------------------------------------------------------

bool window_method_scans(const BatchOptions& o)
{
    // Scans the PGA gap over the window's pulses. It does nothing unless PGA is in the run with a
    // scan table.
    MethodResult* r = method_result(PSD_PGA);
    if (r == nullptr || r->scan == nullptr)
        return true;
    const int first = first_scanned_gap(o);
    begin_fom_scan(first, o.scan_to, o.ratio_multiplier, o.band, r->scan, SCAN_PGA_GAP);
    // Works on a copy so each gap is measured without touching r->settings. end_gap_scan then sets
    // the best gap.
    MethodResult at = *r;
    for (int gap = first; gap <= o.scan_to; gap++) {
        at.settings.pga_gap = gap;
        measure_window(at, window_values);
        add_fom_scan_row(gap, window_fom(o, window_values), r->scan);
    }
    // A null out_dir writes the scan table under its bare name.
    return end_gap_scan(o, first, r, nullptr);
}

bool window_gatti_weights(const BatchOptions& o)
{
    // Training runs only while Gatti is in the run, still has no weights, and has not failed
    // before.
    if (!gatti_training_needed())
        return true;
    static GattiTraining training;
    // The training is static because of its sums. It cannot be set up when the window's slot count
    // does not fit a training, and that case is handled like a failed training.
    if (!gatti_training_init(&training, SAMPLES_PER_PULSE, o.method.train_above_volts, o.ratio_multiplier)) {
        run.weights_missing = true;
        console_error("No Gatti weights: the pulses' slots do not fit a training; the Gatti filter is left out of "
                      "this run.\n");
        return true;
    }
    // The window's pulses and measures feed the training's sums directly, and the weights are
    // fitted right after.
    gatti_training_add(&training, app.PulseStore, PULSE_COUNT, app.pulse_max, app.pulse_max_index, app.pulse_ratio);
    return train_weights(o, training, nullptr);
}

bool window_method_results(const BatchOptions& o)
{
    bool written = true;
    // For a scanned method, the FoM already came from end_gap_scan's best row, so it is not fitted
    // again here. Its values are still measured for the bands.
    for_other_methods([&](MethodResult* r) {
        measure_window(*r, window_values);
        if (r->scan == nullptr) {
            r->fom = window_fom(o, window_values);
            print_method_fom(o, *r);
        }
        if (r->bands == nullptr)
            return;
        // Clears the method's band histograms, then fills them from the window's values only.
        clear_separation_histograms(o.bands, o.ratio_multiplier, &r->bands->histograms);
        for (int k = 0; k < PULSE_COUNT; k++)
            add_pulse_to_histograms(app.pulse_max[k], window_values[k], &r->bands->histograms);
        // The call comes before `&& written`, so each report still runs after an earlier failure.
        written = report_bands(o, r, nullptr) && written;
        if (o.separate)
            written = window_pulses_by_line(*r, window_values) && written;
    });
    return written;
}

// ---- A whole measurement -----------------------------------------------------------

PassMethods scan_pass_methods(const BatchOptions& o)
{
    // One set per scanned gap, in gap order. measurement_method_scans relies on that order when it
    // reads set first_set + gap - first.
    PassMethods methods{};
    methods.row_class_set = -1;
    const MethodResult* r = method_result(PSD_PGA);
    if (r == nullptr || r->scan == nullptr)
        return methods;
    for (int gap = first_scanned_gap(o); gap <= o.scan_to; gap++)
        methods.sets.push_back(PassMethod{PSD_PGA, PsdSettings{o.ratio_multiplier, gap, nullptr}, nullptr, nullptr});
    return methods;
}

bool measurement_method_scans(const BatchOptions& o, const Accumulator& sums, int first_set, const char* out_dir)
{
    MethodResult* r = method_result(PSD_PGA);
    if (r == nullptr || r->scan == nullptr)
        return true;
    const int first = first_scanned_gap(o);
    begin_fom_scan(first, o.scan_to, o.ratio_multiplier, o.band, r->scan, SCAN_PGA_GAP);
    static RatioHistogram histogram;
    for (int gap = first; gap <= o.scan_to; gap++) {
        // The index finds the gap's ratio set, in the order scan_pass_methods built. A false
        // result means some count overflowed an int and was clipped, so the fit still runs, with
        // the warning.
        if (!accumulator_ratio_histogram(sums, first_set + gap - first, &histogram))
            console_error("Warning: more than 2147483647 pulses in the distribution of pulse-gradient gap %d; the "
                          "fit sees the counts held at that number.\n", gap);
        add_fom_scan_row(gap, fit_figure_of_merit(histogram, o.method.fit), r->scan);
    }
    return end_gap_scan(o, first, r, out_dir);
}

bool gatti_training_needed()
{
    const MethodResult* r = method_result(PSD_GATTI);
    // True only while Gatti is in the run, has no weights yet, and has not failed to train.
    return r != nullptr && !r->active && !run.weights_missing;
}

// A pass that only trains: it has no method sets and no row class.
PassMethods training_pass_methods(const BatchOptions& o)
{
    PassMethods methods{};
    methods.train = true;
    methods.train_above = o.method.train_above_volts;
    methods.row_class_set = -1;
    return methods;
}

bool measurement_gatti_weights(const BatchOptions& o, const Accumulator& sums, const char* out_dir)
{
    // Without a training in the accumulator, no weights can be fitted. The run continues without
    // Gatti, as with a failed training.
    if (sums.training == nullptr) {
        run.weights_missing = true;
        console_error("No Gatti weights: the pulses' slots do not fit a training; the Gatti filter is left out of "
                      "this run.\n");
        return true;
    }
    return train_weights(o, *sums.training, out_dir);
}

// Each method records ratio_set as 1 plus its index, so the first method reads set 1. The pass's
// sets must follow exactly one set of its own, as measurement_method_results reads them by these
// numbers.
PassMethods map_pass_methods(bool values)
{
    PassMethods methods{};
    methods.row_class_set = -1;
    // Charge comparison columns appear only when values are asked for and charge comparison shares
    // the run with other methods.
    methods.cc_columns = values && method_result(PSD_CC) != nullptr && run.count > 1;
    for_other_methods([&](MethodResult* r) {
        r->ratio_set = 1 + static_cast<int>(methods.sets.size());
        methods.sets.push_back(PassMethod{r->method, r->settings, nullptr, nullptr});
    });
    return methods;
}

bool measurement_method_results(const BatchOptions& o, const Accumulator& sums, const char* out_dir)
{
    bool written = true;
    for_other_methods([&](MethodResult* r) {
        if (r->scan == nullptr) {
            static RatioHistogram histogram;
            // Reads the method's whole distribution. A false result means clipped counts, which is
            // only a warning.
            if (!accumulator_ratio_histogram(sums, r->ratio_set, &histogram))
                console_error("Warning: more than 2147483647 pulses in the %s distribution; the fit sees the counts "
                              "held at that number.\n", psd_method_info(r->method).title);
            r->fom = fit_figure_of_merit(histogram, o.method.fit);
            print_method_fom(o, *r);
        }
        // Null when the accumulator kept no band histograms for this set. The bands are then
        // skipped.
        const SeparationHistograms* h = accumulator_separation(sums, r->ratio_set);
        if (r->bands == nullptr || h == nullptr)
            return;
        r->bands->histograms = *h;
        written = report_bands(o, r, out_dir) && written;
    });
    return written;
}

// Builds the pass that classifies rows and, with `separate`, writes pulses by each method's line.
// Each method's line is taken from r->bands, so every method measured here needs its bands. The
// files opened here stay owned by pass->by_line until end_method_line_pass.
void begin_method_line_pass(bool separate, const char* out_dir, MethodLinePass* pass)
{
    pass->methods = PassMethods{};
    pass->methods.row_class_set = -1;
    pass->methods.cc_columns = method_result(PSD_CC) != nullptr && run.count > 1;
    for (PulsesByLine*& p : pass->by_line)
        p = nullptr;
    for_other_methods([&](MethodResult* r) {
        PassMethod m{r->method, r->settings, &r->bands->separation.line, nullptr};
        if (separate) {
            std::vector<std::string>& paths = pass->paths[r->method];
            paths = {path_in(out_dir, method_file_name(GAMMAS_BY_LINE_FILE, r->method).c_str()),
                     path_in(out_dir, method_file_name(NEUTRONS_BY_LINE_FILE, r->method).c_str())};
            // The pass owns this PulsesByLine, and end_method_line_pass deletes it through a
            // unique_ptr.
            m.by_line = pass->by_line[r->method] = new PulsesByLine;
            pulses_by_line_open(m.by_line, paths[0].c_str(), paths[1].c_str());
        }
        // The rows' class follows the run's first method when that method has a set here. With
        // charge comparison first, row_class_set stays -1, and cc_columns gives the class.
        if (run.methods[0].method == r->method)
            pass->methods.row_class_set = static_cast<int>(pass->methods.sets.size());
        pass->methods.sets.push_back(m);
    });
}

// Must follow begin_method_line_pass. Each method's files are closed, `keep` is passed on, and the
// files are freed. The slot is nulled so a second call does nothing.
bool end_method_line_pass(MethodLinePass* pass, bool keep)
{
    bool written = true;
    for (int m = 0; m < PSD_METHOD_COUNT; m++) {
        std::unique_ptr<PulsesByLine> files(pass->by_line[m]);
        pass->by_line[m] = nullptr;
        if (files == nullptr)
            continue;
        if (pulses_by_line_close(files.get(), keep))
            console_print("Pulses by the line: %" PRIu64 " gammas to %s, %" PRIu64 " neutrons to %s\n", files->gammas,
                          pass->paths[m][0].c_str(), files->neutrons, pass->paths[m][1].c_str());
        else
            written = false;
    }
    return written;
}

// Sets one bit per active method, by its PsdMethod value. A run with only charge comparison gets
// no method columns, and every unit stays "1".
void describe_table_methods(PulseTableInfo* info)
{
    info->methods = 0;
    info->method_units.assign(PSD_METHOD_COUNT, "1");
    if (run.count == 1 && run.methods[0].method == PSD_CC)
        return;
    for (int i = 0; i < run.count; i++) {
        const MethodResult& r = run.methods[i];
        if (!r.active)
            continue;
        info->methods |= 1u << r.method;
        char setting[HEADING_SIZE], unit[HEADING_SIZE * 2];
        method_setting(r, setting);
        // The unit names the method's own scale and its setting, such as its gap or its weight
        // count.
        format_text(unit, sizeof unit, "1: %s, %s", psd_method_info(r.method).own_scale, setting);
        info->method_units[static_cast<std::size_t>(r.method)] = unit;
    }
}

// ---- The end of a run ---------------------------------------------------------------

bool report_methods_side_by_side(const BatchOptions& o, const char* out_dir)
{
    // A side-by-side table needs at least two methods. With one, nothing is printed or written.
    if (run.count < 2)
        return true;
    const AmplitudeUnit unit = amplitude_unit(o);
    const std::vector<SideBySideRow> rows = side_by_side_rows(o);
    console_print("The methods side by side (misclassification predicted by the fitted shapes beyond their "
                  "crossing)\n");
    console_print("method  setting             %-15s  pulses     FoM    +/-     P/V  chi2/ndf  gammas as n  "
                  "neutrons as g\n", unit.kev ? "band (keVee)" : "band (V)");
    const std::string path = path_in(out_dir, METHODS_FILE);
    TextFile out;
    // When the file can't be opened, the console table is still printed. Only the CSV rows are
    // skipped, and the function returns false.
    bool written = text_file_open(&out, path.c_str());
    if (!written)
        console_error("Can't open output file %s!\n", path.c_str());
    else
        text_file_puts(&out, unit.kev ? "method,setting,min_kevee,max_kevee" : "method,setting,min_volts,max_volts");
    if (written)
        text_file_puts(&out, ",pulses,fom,fom_error,peak_to_valley,chi2_ndf,gammas_as_neutrons,neutrons_as_gammas,"
                             "status\n");
    for (const SideBySideRow& row : rows) {
        const FomResult& r = *row.fit;
        char setting[HEADING_SIZE], band[NAME_BUFFER_SIZE];
        method_setting_short(*row.method, setting);
        band_text(row.band, unit, band);
        const char* name = psd_method_info(row.method->method).name;
        if (r.status != FOM_OK) {
            console_print("%-6s  %-18s  %-15s  %6d  %s\n", name, setting, band, r.pulses, fom_status_text(r.status));
        } else {
            char pv[PEAK_TO_VALLEY_TEXT], g[HEADING_SIZE], n[HEADING_SIZE];
            // With no crossing, the format has no conversion, so the value is ignored and "-" is
            // printed.
            format_text(g, sizeof g, row.has_crossing ? "%.1f" : "-", row.gammas_as_neutrons);
            format_text(n, sizeof n, row.has_crossing ? "%.1f" : "-", row.neutrons_as_gammas);
            console_print("%-6s  %-18s  %-15s  %6d  %6.3f  %5.3f  %6s  %8.2f  %11s  %13s%s\n", name, setting, band,
                          r.pulses, r.fom, r.fom_error, peak_to_valley_text(r.peak_to_valley, pv), r.chi2_ndf, g, n,
                          fom_fit_is_poor(r) ? POOR_FIT_MARK : "");
        }
        if (!written)
            continue;
        text_file_puts(&out, name);
        text_file_puts(&out, ",");
        text_file_puts(&out, setting);
        text_file_puts(&out, ",");
        text_file_put_fixed6(&out, shown_amplitude(unit, row.band.min_volts), ",");
        text_file_put_fixed6(&out, shown_amplitude(unit, row.band.max_volts), ",");
        text_file_put_int(&out, r.pulses, ",");
        if (r.status != FOM_OK) {
            // Failed fits leave the six FoM and misclassification columns empty and put the status
            // text in the last column.
            text_file_puts(&out, ",,,,,,");
            text_file_puts(&out, fom_status_text(r.status));
            text_file_puts(&out, "\n");
            continue;
        }
        put_fom_columns(&out, r, ",");
        if (row.has_crossing) {
            text_file_put_fixed6(&out, row.gammas_as_neutrons, ",");
            text_file_put_fixed6(&out, row.neutrons_as_gammas, ",");
        } else {
            text_file_puts(&out, ",,");
        }
        // The status column says "poor fit" for a successful fit that fom_fit_is_poor flags.
        // Otherwise it is empty.
        text_file_puts(&out, fom_fit_is_poor(r) ? "poor fit\n" : "\n");
    }
    if (written) {
        written = text_file_close(&out);
        if (written)
            console_print("Methods table written to %s\n", path.c_str());
    }
    return written;
}

// EXIT_NO_TWO_PEAKS when Gatti weights could not be made, or when any active method lacks a good
// result. A scanned method needs a best row, and any other method needs an OK FoM.
int methods_status()
{
    if (run.weights_missing)
        return EXIT_NO_TWO_PEAKS;
    for (int i = 0; i < run.count; i++) {
        const MethodResult& r = run.methods[i];
        if (r.active && (r.scan != nullptr ? r.scan->best < 0 : r.fom.status != FOM_OK))
            return EXIT_NO_TWO_PEAKS;
    }
    return EXIT_BATCH_DONE;
}

// True once any method's band report has filled at least one band.
bool methods_have_bands()
{
    for (int i = 0; i < run.count; i++)
        if (run.methods[i].bands != nullptr && run.methods[i].bands->separation.count > 0)
            return true;
    return false;
}

bool save_method_figures(const BatchOptions& o)
{
    bool saved = true;
    const AmplitudeUnit unit = amplitude_unit(o);
    for_other_methods([&](MethodResult* r) {
        const std::string tag = std::string("_") + psd_method_info(r->method).name;
        char fom[PICTURE_PATH_SIZE], psd[PICTURE_PATH_SIZE], bands[PICTURE_PATH_SIZE], hist[PICTURE_PATH_SIZE];
        // The FoM figure is drawn only for scanned methods, and only when a tagged path can be
        // made from png_path.
        if (r->scan != nullptr && make_suffixed_path(o.png_path, (tag + "_fom").c_str(), fom)) {
            static FomPlotData plot;
            fom_plot_of_scan(*r->scan, RECORD_NS_PER_SAMPLE, &plot);
            saved = save_scan_figures(plot, fom, o.figures) && saved;
        }
        if (r->bands != nullptr && r->bands->separation.count > 0 &&
            make_suffixed_path(o.png_path, (tag + "_psd").c_str(), psd) &&
            make_suffixed_path(o.png_path, (tag + "_bands").c_str(), bands) &&
            make_suffixed_path(o.png_path, (tag + "_hist").c_str(), hist)) {
            static SeparationPlotData plot;
            make_separation_plot_data(r->bands->histograms, r->bands->separation, r->bands->band_histograms, unit,
                                      &plot);
            // Points into axis_titles, which keeps the text alive while the figures are saved.
            plot.psd_title = axis_title(*r);
            saved = save_separation_figures(plot, psd, bands, hist, o.figures) && saved;
        }
    });
    char methods_path[PICTURE_PATH_SIZE];
    // The side-by-side figure needs two or more methods and a "_methods" path.
    if (run.count < 2 || !make_suffixed_path(o.png_path, "_methods", methods_path))
        return saved;
    static MethodPlotData plot;
    plot = MethodPlotData{};
    plot.per_volt = unit.kev ? unit.kev_per_volt : 1.0;
    plot.offset = unit.kev ? unit.kev_offset : 0.0;
    plot.unit_name = amplitude_unit_name(unit);
    const std::vector<SideBySideRow> rows = side_by_side_rows(o);
    // Methods beyond PLOT_MAX_METHODS are left out of the figure.
    for (int i = 0; i < run.count && plot.method_count < PLOT_MAX_METHODS; i++) {
        const MethodResult& r = run.methods[i];
        if (!r.active)
            continue;
        MethodPlotCurve& curve = plot.methods[plot.method_count++];
        curve.name = psd_method_info(r.method).title;
        // b counts this method's side-by-side rows, up to PLOT_MAX_BANDS. The band edges are
        // shared by all curves, so each method rewrites them, and band_count ends as the last
        // method's count.
        int b = 0;
        for (const SideBySideRow& row : rows) {
            if (row.method != &r || b >= PLOT_MAX_BANDS)
                continue;
            const FomResult& fit = *row.fit;
            curve.bands[b] = MethodPlotPoint{fit.status == FOM_OK, fit.fom, fit.fom_error,
                                             fit.status == FOM_OK && fom_fit_is_poor(fit)};
            plot.edges_volts[b] = row.band.min_volts;
            plot.edges_volts[b + 1] = row.band.max_volts;
            b++;
        }
        plot.band_count = b;
    }
    return save_methods_figures(plot, methods_path, o.figures) && saved;
}

// Records the run's method choices as settings: the methods, the fit model, the PGA gap, and
// Gatti's weights file or training threshold.
void add_method_settings(const BatchOptions& o, std::vector<RunSetting>* settings)
{
    std::vector<std::string> titles;
    const PsdMethod all[] = {PSD_CC, PSD_PGA, PSD_GATTI};
    for (const PsdMethod m : all)
        if (runs_method(o, m))
            titles.push_back(psd_method_info(m).title);
    settings->push_back(text_setting("method", titles, titles.size() > 1));
    settings->push_back(text_setting("fit", {fit_model_name(o.method.fit)}, false));
    if (runs_method(o, PSD_PGA)) {
        const MethodResult* r = method_result(PSD_PGA);
        // The run's gap is used when PGA has a result, which after a scan is the best gap.
        // Otherwise the option's gap is used.
        settings->push_back(integer_setting("pga_gap", r != nullptr ? r->settings.pga_gap : o.method.pga_gap));
    }
    if (runs_method(o, PSD_GATTI)) {
        if (!run.weights_file.empty())
            settings->push_back(text_setting("gatti_weights", {run.weights_file}, false));
        // The training threshold is recorded only when the weights were trained, not read from a
        // file.
        if (o.method.gatti_weights.empty())
            settings->push_back(real_setting("train_above_v", {o.method.train_above_volts}, false));
    }
}
