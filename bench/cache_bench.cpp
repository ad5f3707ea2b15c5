// The pulse cache of the realistic sample set (2,000,000 values): loading
// against fscanf("%f") per value (goal 8x), saving against fprintf("%f\n")
// per value (goal 5x). The program first checks that the plain and the fast
// loader give the same samples bit for bit and that both writers give the
// same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "core/app_state.h"
#include "input/pulse_cache.h"
#include "plain_cache.h"

namespace {

const char* const CACHE = "data/_data_200.awd";
const char* const PLAIN_SAVED = "data/plain_saved.awd";
constexpr double CACHE_SCALE = -100000.0;

std::string read_all(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The cache written the obvious way: one fprintf per value.
void plain_save()
{
    std::FILE* f = std::fopen(PLAIN_SAVED, "wb");
    if (f == nullptr)
        return;
    for (int i = 0; i < SAMPLE_COUNT; i++)
        std::fprintf(f, "%f\n", static_cast<double>(app.PulseStore[i]) * CACHE_SCALE);
    std::fclose(f);
}

// The loads are timed with the CPU time of the whole process: the fast load
// reads the second half of the cache on a thread of its own, so its CPU time
// is that of both threads, and only its real time shows the second core.
void BM_cache_load_plain(benchmark::State& state)
{
    for (auto _ : state)
        plain_load();
}
BENCHMARK(BM_cache_load_plain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_cache_load_fast(benchmark::State& state)
{
    for (auto _ : state)
        load_pulse_cache();
}
BENCHMARK(BM_cache_load_fast)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_cache_load_fast_one_thread(benchmark::State& state)
{
    for (auto _ : state)
        load_pulse_cache(1);
}
BENCHMARK(BM_cache_load_fast_one_thread)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_cache_save_plain(benchmark::State& state)
{
    for (auto _ : state)
        plain_save();
}
BENCHMARK(BM_cache_save_plain)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

void BM_cache_save_fast(benchmark::State& state)
{
    for (auto _ : state)
        save_pulse_cache();
}
BENCHMARK(BM_cache_save_fast)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    if (!start_benchmarks(&argc, argv))
        return 1;
    if (load_pulse_cache() != 1 || !plain_load())
        return 1;
    if (std::memcmp(plain_store, app.PulseStore, sizeof plain_store) != 0) {
        std::fprintf(stderr, "the fast and the plain loader read different samples\n");
        return 1;
    }
    save_pulse_cache();
    plain_save();
    const std::string fast_bytes = read_all(CACHE);
    if (fast_bytes != read_all(PLAIN_SAVED)) {
        std::fprintf(stderr, "the fast and the plain writer wrote different bytes\n");
        return 1;
    }
    std::fprintf(stderr, "loaders agree on %d samples; writers agree on %zu bytes\n", SAMPLE_COUNT,
                 fast_bytes.size());

    RatioReporter reporter({{"BM_cache_load_plain", "BM_cache_load_fast", 12.0, true},
                            {"BM_cache_load_plain", "BM_cache_load_fast_one_thread", 8.0},
                            {"BM_cache_save_plain", "BM_cache_save_fast", 5.0}});
    return run_and_report(reporter);
}
