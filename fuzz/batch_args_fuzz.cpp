// Fuzz target for tremola-batch's command line: the input, cut at zero
// bytes, is the argument list. Parsing must never crash or read or write
// out of bounds, and every field, whatever the parse answers, holds its
// start value or a value its option accepts.
// Run with -close_fd_mask=3 to silence the messages.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/charge_psd.h"
#include "analysis/psd_methods.h"
#include "batch/batch_options.h"
#include "input/awd_reader.h"

namespace {

bool within(int value, int low, int high)
{
    return value >= low && value <= high;
}

bool terminated(const char* text, std::size_t size)
{
    return std::memchr(text, '\0', size) != nullptr;
}

bool fields_within_bounds(const BatchOptions& o)
{
    const MeasurementOptions& m = o.measurement;
    const bool analysis =
        within(o.ratio_multiplier, MIN_BATCH_MULTIPLIER, MAX_BATCH_MULTIPLIER) &&
        within(o.integration_offset, 0, MAX_BATCH_OFFSET) && o.measurement_range >= 1.0f &&
        o.measurement_range <= 9.0f && o.band.min_volts >= 0.0 && std::isfinite(o.band.max_volts) &&
        o.band.max_volts < 1.8000001 &&  // at most the amplitude limit, as a float
        (!o.scan || (o.scan_from >= 0 && o.scan_from <= o.scan_to && o.scan_to <= MAX_SCAN_OFFSET)) &&
        terminated(o.png_path, sizeof o.png_path) && terminated(o.fom_plot_path, sizeof o.fom_plot_path) &&
        within(o.bands.count, 0, MAX_BANDS) && (!o.energy || o.kev_per_volt > 0.0) && std::isfinite(o.kev_offset);
    const bool measurement = within(m.channel, 0, MAX_MEASUREMENT_CHANNEL) &&
                             within(m.threads, 0, MAX_MEASUREMENT_THREADS) && within(m.samples, 1, RECORD_SLOTS_MAX) &&
                             within(m.segments, 1, MAX_MEASUREMENT_SEGMENTS) && m.data_dir[0] != '\0' &&
                             m.out_dir[0] != '\0' && terminated(m.data_dir, sizeof m.data_dir) &&
                             terminated(m.out_dir, sizeof m.out_dir) &&
                             terminated(m.pulses_path, sizeof m.pulses_path);
    const InputOptions& in = o.input;
    const bool next = within(in.format, 0, INPUT_FORMAT_COUNT - 1) && within(in.adc_bits, MIN_ADC_BITS, MAX_ADC_BITS) &&
                      in.vpp_volts > 0.0 && std::isfinite(in.vpp_volts) && within(in.polarity, 0, INPUT_POLARITY_COUNT - 1) &&
                      std::isfinite(in.baseline_value) && within(in.baseline_samples, 1, MAX_BASELINE_SAMPLES) &&
                      in.charge_range >= MIN_CHARGE_RANGE && in.charge_range <= MAX_CHARGE_RANGE &&
                      within(o.method.method, 0, METHOD_CHOICE_COUNT - 1) &&
                      within(o.method.pga_gap, PGA_GAP_MIN, PGA_GAP_MAX) &&
                      o.method.train_above_volts >= 0.0 && (o.method.fit == FIT_SKEW_NORMAL || o.method.fit == FIT_GAUSS) &&
                      (!o.figures.size_given ||
                       (o.figures.size.width_cm >= MIN_FIGURE_CM && o.figures.size.width_cm <= MAX_FIGURE_CM &&
                        o.figures.size.height_cm >= MIN_FIGURE_CM && o.figures.size.height_cm <= MAX_FIGURE_CM)) &&
                      o.figures.kinds != 0 &&
                      o.figures.kinds <= (figure_kind_bit(FIGURE_PNG) | figure_kind_bit(FIGURE_PDF) |
                                          figure_kind_bit(FIGURE_SVG)) &&
                      o.live.refresh_seconds > 0.0 && o.live.refresh_seconds <= MAX_REFRESH_SECONDS &&
                      within(o.live.serve_port, -1, MAX_PORT);
    for (const CalibrationInput& c : o.calibration.sources) {
        if (c.path.empty() || c.source.line_count < 1 || c.source.line_count > SOURCE_LINES_MAX ||
            !terminated(c.source.name, sizeof c.source.name))
            return false;
        for (int l = 0; l < c.source.line_count; l++)
            if (!(c.source.lines[l].energy_kev > 0.0 && c.source.lines[l].energy_kev <= LINE_ENERGY_MAX_KEV))
                return false;
    }
    if (!terminated(o.calibration.figure_path, sizeof o.calibration.figure_path))
        return false;
    return analysis && measurement && next;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // Each argument in its own allocation, so that ASan sees a read past one.
    std::vector<std::string> args{"tremola-batch"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 64; i++) {
        if (bytes[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(bytes[i]);
        }
    }
    if (!current.empty())
        args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    static BatchOptions options;
    const BatchParse result = parse_batch_options(static_cast<int>(args.size()), argv.data(), &options);
    // What a run gets has passed every check, and no field ever holds a value
    // its option refuses.
    // A calibration's keVee axis comes from its file or its fit alone; a run
    // with the Gatti filter's weights from a file does not train, and a scan
    // of the pulse gradient has a gap to scan.
    const bool calibrated = !options.calibration.sources.empty() || !options.calibration.file.empty();
    const MethodChoice method = options.method.method;
    const bool gatti = method == METHOD_CHOICE_GATTI || method == METHOD_CHOICE_ALL;
    const bool pga = method == METHOD_CHOICE_PGA || method == METHOD_CHOICE_ALL;
    const bool run_fits = result != BATCH_PARSE_RUN ||
                          (options.band.min_volts < options.band.max_volts && (options.separate == 0 ||
                                                                               options.bands.count > 0) &&
                           !(calibrated && options.energy) &&
                           (options.calibration.sources.empty() || options.calibration.file.empty()) &&
                           options.calibration.sources.size() <= static_cast<size_t>(MAX_CALIBRATION_SOURCES) &&
                           (options.method.gatti_weights.empty() || gatti) &&
                           (!options.scan || !pga || options.scan_to >= PGA_GAP_MIN) &&
                           (!options.scan || method != METHOD_CHOICE_GATTI) &&
                           (options.keep_flagged == 0 || options.measurement.enabled) &&
                           // Following reads each record file once, as it comes.
                           (options.live.follow == 0 ||
                            (options.measurement.enabled && options.scan == 0 && options.measurement.pulses == 0 &&
                             options.separate == 0 && options.calibration.sources.empty() &&
                             method == METHOD_CHOICE_CC &&
                             (options.input.format == INPUT_FORMAT_AUTO || options.input.format == INPUT_FORMAT_AWD))) &&
                           (options.live.serve_port < 0 || options.live.follow != 0));
    if (!fields_within_bounds(options) || !run_fits)
        __builtin_trap();
    return 0;
}
