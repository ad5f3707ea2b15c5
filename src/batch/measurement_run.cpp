// tremola-batch --all-records: passes over the files, result files and the
// summary. Reads and writes no AppState field.
#include "batch/measurement_run.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/map_files.h"
#include "analysis/result_files.h"
#include "batch/band_report.h"
#include "batch/charge_run.h"
#include "batch/measurement.h"
#include "batch/measurement_pass.h"
#include "batch/methods_run.h"
#include "batch/pulse_table.h"
#include "batch/interrupt.h"
#include "batch/quality_report.h"
#include "batch/run_record.h"
#include "core/format.h"
#include "core/command_line.h"
#include "core/text_file.h"
#include "input/record_folder.h"

std::string result_path(const MeasurementOptions& m, const char* name)
{
    // With --out set to "." the bare name is returned, for example "output/mereni_spektrum.csv";
    // otherwise the name is joined below the folder.
    if (std::strcmp(m.out_dir, ".") == 0)
        return name;
    return (std::filesystem::path(m.out_dir) / name).string();
}

int thread_count(const MeasurementOptions& m)
{
    if (m.threads > 0)
        return m.threads;
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0, which gives one thread; a larger core count is capped at
    // MAX_MEASUREMENT_THREADS.
    return cores == 0 ? 1 : cores > MAX_MEASUREMENT_THREADS ? MAX_MEASUREMENT_THREADS : static_cast<int>(cores);
}

MeasurementPass make_pass(const BatchOptions& o, int first_offset, int offset_count, bool map)
{
    const MeasurementOptions& m = o.measurement;
    // Value-initialised, so any field not set here starts at zero, false or null. Callers then set
    // quiet, table, methods and the other per-pass fields.
    MeasurementPass pass{};
    pass.data_dir = m.data_dir;
    pass.channel = m.channel;
    pass.layout = measurement_layout(m);
    pass.threads = thread_count(m);
    pass.measurement_range = o.measurement_range;
    pass.ratio_multiplier = o.ratio_multiplier;
    pass.band = o.band;
    pass.first_offset = first_offset;
    pass.offset_count = offset_count;
    pass.map = map;
    pass.progress = true;
    pass.check_quality = true;
    pass.keep_flagged = o.keep_flagged != 0;
    // The text records' baseline, when one is asked for.
    const InputOptions& in = o.input;
    // The baseline is subtracted unless the format's default is asked for. It is found
    // automatically unless a fixed value is chosen, in which case baseline_value is used.
    pass.subtract_baseline = in.baseline != BASELINE_FORMAT_DEFAULT;
    pass.volts.baseline_auto = in.baseline != BASELINE_FIXED;
    pass.volts.baseline_counts = in.baseline_value;
    pass.volts.baseline_samples = in.baseline_samples;
    pass.volts.smooth = in.smooth != 0;
    return pass;
}

bool write_measurement_files(const BatchOptions& o, int offset, const Accumulator& t)
{
    const MeasurementOptions& m = o.measurement;
    char name[64];
    // Both map names carry the tail start and the multiplier, formatted into a 64-byte buffer; the
    // spectrum's name is fixed.
    format_text(name, sizeof name, MEASUREMENT_MATRIX_NAME, offset, o.ratio_multiplier);
    const std::string matrix = result_path(m, name);
    format_text(name, sizeof name, MEASUREMENT_TRIPLE_NAME, offset, o.ratio_multiplier);
    const std::string triples = result_path(m, name);
    const std::string spectrum = result_path(m, MEASUREMENT_SPECTRUM_NAME);

    std::uint64_t in_files = 0;
    // The triples are written only after the matrix succeeded, and that writer counts the pulses
    // that landed in the map.
    const bool maps_written = write_wide_map_matrix(matrix.c_str(), t.map.get()) &&
                              write_wide_map_triples(triples.c_str(), t.map.get(), &in_files);
    if (maps_written)
        console_print("Map files written: %s, %s (%" PRIu64 " pulses in the map)\n", matrix.c_str(),
                      triples.c_str(), in_files);
    TextFile out;
    // The spectrum is still attempted when the map files failed, so each failure gets its own
    // message.
    bool spectrum_written = text_file_open(&out, spectrum.c_str());
    if (!spectrum_written) {
        console_error("Can't open output file %s!\n", spectrum.c_str());
    } else {
        for (const std::uint64_t count : t.spectrum) {
            // 21 bytes: a uint64 needs at most 20 decimal digits, plus the newline.
            char* p = text_file_reserve(&out, 21);
            p = std::to_chars(p, p + 20, count).ptr;
            *p++ = '\n';
            text_file_commit(&out, p);
        }
        // The close decides success, so a failure on the final write also counts as a failed
        // spectrum.
        spectrum_written = text_file_close(&out);
        if (spectrum_written)
            console_print("Spectrum written: %s\n", spectrum.c_str());
    }
    return maps_written && spectrum_written;
}

bool make_output_folders(const MeasurementOptions& m)
{
    for (const char* folder : {"output", "output_full"}) {
        const std::filesystem::path path = std::filesystem::path(m.out_dir) / folder;
        std::error_code ec;
        // Errors from create_directories are held in ec and not acted on. The is_directory check
        // alone decides, so an existing folder passes.
        std::filesystem::create_directories(path, ec);
        if (!std::filesystem::is_directory(path, ec)) {
            console_error("Can't make the output folder %s.\n", path.string().c_str());
            return false;
        }
    }
    return true;
}

namespace {

void warn_histogram_held(int offset)
{
    console_error("Warning: more than 2147483647 pulses in the ratio distribution of tail start %d; the fit "
                  "sees the counts held at that number.\n", offset);
}

// Completes the per-pulse table (or removes it after an interrupted pass).
bool close_pulse_table(PulseTable* table, bool complete)
{
    // The written line is printed only when the close succeeded; an incomplete close prints
    // nothing here.
    const bool written = pulse_table_close(table, complete);
    if (written)
        console_print("Pulse table written: %s (%" PRIu64 " pulses)\n", table->path.c_str(), table->rows);
    return written;
}

// One pass; false when it was interrupted (after saying so).
bool run_pass(const MeasurementPass& pass, const MeasurementInput& input, Accumulator* totals,
              MeasurementReport* report)
{
    // An interrupt already pending skips the pass entirely. A pass that returns false is reported
    // as interrupted too.
    if (!interrupt_requested() && run_input_pass(pass, input, totals, report))
        return true;
    console_error("Interrupted: the measurement was not read to its end; no result files were written.\n");
    return false;
}

}  // namespace

int run_measurement(const BatchOptions& o, FomScan* scan, BandRun* bands)
{
    const MeasurementOptions& m = o.measurement;
    MeasurementInput input;
    // The order of steps: list the input, start the methods, make the folders, then an optional
    // scan pass, an optional Gatti training pass, the map pass, the summary and files, an optional
    // line pass and the side-by-side report.
    if (!list_measurement_input(o, m.data_dir, nullptr, &input))
        return EXIT_BAD_ARGUMENTS;
    const std::vector<int>& numbers = input.numbers;
    if (!begin_methods_run(o, scan, bands))
        return EXIT_BAD_ARGUMENTS;
    if (!make_output_folders(m))
        return EXIT_WRITE_FAILED;
    const int threads = thread_count(m);
    console_print("Measurement: %s, %d thread%s\n", measurement_input_text(o, m.data_dir, input).c_str(), threads,
                  threads == 1 ? "" : "s");

    // These sums and this report are handed to the scan, training and map passes. The line pass
    // gets sums of its own.
    Accumulator totals;
    MeasurementReport report;
    int offset = o.integration_offset;
    bool scan_written = true;
    MethodResult* cc = method_result(PSD_CC);
    // Once any pass has run, later passes are made quiet.
    bool passed = false;  // a pass has read the files and said what they hold
    if (o.scan) {
        // One pass gives every start's ratio histogram (and every gap's of
        // the pulse gradient); the map files come from a second pass at the
        // best start.
        const int count = cc != nullptr ? o.scan_to - o.scan_from + 1 : 1;
        MeasurementPass scan_pass = make_pass(o, cc != nullptr ? o.scan_from : offset, count, false);
        const PassMethods scan_methods = scan_pass_methods(o);
        scan_pass.methods = &scan_methods;
        if (!run_pass(scan_pass, input, &totals, &report))
            return EXIT_INTERRUPTED;
        passed = true;
        if (cc != nullptr) {
            begin_fom_scan(o.scan_from, o.scan_to, o.ratio_multiplier, o.band, scan);
            // Static, so the histogram's storage is reused across scans rather than rebuilt per
            // call.
            static RatioHistogram histogram;
            // Set index s stands for tail start scan_from + s; each start's histogram is fitted
            // and added as a row.
            for (int s = 0; s < count; s++) {
                if (!accumulator_ratio_histogram(totals, s, &histogram))
                    warn_histogram_held(o.scan_from + s);
                add_fom_scan_row(o.scan_from + s, fit_figure_of_merit(histogram, o.method.fit), scan);
            }
            end_fom_scan(o.scan_from, o.scan_to, *scan);
            const std::string scan_path = result_path(m, FOM_SCAN_FILE);
            scan_written = write_fom_scan_csv(*scan, scan_path.c_str());
            if (scan_written)
                console_print("Scan table written to %s\n", scan_path.c_str());
            // Without a best row the start falls back to START_INTEGRATION_OFFSET, and the
            // method's figure of merit is left as it was.
            offset = scan->best >= 0 ? scan->rows[scan->best].integration_offset : START_INTEGRATION_OFFSET;
            if (scan->best >= 0)
                cc->fom = scan->rows[scan->best].result;
        }
        // The method scans are called first, so they run even after a failed scan table; a failure
        // of either stays in scan_written.
        scan_written = measurement_method_scans(o, totals, count, m.out_dir) && scan_written;
    }
    // The methods take the chosen start before any later pass measures with it.
    set_methods_tail_start(offset);
    // The Gatti filter's weights from the measurement's own pulses: a pass
    // of their own, before the pass that measures with them.
    if (gatti_training_needed()) {
        MeasurementPass training_pass = make_pass(o, offset, 1, false);
        training_pass.quiet = passed;
        const PassMethods training = training_pass_methods(o);
        training_pass.methods = &training;
        if (!run_pass(training_pass, input, &totals, &report))
            return EXIT_INTERRUPTED;
        passed = true;
        scan_written = measurement_gatti_weights(o, totals, m.out_dir) && scan_written;
    }
    // The map's pass: at the single start, or again at the scan's best.
    // With bands the pulses' classes need the line, which is known only
    // when every file is counted: the table then gets its own pass, after
    // the bands' report.
    const bool with_bands = o.bands.count > 0;
    PulseTable table;
    PulseTableInfo table_info{run_description(o, offset), o.ratio_multiplier, o.measurement_range};
    describe_table_methods(&table_info);
    const bool charges = !input.records && input.formats.content == PULSE_CHARGES;
    if (charges)
        table_info.charge_range = input.formats.charge_range;
    // The pulse table is opened before the map pass, whether the map pass or the later line pass
    // fills it.
    if (m.pulses && !pulse_table_open(&table, m.pulses_path, with_bands, table_info))
        return EXIT_WRITE_FAILED;
    // The map's pass writes each file's quality counts as well.
    const std::string quality_path = result_path(m, QUALITY_TABLE_FILE);
    const auto quality = std::make_unique<QualityTable>();
    // A failed quality table first closes the pulse table as incomplete, so no half-made table
    // remains open.
    if (!quality_table_open(quality.get(), quality_path.c_str(), o.keep_flagged)) {
        if (m.pulses)
            close_pulse_table(&table, false);
        return EXIT_WRITE_FAILED;
    }
    MeasurementPass map_pass = make_pass(o, offset, 1, true);
    map_pass.quiet = passed;
    // Without bands the map pass fills the table. With bands it is filled by the line pass, once
    // the line is known.
    map_pass.table = m.pulses && !with_bands ? &table : nullptr;
    map_pass.bands = with_bands ? &o.bands : nullptr;
    const PassMethods map_methods = map_pass_methods(map_pass.table != nullptr);
    map_pass.methods = &map_methods;
    map_pass.quality_table = quality.get();
    const bool complete = run_pass(map_pass, input, &totals, &report);
    bool table_written = true;
    // The table is closed here when the pass was interrupted, or when no bands need it later.
    if (m.pulses && (!complete || !with_bands))
        table_written = close_pulse_table(&table, complete);
    // The quality table is closed before the interrupt check, so an interrupted pass still closes
    // it as incomplete.
    const bool quality_written = quality_table_close(quality.get(), complete);
    if (!complete)
        return EXIT_INTERRUPTED;
    // The highest file number is the last one listed, or 0 when none are listed.
    RunInput run_input = measurement_run_input(m, report, numbers.empty() ? 0 : numbers.back(), totals.pulses, threads);
    // Input that is not record files has no file numbers: first and last are -1, and the channel
    // is -1 unless one was given.
    if (!input.records) {
        run_input.format = format_info(input.formats.format).name;
        run_input.channel = o.input.channel_given ? m.channel : -1;
        run_input.first = run_input.last = -1;
    }
    note_run_input(run_input);
    note_run_quality(report.quality);

    // In charge mode kev_per_volt is passed as the factor, so the summary shows the largest qlong
    // in those units.
    print_measurement_summary(totals, report, charges ? o.kev_per_volt : 0.0);
    if (charges)
        print_charges_note(input.formats.charge_range);
    print_channel_counts(report);
    print_quality_summary(report.quality, o.keep_flagged);
    if (quality_written)
        console_print("Quality table written: %s\n", quality_path.c_str());
    // write_measurement_files is called first, so the result files are written even when an
    // earlier step failed.
    bool written = write_measurement_files(o, offset, totals) && scan_written && table_written && quality_written;
    // Without a scan the one pass measured a single start, held as set 0.
    if (cc != nullptr && !o.scan) {
        static RatioHistogram histogram;
        if (!accumulator_ratio_histogram(totals, 0, &histogram))
            warn_histogram_held(offset);
        cc->fom = fit_figure_of_merit(histogram, o.method.fit);
        if (charges)
            print_charge_fom_result(cc->fom, o.ratio_multiplier, o.band, o.kev_per_volt);
        else
            print_fom_result(cc->fom, offset, o.ratio_multiplier, o.band);
    }
    // The separation needs both the charge-comparison method and separated sums. The summed
    // histograms are copied into *bands for the caller.
    if (cc != nullptr && totals.separation != nullptr) {
        bands->histograms = *totals.separation;
        Separation& separation = bands->separation;
        const std::string fom_bands = result_path(m, FOM_BANDS_FILE);
        const std::string separation_file = result_path(m, SEPARATION_FILE);
        written = report_separation(*totals.separation, AmplitudeUnit{o.energy, o.kev_per_volt, o.kev_offset},
                                    offset, o.ratio_multiplier, fom_bands.c_str(), separation_file.c_str(),
                                    &separation, bands->band_histograms, o.method.fit) &&
                  written;
    }
    written = measurement_method_results(o, totals, m.out_dir) && written;
    // The line pass runs only when there are separated sums and either the pulse table or the
    // pulses by the line are asked for.
    if (totals.separation != nullptr) {
        // The pulses' classes need the lines: the table and the pulses by
        // the lines get a pass of their own, with the lines known.
        if (m.pulses || o.separate) {
            const std::string gamma_path = result_path(m, GAMMAS_BY_LINE_FILE);
            const std::string neutron_path = result_path(m, NEUTRONS_BY_LINE_FILE);
            std::unique_ptr<PulsesByLine> by_line;
            // The flagged pulses left out go to a file of their own; with
            // --keep-flagged none is left out and the file stays empty.
            const std::string rejected_path = result_path(m, REJECTED_PULSES_FILE);
            std::unique_ptr<RejectedPulses> rejected;
            // Charges have no samples to write: their classes are in the table.
            if (o.separate && charges)
                console_print("No pulses by the line: charges without waveforms have no samples to write; each "
                              "pulse's class is in the table of --pulses.\n");
            if (o.separate && !charges) {
                rejected = std::make_unique<RejectedPulses>();
                rejected_pulses_open(rejected.get(), rejected_path.c_str());
            }
            // Pulses by the line need the charge-comparison method's line as well as waveforms.
            if (o.separate && cc != nullptr && !charges) {
                by_line = std::make_unique<PulsesByLine>();
                pulses_by_line_open(by_line.get(), gamma_path.c_str(), neutron_path.c_str());
            }
            MeasurementPass line_pass = make_pass(o, offset, 1, false);
            line_pass.quiet = true;
            line_pass.table = m.pulses ? &table : nullptr;
            line_pass.line = cc != nullptr ? &bands->separation.line : nullptr;
            line_pass.by_line = by_line.get();
            static MethodLinePass method_lines;
            begin_method_line_pass(o.separate != 0, m.out_dir, &method_lines);
            line_pass.methods = &method_lines.methods;
            // With --keep-flagged no pulse is left out, so the rejected file is opened but never
            // given to the pass.
            line_pass.rejected = o.keep_flagged ? nullptr : rejected.get();
            // Fresh sums keep the line pass from adding its pulses a second time to the totals
            // already reported.
            Accumulator line_totals;
            MeasurementReport line_report;
            const bool line_complete = run_pass(line_pass, input, &line_totals, &line_report);
            // The table deferred by the bands is closed here, complete only if the line pass read
            // to its end.
            if (m.pulses)
                written = close_pulse_table(&table, line_complete) && written;
            if (by_line != nullptr) {
                if (pulses_by_line_close(by_line.get(), line_complete))
                    console_print("Pulses by the line: %" PRIu64 " gammas to %s, %" PRIu64 " neutrons to %s\n",
                                  by_line->gammas, gamma_path.c_str(), by_line->neutrons, neutron_path.c_str());
                else
                    written = false;
            }
            if (rejected != nullptr) {
                if (rejected_pulses_close(rejected.get(), line_complete))
                    console_print("Rejected pulses: %" PRIu64 " flagged pulses to %s\n", rejected->pulses,
                                  rejected_path.c_str());
                else
                    written = false;
            }
            written = end_method_line_pass(&method_lines, line_complete) && written;
            // Every output of the line pass is closed before an interrupt returns.
            if (!line_complete)
                return EXIT_INTERRUPTED;
        }
    }
    written = report_methods_side_by_side(o, m.out_dir) && written;
    const int status = methods_status();
    // A status from the methods other than done takes precedence over the write result.
    if (status != EXIT_BATCH_DONE)
        return status;
    return written ? EXIT_BATCH_DONE : EXIT_WRITE_FAILED;
}

MeasurementPass spectrum_pass(const BatchOptions& o, const char* data_dir)
{
    // A map pass at the given tail start, pointed at another folder and keeping flagged pulses.
    MeasurementPass pass = make_pass(o, o.integration_offset, 1, true);
    pass.data_dir = data_dir;
    pass.keep_flagged = true;
    return pass;
}
