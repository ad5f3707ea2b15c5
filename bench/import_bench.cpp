// The record import against a plain fgets + sscanf reading of the same 200
// record files of the sample set, in the same run; the goal is at least 5
// times faster. Before timing, the two imports must leave the same
// PulseStore, byte for byte.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/app_state.h"
#include "input/digitizer_import.h"

namespace {

// The plain way: one fgets per line into a 150-byte buffer, sscanf for every
// number, a 20-byte field for each time-stamp number.
void baseline_import()
{
    std::uint64_t first = 0, last = 0, total = 0, high = 0, low = 0;
    bool taken = false;
    float value = 0.0f;
    int files = 0;
    char line[150] = {};
    for (int n = 1; n <= FILE_COUNT; n++) {
        char name[50];
        std::snprintf(name, sizeof name, "data/DC440 Ch1_%d.awd", n);
        std::printf("Zpracovavany soubor: %s\n", name);
        std::FILE* f = std::fopen(name, "rb");
        if (f == nullptr) {
            std::fprintf(stderr, " Can't open input file!\n");
            continue;
        }
        int counter = 0;
        int count = 0;
        int segment = 0;
        bool stamp_in_file = false;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (line[0] == '#' || line[0] == ' ') {
                if (counter >= 1 && counter < 100) {
                    char field[20];
                    const char* comma = std::strchr(line + 2, ',');
                    if (comma != nullptr) {
                        std::memset(field, 0, sizeof field);
                        std::size_t len = static_cast<std::size_t>(comma - (line + 2));
                        std::memcpy(field, line + 2, len < 19 ? len : 19);
                        std::sscanf(field, "%" SCNu64, &high);
                        std::memset(field, 0, sizeof field);
                        const char* nl = std::strchr(comma + 1, '\n');
                        len = nl ? static_cast<std::size_t>(nl - (comma + 1)) : std::strlen(comma + 1);
                        std::memcpy(field, comma + 1, len < 19 ? len : 19);
                        std::sscanf(field, "%" SCNu64, &low);
                    }
                    const std::uint64_t t = (high << 32) + low;
                    if (!taken) {
                        first = t;
                        taken = true;
                    }
                    last = t;
                    stamp_in_file = true;
                    if (n == FILE_COUNT && counter == 99) {
                        std::printf("Last: %" PRIu64 " ms\r\n", last / 1000000000);
                        std::printf("Cas mereni: %" PRIu64 " s\r\n", total / 1000);
                    }
                    counter++;
                }
                if (line[0] == '#' && line[2] == 'S' && line[3] == 'e') {
                    counter = 1;
                    taken = false;
                }
            } else if (count < PULSES_PER_FILE * SAMPLES_PER_SEGMENT) {
                std::sscanf(line, "%f", &value);
                app.PulseStore[((n - 1) * PULSES_PER_FILE + segment) * SAMPLES_PER_PULSE +
                               count % SAMPLES_PER_SEGMENT] = -value;
                count++;
                if (count % SAMPLES_PER_SEGMENT == 0)
                    segment++;
            }
        }
        std::fclose(f);
        if (stamp_in_file)
            total += (last - first) / 1000000000;
        files++;
    }
    const std::uint64_t mean = total / PULSE_COUNT;
    std::printf("Soucet: %" PRIu64 " ms\n", total);
    std::printf("Prumer: %" PRIu64 " ns\n", mean);
    std::printf("Cetnost: %d imp/s\n",
                static_cast<int>(static_cast<std::uint32_t>(1000000000 / (mean - 999999999999999ULL))));
    std::printf("Min: %" PRIu64 " ps\n", static_cast<std::uint64_t>(999999999999999999ULL));
    std::printf("Celkovy pocet nactenych souboru: %d\n", files);
    std::fflush(stdout);
    for (int p = 0; p < PULSE_COUNT; p++) {
        float* P = &app.PulseStore[p * SAMPLES_PER_PULSE];
        float t[SAMPLES_PER_PULSE];
        for (int j = 2; j <= 97; j++)
            t[j] = static_cast<float>(((double)P[j - 1] + P[j] + P[j + 1]) / 3.0);
        for (int j = 2; j <= 97; j++)
            P[j] = t[j];
    }
}

void clear_store()
{
    std::memset(app.PulseStore, 0, sizeof app.PulseStore);
}

void BM_Import(benchmark::State& state)
{
    for (auto _ : state) {
        clear_store();
        import_digitizer_files();
        benchmark::DoNotOptimize(app.PulseStore[0]);
    }
}

void BM_BaselineFgetsSscanf(benchmark::State& state)
{
    for (auto _ : state) {
        clear_store();
        baseline_import();
        benchmark::DoNotOptimize(app.PulseStore[0]);
    }
}

void BM_ImportOneThread(benchmark::State& state)
{
    for (auto _ : state) {
        clear_store();
        import_digitizer_files(1);
        benchmark::DoNotOptimize(app.PulseStore[0]);
    }
}

// CPU time of the whole process: the import reads half the files on a second
// thread, whose time counts too; only the real time shows the second core.
BENCHMARK(BM_BaselineFgetsSscanf)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportOneThread)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// Both imports must give the same PulseStore before their times mean anything.
bool imports_agree()
{
    std::vector<float> baseline(SAMPLE_COUNT);
    {
            clear_store();
        baseline_import();
        std::memcpy(baseline.data(), app.PulseStore, sizeof app.PulseStore);
        clear_store();
        import_digitizer_files();
    }
    return std::memcmp(baseline.data(), app.PulseStore, sizeof app.PulseStore) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!start_benchmarks(&argc, argv, true))
        return 1;
    if (!imports_agree()) {
        std::fprintf(stderr, "import_bench: the import and the baseline give different PulseStore contents\n");
        return 1;
    }
    std::fprintf(stderr, "imports agree on %d samples\n", SAMPLE_COUNT);
    RatioReporter reporter({{"BM_BaselineFgetsSscanf", "BM_Import", 12.0},
                            {"BM_BaselineFgetsSscanf", "BM_ImportOneThread", 5.0}});
    return run_and_report(reporter);
}
