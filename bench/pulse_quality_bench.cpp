// The pulse quality checks on the sample set's 20000 pulses, made with 5 %
// pile-up and 2 % clipped pulses: check_pulse_block alone against the work
// they join, one thread each. Goal: the checks cost at most a fifth of
// reading, measuring and summing the same pulses (5x), the measurement's
// throughput of about 900,000 pulses a second per core. Also against
// measure_pulse_block alone on the same pulses, for scale (goal 0.5x: the
// checks may take twice the measuring, which is a tenth of the whole), and
// against the plain checks of plain_quality.h (goal 2x). Before timing:
// the per-file path measures what the whole block does, and the block
// check sets the flags the plain check gives each pulse.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/pulse_quality.h"
#include "bench_support.h"
#include "core/app_state.h"
#include "core/pulse_block.h"
#include "input/awd_reader.h"
#include "plain_quality.h"

namespace {

constexpr const char* DAMAGE = "--pileup 0.05 --saturation 0.02";
constexpr float DC440_FULL_SCALE_V = 2.0f;

std::vector<float> raw_pulses, smoothed_pulses;
PulseBlock block;
QualitySettings settings;

struct Results {
    std::vector<float> max, min, ratio;
    std::vector<int> max_index;
    explicit Results(std::size_t n) : max(n), min(n), ratio(n), max_index(n) {}
    PulseMeasures measures(std::size_t first = 0)
    {
        return PulseMeasures{&max[first], &min[first], &max_index[first], &ratio[first]};
    }
};

// What the measurement does per file, one thread: read, smooth, measure,
// count each pulse in the map's cells (a count per place stands for the sums).
struct FileWork {
    std::vector<float> pulses = std::vector<float>(static_cast<std::size_t>(PULSES_PER_FILE) * SAMPLES_PER_PULSE);
    Results results{PULSES_PER_FILE};
    long long places[3] = {0, 0, 0};
};

void read_measure_sum(FileWork* w, Results* all)
{
    RecordCarry carry;
    const double channels_per_volt = map_channels_per_volt(DEFAULT_MEASUREMENT_RANGE);
    for (int n = 1; n <= FILE_COUNT; n++) {
        char name[64];
        std::snprintf(name, sizeof name, "data/DC440 Ch1_%d.awd", n);
        std::fill(w->pulses.begin(), w->pulses.end(), 0.0f);
        read_record_path(name, RecordLayout{}, w->pulses.data(), w->pulses.size(), &carry);
        smooth_pulses(w->pulses.data(), PULSES_PER_FILE, SAMPLES_PER_PULSE);
        const std::size_t first = static_cast<std::size_t>(n - 1) * PULSES_PER_FILE;
        const PulseMeasures out = all != nullptr ? all->measures(first) : w->results.measures();
        measure_pulse_block(w->pulses.data(), PULSES_PER_FILE, SAMPLES_PER_PULSE, START_INTEGRATION_OFFSET,
                            START_RATIO_MULTIPLIER, out);
        for (int p = 0; p < PULSES_PER_FILE; p++) {
            int row, column;
            w->places[place_in_map(out.max[p], out.ratio[p], channels_per_volt, &row, &column)]++;
        }
    }
}

void BM_read_measure_sum(benchmark::State& state)
{
    FileWork w;
    for (auto _ : state)
        read_measure_sum(&w, nullptr);
    benchmark::DoNotOptimize(w.places);
}
BENCHMARK(BM_read_measure_sum)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_measure_pulse_block(benchmark::State& state)
{
    Results r(PULSE_COUNT);
    for (auto _ : state)
        measure_pulse_block(smoothed_pulses.data(), PULSE_COUNT, SAMPLES_PER_PULSE, START_INTEGRATION_OFFSET,
                            START_RATIO_MULTIPLIER, r.measures());
    benchmark::DoNotOptimize(r.ratio.data());
}
BENCHMARK(BM_measure_pulse_block)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_quality_flags(benchmark::State& state)
{
    for (auto _ : state)
        check_pulse_block(&block, SAMPLES_PER_SEGMENT, settings);
    benchmark::DoNotOptimize(block.flags.data());
}
BENCHMARK(BM_quality_flags)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_quality_plain(benchmark::State& state)
{
    std::vector<std::uint8_t> flags(PULSE_COUNT);
    for (auto _ : state)
        for (int k = 0; k < PULSE_COUNT; k++)
            flags[static_cast<std::size_t>(k)] = plain_check_pulse(&raw_pulses[static_cast<std::size_t>(k) * SAMPLES_PER_PULSE],
                                                                   SAMPLES_PER_PULSE, SAMPLES_PER_SEGMENT, settings)
                                                     .flags;
    benchmark::DoNotOptimize(flags.data());
}
BENCHMARK(BM_quality_plain)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// Reads the sample set's pulses as read and as smoothed; checks that the
// per-file path measures them as the whole block does, and that the block
// check agrees with check_pulse. False with a message when not.
bool prepare(const char* argv0)
{
    std::string command = "\"";
    command += sample_maker(argv0);
    command += "\" --out . ";
    command += DAMAGE;
    command += " > /dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "make_sample_data %s failed\n", DAMAGE);
        return false;
    }
    raw_pulses.assign(static_cast<std::size_t>(SAMPLE_COUNT), 0.0f);
    RecordCarry carry;
    for (int n = 1; n <= FILE_COUNT; n++) {
        char name[64];
        std::snprintf(name, sizeof name, "data/DC440 Ch1_%d.awd", n);
        const std::size_t first = static_cast<std::size_t>(n - 1) * PULSES_PER_FILE * SAMPLES_PER_PULSE;
        read_record_path(name, RecordLayout{}, &raw_pulses[first],
                         static_cast<std::size_t>(PULSES_PER_FILE) * SAMPLES_PER_PULSE, &carry);
    }
    smoothed_pulses = raw_pulses;
    smooth_pulses(smoothed_pulses.data(), PULSE_COUNT, SAMPLES_PER_PULSE);

    Results whole(PULSE_COUNT), per_file(PULSE_COUNT);
    measure_pulse_block(smoothed_pulses.data(), PULSE_COUNT, SAMPLES_PER_PULSE, START_INTEGRATION_OFFSET,
                        START_RATIO_MULTIPLIER, whole.measures());
    FileWork w;
    read_measure_sum(&w, &per_file);
    if (whole.max != per_file.max || whole.ratio != per_file.ratio) {
        std::fprintf(stderr, "the per-file path measured other values than the whole block\n");
        return false;
    }

    settings.full_scale_volts = DC440_FULL_SCALE_V;
    if (!allocate_pulse_block(&block, PULSE_COUNT, SAMPLES_PER_PULSE))
        return false;
    block.pulses = PULSE_COUNT;
    block.raw = raw_pulses;
    check_pulse_block(&block, SAMPLES_PER_SEGMENT, settings);
    QualityCounts counts{};
    count_quality_flags(block, &counts);
    for (int k = 0; k < PULSE_COUNT; k++)
        if (block.flags[static_cast<std::size_t>(k)] !=
            plain_check_pulse(&raw_pulses[static_cast<std::size_t>(k) * SAMPLES_PER_PULSE], SAMPLES_PER_PULSE,
                              SAMPLES_PER_SEGMENT, settings)
                .flags) {
            std::fprintf(stderr, "the block check and the plain check disagree at pulse %d\n", k);
            return false;
        }
    std::fprintf(stderr, "flags agree: %lld pile-up, %lld saturated, %lld baseline of %lld pulses (%lld flagged)\n",
                 counts.pileup, counts.saturated, counts.baseline, counts.pulses, counts.flagged);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!start_benchmarks(&argc, argv, true) || !prepare(argv[0]))
        return 1;
    RatioReporter reporter({{"BM_read_measure_sum", "BM_quality_flags", 5.0},
                            {"BM_measure_pulse_block", "BM_quality_flags", 0.5},
                            {"BM_quality_plain", "BM_quality_flags", 2.0}});
    return run_and_report(reporter);
}
