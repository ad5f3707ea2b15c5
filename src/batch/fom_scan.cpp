// The tail-start scan, its table on the console and in the CSV file, and the
// single run's FoM report.
// Writes (through measure_pulses) the per-pulse results; reads PulseStore.
#include "batch/fom_scan.h"

#include "analysis/analysis.h"
#include "core/format.h"
#include "core/text_file.h"

namespace {

// Each column name is as wide as its printf field in add_fom_scan_row, so the header stays aligned
// over the rows, starting with "offset" over %6d.
const char TABLE_HEADER[] =
    "offset  mu_gamma  FWHM_gamma  mu_neutron  FWHM_neutron     FoM   +/-     P/V  chi2/ndf\n";
// Nine columns: the scanned value, four peak columns from write_fom_scan_csv, then the four that
// put_fom_columns writes.
const char CSV_HEADER[] = "offset,mu_gamma,fwhm_gamma,mu_neutron,fwhm_neutron,fom,fom_error,peak_to_valley,chi2_ndf\n";
// A gap scan's: its first column is the gap.
const char GAP_TABLE_HEADER[] =
    "   gap  mu_gamma  FWHM_gamma  mu_neutron  FWHM_neutron     FoM   +/-     P/V  chi2/ndf\n";
const char GAP_CSV_HEADER[] = "gap,mu_gamma,fwhm_gamma,mu_neutron,fwhm_neutron,fom,fom_error,peak_to_valley,chi2_ndf\n";

// The ratio scale printed is the multiplier times RATIO_SCALE, so it matches the map rows measured
// with the same multiplier.
void print_band(const FomResult& result, const AmplitudeBand& band, int ratio_multiplier)
{
    console_print("Ratio distribution of %d pulses with maxima above %.3f V up to %.3f V "
                  "(ratio scale %d per unit, as the map rows)\n",
                  result.pulses, band.min_volts, band.max_volts, ratio_multiplier * RATIO_SCALE);
}

}  // namespace

// Fills the caller's buffer and returns it, so the text can be passed straight into the same
// console_print call that declares the buffer.
const char* peak_to_valley_text(double ratio, char (&text)[PEAK_TO_VALLEY_TEXT])
{
    // A ratio of 2.5e6 prints ">1000" and 12.3456 prints "12.35"; exactly 1000 already takes the
    // ">" form.
    if (ratio >= PEAK_TO_VALLEY_SHOWN_UP_TO)
        format_text(text, sizeof text, ">%.0f", PEAK_TO_VALLEY_SHOWN_UP_TO);
    else
        format_text(text, sizeof text, "%.2f", ratio);
    return text;
}

// Must run before add_fom_scan_row, which appends at count and compares against best; both are
// reset here for a reused FomScan.
void begin_fom_scan(int from, int to, int ratio_multiplier, const AmplitudeBand& band, FomScan* scan,
                    FomScanKind kind)
{
    scan->kind = kind;
    scan->ratio_multiplier = ratio_multiplier;
    scan->band = band;
    scan->count = 0;
    scan->best = -1;
    console_print("%s scan %d..%d samples after the maximum, multiplier %d, maxima above %.3f V up to %.3f V\n",
                  kind == SCAN_PGA_GAP ? "Pulse-gradient gap" : "Tail start", from, to, ratio_multiplier,
                  band.min_volts, band.max_volts);
    console_print("%s", kind == SCAN_PGA_GAP ? GAP_TABLE_HEADER : TABLE_HEADER);
}

void add_fom_scan_row(int offset, const FomResult& result, FomScan* scan)
{
    // Once the table is full, further rows are dropped silently: they are neither printed nor
    // counted.
    if (scan->count >= MAX_SCAN_ROWS)
        return;
    FomScanRow& row = scan->rows[scan->count];
    row.integration_offset = offset;
    row.result = result;
    const FomResult& r = row.result;
    if (r.status == FOM_OK) {
        char pv[PEAK_TO_VALLEY_TEXT];
        console_print("%6d  %8.3f  %10.3f  %10.3f  %12.3f  %6.3f  %5.3f  %6s  %8.2f%s\n", offset,
                      r.gamma.mean, r.gamma.fwhm, r.neutron.mean, r.neutron.fwhm, r.fom, r.fom_error,
                      peak_to_valley_text(r.peak_to_valley, pv), r.chi2_ndf,
                      fom_fit_is_poor(r) ? POOR_FIT_MARK : "");
        // The strict comparison keeps the first of equal FoM values, and only FOM_OK rows can
        // become best.
        if (scan->best < 0 || r.fom > scan->rows[scan->best].result.fom)
            scan->best = scan->count;
    } else {
        // A failed row still takes a slot, so the CSV and the plot keep its offset with empty
        // values.
        console_print("%6d  %s (%d pulses)\n", offset, fom_status_text(r.status), r.pulses);
    }
    scan->count++;
}

void end_fom_scan(int from, int to, const FomScan& scan)
{
    const bool gap = scan.kind == SCAN_PGA_GAP;
    // A best of -1 means that no row reached FOM_OK.
    if (scan.best >= 0) {
        const FomScanRow& best = scan.rows[scan.best];
        console_print("Best %s: %d samples after the maximum, FoM %.3f\n", gap ? "pulse-gradient gap" : "tail start",
                      best.integration_offset, best.result.fom);
    } else {
        console_error("No figure of merit: no %s from %d to %d gives two peaks in the %s distribution.\n",
                      gap ? "pulse-gradient gap" : "tail start", from, to, gap ? "pulse-gradient" : "ratio");
    }
}

void run_fom_scan(int from, int to, int ratio_multiplier, const AmplitudeBand& band, FomScan* scan, FitModel model)
{
    // The scan kind is left to its default, so this loop always runs as a tail-start scan.
    begin_fom_scan(from, to, ratio_multiplier, band, scan);
    // Stopping at MAX_SCAN_ROWS as well keeps the loop from measuring offsets whose rows would be
    // dropped.
    for (int offset = from; offset <= to && scan->count < MAX_SCAN_ROWS; offset++) {
        // The FoM on the next line is built from the per-pulse results that this call writes for
        // the current offset, so the two calls must stay in this order.
        measure_pulses(offset, ratio_multiplier);
        add_fom_scan_row(offset, measure_figure_of_merit(band, ratio_multiplier, model), scan);
    }
    end_fom_scan(from, to, *scan);
}

void fom_plot_of_scan(const FomScan& scan, double ns_per_sample, FomPlotData* plot)
{
    plot->scanned = scan.kind == SCAN_PGA_GAP ? "pulse-gradient gap" : nullptr;
    plot->count = scan.count;
    plot->best = scan.best;
    plot->ns_per_sample = ns_per_sample;
    for (int i = 0; i < scan.count; i++) {
        const FomScanRow& row = scan.rows[i];
        const FomResult& r = row.result;
        const bool ok = r.status == FOM_OK;
        // A failed row gets the flag 0, and it never carries the poor-fit mark, because
        // fom_fit_is_poor is only asked about FOM_OK rows.
        plot->points[i] = FomPlotPoint{row.integration_offset, ok ? 1 : 0, r.fom, r.fom_error,
                                       ok && fom_fit_is_poor(r) ? 1 : 0};
    }
}

bool write_fom_scan_csv(const FomScan& scan, const char* path)
{
    TextFile out;
    if (!text_file_open(&out, path)) {
        console_error("Can't open output file %s!\n", path);
        return false;
    }
    text_file_puts(&out, scan.kind == SCAN_PGA_GAP ? GAP_CSV_HEADER : CSV_HEADER);
    for (int i = 0; i < scan.count; i++) {
        const FomScanRow& row = scan.rows[i];
        const FomResult& r = row.result;
        if (r.status == FOM_OK) {
            text_file_put_int(&out, row.integration_offset, ",");
            text_file_put_fixed6(&out, r.gamma.mean, ",");
            text_file_put_fixed6(&out, r.gamma.fwhm, ",");
            text_file_put_fixed6(&out, r.neutron.mean, ",");
            text_file_put_fixed6(&out, r.neutron.fwhm, ",");
            put_fom_columns(&out, r, "\n");
        } else {
            // The offset followed by eight empty fields gives the same nine columns as the header.
            text_file_put_int(&out, row.integration_offset, ",,,,,,,,\n");
        }
    }
    // The result comes from the close, so it also reflects whether the buffered writes succeeded.
    return text_file_close(&out);
}

void print_fom_result(const FomResult& r, int integration_offset, int ratio_multiplier, const AmplitudeBand& band)
{
    // Offsets at or above ABSOLUTE_OFFSET_BASE encode an absolute sample: ABSOLUTE_OFFSET_BASE +
    // 40 prints "at sample 40".
    if (integration_offset < ABSOLUTE_OFFSET_BASE)
        console_print("Figure of merit, tail start %d samples after the maximum, multiplier %d\n",
                      integration_offset, ratio_multiplier);
    else
        console_print("Figure of merit, tail start at sample %d, multiplier %d\n",
                      integration_offset - ABSOLUTE_OFFSET_BASE, ratio_multiplier);
    print_band(r, band, ratio_multiplier);
    print_fom_peaks(r);
}

void print_fom_peaks(const FomResult& r)
{
    if (r.status != FOM_OK) {
        console_error("No figure of merit: %s.\n", fom_status_text(r.status));
        return;
    }
    // A skew-normal peak's position is its mode, a Gaussian's its mean.
    const char* position = r.model == FIT_GAUSS ? "mean" : "mode";
    console_print("  gamma peak:   %s %8.3f  FWHM %8.3f\n", position, r.gamma.mean, r.gamma.fwhm);
    console_print("  neutron peak: %s %8.3f  FWHM %8.3f\n", position, r.neutron.mean, r.neutron.fwhm);
    console_print("FoM: %.3f\n", r.fom);
    char pv[PEAK_TO_VALLEY_TEXT];
    console_print("  uncertainty %.3f  peak-to-valley %s  chi2/ndf %.2f%s\n", r.fom_error,
                  peak_to_valley_text(r.peak_to_valley, pv), r.chi2_ndf, fom_fit_is_poor(r) ? POOR_FIT_MARK : "");
}

// The caller chooses the final separator, so a table can end its line here or append more columns
// after these four.
void put_fom_columns(TextFile* out, const FomResult& r, const char* after)
{
    text_file_put_fixed6(out, r.fom, ",");
    text_file_put_fixed6(out, r.fom_error, ",");
    text_file_put_fixed6(out, r.peak_to_valley, ",");
    text_file_put_fixed6(out, r.chi2_ndf, after);
}
