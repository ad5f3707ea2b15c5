// tremola-batch --calibrate and --calibration: the sources' spectra summed by
// measurement passes, the joint fit, its report, file and figure, and the
// keVee axis it gives the run. Reads and writes no AppState field.
#include "batch/calibration_run.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <system_error>

#include "analysis/accumulator.h"
#include "batch/interrupt.h"
#include "batch/measurement_pass.h"
#include "batch/measurement_run.h"
#include "batch/run_end.h"
#include "batch/run_record.h"
#include "core/command_line.h"
#include "core/convert.h"
#include "core/format.h"
#include "core/text_file.h"
#include "input/record_folder.h"
#include "offscreen/figure_output.h"

static_assert(MAX_CALIBRATION_SOURCES <= PLOT_MAX_SOURCES, "a panel of the figure for every source");

namespace {

// The named sources as the figure's panels title them.
struct SourceTitle {
    const char* name;
    const char* title;
};
constexpr SourceTitle SOURCE_TITLES[] = {
    {"cs137", "Cs-137"},
    {"na22", "Na-22"},
    {"co60", "Co-60"},
};

const char* source_title(const std::string& name)
{
    for (const SourceTitle& t : SOURCE_TITLES)
        if (name == t.name)
            return t.title;
    return name.c_str();  // "line:E": as given
}

// "DIR/NAME" below --out, or NAME alone in the current folder.
std::string below_out(const BatchOptions& o, const char* name)
{
    if (std::strcmp(o.measurement.out_dir, ".") == 0)
        return name;
    return (std::filesystem::path(o.measurement.out_dir) / name).string();
}

bool make_output_folder(const BatchOptions& o)
{
    const std::filesystem::path folder = std::filesystem::path(below_out(o, CALIBRATION_FILE_NAME)).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (std::filesystem::is_directory(folder, ec))
        return true;
    console_error("Can't make the output folder %s.\n", folder.string().c_str());
    return false;
}

// Reads one source's record files and sums their spectrum; adds what was
// read to *input. Returns EXIT_BATCH_DONE or the run's status.
int read_source(const BatchOptions& o, const CalibrationInput& source, CalibrationSpectrum* spectrum,
                RunInput* input)
{
    const char* dir = source.path.c_str();
    MeasurementInput files;
    if (!list_measurement_input(o, dir, source.source.name, &files))
        return EXIT_BAD_ARGUMENTS;
    // A calibration fits volts per keVee to the spectrum of pulse maxima.
    if (!files.records && files.formats.content == PULSE_CHARGES) {
        console_error("The calibration source %s: %s holds charges without waveforms (%s); a calibration "
                      "needs waveforms, its Compton edges are fitted in volts.\n",
                      source.source.name, files.formats.shape_file.c_str(), format_info(files.formats.format).name);
        return EXIT_BAD_ARGUMENTS;
    }
    const MeasurementPass pass = spectrum_pass(o, dir);
    console_print("Calibration source %s: %s, %d thread%s\n", source.source.name,
                  measurement_input_text(o, dir, files).c_str(), pass.threads, pass.threads == 1 ? "" : "s");
    Accumulator sums;
    MeasurementReport report;
    if (interrupt_requested() || !run_input_pass(pass, files, &sums, &report)) {
        console_error("Interrupted: the calibration sources were not read to their end; no result files were "
                      "written.\n");
        return EXIT_INTERRUPTED;
    }
    const std::uint64_t in_spectrum = std::accumulate(sums.spectrum.begin(), sums.spectrum.end(), std::uint64_t{0});
    console_print("  files read: %d of %d present (%d missing), pulses: %" PRIu64 ", bad pulses: %" PRIu64
                  ", in the spectrum: %" PRIu64 "\n",
                  report.files_read, report.files_listed, report.files_missing, sums.pulses, sums.bad, in_spectrum);
    spectrum->source = source.source;
    spectrum->counts = std::move(sums.spectrum);
    input->files_present += report.files_listed;
    input->files_read += report.files_read;
    input->files_missing += report.files_missing;
    input->pulses += static_cast<std::int64_t>(sums.pulses);
    input->threads = pass.threads;
    return EXIT_BATCH_DONE;
}

// A value as the calibration file holds it (six decimals): the measurement
// that follows a calibration then has the keVee axis, to the bit, of a later
// run with --calibration output/calibration.csv.
double as_stored(double value)
{
    char text[NUMBER_TEXT_MAX];
    const char* end = put_fixed6(text, value);
    double stored = value;
    std::from_chars(text, end, stored);
    return stored;
}

// The bin that starts at `volts`, a whole number of bins from 0 V.
int bin_at(double volts, double bin_volts)
{
    int bin = 0;
    if (!truncate_to_int(std::floor(volts / bin_volts + 0.5), &bin))
        return 0;
    return bin;
}

}  // namespace

void make_calibration_plot_data(const CalibrationResult& r, std::vector<std::vector<double>>* models,
                                CalibrationPlotData* d)
{
    *d = CalibrationPlotData{};
    d->kev_per_volt = r.kev_per_volt;
    d->kev_offset = r.kev_offset;
    const int sources = std::min(static_cast<int>(r.plots.size()), PLOT_MAX_SOURCES);
    models->assign(static_cast<std::size_t>(sources), {});
    for (int s = 0; s < sources; s++) {
        const std::size_t i = static_cast<std::size_t>(s);
        const CalibrationPlot& plot = r.plots[i];
        CalibrationPlotSource& out = d->sources[s];
        out.name = source_title(plot.source);
        // From the first whole bin above the baseline noise, whose lifted
        // maxima of small pulses pile up in the lowest bins (no fit looks
        // there) and would set the scale of the counts.
        const int bins = static_cast<int>(std::min(plot.counts.size(), plot.model.size()));
        const int skipped = std::clamp(bin_at(std::ceil(MIN_FIT_VOLTS / plot.bin_volts) * plot.bin_volts,
                                              plot.bin_volts), 0, bins);
        out.bins = bins - skipped;
        out.first_volts = skipped * plot.bin_volts;
        out.volts_per_bin = plot.bin_volts;
        out.counts = plot.counts.data() + skipped;
        // The model where it was fitted: its ranges, not what lies between.
        std::vector<double>& model = (*models)[i];
        model.assign(static_cast<std::size_t>(out.bins), NAN);
        out.fit_first = out.bins;
        out.fit_last = -1;
        for (std::size_t k = 0; k < plot.fit_from_volts.size() && k < plot.fit_to_volts.size(); k++) {
            const int first = std::max(bin_at(plot.fit_from_volts[k], plot.bin_volts), skipped);
            const int last = std::min(bin_at(plot.fit_to_volts[k], plot.bin_volts), bins) - 1;
            for (int b = first; b <= last; b++)
                model[static_cast<std::size_t>(b - skipped)] = plot.model[static_cast<std::size_t>(b)];
            if (first <= last) {
                out.fit_first = std::min(out.fit_first, first - skipped);
                out.fit_last = std::max(out.fit_last, last - skipped);
            }
        }
        out.model = model.data();
        out.chi2_ndf = NAN;
        if (i < r.sources.size() && r.sources[i].ndf > 0.0)
            out.chi2_ndf = r.sources[i].chi2 / r.sources[i].ndf;
        for (const EdgeResult& e : r.edges) {
            if (e.source != s || out.edge_count >= PLOT_MAX_EDGES)
                continue;
            // The figure takes 0 for a rule of thumb that found no point.
            const auto found = [](double volts) { return std::isfinite(volts) ? volts : 0.0; };
            out.edges[out.edge_count++] =
                CalibrationPlotEdge{e.edge_kevee, e.volts, found(e.point_50_volts), found(e.point_80_volts)};
        }
    }
    d->source_count = sources;
}

bool load_calibration_file(BatchOptions* o)
{
    const std::string& path = o->calibration.file;
    if (path.empty())
        return true;
    CalibrationValues values{};
    std::string error;
    if (!read_calibration_file(path.c_str(), &values, &error)) {
        console_error("%s\n", error.c_str());
        return false;
    }
    set_kev_axis(o, values.kev_per_volt, values.kev_offset);
    console_print("Energy scale from %s: keVee = %g +/- %g per volt x V %+g +/- %g keVee\n", path.c_str(),
                  values.kev_per_volt, values.kev_per_volt_error, values.kev_offset, values.kev_offset_error);
    return true;
}

int run_calibration(BatchOptions* o)
{
    std::vector<CalibrationSpectrum> spectra(o->calibration.sources.size());
    RunInput input;
    input.format = RUN_INPUT_RECORDS;
    input.channel = o->measurement.channel;
    input.files_present = input.files_read = input.files_missing = 0;
    input.pulses = 0;
    for (std::size_t i = 0; i < spectra.size(); i++) {
        const int status = read_source(*o, o->calibration.sources[i], &spectra[i], &input);
        if (status != EXIT_BATCH_DONE)
            return status;
    }
    // A calibration alone read only its sources; a measurement notes its own.
    if (!o->measurement.enabled)
        note_run_input(input);

    const CalibrationResult result = fit_calibration(spectra);
    print_calibration(result);
    if (result.status != CALIBRATION_OK)
        return EXIT_NO_CALIBRATION;
    if (!make_output_folder(*o))
        return EXIT_WRITE_FAILED;
    const std::string file = below_out(*o, CALIBRATION_FILE_NAME);
    if (!write_calibration_file(file.c_str(), result))
        return EXIT_WRITE_FAILED;
    console_print("Calibration written to %s\n", file.c_str());

    CalibrationPlotData plot;
    std::vector<std::vector<double>> models;
    make_calibration_plot_data(result, &models, &plot);
    const std::string figure = o->png ? std::string(o->calibration.figure_path) : below_out(*o, CALIBRATION_FIGURE_NAME);
    if (!save_calibration_figures(plot, figure.c_str(), o->figures))
        return EXIT_WRITE_FAILED;
    set_kev_axis(o, as_stored(result.kev_per_volt), as_stored(result.kev_offset));
    return EXIT_BATCH_DONE;
}

int finish_calibration_run(const BatchOptions& o, const FomScan& scan, int status)
{
    if (status == EXIT_NO_CALIBRATION && !interrupt_requested()) {
        result_set_abandon();
        console_error("No calibration: no result file of this run was put in place; the files of the run before are "
                      "as they were.\n");
        return status;
    }
    return finish_run(o, scan, status);
}
