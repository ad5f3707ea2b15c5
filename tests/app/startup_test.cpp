// Start-up: the measurement range from the command line, and the console of
// a start from the cache in order.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "app/start_notes.h"
#include "app/startup.h"
#include "support/test_support.h"

namespace {

class StartupTest : public TremolaTest {};

// Each case is run through parse_measurement_range with a fresh argv, and the test checks whether
// it was accepted, the range written and the exact stderr: a note for a long argument, or the
// wording of a refusal.
TEST_F(StartupTest, MeasurementRangeFromTheCommandLine)
{
    struct Case {
        std::vector<std::string> args;  // after the program's name
        bool accepted;
        float range;
    };
    // With exactly one argument its first character is the range, so "12" gives 1 V and "9V" gives
    // 9 V; with none, or two or more, the range is 2 V. A first character outside 1 to 9 is
    // refused, and so is the empty argument.
    const Case cases[] = {
        {{}, true, 2.0f},
        {{"7"}, true, 7.0f},
        {{"12"}, true, 1.0f},  // only the first character counts
        {{"9V"}, true, 9.0f},
        {{"5", "6"}, true, 2.0f},  // two arguments: the default
        {{"x", "y", "z"}, true, 2.0f},
        {{"0"}, false, 0.0f},  // would divide every channel by zero
        {{"x"}, false, 0.0f},
        {{"-5"}, false, 0.0f},
        {{"-o"}, false, 0.0f},  // an option mistyped: named as such
        {{"--frobnicate"}, false, 0.0f},
        {{""}, false, 0.0f},
        {{"\xc3\xa9"}, false, 0.0f},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        std::string name = "tremola";
        argv.push_back(name.data());
        // argv needs writable char pointers, and these point into the copy's strings, which live
        // until the parse returns.
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            argv.push_back(a.data());
        // The null end follows the argv convention but is not counted: {"5", "6"} is passed as 3,
        // one for the program's name.
        argv.push_back(nullptr);
        // No range the parser gives is -1, so an accepted parse that never wrote the range fails
        // the comparison.
        float range = -1.0f;
        capture_console();
        bool ok = parse_measurement_range(static_cast<int>(args.size() + 1), argv.data(), &range);
        Console out = take_console();
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(ok, c.accepted) << shown;
        if (c.accepted) {
            EXPECT_EQ(range, c.range) << shown;
            // A longer single argument is taken with a note naming the digit read.
            if (args.size() == 1 && args[0].size() > 1) {
                // The note is built from the argument itself: for "12" it ends with "1 V." and a
                // newline.
                EXPECT_EQ(out.err, "Note: the measurement range \"" + args[0] +
                                       "\" is read by its first character only: " + args[0][0] + " V.\n");
            } else {
                // Single characters, no argument, and two or more arguments all leave stderr
                // empty, so {"5", "6"} takes the default silently.
                EXPECT_EQ(out.err, "");
            }
        } else {
            EXPECT_NE(out.err.find("give one digit from 1 to 9"), std::string::npos) << out.err;
            // An argument is treated as a mistyped option when it starts with '-' and its second
            // character is no digit: "-o" and "--frobnicate" are, "-5" is refused as a range.
            const bool option = shown.size() > 1 && shown[0] == '-' && (shown[1] < '0' || shown[1] > '9');
            EXPECT_EQ(out.err.rfind(option ? "Unknown option " + shown : "Invalid measurement range", 0), 0u)
                << out.err;
        }
    }
}

// Starts a session from a written cache with a 2 V range; stdout must be exactly these lines in
// this order with their mixed endings, and stderr empty.
TEST_F(StartupTest, StartFromTheCachePrintsEveryLineInOrder)
{
    std::string text;
    for (int i = 0; i < SAMPLE_COUNT; i++)
        text += (i % SAMPLES_PER_PULSE == 3) ? "-50000\n" : "0\n";  // 0.5 V at sample 3
    write_file("data/_data_200.awd", text);
    // start_session must clear these values; the check of x1 below shows that window A was reset.
    app.selection_windows.a = {1, 2, 3, 4};
    capture_console();
    start_session(2.0f);
    Console c = take_console();
    EXPECT_EQ(c.out,
              "Nahravani dat.\r\n"
              "Soubor nacten.\r\n"
              "zpracovani_integrace\n"
              "Maximum pro vsechny vlny: 0.500000\r\n"
              "Pocet ulozenych pulsu: 20000\n"  // empty tails: row 0, column 1024
              "Pocet vadnych pulsu: 0\n"
              "Rozsah mereni: 2.00 V\r\n");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(app.integration_offset, 16);
    EXPECT_EQ(app.ratio_multiplier, 2);
    EXPECT_EQ(app.show_analysis, 1);
    EXPECT_EQ(app.selection_windows.a.x1, 0);
    EXPECT_TRUE(std::filesystem::exists("output_full/interpolace__16_2.csv"));
    EXPECT_TRUE(std::filesystem::exists("output/interpolace__16__2_c.csv"));
}

// Only a lone argument that is exactly --help, -h or --version is answered; otherwise nothing at
// all is printed.
TEST_F(StartupTest, HelpAndVersionOnlyAsTheOnlyArgument)
{
    struct Case {
        std::vector<std::string> args;
        bool answered;
        std::string out_start;
    };
    const Case cases[] = {
        {{"--help"}, true, "usage: tremola [RANGE]\n"},
        {{"-h"}, true, "usage: tremola [RANGE]\n"},
        {{"--version"}, true, std::string("tremola ") + TREMOLA_VERSION + "\n"},
        // Everything else is left to the range as before.
        {{}, false, ""},
        {{"7"}, false, ""},
        {{"--help", "5"}, false, ""},
        {{"--versions"}, false, ""},
        {{"-help"}, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "tremola");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        capture_console();
        const bool answered = window_help_or_version(static_cast<int>(args.size()), argv.data());
        const Console out = take_console();
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(answered, c.answered) << shown;
        // Only a prefix of stdout is compared; for an unanswered case the prefix is empty, and the
        // next check requires the whole of stdout to be empty.
        EXPECT_EQ(out.out.substr(0, c.out_start.size()), c.out_start) << shown;
        if (!c.answered) {
            EXPECT_EQ(out.out, "") << shown;
        }
        EXPECT_EQ(out.err, "") << shown;
    }
}

TEST_F(StartupTest, MissingFoldersAreNamedOnceOnStderr)
{
    struct Case {
        std::vector<const char*> removed;
        std::vector<const char*> named;
    };
    const Case cases[] = {
        {{}, {}},
        {{"data"}, {"data/"}},
        {{"output", "output_full"}, {"output/", "output_full/"}},
        {{"data", "output", "output_full"}, {"data/", "output/", "output_full/"}},
    };
    for (const Case& c : cases) {
        // All three folders are made again first, so a removal in one case never carries into the
        // next.
        for (const char* dir : {"data", "output", "output_full"})
            std::filesystem::create_directory(dir);
        for (const char* dir : c.removed)
            std::filesystem::remove_all(dir);
        capture_console();
        note_missing_folders();
        const Console out = take_console();
        EXPECT_EQ(out.out, "");
        if (c.named.empty()) {
            EXPECT_EQ(out.err, "");
            continue;
        }
        // A heading naming the working folder, one line per missing folder,
        // and how to make a folder to run in.
        EXPECT_EQ(out.err.rfind("Note: the current folder " + std::filesystem::current_path().string(), 0), 0u)
            << out.err;
        for (const char* folder : {"data/", "output/", "output_full/"}) {
            // A folder counts as named by "no folder", its name and a comma; it must be named
            // exactly when it was removed.
            const bool named = out.err.find(std::string("no folder ") + folder + ",") != std::string::npos;
            const bool missing = std::find(c.named.begin(), c.named.end(), std::string(folder)) != c.named.end();
            EXPECT_EQ(named, missing) << folder << " in " << out.err;
        }
        // With only data/ removed this expects 3 newlines: the heading, data/'s line and the
        // closing hint.
        EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), static_cast<long>(c.named.size()) + 2);
        EXPECT_NE(out.err.find("tremola-sample-data --out DIR"), std::string::npos);
    }
}

TEST_F(StartupTest, ACacheThatHidesRecordFilesIsNoted)
{
    std::string text;
    for (int i = 0; i < SAMPLE_COUNT; i++)
        text += "0\n";
    // An all-zero cache beside a record file in data/: the session must read the cache and say on
    // stderr that the record files were skipped.
    write_file("data/_data_200.awd", text);
    write_file("data/DC440 Ch1_57.awd", "-0.5\n");
    capture_console();
    start_session(2.0f);
    const Console c = take_console();
    // The pulses are the cache's; stdout is a start from the cache as always.
    EXPECT_EQ(c.out.rfind("Nahravani dat.\r\nSoubor nacten.\r\nzpracovani_integrace\n", 0), 0u) << c.out;
    EXPECT_EQ(c.err,
              "Note: the pulses were loaded from the cache data/_data_200.awd; the record files in data/ were "
              "not read. To import them instead, move the cache away (for example to data/_data_200.awd.old) "
              "and start again.\n");
    // The first sample of pulse 5600 holds the cache's zero, so the record file's -0.5 never
    // reached the store.
    EXPECT_EQ(app.PulseStore[5600 * SAMPLES_PER_PULSE], 0.0f);
}

}  // namespace
