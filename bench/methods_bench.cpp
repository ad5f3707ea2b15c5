// The discrimination methods' throughput on the 20000 pulses of the sample
// set's 200 record files, each against charge comparison
// (measure_pulse_block): a method's run is charge comparison's measures (its
// maximum, which every method needs) and the method's own values, as a
// measurement takes them. Then the same through tremola-batch
// --all-records's pass over 2000 sample files (one worker thread, with
// bands, CPU time of the process): charge comparison's map pass against that
// pass with each method's values added, with all three, and the Gatti
// training's pass. Goal: every method at
// least 0.5x charge comparison's pulses per second. The values are checked
// first against plain per-pulse formulas of the methods, and the pass's
// sums of each method against those of the values of the window's pulses.
// The two FoM fits' times are printed beside them, without a goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <cstdio>
#include <vector>

#include "analysis/accumulator.h"
#include "analysis/analysis.h"
#include "analysis/psd_methods.h"
#include "batch/measurement_pass.h"
#include "batch/methods_pass.h"
#include "bench_support.h"
#include "core/app_state.h"
#include "input/digitizer_import.h"
#include "input/record_folder.h"

namespace {

constexpr int OFFSET = 8;
constexpr int MULTIPLIER = 2;

struct Measures {
    std::vector<float> max, min, ratio, value;
    std::vector<int> max_index;
    Measures() : max(PULSE_COUNT), min(PULSE_COUNT), ratio(PULSE_COUNT), value(PULSE_COUNT), max_index(PULSE_COUNT) {}
    PulseMeasures out() { return PulseMeasures{max.data(), min.data(), max_index.data(), ratio.data()}; }
};

GattiWeights weights;

void measure_cc(Measures* m)
{
    measure_pulse_block(app.PulseStore, PULSE_COUNT, SAMPLES_PER_PULSE, OFFSET, MULTIPLIER, m->out());
}

void measure_method(PsdMethod method, Measures* m)
{
    measure_cc(m);
    const PsdSettings settings{MULTIPLIER, PGA_GAP_DEFAULT, &weights};
    measure_psd_block(method, settings, app.PulseStore, PULSE_COUNT, SAMPLES_PER_PULSE, m->max.data(),
                      m->max_index.data(), m->ratio.data(), m->value.data());
}

// The methods' formulas pulse by pulse, as plainly as they read.
float plain_pga(const float* x, float max, int m)
{
    if (m < 0 || m + PGA_GAP_DEFAULT >= SAMPLES_PER_PULSE || !(max > 0.0f))
        return 0.0f;
    const float v = static_cast<float>(static_cast<double>(x[m + PGA_GAP_DEFAULT]) / max * (MULTIPLIER * 128.0));
    return v > 0.0f ? v : 0.0f;
}

float plain_gatti(const float* x, float max, int m)
{
    if (m < 0 || !(max > 0.0f))
        return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < weights.count; i++) {
        const int j = m + weights.first + i;
        if (j >= 0 && j < SAMPLES_PER_PULSE)
            sum += weights.weight[i] * static_cast<double>(x[j]);
    }
    const double b = 0.2 / (weights.neutron_value - weights.gamma_value);
    const double a = 0.4 - b * weights.gamma_value;
    const float v = static_cast<float>((a + b * (sum / max)) * (MULTIPLIER * 128.0));
    return v > 0.0f ? v : 0.0f;
}

void BM_cc(benchmark::State& state)
{
    static Measures m;
    for (auto _ : state)
        measure_cc(&m);
    state.SetItemsProcessed(state.iterations() * PULSE_COUNT);
}
BENCHMARK(BM_cc)->Unit(benchmark::kMicrosecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_pga(benchmark::State& state)
{
    static Measures m;
    for (auto _ : state)
        measure_method(PSD_PGA, &m);
    state.SetItemsProcessed(state.iterations() * PULSE_COUNT);
}
BENCHMARK(BM_pga)->Unit(benchmark::kMicrosecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_gatti(benchmark::State& state)
{
    static Measures m;
    for (auto _ : state)
        measure_method(PSD_GATTI, &m);
    state.SetItemsProcessed(state.iterations() * PULSE_COUNT);
}
BENCHMARK(BM_gatti)->Unit(benchmark::kMicrosecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// The training's pass: charge comparison's measures and the sums of every
// pulse above the training amplitude.
void BM_gatti_training(benchmark::State& state)
{
    static Measures m;
    static GattiTraining t;
    gatti_training_init(&t, SAMPLES_PER_PULSE, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER);
    for (auto _ : state) {
        measure_cc(&m);
        gatti_training_clear(&t);
        gatti_training_add(&t, app.PulseStore, PULSE_COUNT, m.max.data(), m.max_index.data(), m.ratio.data());
    }
    state.SetItemsProcessed(state.iterations() * PULSE_COUNT);
}
BENCHMARK(BM_gatti_training)->Unit(benchmark::kMicrosecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// One FoM fit of the ratio histogram above 0.1 V, each model: a scan fits 31
// of them, and a band table up to 16 per method.
void fit_benchmark(benchmark::State& state, FitModel model)
{
    static Measures m;
    measure_cc(&m);
    RatioHistogram h{};
    h.full_scale = MULTIPLIER * 128.0;
    const AmplitudeBand band{DEFAULT_BAND_MIN_VOLTS, DEFAULT_BAND_MAX_VOLTS};
    for (int k = 0; k < PULSE_COUNT; k++) {
        const int bin = band_ratio_bin(band, h.full_scale, m.max[k], m.ratio[k]);
        if (bin >= 0) {
            h.counts[bin]++;
            h.entries++;
        }
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(fit_figure_of_merit(h, model));
}
void BM_fit_gauss(benchmark::State& state)
{
    fit_benchmark(state, FIT_GAUSS);
}
BENCHMARK(BM_fit_gauss)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
void BM_fit_skewnormal(benchmark::State& state)
{
    fit_benchmark(state, FIT_SKEW_NORMAL);
}
BENCHMARK(BM_fit_skewnormal)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// ---- Through the measurement's pass ---------------------------------------------

const BandEdges PASS_BANDS{5, {0.05, 0.1, 0.2, 0.4, 0.8, 1.8}};
// A measurement long enough that the pass's set-up (its sums, cleared and
// merged once) does not count.
constexpr int PASS_FILES = 2000;
std::vector<int> record_numbers;

MeasurementPass map_pass()
{
    MeasurementPass pass{};
    pass.data_dir = "data";
    pass.channel = 1;
    pass.threads = 1;
    pass.measurement_range = DEFAULT_MEASUREMENT_RANGE;
    pass.ratio_multiplier = MULTIPLIER;
    pass.band = AmplitudeBand{DEFAULT_BAND_MIN_VOLTS, DEFAULT_BAND_MAX_VOLTS};
    pass.first_offset = OFFSET;
    pass.offset_count = 1;
    pass.map = true;
    pass.quiet = true;
    pass.bands = &PASS_BANDS;
    return pass;
}

// The pass's methods: none (charge comparison alone), one, all, or the training.
PassMethods pass_methods(std::vector<PsdMethod> methods, bool train)
{
    PassMethods m{};
    m.row_class_set = -1;
    m.train = train;
    m.train_above = GATTI_TRAIN_ABOVE_DEFAULT;
    for (const PsdMethod method : methods)
        m.sets.push_back(PassMethod{method, PsdSettings{MULTIPLIER, PGA_GAP_DEFAULT, &weights}, nullptr, nullptr});
    return m;
}

void run_pass(const PassMethods* methods, const std::vector<int>& numbers, Accumulator* sums)
{
    MeasurementPass pass = map_pass();
    pass.methods = methods;
    MeasurementReport report;
    run_measurement_pass(pass, numbers, sums, &report);
}

void pass_benchmark(benchmark::State& state, const PassMethods* methods)
{
    for (auto _ : state) {
        Accumulator sums;
        run_pass(methods, record_numbers, &sums);
        benchmark::DoNotOptimize(sums.pulses);
    }
    state.SetItemsProcessed(state.iterations() * PASS_FILES * PULSES_PER_FILE);
}

void BM_pass_cc(benchmark::State& state)
{
    pass_benchmark(state, nullptr);
}
void BM_pass_pga(benchmark::State& state)
{
    static const PassMethods m = pass_methods({PSD_PGA}, false);
    pass_benchmark(state, &m);
}
void BM_pass_gatti(benchmark::State& state)
{
    static const PassMethods m = pass_methods({PSD_GATTI}, false);
    pass_benchmark(state, &m);
}
void BM_pass_all(benchmark::State& state)
{
    static const PassMethods m = pass_methods({PSD_PGA, PSD_GATTI}, false);
    pass_benchmark(state, &m);
}
void BM_pass_training(benchmark::State& state)
{
    static const PassMethods m = pass_methods({}, true);
    pass_benchmark(state, &m);
}
BENCHMARK(BM_pass_cc)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(BENCH_REPETITIONS)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_pass_pga)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(BENCH_REPETITIONS)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_pass_gatti)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(BENCH_REPETITIONS)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_pass_all)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(BENCH_REPETITIONS)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_pass_training)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(BENCH_REPETITIONS)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The pass's sums of each method over the first 200 files are those of the
// window's pulses (the same files) measured by the method, and its
// training's those of the window's pulses: histograms and band histograms,
// bit for bit.
bool pass_sums_agree(Measures* m)
{
    static const PassMethods all = pass_methods({PSD_PGA, PSD_GATTI}, true);
    Accumulator sums;
    run_pass(&all, std::vector<int>(record_numbers.begin(), record_numbers.begin() + FILE_COUNT), &sums);
    measure_cc(m);
    static GattiTraining t;
    gatti_training_init(&t, SAMPLES_PER_PULSE, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER);
    gatti_training_add(&t, app.PulseStore, PULSE_COUNT, m->max.data(), m->max_index.data(), m->ratio.data());
    if (sums.training == nullptr || sums.training->sums != t.sums || sums.training->counts != t.counts)
        return false;
    for (int set = 1; set <= 2; set++) {
        measure_method(set == 1 ? PSD_PGA : PSD_GATTI, m);
        Accumulator window;
        AccumulatorSettings settings = sums.settings;
        settings.map = false;
        settings.training_slots = 0;
        accumulator_init(&window, settings);
        accumulator_add(&window, set, MeasuredPulses{PULSE_COUNT, m->max.data(), m->value.data(), nullptr});
        const SeparationHistograms* a = accumulator_separation(sums, set);
        const SeparationHistograms* b = accumulator_separation(window, set);
        const std::size_t at = static_cast<std::size_t>(set) * RATIO_HISTOGRAM_BINS;
        if (a == nullptr || b == nullptr ||
            !std::equal(window.histograms.begin() + static_cast<std::ptrdiff_t>(at),
                        window.histograms.begin() + static_cast<std::ptrdiff_t>(at + RATIO_HISTOGRAM_BINS),
                        sums.histograms.begin() + static_cast<std::ptrdiff_t>(at)) ||
            std::memcmp(a->slices, b->slices, sizeof a->slices) != 0 ||
            std::memcmp(a->heat_map, b->heat_map, sizeof a->heat_map) != 0)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!start_benchmarks(&argc, argv, true))
        return 1;
    // The window's pulses from the record files, as the measurement reads
    // them, then as many files again as a measurement has.
    import_digitizer_files(1);
    std::string command = "\"";
    command += sample_maker(argv[0]);
    command += "\" --files ";
    command += std::to_string(PASS_FILES);
    command += " --out . >/dev/null";
    if (std::system(command.c_str()) != 0 || !list_record_numbers("data", 1, &record_numbers) ||
        record_numbers.size() != static_cast<std::size_t>(PASS_FILES)) {
        std::fprintf(stderr, "methods_bench: %d record files expected\n", PASS_FILES);
        return 1;
    }

    // Weights trained on the set's own pulses, as a measurement trains them.
    static Measures m;
    measure_cc(&m);
    static GattiTraining t;
    gatti_training_init(&t, SAMPLES_PER_PULSE, GATTI_TRAIN_ABOVE_DEFAULT, MULTIPLIER);
    gatti_training_add(&t, app.PulseStore, PULSE_COUNT, m.max.data(), m.max_index.data(), m.ratio.data());
    GattiTrainingReport report;
    if (!gatti_weights_from_training(t, DEFAULT_FIT_MODEL, &weights, &report)) {
        std::fprintf(stderr, "no Gatti weights from the sample set: %s\n", report.why);
        return 1;
    }

    // Every value against the plain formulas first.
    for (const PsdMethod method : {PSD_PGA, PSD_GATTI}) {
        measure_method(method, &m);
        int with_value = 0;
        for (int k = 0; k < PULSE_COUNT; k++) {
            const float* x = &app.PulseStore[static_cast<std::size_t>(k) * SAMPLES_PER_PULSE];
            const float plain = method == PSD_PGA ? plain_pga(x, m.max[k], m.max_index[k])
                                                  : plain_gatti(x, m.max[k], m.max_index[k]);
            if (m.value[k] != plain) {
                std::fprintf(stderr, "%s: pulse %d gives %.9g, the plain formula %.9g\n",
                             psd_method_info(method).name, k, static_cast<double>(m.value[k]),
                             static_cast<double>(plain));
                return 1;
            }
            with_value += plain != 0.0f;
        }
        std::fprintf(stderr, "%s values identical to the plain formula's (%d of %d pulses with a value)\n",
                     psd_method_info(method).name, with_value, PULSE_COUNT);
    }

    if (!pass_sums_agree(&m)) {
        std::fprintf(stderr, "the measurement's pass and the window's pulses give different sums of a method\n");
        return 1;
    }
    std::fprintf(stderr, "the pass's sums of pga, gatti and the training are those of the window's pulses\n");

    RatioReporter reporter({{"BM_cc", "BM_pga", 0.5},
                            {"BM_cc", "BM_gatti", 0.5},
                            {"BM_cc", "BM_gatti_training", 0.5},
                            {"BM_pass_cc", "BM_pass_pga", 0.5},
                            {"BM_pass_cc", "BM_pass_gatti", 0.5},
                            {"BM_pass_cc", "BM_pass_all", 0.5},
                            {"BM_pass_cc", "BM_pass_training", 0.5}});
    return run_and_report(reporter);
}
