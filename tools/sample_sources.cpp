// The sample maker's gamma sources: options, the draw of each gamma's light
// from the Klein-Nishina recoil spectrum, and the true calibration's file.
// Touches no global state.
#include "sample_sources.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/text_file.h"

// Twelve columns, in the order write_truth_calibration fills each row; its two error columns are
// always written as zero because these values are set, not fitted.
const char TRUTH_CALIBRATION_HEADER[] =
    "kev_per_volt,kev_per_volt_error,kev_offset,kev_offset_error,resolution_alpha,resolution_beta,"
    "resolution_gamma,source,line_kev,edge_kevee,edge_volts,resolution";

namespace {

// Sources the sample maker makes; line:E_KEV is left to the fit.
const char* const SAMPLE_SOURCE_NAMES[] = {"cs137", "na22", "co60"};

// Points of the recoil spectrum searched for its largest value, and the
// margin on it, for the rejection draw: the spectrum is smooth, so between
// points it rises far less than this.
constexpr int BOUND_POINTS = 1024;
// The rejection draw needs a bound at or above the spectrum's true maximum; the 2 % margin covers
// any rise between grid points.
constexpr double BOUND_MARGIN = 1.02;

// A number and nothing else, finite.
bool parse_real(const char* begin, const char* end, double* value)
{
    // from_chars takes no leading space or '+'; p == end refuses trailing text ("1e3x" stops at
    // 'x'), p != begin refuses an empty field, and isfinite refuses the "inf" and "nan" that
    // from_chars accepts.
    const auto [p, ec] = std::from_chars(begin, end, *value);
    return ec == std::errc() && p == end && p != begin && std::isfinite(*value);
}

std::string quoted(const char* value)
{
    return std::string("\"") + value + "\"";
}

}  // namespace

bool is_sample_source_option(const std::string& option)
{
    return option == "--source" || option == "--kev-per-volt" || option == "--kev-offset" ||
           option == "--resolution";
}

bool parse_sample_source_option(const std::string& option, const char* value, SampleSource* s,
                                std::string* error)
{
    const char* end = value + std::strlen(value);
    if (option == "--source") {
        // The value must be one of the three names before parse_calibration_source sees it, so
        // forms it may accept beyond these are refused here; its own error text is dropped.
        for (const char* name : SAMPLE_SOURCE_NAMES)
            if (std::strcmp(value, name) == 0) {
                std::string unused;
                s->on = parse_calibration_source(value, &s->source, &unused);
                return s->on;
            }
        *error = "invalid source " + quoted(value) + " for --source: give cs137, na22 or co60.";
        return false;
    }
    // Only the first calibration option is kept, for check_sample_source's message; the order of
    // options does not matter otherwise.
    if (s->calibration_option.empty())
        s->calibration_option = option;
    if (option == "--kev-per-volt") {
        // The negated comparison refuses zero and negatives, so the accepted range is (0,
        // MAX_SAMPLE_KEV_PER_VOLT].
        if (!parse_real(value, end, &s->kev_per_volt) || !(s->kev_per_volt > 0.0) ||
            s->kev_per_volt > MAX_SAMPLE_KEV_PER_VOLT) {
            *error = "invalid value " + quoted(value) + " for --kev-per-volt: give a number above 0 and at most " +
                     std::to_string(static_cast<long>(MAX_SAMPLE_KEV_PER_VOLT)) + ".";
            return false;
        }
        return true;
    }
    if (option == "--kev-offset") {
        // Accepted range is [-MAX_SAMPLE_KEV_OFFSET, MAX_SAMPLE_KEV_OFFSET].
        if (!parse_real(value, end, &s->kev_offset) || std::fabs(s->kev_offset) > MAX_SAMPLE_KEV_OFFSET) {
            *error = "invalid value " + quoted(value) + " for --kev-offset: give a number from -" +
                     std::to_string(static_cast<long>(MAX_SAMPLE_KEV_OFFSET)) + " to " +
                     std::to_string(static_cast<long>(MAX_SAMPLE_KEV_OFFSET)) + ".";
            return false;
        }
        return true;
    }
    // --resolution A,B,C
    double terms[3];
    const double limits[3] = {MAX_SAMPLE_RESOLUTION_ALPHA, MAX_SAMPLE_RESOLUTION_BETA, MAX_SAMPLE_RESOLUTION_GAMMA};
    const char* p = value;
    for (int i = 0; i < 3; i++) {
        // The first two terms end at the next comma; the third runs to the end of the value, so
        // "0.09,2,5,7" fails on "5,7". A missing comma gives nullptr, and an empty field
        // ("0.09,,5") fails parse_real.
        const char* comma = i < 2 ? static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)))
                                  : end;
        if (comma == nullptr || !parse_real(p, comma, &terms[i]) || terms[i] < 0.0 || terms[i] > limits[i]) {
            *error = "invalid resolution " + quoted(value) +
                     ": give A,B,C, three numbers of at least 0 (A at most 1, B at most 1000, C at most 10000).";
            return false;
        }
        p = comma + 1;
    }
    s->resolution = Resolution{terms[0], terms[1], terms[2]};
    return true;
}

// Run after all options are read, since a calibration option may come before --source.
bool check_sample_source(const SampleSource& s, std::string* error)
{
    if (!s.on && !s.calibration_option.empty()) {
        *error = "option " + s.calibration_option + " needs --source: it sets a source's calibration.";
        return false;
    }
    return true;
}

void prepare_sample_source(SampleSource* s)
{
    const CalibrationSource& src = s->source;
    double total = 0.0;
    for (int i = 0; i < src.line_count; i++) {
        const GammaLine& line = src.lines[i];
        // line_share is built as a running sum of per-decay yield times total cross section, then
        // divided by the total: weights 1 and 3 give shares 0.25 and 1.0.
        total += line.per_decay * klein_nishina_total(line.energy_kev);
        s->line_share[i] = total;
        const double edge = compton_edge_kev(line.energy_kev);
        double bound = 0.0;
        // 1025 points from 0 to the Compton edge inclusive.
        for (int k = 0; k <= BOUND_POINTS; k++)
            bound = std::fmax(bound, klein_nishina_recoil(line.energy_kev, edge * k / BOUND_POINTS));
        s->line_bound[i] = BOUND_MARGIN * bound;
    }
    for (int i = 0; i < src.line_count; i++)
        s->line_share[i] /= total;
}

double draw_source_volts(std::mt19937_64& rng, const SampleSource& s)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    const CalibrationSource& src = s.source;
    const double pick = uniform(rng);
    int line = src.line_count - 1;
    for (int i = 0; i < src.line_count; i++)
        if (pick < s.line_share[i]) {
            line = i;
            break;
        }
    const double energy = src.lines[line].energy_kev;
    const double edge = compton_edge_kev(energy);
    double t;
    // t is uniform on [0, edge) and kept with probability recoil(t) / bound, so accepted values
    // follow the recoil spectrum.
    do
        t = edge * uniform(rng);
    while (uniform(rng) * s.line_bound[line] > klein_nishina_recoil(energy, t));
    // Gaussian smear with the resolution's sigma at t; light can fall below the offset, giving
    // zero or negative volts. With t = 477 keV, offset 0 and 1000 keV per volt, the mean is 0.477
    // V.
    const double light = t + resolution_sigma(s.resolution, t) * normal(rng);
    return (light - s.kev_offset) / s.kev_per_volt;
}

double smoothed_peak(const double* samples, int count)
{
    double peak = 0.0;
    // Windows centred on samples 1 to count-2; with fewer than three samples, or every mean at or
    // below zero, the result is 0.
    for (int j = 1; j + 1 < count; j++) {
        const double mean = (samples[j - 1] + samples[j] + samples[j + 1]) / 3.0;
        if (mean > peak)
            peak = mean;
    }
    return peak;
}

bool write_truth_calibration(const std::string& path, const SampleSource& s)
{
    TextFile out;
    if (!text_file_open(&out, path.c_str())) {
        std::fprintf(stderr, "tremola-sample-data: cannot write %s\n", path.c_str());
        return false;
    }
    text_file_puts(&out, TRUTH_CALIBRATION_HEADER);
    text_file_puts(&out, "\n");
    for (int i = 0; i < s.source.line_count; i++) {
        const double edge = compton_edge_kev(s.source.lines[i].energy_kev);
        // Each row repeats the calibration and resolution, then gives the line, its edge in keVee,
        // the edge in volts under this calibration, and the relative resolution sigma/edge there.
        text_file_put_fixed6(&out, s.kev_per_volt, ",0.000000,");
        text_file_put_fixed6(&out, s.kev_offset, ",0.000000,");
        text_file_put_fixed6(&out, s.resolution.alpha, ",");
        text_file_put_fixed6(&out, s.resolution.beta, ",");
        text_file_put_fixed6(&out, s.resolution.gamma, ",");
        text_file_puts(&out, s.source.name);
        text_file_puts(&out, ",");
        text_file_put_fixed6(&out, s.source.lines[i].energy_kev, ",");
        text_file_put_fixed6(&out, edge, ",");
        text_file_put_fixed6(&out, (edge - s.kev_offset) / s.kev_per_volt, ",");
        text_file_put_fixed6(&out, resolution_sigma(s.resolution, edge) / edge, "\n");
    }
    int error = 0;
    if (!text_file_finish(&out, &error)) {
        std::fprintf(stderr, "tremola-sample-data: cannot write %s (%s)\n", path.c_str(),
                     error != 0 ? std::strerror(error) : "unknown error");
        return false;
    }
    return true;
}
