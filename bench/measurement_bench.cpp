// A whole measurement of 2000 sample files (made here, 200 of them are the
// sample set's): tremola-batch --all-records on 2 threads against 1 thread
// (goal 1.7x), 1 thread against a plain baseline (fgets + sscanf per line and
// the plain measure, one thread; goal 5x), 1 thread without the pulse
// quality checks against the window program's import of 200 files scaled
// to 2000 (goal 0.9x: streaming and measuring cost nothing), and 1 thread
// without the checks against the same with them (goal 0.8x: the checks
// cost at most a fifth of the throughput). Before timing, the plain baseline, the measurement
// without the checks and the measurement with them that keeps the flagged
// pulses give the same map, pulse and bad-pulse counts, and the checks give
// the same flags on 1 and 2 threads. Then the resident memory after 200 and
// after 2000 files (goal: within 10 %).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/map_files.h"
#include "batch/measurement_pass.h"
#include "bench_support.h"
#include "core/app_state.h"
#include "input/digitizer_import.h"
#include "input/record_folder.h"

namespace {

constexpr int MEASUREMENT_FILES = 2000;
constexpr int IMPORTS_PER_MEASUREMENT = MEASUREMENT_FILES / FILE_COUNT;

std::vector<int> all_numbers;

// The pulse quality checks of a pass: off, as tremola-batch runs them
// (flagged pulses left out), or with the flagged pulses kept.
enum Checks { NO_CHECKS, CHECKS, CHECKS_KEEPING_FLAGGED };

MeasurementPass pass_of(int threads, Checks checks = CHECKS)
{
    MeasurementPass pass{};
    pass.data_dir = "data";
    pass.channel = 1;
    pass.threads = threads;
    pass.measurement_range = DEFAULT_MEASUREMENT_RANGE;
    pass.ratio_multiplier = START_RATIO_MULTIPLIER;
    pass.band = AmplitudeBand{DEFAULT_BAND_MIN_VOLTS, DEFAULT_BAND_MAX_VOLTS};
    pass.first_offset = START_INTEGRATION_OFFSET;
    pass.offset_count = 1;
    pass.map = true;
    pass.quiet = true;
    pass.check_quality = checks != NO_CHECKS;
    pass.keep_flagged = checks == CHECKS_KEEPING_FLAGGED;
    return pass;
}

struct PlainTotals {
    std::vector<std::uint64_t> map = std::vector<std::uint64_t>(static_cast<std::size_t>(TRIPLE_ROWS) * TRIPLE_COLUMNS);
    std::uint64_t pulses = 0, bad = 0;
};

// The plain way, one thread: fgets each line into a 150-byte buffer, sscanf
// its number, the smoothing, then each pulse measured on its own as the
// analysis describes it, and its cell counted.
void plain_measurement(const std::vector<int>& numbers, PlainTotals* t)
{
    static float pulses[PULSES_PER_FILE][SAMPLES_PER_PULSE];
    char line[150];
    float value = 0.0f;
    for (const int n : numbers) {
        char name[64];
        std::snprintf(name, sizeof name, "data/DC440 Ch1_%d.awd", n);
        std::FILE* f = std::fopen(name, "rb");
        if (f == nullptr)
            continue;
        std::memset(pulses, 0, sizeof pulses);
        int count = 0;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (line[0] == '#' || line[0] == ' ' || count >= PULSES_PER_FILE * SAMPLES_PER_SEGMENT)
                continue;
            std::sscanf(line, "%f", &value);
            pulses[count / SAMPLES_PER_SEGMENT][count % SAMPLES_PER_SEGMENT] = -value;
            count++;
        }
        std::fclose(f);
        const int reached = (count + SAMPLES_PER_SEGMENT - 1) / SAMPLES_PER_SEGMENT;
        for (int p = 0; p < reached; p++) {
            float* P = pulses[p];
            float s[SAMPLES_PER_PULSE];
            std::memcpy(s, P, sizeof s);
            for (int j = 2; j <= SAMPLES_PER_PULSE - 3; j++)
                P[j] = static_cast<float>((static_cast<double>(s[j - 1]) + s[j] + s[j + 1]) / 3.0);
            float max = -100.0f;
            int index = -1;
            for (int j = 0; j < SAMPLES_PER_PULSE; j++)
                if (P[j] > max) {
                    max = P[j];
                    index = j;
                }
            const long long head_end = index + START_INTEGRATION_OFFSET;
            float total = 0.0f, head = 0.0f, tail = 0.0f;
            for (int j = 0; j < SAMPLES_PER_PULSE; j++)
                if (P[j] > 0.0f) {
                    total = total + P[j];
                    if (j < head_end)
                        head = head + P[j];
                    if (j >= head_end)
                        tail = tail + P[j];
                }
            const float ratio = head == 0.0f || tail == 0.0f || total == 0.0f
                                    ? 0.0f
                                    : static_cast<float>(static_cast<double>(tail) / total * (START_RATIO_MULTIPLIER << 7));
            t->pulses++;
            if (!(max < 1.8f)) {
                t->bad++;
                continue;
            }
            const double row = ratio, column = 4096.0 / DEFAULT_MEASUREMENT_RANGE * max;
            if (row > -1.0 && row < TRIPLE_ROWS && column > -1.0 && column < TRIPLE_COLUMNS &&
                (static_cast<int>(row) != 0 || static_cast<int>(column) != 0))
                t->map[static_cast<std::size_t>(row) * TRIPLE_COLUMNS + static_cast<std::size_t>(column)]++;
        }
    }
}

void BM_PlainMeasurement(benchmark::State& state)
{
    for (auto _ : state) {
        PlainTotals t;
        plain_measurement(all_numbers, &t);
        benchmark::DoNotOptimize(t.pulses);
    }
}

void BM_Measurement1Thread(benchmark::State& state)
{
    for (auto _ : state) {
        Accumulator t;
        MeasurementReport r;
        run_measurement_pass(pass_of(1), all_numbers, &t, &r);
        benchmark::DoNotOptimize(t.pulses);
    }
}

void BM_Measurement1ThreadNoChecks(benchmark::State& state)
{
    for (auto _ : state) {
        Accumulator t;
        MeasurementReport r;
        run_measurement_pass(pass_of(1, NO_CHECKS), all_numbers, &t, &r);
        benchmark::DoNotOptimize(t.pulses);
    }
}

void BM_Measurement2Threads(benchmark::State& state)
{
    for (auto _ : state) {
        Accumulator t;
        MeasurementReport r;
        run_measurement_pass(pass_of(2), all_numbers, &t, &r);
        benchmark::DoNotOptimize(t.pulses);
    }
}

// The window program's import, ten times over: as many files as the
// measurement. On one thread, like the measurement it is compared with: the
// window's import reads on two threads of its own.
void BM_WindowImportx10(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < IMPORTS_PER_MEASUREMENT; i++) {
            std::memset(app.PulseStore, 0, sizeof app.PulseStore);
            import_digitizer_files(1);
        }
        benchmark::DoNotOptimize(app.PulseStore[0]);
    }
}

BENCHMARK(BM_PlainMeasurement)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WindowImportx10)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Measurement1Thread)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Measurement1ThreadNoChecks)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Measurement2Threads)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)->MeasureProcessCPUTime()->UseRealTime();

bool results_agree()
{
    PlainTotals plain;
    plain_measurement(all_numbers, &plain);
    Accumulator one, two, unchecked, checked_one, checked_two;
    MeasurementReport r, r_one, r_two;
    run_measurement_pass(pass_of(1, CHECKS_KEEPING_FLAGGED), all_numbers, &one, &r);
    run_measurement_pass(pass_of(2, CHECKS_KEEPING_FLAGGED), all_numbers, &two, &r);
    run_measurement_pass(pass_of(1, NO_CHECKS), all_numbers, &unchecked, &r);
    run_measurement_pass(pass_of(1), all_numbers, &checked_one, &r_one);
    run_measurement_pass(pass_of(2), all_numbers, &checked_two, &r_two);
    const auto same_map = [&](const Accumulator& t) { return std::equal(plain.map.begin(), plain.map.end(), t.map.get()); };
    const auto as_plain = [&](const Accumulator& t) { return same_map(t) && t.pulses == plain.pulses && t.bad == plain.bad; };
    // With the flagged pulses left out: the same on 1 and 2 threads, and
    // only the pulses the checks flagged are missing.
    const bool checked_agree =
        r_one.quality.flagged > 0 && static_cast<std::uint64_t>(r_one.quality.flagged) == checked_one.flagged &&
        r_two.quality.flagged == r_one.quality.flagged && checked_two.flagged == checked_one.flagged &&
        checked_one.histograms == checked_two.histograms && checked_one.spectrum == checked_two.spectrum &&
        checked_one.pulses == plain.pulses;
    return as_plain(one) && as_plain(two) && as_plain(unchecked) && one.histograms == two.histograms &&
           one.spectrum == two.spectrum && one.histograms == unchecked.histograms && checked_agree;
}

// Peak resident memory (VmHWM) in KiB, or -1.
long peak_kib()
{
    return status_kib("VmHWM: %ld");
}

// The peak after measuring the first 200 files, then after all 2000, in a
// process that has done nothing else yet.
bool memory_constant()
{
    const std::vector<int> first(all_numbers.begin(), all_numbers.begin() + FILE_COUNT);
    Accumulator t;
    MeasurementReport r;
    run_measurement_pass(pass_of(2), first, &t, &r);
    const long after_200 = peak_kib();
    run_measurement_pass(pass_of(2), all_numbers, &t, &r);
    const long after_2000 = peak_kib();
    const double ratio = static_cast<double>(after_2000) / static_cast<double>(after_200);
    const bool met = after_200 > 0 && ratio <= 1.10;
    std::fprintf(stderr, "peak resident memory: %ld KiB after 200 files, %ld KiB after 2000 (%.3fx, goal 1.10x: %s)\n",
                 after_200, after_2000, ratio, met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!enter_sample_set(argv[0]))
        return 1;
    const std::string maker = sample_maker(argv[0]);
    const std::string command = "\"" + maker + "\" --files " + std::to_string(MEASUREMENT_FILES) + " --out . >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "measurement_bench: make_sample_data --files %d failed\n", MEASUREMENT_FILES);
        return 1;
    }
    silence_console();
    if (!list_record_numbers("data", 1, &all_numbers) || all_numbers.size() != MEASUREMENT_FILES) {
        std::fprintf(stderr, "measurement_bench: %d record files expected\n", MEASUREMENT_FILES);
        return 1;
    }
    const bool memory_met = memory_constant();
    if (!results_agree()) {
        std::fprintf(stderr, "measurement_bench: the measurement and the baseline give different maps or counts\n");
        return 1;
    }
    std::fprintf(stderr, "measurement, 1 thread, 2 threads and the baseline agree on %zu files\n", all_numbers.size());
    RatioReporter reporter({{"BM_Measurement1Thread", "BM_Measurement2Threads", 1.7, true},
                            {"BM_PlainMeasurement", "BM_Measurement1Thread", 5.0},
                            {"BM_WindowImportx10", "BM_Measurement1ThreadNoChecks", 0.9},
                            {"BM_Measurement1ThreadNoChecks", "BM_Measurement1Thread", 0.8}});
    const int status = run_and_report(reporter);
    return status == 0 && !memory_met ? 2 : status;
}
