// The digitizers' files through tremola-batch --all-records' own pass (read,
// check, measure and sum: run_format_pass) against the DC440 text records
// through theirs (run_measurement_pass), on the same pulses, in one run: 200
// files of the sample maker, quantized to a 16-bit, 4 V ADC on a baseline of
// 60000 counts and read with that fixed baseline, one thread each. Before
// timing, every format's sums (map, spectrum, ratio histogram, pulses, bad
// and flagged pulses) must equal the text records' cell for cell. Goals: each
// binary format at least 5 times the text path's pulses a second; compass-bin
// at least 1 GB a second of CPU time, on one 20 MB file as CoMPASS writes
// them (the text formats are shown beside, and the long file's pass without
// the quality checks, to show what they cost). The pass works on threads of
// its own, so CPU time is the process's. The peak resident memory of the
// pass over a 2 GB compass-bin file must be within 10 % of that over a 20 MB
// one, each in a fresh child process (the big file goes to the temporary
// folder and is removed after).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "analysis/map_files.h"
#include "batch/measurement_input.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int FILES = 200;
constexpr double GOAL_BYTES_PER_SECOND = 1e9;
constexpr std::uint64_t SMALL_FILE_BYTES = 20'000'000;
constexpr std::uint64_t BIG_FILE_BYTES = 2'000'000'000;
constexpr double MEMORY_GOAL = 1.10;
const char ADC_OPTIONS[] = " --adc-bits 16 --vpp 4 --baseline 60000";

const char* const FORMATS[] = {"compass-bin", "wavedump", "abcd-adw", "compass-csv", "wavedump-ascii"};
constexpr int FORMAT_ROWS = 5;

MeasurementInput text_input;
MeasurementInput format_inputs[FORMAT_ROWS];
MeasurementInput long_input;
std::uint64_t long_bytes = 0;

BatchOptions options()
{
    BatchOptions o{};
    o.input.adc_bits = 16;
    o.input.vpp_volts = 4.0;
    o.input.baseline = BASELINE_FIXED;
    o.input.baseline_value = 60000.0;
    o.input.baseline_samples = 16;
    o.input.smooth = 1;
    o.measurement.channel = 1;
    o.measurement.samples = 83;
    o.measurement.segments = 100;
    return o;
}

// The pass as tremola-batch's map pass runs it: checked, flagged pulses
// left out, one thread, quiet.
MeasurementPass pass_of(const char* data)
{
    MeasurementPass pass{};
    pass.data_dir = data;
    pass.channel = 1;
    pass.threads = 1;
    pass.measurement_range = DEFAULT_MEASUREMENT_RANGE;
    pass.ratio_multiplier = START_RATIO_MULTIPLIER;
    pass.band = AmplitudeBand{DEFAULT_BAND_MIN_VOLTS, DEFAULT_BAND_MAX_VOLTS};
    pass.first_offset = START_INTEGRATION_OFFSET;
    pass.offset_count = 1;
    pass.map = true;
    pass.quiet = true;
    pass.check_quality = true;
    pass.volts.smooth = true;
    return pass;
}

bool run(const char* data, const MeasurementInput& input, Accumulator* sums, bool check_quality = true)
{
    MeasurementReport report;
    MeasurementPass pass = pass_of(data);
    pass.check_quality = check_quality;
    return run_input_pass(pass, input, sums, &report);
}

bool same_sums(const Accumulator& a, const Accumulator& b)
{
    const std::size_t cells = static_cast<std::size_t>(TRIPLE_ROWS) * TRIPLE_COLUMNS;
    return a.pulses == b.pulses && a.pulses == static_cast<std::uint64_t>(FILES) * 100 && a.bad == b.bad &&
           a.flagged == b.flagged && a.spectrum == b.spectrum && a.histograms == b.histograms &&
           std::memcmp(a.map.get(), b.map.get(), cells * sizeof(std::uint64_t)) == 0;
}

void BM_TextRecordsPass(benchmark::State& state)
{
    Accumulator sums;
    for (auto _ : state)
        run("awd/data", text_input, &sums);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * FILES * 100));
}

void BM_FormatPass(benchmark::State& state)
{
    const int f = static_cast<int>(state.range(0));
    const std::string data = std::string(FORMATS[f]) + "/data";
    Accumulator sums;
    for (auto _ : state)
        run(data.c_str(), format_inputs[f], &sums);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * FILES * 100));
}

void BM_CompassBinPass(benchmark::State& state) { BM_FormatPass(state); }
void BM_WavedumpPass(benchmark::State& state) { BM_FormatPass(state); }
void BM_AbcdAdwPass(benchmark::State& state) { BM_FormatPass(state); }
void BM_CompassCsvPass(benchmark::State& state) { BM_FormatPass(state); }
void BM_WavedumpAsciiPass(benchmark::State& state) { BM_FormatPass(state); }

void BM_CompassBinLongFilePass(benchmark::State& state)
{
    Accumulator sums;
    for (auto _ : state)
        run("long.BIN", long_input, &sums, state.range(0) != 0);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sums.pulses));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(long_bytes));
}

#define PASS_BENCHMARK(name) \
    BENCHMARK(name)                                                                                           \
        ->Unit(benchmark::kMillisecond)                                                                       \
        ->MeasureProcessCPUTime()                                                                             \
        ->Repetitions(BENCH_REPETITIONS)                                                                      \
        ->ReportAggregatesOnly(true)
PASS_BENCHMARK(BM_TextRecordsPass);
PASS_BENCHMARK(BM_CompassBinPass)->Arg(0);
PASS_BENCHMARK(BM_WavedumpPass)->Arg(1);
PASS_BENCHMARK(BM_AbcdAdwPass)->Arg(2);
PASS_BENCHMARK(BM_CompassCsvPass)->Arg(3);
PASS_BENCHMARK(BM_WavedumpAsciiPass)->Arg(4);
// Arg 1: as tremola-batch runs it, the quality checks on (the goal's
// figure); arg 0: read, measure and sum alone, to show what the checks cost.
PASS_BENCHMARK(BM_CompassBinLongFilePass)->Arg(1);
PASS_BENCHMARK(BM_CompassBinLongFilePass)->Arg(0);

// The ratios, and the bytes a second of CPU time of the long file's pass.
class PassReporter : public RatioReporter {
public:
    using RatioReporter::RatioReporter;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        RatioReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                run.counters.count("bytes_per_second")) {
                const bool unchecked = run.run_name.function_name == "BM_CompassBinLongFilePass" &&
                                       run.run_name.args == "0";
                (unchecked ? unchecked_bytes_per_second_ : bytes_per_second_) = run.counters.at("bytes_per_second");
            }
    }
    bool print_speed() const
    {
        const bool met = bytes_per_second_ >= GOAL_BYTES_PER_SECOND;
        std::fprintf(stderr,
                     "compass-bin pass, one 20 MB file: %.1f MB/s of CPU time, one core (goal 1000 MB/s: %s); "
                     "without the quality checks %.1f MB/s\n",
                     bytes_per_second_ / 1e6, met ? "met" : "MISSED", unchecked_bytes_per_second_ / 1e6);
        return met;
    }

private:
    double bytes_per_second_ = 0.0;
    double unchecked_bytes_per_second_ = 0.0;
};

// A compass-bin file of about `bytes` bytes: the header of the sample
// files, then their hits over and over.
bool write_big_file(const std::string& path, std::uint64_t bytes)
{
    std::string hits, header;
    for (const std::string& sample : format_inputs[0].formats.paths) {
        std::FILE* f = std::fopen(sample.c_str(), "rb");
        if (f == nullptr)
            return false;
        std::string content(fs::file_size(sample), '\0');
        const bool ok = std::fread(content.data(), 1, content.size(), f) == content.size();
        std::fclose(f);
        if (!ok)
            return false;
        header = content.substr(0, 2);
        hits += content.substr(2);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    for (std::uint64_t written = header.size(); ok && written < bytes; written += hits.size())
        ok = std::fwrite(hits.data(), 1, hits.size(), f) == hits.size();
    return std::fclose(f) == 0 && ok;
}

bool list(const BatchOptions& o, const char* data, MeasurementInput* input)
{
    return list_measurement_input(o, data, nullptr, input) && !input->records;
}

// The peak resident memory of the pass over one file, in a child process
// forked for it: each case starts from the same memory, and what an earlier
// pass left resident (the arenas of its threads) hides nothing. -1 when the
// child fails; *pulses gets the pulses it read.
long pass_peak_kib(const char* path, const MeasurementInput& input, std::uint64_t* pulses)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        Accumulator sums;
        run(path, input, &sums);
        const long figures[2] = {status_kib("VmHWM: %ld"), static_cast<long>(sums.pulses)};
        const bool written = ::write(fds[1], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    long figures[2] = {-1, 0};
    const bool read_ok = child > 0 && ::read(fds[0], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::close(fds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    *pulses = static_cast<std::uint64_t>(figures[1]);
    return read_ok ? figures[0] : -1;
}

// The peak resident memory of the pass over a 20 MB file and over a 2 GB
// one, each in a fresh child. The 20 MB file stays for
// BM_CompassBinLongFilePass.
bool memory_flat(const BatchOptions& o)
{
    const std::string big =
        (fs::temp_directory_path() / ("tremola-pass-2GB-" + std::to_string(::getpid()) + ".BIN")).string();
    bool met = false;
    MeasurementInput big_input;
    if (write_big_file("long.BIN", SMALL_FILE_BYTES) && write_big_file(big, BIG_FILE_BYTES) &&
        list(o, "long.BIN", &long_input) && list(o, big.c_str(), &big_input)) {
        long_bytes = fs::file_size("long.BIN");
        std::uint64_t small_pulses = 0, big_pulses = 0;
        const long after_small = pass_peak_kib("long.BIN", long_input, &small_pulses);
        const long after_big = pass_peak_kib(big.c_str(), big_input, &big_pulses);
        const double ratio = static_cast<double>(after_big) / static_cast<double>(after_small);
        met = after_small > 0 && after_big > 0 && big_pulses > small_pulses && ratio <= MEMORY_GOAL;
        std::fprintf(stderr,
                     "peak resident memory of the pass: %ld KiB over a %.0f MB compass-bin file (%llu pulses), %ld "
                     "KiB over a %.0f MB one (%llu pulses): %.3fx (goal %.2fx: %s)\n",
                     after_small, static_cast<double>(long_bytes) / 1e6, static_cast<unsigned long long>(small_pulses),
                     after_big, static_cast<double>(fs::file_size(big)) / 1e6,
                     static_cast<unsigned long long>(big_pulses), ratio, MEMORY_GOAL, met ? "met" : "MISSED");
    } else {
        std::fprintf(stderr, "digitizer_pass_bench: could not write or list the big files\n");
    }
    std::error_code ec;
    fs::remove(big, ec);
    return met;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!enter_sample_set(argv[0]))
        return 1;
    const std::string maker = sample_maker(argv[0]);
    for (const char* format : {"awd", "compass-bin", "wavedump", "abcd-adw", "compass-csv", "wavedump-ascii"}) {
        const std::string command = "\"" + maker + "\" --files " + std::to_string(FILES) + " --format " + format +
                                    ADC_OPTIONS + " --out " + format + " >/dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "digitizer_pass_bench: make_sample_data --format %s failed\n", format);
            return 1;
        }
    }
    silence_console();
    const BatchOptions o = options();
    BatchOptions text_options = o;
    text_options.input.baseline = BASELINE_FORMAT_DEFAULT;
    if (!list_measurement_input(text_options, "awd/data", nullptr, &text_input) || !text_input.records)
        return 1;
    for (int f = 0; f < FORMAT_ROWS; f++)
        if (!list(o, (std::string(FORMATS[f]) + "/data").c_str(), &format_inputs[f]))
            return 1;
    const bool memory_met = memory_flat(o);

    // The same sums from every format first.
    Accumulator text;
    run("awd/data", text_input, &text);
    bool identical = true;
    for (int f = 0; f < FORMAT_ROWS; f++) {
        Accumulator sums;
        run((std::string(FORMATS[f]) + "/data").c_str(), format_inputs[f], &sums);
        const bool same = same_sums(text, sums);
        identical = identical && same;
        std::fprintf(stderr, "%s: the pass's sums %s the text records' (%llu pulses, %llu flagged)\n", FORMATS[f],
                     same ? "identical to" : "DIFFER FROM", static_cast<unsigned long long>(sums.pulses),
                     static_cast<unsigned long long>(sums.flagged));
    }
    if (!identical)
        return 2;

    PassReporter reporter({{"BM_TextRecordsPass", "BM_CompassBinPass", 5.0},
                           {"BM_TextRecordsPass", "BM_WavedumpPass", 5.0},
                           {"BM_TextRecordsPass", "BM_AbcdAdwPass", 5.0},
                           {"BM_TextRecordsPass", "BM_CompassCsvPass", 1.0},
                           {"BM_TextRecordsPass", "BM_WavedumpAsciiPass", 1.0}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool ratios_met = reporter.print_ratios();
    const bool speed_met = reporter.print_speed();
    benchmark::Shutdown();
    leave_sample_set();
    return ratios_met && speed_met && memory_met ? 0 : 2;
}
