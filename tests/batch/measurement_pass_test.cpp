// A pass over a measurement against the same files read in order on one
// thread through the record source and summed: files whose reading depends
// on the file before (the carry rule's cases), gaps, empty and missing
// files, for any number of threads and a ring of files smaller than the
// measurement.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/accumulator.h"
#include "analysis/analysis.h"
#include "analysis/map_files.h"
#include "batch/measurement_pass.h"
#include "batch/pulse_table.h"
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
}
