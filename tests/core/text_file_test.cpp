// The fast number texts against printf, and the block writer's bytes and
// failure reports.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>

#include "core/text_file.h"
#include "support/test_support.h"

namespace {

// Compares put_fixed6 and put_int, which write a number's text into a caller's buffer and return
// its length, against snprintf's "%f" and "%d" on chosen and random values. It then checks the
// TextFile block writer: its bytes across many buffer flushes, and its reports on open and close.
// Last comes the result set. While a set is active, each finished file waits as name.tmp until
// result_set_commit renames them all, or result_set_abandon or a failure removes them. Outside a
// set, a finished file is renamed at once. text_file_place and text_file_temp_name serve writers
// that make their own files.
std::string printf_fixed6(double value)
{
    // The buffer is larger than NUMBER_TEXT_MAX so that snprintf cannot truncate silently. A
    // printf text longer than the bound then shows up as a mismatch.
    char buf[NUMBER_TEXT_MAX + 16];
    std::snprintf(buf, sizeof buf, "%f", value);
    return buf;
}

std::string fast_fixed6(double value)
{
    // Exactly NUMBER_TEXT_MAX bytes, so the -DBL_MAX case shows that the bound holds the longest
    // text. No terminator is written; the returned length is used instead.
    char buf[NUMBER_TEXT_MAX];
    return std::string(buf, put_fixed6(buf, value));
}

std::string fast_int(int value)
{
    // Eleven bytes is just the length of INT_MIN's text "-2147483648"; no terminator is needed.
    char buf[11];
    return std::string(buf, put_int(buf, value));
}

double with_sign_bit(double value)
{
    // copysign sets the sign bit even of a NaN, which printf prints as -nan.
    return std::copysign(value, -1.0);
}

TEST(PutFixed6, MatchesPrintfOnTrickyValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* why;
    } cases[] = {
        {0.0, "zero"},
        {-0.0, "negative zero keeps its sign: -0.000000"},
        {0.0000005, "the double below 5e-7 rounds down to 0.000000"},
        {-0.0000005, "and to -0.000000 when negative"},
        {0.0000015, "the double above 1.5e-6 rounds up to 0.000002"},
        {0.0000025, "the double below 2.5e-6 rounds down to 0.000002"},
        {0.5e-6 + 1e-22, "just above the half"},
        {1e20, "twenty-one digits"},
        {-123.4567895, "a decimal tie that the double does not hold exactly"},
        {999999.9999995, "rounding carries into a new integer digit"},
        {-0.05f, "a sample of -0.05 widened from float"},
        {0.1f, "0.1 widened from float"},
        {1.8f, "the amplitude limit widened from float"},
        {static_cast<double>(FLT_MAX), "largest float"},
        {DBL_MAX, "largest double: 309 integer digits"},
        {-DBL_MAX, "and its negative, the longest text"},
        {DBL_MIN, "smallest normal"},
        {DBL_TRUE_MIN, "smallest denormal"},
        {-DBL_TRUE_MIN, "negative denormal"},
        {static_cast<double>(FLT_TRUE_MIN), "smallest float denormal"},
        {inf, "inf"},
        {-inf, "-inf"},
        {nan, "nan"},
        {with_sign_bit(nan), "-nan: NaN with the sign bit set"},
        {-100000.0 * 0.0, "the cache reader's negative zero"},
        {2147483648.5, "beyond the int range"},
        {1.0 / 128, "0.0078125: an exact tie, rounds to the even 0.007812"},
        {3.0 / 128, "0.0234375: an exact tie, rounds up to the even 0.023438"},
        {-5.0 / 128, "a negative tie"},
        {9999999.0 / 128 + 4096.0, "a tie with an integer part"},
        {0.5e-6 * 0.9999999999, "just below half a unit: 0.000000"},
        {9999999999999.998, "just below the 1e13 boundary of the integer path"},
        {1e13, "on it"},
        {1e13 + 0.5, "above it"},
        {4503599627370495.5, "the last double with a fraction"},
        {9007199254740993.0, "beyond 2^53"},
    };
    // The reference is the C library's own %f, so put_fixed6 must reproduce its rounding of the
    // exact binary value, ties included.
    for (const auto& c : cases)
        EXPECT_EQ(fast_fixed6(c.value), printf_fixed6(c.value)) << c.why;
}

TEST(PutFixed6, MatchesPrintfOnRandomFloatsAndDoubles)
{
    // A fixed seed makes every run draw the same values; a failure prints the bits needed to
    // repeat it.
    std::mt19937_64 rng(12345);
    // ASSERT stops at the first mismatch, so a broken formatter does not print 200000 failures.
    for (int i = 0; i < 200000; i++) {
        // Any float bit pattern (samples are floats), and doubles of any
        // magnitude near the six-decimal cut.
        std::uint32_t bits = static_cast<std::uint32_t>(rng());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        ASSERT_EQ(fast_fixed6(f), printf_fixed6(f)) << "float bits " << bits;
        // rng() >> 11 keeps 53 bits, which a double holds exactly. It is then scaled by 2^0 down
        // to 2^-79.
        double d = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80));
        if (rng() & 1)
            d = -d;
        ASSERT_EQ(fast_fixed6(d), printf_fixed6(d)) << "double " << d;
        // (n + 0.5) * 1e-6 for n below 2e7 gives values up to 20 whose seventh decimal lies near
        // 5.
        double tie = (static_cast<double>(rng() % 20000000) + 0.5) * 1e-6;  // near decimal ties
        ASSERT_EQ(fast_fixed6(tie), printf_fixed6(tie)) << "tie " << tie;
        // Exact binary ties of the sixth decimal: odd multiples of 2^-7 up to 2^-20.
        double exact_tie = std::ldexp(static_cast<double>(rng() % 100000000 | 1), -7 - static_cast<int>(rng() % 14));
        ASSERT_EQ(fast_fixed6(exact_tie), printf_fixed6(exact_tie)) << "exact tie " << exact_tie;
        // Samples as the cache writer scales them.
        double scaled = static_cast<double>(f) * -100000.0;
        ASSERT_EQ(fast_fixed6(scaled), printf_fixed6(scaled)) << "scaled " << scaled;
        // Any double bit pattern.
        std::uint64_t dbits = rng();
        double any;
        std::memcpy(&any, &dbits, sizeof any);
        ASSERT_EQ(fast_fixed6(any), printf_fixed6(any)) << "double bits " << dbits;
    }
}

TEST(PutInt, MatchesPrintf)
{
    // INT_MIN is included because its magnitude does not fit in an int.
    for (int v : {0, 1, -1, 9, 10, -10, 345, 4095, 1000000, INT_MAX, INT_MIN, INT_MIN + 1}) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d", v);
        EXPECT_EQ(fast_int(v), buf);
    }
}

using TextFileTest = TremolaTest;

TEST_F(TextFileTest, WritesEveryByteAcrossManyBlocks)
{
    // More than several buffers' worth, mixing the three ways of writing, so
    // every flush boundary is crossed at a different place.
    std::string expected;
    TextFile out;
    ASSERT_TRUE(text_file_open(&out, "big.txt"));
    // Each pass writes an integer with " " and a fixed6 number with "\r\n". Every 1000th pass also
    // adds a block of 70000 to 70006 bytes.
    for (int i = 0; i < 60000; i++) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d ", i - 30000);
        expected += buf;
        // The put functions append their suffix string right after the number.
        text_file_put_int(&out, i - 30000, " ");
        std::snprintf(buf, sizeof buf, "%f\r\n", i * -0.37);
        expected += buf;
        text_file_put_fixed6(&out, i * -0.37, "\r\n");
        if (i % 1000 == 0) {
            // The letter and the length change from block to block, so a block placed or cut
            // wrongly cannot match by chance.
            std::string block(70000 + i % 7, 'a' + i % 26);  // larger than the buffer
            expected += block;
            text_file_put(&out, block.data(), block.size());
        }
    }
    EXPECT_TRUE(text_file_close(&out));
    EXPECT_EQ(read_file("big.txt"), expected);
}

// Opening into a missing folder fails without printing. Closing that TextFile afterwards returns
// false and prints nothing either.
TEST_F(TextFileTest, OpenFailureIsSilentAndCloseOfUnopenedFileIsHarmless)
{
    TextFile out;
    capture_console();
    EXPECT_FALSE(text_file_open(&out, "missing/dir/x.txt"));
    EXPECT_FALSE(text_file_close(&out));
    Console c = take_console();
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
}

TEST_F(TextFileTest, FullDiskIsReportedByClose)
{
    // Small output stays in the buffers until the close; large output fails
    // on the way. Both must be reported.
    for (std::size_t size : {std::size_t{10}, std::size_t{300000}}) {
        // full.txt links to /dev/full, which refuses every write as a full disk would. The link is
        // removed at the end of each pass so the next pass can make it again.
        ASSERT_EQ(::symlink("/dev/full", "full.txt"), 0);
        TextFile out;
        ASSERT_TRUE(text_file_open(&out, "full.txt"));
        std::string block(size, 'x');
        text_file_put(&out, block.data(), block.size());
        capture_console();
        EXPECT_FALSE(text_file_close(&out)) << size;
        Console c = take_console();
        EXPECT_NE(c.err.find("Can't write output file full.txt!"), std::string::npos) << c.err;
        ::unlink("full.txt");
    }
}

// The result set: files finished whole wait under their temporary names
// until the set is put in place or abandoned.
class ResultSetTest : public TremolaTest {
protected:
    void TearDown() override
    {
        result_set_abandon();  // a failed test leaves no set open for the next
        TremolaTest::TearDown();
    }

    // Inside an active set, the text waits under name.tmp until the commit.
    static bool write_text(const char* name, const std::string& text)
    {
        TextFile out;
        if (!text_file_open(&out, name))
            return false;
        text_file_put(&out, text.data(), text.size());
        return text_file_close(&out);
    }

    // symlink_status counts a link as existing without following it.
    static bool exists(const std::string& name)
    {
        return std::filesystem::exists(std::filesystem::symlink_status(name));
    }
};

TEST_F(ResultSetTest, FilesWaitUnderTheirTemporaryNamesUntilTheCommit)
{
    write_file("output/a.csv", "earlier a");
    write_file("output/run.json", "earlier record");
    result_set_begin();
    ASSERT_TRUE(result_set_active());
    ASSERT_TRUE(write_text("output/a.csv", "new a"));
    ASSERT_TRUE(write_text("output_full/b.csv", "new b"));
    ASSERT_TRUE(write_text("output/run.json", "new record"));
    // Until the commit the earlier bytes stay under the real name, and a name with no earlier file
    // does not exist at all.
    EXPECT_EQ(read_file("output/a.csv"), "earlier a");
    EXPECT_FALSE(exists("output_full/b.csv"));
    EXPECT_EQ(read_file("output/a.csv.tmp"), "new a");
    // Names are the targets, not the temporary names, in the order written.
    EXPECT_EQ(result_set_names(), (std::vector<std::string>{"output/a.csv", "output_full/b.csv", "output/run.json"}));
    EXPECT_FALSE(result_set_failed());

    capture_console();
    // The commit renames every waiting file onto its target and closes the set.
    EXPECT_TRUE(result_set_commit());
    EXPECT_EQ(take_console().err, "");
    EXPECT_FALSE(result_set_active());
    EXPECT_EQ(read_file("output/a.csv"), "new a");
    EXPECT_EQ(read_file("output_full/b.csv"), "new b");
    EXPECT_EQ(read_file("output/run.json"), "new record");
    for (const char* temp : {"output/a.csv.tmp", "output_full/b.csv.tmp", "output/run.json.tmp"})
        EXPECT_FALSE(exists(temp)) << temp;
    // Closed: the next file is renamed at once.
    ASSERT_TRUE(write_text("output/a.csv", "after"));
    EXPECT_EQ(read_file("output/a.csv"), "after");
}

TEST_F(ResultSetTest, AFileWrittenTwiceIsOneMemberWithItsNewestBytes)
{
    result_set_begin();
    ASSERT_TRUE(write_text("x.csv", "first"));
    ASSERT_TRUE(write_text("y.csv", "y"));
    ASSERT_TRUE(write_text("x.csv", "second"));
    // Rewriting x.csv moves it behind y.csv, so the order is that of each file's last write.
    EXPECT_EQ(result_set_names(), (std::vector<std::string>{"y.csv", "x.csv"}));
    EXPECT_TRUE(result_set_commit());
    EXPECT_EQ(read_file("x.csv"), "second");
}

TEST_F(ResultSetTest, AbandonLeavesTheEarlierFilesAndNoTemporaryFile)
{
    write_file("a.csv", "earlier a");
    result_set_begin();
    ASSERT_TRUE(write_text("a.csv", "new a"));
    ASSERT_TRUE(write_text("b.csv", "new b"));
    // Abandoning removes both temporary files. b.csv had no earlier version, so it does not
    // appear.
    result_set_abandon();
    EXPECT_FALSE(result_set_active());
    EXPECT_EQ(read_file("a.csv"), "earlier a");
    for (const char* name : {"b.csv", "a.csv.tmp", "b.csv.tmp"})
        EXPECT_FALSE(exists(name)) << name;
}

TEST_F(ResultSetTest, AFileThatFailsMakesTheWholeSetFail)
{
    struct Case {
        const char* what;
        void (*fail)();
    };
    const Case cases[] = {
        {"a full disk under a file", [] {
             // The temporary name itself links to /dev/full, so the write into full.csv.tmp fails.
             ASSERT_EQ(::symlink("/dev/full", "full.csv.tmp"), 0);
             EXPECT_FALSE(write_text("full.csv", "x"));
         }},
        {"a file that cannot be opened", [] { EXPECT_FALSE(write_text("no/such/folder/x.csv", "x")); }},
        {"a writer that gives up its file", [] {
             TextFile out;
             ASSERT_TRUE(text_file_open(&out, "given_up.csv"));
             // A discarded writer counts as a failed member of the set.
             text_file_discard(&out);
         }},
        {"a writer with a file code of its own", [] { result_set_fail(); }},
    };
    // In each case a good file is already waiting before the failure. The commit must refuse and
    // remove that one as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("a.csv", "earlier a");
        result_set_begin();
        ASSERT_TRUE(write_text("a.csv", "new a"));
        capture_console();
        c.fail();
        // Drops the failing writers' messages so they do not reach the next case.
        take_console();
        EXPECT_TRUE(result_set_failed());
        EXPECT_FALSE(result_set_commit());
        EXPECT_EQ(read_file("a.csv"), "earlier a");
        for (const char* name : {"a.csv.tmp", "full.csv.tmp", "full.csv", "given_up.csv", "given_up.csv.tmp"})
            EXPECT_FALSE(exists(name)) << name;
    }
}

TEST_F(ResultSetTest, AFailedRenameStopsTheCommitAndRemovesTheRestWithTheRecord)
{
    write_file("run.json", "earlier record");
    result_set_begin();
    ASSERT_TRUE(write_text("a.csv", "new a"));
    ASSERT_TRUE(write_text("blocked", "new b"));
    ASSERT_TRUE(write_text("c.csv", "new c"));
    ASSERT_TRUE(write_text("run.json", "new record"));
    // A folder that is not empty now holds the name: the rename over it fails.
    std::filesystem::create_directories("blocked/inside");
    capture_console();
    // Renames follow the set's order. a.csv is already in place when blocked fails, so it keeps
    // its new bytes, and everything after it is dropped.
    EXPECT_FALSE(result_set_commit());
    const Console c = take_console();
    EXPECT_NE(c.err.find("Can't write output file blocked!"), std::string::npos) << c.err;
    EXPECT_EQ(read_file("a.csv"), "new a");
    // The record of the run before is gone, and no new one names the set.
    for (const char* name : {"c.csv", "run.json", "blocked.tmp", "c.csv.tmp", "run.json.tmp"})
        EXPECT_FALSE(exists(name)) << name;
}

TEST_F(ResultSetTest, OutsideASetEveryFileIsRenamedAtOnce)
{
    EXPECT_FALSE(result_set_active());
    ASSERT_TRUE(write_text("a.csv", "a"));
    EXPECT_EQ(read_file("a.csv"), "a");
    EXPECT_EQ(result_set_names(), std::vector<std::string>{});
    write_file("made.h5.tmp", "by another writer");
    int error = -1;
    // text_file_place moves a temporary file made by another writer onto its target, setting error
    // to 0 on success.
    EXPECT_TRUE(text_file_place("made.h5.tmp", "made.h5", "made.h5", &error));
    EXPECT_EQ(read_file("made.h5"), "by another writer");
    EXPECT_EQ(error, 0);
    write_file("lost.tmp", "x");
    // When the rename fails it returns false, stores the errno value (ENOENT for a missing folder)
    // and removes the temporary file.
    EXPECT_FALSE(text_file_place("lost.tmp", "no/such/folder/lost", "lost", &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(exists("lost.tmp"));
}

TEST_F(ResultSetTest, TemporaryNamesForAnotherWriter)
{
    write_file("real.h5", "");
    ASSERT_EQ(::symlink("real.h5", "link.h5"), 0);
    std::filesystem::create_directory("folder.h5");
    std::string target, temp;
    // A new name gets itself as target and name.tmp as its temporary.
    ASSERT_TRUE(text_file_temp_name("new.h5", &target, &temp));
    EXPECT_EQ(target, "new.h5");
    EXPECT_EQ(temp, "new.h5.tmp");
    // A link resolves to its target's canonical path, so the temporary sits beside the real file
    // and the rename replaces the file, not the link.
    ASSERT_TRUE(text_file_temp_name("link.h5", &target, &temp));
    EXPECT_EQ(target, (std::filesystem::canonical(work_dir) / "real.h5").string());
    EXPECT_EQ(temp, (std::filesystem::canonical(work_dir) / "real.h5.tmp").string());
    // A folder is refused with errno EISDIR, and the device /dev/null is refused as well.
    EXPECT_FALSE(text_file_temp_name("folder.h5", &target, &temp));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(text_file_temp_name("/dev/null", &target, &temp));
}

}  // namespace
