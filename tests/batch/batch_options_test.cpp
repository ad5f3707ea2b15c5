// The command line of tremola-batch: accepted settings with their start
// values, and every kind of refusal with its message.
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "support/test_support.h"

namespace {

struct Parsed {
    BatchParse result;
    BatchOptions options;
    Console console;
};

Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "tremola-batch");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed p{};
    capture_console();
    p.result = parse_batch_options(static_cast<int>(args.size()), argv.data(), &p.options);
    p.console = take_console();
    return p;
}

TEST(BatchOptionsTest, StartValuesWithoutArguments)
{
    const Parsed p = parse({});
    ASSERT_EQ(p.result, BATCH_PARSE_RUN);
    EXPECT_EQ(p.options.measurement_range, 2.0f);
    EXPECT_EQ(p.options.integration_offset, 16);
    EXPECT_EQ(p.options.ratio_multiplier, 2);
    EXPECT_EQ(p.options.band.min_volts, 0.1);
    EXPECT_EQ(p.options.band.max_volts, static_cast<double>(AMPLITUDE_LIMIT));
    EXPECT_EQ(p.options.scan, 0);
    EXPECT_EQ(p.options.png, 0);
    EXPECT_EQ(p.console.out + p.console.err, "");
}

TEST(BatchOptionsTest, AcceptsEverySetting)
{
    const Parsed p = parse({"5", "--multiplier", "16", "--min-volts", "0.25", "--max-volts", "1e0", "--scan", "3:40",
                            "--png", "out/pic.png"});
    ASSERT_EQ(p.result, BATCH_PARSE_RUN) << p.console.err;
    EXPECT_EQ(p.options.measurement_range, 5.0f);
    EXPECT_EQ(p.options.ratio_multiplier, 16);
    EXPECT_EQ(p.options.band.min_volts, 0.25);
    EXPECT_EQ(p.options.band.max_volts, 1.0);
    EXPECT_EQ(p.options.scan, 1);
    EXPECT_EQ(p.options.scan_from, 3);
    EXPECT_EQ(p.options.scan_to, 40);
    EXPECT_EQ(p.options.png, 1);
    EXPECT_STREQ(p.options.png_path, "out/pic.png");
    EXPECT_STREQ(p.options.fom_plot_path, "out/pic_fom.png");

    const Parsed q = parse({"--offset", "1005", "--png", "picture"});
    ASSERT_EQ(q.result, BATCH_PARSE_RUN) << q.console.err;
    EXPECT_EQ(q.options.integration_offset, 1005);
    EXPECT_STREQ(q.options.fom_plot_path, "picture_fom.png");

    EXPECT_EQ(parse({"--scan", "0:999"}).result, BATCH_PARSE_RUN);
    EXPECT_EQ(parse({"--scan", "7:7"}).result, BATCH_PARSE_RUN);
    EXPECT_EQ(parse({"--offset", "0"}).result, BATCH_PARSE_RUN);
    // The amplitude limit itself, as the user writes it, is the highest bound.
    const Parsed limit = parse({"--min-volts", "0", "--max-volts", "1.8"});
    ASSERT_EQ(limit.result, BATCH_PARSE_RUN) << limit.console.err;
    EXPECT_EQ(limit.options.band.max_volts, 1.8);
}

TEST(BatchOptionsTest, BandsInVoltsOrKeveeAndTheirPictureNames)
{
    const Parsed p = parse({"--bands", "0.05,0.1,1.8", "--separate", "--png", "run.png"});
    ASSERT_EQ(p.result, BATCH_PARSE_RUN) << p.console.err;
    ASSERT_EQ(p.options.bands.count, 2);
    EXPECT_EQ(p.options.bands.volts[0], 0.05);
    EXPECT_EQ(p.options.bands.volts[2], 1.8);
    EXPECT_EQ(p.options.separate, 1);
    EXPECT_EQ(p.options.energy, 0);
    EXPECT_STREQ(p.options.psd_plot_path, "run_psd.png");
    EXPECT_STREQ(p.options.bands_plot_path, "run_bands.png");
    EXPECT_STREQ(p.options.hist_plot_path, "run_hist.png");

    // keVee edges become volts whatever the order of the options.
    const Parsed k = parse({"--bands", "50,100,500", "--kev-offset", "10", "--kev-per-volt", "400"});
    ASSERT_EQ(k.result, BATCH_PARSE_RUN) << k.console.err;
    EXPECT_EQ(k.options.energy, 1);
    EXPECT_DOUBLE_EQ(k.options.bands.volts[0], 0.1);
    EXPECT_DOUBLE_EQ(k.options.bands.volts[2], 1.225);

    std::string seventeen = "0";
    for (int e = 1; e <= MAX_BANDS; e++)
        seventeen += "," + std::to_string(e);
    EXPECT_EQ(parse({"--bands", seventeen}).options.bands.count, MAX_BANDS);
    EXPECT_EQ(parse({"--bands", seventeen + ",99"}).result, BATCH_PARSE_ERROR);
}

TEST(BatchOptionsTest, FigureKindsAndSize)
{
    const Parsed plain = parse({"--png", "run.png"});
    ASSERT_EQ(plain.result, BATCH_PARSE_RUN) << plain.console.err;
    EXPECT_EQ(plain.options.figures.kinds, figure_kind_bit(FIGURE_PNG));
    EXPECT_EQ(plain.options.figures.size_given, 0);

    const struct {
        const char* kinds;
        unsigned bits;
    } lists[] = {
        {"pdf", figure_kind_bit(FIGURE_PDF)},
        {"svg,png", figure_kind_bit(FIGURE_SVG) | figure_kind_bit(FIGURE_PNG)},
        {"png,pdf,svg", figure_kind_bit(FIGURE_PNG) | figure_kind_bit(FIGURE_PDF) | figure_kind_bit(FIGURE_SVG)},
        {"pdf,pdf", figure_kind_bit(FIGURE_PDF)},
    };
    for (const auto& l : lists) {
        const Parsed p = parse({"--png", "run.png", "--figures", l.kinds});
        ASSERT_EQ(p.result, BATCH_PARSE_RUN) << l.kinds << ": " << p.console.err;
        EXPECT_EQ(p.options.figures.kinds, l.bits) << l.kinds;
    }

    const struct {
        const char* size;
        double width, height;
    } sizes[] = {{"8.6x6", 8.6, 6.0}, {"3x50", 3.0, 50.0}, {"17.8x8", 17.8, 8.0}, {"1e1x12", 10.0, 12.0}};
    for (const auto& z : sizes) {
        const Parsed p = parse({"--figure-size", z.size, "--png", "run.png"});
        ASSERT_EQ(p.result, BATCH_PARSE_RUN) << z.size << ": " << p.console.err;
        EXPECT_EQ(p.options.figures.size_given, 1);
        EXPECT_EQ(p.options.figures.size.width_cm, z.width) << z.size;
        EXPECT_EQ(p.options.figures.size.height_cm, z.height) << z.size;
    }
}

TEST(BatchOptionsTest, HelpGoesToStdout)
{
    const Parsed p = parse({"--offset", "3", "--help"});
    EXPECT_EQ(p.result, BATCH_PARSE_HELP);
    EXPECT_EQ(p.console.out.rfind("usage: tremola-batch", 0), 0u);
    EXPECT_EQ(p.console.err, "");

    const Parsed v = parse({"--version", "--bogus"});
    EXPECT_EQ(v.result, BATCH_PARSE_HELP);
    EXPECT_EQ(v.console.out, std::string("tremola-batch ") + TREMOLA_VERSION + "\n");
    EXPECT_EQ(v.console.err, "");
}

TEST(BatchOptionsTest, RefusesBadCommandLinesWithAMessageAndTheUsage)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"0"}, "Invalid measurement range \"0\""},
        {{"x"}, "Invalid measurement range \"x\""},
        {{"2", "3"}, "Unexpected argument \"3\""},
        {{"--offset"}, "Option --offset needs a value."},
        {{"--offset", "-1"}, "Invalid tail start \"-1\""},
        {{"--offset", "2000"}, "Invalid tail start \"2000\""},
        {{"--offset", "16x"}, "Invalid tail start \"16x\""},
        {{"--offset", ""}, "Invalid tail start \"\""},
        {{"--multiplier", "0"}, "Invalid ratio multiplier \"0\""},
        {{"--multiplier", "17"}, "Invalid ratio multiplier \"17\""},
        {{"--min-volts", "abc"}, "Invalid amplitude \"abc\" for --min-volts"},
        {{"--max-volts", "nan"}, "Invalid amplitude \"nan\" for --max-volts"},
        // Above the amplitude limit every pulse is bad anyway: the bound would be the limit.
        {{"--max-volts", "100"}, "Invalid amplitude \"100\" for --max-volts: give a number of volts up to 1.8"},
        {{"--max-volts", "1.81"}, "Invalid amplitude \"1.81\" for --max-volts"},
        {{"--min-volts", "-0.2"}, "Invalid amplitude \"-0.2\" for --min-volts: give a number of volts, 0 or more"},
        {{"--min-volts", "0.5", "--max-volts", "0.5"}, "--min-volts must lie below --max-volts"},
        {{"--scan", "5"}, "Invalid scan \"5\""},
        {{"--scan", "9:3"}, "Invalid scan \"9:3\""},
        {{"--scan", "0:1000"}, "Invalid scan \"0:1000\""},
        {{"--scan", "-2:3"}, "Invalid scan \"-2:3\""},
        {{"--scan", ":3"}, "Invalid scan \":3\""},
        {{"--scan", "1:2", "--offset", "5"}, "--offset and --scan exclude each other"},
        {{"--png", ""}, "Invalid picture file name \"\""},
        {{"--png", std::string(1100, 'p')}, "Invalid picture file name"},
        {{"--frobnicate"}, "Unknown option --frobnicate."},
        {{"-o", "5"}, "Unknown option -o."},
        {{"-5"}, "Invalid measurement range \"-5\""},
        {{"--bands"}, "Option --bands needs a value."},
        {{"--bands", "0.1"}, "Invalid band edges \"0.1\""},
        {{"--bands", "0.1,0.1"}, "Invalid band edges \"0.1,0.1\""},
        {{"--bands", "0.2,0.1"}, "Invalid band edges"},
        {{"--bands", "0.1,,0.2"}, "Invalid band edges"},
        {{"--bands", "0.1,0.2,"}, "Invalid band edges"},
        {{"--bands", "0.1;0.2"}, "Invalid band edges"},
        {{"--bands", "0.1,inf"}, "Invalid band edges"},
        {{"--kev-per-volt", "0"}, "Invalid calibration \"0\""},
        {{"--kev-per-volt", "-3"}, "Invalid calibration"},
        {{"--kev-offset", "x"}, "Invalid offset \"x\""},
        {{"--kev-offset", "5"}, "--kev-offset needs --kev-per-volt"},
        {{"--separate"}, "--separate needs --bands"},
        {{"--png", "p.png", "--figures", ""}, "Invalid figure kinds \"\" for --figures"},
        {{"--png", "p.png", "--figures", "png,"}, "Invalid figure kinds \"png,\""},
        {{"--png", "p.png", "--figures", "png,,pdf"}, "Invalid figure kinds"},
        {{"--png", "p.png", "--figures", "PDF"}, "Invalid figure kinds \"PDF\""},
        {{"--png", "p.png", "--figures", "pdfx"}, "Invalid figure kinds"},
        {{"--png", "p.png", "--figures", "eps"}, "Invalid figure kinds"},
        {{"--png", "p.png", "--figure-size", "8.6"}, "Invalid figure size \"8.6\" for --figure-size"},
        {{"--png", "p.png", "--figure-size", "8.6x"}, "Invalid figure size"},
        {{"--png", "p.png", "--figure-size", "x6"}, "Invalid figure size"},
        {{"--png", "p.png", "--figure-size", "2.9x6"}, "Invalid figure size"},
        {{"--png", "p.png", "--figure-size", "8.6x50.5"}, "Invalid figure size"},
        {{"--png", "p.png", "--figure-size", "8.6x6x2"}, "Invalid figure size"},
        {{"--png", "p.png", "--figure-size", "nanxinf"}, "Invalid figure size"},
        {{"--png", "p.png", "--figure-size", "8,6x6"}, "Invalid figure size"},
        {{"--figures", "pdf"}, "--figures and --figure-size need --png FILE"},
        {{"--figure-size", "10x8"}, "--figures and --figure-size need --png FILE"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.result, BATCH_PARSE_ERROR) << c.message;
        EXPECT_NE(p.console.err.find(c.message), std::string::npos) << p.console.err;
        EXPECT_NE(p.console.err.find("usage: tremola-batch"), std::string::npos) << c.message;
        EXPECT_EQ(p.console.out, "") << c.message;
    }
}

}  // namespace
