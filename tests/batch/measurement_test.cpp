// A whole measurement against the window program: per pulse bit for bit on
// the 200 sample files, damaged ones among them, and the summed map,
// histogram and counts for any number of threads; the file listing; files
// read as far as they go.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/accumulator.h"
#include "analysis/analysis.h"
#include "analysis/figure_of_merit.h"
#include "analysis/map_files.h"
#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/measurement.h"
#include "batch/measurement_pass.h"
#include "batch/pulse_table.h"
#include "core/app_state.h"
#include "input/awd_reader.h"
#include "input/digitizer_import.h"
#include "input/record_folder.h"
#include "input/record_source.h"
#include "support/test_support.h"

namespace {

class MeasurementTest : public TremolaTest {
protected:
    // The 200 sample files, three of them damaged so that their reading
    // depends on the file before: file 7 starts with sample lines without a
    // number (they repeat file 6's last value, made large), file 9's first stamp has no
    // numbers (it keeps file 8's), file 12 ends early.
    bool make_damaged_set()
    {
        // An empty maker path means TREMOLA_SAMPLE_MAKER is not set; the callers then skip.
        const std::string maker = sample_maker_path();
        if (maker.empty())
            return false;
        // The maker writes the sample files under ./data with seed 3; its output is discarded.
        const std::string command = "\"" + maker + "\" --out . --seed 3 > /dev/null";
        if (std::system(command.c_str()) != 0)
            return false;
        std::string six = read_file("data/DC440 Ch1_6.awd");
        // The search starts before the final newline, so it finds the one ending the
        // second-to-last line; erasing after it drops the last line, e.g. "…\r\n-0.12\r\n" becomes
        // "…\r\n" and then gets "-1.500000\r\n".
        six.erase(six.rfind('\n', six.size() - 2) + 1);
        write_file("data/DC440 Ch1_6.awd", six + "-1.500000\r\n");
        // The first five sample lines (not starting with '#') become "x", so file 7 begins with
        // lines that carry no number.
        replace_lines("data/DC440 Ch1_7.awd", [](const std::string& line) { return line[0] != '#'; }, "x\r\n", 5);
        // The first line of the form "# <digit>…", a stamp, becomes "# ," with no numbers.
        replace_lines("data/DC440 Ch1_9.awd",
                      [](const std::string& line) { return line.size() > 2 && line[1] == ' ' && std::isdigit(line[2]); },
                      "# ,\r\n", 1);
        const std::string short_file = read_file("data/DC440 Ch1_12.awd");
        // Cutting at half the bytes can end the file inside a line and inside a pulse.
        write_file("data/DC440 Ch1_12.awd", short_file.substr(0, short_file.size() / 2));
        return true;
    }

    // Replaces the first `count` lines of the file that `chosen` picks.
    template <typename Choice>
    static void replace_lines(const char* path, Choice chosen, const std::string& with, int count)
    {
        // Lines are cut with their newline kept and a last line without one taken whole, so
        // unchosen lines are written back byte for byte.
        const std::string bytes = read_file(path);
        std::string out;
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::size_t end = bytes.find('\n', at);
            end = end == std::string::npos ? bytes.size() : end + 1;
            const std::string line = bytes.substr(at, end - at);
            // count falls with each replacement, so only the first `count` chosen lines change and
            // later ones stay.
            if (count > 0 && chosen(line)) {
                out += with;
                count--;
            } else {
                out += line;
            }
            at = end;
        }
        write_file(path, out);
    }

    // The import's console output is kept in window_console; the sums test reads the span from it.
    static void import_quietly()
    {
        capture_console();
        import_digitizer_files();
        window_console = take_console();
    }

    // One offset per pass, the map on and output off; the band's lower edge is the default, as the
    // window's histogram is filled with it.
    static MeasurementPass pass_of(int threads, int offset, int multiplier)
    {
        MeasurementPass pass{};
        pass.data_dir = "data";
        pass.channel = 1;
        pass.threads = threads;
        pass.measurement_range = DEFAULT_MEASUREMENT_RANGE;
        pass.ratio_multiplier = multiplier;
        pass.band = AmplitudeBand{DEFAULT_BAND_MIN_VOLTS, DEFAULT_BAND_MAX_VOLTS};
        pass.first_offset = offset;
        pass.offset_count = 1;
        pass.map = true;
        pass.quiet = true;
        return pass;
    }

    // Shared by all tests of the fixture, so it holds the output of the latest import.
    static inline Console window_console;
};

// One file read through the record source and measured, as a pass does.
struct MeasuredFile {
    RecordSource source;
    PulseBlock block;
    std::vector<float> max, min, ratio;
    std::vector<int> max_index;

    // The measure arrays get one entry per pulse of a full file, the most a block of this layout
    // holds.
    explicit MeasuredFile(const RecordLayout& layout) : source(awd_record_source(layout, 1))
    {
        allocate_source_block(source, &block);
        const std::size_t n = static_cast<std::size_t>(layout.segments_per_file);
        max.assign(n, 0.0f);
        min.assign(n, 0.0f);
        ratio.assign(n, 0.0f);
        max_index.assign(n, 0);
    }
    // The same carry passed for consecutive files makes each one read as following the one before,
    // as files 7 and 9 need.
    RecordFileResult read(const char* path, RecordCarry* carry)
    {
        RecordReport report;
        read_record_block(source, path, carry, &block, &report);
        return report.file;
    }
    // Fills max, min, max_index and ratio for the block's pulses only; entries beyond block.pulses
    // keep older values.
    void measure(int offset, int multiplier)
    {
        measure_pulse_block(block.samples.data(), block.pulses, block.slots, offset, multiplier,
                            PulseMeasures{max.data(), min.data(), max_index.data(), ratio.data()});
    }
};

// Floats are compared by their bits, so 0.0 and -0.0 differ and equal NaNs match, which == would
// not give.
std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct Setting {
    int offset;
    int multiplier;
};
// Relative starts, one past the pulse, absolute ones, the smallest and largest multiplier.
const Setting SETTINGS[] = {{16, 2}, {0, 1}, {3, 16}, {150, 2}, {1040, 5}, {1999, 2}};

}  // namespace

TEST_F(MeasurementTest, EveryPulseOfFiles1To200IsTheWindowProgramsBitForBit)
{
    if (!make_damaged_set())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    import_quietly();
    MeasuredFile file{RecordLayout{}};
    const double channels_per_volt = map_channels_per_volt(DEFAULT_MEASUREMENT_RANGE);
    for (const Setting& s : SETTINGS) {
        SCOPED_TRACE("offset " + std::to_string(s.offset) + " multiplier " + std::to_string(s.multiplier));
        // Measures the window's store with this setting; the loop compares app.pulse_max,
        // pulse_min, pulse_ratio and pulse_max_index with them.
        measure_pulses(s.offset, s.multiplier);
        // A fresh carry for each setting, passed through files 1 to FILE_COUNT in order.
        RecordCarry carry;
        int differing = 0;
        for (int n = 1; n <= FILE_COUNT; n++) {
            const std::string path = "data/DC440 Ch1_" + std::to_string(n) + ".awd";
            file.read(path.c_str(), &carry);
            file.measure(s.offset, s.multiplier);
            // A short file's pulses that no line reached are zeros in the
            // window's store and not pulses of the measurement.
            if (n == 12)
                ASSERT_TRUE(file.block.pulses > 40 && file.block.pulses < 50) << file.block.pulses;
            else
                ASSERT_EQ(file.block.pulses, PULSES_PER_FILE);
            for (int p = 0; p < file.block.pulses; p++) {
                // The pulse's place in the window's store: with 100 pulses a file, file 3's pulse
                // p = 5 is k = 205.
                const int k = (n - 1) * PULSES_PER_FILE + p;
                // Unplaced outputs stay -1 on both sides, so they compare equal when neither pulse
                // gets a place.
                int row_a = -1, column_a = -1, row_b = -1, column_b = -1;
                const MapPlace a = place_in_map(app.pulse_max[k], app.pulse_ratio[k], channels_per_volt, &row_a, &column_a);
                const MapPlace b = place_in_map(file.max[p], file.ratio[p], channels_per_volt, &row_b, &column_b);
                // Differences are counted, not asserted per pulse, so a mismatch gives one failure
                // per setting instead of thousands.
                if (bits(app.pulse_max[k]) != bits(file.max[p]) || bits(app.pulse_ratio[k]) != bits(file.ratio[p]) ||
                    app.pulse_max_index[k] != file.max_index[p] || bits(app.pulse_min[k]) != bits(file.min[p]) ||
                    a != b || row_a != row_b || column_a != column_b)
                    differing++;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(MeasurementTest, SumsAreTheWindowsMapAndHistogramForAnyNumberOfThreads)
{
    if (!make_damaged_set())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    // Without the short file the window's store holds exactly the
    // measurement's pulses.
    std::filesystem::remove("data/DC440 Ch1_12.awd");
    // The copy keeps the numbering whole, so the listing still has 200 files.
    std::filesystem::copy_file("data/DC440 Ch1_11.awd", "data/DC440 Ch1_12.awd");
    import_quietly();
    std::vector<int> numbers;
    ASSERT_TRUE(list_record_numbers("data", 1, &numbers));
    ASSERT_EQ(numbers.size(), 200u);
    const std::string soucet = "Soucet: ";
    const std::size_t at = window_console.out.find(soucet);
    ASSERT_NE(at, std::string::npos);
    // strtoull reads the digits after "Soucet: " and stops at the first non-digit, giving the
    // window's span in milliseconds.
    const std::uint64_t window_span_ms = std::strtoull(window_console.out.c_str() + at + soucet.size(), nullptr, 10);

    // Three of the settings: a relative start, a large multiplier and an absolute start.
    for (const Setting& s : {SETTINGS[0], SETTINGS[2], SETTINGS[4]}) {
        SCOPED_TRACE("offset " + std::to_string(s.offset));
        measure_pulses(s.offset, s.multiplier);
        float largest;
        // The window's map, its bad-pulse count and its largest value, which the pass must
        // reproduce for every thread count.
        const int bad = fill_psd_map(DEFAULT_MEASUREMENT_RANGE, &largest);
        const AmplitudeBand band{DEFAULT_BAND_MIN_VOLTS, DEFAULT_BAND_MAX_VOLTS};
        static RatioHistogram window_histogram;
        fill_ratio_histogram(band, s.multiplier, &window_histogram);
        // Bands that split the pulses finely, so that every slice and
        // heat-map column is compared, and one beyond the amplitude limit.
        const BandEdges edges{6, {0.0, 0.05, 0.1, 0.2, 0.4, 1.8, 5.0}};
        static SeparationHistograms window_separation;
        fill_separation_histograms(edges, s.multiplier, &window_separation);

        std::vector<std::uint64_t> first_map;
        for (const int threads : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            Accumulator totals;
            MeasurementReport report;
            MeasurementPass pass = pass_of(threads, s.offset, s.multiplier);
            pass.bands = &edges;
            // Each thread count runs a fresh pass over the same files with the same settings.
            ASSERT_TRUE(run_measurement_pass(pass, numbers, &totals, &report));
            EXPECT_FALSE(report.interrupted);
            EXPECT_EQ(report.files_read, 200);
            EXPECT_EQ(totals.span_ms, window_span_ms);
            EXPECT_EQ(totals.pulses, static_cast<std::uint64_t>(PULSE_COUNT));
            EXPECT_EQ(totals.bad, static_cast<std::uint64_t>(bad));
            EXPECT_EQ(bits(totals.largest), bits(largest));
            int map_differences = 0;
            for (int row = 0; row < TRIPLE_ROWS; row++)
                for (int column = 0; column < TRIPLE_COLUMNS; column++) {
                    // Cell (0,0) is expected to be 0 in the measurement's map whatever the
                    // window's map holds there.
                    const std::uint64_t window = row == 0 && column == 0 ? 0 : static_cast<std::uint64_t>(app.psd_map[row][column]);
                    if (totals.map[static_cast<std::size_t>(row) * TRIPLE_COLUMNS + column] != window)
                        map_differences++;
                }
            EXPECT_EQ(map_differences, 0);
            int histogram_differences = 0;
            for (int b = 0; b < RATIO_HISTOGRAM_BINS; b++)
                if (totals.histograms[static_cast<std::size_t>(b)] != static_cast<std::uint64_t>(window_histogram.counts[b]))
                    histogram_differences++;
            EXPECT_EQ(histogram_differences, 0);
            // The separation histograms: the window's counts, whatever the split.
            ASSERT_NE(totals.separation, nullptr);
            EXPECT_EQ(std::memcmp(totals.separation->slices, window_separation.slices, sizeof window_separation.slices), 0);
            EXPECT_EQ(std::memcmp(totals.separation->heat_map, window_separation.heat_map,
                                  sizeof window_separation.heat_map), 0);
            // The scale of the heat map must match as well as its counts.
            EXPECT_EQ(totals.separation->full_scale, window_separation.full_scale);
        }
    }
}

TEST_F(MeasurementTest, ListingTakesTheChannelsFilesInNumberOrder)
{
    // Files are empty; only their names decide the listing.
    for (const char* name : {"DC440 Ch1_10.awd", "DC440 Ch1_9.awd", "DC440 Ch1_1.awd", "DC440 Ch1_123456789.awd",
                             // not record files of channel 1:
                             "DC440 Ch1_07.awd", "DC440 Ch1_0.awd", "DC440 Ch1_.awd", "DC440 Ch1_-3.awd",
                             "DC440 Ch1_1234567890.awd", "DC440 Ch1_5.awd.bak", "DC440 Ch1_5.AWD", "DC440 Ch12_5.awd",
                             "DC440 Ch2_4.awd", "DC440 Ch1_3x.awd", "_data_200.awd"})
        write_file(std::filesystem::path("data") / name, "");
    std::vector<int> numbers;
    ASSERT_TRUE(list_record_numbers("data", 1, &numbers));
    // Number order, not name order, puts 9 before 10; a leading zero, zero, an empty, negative or
    // ten-digit number, another suffix or case, and another channel are all left out.
    EXPECT_EQ(numbers, (std::vector<int>{1, 9, 10, 123456789}));
    ASSERT_TRUE(list_record_numbers("data", 12, &numbers));
    // Channel 12 takes "Ch12_5", so channel 1's prefix must not match it.
    EXPECT_EQ(numbers, (std::vector<int>{5}));
    // A folder that can't be read makes the listing fail.
    EXPECT_FALSE(list_record_numbers("no such folder", 1, &numbers));
}

TEST_F(MeasurementTest, FilesOfOtherLayoutsAndShortFilesGiveThePulsesTheyReach)
{
    // 120 samples a pulse, 3 pulses a file: the slots follow the samples.
    MeasurementOptions options;
    set_measurement_defaults(&options);
    options.samples = 120;
    options.segments = 3;
    const RecordLayout layout = measurement_layout(options);
    // With 120 samples a pulse the slots grow to 120.
    EXPECT_EQ(layout.slots_per_pulse, 120);
    options.samples = 40;
    // At 40 samples the slots stay at SAMPLES_PER_PULSE.
    EXPECT_EQ(measurement_layout(options).slots_per_pulse, SAMPLES_PER_PULSE);

    struct Case {
        int lines;
        int pulses;
    };
    // Pulses are the lines divided by 120, rounded up, up to the file's 3: 121 lines give 2, and
    // 500 give 3 because lines past 360 are not taken.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{120, 1}, Case{121, 2}, Case{360, 3}, Case{500, 3}}) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        std::string text = "#?Segment\r\n";
        for (int i = 0; i < c.lines; i++)
            text += "-0." + std::to_string(100 + i % 50) + "\r\n";
        write_file("data/f.awd", text);
        MeasuredFile file{layout};
        RecordCarry carry;
        const RecordFileResult r = file.read("data/f.awd", &carry);
        EXPECT_TRUE(r.opened);
        EXPECT_EQ(file.block.pulses, c.pulses);
        file.measure(16, 2);
        for (int p = 0; p < file.block.pulses; p++)
            EXPECT_GT(file.max[p], 0.09f);
    }
    MeasuredFile file{layout};
    RecordCarry carry;
    // A missing file is reported as not opened and leaves no pulses.
    EXPECT_FALSE(file.read("data/none.awd", &carry).opened);
    EXPECT_EQ(file.block.pulses, 0);
}

namespace {

// The CSV table's rows, read back with the same exactness as written.
std::vector<PulseRow> read_csv_table(const std::string& text, std::string* header)
{
    std::vector<PulseRow> rows;
    std::istringstream in(text);
    std::getline(in, *header);
    std::string line;
    while (std::getline(in, line)) {
        PulseRow r{};
        const char* p = line.c_str();
        const char* end = p + line.size();
        // from_chars parses one field from p and leaves p after its digits, then one comma is
        // skipped; on a parse failure p stays where it was.
        const auto field = [&](auto* value) {
            p = std::from_chars(p, end, *value).ptr;
            if (p < end)
                p++;  // the comma
        };
        // good is read as an int and narrowed to the row's byte.
        int good = 0;
        field(&r.index);
        field(&r.file);
        field(&r.pulse);
        field(&r.time_ps);
        field(&r.max_v);
        field(&r.ratio);
        field(&r.row);
        field(&r.column);
        field(&good);
        r.good = static_cast<std::uint8_t>(good);
        // The class column of a table with classes (255 for any other
        // text), then the flags.
        const std::string rest(p, end);
        const std::size_t comma = rest.rfind(',');
        const std::string text = comma == std::string::npos ? "" : rest.substr(0, comma);
        r.pulse_class = text == "gamma"     ? PULSE_GAMMA
                        : text == "neutron" ? PULSE_NEUTRON
                        : text.empty() || text == "unclassified" ? PULSE_UNCLASSIFIED
                                                                 : 255;
        int flags = 0;
        // With no comma the whole rest is the flags.
        std::from_chars(rest.data() + (comma == std::string::npos ? 0 : comma + 1), rest.data() + rest.size(), flags);
        r.flags = static_cast<std::uint8_t>(flags);
        rows.push_back(r);
    }
    return rows;
}

template <typename T>
std::vector<T> read_h5_column(hid_t file, const char* name, hid_t type)
{
    std::vector<T> values;
    // A missing dataset gives an empty column, so the callers' size checks fail instead of
    // reading.
    const hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
    if (set < 0)
        return values;
    const hid_t space = H5Dget_space(set);
    hsize_t n = 0;
    // Only the first dimension is taken; the columns are one-dimensional.
    H5Sget_simple_extent_dims(space, &n, nullptr);
    values.resize(n);
    // The read converts the stored values to the memory type given, which must match T.
    if (n > 0)
        H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Sclose(space);
    H5Dclose(set);
    // Space and dataset are closed here; the caller closes the file.
    return values;
}

int run_batch_with(std::vector<std::string> args)
{
    // The program name becomes argv[0], as the parser expects.
    args.insert(args.begin(), "tremola-batch");
    std::vector<char*> argv;
    // The pointers point into args' strings, which live until run_batch returns.
    for (std::string& a : args)
        argv.push_back(a.data());
    static BatchOptions options;
    // A parse that does not ask for a run gives -1, apart from run_batch's statuses.
    if (parse_batch_options(static_cast<int>(argv.size()), argv.data(), &options) != BATCH_PARSE_RUN)
        return -1;
    static FomScan scan;
    static BandRun bands;
    return run_batch(options, &scan, &bands);
}

}  // namespace

TEST_F(MeasurementTest, PulseTableHoldsEveryPulseInFileOrderAsCsvAndHdf5)
{
    if (!make_damaged_set())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    import_quietly();
    // Measures the window's store at the start offset and multiplier; the rows are compared with
    // those values.
    measure_pulses(START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER);
    capture_console();
    // The same run written as CSV with two threads and as HDF5 with one; their rows must agree.
    const int csv_status = run_batch_with({"--all-records", "--threads", "2", "--pulses", "p.csv"});
    const int h5_status = run_batch_with({"--all-records", "--threads", "1", "--pulses", "p.h5"});
    const Console c = take_console();
    ASSERT_EQ(csv_status, 0) << c.err;
    ASSERT_EQ(h5_status, 0) << c.err;
    // No temporary files are left after the tables are closed.
    EXPECT_FALSE(std::filesystem::exists("p.csv.tmp") || std::filesystem::exists("p.h5.tmp"));

    std::string header;
    const std::vector<PulseRow> rows = read_csv_table(read_file("p.csv"), &header);
    EXPECT_EQ(header, "index,file,pulse,time_ps,max_v,ratio,row,column,good,flags");
    // Every pulse of the window's store but those file 12 never reached.
    ASSERT_GT(rows.size(), 19900u);
    ASSERT_LT(rows.size(), 20000u);
    const double channels_per_volt = map_channels_per_volt(DEFAULT_MEASUREMENT_RANGE);
    int differing = 0, stamped = 0;
    std::vector<std::string> unreadable;
    int twelve = 0;  // file 12's pulses
    for (std::size_t i = 0; i < rows.size(); i++) {
        const PulseRow& r = rows[i];
        twelve += r.file == 12;
        if (r.flags & PULSE_FLAG_UNREADABLE)
            unreadable.push_back(std::to_string(r.file) + ":" + std::to_string(r.pulse));
        // The table's pulse numbers start at 1, the store's at 0.
        const int k = (r.file - 1) * PULSES_PER_FILE + (r.pulse - 1);
        int row = -1, column = -1;
        const MapPlace c_window = place_in_map(app.pulse_max[k], app.pulse_ratio[k], channels_per_volt, &row, &column);
        // The index must equal the row's position, and the rows must go to a later file or to the
        // next pulse of the same file.
        const bool in_order = r.index == i && (i == 0 || r.file > rows[i - 1].file ||
                                               (r.file == rows[i - 1].file && r.pulse == rows[i - 1].pulse + 1));
        // A row is good when the window's placement isn't PULSE_BAD; row and column are set only
        // for PULSE_IN_MAP, otherwise -1.
        if (!in_order || bits(r.max_v) != bits(app.pulse_max[k]) || bits(r.ratio) != bits(app.pulse_ratio[k]) ||
            r.good != (c_window != PULSE_BAD) || r.row != (c_window == PULSE_IN_MAP ? row : -1) ||
            r.column != (c_window == PULSE_IN_MAP ? column : -1))
            differing++;
        stamped += r.time_ps != 0;
    }
    EXPECT_EQ(differing, 0);
    // File 7's first pulse repeats file 6's value; file 12 ends inside a pulse.
    EXPECT_EQ(unreadable, (std::vector<std::string>{"7:1", "12:" + std::to_string(twelve)}));
    // 99 stamps for the 100 pulses of each file.
    EXPECT_EQ(stamped, 99 * 199 + 49);
    // Times increase from the first pulse to the second.
    EXPECT_LT(rows[0].time_ps, rows[1].time_ps);

    const hid_t file = H5Fopen("p.h5", H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const auto indices = read_h5_column<std::uint64_t>(file, "index", H5T_NATIVE_UINT64);
    const auto files = read_h5_column<std::int32_t>(file, "file", H5T_NATIVE_INT32);
    const auto pulses = read_h5_column<std::int32_t>(file, "pulse", H5T_NATIVE_INT32);
    const auto times = read_h5_column<std::uint64_t>(file, "time_ps", H5T_NATIVE_UINT64);
    const auto maxima = read_h5_column<float>(file, "max_v", H5T_NATIVE_FLOAT);
    const auto ratios = read_h5_column<float>(file, "ratio", H5T_NATIVE_FLOAT);
    const auto map_rows = read_h5_column<std::int32_t>(file, "row", H5T_NATIVE_INT32);
    const auto columns = read_h5_column<std::int32_t>(file, "column", H5T_NATIVE_INT32);
    const auto good = read_h5_column<std::uint8_t>(file, "good", H5T_NATIVE_UINT8);
    const auto flags = read_h5_column<std::uint8_t>(file, "flags", H5T_NATIVE_UINT8);
    H5Fclose(file);
    // Every HDF5 column must have as many values as the CSV has rows.
    ASSERT_EQ(files.size(), rows.size());
    for (const std::size_t n : {indices.size(), pulses.size(), times.size(), maxima.size(), ratios.size(),
                                map_rows.size(), columns.size(), good.size(), flags.size()})
        ASSERT_EQ(n, rows.size());
    int h5_differing = 0;
    for (std::size_t i = 0; i < rows.size(); i++) {
        const PulseRow& r = rows[i];
        // Each HDF5 row must equal the CSV row bit for bit; through the CSV it is checked against
        // the window.
        if (indices[i] != r.index || files[i] != r.file || pulses[i] != r.pulse || times[i] != r.time_ps || bits(maxima[i]) != bits(r.max_v) ||
            bits(ratios[i]) != bits(r.ratio) || map_rows[i] != r.row || columns[i] != r.column || good[i] != r.good ||
            flags[i] != r.flags)
            h5_differing++;
    }
    EXPECT_EQ(h5_differing, 0);
}

TEST_F(MeasurementTest, PulseTableWithBandsGivesEachPulseItsClassByTheWindowsLine)
{
    if (!make_damaged_set())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    // Without the short file the window's store holds exactly the
    // measurement's pulses, so its line is the measurement's.
    std::filesystem::remove("data/DC440 Ch1_12.awd");
    // With file 11 copied over file 12, the store and the measurement hold the same pulses.
    std::filesystem::copy_file("data/DC440 Ch1_11.awd", "data/DC440 Ch1_12.awd");
    import_quietly();
    measure_pulses(START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER);
    const BandEdges edges{3, {0.05, 0.2, 0.5, 1.8}};
    static SeparationHistograms h;
    // The window's separation line is made from its own histograms over the same bands.
    fill_separation_histograms(edges, START_RATIO_MULTIPLIER, &h);
    static Separation window;
    separate_bands(h, &window);
    // A line with points is needed; otherwise there is no line to classify against.
    ASSERT_GT(window.line.points, 0);

    // The window counts every pulse: so does the measurement with --keep-flagged.
    capture_console();
    const int csv_status = run_batch_with({"--all-records", "--threads", "2", "--bands", "0.05,0.2,0.5,1.8",
                                           "--pulses", "c.csv", "--keep-flagged"});
    const int h5_status = run_batch_with({"--all-records", "--threads", "1", "--bands", "0.05,0.2,0.5,1.8",
                                          "--pulses", "c.h5", "--keep-flagged"});
    const Console c = take_console();
    ASSERT_EQ(csv_status, 0) << c.err;
    ASSERT_EQ(h5_status, 0) << c.err;

    std::string header;
    const std::vector<PulseRow> rows = read_csv_table(read_file("c.csv"), &header);
    // With bands the table gains a class column before the flags.
    EXPECT_EQ(header, "index,file,pulse,time_ps,max_v,ratio,row,column,good,class,flags");
    // Every pulse of every file is a row, none cut or left out.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(PULSE_COUNT));
    const hid_t file = H5Fopen("c.h5", H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const auto classes = read_h5_column<std::uint8_t>(file, "class", H5T_NATIVE_UINT8);
    H5Fclose(file);
    ASSERT_EQ(classes.size(), rows.size());
    int differing = 0, h5_differing = 0;
    long long in_bands[3] = {0, 0, 0};
    for (std::size_t i = 0; i < rows.size(); i++) {
        const int k = (rows[i].file - 1) * PULSES_PER_FILE + (rows[i].pulse - 1);
        // The window's class for the pulse, from its stored maximum and ratio and the window's
        // line.
        const PulseClass expected = classify_pulse(app.pulse_max[k], app.pulse_ratio[k], window.line);
        differing += rows[i].pulse_class != expected;
        h5_differing += classes[i] != expected;
        // Only pulses inside the outer band edges, above 0.05 and up to 1.8 V, are counted for the
        // comparison with the separation table.
        if (app.pulse_max[k] > 0.05f && app.pulse_max[k] <= 1.8f)
            in_bands[expected]++;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(h5_differing, 0);
    // Inside the bands the classes add up to the separation table's counts.
    EXPECT_EQ(in_bands[PULSE_GAMMA], window.gammas);
    EXPECT_EQ(in_bands[PULSE_NEUTRON], window.neutrons);
}
