// Pulse-gradient analysis and the Gatti filter on the shared ratio scale, the
// Gatti training sums and weights, and the weights file.
// Reads and writes no AppState field.
#include "analysis/psd_methods.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/analysis.h"
#include "analysis/separation.h"
#include "core/format.h"
#include "core/text_file.h"

namespace {

// psd_method_info indexes this table by the enum value, so entry i must be the method whose value
// is i; psd_method_from_name looks names up in it.
const PsdMethodInfo METHODS[PSD_METHOD_COUNT] = {
    {PSD_CC, "cc", "charge comparison", "tail integral / total integral", "tail start"},
    {PSD_PGA, "pga", "pulse gradient", "(x[max] - x[max + gap]) / x[max]", "gap"},
    {PSD_GATTI, "gatti", "Gatti filter", "sum of weight * x[max + offset] / x[max]", ""},
};

// The unit of the fixed-point training sums: a sample equal to its pulse's maximum adds exactly
// this much.
constexpr double GATTI_FIXED_ONE = static_cast<double>(std::int64_t{1} << GATTI_FIXED_BITS);

// A shared-scale value as a float, or 0 when it is not above 0 (no value).
float shared_value(double value)
{
    // Checked before the conversion: a double beyond the float range has
    // no float to become.
    if (!(value > 0.0 && value <= FLT_MAX))
        return 0.0f;
    // A positive double too small for a float rounds to 0 here, and that 0 still means no value.
    const float f = static_cast<float>(value);
    return f > 0.0f ? f : 0.0f;
}

// The stored value is x[max + gap] / max on the shared scale, the fraction of the maximum left
// after the gap. With max 1.0, x[max + gap] 0.3 and scale 256, it stores 76.8. psd_own_value turns
// this into the gradient 1 - 0.3 = 0.7.
void measure_pga(const float* pulses, int pulse_count, int slots, const float* max, const int* max_index, int gap,
                 double scale, float* out)
{
    for (int k = 0; k < pulse_count; k++) {
        // Pulses lie one after another, slots floats each; the size_t product cannot overflow an
        // int for long blocks.
        const float* x = pulses + static_cast<std::size_t>(k) * static_cast<std::size_t>(slots);
        const int m = max_index[k];
        // 64-bit sum: no index overflows, whatever max_index holds.
        const long long at = static_cast<long long>(m) + gap;
        // A maximum index below 0, a sample past the pulse's end, or a maximum that is not above 0
        // (NaN included) gives 0, no value.
        if (m < 0 || at >= slots || !(max[k] > 0.0f)) {
            out[k] = 0.0f;
            continue;
        }
        // The division and scaling run in double; only the result becomes a float.
        out[k] = shared_value(static_cast<double>(x[at]) / static_cast<double>(max[k]) * scale);
    }
}

// The shared value of a Gatti value G: scale * (a + b G).
struct GattiScale {
    // b scales the Gatti value and a shifts it, in shares of the full scale.
    double a, b;
};

// Solves a + b * gamma_value = GATTI_GAMMA_SHARE and a + b * neutron_value = GATTI_NEUTRON_SHARE,
// so the mean pulses land on fixed shares whatever the weights' size. It needs neutron_value !=
// gamma_value; both the trainer and the reader refuse weights without neutron_value > gamma_value.
GattiScale gatti_scale(const GattiWeights& w)
{
    const double b = (GATTI_NEUTRON_SHARE - GATTI_GAMMA_SHARE) / (w.neutron_value - w.gamma_value);
    return GattiScale{GATTI_GAMMA_SHARE - b * w.gamma_value, b};
}

void measure_gatti(const float* pulses, int pulse_count, int slots, const float* max, const int* max_index,
                   const GattiWeights& w, double scale, float* out)
{
    // The scale depends only on the weights, so it is computed once per block.
    const GattiScale s = gatti_scale(w);
    for (int k = 0; k < pulse_count; k++) {
        const float* x = pulses + static_cast<std::size_t>(k) * static_cast<std::size_t>(slots);
        const int m = max_index[k];
        // Same no-value rule as for the pulse gradient.
        if (m < 0 || m >= slots || !(max[k] > 0.0f)) {
            out[k] = 0.0f;
            continue;
        }
        // The weights that fall on the pulse's samples, in offset order
        // (weight i is at sample start + i).
        const int start = m + w.first;
        // begin and end clip the weights to samples 0..slots-1. With m 3, first -5, count 50 and
        // 100 slots: start is -2, begin 2 (weights 0 and 1 would fall before sample 0) and end
        // min(50, 102) = 50.
        const int begin = std::max(0, -start);
        const int end = std::min(w.count, slots - start);
        double sum = 0.0;
        for (int i = begin; i < end; i++)
            sum += w.weight[i] * static_cast<double>(x[start + i]);
        // Dividing by the maximum makes G independent of amplitude, as the training means are.
        const double g = sum / static_cast<double>(max[k]);
        // A mapped value at or below 0 becomes 0, no value.
        out[k] = shared_value((s.a + s.b * g) * scale);
    }
}

// The mean pulses' own values, the references of the shared scale.
void set_gatti_references(GattiWeights* w)
{
    // The references are the filter applied to the mean pulses themselves; gatti_scale maps them
    // onto the shared scale.
    w->gamma_value = 0.0;
    w->neutron_value = 0.0;
    for (int i = 0; i < w->count; i++) {
        w->gamma_value += w->weight[i] * w->gamma_mean[i];
        w->neutron_value += w->weight[i] * w->neutron_mean[i];
    }
}

// A fixed-point sample: its share of the maximum (the sample times
// `per_max`, the maximum's reciprocal in units of 2^-GATTI_FIXED_BITS),
// limited to GATTI_SAMPLE_LIMIT, rounded half away from 0. The limit keeps
// the conversion inside int64.
std::int64_t fixed_share(float sample, double per_max)
{
    // The limit in fixed-point units.
    constexpr double LIMIT = GATTI_SAMPLE_LIMIT * GATTI_FIXED_ONE;
    double v = static_cast<double>(sample) * per_max;
    // A NaN fails every comparison, so it takes the -LIMIT branch; so does anything below -LIMIT.
    if (!(v >= -LIMIT))  // NaN too
        v = v > 0.0 ? LIMIT : -LIMIT;
    if (v > LIMIT)
        v = LIMIT;
    // Half away from 0: 2.5 units become 3, -2.5 become -3.
    return static_cast<std::int64_t>(v >= 0.0 ? v + 0.5 : v - 0.5);
}

}  // namespace

// An out-of-range value gets the charge-comparison entry rather than reading past the table.
const PsdMethodInfo& psd_method_info(PsdMethod method)
{
    return METHODS[method >= 0 && method < PSD_METHOD_COUNT ? method : PSD_CC];
}

// Exact, case-sensitive match against the table's short names; *method is left as it was when none
// matches.
bool psd_method_from_name(const char* name, PsdMethod* method)
{
    for (const PsdMethodInfo& m : METHODS)
        if (std::strcmp(name, m.name) == 0) {
            *method = m.method;
            return true;
        }
    return false;
}

// Each of the pulse_count outputs is a shared-scale value. A method whose inputs are missing, or
// whose settings lie out of range, gives all zeros, the no-value mark, rather than stale data.
void measure_psd_block(PsdMethod method, const PsdSettings& settings, const float* pulses, int pulse_count,
                       int slots, const float* max, const int* max_index, const float* ratio, float* out)
{
    if (pulse_count <= 0)
        return;
    const double scale = static_cast<double>(settings.ratio_multiplier) * RATIO_SCALE;
    // The sample-based methods need the pulses, their maxima and indices, and a slot count within
    // MEASURE_SLOTS_MAX.
    const bool usable =
        pulses != nullptr && max != nullptr && max_index != nullptr && slots >= 1 && slots <= MEASURE_SLOTS_MAX;
    // Charge comparison needs only the ratios, already on the shared scale.
    if (method == PSD_CC && ratio != nullptr) {
        std::copy(ratio, ratio + pulse_count, out);
    } else if (method == PSD_PGA && usable && settings.pga_gap >= PGA_GAP_MIN && settings.pga_gap <= PGA_GAP_MAX) {
        measure_pga(pulses, pulse_count, slots, max, max_index, settings.pga_gap, scale, out);
    } else if (method == PSD_GATTI && usable && settings.gatti != nullptr) {
        measure_gatti(pulses, pulse_count, slots, max, max_index, *settings.gatti, scale, out);
    } else {
        std::fill(out, out + pulse_count, 0.0f);
    }
}

// Undoes the shared scale. Shared 0 is no value and gives NaN. For the pulse gradient with scale
// 256, shared 76.8 is share 0.3 and gradient 0.7.
double psd_own_value(PsdMethod method, const PsdSettings& settings, float shared)
{
    if (shared == 0.0f)
        return NAN;
    const double share = static_cast<double>(shared) / (static_cast<double>(settings.ratio_multiplier) * RATIO_SCALE);
    switch (method) {
    case PSD_CC:
        return share;
    case PSD_PGA:
        return 1.0 - share;
    case PSD_GATTI: {
        if (settings.gatti == nullptr)
            return NAN;
        const GattiScale s = gatti_scale(*settings.gatti);
        // Inverse of share = a + b * G.
        return (share - s.a) / s.b;
    }
    }
    // Reached only for a value outside the enum.
    return NAN;
}

// Returns false and leaves t untouched for a bad slot count or multiplier; otherwise it sizes the
// per-bin counts and one row of taps sums per ratio group.
bool gatti_training_init(GattiTraining* t, int slots, double train_above, int ratio_multiplier)
{
    if (slots < 1 || slots > PULSE_SLOTS_MAX || ratio_multiplier < 1)
        return false;
    t->train_above = train_above;
    t->full_scale = static_cast<double>(ratio_multiplier) * RATIO_SCALE;
    t->slots = slots;
    // Offsets run from -GATTI_LEAD to slots - 1 around the maximum: the sample GATTI_LEAD before
    // the maximum when it lies late, up to the last sample when the maximum is sample 0.
    t->taps = GATTI_LEAD + slots;
    t->counts.assign(RATIO_HISTOGRAM_BINS, 0);
    // The sums are GATTI_GROUPS rows of taps, with row g belonging to ratio group g.
    t->sums.assign(static_cast<std::size_t>(GATTI_GROUPS) * static_cast<std::size_t>(t->taps), 0);
    t->pulses = 0;
    t->overflow = false;
    return true;
}

// Keeps the sizes, slots and training amplitude, so the same object can gather a new run.
void gatti_training_clear(GattiTraining* t)
{
    std::fill(t->counts.begin(), t->counts.end(), 0);
    std::fill(t->sums.begin(), t->sums.end(), 0);
    t->pulses = 0;
    t->overflow = false;
}

// Each pulse adds its samples, as fixed-point shares of its maximum, to the sums row of its ratio
// group, and counts its ratio bin.
void gatti_training_add(GattiTraining* t, const float* pulses, int pulse_count, const float* max,
                        const int* max_index, const float* ratio)
{
    const int slots = t->slots;
    for (int k = 0; k < pulse_count; k++) {
        const int m = max_index[k];
        int bin;
        // The negated comparisons also drop NaN maxima; a ratio with no histogram bin skips the
        // pulse too.
        if (!(max[k] < AMPLITUDE_LIMIT) || !(max[k] > t->train_above) || !(max[k] > 0.0f) || m < 0 || m >= slots ||
            !ratio_histogram_bin(ratio[k], t->full_scale, &bin))
            continue;
        // At the cap the rest of the block is dropped and the flag is set;
        // gatti_weights_from_training then refuses to train.
        if (t->pulses >= GATTI_MAX_TRAINING_PULSES) {
            t->overflow = true;
            return;
        }
        const float* x = pulses + static_cast<std::size_t>(k) * static_cast<std::size_t>(slots);
        // Groups are runs of GATTI_GROUP_BINS consecutive ratio bins, so a pulse's row is its bin
        // divided by that size.
        std::int64_t* sum = &t->sums[static_cast<std::size_t>(bin / GATTI_GROUP_BINS) * static_cast<std::size_t>(t->taps)];
        // Offset o from the maximum is sum[o + GATTI_LEAD]; the samples
        // before the pulse's first or after its last add nothing.
        const int first = std::max(0, m - GATTI_LEAD);
        // Makes a sample equal to the maximum exactly GATTI_FIXED_ONE after fixed_share.
        const double per_max = GATTI_FIXED_ONE / static_cast<double>(max[k]);
        for (int j = first; j < slots; j++)
            sum[j - m + GATTI_LEAD] += fixed_share(x[j], per_max);
        // The counts let the fit and the split by the line see exactly the pulses in the sums.
        t->counts[static_cast<std::size_t>(bin)]++;
        t->pulses++;
    }
}

void gatti_training_merge(const GattiTraining& from, GattiTraining* into)
{
    // Parts with different taps cannot be added and are ignored.
    if (from.taps != into->taps)
        return;
    // Each part holds at most GATTI_MAX_TRAINING_PULSES pulses; together
    // they may not, and then the sums could overflow: no weights, whatever
    // the order of the merges.
    if (from.overflow || into->overflow || from.pulses > GATTI_MAX_TRAINING_PULSES - into->pulses) {
        // The pulse test subtracts rather than adds, so the check itself cannot overflow; a
        // flagged part poisons the total in either merge order.
        into->overflow = true;
        return;
    }
    // Equal taps give equal sums sizes, and counts always hold RATIO_HISTOGRAM_BINS entries.
    for (std::size_t i = 0; i < into->counts.size(); i++)
        into->counts[i] += from.counts[i];
    for (std::size_t i = 0; i < into->sums.size(); i++)
        into->sums[i] += from.sums[i];
    into->pulses += from.pulses;
}

// Fits the training ratios, takes the fitted shapes' crossing as the line, splits the ratio groups
// by it, averages each class's pulses and weights each offset by (n - g) / (n + g). The first
// failing step sets report->why and returns false, with *weights left unchanged.
bool gatti_weights_from_training(const GattiTraining& t, FitModel model, GattiWeights* weights,
                                 GattiTrainingReport* report)
{
    *report = GattiTrainingReport{};
    // An empty why on success.
    report->why = "";
    report->train_above = t.train_above;
    report->pulses = t.pulses;
    if (t.overflow) {
        report->why = "more training pulses than the sums hold; raise the training amplitude";
        return false;
    }
    RatioHistogram histogram;
    histogram.full_scale = t.full_scale;
    histogram.entries = 0;
    for (int i = 0; i < RATIO_HISTOGRAM_BINS; i++) {
        const std::int64_t c = t.counts[static_cast<std::size_t>(i)];
        // Bin counts are clamped to int, and entries are summed with saturation, so huge runs stay
        // in range.
        histogram.counts[i] = c > INT32_MAX ? INT32_MAX : static_cast<int>(c);
        histogram.entries = histogram.counts[i] > INT32_MAX - histogram.entries ? INT32_MAX
                                                                                 : histogram.entries + histogram.counts[i];
    }
    // The same fit as the figure of merit, so the line comes from the same shapes.
    report->fit = fit_figure_of_merit(histogram, model);
    if (report->fit.status != FOM_OK) {
        report->why = fom_status_text(report->fit.status);
        return false;
    }
    // report->line is the ratio where the two fitted shapes cross.
    if (!shape_crossing(report->fit, &report->line)) {
        report->why = "the fitted shapes of the training pulses do not cross between their peaks";
        return false;
    }
    double gammas_as_neutrons, neutrons_as_gammas;
    predicted_misclassification(report->fit, report->line, &gammas_as_neutrons, &neutrons_as_gammas);
    report->predicted_error = gammas_as_neutrons + neutrons_as_gammas;
    // The negated test also refuses a NaN prediction.
    if (!(report->predicted_error <= GATTI_NEGLIGIBLE_ERROR * static_cast<double>(t.pulses))) {
        report->why = "the charge-comparison line misclassifies more than 1 % of the training pulses; "
                      "raise the training amplitude";
        return false;
    }

    // Each group of ratio bins falls below the line (gammas), above it
    // (neutrons), or holds it (left out: its pulses lie by the line).
    const double bin_width = t.full_scale / RATIO_HISTOGRAM_BINS;
    std::vector<std::int64_t> gamma_sum(static_cast<std::size_t>(t.taps), 0), neutron_sum(gamma_sum);
    for (int g = 0; g < GATTI_GROUPS; g++) {
        std::int64_t pulses = 0;
        for (int i = g * GATTI_GROUP_BINS; i < (g + 1) * GATTI_GROUP_BINS; i++)
            pulses += t.counts[static_cast<std::size_t>(i)];
        if (pulses == 0)
            continue;
        // A group with lower <= line < upper holds the line, and its pulses are left out.
        const double lower = g * GATTI_GROUP_BINS * bin_width, upper = (g + 1) * GATTI_GROUP_BINS * bin_width;
        std::vector<std::int64_t>* into;
        if (upper <= report->line) {
            into = &gamma_sum;
            report->gammas += pulses;
        } else if (lower > report->line) {
            into = &neutron_sum;
            report->neutrons += pulses;
        } else {
            report->left_out += pulses;
            continue;
        }
        const std::int64_t* sum = &t.sums[static_cast<std::size_t>(g) * static_cast<std::size_t>(t.taps)];
        // Adds the group's fixed-point sums offset by offset into its class.
        for (int o = 0; o < t.taps; o++)
            (*into)[static_cast<std::size_t>(o)] += sum[o];
    }
    if (report->gammas < GATTI_MIN_CLASS_PULSES || report->neutrons < GATTI_MIN_CLASS_PULSES) {
        report->why = "fewer than 100 training pulses on a side of the charge-comparison line; lower the training "
                      "amplitude";
        return false;
    }

    // The mean pulses and the weights at every offset, then the span from
    // the first to the last weight that is not 0.
    const int taps = t.taps;
    std::vector<double> g(static_cast<std::size_t>(taps)), n(g), w(g);
    double peak = 0.0;
    for (int o = 0; o < taps; o++) {
        const std::size_t i = static_cast<std::size_t>(o);
        // Mean share of the maximum at this offset: sum / 2^GATTI_FIXED_BITS / pulses, so 3 units
        // of GATTI_FIXED_ONE over 4 pulses give 0.75.
        g[i] = static_cast<double>(gamma_sum[i]) / GATTI_FIXED_ONE / static_cast<double>(report->gammas);
        n[i] = static_cast<double>(neutron_sum[i]) / GATTI_FIXED_ONE / static_cast<double>(report->neutrons);
        // peak is the largest g + n; it sets the threshold below which offsets get no weight.
        peak = std::fmax(peak, g[i] + n[i]);
    }
    int first = -1, last = -1;
    for (int o = 0; o < taps; o++) {
        const std::size_t i = static_cast<std::size_t>(o);
        // Where both means are small the difference is mostly noise, so the weight is 0. Otherwise
        // with n 0.3 and g 0.1 the weight is 0.2 / 0.4 = 0.5.
        w[i] = g[i] + n[i] > GATTI_MIN_MEAN_SHARE * peak ? (n[i] - g[i]) / (n[i] + g[i]) : 0.0;
        if (w[i] != 0.0) {
            if (first < 0)
                first = o;
            last = o;
        }
    }
    // No offset passed the threshold with unequal means.
    if (first < 0) {
        report->why = "the mean gamma and neutron pulses do not differ";
        return false;
    }
    GattiWeights out;
    // Index o is offset o - GATTI_LEAD from the maximum.
    out.first = first - GATTI_LEAD;
    // Zero weights inside the span are kept, so the offsets stay consecutive.
    out.count = last - first + 1;
    for (int i = 0; i < out.count; i++) {
        const std::size_t o = static_cast<std::size_t>(first + i);
        out.weight[i] = w[o];
        out.gamma_mean[i] = g[o];
        out.neutron_mean[i] = n[o];
    }
    set_gatti_references(&out);
    // gatti_scale divides by the difference, so it must be positive; the negated test also refuses
    // NaN.
    if (!(out.neutron_value > out.gamma_value)) {
        report->why = "the weights do not put the neutrons above the gammas";
        return false;
    }
    *weights = out;
    // report->trained is set only here, after every check has passed.
    report->trained = true;
    return true;
}

namespace {

// read_gatti_weights requires this exact line before the rows.
const char WEIGHTS_HEADER[] = "offset,weight,gamma_mean,neutron_mean";

// The shortest text that reads back to the same double.
void put_double(TextFile* out, double value, const char* after)
{
    // std::to_chars without a format gives the shortest text that reads back to the same double.
    char text[NUMBER_TEXT_MAX];
    const auto r = std::to_chars(text, text + sizeof text, value);
    text_file_put(out, text, static_cast<std::size_t>(r.ptr - text));
    text_file_puts(out, after);
}

// Reads a double or an int field ending at a comma or the line's end.
bool read_field(const char*& p, const char* end, double* value)
{
    // A field ends at the next comma or, for the last field, at the line's end.
    const char* stop = std::find(p, end, ',');
    const auto r = std::from_chars(p, stop, *value);
    // The whole field must parse; from_chars takes no leading blank or '+', and infinities and NaN
    // are refused.
    if (r.ec != std::errc() || r.ptr != stop || !std::isfinite(*value))
        return false;
    // Steps past the comma; after the last field p equals end, which the caller checks.
    p = stop == end ? end : stop + 1;
    return true;
}

}  // namespace

// Writes the comment lines, the header and one row per weight; the reader skips the comment lines.
bool write_gatti_weights(const GattiWeights& w, const GattiTrainingReport* report, const char* path)
{
    TextFile out;
    if (!text_file_open(&out, path)) {
        console_error("Can't open output file %s!\n", path);
        return false;
    }
    text_file_puts(&out, "# Gatti filter weights: value = sum of weight * x[max + offset] / x[max]; offset in samples "
                         "from the pulse's maximum; gamma_mean and neutron_mean are the mean pulses the weights "
                         "come from, each pulse divided by its maximum\n");
    if (report != nullptr) {
        // The report line is bounded by this buffer.
        char line[512];
        format_text(line, sizeof line,
                    "# trained on %lld gammas and %lld neutrons with maxima above %.3f V, split by the charge-"
                    "comparison line at ratio %.3f (%lld pulses by it left out, %.1f predicted on the wrong side)\n",
                    static_cast<long long>(report->gammas), static_cast<long long>(report->neutrons),
                    report->train_above, report->line, static_cast<long long>(report->left_out),
                    report->predicted_error);
        text_file_puts(&out, line);
    }
    text_file_puts(&out, WEIGHTS_HEADER);
    text_file_puts(&out, "\n");
    // Offsets are written consecutively from w.first, as the reader requires.
    for (int i = 0; i < w.count; i++) {
        text_file_put_int(&out, w.first + i, ",");
        put_double(&out, w.weight[i], ",");
        put_double(&out, w.gamma_mean[i], ",");
        put_double(&out, w.neutron_mean[i], "\n");
    }
    return text_file_close(&out);
}

// Skips blank and '#' lines, wants the header first, then rows of four finite numbers with
// consecutive offsets. The reference values are recomputed from the read weights, and on any
// failure error holds one line and *weights is left unchanged.
bool read_gatti_weights(const char* path, GattiWeights* weights, char (&error)[GATTI_ERROR_TEXT])
{
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        format_text(error, sizeof error, "%s: can't open the file (%s)", path, std::strerror(errno));
        return false;
    }
    GattiWeights w;
    w.count = 0;
    w.first = 0;
    bool header = false, ok = true;
    int line_number = 0;
    char line[256];
    while (ok && std::fgets(line, sizeof line, f) != nullptr) {
        line_number++;
        std::size_t length = std::strlen(line);
        // A last line without a newline still counts as whole at the file's end.
        const bool whole = length > 0 && line[length - 1] == '\n';
        if (!whole && !std::feof(f)) {
            // A line longer than any the writer makes: skip a comment's rest, refuse a row.
            if (line[0] != '#') {
                format_text(error, sizeof error, "%s line %d: longer than a row of four numbers", path, line_number);
                ok = false;
                break;
            }
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        // Stripping both characters lets files with CRLF line ends read.
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        if (length == 0 || line[0] == '#')
            continue;
        // A wrong header sets ok to false, which ends the loop.
        if (!header) {
            if (std::strcmp(line, WEIGHTS_HEADER) != 0) {
                format_text(error, sizeof error, "%s line %d: expected the header \"%s\"", path, line_number,
                            WEIGHTS_HEADER);
                ok = false;
            }
            header = true;
            continue;
        }
        const char* p = line;
        const char* end = line + length;
        double offset, weight, gamma, neutron;
        if (!read_field(p, end, &offset) || !read_field(p, end, &weight) || !read_field(p, end, &gamma) ||
            !read_field(p, end, &neutron) || p != end) {
            format_text(error, sizeof error, "%s line %d: expected four finite numbers", path, line_number);
            ok = false;
            break;
        }
        // After the first row each offset must be one more than the last.
        const int expected = w.count == 0 ? 0 : w.first + w.count;
        // The first offset must be a whole number from -GATTI_LEAD to the last sample; the floor
        // test refuses values such as 2.5.
        if (w.count == 0 ? !(offset >= -GATTI_LEAD && offset <= PULSE_SLOTS_MAX - 1 && offset == std::floor(offset))
                         : offset != expected) {
            if (w.count == 0)
                format_text(error, sizeof error, "%s line %d: the first offset must be a whole number from %d to %d",
                            path, line_number, -GATTI_LEAD, PULSE_SLOTS_MAX - 1);
            else
                format_text(error, sizeof error, "%s line %d: offset %g where %d comes next", path, line_number,
                            offset, expected);
            ok = false;
            break;
        }
        // Stops at the array's capacity or at an offset past the last sample a pulse can have.
        if (w.count == GATTI_TAPS_MAX || offset > PULSE_SLOTS_MAX - 1) {
            format_text(error, sizeof error, "%s line %d: more offsets than a pulse has samples", path, line_number);
            ok = false;
            break;
        }
        if (w.count == 0)
            w.first = static_cast<int>(offset);
        w.weight[w.count] = weight;
        w.gamma_mean[w.count] = gamma;
        w.neutron_mean[w.count] = neutron;
        w.count++;
    }
    // The error state is read before fclose, since f cannot be used after it.
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    // error already holds the message.
    if (!ok)
        return false;
    if (read_error) {
        format_text(error, sizeof error, "%s: a read error", path);
        return false;
    }
    // A file with only comments, or a header and no rows, gives no weights.
    if (!header || w.count == 0) {
        format_text(error, sizeof error, "%s: no weights (the header \"%s\" and a row per offset)", path,
                    WEIGHTS_HEADER);
        return false;
    }
    // The references are not stored in the file; they come from its weights and means.
    set_gatti_references(&w);
    // Huge weights can make the difference infinite, and gatti_scale would then give b = 0, so
    // these are refused too.
    if (!(w.neutron_value > w.gamma_value) || !std::isfinite(w.neutron_value - w.gamma_value)) {
        format_text(error, sizeof error,
                    "%s: the weights give the mean neutron pulse no larger value than the mean gamma pulse", path);
        return false;
    }
    *weights = w;
    return true;
}
