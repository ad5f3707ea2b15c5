// A pass over a measurement against the same files read in order on one
// thread through the record source and summed: files whose reading depends
// on the file before (the carry rule's cases), gaps, empty and missing
// files, for any number of threads and a ring of files smaller than the
// measurement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/accumulator.h"
#include "analysis/analysis.h"
#include "analysis/map_files.h"
#include "batch/measurement_pass.h"
#include "batch/pulse_table.h"
#include "batch/quality_report.h"
#include "core/app_state.h"
#include "input/record_folder.h"
#include "input/record_source.h"
#include "support/test_support.h"

namespace {

class MeasurementPassTest : public TremolaTest {};

std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A file of `pulses` pulses of the layout below, with 99 stamps; its
// values depend on `seed`.
std::string record_text(int pulses, int seed)
{
    std::string text = "#?Segments\r\n";
    for (int s = 0; s < 99; s++)
        text += "# " + std::to_string(seed) + "," + std::to_string(1000000000ull * (s + 1) + 17 * s) + "\r\n";
    for (int i = 0; i < pulses * 10; i++) {
        const int j = i % 10;
        const int height = 20000 + (seed * 7919 + i / 10 * 104729) % 900000;
        text += "-0." + std::to_string(100000 + height / (1 + j)).substr(0, 6) + "\r\n";
    }
    return text;
}

// Ten samples a pulse in twelve slots, 40 pulses a file: a ring of four
// files a thread with the table, which the measurement passes many times.
RecordLayout small_layout()
{
    RecordLayout layout;
    layout.samples_per_segment = 10;
    layout.segments_per_file = 40;
    layout.slots_per_pulse = 12;
    return layout;
}

}  // namespace

TEST_F(MeasurementPassTest, SumsAreThoseOfTheFilesReadInOrderForAnyNumberOfThreads)
{
    // Files 1..60 with the carry's cases among them: lines without a number
    // first, stamps without numbers, files without stamps or samples, empty
    // and missing files, and the same again right after.
    std::vector<int> present;
    for (int n = 1; n <= 60; n++) {
        char path[RECORD_NAME_ROOM + 8];
        record_file_path(path, sizeof path, "data", 1, n);
        const std::string whole = record_text(40, n);
        const std::string samples = whole.substr(whole.find("\n-") + 1);
        switch (n % 10) {
        case 3: write_file(path, samples.substr(0, samples.size() / 3)); break;  // no stamps, short
        case 4: write_file(path, "#?Se\r\n# ,\r\n# 7\r\n" + samples); break;     // stamps from file 2 through 3
        case 5: write_file(path, "x\r\n\r\n" + whole); break;                     // value from the file before
        case 6: write_file(path, "#?Se\r\n# 1,5\r\n"); break;                     // no samples
        case 7: write_file(path, ""); break;
        case 8: continue;                                                        // missing
        default: write_file(path, whole);
        }
        present.push_back(n);
    }
    std::vector<int> numbers;
    ASSERT_TRUE(list_record_numbers("data", 1, &numbers));
    ASSERT_EQ(numbers, present);

    MeasurementPass pass{};
    pass.data_dir = "data";
    pass.channel = 1;
    pass.layout = small_layout();
    pass.measurement_range = DEFAULT_MEASUREMENT_RANGE;
    pass.ratio_multiplier = START_RATIO_MULTIPLIER;
    pass.band = AmplitudeBand{0.0, DEFAULT_BAND_MAX_VOLTS};
    pass.first_offset = 2;
    pass.offset_count = 3;
    pass.map = true;
    pass.quiet = true;
    const BandEdges bands{2, {0.0, 0.3, 1.8}};
    pass.bands = &bands;

    // In order, on this thread.
    Accumulator expected;
    accumulator_init(&expected, AccumulatorSettings{pass.measurement_range, pass.ratio_multiplier, pass.band,
                                                    pass.offset_count, true, &bands});
    const RecordSource source = awd_record_source(pass.layout, 1);
    PulseBlock block;
    ASSERT_TRUE(allocate_source_block(source, &block));
    std::vector<float> max(40), min(40), ratio(40);
    std::vector<int> index(40);
    RecordCarry carry;
    std::uint64_t pulses = 0;
    for (const int n : numbers) {
        char path[RECORD_NAME_ROOM + 8];
        record_file_path(path, sizeof path, "data", 1, n);
        RecordReport report;
        read_record_block(source, path, &carry, &block, &report);
        for (int s = 0; s < pass.offset_count; s++) {
            measure_pulse_block(block.samples.data(), block.pulses, block.slots, pass.first_offset + s,
                                pass.ratio_multiplier, PulseMeasures{max.data(), min.data(), index.data(), ratio.data()});
            accumulator_add(&expected, s, MeasuredPulses{block.pulses, max.data(), ratio.data(), nullptr});
        }
        expected.span_ms += report.span_ms;
        pulses += static_cast<std::uint64_t>(block.pulses);
    }
    ASSERT_GT(expected.span_ms, 0u);
    ASSERT_GT(expected.bad + expected.pulses, 1000u);

    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        PulseTable table;
        ASSERT_TRUE(pulse_table_open(&table, "p.csv", false, PulseTableInfo{{}, 2, 2.0f}));
        pass.threads = threads;
        pass.table = &table;
        Accumulator sums;
        MeasurementReport report;
        ASSERT_TRUE(run_measurement_pass(pass, numbers, &sums, &report));
        ASSERT_TRUE(pulse_table_close(&table, true));
        EXPECT_EQ(report.files_listed, 54);
        EXPECT_EQ(report.files_read, 54);
        EXPECT_EQ(report.files_missing, 6);
        EXPECT_EQ(sums.pulses, pulses);
        EXPECT_EQ(sums.bad, expected.bad);
        EXPECT_EQ(bits(sums.largest), bits(expected.largest));
        EXPECT_EQ(sums.span_ms, expected.span_ms);
        EXPECT_EQ(sums.spectrum, expected.spectrum);
        EXPECT_EQ(sums.histograms, expected.histograms);
        EXPECT_EQ(std::memcmp(sums.map.get(), expected.map.get(),
                              sizeof(std::uint64_t) * TRIPLE_ROWS * TRIPLE_COLUMNS), 0);
        EXPECT_EQ(std::memcmp(sums.separation->slices, expected.separation->slices, sizeof expected.separation->slices),
                  0);
        // The table's rows in file and pulse order, each with its index
        // across the measurement.
        std::istringstream rows(read_file("p.csv"));
        std::string line;
        std::getline(rows, line);
        std::uint64_t count = 0;
        long previous = 0;
        bool in_order = true;
        while (std::getline(rows, line)) {
            const std::size_t first = line.find(','), second = line.find(',', first + 1);
            const unsigned long long index = std::stoull(line);
            const long file = std::stol(line.substr(first + 1)), pulse = std::stol(line.substr(second + 1));
            in_order = in_order && index == count && file * 1000 + pulse > previous;
            previous = file * 1000 + pulse;
            count++;
        }
        EXPECT_TRUE(in_order);
        EXPECT_EQ(count, pulses);
    }

    // In parts, as a followed measurement reads them: each part's pass
    // starts with the carry the part before ended with, right before the
    // files that take a value or stamps from the file before. The parts'
    // sums merged are those of the whole, and each file's quality row comes
    // once, in order; no part counts the numbers before it, or inside it,
    // as missing.
    pass.table = nullptr;
    pass.threads = 2;
    RecordCarry part_carry;
    pass.carry = &part_carry;
    std::vector<FileQuality> qualities;
    pass.file_quality = &qualities;
    pass.gaps_said = true;  // the follower says the missing numbers
    Accumulator sums;
    bool summed = false;
    std::vector<int> part;
    for (std::size_t i = 0; i <= numbers.size(); i++) {
        if (i < numbers.size() && (part.empty() || (numbers[i] % 10 != 4 && numbers[i] % 10 != 5))) {
            part.push_back(numbers[i]);
            continue;
        }
        Accumulator part_sums;
        MeasurementReport report;
        ASSERT_TRUE(run_measurement_pass(pass, part, &part_sums, &report));
        EXPECT_EQ(report.files_missing, 0);
        if (summed)
            accumulator_merge(&sums, part_sums);
        else
            sums = std::move(part_sums);
        summed = true;
        part.assign(1, i < numbers.size() ? numbers[i] : 0);
    }
    EXPECT_EQ(sums.pulses, pulses);
    EXPECT_EQ(sums.bad, expected.bad);
    EXPECT_EQ(bits(sums.largest), bits(expected.largest));
    EXPECT_EQ(sums.span_ms, expected.span_ms);
    EXPECT_EQ(sums.spectrum, expected.spectrum);
    EXPECT_EQ(sums.histograms, expected.histograms);
    EXPECT_EQ(std::memcmp(sums.map.get(), expected.map.get(), sizeof(std::uint64_t) * TRIPLE_ROWS * TRIPLE_COLUMNS),
              0);
    ASSERT_EQ(qualities.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); i++)
        EXPECT_EQ(qualities[i].number, numbers[i]);
}

namespace {

// Pulses of 24 samples, 20 a file: a decay from sample 8 on a flat
// baseline, of six kinds by file and pulse: clean, clipped (three equal
// samples at the top), with a second pulse of half the height at sample
// 18, with a decimal comma in its lines, and clean twice more.
enum PulseKind { CLEAN, CLIPPED, PILED_UP, DECIMAL_COMMA, KINDS = 6 };
constexpr int QUALITY_SAMPLES = 24;
constexpr int QUALITY_PULSES = 20;

int pulse_kind(int file, int pulse)
{
    return (file * 7 + pulse) % KINDS;
}

std::string quality_text(int file, int lines)
{
    std::string text = "#?Segments\r\n";
    for (int i = 0; i < lines; i++) {
        const int p = i / QUALITY_SAMPLES, j = i % QUALITY_SAMPLES;
        const int kind = pulse_kind(file, p);
        const double height = 0.1 + 0.04 * ((file + p) % 10);
        double v = j < 8 ? 0.0 : height / (1 << (j - 8));
        if (kind == CLIPPED && j >= 8 && j <= 10)
            v = height;
        if (kind == PILED_UP && j == 18)
            v += 0.5 * height;
        char line[32];
        std::snprintf(line, sizeof line, "-%.6f\r\n", v);
        text += kind == DECIMAL_COMMA && j == 12 ? std::string("-0,05\r\n") : std::string(line);
    }
    return text;
}

}  // namespace

TEST_F(MeasurementPassTest, FlaggedPulsesAreLeftOutAndCountedPerFileForAnyNumberOfThreads)
{
    // Eight files, the fifth cut inside its eleventh pulse.
    RecordLayout layout;
    layout.samples_per_segment = QUALITY_SAMPLES;
    layout.segments_per_file = QUALITY_PULSES;
    layout.slots_per_pulse = QUALITY_SAMPLES;
    QualityCounts want{};
    std::vector<std::uint8_t> want_flags;
    for (int n = 1; n <= 8; n++) {
        char path[RECORD_NAME_ROOM + 8];
        record_file_path(path, sizeof path, "data", 1, n);
        const int lines = n == 5 ? 10 * QUALITY_SAMPLES + 7 : QUALITY_SAMPLES * QUALITY_PULSES;
        write_file(path, quality_text(n, lines));
        for (int p = 0; p < (lines + QUALITY_SAMPLES - 1) / QUALITY_SAMPLES; p++) {
            const int kind = pulse_kind(n, p);
            const bool cut = p * QUALITY_SAMPLES + QUALITY_SAMPLES > lines;
            const std::uint8_t f = static_cast<std::uint8_t>(
                (kind == CLIPPED ? PULSE_FLAG_SATURATED : 0) | (kind == PILED_UP ? PULSE_FLAG_PILEUP : 0) |
                (kind == DECIMAL_COMMA || cut ? PULSE_FLAG_UNREADABLE : 0));
            want_flags.push_back(f);
            want.pulses++;
            want.pileup += (f & PULSE_FLAG_PILEUP) != 0;
            want.saturated += (f & PULSE_FLAG_SATURATED) != 0;
            want.unreadable += (f & PULSE_FLAG_UNREADABLE) != 0;
            want.flagged += f != 0;
        }
    }
    std::vector<int> numbers;
    ASSERT_TRUE(list_record_numbers("data", 1, &numbers));
    ASSERT_GT(want.pileup, 10);
    ASSERT_GT(want.saturated, 10);
    ASSERT_GT(want.unreadable, 10);

    MeasurementPass pass{};
    pass.data_dir = "data";
    pass.channel = 1;
    pass.layout = layout;
    pass.measurement_range = DEFAULT_MEASUREMENT_RANGE;
    pass.ratio_multiplier = START_RATIO_MULTIPLIER;
    pass.band = AmplitudeBand{0.0, DEFAULT_BAND_MAX_VOLTS};
    pass.first_offset = 4;
    pass.offset_count = 2;
    pass.map = true;
    pass.quiet = true;
    pass.check_quality = true;

    // In order, on this thread: the measured pulses with the flags the
    // pulses were made with, left out or kept.
    const auto in_order = [&](bool keep) {
        Accumulator sums;
        accumulator_init(&sums, AccumulatorSettings{pass.measurement_range, pass.ratio_multiplier, pass.band,
                                                    pass.offset_count, true, nullptr});
        const RecordSource source = awd_record_source(layout, 1);
        PulseBlock block;
        allocate_source_block(source, &block);
        std::vector<float> max(QUALITY_PULSES), min(QUALITY_PULSES), ratio(QUALITY_PULSES);
        std::vector<int> index(QUALITY_PULSES);
        RecordCarry carry;
        std::size_t first = 0;
        for (const int n : numbers) {
            char path[RECORD_NAME_ROOM + 8];
            record_file_path(path, sizeof path, "data", 1, n);
            RecordReport report;
            read_record_block(source, path, &carry, &block, &report);
            for (int s = 0; s < pass.offset_count; s++) {
                measure_pulse_block(block.samples.data(), block.pulses, block.slots, pass.first_offset + s,
                                    pass.ratio_multiplier,
                                    PulseMeasures{max.data(), min.data(), index.data(), ratio.data()});
                accumulator_add(&sums, s,
                                MeasuredPulses{block.pulses, max.data(), ratio.data(),
                                               keep ? nullptr : &want_flags[first]});
            }
            first += static_cast<std::size_t>(block.pulses);
        }
        return sums;
    };
    std::string first_table;
    for (const bool keep : {false, true})
        for (const int threads : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (keep ? ", flagged pulses kept" : ""));
            pass.threads = threads;
            pass.keep_flagged = keep;
            PulseTable table;
            ASSERT_TRUE(pulse_table_open(&table, "p.csv", false, PulseTableInfo{{}, 2, 2.0f}));
            auto quality = std::make_unique<QualityTable>();
            ASSERT_TRUE(quality_table_open(quality.get(), "q.csv", keep));
            pass.table = &table;
            pass.quality_table = quality.get();
            Accumulator sums;
            MeasurementReport report;
            ASSERT_TRUE(run_measurement_pass(pass, numbers, &sums, &report));
            ASSERT_TRUE(pulse_table_close(&table, true));
            ASSERT_TRUE(quality_table_close(quality.get(), true));

            EXPECT_EQ(report.quality.pulses, want.pulses);
            EXPECT_EQ(report.quality.pileup, want.pileup);
            EXPECT_EQ(report.quality.saturated, want.saturated);
            EXPECT_EQ(report.quality.baseline, 0);
            EXPECT_EQ(report.quality.unreadable, want.unreadable);
            EXPECT_EQ(report.quality.flagged, want.flagged);
            const Accumulator expected = in_order(keep);
            EXPECT_EQ(sums.pulses, static_cast<std::uint64_t>(want.pulses));
            EXPECT_EQ(sums.flagged, keep ? 0u : static_cast<std::uint64_t>(want.flagged));
            EXPECT_EQ(sums.histograms, expected.histograms);
            EXPECT_EQ(sums.spectrum, expected.spectrum);
            EXPECT_EQ(std::memcmp(sums.map.get(), expected.map.get(),
                                  sizeof(std::uint64_t) * TRIPLE_ROWS * TRIPLE_COLUMNS), 0);
            // Each row's flags, the last column.
            std::istringstream rows(read_file("p.csv"));
            std::string line;
            std::getline(rows, line);
            std::vector<std::uint8_t> flags;
            while (std::getline(rows, line))
                flags.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(line.rfind(',') + 1))));
            EXPECT_EQ(flags, want_flags);
            // A row per file in file order, the same for any number of threads.
            const std::string q = read_file("q.csv");
            EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 10);
            if (threads == 1)
                first_table = q;
            EXPECT_EQ(q, first_table);
        }
}
