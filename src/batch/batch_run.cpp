// The batch run: load as start-up does, then one analysis and its FoM, or the
// scan, its CSV file and the analysis at the best tail start.
// Writes every field start-up and the analysis write.
#include "batch/batch_run.h"

#include "batch/measurement_run.h"
#include "core/format.h"
#include "core/startup.h"

int run_batch(const BatchOptions& o, FomScan* scan)
{
    if (o.measurement.enabled)
        return run_measurement(o, scan);
    load_session_pulses(o.measurement_range);
    if (!o.scan) {
        // The same run, console lines and map files as the window program
        // makes with these settings.
        analyze_session(o.integration_offset, o.ratio_multiplier);
        const FomResult result = measure_figure_of_merit(o.band, o.ratio_multiplier);
        print_fom_result(result, o.integration_offset, o.ratio_multiplier, o.band);
        return result.status == FOM_OK ? EXIT_BATCH_DONE : EXIT_NO_TWO_PEAKS;
    }

    // The scan needs only the per-pulse results of each start; the full
    // analysis with its map files runs once, at the best start (or at the
    // start value when there is none), so the files and the picture show it.
    run_fom_scan(o.scan_from, o.scan_to, o.ratio_multiplier, o.band, scan);
    const bool written = write_fom_scan_csv(*scan, FOM_SCAN_FILE);
    if (written)
        console_print("Scan table written to %s\n", FOM_SCAN_FILE);
    const int offset = scan->best >= 0 ? scan->rows[scan->best].integration_offset : START_INTEGRATION_OFFSET;
    analyze_session(offset, o.ratio_multiplier);
    if (scan->best < 0)
        return EXIT_NO_TWO_PEAKS;
    return written ? EXIT_BATCH_DONE : EXIT_WRITE_FAILED;
}
