// The batch run: load as start-up does, then one analysis and its FoM, or the
// scan, its CSV file and the analysis at the best tail start.
// Writes every field start-up and the analysis write.
#include "batch/batch_run.h"

#include "analysis/result_files.h"
#include "batch/band_report.h"
#include "batch/measurement_run.h"
#include "batch/methods_run.h"
#include "core/format.h"
#include "app/startup.h"

namespace {

// The bands, the line and the counts at the settings of the last analysis,
// their tables and, with --separate, the pulses by the line. Returns false
// when a file could not be written.
bool run_bands(const BatchOptions& o, int integration_offset, BandRun* run)
{
    fill_separation_histograms(o.bands, o.ratio_multiplier, &run->histograms);
    const AmplitudeUnit unit{o.energy, o.kev_per_volt, o.kev_offset};
    bool written = report_separation(run->histograms, unit, integration_offset, o.ratio_multiplier,
                                     FOM_BANDS_FILE, SEPARATION_FILE, &run->separation, run->band_histograms,
                                     o.method.fit);
    if (o.separate) {
        int gammas, neutrons;
        if (write_pulses_by_line(run->separation.line, &gammas, &neutrons))
            console_print("Pulses by the line: %d gammas to %s, %d neutrons to %s\n", gammas, GAMMAS_BY_LINE_FILE,
                          neutrons, NEUTRONS_BY_LINE_FILE);
        else
            written = false;
    }
    return written;
}

}  // namespace

int run_batch(const BatchOptions& o, FomScan* scan, BandRun* bands)
{
    if (o.measurement.enabled)
        return run_measurement(o, scan, bands);
    if (!begin_methods_run(o, scan, bands))
        return EXIT_BAD_ARGUMENTS;
    load_session_pulses(o.measurement_range);
    // Charge comparison's part comes first, as in the runs before the
    // other methods; each other method's follows on the same pulses.
    MethodResult* cc = method_result(PSD_CC);
    int offset = o.integration_offset;
    bool written = true;
    if (o.scan && cc != nullptr) {
        // The scan needs only the per-pulse results of each start; the full
        // analysis with its map files runs once, at the best start (or at the
        // start value when there is none), so the files and the picture show it.
        run_fom_scan(o.scan_from, o.scan_to, o.ratio_multiplier, o.band, scan, o.method.fit);
        written = write_fom_scan_csv(*scan, FOM_SCAN_FILE);
        if (written)
            console_print("Scan table written to %s\n", FOM_SCAN_FILE);
        offset = scan->best >= 0 ? scan->rows[scan->best].integration_offset : START_INTEGRATION_OFFSET;
        if (scan->best >= 0)
            cc->fom = scan->rows[scan->best].result;
    }
    set_methods_tail_start(offset);
    // The same run, console lines and map files as the window program
    // makes with these settings.
    const bool maps_written = analyze_session(offset, o.ratio_multiplier);
    written = window_method_scans(o) && written;
    written = window_gatti_weights(o) && written;
    if (cc != nullptr && !o.scan) {
        cc->fom = measure_figure_of_merit(o.band, o.ratio_multiplier, o.method.fit);
        print_fom_result(cc->fom, offset, o.ratio_multiplier, o.band);
    }
    if (cc != nullptr && o.bands.count > 0)
        written = run_bands(o, offset, bands) && written;
    written = window_method_results(o) && written;
    written = report_methods_side_by_side(o, nullptr) && written;
    const int status = methods_status();
    if (status != EXIT_BATCH_DONE)
        return status;
    return written && maps_written ? EXIT_BATCH_DONE : EXIT_WRITE_FAILED;
}
