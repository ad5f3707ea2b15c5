// The two PSD map files: exact bytes on hand-built maps, their failures, and
// a whole analysis run on the realistic sample set checked independently.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/map_files.h"
#include "core/psd_map.h"
#include "core/app_state.h"
#include "input/pulse_cache.h"
#include "support/test_support.h"

namespace {

const char* const MATRIX_16_2 = "output_full/interpolace__16_2.csv";
const char* const TRIPLES_16_2 = "output/interpolace__16__2_c.csv";
const char* const TRIPLE_HEADER = "XRANGE=4000\r\nYRANGE=300\r\n[DATA]\r\n";

// The matrix file as its definition reads: line i is column i, each count
// "%d " for rows 0..299, then LF. Built from the map cell by cell.
std::string dense_matrix_text()
{
    std::string s;
    char buf[16];
    for (int i = 0; i < 300; i++) {
        for (int r = 0; r < 300; r++) {
            std::snprintf(buf, sizeof buf, "%d ", app.psd_map[r][i]);
            s += buf;
        }
        s += "\n";
    }
    return s;
}

void write_both(int offset, int multiplier)
{
    write_map_matrix(offset, multiplier);
    write_map_triples(offset, multiplier);
}

using MapFilesTest = TremolaTest;

TEST_F(MapFilesTest, EmptyMapGivesZeroMatrixAndHeaderOnly)
{
    capture_console();
    write_both(16, 2);
    Console c = take_console();
    std::string zero_line;
    for (int r = 0; r < 300; r++)
        zero_line += "0 ";
    zero_line += "\n";
    std::string zeros;
    for (int i = 0; i < 300; i++)
        zeros += zero_line;
    EXPECT_EQ(read_file(MATRIX_16_2), zeros);
    EXPECT_EQ(read_file(TRIPLES_16_2), TRIPLE_HEADER);
    EXPECT_EQ(c.out, "Pocet ulozenych pulsu: 0\n");
    EXPECT_EQ(c.err, "");
}

TEST_F(MapFilesTest, ExampleMapByColumnThenRowWithinTheFilesRanges)
{
    // The two cells of the worked example, entered out of file order, and
    // cells on and beyond every edge of the two files' ranges.
    psd_map_set(54, 2048, 5);   // beyond the matrix, in the triple file
    psd_map_set(256, 100, 2);
    psd_map_set(299, 299, 7);   // last cell of the matrix
    psd_map_set(300, 100, 9);   // row 300: in neither file
    psd_map_set(4095, 5, 11);   // in neither file
    psd_map_set(10, 3999, 3);   // last triple column
    psd_map_set(10, 4000, 4);   // beyond the triple file
    psd_map_set(3, 100, -6);    // a count below 0 is written as it stands
    psd_map_set(299, 0, 1);
    capture_console();
    write_both(16, 2);
    Console c = take_console();

    EXPECT_EQ(read_file(TRIPLES_16_2), std::string(TRIPLE_HEADER) +
                                           "0   299   1\r\n"
                                           "100   3   -6\r\n"
                                           "100   256   2\r\n"
                                           "299   299   7\r\n"
                                           "2048   54   5\r\n"
                                           "3999   10   3\r\n");
    EXPECT_EQ(c.out, "Pocet ulozenych pulsu: 12\n");  // 1 - 6 + 2 + 7 + 5 + 3
    EXPECT_EQ(c.err, "");

    const std::string matrix = read_file(MATRIX_16_2);
    EXPECT_EQ(matrix, dense_matrix_text());
    // Line 100 holds 2 at position 256, -6 at position 3, 0 elsewhere.
    std::istringstream lines(matrix);
    std::string line;
    for (int i = 0; i <= 100; i++)
        std::getline(lines, line);
    std::string expected;
    for (int r = 0; r < 300; r++)
        expected += r == 256 ? "2 " : r == 3 ? "-6 " : "0 ";
    EXPECT_EQ(line, expected);
}

TEST_F(MapFilesTest, ListedWalkEqualsFullWalk)
{
    // A map with cells listed twice (cleared, then set again) and cells
    // whose count went back to 0: the writer that follows the occupied list
    // must give the bytes of the walk over every cell.
    unsigned seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int i = 0; i < 5000; i++)
        psd_map_set(static_cast<int>(next() % 320), static_cast<int>(next() % 4096), static_cast<int>(next() % 5));
    psd_map_set(17, 40, 0);
    psd_map_set(17, 40, 8);
    // A crowded column, entered from the bottom row up, with cells listed
    // twice: its rows must still come out in order, each once.
    for (int r = 299; r >= 0; r -= 3)
        psd_map_set(r, 7, 1 + r % 4);
    for (int r = 152; r < 200; r += 3) {  // rows already set above
        psd_map_set(r, 7, 0);
        psd_map_set(r, 7, 9);
    }
    ASSERT_EQ(app.psd_occupied_overflow, 0);
    capture_console();
    write_both(16, 2);
    Console listed = take_console();
    const std::string listed_triples = read_file(TRIPLES_16_2);
    const std::string listed_matrix = read_file(MATRIX_16_2);

    app.psd_occupied_overflow = 1;  // as if the list had run out of room
    capture_console();
    write_both(16, 2);
    Console walked = take_console();
    EXPECT_EQ(read_file(TRIPLES_16_2), listed_triples);
    EXPECT_EQ(read_file(MATRIX_16_2), listed_matrix);
    EXPECT_EQ(walked.out, listed.out);
    EXPECT_EQ(listed_matrix, dense_matrix_text());
}

TEST_F(MapFilesTest, MissingOutputFullStillWritesTheTripleFile)
{
    psd_map_set(54, 2048, 5);
    std::filesystem::remove("output_full");
    capture_console();
    write_both(16, 2);
    Console c = take_console();
    EXPECT_EQ(c.err, "Can't open output file!\n");
    EXPECT_EQ(c.out, "Pocet ulozenych pulsu: 5\n");
    EXPECT_EQ(read_file(TRIPLES_16_2), std::string(TRIPLE_HEADER) + "2048   54   5\r\n");
}

TEST_F(MapFilesTest, MissingOutputGivesTheTripleWritersOwnTextAndNoTotal)
{
    psd_map_set(54, 2048, 5);
    std::filesystem::remove("output");
    capture_console();
    write_both(16, 2);
    Console c = take_console();
    EXPECT_EQ(c.err, "Can't open input file!\n");
    EXPECT_EQ(c.out, "");
    EXPECT_TRUE(std::filesystem::exists(MATRIX_16_2));
}

TEST_F(MapFilesTest, FullDiskIsReportedAndTheTotalIsNotPrinted)
{
    psd_map_set(54, 2048, 5);
    ASSERT_EQ(::symlink("/dev/full", MATRIX_16_2), 0);
    ASSERT_EQ(::symlink("/dev/full", TRIPLES_16_2), 0);
    capture_console();
    write_both(16, 2);
    Console c = take_console();
    EXPECT_EQ(c.out, "");
    EXPECT_NE(c.err.find("Can't write output file output_full/interpolace__16_2.csv!"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("Can't write output file output/interpolace__16__2_c.csv!"), std::string::npos) << c.err;
}

TEST_F(MapFilesTest, NamesCarryTheSettingsAndAreNeverCut)
{
    const struct {
        int offset, multiplier;
        const char* matrix;
        const char* triples;
    } cases[] = {
        {16, 2, "output_full/interpolace__16_2.csv", "output/interpolace__16__2_c.csv"},
        {17, 2, "output_full/interpolace__17_2.csv", "output/interpolace__17__2_c.csv"},
        {1005, 16, "output_full/interpolace__1005_16.csv", "output/interpolace__1005__16_c.csv"},
        // 12 characters of numbers: too long for the 40-byte buffer.
        {123456789, 100, "output_full/interpolace__123456789_100.csv", "output/interpolace__123456789__100_c.csv"},
        {INT_MIN, INT_MIN, "output_full/interpolace__-2147483648_-2147483648.csv",
         "output/interpolace__-2147483648__-2147483648_c.csv"},
    };
    for (const auto& c : cases) {
        capture_console();
        write_both(c.offset, c.multiplier);
        take_console();
        EXPECT_TRUE(std::filesystem::exists(c.matrix)) << c.matrix;
        EXPECT_EQ(read_file(c.triples), TRIPLE_HEADER) << c.triples;
    }
    int files = 0;
    for (const char* dir : {"output", "output_full"})
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
            files++;
    EXPECT_EQ(files, 10);  // no cut name left a stray file
}

// One pulse given its samples 0..9; the rest stay 0.
void set_pulse(int k, std::initializer_list<float> head)
{
    int j = 0;
    for (float v : head)
        app.PulseStore[k * SAMPLES_PER_PULSE + j++] = v;
}

TEST_F(MapFilesTest, AnalysisRunWritesBothFilesAndClearsCellZero)
{
    // Pulse 0 is the worked example (offset 2: cell [54][2048]); pulses 1..3
    // copy it; 4 has a ratio of 0 and a tiny maximum (cell [0][0]); the rest
    // are all zero and land in [0][0] as well.
    for (int k = 0; k < 4; k++)
        set_pulse(k, {0.0f, 0.2f, 0.8f, 1.0f, 0.6f, 0.4f, 0.2f, 0.1f, 0.0f, -0.05f});
    set_pulse(4, {0.0003f});
    app.measurement_range = 2.0f;
    capture_console();
    analyze_pulses(2, 2);
    Console c = take_console();
    EXPECT_EQ(c.out,
              "zpracovani_integrace\n"
              "Maximum pro vsechny vlny: 1.000000\r\n"
              "Pocet ulozenych pulsu: 4\n"
              "Pocet vadnych pulsu: 0\n");
    EXPECT_EQ(app.psd_map[0][0], 0);
    EXPECT_EQ(read_file("output/interpolace__2__2_c.csv"), std::string(TRIPLE_HEADER) + "2048   54   4\r\n");
    const std::string matrix = read_file("output_full/interpolace__2_2.csv");
    EXPECT_EQ(matrix.substr(0, 2), "0 ");
    EXPECT_EQ(matrix, dense_matrix_text());
}

// ---------------------------------------------------------------------------
// The realistic sample set, made once for the suite by the sample maker.

class SampleRunTest : public TremolaTest {
protected:
    static void SetUpTestSuite()
    {
        const std::string maker = sample_maker_path();
        if (maker.empty())
            return;
        sample_dir = std::filesystem::temp_directory_path() / ("tremola-sample-" + std::to_string(::getpid()));
        std::filesystem::remove_all(sample_dir);
        const std::string command =
            "\"" + maker + "\" --files 200 --cache --no-records --out \"" + sample_dir.string() + "\" >/dev/null";
        made = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        std::filesystem::remove_all(sample_dir, ec);
    }
    void SetUp() override
    {
        TremolaTest::SetUp();
        if (!made)
            GTEST_SKIP() << "sample maker not available (TREMOLA_SAMPLE_MAKER)";
        std::filesystem::create_symlink(sample_dir / "data/_data_200.awd", "data/_data_200.awd");
        app.measurement_range = 2.0f;
        capture_console();
        ASSERT_EQ(load_pulse_cache(), 1);
        take_console();
    }
    static std::filesystem::path sample_dir;
    static bool made;
};
std::filesystem::path SampleRunTest::sample_dir;
bool SampleRunTest::made = false;

struct Triple {
    int column, row, count;
};

std::vector<Triple> parse_triples(const std::string& text, std::string* header)
{
    std::vector<Triple> out;
    std::istringstream in(text);
    std::string line;
    for (int i = 0; i < 3 && std::getline(in, line); i++)
        *header += line + "\n";
    while (std::getline(in, line)) {
        Triple t{};
        char cr = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%d   %d   %d%c", &t.column, &t.row, &t.count, &cr), 4) << line;
        EXPECT_EQ(cr, '\r');
        out.push_back(t);
    }
    return out;
}

TEST_F(SampleRunTest, MapFilesAgreeWithAnIndependentHistogram)
{
    capture_console();
    analyze_pulses(16, 2);
    Console c = take_console();

    // The map recomputed from the per-pulse results with plain arithmetic,
    // as a sorted (column, row) -> count table of the triple file's range.
    std::map<std::pair<int, int>, int> cells;
    int good_in_range = 0;
    for (int k = 0; k < PULSE_COUNT; k++) {
        const float max = app.pulse_max[k];
        if (!(max < 1.8f))
            continue;
        const double column = std::trunc(4096.0 / 2.0 * max);
        const double row = std::trunc(static_cast<double>(app.pulse_ratio[k]));
        if (row < 0 || row >= 300 || column < 0 || column >= 4000 || (row == 0 && column == 0))
            continue;
        cells[{static_cast<int>(column), static_cast<int>(row)}]++;
        good_in_range++;
    }
    ASSERT_GT(cells.size(), 1000u) << "the sample set should spread over many cells";

    std::string header;
    const std::vector<Triple> triples = parse_triples(read_file(TRIPLES_16_2), &header);
    EXPECT_EQ(header, "XRANGE=4000\r\nYRANGE=300\r\n[DATA]\r\n");
    ASSERT_EQ(triples.size(), cells.size());
    long long sum = 0;
    auto expected = cells.begin();
    for (const Triple& t : triples) {
        EXPECT_EQ(t.column, expected->first.first);
        EXPECT_EQ(t.row, expected->first.second);
        EXPECT_EQ(t.count, expected->second);
        sum += t.count;
        ++expected;
    }
    EXPECT_EQ(sum, good_in_range);
    EXPECT_NE(c.out.find("Pocet ulozenych pulsu: " + std::to_string(sum) + "\n"), std::string::npos) << c.out;

    // The matrix file: 300 lines of 300 "%d " values, equal to the triple
    // file's cells where the two overlap and 0 elsewhere.
    std::istringstream matrix(read_file(MATRIX_16_2));
    std::string line;
    int lines = 0;
    while (std::getline(matrix, line)) {
        ASSERT_LT(lines, 300);
        std::istringstream values(line);
        for (int r = 0; r < 300; r++) {
            int v = -1;
            values >> v;
            auto it = cells.find({lines, r});
            EXPECT_EQ(v, it == cells.end() ? 0 : it->second) << "column " << lines << " row " << r;
        }
        EXPECT_EQ(line.size() >= 2 ? line.substr(line.size() - 2) : line, "0 ");
        lines++;
    }
    EXPECT_EQ(lines, 300);
}

TEST_F(SampleRunTest, NoCellOutsideTheOccupiedListHoldsACount)
{
    // The fast writers and the next run's clearing rely on the list: walk
    // every cell once and find each nonzero one in it.
    capture_console();
    analyze_pulses(16, 2);
    analyze_pulses(0, 16);  // a second run must leave nothing of the first
    take_console();
    ASSERT_EQ(app.psd_occupied_overflow, 0);
    std::vector<char> listed(static_cast<std::size_t>(PSD_MAP_SIZE) * PSD_MAP_SIZE, 0);
    for (int i = 0; i < app.psd_occupied_count; i++)
        listed[static_cast<std::size_t>(app.psd_occupied[i])] = 1;
    const int* cell = &app.psd_map[0][0];
    long long total = 0;
    int unlisted = 0;
    for (std::size_t i = 0; i < listed.size(); i++) {
        total += cell[i];
        if (cell[i] != 0 && !listed[i])
            unlisted++;
    }
    EXPECT_EQ(unlisted, 0);
    EXPECT_EQ(app.psd_map[0][0], 0);
    EXPECT_GT(total, 10000);
}

}  // namespace
