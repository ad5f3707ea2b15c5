// Start-up: the measurement range from the command line, and the console of
// a start from the cache in order.
#include <string>
#include <vector>

#include "core/app_state.h"
#include "app/startup.h"
#include "support/test_support.h"

namespace {

class StartupTest : public TremolaTest {};

TEST_F(StartupTest, MeasurementRangeFromTheCommandLine)
{
    struct Case {
        std::vector<std::string> args;  // after the program's name
        bool accepted;
        float range;
    };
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
        {{""}, false, 0.0f},
        {{"\xc3\xa9"}, false, 0.0f},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        std::string name = "tremola";
        argv.push_back(name.data());
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        float range = -1.0f;
        capture_console();
        bool ok = parse_measurement_range(static_cast<int>(args.size() + 1), argv.data(), &range);
        Console out = take_console();
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(ok, c.accepted) << shown;
        if (c.accepted) {
            EXPECT_EQ(range, c.range) << shown;
            EXPECT_EQ(out.err, "");
        } else {
            EXPECT_NE(out.err.find("give one digit from 1 to 9"), std::string::npos) << out.err;
        }
    }
}

TEST_F(StartupTest, StartFromTheCachePrintsEveryLineInOrder)
{
    std::string text;
    for (int i = 0; i < SAMPLE_COUNT; i++)
        text += (i % SAMPLES_PER_PULSE == 3) ? "-50000\n" : "0\n";  // 0.5 V at sample 3
    write_file("data/_data_200.awd", text);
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

}  // namespace
