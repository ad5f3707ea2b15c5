// The digitizer format readers against the DC440 text path on the same
// pulses, in one run: reading, conversion to volts, smoothing and measuring
// every pulse (measure_pulse_block) of 200 files of the sample maker,
// quantized to a 16-bit, 4 V ADC on a fixed baseline of 60000 counts, so that
// every format holds the same samples. Before timing, every format's
// measures must equal the text path's pulse by pulse. Goals: each binary
// format at least 5 times the text path's pulses a second, and compass-bin
// (191 bytes a hit) at least 1 GB a second of CPU time, judged on one long
// file as CoMPASS writes them (the 200 small files are shown too). The peak
// resident memory of reading and measuring a 2 GB compass-bin file must be
// within 10 % of that of a 20 MB one (the big file goes to the temporary
// folder and is removed after).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "bench_support.h"
#include "input/awd_reader.h"
#include "input/formats/formats.h"

namespace {

namespace fs = std::filesystem;

constexpr int FILES = 200;
constexpr int FILE_PULSES = 100;
constexpr int SLOTS = 100;
constexpr int BLOCK_PULSES = 1024;
constexpr double GOAL_BYTES_PER_SECOND = 1e9;
constexpr std::uint64_t SMALL_FILE_BYTES = 20'000'000;
constexpr std::uint64_t BIG_FILE_BYTES = 2'000'000'000;
constexpr double MEMORY_GOAL = 1.10;
const char ADC_OPTIONS[] = " --adc-bits 16 --vpp 4 --baseline 60000";

// What every path leaves: each pulse's maximum and ratio, in file order.
struct Measures {
    std::vector<float> max, ratio;
    std::uint64_t bytes = 0;
};

// Per-block room for the measures.
struct MeasureRoom {
    std::vector<float> max, min, ratio;
    std::vector<int> index;
    explicit MeasureRoom(int n) : max(static_cast<std::size_t>(n)), min(max), ratio(max), index(static_cast<std::size_t>(n)) {}
    PulseMeasures view() { return PulseMeasures{max.data(), min.data(), index.data(), ratio.data()}; }
};

void keep(Measures* out, const MeasureRoom& room, int n)
{
    if (out == nullptr)
        return;
    out->max.insert(out->max.end(), room.max.begin(), room.max.begin() + n);
    out->ratio.insert(out->ratio.end(), room.ratio.begin(), room.ratio.begin() + n);
}

// The text path: the record import's reader, zeroed slots, smoothing and
// the measure, as a measurement reads its files.
void text_path(Measures* out)
{
    static std::vector<float> pulses(static_cast<std::size_t>(FILE_PULSES) * SLOTS);
    static MeasureRoom room(FILE_PULSES);
    RecordLayout layout;
    RecordCarry carry;
    std::uint64_t bytes = 0;
    for (int n = 1; n <= FILES; n++) {
        std::fill(pulses.begin(), pulses.end(), 0.0f);
        const std::string path = "awd/data/DC440 Ch1_" + std::to_string(n) + ".awd";
        const RecordFileResult r = read_record_path(path.c_str(), layout, pulses.data(), pulses.size(), &carry);
        bytes += r.bytes;
        smooth_pulses(pulses.data(), FILE_PULSES, SLOTS);
        measure_pulse_block(pulses.data(), FILE_PULSES, SLOTS, START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER,
                            room.view());
        keep(out, room, FILE_PULSES);
    }
    if (out != nullptr)
        out->bytes = bytes;
}

FormatSettings adc_settings()
{
    FormatSettings s;
    s.adc.bits = 16;
    s.adc.vpp = 4.0;
    s.adc.baseline_auto = false;
    s.adc.baseline_counts = 60000.0;
    return s;
}

std::vector<std::string> paths_of(const std::string& format)
{
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(format + "/data"))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A format's path: each file read in blocks, each block measured.
void format_path(FormatReader* reader, const std::vector<std::string>& paths, Measures* out)
{
    static PulseBlock block;
    static MeasureRoom room(BLOCK_PULSES);
    std::uint64_t bytes = 0;
    for (const std::string& path : paths) {
        if (!format_open_path(reader, path.c_str(), FORMAT_UNKNOWN, adc_settings()))
            continue;
        if (block.slots != format_slots(*reader))
            allocate_pulse_block(&block, BLOCK_PULSES, format_slots(*reader));
        while (int n = format_read(reader, &block)) {
            measure_pulse_block(block.samples.data(), n, block.slots, START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER,
                                room.view());
            keep(out, room, n);
        }
        bytes += format_report(*reader).bytes;
        format_close(reader);
    }
    if (out != nullptr)
        out->bytes = bytes;
}

std::unique_ptr<FormatReader> reader;
const char* const FORMATS[] = {"compass-bin", "wavedump", "abcd-adw", "compass-csv", "wavedump-ascii"};
std::vector<std::string> format_paths[5];
std::uint64_t format_bytes[5];
std::uint64_t text_bytes;

void BM_TextRecords(benchmark::State& state)
{
    for (auto _ : state)
        text_path(nullptr);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * FILES * FILE_PULSES);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_bytes));
}

void BM_Format(benchmark::State& state)
{
    const int f = static_cast<int>(state.range(0));
    for (auto _ : state)
        format_path(reader.get(), format_paths[f], nullptr);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * FILES * FILE_PULSES);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * format_bytes[f]));
}

// One long compass-bin file (about 20 MB, the sample files' hits over and
// over), as CoMPASS writes one file per channel and run: no file is opened
// per hundred pulses.
std::string long_file;
std::uint64_t long_file_bytes, long_file_pulses;

void BM_CompassBinLongFile(benchmark::State& state)
{
    for (auto _ : state)
        format_path(reader.get(), {long_file}, nullptr);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * long_file_pulses));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * long_file_bytes));
}

// The same without the measure: what the reader itself costs (reading,
// conversion to volts, smoothing).
void BM_CompassBinLongFileReadOnly(benchmark::State& state)
{
    static PulseBlock block;
    for (auto _ : state) {
        format_open_path(reader.get(), long_file.c_str(), FORMAT_COMPASS_BIN, adc_settings());
        if (block.slots != format_slots(*reader))
            allocate_pulse_block(&block, BLOCK_PULSES, format_slots(*reader));
        while (format_read(reader.get(), &block) > 0)
            benchmark::DoNotOptimize(block.samples[0]);
        format_close(reader.get());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * long_file_pulses));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * long_file_bytes));
}

void BM_CompassBin(benchmark::State& state) { BM_Format(state); }
void BM_Wavedump(benchmark::State& state) { BM_Format(state); }
void BM_AbcdAdw(benchmark::State& state) { BM_Format(state); }
void BM_CompassCsv(benchmark::State& state) { BM_Format(state); }
void BM_WavedumpAscii(benchmark::State& state) { BM_Format(state); }

BENCHMARK(BM_TextRecords)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompassBin)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompassBinLongFile)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompassBinLongFileReadOnly)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_Wavedump)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_AbcdAdw)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompassCsv)->Arg(3)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_WavedumpAscii)->Arg(4)->Unit(benchmark::kMillisecond)->Repetitions(BENCH_REPETITIONS)->ReportAggregatesOnly(true);

// The ratios, and the bytes a second of CPU time of each path.
class FormatsReporter : public RatioReporter {
public:
    using RatioReporter::RatioReporter;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        RatioReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && run.counters.count("bytes_per_second"))
                bytes_per_second_[run.run_name.function_name] = run.counters.at("bytes_per_second");
    }
    bool print_speeds() const
    {
        bool met = true;
        for (const auto& [name, rate] : bytes_per_second_) {
            const bool goal = name == "BM_CompassBinLongFile";
            if (goal)
                met = rate >= GOAL_BYTES_PER_SECOND;
            std::fprintf(stderr, "%-26s %8.1f MB/s of CPU time%s\n", name.c_str(), rate / 1e6,
                         goal ? (met ? "  (goal 1000 MB/s: met)" : "  (goal 1000 MB/s: MISSED)") : "");
        }
        return met;
    }

private:
    std::map<std::string, double> bytes_per_second_;
};

bool same_measures(const Measures& a, const Measures& b)
{
    return a.max.size() == b.max.size() && a.max.size() == static_cast<std::size_t>(FILES) * FILE_PULSES &&
           std::memcmp(a.max.data(), b.max.data(), a.max.size() * sizeof(float)) == 0 &&
           std::memcmp(a.ratio.data(), b.ratio.data(), a.ratio.size() * sizeof(float)) == 0;
}

// Writes a compass-bin file of about `bytes` bytes: the header of the
// sample files, then their hits over and over.
bool write_big_file(const std::string& path, std::uint64_t bytes)
{
    std::string hits;
    std::string header;
    for (const std::string& sample : format_paths[0]) {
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

// Reads and measures one file; returns the pulses.
std::uint64_t read_and_measure(const std::string& path)
{
    std::uint64_t pulses = 0;
    static PulseBlock block;
    static MeasureRoom room(BLOCK_PULSES);
    if (!format_open_path(reader.get(), path.c_str(), FORMAT_COMPASS_BIN, adc_settings()))
        return 0;
    if (block.slots != format_slots(*reader))
        allocate_pulse_block(&block, BLOCK_PULSES, format_slots(*reader));
    while (int n = format_read(reader.get(), &block)) {
        measure_pulse_block(block.samples.data(), n, block.slots, START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER,
                            room.view());
        pulses += static_cast<std::uint64_t>(n);
    }
    format_close(reader.get());
    return pulses;
}

// The peak resident memory after a 20 MB file, then after a 2 GB one, in a
// process that has read nothing else yet. The 20 MB file stays, in the
// sample set's folder, for BM_CompassBinLongFile.
bool memory_flat()
{
    const fs::path dir = fs::temp_directory_path();
    const std::string small = (fs::current_path() / "long.BIN").string();
    const std::string big = (dir / ("tremola-formats-2GB-" + std::to_string(::getpid()) + ".BIN")).string();
    bool met = false;
    if (write_big_file(small, SMALL_FILE_BYTES) && write_big_file(big, BIG_FILE_BYTES)) {
        const std::uint64_t small_pulses = read_and_measure(small);
        long_file = small;
        long_file_bytes = fs::file_size(small);
        long_file_pulses = small_pulses;
        const long after_small = status_kib("VmHWM: %ld");
        const std::uint64_t big_pulses = read_and_measure(big);
        const long after_big = status_kib("VmHWM: %ld");
        const double ratio = static_cast<double>(after_big) / static_cast<double>(after_small);
        met = after_small > 0 && big_pulses > small_pulses && ratio <= MEMORY_GOAL;
        std::fprintf(stderr,
                     "peak resident memory: %ld KiB after a %.0f MB compass-bin file (%llu pulses), %ld KiB after a "
                     "%.0f MB one (%llu pulses): %.3fx (goal %.2fx: %s)\n",
                     after_small, fs::file_size(small) / 1e6, static_cast<unsigned long long>(small_pulses), after_big,
                     fs::file_size(big) / 1e6, static_cast<unsigned long long>(big_pulses), ratio, MEMORY_GOAL,
                     met ? "met" : "MISSED");
    } else {
        std::fprintf(stderr, "formats_bench: could not write the big files in %s\n", dir.c_str());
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
            std::fprintf(stderr, "formats_bench: make_sample_data --format %s failed\n", format);
            return 1;
        }
    }
    silence_console();
    reader = std::make_unique<FormatReader>();
    if (!format_reader_init(reader.get()))
        return 1;
    for (int f = 0; f < 5; f++)
        format_paths[f] = paths_of(FORMATS[f]);
    const bool memory_met = memory_flat();

    Measures text;
    text_path(&text);
    text_bytes = text.bytes;
    for (int f = 0; f < 5; f++) {
        Measures measures;
        format_path(reader.get(), format_paths[f], &measures);
        format_bytes[f] = measures.bytes;
        if (!same_measures(measures, text)) {
            std::fprintf(stderr, "formats_bench: %s and the text records give different measures\n", FORMATS[f]);
            return 1;
        }
    }
    std::fprintf(stderr, "the text records and all five formats give the same measures for %d pulses\n",
                 FILES * FILE_PULSES);
    FormatsReporter reporter({{"BM_TextRecords", "BM_CompassBin", 5.0},
                              {"BM_TextRecords", "BM_Wavedump", 5.0},
                              {"BM_TextRecords", "BM_AbcdAdw", 5.0},
                              {"BM_TextRecords", "BM_CompassCsv", 0.0},
                              {"BM_TextRecords", "BM_WavedumpAscii", 0.0}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool ratios_met = reporter.print_ratios();
    const bool speed_met = reporter.print_speeds();
    benchmark::Shutdown();
    leave_sample_set();
    return ratios_met && speed_met && memory_met ? 0 : 2;
}
