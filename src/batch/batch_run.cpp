// The batch run: load as start-up does, then one analysis and its FoM, or the
// scan, its CSV file and the analysis at the best tail start.
// Writes every field start-up and the analysis write.
#include "batch/batch_run.h"

#include "analysis/result_files.h"
#include "batch/band_report.h"
#include "batch/measurement_run.h"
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
                                     FOM_BANDS_FILE, SEPARATION_FILE, &run->separation, run->band_histograms);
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
    load_session_pulses(o.measurement_range);
    if (!o.scan) {
        // The same run, console lines and map files as the window program
        // makes with these settings.
        const bool maps_written = analyze_session(o.integration_offset, o.ratio_multiplier);
        const FomResult result = measure_figure_of_merit(o.band, o.ratio_multiplier);
        print_fom_result(result, o.integration_offset, o.ratio_multiplier, o.band);
        const bool written = o.bands.count == 0 || run_bands(o, o.integration_offset, bands);
        if (result.status != FOM_OK)
            return EXIT_NO_TWO_PEAKS;
        return written && maps_written ? EXIT_BATCH_DONE : EXIT_WRITE_FAILED;
    }

    // The scan needs only the per-pulse results of each start; the full
    // analysis with its map files runs once, at the best start (or at the
    // start value when there is none), so the files and the picture show it.
    run_fom_scan(o.scan_from, o.scan_to, o.ratio_multiplier, o.band, scan);
    const bool written = write_fom_scan_csv(*scan, FOM_SCAN_FILE);
    if (written)
        console_print("Scan table written to %s\n", FOM_SCAN_FILE);
    const int offset = scan->best >= 0 ? scan->rows[scan->best].integration_offset : START_INTEGRATION_OFFSET;
    const bool maps_written = analyze_session(offset, o.ratio_multiplier);
    const bool bands_written = o.bands.count == 0 || run_bands(o, offset, bands);
    if (scan->best < 0)
        return EXIT_NO_TWO_PEAKS;
    return written && maps_written && bands_written ? EXIT_BATCH_DONE : EXIT_WRITE_FAILED;
}
