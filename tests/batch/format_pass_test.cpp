// The digitizers' files as a measurement's input: what --data names with
// each --format, and the pass over them in chunks, whose sums, channels,
// measuring time and pulse table do not depend on the number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/accumulator.h"
#include "analysis/map_files.h"
#include "batch/format_input.h"
#include "batch/measurement_pass.h"
#include "batch/pulse_table.h"
#include "core/app_state.h"
#include "support/test_support.h"

namespace {

class FormatPassTest : public TremolaTest {};

void put_u16(std::string* s, std::uint16_t v)
{
    s->push_back(static_cast<char>(v & 0xff));
    s->push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string* s, std::uint32_t v)
{
    put_u16(s, static_cast<std::uint16_t>(v & 0xffff));
    put_u16(s, static_cast<std::uint16_t>(v >> 16));
}
void put_u64(std::string* s, std::uint64_t v)
{
    put_u32(s, static_cast<std::uint32_t>(v & 0xffffffffu));
    put_u32(s, static_cast<std::uint32_t>(v >> 32));
}

// A CoMPASS v2 file with waveforms only (header 0xCAE8): `hits` hits of 60
// samples on a baseline of 15000 counts, a pulse from sample 20 whose height
// and tail depend on the hit; every third hit on channel 4, the others on
// channel 1; stamps 1 us apart from `first_ps`.
std::string compass_file(int hits, int seed, std::uint64_t first_ps)
{
    std::string s;
    put_u16(&s, 0xCAE8);
    for (int h = 0; h < hits; h++) {
        put_u16(&s, 0);
        put_u16(&s, h % 3 == 2 ? 4 : 1);
        put_u64(&s, first_ps + static_cast<std::uint64_t>(h) * 1000000u);
        put_u32(&s, 0);
        s.push_back(1);
        put_u32(&s, 60);
        const double height = 300.0 + (seed * 7919 + h * 104729) % 9000;
        const double tail = 8.0 + (seed + h) % 20;
        for (int j = 0; j < 60; j++) {
            const double pulse = j < 20 ? 0.0 : height * std::exp(-(j - 20) / tail);
            put_u16(&s, static_cast<std::uint16_t>(15000.0 - std::floor(pulse) + (j * 7 + h) % 3));
        }
    }
    return s;
}

FormatSettings settings()
{
    FormatSettings s;
    s.adc.bits = 14;
    s.adc.vpp = 2.0;
    s.adc.baseline_auto = false;
    s.adc.baseline_counts = 15000.0;
    return s;
}

}  // namespace

TEST_F(FormatPassTest, DataNamesRecordFilesOrTheFilesOfOneFormat)
{
    std::filesystem::create_directories("records");
    write_file("records/DC440 Ch1_1.awd", "0.1\n");
    write_file("records/b.BIN", compass_file(2, 1, 0));
    std::filesystem::create_directories("bins");
    write_file("bins/b.BIN", compass_file(2, 2, 0));
    write_file("bins/a.bin", compass_file(3, 1, 0));
    write_file("bins/notes.txt", "not a wavedump file\n");
    std::filesystem::create_directories("nothing");
    write_file("nothing/readme.md", "hello\n");
    std::filesystem::create_directories("bad_first");
    write_file("bad_first/a.BIN", "\xed\xca text");
    write_file("bad_first/b.BIN", compass_file(2, 2, 0));

    struct Case {
        const char* data;
        FormatId asked;
        InputKind kind;
        std::vector<std::string> paths;  // of format files
        const char* problem;             // what the refusal's line holds
    };
    const std::vector<Case> cases = {
        {"records", FORMAT_UNKNOWN, INPUT_RECORD_FILES, {}, ""},      // record files win under auto
        {"records", FORMAT_AWD, INPUT_RECORD_FILES, {}, ""},
        {"records", FORMAT_COMPASS_BIN, INPUT_FORMAT_FILES, {"records/b.BIN"}, ""},
        {"bins", FORMAT_UNKNOWN, INPUT_FORMAT_FILES, {"bins/a.bin", "bins/b.BIN"}, ""},  // name order, any case
        {"bins", FORMAT_WAVEDUMP_ASCII, INPUT_REFUSED, {}, "bins/notes.txt"},  // the .txt, not wavedump text
        {"bins", FORMAT_WAVEDUMP, INPUT_REFUSED, {}, "No wavedump files (.dat) in the data folder \"bins\""},
        {"bins/b.BIN", FORMAT_UNKNOWN, INPUT_FORMAT_FILES, {"bins/b.BIN"}, ""},
        {"bins/b.BIN", FORMAT_AWD, INPUT_REFUSED, {}, "--data \"bins/b.BIN\" is a file"},
        {"nothing", FORMAT_UNKNOWN, INPUT_RECORD_FILES, {}, ""},      // said as no record files
        {"missing", FORMAT_UNKNOWN, INPUT_RECORD_FILES, {}, ""},      // said as a folder that cannot be read
        {"missing.BIN", FORMAT_COMPASS_BIN, INPUT_REFUSED, {}, "Can't read the data file \"missing.BIN\"."},
        {"bad_first", FORMAT_UNKNOWN, INPUT_FORMAT_FILES, {"bad_first/a.BIN", "bad_first/b.BIN"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data) + " as " + format_info(c.asked).name);
        FormatInput input;
        std::string problem;
        const InputKind kind = find_measurement_input(c.data, c.asked, 1, settings(), &input, &problem);
        EXPECT_EQ(kind, c.kind) << problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(problem.empty(), c.problem[0] == '\0') << problem;
        if (kind != INPUT_FORMAT_FILES)
            continue;
        EXPECT_EQ(input.paths, c.paths);
        EXPECT_EQ(input.format, FORMAT_COMPASS_BIN);
        EXPECT_EQ(input.samples, 60);
        EXPECT_EQ(input.slots, 100);
        // The first file that could be read set the shape.
        EXPECT_EQ(input.shape_file, c.paths.back() == "bad_first/b.BIN" ? "bad_first/b.BIN" : c.paths.front());
    }
}

TEST_F(FormatPassTest, SumsChannelsTimeAndTableDoNotDependOnTheThreads)
{
    // Three files, the second long enough for several chunks, and a
    // damaged one between them that is said and passed.
    std::filesystem::create_directories("data");
    write_file("data/run_1.BIN", compass_file(700, 1, 5000000));
    write_file("data/run_2.BIN", compass_file(2600, 2, 2000000000));
    write_file("data/run_3.BIN", compass_file(5, 3, 9000000000000));
    write_file("data/run_4.BIN", "\xed\xca");  // a header without hits
    FormatInput input;
    std::string problem;
    ASSERT_EQ(find_measurement_input("data", FORMAT_UNKNOWN, 1, settings(), &input, &problem), INPUT_FORMAT_FILES)
        << problem;

    struct Run {
        Accumulator sums;
        MeasurementReport report;
        std::string table;
    };
    std::vector<Run> runs(4);
    for (int threads = 1; threads <= 4; threads++) {
        SCOPED_TRACE(threads);
        MeasurementPass pass{};
        pass.formats = &input;
        pass.layout.samples_per_segment = input.samples;
        pass.layout.slots_per_pulse = input.slots;
        pass.threads = threads;
        pass.measurement_range = DEFAULT_MEASUREMENT_RANGE;
        pass.ratio_multiplier = START_RATIO_MULTIPLIER;
        pass.band = AmplitudeBand{0.0, DEFAULT_BAND_MAX_VOLTS};
        pass.first_offset = START_INTEGRATION_OFFSET;
        pass.offset_count = 2;
        pass.map = true;
        pass.quiet = true;
        pass.check_quality = true;
        PulseTable table;
        const std::string name = "pulses_" + std::to_string(threads) + ".csv";
        ASSERT_TRUE(pulse_table_open(&table, name.c_str(), false, PulseTableInfo{{}, 2, 1.8f}));
        pass.table = &table;
        Run& run = runs[static_cast<std::size_t>(threads - 1)];
        ASSERT_TRUE(run_format_pass(pass, &run.sums, &run.report));
        ASSERT_TRUE(pulse_table_close(&table, true));
        run.table = read_file(name);
    }
    const Run& one = runs[0];
    EXPECT_EQ(one.sums.pulses, 3305u);
    EXPECT_EQ(one.report.files_listed, 4);
    EXPECT_EQ(one.report.files_read, 3);
    // The first stamp to the last: 9000000000000 + 4 us - 5000000 ps.
    EXPECT_EQ(one.sums.span_ms, (9000000000000u + 4000000u - 5000000u) / 1000000000u);
    const std::vector<std::pair<int, std::uint64_t>> channels = {{1, 700 - 233 + 2600 - 866 + 5 - 1},
                                                                 {4, 233 + 866 + 1}};
    EXPECT_EQ(one.report.channels, channels);
    const std::size_t cells = static_cast<std::size_t>(TRIPLE_ROWS) * TRIPLE_COLUMNS;
    for (std::size_t t = 1; t < runs.size(); t++) {
        SCOPED_TRACE(t + 1);
        const Run& r = runs[t];
        EXPECT_EQ(r.sums.pulses, one.sums.pulses);
        EXPECT_EQ(r.sums.bad, one.sums.bad);
        EXPECT_EQ(r.sums.flagged, one.sums.flagged);
        EXPECT_EQ(r.sums.span_ms, one.sums.span_ms);
        EXPECT_EQ(r.sums.spectrum, one.sums.spectrum);
        EXPECT_EQ(r.sums.histograms, one.sums.histograms);
        EXPECT_EQ(std::memcmp(r.sums.map.get(), one.sums.map.get(), cells * sizeof(std::uint64_t)), 0);
        EXPECT_EQ(r.report.channels, one.report.channels);
        EXPECT_EQ(r.report.quality.pulses, one.report.quality.pulses);
        EXPECT_EQ(r.table, one.table);
    }
    // The table numbers the files and the pulses in them in file order.
    EXPECT_NE(one.table.find("\n700,2,1,2000000000,"), std::string::npos);
    EXPECT_NE(one.table.find("\n3300,3,1,9000000000000,"), std::string::npos);
}
