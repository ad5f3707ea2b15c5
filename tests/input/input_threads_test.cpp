// The start-up readers on one thread and on two: the cache read in two
// halves and the record files read ahead on a second thread must give the
// same samples, bit for bit, and the same console lines, on the sample set
// and on damaged input around the places where the work is divided.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "input/digitizer_import.h"
#include "input/pulse_cache.h"
#include "support/test_support.h"

namespace {

class InputThreadsTest : public TremolaTest {};

struct Outcome {
    std::vector<float> samples;
    Console console;
    int status = 0;
};

// Runs a reader with PulseStore filled with a pattern first (elements no
// number reaches keep theirs), and keeps what it left.
Outcome run_reader(const std::function<int()>& reader)
{
    for (int i = 0; i < SAMPLE_COUNT; i++)
        app.PulseStore[i] = static_cast<float>(i % 977) * 0.25f;
    Outcome o;
    capture_console();
    o.status = reader();
    o.console = take_console();
    o.samples.assign(app.PulseStore, app.PulseStore + SAMPLE_COUNT);
    return o;
}

::testing::AssertionResult same_outcome(const Outcome& one, const Outcome& two)
{
    if (one.status != two.status)
        return ::testing::AssertionFailure() << "status " << one.status << " vs " << two.status;
    if (one.console.out != two.console.out)
        return ::testing::AssertionFailure() << "stdout differs:\n" << one.console.out << "\n---\n" << two.console.out;
    if (one.console.err != two.console.err)
        return ::testing::AssertionFailure() << "stderr differs:\n" << one.console.err << "\n---\n" << two.console.err;
    if (std::memcmp(one.samples.data(), two.samples.data(), one.samples.size() * sizeof(float)) != 0) {
        std::size_t i = 0;
        while (std::memcmp(&one.samples[i], &two.samples[i], sizeof(float)) == 0)
            i++;
        return ::testing::AssertionFailure() << "sample " << i << ": " << one.samples[i] << " vs " << two.samples[i];
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult cache_same_on_one_and_two_threads()
{
    const Outcome one = run_reader([] { return load_pulse_cache(1); });
    const Outcome two = run_reader([] { return load_pulse_cache(2); });
    return same_outcome(one, two);
}

::testing::AssertionResult import_same_on_one_and_two_threads()
{
    const Outcome one = run_reader([] {
        import_digitizer_files(1);
        return 0;
    });
    const Outcome two = run_reader([] {
        import_digitizer_files(2);
        return 0;
    });
    return same_outcome(one, two);
}

const char* CACHE = "data/_data_200.awd";

// `count` numbers of the writer's form, one a line.
std::string cache_lines(int from, int count)
{
    std::string s;
    char line[32];
    for (int i = from; i < from + count; i++) {
        std::snprintf(line, sizeof line, "%f\n", (i % 4001 - 2000) * 12.5);
        s += line;
    }
    return s;
}

// `count` lines of "1".
std::string ones(int count)
{
    std::string s;
    s.reserve(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; i++)
        s += "1\n";
    return s;
}

std::string record_path(int n)
{
    return "data/DC440 Ch1_" + std::to_string(n) + ".awd";
}

}  // namespace

TEST_F(InputThreadsTest, SampleSetIsTheSameOnOneAndTwoThreads)
{
    const std::string maker = sample_maker_path();
    if (maker.empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    ASSERT_EQ(std::system(("'" + maker + "' --out . --cache > /dev/null").c_str()), 0);
    EXPECT_TRUE(cache_same_on_one_and_two_threads());
    std::filesystem::remove(CACHE);
    EXPECT_TRUE(import_same_on_one_and_two_threads());
}

// Caches large enough to be read in halves, damaged before, at and after the
// middle; each loads the same on one thread and on two.
TEST_F(InputThreadsTest, DamagedCachesAreTheSameOnOneAndTwoThreads)
{
    std::filesystem::create_directory("data");
    const std::string half = cache_lines(0, 30000);  // about 330 KB
    const std::string rest = cache_lines(30000, 30000);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"short: ends after 60000 values", half + rest},
        {"text that is no number in the second half", half + rest.substr(0, 1000) + "x12\n" + rest},
        {"text that is no number in the first half", half.substr(0, 5000) + "12a\nb\n" + half + rest},
        {"no line end after the middle", half + std::string(400000, ' ') + "1.5 2.5 3.5"},
        {"only spaces between numbers", std::string(300000, ' ') + "7.25 8.5\t9e3 " + std::string(300000, ' ')},
        {"a text longer than a read block in the second half", half + std::string(70000, '1') + "\n" + rest},
        {"a text longer than a read block over the middle", std::string(70000, '5') + "\n" + rest},
        {"zero byte in the second half", half + rest.substr(0, 999) + std::string(1, '\0') + rest},
        {"carriage returns and a number cut by the file's end", half + "1.0\r\n2.0\r\n3e" },
        {"more numbers than samples, then text",
         cache_lines(0, SAMPLE_COUNT / 2) + cache_lines(7, SAMPLE_COUNT / 2 + 10) + "junk\n"},
        {"exactly the samples, then text", cache_lines(0, SAMPLE_COUNT) + "junk\n"},
        {"exactly the samples, then only white space", cache_lines(0, SAMPLE_COUNT) + " \n\t\n"},
        // Short numbers, then a long run of spaces: the first half holds
        // every sample, and only the second says whether more follows.
        {"the first half fills the store, the second holds a number",
         ones(SAMPLE_COUNT) + std::string(6000000, ' ') + "\n7\n"},
        {"the first half fills the store, the second holds only white space",
         ones(SAMPLE_COUNT) + std::string(6000000, ' ') + "\n \n"},
    };
    for (const Case& k : cases) {
        write_file(CACHE, k.bytes);
        EXPECT_TRUE(cache_same_on_one_and_two_threads()) << k.name;
    }
}

// Record files damaged where the second thread starts (file 101) and in the
// files it reads: what depends on the carry from the file before (lines
// without a number, stamps without their numbers) or passes it on (missing
// and empty files) must come out as one thread reads it.
TEST_F(InputThreadsTest, DamagedRecordFilesAreTheSameOnOneAndTwoThreads)
{
    const std::string maker = sample_maker_path();
    if (maker.empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    ASSERT_EQ(std::system(("'" + maker + "' --out . --files 200 > /dev/null").c_str()), 0);
    std::vector<std::string> originals;
    for (int n = 1; n <= FILE_COUNT; n++)
        originals.push_back(read_file(record_path(n)));
    auto restore = [&] {
        for (int n = 1; n <= FILE_COUNT; n++)
            write_file(record_path(n), originals[n - 1]);
    };
    const std::string& f101 = originals[100];
    const std::size_t first_sample = f101.find("\n-") != std::string::npos ? f101.find("\n-") + 1 : 0;
    const std::size_t section = f101.find("# Segments");
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"file 101 starts with lines without a number",
         [&] { write_file(record_path(101), f101.substr(0, first_sample) + "x\n\n?\n" + f101.substr(first_sample)); }},
        {"file 101 has stamps without numbers",
         [&] { write_file(record_path(101), f101.substr(0, section) + "# Segments\n# ,\n# 5\n" + f101.substr(section + 11)); }},
        {"files 101 to 103 missing, 104 empty, 105 with no stamp",
         [&] {
             for (int n = 101; n <= 103; n++)
                 std::filesystem::remove(record_path(n));
             write_file(record_path(104), "");
             write_file(record_path(105), "1.5\n\n2.5\n");
         }},
        {"file 150 too long, 160 binary, 170 a directory",
         [&] {
             write_file(record_path(150), originals[149] + originals[149]);
             write_file(record_path(160), std::string("\0\x01\x02 abc\n\x7f", 9) + originals[159]);
             std::filesystem::remove(record_path(170));
             std::filesystem::create_directory(record_path(170));
         }},
        {"file 200 with two runs of stamps and file 199 missing",
         [&] {
             std::filesystem::remove(record_path(199));
             const std::string& f200 = originals[199];
             write_file(record_path(200), f200 + f200);
         }},
    };
    for (const Case& k : cases) {
        restore();
        std::filesystem::remove_all(record_path(170));
        k.damage();
        EXPECT_TRUE(import_same_on_one_and_two_threads()) << k.name;
    }
}
