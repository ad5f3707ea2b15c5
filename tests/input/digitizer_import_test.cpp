// The digitizer record import on small record files made here: placement by
// counting, line classes and 149-byte pieces, time stamps and the console
// lines, the smoothing, and the inputs that must not break it. Last, the
// sample data set imported, saved as a cache and loaded back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "input/digitizer_import.h"
#include "input/pulse_cache.h"
#include "support/test_support.h"

namespace {

constexpr std::uint64_t PS_PER_MS = 1000000000;

std::string record_name(int n)
{
    return "data/DC440 Ch1_" + std::to_string(n) + ".awd";
}

// Joins lines with the given line end after each.
std::string join(const std::vector<std::string>& lines, const std::string& eol = "\n")
{
    std::string s;
    for (const std::string& l : lines)
        s += l + eol;
    return s;
}

// "# high,low" lines for the given time values.
std::vector<std::string> stamp_lines(const std::vector<std::uint64_t>& times)
{
    std::vector<std::string> lines;
    for (std::uint64_t t : times)
        lines.push_back("# " + std::to_string(t >> 32) + "," + std::to_string(t & 0xFFFFFFFFu));
    return lines;
}

std::vector<std::uint64_t> evenly(int count, std::uint64_t start, std::uint64_t step)
{
    std::vector<std::uint64_t> t;
    for (int i = 0; i < count; i++)
        t.push_back(start + step * static_cast<std::uint64_t>(i));
    return t;
}

const std::string SECTION = "# Segments: 100, samples: 83";

// Sample line texts in the digitizer's form and the numbers they hold.
struct Samples {
    std::vector<std::string> lines;
    std::vector<float> values;
};

Samples sample_lines(int count, int seed)
{
    Samples s;
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::uniform_real_distribution<double> volts(-1.9, 0.05);
    char text[32];
    for (int i = 0; i < count; i++) {
        std::snprintf(text, sizeof text, "%.6f", volts(rng));
        s.lines.push_back(text);
        s.values.push_back(std::strtof(text, nullptr));
    }
    return s;
}

Console run_import()
{
    capture_console();
    import_digitizer_files();
    return take_console();
}

std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// What the import must leave in the 100 pulses of file n when its sample
// lines held `values` in this order: each negated, placed by counting, then
// smoothed the plain way. Compared bit for bit, so -0.0 and +0.0 differ.
void expect_file_pulses(int n, const std::vector<float>& values)
{
    std::vector<float> raw(PULSES_PER_FILE * SAMPLES_PER_PULSE, 0.0f);
    for (std::size_t k = 0; k < values.size() && k < PULSES_PER_FILE * SAMPLES_PER_SEGMENT; k++)
        raw[(k / SAMPLES_PER_SEGMENT) * SAMPLES_PER_PULSE + k % SAMPLES_PER_SEGMENT] = -values[k];
    for (int p = 0; p < PULSES_PER_FILE; p++) {
        const float* r = &raw[p * SAMPLES_PER_PULSE];
        for (int j = 0; j < SAMPLES_PER_PULSE; j++) {
            float want = r[j];
            if (j >= 2 && j <= 97)
                want = static_cast<float>(((double)r[j - 1] + r[j] + r[j + 1]) / 3.0);
            const float got = app.PulseStore[((n - 1) * PULSES_PER_FILE + p) * SAMPLES_PER_PULSE + j];
            ASSERT_EQ(bits(got), bits(want)) << "file " << n << " pulse " << p << " slot " << j
                                             << ": " << got << " instead of " << want;
        }
    }
}

// Every pulse outside the given file is still all +0.
void expect_other_pulses_zero(int n)
{
    for (int i = 0; i < SAMPLE_COUNT; i++) {
        if (i / (PULSES_PER_FILE * SAMPLES_PER_PULSE) == n - 1)
            continue;
        ASSERT_EQ(bits(app.PulseStore[i]), 0u) << "element " << i;
    }
}

// The value printed on a console line that starts with `label`.
std::string line_value(const std::string& out, const std::string& label)
{
    const std::size_t at = out.find(label);
    if (at == std::string::npos)
        return "(no line)";
    const std::size_t start = at + label.size();
    return out.substr(start, out.find_first_of(" \r\n", start) - start);
}

std::size_t longest_line(const std::string& text)
{
    std::size_t longest = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); i++)
        if (i == text.size() || text[i] == '\n') {
            longest = std::max(longest, i - start);
            start = i + 1;
        }
    return longest;
}

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

class DigitizerImportTest : public TremolaTest {};

}  // namespace

TEST_F(DigitizerImportTest, FullFileFillsItsHundredPulsesAndSumsItsSpan)
{
    // 100 stamps: the 99th ends the span, the 100th (far later) has no effect.
    std::vector<std::uint64_t> times = evenly(99, 5'000'000'000'000ULL, 100'000'000'000ULL);
    times.push_back(900'000'000'000'000ULL);
    const Samples s = sample_lines(PULSES_PER_FILE * SAMPLES_PER_SEGMENT, 1);
    std::vector<std::string> lines = {"#DC440 digitizer record", SECTION};
    for (const std::string& l : stamp_lines(times))
        lines.push_back(l);
    lines.insert(lines.end(), s.lines.begin(), s.lines.end());
    write_file(record_name(3), join(lines, "\r\n"));

    const Console c = run_import();
    expect_file_pulses(3, s.values);
    expect_other_pulses_zero(3);
    // 98 steps of 100 ms.
    EXPECT_NE(c.out.find("Soucet: 9800 ms\nPrumer: 0 ns\nCetnost: 0 imp/s\n"
                         "Min: 999999999999999999 ps\nCelkovy pocet nactenych souboru: 1\n"),
              std::string::npos)
        << c.out;
    EXPECT_EQ(c.err.find("Warning"), std::string::npos) << c.err;
}

TEST_F(DigitizerImportTest, TimeStampLinesGiveTheSpan)
{
    // Each case is one file: a section line, then these header lines. The
    // span (last - first) / 10^9 is the "Soucet" line.
    struct Case {
        const char* what;
        std::vector<std::string> stamps;
        std::uint64_t span_ms;
    };
    const std::uint64_t max = UINT64_MAX;
    const Case cases[] = {
        {"1 and 5 make 2^32 + 5 = 4294967301", {"# 0,0", "# 1,5"}, 4294967301ULL / PS_PER_MS},
        {"the first number is the high half", {"# 0,0", "# 1000000,5"}, 4294967296000005ULL / PS_PER_MS},
        {"a later stamp below the first wraps around", {"# 5,0", "# 3,0"}, (0 - (2ULL << 32)) / PS_PER_MS},
        {"a low half beyond 32 bits wraps the sum", {"# 0,0", "# 1,18446744073709551615"},
         ((1ULL << 32) + max) / PS_PER_MS},
        {"a minus negates modulo 2^64", {"# 0,0", "# 0,-1000000000"}, (0 - 1000000000ULL) / PS_PER_MS},
        {"white space, CR and any byte 1", {"#70,0", "#\t 0 ,\t7000000000\r"}, 7},
        {"a number without digits keeps its value", {"# 2,0", "# x,3000000000"}, 3},
        {"a line without a comma keeps the low number", {"# 0,5000000000", "# 7"},
         (7ULL << 32) / PS_PER_MS},
        {"a number text longer than 19 bytes is read whole", {"# 0,0", "# 0,000000000000000000005000000000"}, 5},
        {"a number beyond 2^64 saturates", {"# 0,0", "# 0,99999999999999999999999"}, max / PS_PER_MS},
        {"a line shorter than its numbers", {"# 0,9000000000", "#", "# 0,0"}, (0 - 9000000000ULL) / PS_PER_MS},
        {"a section line inside the run is read as a stamp, then restarts",
         {"# 0,0", "#1Se,4000000000", "# 0", "# 0,9000000000"}, 5},
        {"a zero byte ends the line: no section line hides behind it",
         {"# 0,0", std::string("#\0Se", 4), "# 0,2000000000"}, 2},
        {"sample lines between stamps do not count", {"# 0,0", "-0.5", "# 0,2000000000"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_app_state();
        std::vector<std::string> lines = {SECTION};
        lines.insert(lines.end(), c.stamps.begin(), c.stamps.end());
        write_file(record_name(1), join(lines));
        const Console out = run_import();
        const std::uint64_t span = c.span_ms;
        EXPECT_EQ(line_value(out.out, "Soucet: "), std::to_string(span));
        EXPECT_EQ(line_value(out.out, "Prumer: "), std::to_string(span / PULSE_COUNT));
    }
}

TEST_F(DigitizerImportTest, LastStampLineWithoutLineEndIsRead)
{
    write_file(record_name(1), SECTION + "\n# 0,0\n# 0,9000000000");
    EXPECT_EQ(line_value(run_import().out, "Soucet: "), "9");
}

TEST_F(DigitizerImportTest, HeadersBeforeTheSectionLineAndFilesWithoutStampsAddNothing)
{
    // File 1: stamp-like headers before its section line; only the two after it count.
    write_file(record_name(1), join({"# 0,0", "# 100000,0", "-0.25", SECTION, "# 0,0", "-0.5",
                                     "# 0,2000000000"}));
    // File 2: stamps but no section line. File 3: a section line, no stamps.
    // Neither may add file 1's span again.
    write_file(record_name(2), join({"# 0,0", "# 0,50000000000", "-1"}));
    write_file(record_name(3), join({SECTION, "-1"}));
    const Console c = run_import();
    EXPECT_EQ(line_value(c.out, "Soucet: "), "2");
    EXPECT_EQ(line_value(c.out, "Celkovy pocet nactenych souboru: "), "3");
    expect_file_pulses(1, {-0.25f, -0.5f});
}

TEST_F(DigitizerImportTest, SampleLinesArePlacedByCounting)
{
    // Each case is file 1's text after a section line and two stamps; the
    // numbers are what the sample lines read, in the order they are placed.
    struct Case {
        const char* what;
        std::string text;
        std::vector<float> values;
        std::string warning = "";  // besides the one for a short file
    };
    const Samples s200 = sample_lines(200, 2);
    std::string long_sample = "-1.5" + std::string(160, ' ') + "\n";  // piece 2 starts with a space
    std::string long_header = "#" + std::string(148, 'x') + "-2.5\n";  // piece 2 is "-2.5\n"
    std::string exact_149 = "-3" + std::string(146, ' ') + "\n";       // arrives whole
    std::string exact_150 = "-3" + std::string(147, ' ') + "\n";       // piece 2 is "\n"
    std::string digits_150 = "-4." + std::string(146, '1') + "\n";     // piece 2 is "\n" too
    const Case cases[] = {
        {"200 lines fill slots 0-82, 0-82 and 0-33", join(s200.lines), s200.values},
        {"an empty line repeats the previous value", "-1\n\n-2\n", {-1, -1, -2}},
        {"a CR LF alone repeats it too", "-1\r\n\r\n-2\r\n", {-1, -1, -2}},
        {"text without a number repeats it", "-1\nabc\n\t\n-\n.\n-2\n", {-1, -1, -1, -1, -1, -2}},
        {"a sample with a leading space is a header line", "-1\n -5\n-2\n", {-1, -2}},
        {"before any number the repeated value is 0", "\n-3\n", {0, -3}},
        {"the forms of %f scanning", "\t-1.25\n+2.5\n1e-3\n-0x1p-2\n7,5\n0\n-0\n",
         {-1.25f, 2.5f, 1e-3f, -0.25f, 7, 0, -0.0f},
         "Warning: data/DC440 Ch1_1.awd holds 1 sample lines with text after their number (a decimal comma?);"
         " only the number before it was read.\n"},
        {"a zero byte ends the line's text", std::string("-7\0" "9\n\0" "-9\n-8\n", 12), {-7, -7, -8},
         "Warning: data/DC440 Ch1_1.awd holds 2 bytes that are not text (a binary file?); read as text, it gave 3"
         " of the 8300 sample lines its 100 pulses need.\n"},
        {"a long sample line: its second piece is a header", long_sample + "-2\n", {-1.5f, -2}},
        {"a long header line: its second piece is a sample", long_header, {-2.5f}},
        {"149 bytes arrive whole", exact_149 + "-1\n", {-3, -1}},
        {"150 bytes arrive in two pieces", exact_150 + "-1\n", {-3, -3, -1}},
        {"a long number is cut after 149 bytes", digits_150,
         {std::strtof(digits_150.substr(0, 149).c_str(), nullptr),
          std::strtof(digits_150.substr(0, 149).c_str(), nullptr)}},
        {"the last line needs no line end", "-1\n-2", {-1, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_app_state();
        for (const char* eol : {"\n", "\r\n"}) {
            SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
            reset_app_state();
            std::string text = c.text;
            if (eol[0] == '\r') {  // the same file with CR LF line ends
                std::string crlf;
                for (char ch : text)
                    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
                text = crlf;
                if (longest_line(c.text) > 140 || c.text.find('\r') != std::string::npos)
                    continue;  // the pieces would fall elsewhere
            }
            write_file(record_name(1), join({SECTION, "# 0,0", "# 0,1"}, eol) + text);
            const Console out = run_import();
            expect_file_pulses(1, c.values);
            expect_other_pulses_zero(1);
            // Short files say so; the cases below say what else they hold.
            std::string err = out.err;
            const std::string fewer = "Warning: data/DC440 Ch1_1.awd holds " + std::to_string(c.values.size()) +
                                      " sample lines, fewer than the 8300 its 100 pulses need; the rest of its"
                                      " pulses stays zero.\n";
            if (c.warning.find("binary") == std::string::npos) {
                ASSERT_NE(err.find(fewer), std::string::npos) << err;
                err.erase(err.find(fewer), fewer.size());
            }
            err = without_missing_file_lines(err);  // files 2..200
            EXPECT_EQ(err, c.warning);
        }
    }
}

TEST_F(DigitizerImportTest, SampleLinesBeyondTheFilesRoomAreDroppedWithAWarning)
{
    // File 1 has 5 lines too many, file 200 (the end of PulseStore) 100.
    const Samples s1 = sample_lines(8305, 3);
    const Samples s200 = sample_lines(8400, 4);
    write_file(record_name(1), join(s1.lines));
    write_file(record_name(200), join(s200.lines));
    const Console c = run_import();
    expect_file_pulses(1, s1.values);
    expect_file_pulses(200, s200.values);
    for (int i = PULSES_PER_FILE * SAMPLES_PER_PULSE; i < 2 * PULSES_PER_FILE * SAMPLES_PER_PULSE; i++)
        ASSERT_EQ(bits(app.PulseStore[i]), 0u) << "file 2's pulses, element " << i;
    EXPECT_EQ(c.err.find("Warning: data/DC440 Ch1_1.awd holds 5 sample lines beyond the 8300"),
              c.err.find("Warning"))
        << c.err;
    EXPECT_NE(c.err.find("Warning: data/DC440 Ch1_200.awd holds 100 sample lines beyond the 8300"),
              std::string::npos)
        << c.err;
    EXPECT_EQ(count_of(c.err, "Warning"), 2) << c.err;
}

TEST_F(DigitizerImportTest, File200PrintsLastAndMeasuringTimeAtIts99thStamp)
{
    // File 1 spans 3000 ms and file 200 5 ms: "Cas mereni" holds files 1..199.
    write_file(record_name(1), join({SECTION, "# 0,0", "# 0,3000000000000"}));
    struct Case {
        const char* what;
        int stamps;
        int times_printed;
    };
    const Case cases[] = {{"98 stamps", 98, 0}, {"99 stamps", 99, 1}, {"150 stamps", 150, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_app_state();
        std::vector<std::string> lines = {"#DC440 digitizer record", SECTION};
        for (const std::string& l : stamp_lines(evenly(c.stamps, 7'000'000'000'000ULL, 50'000'000ULL)))
            lines.push_back(l);
        lines.push_back("-0.5");
        write_file(record_name(200), join(lines, "\r\n"));
        const Console out = run_import();
        EXPECT_EQ(count_of(out.out, "Last: "), c.times_printed);
        EXPECT_EQ(count_of(out.out, "Cas mereni: "), c.times_printed);
        if (c.times_printed == 0)
            continue;
        // The 99th stamp is 7000 s + 98 * 50 us; the total of file 1 is 3000 ms.
        const std::string expected = "Zpracovavany soubor: data/DC440 Ch1_200.awd\n"
                                     "Last: 7004 ms\r\nCas mereni: 3 s\r\nSoucet: ";
        EXPECT_NE(out.out.find(expected), std::string::npos) << out.out;
    }
}

TEST_F(DigitizerImportTest, SmoothingGivesTheThreePointMeanOfRawNeighbours)
{
    // A pulse of 83 equal samples a: a in slots 0-81, 2a/3 in 82, a/3 in 83,
    // 0 beyond. 0.3 is not exact in binary, so the double sum shows.
    write_file(record_name(1), join(std::vector<std::string>(83, "-0.3")) + join(std::vector<std::string>(83, "0")));
    run_import();
    const float a = 0.3f;
    const float* p = &app.PulseStore[0];
    for (int j = 0; j <= 81; j++)
        ASSERT_EQ(p[j], static_cast<float>(((double)a + a + a) / 3.0)) << j;
    EXPECT_EQ(p[0], a);
    EXPECT_EQ(p[82], static_cast<float>(((double)a + a + 0.0f) / 3.0));
    EXPECT_EQ(p[83], static_cast<float>((double)a / 3.0));
    for (int j = 84; j < SAMPLES_PER_PULSE; j++)
        EXPECT_EQ(bits(p[j]), 0u) << j;
    // The second pulse read "0" everywhere: -0.0 stays -0.0 in the mean,
    // but slot 83 mixes in the untouched +0.
    const float* q = &app.PulseStore[SAMPLES_PER_PULSE];
    EXPECT_TRUE(std::signbit(q[1]));
    EXPECT_TRUE(std::signbit(q[50]));
    EXPECT_FALSE(std::signbit(q[83]));
}

TEST_F(DigitizerImportTest, NoFileAtAllPrintsEveryNameAndAZeroSummary)
{
    const Console c = run_import();
    std::string out;
    std::string err;
    for (int n = 1; n <= FILE_COUNT; n++) {
        out += "Zpracovavany soubor: " + record_name(n) + "\n";
        err += " Can't open input file!\n";
    }
    out += "Soucet: 0 ms\nPrumer: 0 ns\nCetnost: 0 imp/s\nMin: 999999999999999999 ps\n"
           "Celkovy pocet nactenych souboru: 0\n";
    // After the per-file lines, one line sums them up.
    err += "200 of the 200 record files could not be opened (the first: data/DC440 Ch1_1.awd, "
           "No such file or directory); their pulses are 0.\n";
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.err, err);
    for (int i = 0; i < SAMPLE_COUNT; i++)
        ASSERT_EQ(bits(app.PulseStore[i]), 0u) << i;
}

TEST_F(DigitizerImportTest, DirectoriesAndGarbageAreSurvived)
{
    // File 1 is a directory; file 2 random bytes (zero bytes, long lines,
    // stray "#" and commas); file 3 a section line followed by broken stamps.
    std::filesystem::create_directory(record_name(1));
    std::mt19937 rng(99);
    std::string garbage;
    const char pool[] = "#, Se\n\r\t0123456789-+.eEx";
    for (int i = 0; i < 400000; i++)
        garbage += i % 3 == 0 ? static_cast<char>(rng() & 0xFF) : pool[rng() % (sizeof pool - 1)];
    write_file(record_name(2), garbage);
    write_file(record_name(3), SECTION + "\n#\n# ,\n#,\n" + std::string(300, ',') + "\n#" + std::string(300, '9'));
    const Console c = run_import();
    EXPECT_EQ(count_of(c.err, " Can't open input file!\n"), FILE_COUNT - 2);
    EXPECT_NE(c.err.find("198 of the 200 record files could not be opened (the first: data/DC440 Ch1_1.awd, "
                         "a folder)"),
              std::string::npos)
        << c.err;
    EXPECT_EQ(line_value(c.out, "Celkovy pocet nactenych souboru: "), "2");
    for (int i = 0; i < PULSES_PER_FILE * SAMPLES_PER_PULSE; i++)
        ASSERT_EQ(bits(app.PulseStore[i]), 0u) << "the directory's pulses, element " << i;
}

TEST_F(DigitizerImportTest, SampleSetImportsAsTheMakersCacheAndSurvivesARoundTrip)
{
    const std::string maker = sample_maker_path();
    if (maker.empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    const std::string command = "\"" + maker + "\" --out . --seed 5 --cache > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string makers_cache = read_file("data/_data_200.awd");
    std::filesystem::remove("data/_data_200.awd");

    const Console c = run_import();
    EXPECT_EQ(line_value(c.out, "Celkovy pocet nactenych souboru: "), "200");
    EXPECT_EQ(count_of(c.out, "Last: "), 1);
    EXPECT_EQ(count_of(c.out, "Cas mereni: "), 1);
    EXPECT_EQ(c.err, "");
    std::vector<float> imported(app.PulseStore, app.PulseStore + SAMPLE_COUNT);

    // The maker smooths as the import does: the saved cache is its cache, byte for byte.
    capture_console();
    save_pulse_cache();
    take_console();
    EXPECT_TRUE(read_file("data/_data_200.awd") == makers_cache) << "the saved cache differs from the maker's";

    std::fill(app.PulseStore, app.PulseStore + SAMPLE_COUNT, 0.0f);
    capture_console();
    ASSERT_EQ(load_pulse_cache(), 1);
    take_console();
    for (int i = 0; i < SAMPLE_COUNT; i++) {
        // Six decimals in units of 10 uV, and the float the reader scans into.
        const double tolerance = 1e-11 + 2e-7 * std::fabs(imported[static_cast<std::size_t>(i)]);
        ASSERT_NEAR(app.PulseStore[i], imported[static_cast<std::size_t>(i)], tolerance) << "element " << i;
    }
}
