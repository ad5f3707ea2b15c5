// The run's record: JSON strings for any bytes, names relative to the output
// folder, the settings; and the end of a run (run_end.h), which puts its
// result set in place with the record or leaves the run before as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/measurement_run.h"
#include "batch/run_end.h"
#include "batch/run_record.h"
#include "core/command_line.h"
#include "core/text_file.h"
#include "support/test_support.h"

namespace {

// Tests the run record: json_string escaping arbitrary bytes, name_relative_to writing paths
// relative to an output folder, the settings and description lists, and finish_run, which ends a
// run begun with result_set_begin. The fixture tests parse a fake "--offset 9" command line and
// start the record from it in SetUp. TearDown abandons any set a test left open. finish_run either
// commits the set's temporary files together with output/run.json, or removes them and leaves the
// earlier files and record untouched. It returns the exit status the run ends with, which may
// differ from the one passed in.
TEST(RunRecord, JsonStringsForAnyBytes)
{
    const struct {
        std::string bytes;
        std::string json;
        const char* why;
    } cases[] = {
        {"", "\"\"", "empty"},
        {"output/fom_scan.csv", "\"output/fom_scan.csv\"", "plain ASCII as it is"},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "quote and backslash escaped"},
        {"a/b", "\"a/b\"", "a slash needs no escape"},
        {"\n\r\t", "\"\\n\\r\\t\"", "the short escapes"},
        {std::string("\x01\x1f\b\f", 4), "\"\\u0001\\u001f\\u0008\\u000c\"", "other control characters by number"},
        {std::string("a\0b", 3), "\"a\\u0000b\"", "a zero byte"},
        {"\x7f", "\"\x7f\"", "DEL needs no escape in JSON"},
        {"m\xc4\x9b\xc5\x99" "en\xc3\xad", "\"m\xc4\x9b\xc5\x99" "en\xc3\xad\"", "valid UTF-8 kept"},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "a four-byte character kept"},
        {"m\xec\xf8", "\"m\\u00ec\\u00f8\"", "bytes that are not UTF-8: each by its number"},
        {"\xe2\x82x", "\"\\u00e2\\u0082x\"", "a cut sequence: each of its bytes"},
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"", "an encoded surrogate is not UTF-8"},
        {"\xff\"", "\"\\u00ff\\\"\"", "a stray byte before a quote"},
    };
    // EXPECT rather than ASSERT, so every wrong case is reported with its why text, not only the
    // first.
    for (const auto& c : cases)
        EXPECT_EQ(json_string(c.bytes), c.json) << c.why;
}

// The folder may be relative, end in a slash, be absolute, or meet a name holding "./". A name
// outside the folder climbs with one "../" per folder level, so x.png seen from a/b gives
// ../../x.png.
TEST(RunRecord, NamesRelativeToTheOutputFolder)
{
    // The last case mixes a relative name with an absolute folder built from the working
    // directory; both must be reduced to the same place before the relative part is taken.
    const std::string here = std::filesystem::current_path().string();
    const struct {
        const char* name;
        std::string folder;
        const char* relative;
    } cases[] = {
        {"output/run.json", ".", "output/run.json"},
        {"out/output/fom_bands.csv", "out", "output/fom_bands.csv"},
        {"out/./output_full/m.csv", "out/", "output_full/m.csv"},
        {"x.png", "out", "../x.png"},
        {"x.png", "a/b", "../../x.png"},
        {"/elsewhere/p.h5", "/elsewhere/out", "../p.h5"},
        {"out/output/p.csv", here + "/out", "output/p.csv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_relative_to(c.name, c.folder), c.relative) << c.name << " from " << c.folder;
}

class RunRecordTest : public TremolaTest {
protected:
    void SetUp() override
    {
        TremolaTest::SetUp();
        // Writable arrays, because argv is char** and a string literal cannot be passed as char*.
        char program[] = "tremola-batch";
        char offset[] = "--offset";
        char nine[] = "9";
        char* argv[] = {program, offset, nine, nullptr};
        // The count is 3 because the nullptr terminator is not counted; if parsing does not ask
        // for a run, the test stops here.
        ASSERT_EQ(parse_batch_options(3, argv, &options), BATCH_PARSE_RUN);
        // The record gets the same argv, so its command_line later reads ["tremola-batch",
        // "--offset", "9"].
        run_record_start(3, argv);
        note_run_input(window_run_input());
    }
    void TearDown() override
    {
        // Abandoning here keeps a set that a failed assertion left open from reaching the next
        // test.
        result_set_abandon();
        TremolaTest::TearDown();
    }

    // Writes through TextFile, so inside an active set the file waits under its temporary name. It
    // returns false if the open or the close fails.
    static bool write_text(const char* name, const std::string& text)
    {
        TextFile out;
        if (!text_file_open(&out, name))
            return false;
        text_file_put(&out, text.data(), text.size());
        return text_file_close(&out);
    }

    BatchOptions options;
    // A zero scan, so the tail start must come from the options alone (see run_tail_start below).
    FomScan scan{};
};

TEST_F(RunRecordTest, SettingsOfTheRun)
{
    // The second argument is the tail start: settings[1] (tail_start) must hold 9. settings[3]
    // (ratio_per_unit) must hold 256.
    const std::vector<RunSetting> settings = run_settings(options, 9);
    std::vector<std::string> names;
    for (const RunSetting& s : settings)
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"range_v", "tail_start", "ratio_multiplier", "ratio_per_unit",
                                               "fom_band_v", "method", "fit"}));
    EXPECT_EQ(settings[1].integers, std::vector<std::int64_t>{9});
    EXPECT_EQ(settings[3].integers, std::vector<std::int64_t>{256});
    // The description starts with the version, followed by the command line as given.
    const std::vector<RunSetting> description = run_description(options, 9);
    ASSERT_GE(description.size(), 2u);
    EXPECT_EQ(description[0].name, "version");
    EXPECT_EQ(description[1].texts, (std::vector<std::string>{"tremola-batch", "--offset", "9"}));
    // With a zero scan, the tail start is the --offset value, 9.
    EXPECT_EQ(run_tail_start(options, scan), 9);
}

TEST_F(RunRecordTest, ACompleteRunPutsItsFilesAndTheRecordInPlace)
{
    // A normal finish and the no-two-peaks status both commit the set and return their status
    // unchanged.
    for (const int status : {EXIT_BATCH_DONE, EXIT_NO_TWO_PEAKS}) {
        SCOPED_TRACE(status);
        result_set_begin();
        ASSERT_TRUE(write_text("output/fom_scan.csv", "table"));
        ASSERT_TRUE(write_text("picture.png", "picture"));
        capture_console();
        EXPECT_EQ(finish_run(options, scan, status), status);
        EXPECT_EQ(take_console().err, "");
        EXPECT_EQ(read_file("output/fom_scan.csv"), "table");
        const std::string record = read_file("output/run.json");
        // The record is checked piece by piece, not as a whole. The files list closes the record
        // with two-space indent and a final newline. It holds the two files written, in write
        // order, and not output/run.json itself.
        for (const std::string& part : std::vector<std::string>{"\"version\": \"" TREMOLA_VERSION "\"", "\"command_line\": [\"tremola-batch\", \"--offset\", \"9\"]",
              "\"format\": \"DC440 record files\"", "\"files_present\": 0", "\"tail_start\": 9",
              "\"exit_status\": " + std::to_string(status),
              "\"files\": [\n    \"output/fom_scan.csv\",\n    \"picture.png\"\n  ]\n}\n"})
            EXPECT_NE(record.find(part), std::string::npos) << part << " in\n" << record;
        // The record names final names only, never the temporary ones.
        EXPECT_EQ(record.find(".tmp"), std::string::npos);
    }
}

TEST_F(RunRecordTest, AFollowedMeasurementsRefreshHasNoExitStatusYet)
{
    struct Case {
        bool still_following;
        std::string said;
    };
    // A record that is still following has no status yet (null). One that stopped following
    // carries 0.
    const Case cases[] = {
        {true, "\"following\": true,\n  \"exit_status\": null,"},
        {false, "\"following\": false,\n  \"exit_status\": 0,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        result_set_begin();
        note_run_following(c.still_following);
        EXPECT_EQ(finish_run(options, scan, EXIT_BATCH_DONE), EXIT_BATCH_DONE);
        const std::string record = read_file("output/run.json");
        EXPECT_NE(record.find(c.said), std::string::npos) << record;
    }
    // A run that follows nothing says nothing of following.
    run_record_start(0, nullptr);
    result_set_begin();
    EXPECT_EQ(finish_run(options, scan, EXIT_BATCH_DONE), EXIT_BATCH_DONE);
    const std::string record = read_file("output/run.json");
    EXPECT_EQ(record.find("following"), std::string::npos) << record;
    EXPECT_NE(record.find("\"exit_status\": 0,"), std::string::npos) << record;
}

// A failed set turns even a done or no-two-peaks status into EXIT_WRITE_FAILED, with a message.
// Bad arguments and an interrupt pass through without one.
TEST_F(RunRecordTest, AFailedOrRefusedRunLeavesTheRunBefore)
{
    const struct {
        int status;
        bool fail_a_file;
        int exit_status;
        const char* message;
    } cases[] = {
        {EXIT_WRITE_FAILED, false, EXIT_WRITE_FAILED, "A result file could not be written: no result file"},
        {EXIT_BATCH_DONE, true, EXIT_WRITE_FAILED, "A result file could not be written: no result file"},
        {EXIT_NO_TWO_PEAKS, true, EXIT_WRITE_FAILED, "A result file could not be written: no result file"},
        {EXIT_BAD_ARGUMENTS, false, EXIT_BAD_ARGUMENTS, nullptr},
        {EXIT_INTERRUPTED, false, EXIT_INTERRUPTED, nullptr},  // the pass that saw Ctrl-C said so
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The earlier record and table are seeded so the test can see that they survive unchanged.
        write_file("output/run.json", "the run before");
        write_file("output/fom_scan.csv", "the table before");
        result_set_begin();
        ASSERT_TRUE(write_text("output/fom_scan.csv", "table"));
        if (c.fail_a_file)
            result_set_fail();
        capture_console();
        EXPECT_EQ(finish_run(options, scan, c.status), c.exit_status);
        const Console console = take_console();
        if (c.message != nullptr)
            EXPECT_NE(console.err.find(c.message), std::string::npos) << console.err;
        else
            EXPECT_EQ(console.err, "");
        EXPECT_EQ(read_file("output/run.json"), "the run before");
        EXPECT_EQ(read_file("output/fom_scan.csv"), "the table before");
        // Neither temporary file is left behind, and the set is closed whatever the status.
        EXPECT_FALSE(std::filesystem::exists("output/fom_scan.csv.tmp"));
        EXPECT_FALSE(std::filesystem::exists("output/run.json.tmp"));
        EXPECT_FALSE(result_set_active());
    }
}

TEST_F(RunRecordTest, ARecordThatCannotBeWrittenFailsTheRun)
{
    // Without the output folder the record cannot be opened. The map already waiting under
    // output_full is then removed too, so no part of the set is placed.
    std::filesystem::remove_all("output");
    result_set_begin();
    ASSERT_TRUE(write_text("output_full/m.csv", "map"));
    capture_console();
    EXPECT_EQ(finish_run(options, scan, EXIT_BATCH_DONE), EXIT_WRITE_FAILED);
    const Console c = take_console();
    EXPECT_NE(c.err.find("Can't open output file output/run.json!"), std::string::npos) << c.err;
    EXPECT_FALSE(std::filesystem::exists("output_full/m.csv"));
    EXPECT_FALSE(std::filesystem::exists("output_full/m.csv.tmp"));
}

}  // namespace
