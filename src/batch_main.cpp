// tremola-batch: one analysis, or a scan of tail starts, with the figure of
// merit of the neutron/gamma separation, from the console and without a
// display; optionally the window's picture as a PNG file and the figures;
// an energy calibration from gamma sources, alone or before a measurement.
// Every result file of the run goes into one result set, put in place with
// output/run.json at the end (or not at all after a failure or Ctrl-C);
// a followed measurement puts a set in place at each refresh.
#include "batch/band_report.h"
#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/calibration_run.h"
#include "batch/charge_run.h"
#include "batch/follow_run.h"
#include "batch/measurement_run.h"
#include "batch/methods_run.h"
#include "batch/run_end.h"
#include "batch/interrupt.h"
#include "batch/run_record.h"
#include "core/format.h"
#include "core/command_line.h"
#include "core/text_file.h"
#include "input/awd_reader.h"
#include "offscreen/figure_output.h"
#include "offscreen/offscreen_png.h"

int main(int argc, char** argv)
{
    static BatchOptions options;
    switch (parse_batch_options(argc, argv, &options)) {
    case BATCH_PARSE_HELP:
        return EXIT_BATCH_DONE;
    case BATCH_PARSE_ERROR:
        return EXIT_BAD_ARGUMENTS;
    case BATCH_PARSE_RUN:
        break;
    }
    if (!load_calibration_file(&options))
        return EXIT_BAD_ARGUMENTS;
    // Charges without waveforms: amplitudes in ADC charge units, or refused.
    if (!settle_charge_axis(&options))
        return EXIT_BAD_ARGUMENTS;
    run_record_start(argc, argv);
    // Static storage: a thousand table rows are more than a stack should hold.
    static FomScan scan;
    static BandRun bands;  // megabytes of histograms
    // A followed measurement writes a result set at each refresh, and the
    // last one at its end.
    if (options.live.follow)
        return run_follow(options, &scan, &bands);
    result_set_begin();
    watch_for_interrupt();
    const bool whole = options.measurement.enabled != 0;
    const bool calibrating = !options.calibration.sources.empty();
    if (!whole && !calibrating)
        note_run_input(window_run_input());
    // The calibration first: alone it is the whole run; before a
    // measurement it gives the measurement its keVee axis.
    if (calibrating) {
        const int calibrated = run_calibration(&options);
        if (calibrated != EXIT_BATCH_DONE || !whole)
            return finish_calibration_run(options, scan, calibrated);
    }
    int status = run_batch(options, &scan, &bands);
    // A whole measurement has no window's picture, only the band pictures
    // (and the FoM plot) of its sums, once the run got to its bands.
    if (whole && options.png && status != EXIT_INTERRUPTED && status != EXIT_BAD_ARGUMENTS) {
        if (options.bands.count > 0)
            console_error("No picture %s with --all-records: the window's picture shows only the 200 files the "
                          "window holds; the whole measurement is shown in %s, %s and %s.\n",
                          options.png_path, options.psd_plot_path, options.bands_plot_path, options.hist_plot_path);
        else
            console_error("No picture %s with --all-records: the window's picture shows only the 200 files the "
                          "window holds; the band pictures of the whole measurement come with --bands.\n",
                          options.png_path);
    }
    // After Ctrl-C or a refused input no picture is drawn: the run's files
    // will not be put in place.
    if (options.png && !interrupt_requested() && status != EXIT_BAD_ARGUMENTS &&
        (!whole || (methods_have_bands() && status != EXIT_INTERRUPTED))) {
        const bool cc = runs_method(options, PSD_CC);
        bool saved = true;
        if (!whole) {
            saved = save_window_png(options.png_path);
            if (saved)
                console_print("Picture written to %s\n", options.png_path);
        }
        if (options.scan && cc) {
            static FomPlotData plot;
            fom_plot_of_scan(scan, RECORD_NS_PER_SAMPLE, &plot);
            saved = save_scan_figures(plot, options.fom_plot_path, options.figures) && saved;
        }
        if (options.bands.count > 0 && cc) {
            static SeparationPlotData plot;
            make_separation_plot_data(bands.histograms, bands.separation, bands.band_histograms,
                                      AmplitudeUnit{options.energy, options.kev_per_volt, options.kev_offset}, &plot);
            saved = save_separation_figures(plot, options.psd_plot_path, options.bands_plot_path,
                                            options.hist_plot_path, options.figures) && saved;
        }
        saved = save_method_figures(options) && saved;
        if (!saved) {
            // A picture missing from the set fails the run, whatever its status.
            result_set_fail();
            if (status == EXIT_BATCH_DONE)
                status = EXIT_WRITE_FAILED;
        }
    }
    return finish_run(options, scan, status);
}
