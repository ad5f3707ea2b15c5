// The command line of tremola-batch: start values, every option with a good
// value, each bound just inside and just outside, the one-line refusals word
// for word, the options that do not go together, the rules of reading the
// arguments, the help, and the hidden options of the next steps.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "support/test_support.h"

namespace {

// Every refusal ends with this line after its own; the help's first line is shorter and has no
// pointer to --help.
const std::string USAGE_LINE = "usage: tremola-batch [RANGE] [OPTION]... (tremola-batch --help lists the options)\n";

// What one call of parse_batch_options leaves behind: its verdict, the options it filled and what
// it printed on each stream.
struct Parsed {
    BatchParse result;
    BatchOptions options;
    Console console;
};

// args is taken by value so the program's name can go in front, and argv points into its strings
// until the call returns. p starts value-initialised, so nonzero start values such as the 2 V
// range can only come from the parser.
Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "tremola-batch");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed p{};
    capture_console();
    // The count includes the program's name but not the null end: {"--offset", "5"} is passed as
    // 3.
    p.result = parse_batch_options(static_cast<int>(args.size()), argv.data(), &p.options);
    p.console = take_console();
    return p;
}

// Joins the arguments with single spaces to label traces: {"--offset", "5"} gives "--offset 5",
// and no arguments give an empty label.
std::string joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

// With no arguments the parse runs, every field holds its start value, and nothing is printed on
// either stream.
TEST(BatchOptionsTest, StartValuesWithoutArguments)
{
    const Parsed p = parse({});
    ASSERT_EQ(p.result, BATCH_PARSE_RUN);
    const BatchOptions& o = p.options;
    EXPECT_EQ(o.measurement_range, 2.0f);
    EXPECT_EQ(o.integration_offset, 16);
    EXPECT_EQ(o.ratio_multiplier, 2);
    // Exact equality: the minimum must be the double 0.1, and the maximum must be AMPLITUDE_LIMIT
    // converted to double.
    EXPECT_EQ(o.band.min_volts, 0.1);
    EXPECT_EQ(o.band.max_volts, static_cast<double>(AMPLITUDE_LIMIT));
    // Every optional feature starts off; only the options below turn them on.
    EXPECT_EQ(o.scan, 0);
    EXPECT_EQ(o.png, 0);
    EXPECT_EQ(o.bands.count, 0);
    EXPECT_EQ(o.energy, 0);
    EXPECT_EQ(o.kev_offset, 0.0);
    EXPECT_EQ(o.separate, 0);
    EXPECT_EQ(o.measurement.enabled, 0);
    EXPECT_STREQ(o.measurement.data_dir, "data");
    EXPECT_STREQ(o.measurement.out_dir, ".");
    EXPECT_EQ(o.measurement.channel, 1);
    EXPECT_EQ(o.measurement.threads, 0);
    EXPECT_EQ(o.measurement.samples, 83);
    EXPECT_EQ(o.measurement.segments, 100);
    EXPECT_EQ(o.measurement.pulses, 0);
    // How the digitizers' files are read.
    EXPECT_EQ(o.input.format, INPUT_FORMAT_AUTO);
    // The input defaults read 14-bit samples over 2 V peak to peak with negative pulses, a
    // 16-sample baseline and smoothing on.
    EXPECT_EQ(o.input.adc_bits, 14);
    EXPECT_EQ(o.input.vpp_volts, 2.0);
    EXPECT_EQ(o.input.polarity, INPUT_POLARITY_NEGATIVE);
    EXPECT_EQ(o.input.baseline, BASELINE_FORMAT_DEFAULT);
    EXPECT_EQ(o.input.baseline_samples, 16);
    EXPECT_EQ(o.input.smooth, 1);
    // Only --channel and --samples set these two, as InputOptionsAreReadIntoTheirFields checks.
    EXPECT_EQ(o.input.channel_given, 0);
    EXPECT_EQ(o.input.samples_given, 0);
    EXPECT_EQ(o.keep_flagged, 0);
    // Charge comparison is the start method; the gap, training threshold and empty weights name
    // only matter once another method is chosen.
    EXPECT_EQ(o.method.method, METHOD_CHOICE_CC);
    EXPECT_EQ(o.method.pga_gap, 8);
    EXPECT_EQ(o.method.train_above_volts, 0.4);
    EXPECT_EQ(o.method.gatti_weights, "");
    EXPECT_EQ(o.method.fit, DEFAULT_FIT_MODEL);
    EXPECT_TRUE(o.calibration.sources.empty());
    EXPECT_EQ(o.calibration.file, "");
    EXPECT_EQ(o.figures.kinds, figure_kind_bit(FIGURE_PNG));
    EXPECT_EQ(o.figures.size_given, 0);
    EXPECT_EQ(o.live.follow, 0);
    EXPECT_EQ(o.live.refresh_seconds, 2.0);
    // -1 stands apart from every accepted port, 0 included.
    EXPECT_EQ(o.live.serve_port, -1);
    EXPECT_EQ(p.console.out + p.console.err, "");

    // The measurement's start values, as its run and its tests take them.
    MeasurementOptions m;
    set_measurement_defaults(&m);
    // memcmp compares every byte of the two structs, so the parser's measurement start values must
    // match set_measurement_defaults field for field.
    EXPECT_EQ(std::memcmp(&m, &o.measurement, sizeof m), 0);
}

// Each case must parse to a run with nothing printed; then its own lambda checks the fields the
// arguments set.
TEST(BatchOptionsTest, EveryOptionWithAGoodValue)
{
    struct Case {
        std::vector<std::string> args;
        std::function<void(const BatchOptions&)> check;
    };
    const std::vector<Case> cases = {
        {{"5"}, [](const BatchOptions& o) { EXPECT_EQ(o.measurement_range, 5.0f); }},
        {{"--offset", "1005"}, [](const BatchOptions& o) { EXPECT_EQ(o.integration_offset, 1005); }},
        {{"--multiplier", "16"}, [](const BatchOptions& o) { EXPECT_EQ(o.ratio_multiplier, 16); }},
        {{"--min-volts", "0.25"}, [](const BatchOptions& o) { EXPECT_EQ(o.band.min_volts, 0.25); }},
        {{"--max-volts", "1e0"}, [](const BatchOptions& o) { EXPECT_EQ(o.band.max_volts, 1.0); }},
        {{"--scan", "3:40"},
         [](const BatchOptions& o) {
             EXPECT_EQ(o.scan, 1);
             EXPECT_EQ(o.scan_from, 3);
             EXPECT_EQ(o.scan_to, 40);
         }},
        {{"--png", "out/pic.png", "--bands", "0.1,1"},
         [](const BatchOptions& o) {
             // Beside png_path, each figure path is the --png name with a suffix put before
             // ".png": "out/pic.png" gives "out/pic_fom.png".
             EXPECT_EQ(o.png, 1);
             EXPECT_STREQ(o.png_path, "out/pic.png");
             EXPECT_STREQ(o.fom_plot_path, "out/pic_fom.png");
             EXPECT_STREQ(o.psd_plot_path, "out/pic_psd.png");
             EXPECT_STREQ(o.bands_plot_path, "out/pic_bands.png");
             EXPECT_STREQ(o.hist_plot_path, "out/pic_hist.png");
         }},
        {{"--all-records", "--follow", "--refresh", "0.5", "--serve", "65535"},
         [](const BatchOptions& o) {
             // --refresh and --serve are accepted only with --follow, which needs --all-records;
             // 65535 is the top port.
             EXPECT_EQ(o.live.follow, 1);
             EXPECT_EQ(o.live.refresh_seconds, 0.5);
             EXPECT_EQ(o.live.serve_port, 65535);
         }},
        {{"--all-records", "--follow", "--serve", "0", "--bands", "0.1,1", "--png", "live.png"},
         [](const BatchOptions& o) { EXPECT_EQ(o.live.serve_port, 0); }},
        // A name without ".png" gets the suffix and ".png" after it.
        {{"--png", "picture"}, [](const BatchOptions& o) { EXPECT_STREQ(o.fom_plot_path, "picture_fom.png"); }},
        {{"--bands", "0.05,0.1,1.8", "--separate"},
         [](const BatchOptions& o) {
             // Three edges make two bands: count is the number of edges less one, while volts
             // holds the edges, 0.05 first and 1.8 last. Edges in volts leave energy at 0.
             ASSERT_EQ(o.bands.count, 2);
             EXPECT_EQ(o.bands.volts[0], 0.05);
             EXPECT_EQ(o.bands.volts[2], 1.8);
             EXPECT_EQ(o.separate, 1);
             EXPECT_EQ(o.energy, 0);
         }},
        // keVee edges become volts whatever the order of the options.
        {{"--bands", "50,100,500", "--kev-offset", "10", "--kev-per-volt", "400"},
         [](const BatchOptions& o) {
             // With --kev-per-volt the edges are keVee, turned into volts as (E - offset) /
             // kev_per_volt: (50 - 10) / 400 = 0.1 and (500 - 10) / 400 = 1.225. The division need
             // not be exact, hence DOUBLE_EQ.
             EXPECT_EQ(o.energy, 1);
             EXPECT_EQ(o.kev_per_volt, 400.0);
             EXPECT_EQ(o.kev_offset, 10.0);
             EXPECT_DOUBLE_EQ(o.bands.volts[0], 0.1);
             EXPECT_DOUBLE_EQ(o.bands.volts[2], 1.225);
         }},
        {{"--all-records", "--data", "d", "--channel", "3", "--out", "o", "--threads", "2", "--samples", "120",
          "--segments", "7", "--pulses", "p.h5"},
         [](const BatchOptions& o) {
             // --all-records sets enabled, and --pulses with a .h5 name sets pulses to 1 and keeps
             // the name.
             const MeasurementOptions& m = o.measurement;
             EXPECT_EQ(m.enabled, 1);
             EXPECT_STREQ(m.data_dir, "d");
             EXPECT_EQ(m.channel, 3);
             EXPECT_STREQ(m.out_dir, "o");
             EXPECT_EQ(m.threads, 2);
             EXPECT_EQ(m.samples, 120);
             EXPECT_EQ(m.segments, 7);
             EXPECT_EQ(m.pulses, 1);
             EXPECT_STREQ(m.pulses_path, "p.h5");
         }},
        {{"--all-records", "--png", "x.png", "--bands", "0.1,1", "--scan", "0:9", "--separate", "--pulses", "p.csv"},
         [](const BatchOptions& o) {
             // A long mix of compatible options still parses; keep_flagged stays 0 unless asked
             // for.
             EXPECT_STREQ(o.measurement.pulses_path, "p.csv");
             EXPECT_EQ(o.keep_flagged, 0);
         }},
        {{"--all-records", "--keep-flagged"}, [](const BatchOptions& o) { EXPECT_EQ(o.keep_flagged, 1); }},
        // A calibration alone, with the options that say how its sources'
        // files are read, and its figure named after --png.
        {{"--calibrate", "cs137=runs/cs", "--calibrate", "line:2614.5=th", "--calibrate", "co60=a=b", "--png",
          "pic.png", "--figures", "pdf", "--channel", "3", "--threads", "2", "--samples", "120", "--segments", "7",
          "--out", "o", "4"},
         [](const BatchOptions& o) {
             // Sources keep their order and split at the first '=', so "co60=a=b" reads from
             // "a=b". "line:2614.5" is one line of that energy, while co60 has two. The figure
             // turns "pic.png" into "pic_calibration.png", the trailing "4" is the range, and
             // --channel and --out are stored although no measurement is enabled.
             ASSERT_EQ(o.calibration.sources.size(), 3u);
             EXPECT_STREQ(o.calibration.sources[0].source.name, "cs137");
             EXPECT_EQ(o.calibration.sources[0].path, "runs/cs");
             EXPECT_STREQ(o.calibration.sources[1].source.name, "line:2614.5");
             EXPECT_EQ(o.calibration.sources[1].source.lines[0].energy_kev, 2614.5);
             EXPECT_EQ(o.calibration.sources[1].path, "th");
             EXPECT_STREQ(o.calibration.sources[2].source.name, "co60");
             EXPECT_EQ(o.calibration.sources[2].source.line_count, 2);
             EXPECT_EQ(o.calibration.sources[2].path, "a=b");
             EXPECT_STREQ(o.calibration.figure_path, "pic_calibration.png");
             EXPECT_EQ(o.measurement.enabled, 0);
             EXPECT_EQ(o.measurement.channel, 3);
             EXPECT_STREQ(o.measurement.out_dir, "o");
             EXPECT_EQ(o.energy, 0);
         }},
        // Before a measurement, with --png and without --bands: the figure
        // is the calibration's.
        {{"--calibrate", "na22=n", "--all-records", "--data", "d", "--png", "x", "--pulses", "p.csv"},
         [](const BatchOptions& o) {
             // Here --png "x" has no suffix and names the calibration's figure
             // "x_calibration.png"; --pulses is taken because --all-records is given.
             EXPECT_EQ(o.calibration.sources.size(), 1u);
             EXPECT_STREQ(o.calibration.figure_path, "x_calibration.png");
             EXPECT_EQ(o.measurement.pulses, 1);
         }},
        // keVee band edges wait for the calibration to become volts.
        {{"--calibration", "output/calibration.csv", "--bands", "50,100,200,400"},
         [](const BatchOptions& o) {
             // The file name is stored as given, and the edges stay as written, with energy 0.
             EXPECT_EQ(o.calibration.file, "output/calibration.csv");
             EXPECT_EQ(o.energy, 0);
             EXPECT_EQ(o.bands.volts[0], 50.0);
             EXPECT_EQ(o.bands.volts[3], 400.0);
         }},
        // The methods.
        {{"--method", "all"}, [](const BatchOptions& o) { EXPECT_EQ(o.method.method, METHOD_CHOICE_ALL); }},
        {{"--method", "pga", "--pga-gap", "12"},
         [](const BatchOptions& o) {
             // --pga-gap is accepted because the method is pga.
             EXPECT_EQ(o.method.method, METHOD_CHOICE_PGA);
             EXPECT_EQ(o.method.pga_gap, 12);
         }},
        {{"--method", "gatti", "--train-above", "0"},
         [](const BatchOptions& o) { EXPECT_EQ(o.method.train_above_volts, 0.0); }},
        {{"--method", "all", "--gatti-weights", "w.csv"},
         [](const BatchOptions& o) { EXPECT_EQ(o.method.gatti_weights, "w.csv"); }},
        {{"--fit", "gauss"}, [](const BatchOptions& o) { EXPECT_EQ(o.method.fit, FIT_GAUSS); }},
        // The pulse gradient alone leaves the tail start to --offset while
        // the scan steps its gap; all scans both from 1.
        {{"--method", "pga", "--scan", "0:20", "--offset", "9"},
         [](const BatchOptions& o) { EXPECT_EQ(o.integration_offset, 9); }},
        {{"--method", "all", "--scan", "0:1", "--all-records", "--bands", "0.1,1"},
         [](const BatchOptions& o) { EXPECT_EQ(o.scan_to, 1); }},
    };
    // The trace labels a failing case by its arguments. ASSERT_EQ stops at the first case that
    // does not parse, since checking the fields of a refused parse would mean nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Parsed p = parse(c.args);
        ASSERT_EQ(p.result, BATCH_PARSE_RUN) << p.console.err;
        EXPECT_EQ(p.console.out + p.console.err, "");
        c.check(p.options);
    }
}

// For each option, every inside value must give a run, and every outside value a refusal whose
// stderr begins with the standard wording naming the value and the option.
TEST(BatchOptionsTest, BoundsJustInsideAndJustOutside)
{
    struct Case {
        // Options the one under test needs, such as --all-records for --channel, so that a refusal
        // comes from the value and not from a missing companion.
        std::vector<std::string> before;  // what the option needs beside it
        const char* option;
        std::vector<std::string> inside, outside;
    };
    // seventeen is "0,1,...,16": 17 increasing edges, the most --bands takes. eighteen adds ",99"
    // for 18 edges, one too many.
    std::string seventeen = "0", eighteen;
    for (int e = 1; e <= 16; e++) {
        seventeen += ',';
        seventeen += std::to_string(e);
    }
    eighteen = seventeen + ",99";
    // picture is 1000 characters, the longest --png name; path is 1023, the longest --data and
    // --out name; one more character puts either outside. For --pulses, path.substr(3) + ".h5" is
    // again 1023 characters.
    const std::string picture(1000, 'p');
    const std::string path(1023, 'd');
    // "-0" is an accepted minimum, and "inf" and "nan" are refused wherever a finite value is
    // needed. --method and --fit names are case-sensitive and single, and --pulses must end in
    // .csv or .h5, so "x.h5.part" fails.
    const std::vector<Case> cases = {
        {{}, "--offset", {"0", "1999"}, {"-1", "2000"}},
        {{}, "--multiplier", {"1", "16"}, {"0", "17"}},
        {{}, "--min-volts", {"0", "-0"}, {"-0.0001", "-1e-300"}},
        // The limit is compared as the float every maximum is: 1.8 and what
        // rounds to its float are inside.
        {{}, "--max-volts", {"1.8", "1.80000001", "0.10001"}, {"1.8000001", "1.81", "3.5e38", "1e300"}},
        {{}, "--scan", {"0:0", "0:999", "999:999"}, {"0:1000", "-1:3", "5:4"}},
        {{}, "--png", {"p", picture}, {"", picture + "p"}},
        {{}, "--bands", {"0,1", seventeen}, {"0", eighteen}},
        {{}, "--kev-per-volt", {"1e-300", "1e300"}, {"0", "-1e-300"}},
        {{"--kev-per-volt", "1"}, "--kev-offset", {"-1e300", "1e300"}, {"inf", "nan"}},
        {{"--all-records"}, "--channel", {"0", "1000000"}, {"-1", "1000001"}},
        {{"--all-records"}, "--threads", {"1", "64"}, {"0", "65"}},
        {{"--all-records"}, "--samples", {"1", "1024"}, {"0", "1025"}},
        {{"--all-records"}, "--segments", {"1", "10000"}, {"0", "10001"}},
        {{"--all-records"}, "--data", {"d", path}, {"", path + "d"}},
        {{"--all-records"}, "--out", {"o", path}, {"", path + "o"}},
        {{"--all-records"}, "--pulses", {"x.csv", path.substr(3) + ".h5"}, {"x.txt", path + ".csv", "x.h5.part"}},
        {{"--all-records", "--follow"}, "--refresh", {"0.001", "3600"}, {"0", "-1", "3600.001", "nan"}},
        {{"--all-records", "--follow"}, "--serve", {"0", "65535"}, {"-1", "65536"}},
        {{"--method", "pga"}, "--pga-gap", {"1", "1023"}, {"0", "1024"}},
        {{"--method", "gatti"}, "--train-above", {"0", "1e300"}, {"-0.1", "nan"}},
        {{"--method", "gatti"}, "--gatti-weights", {"w", path}, {""}},
        {{}, "--method", {"cc", "pga", "gatti", "all"}, {"psd", "CC", "all,pga"}},
        {{}, "--fit", {"skewnormal", "gauss"}, {"landau", "Gauss", ""}},
    };
    for (const Case& c : cases) {
        // Inside values only need to parse to a run; their fields are checked elsewhere.
        for (const std::string& value : c.inside) {
            std::vector<std::string> args = c.before;
            // The value follows the option directly, after any needed companions.
            args.insert(args.end(), {c.option, value});
            // Cut to 80 characters because some values run to about a thousand.
            SCOPED_TRACE(joined(args).substr(0, 80));
            const Parsed p = parse(args);
            EXPECT_EQ(p.result, BATCH_PARSE_RUN) << p.console.err;
        }
        // Each outside value is refused on its own line, with the same prerequisites in front.
        for (const std::string& value : c.outside) {
            std::vector<std::string> args = c.before;
            args.insert(args.end(), {c.option, value});
            SCOPED_TRACE(joined(args).substr(0, 80));
            const Parsed p = parse(args);
            EXPECT_EQ(p.result, BATCH_PARSE_ERROR);
            // Only the start is fixed here; the text after "give " is checked word for word in the
            // tests below.
            EXPECT_EQ(p.console.err.rfind("Invalid value \"" + value + "\" for " + c.option + ": give ", 0), 0u)
                << p.console.err;
        }
    }
}

// Each refusal prints exactly two lines on stderr, its own and USAGE_LINE, and nothing on stdout.
TEST(BatchOptionsTest, OneLineSaysWhatWasRefusedAndWhatIsAccepted)
{
    struct Case {
        std::vector<std::string> args;
        const char* line;
    };
    // The refusals fall into three groups: a bad value ("+5" and "16x" are not whole numbers), an
    // argument that is no value (an option without one, an unknown option, a second range), and
    // options that need or exclude each other. In the last group order does not matter: --offset
    // with --scan is refused whichever comes first. A missing companion such as --all-records for
    // --threads is reported even when every value is good.
    const std::vector<Case> cases = {
        // Values.
        {{"--offset", "16x"}, "Invalid value \"16x\" for --offset: give a whole number from 0 to 1999."},
        {{"--offset", "+5"}, "Invalid value \"+5\" for --offset: give a whole number from 0 to 1999."},
        {{"--multiplier", "17"}, "Invalid value \"17\" for --multiplier: give a whole number from 1 to 16."},
        {{"--min-volts", "abc"}, "Invalid value \"abc\" for --min-volts: give a number of volts, 0 or more."},
        {{"--max-volts", "nan"}, "Invalid value \"nan\" for --max-volts: give a number of volts up to 1.8."},
        {{"--scan", "5"},
         "Invalid value \"5\" for --scan: give FROM:TO, two tail starts from 0 to 999, FROM not above TO."},
        {{"--png", ""}, "Invalid value \"\" for --png: give a name of 1 to 1000 characters."},
        {{"--bands", "0.1,,0.2"},
         "Invalid value \"0.1,,0.2\" for --bands: give 2 to 17 increasing numbers separated by commas."},
        {{"--kev-per-volt", "0"},
         "Invalid value \"0\" for --kev-per-volt: give a number of keVee per volt above 0."},
        {{"--kev-offset", "x"}, "Invalid value \"x\" for --kev-offset: give a number of keVee."},
        {{"--all-records", "--channel", "x"},
         "Invalid value \"x\" for --channel: give a whole number from 0 to 1000000."},
        {{"--all-records", "--pulses", "x.txt"},
         "Invalid value \"x.txt\" for --pulses: give a name of 1 to 1023 characters ending in .csv or .h5."},
        {{"--all-records", "--data", ""}, "Invalid value \"\" for --data: give a name of 1 to 1023 characters."},
        // What is not a value.
        {{"--offset"}, "Option --offset needs a value."},
        {{"--all-records", "--out"}, "Option --out needs a value."},
        {{"--frobnicate"}, "Unknown option --frobnicate."},
        {{"-o", "5"}, "Unknown option -o."},
        {{"2", "3"}, "Unexpected argument \"3\": give the measurement range once."},
        {{"0"}, "Invalid measurement range \"0\": give one digit from 1 to 9 (volts), or no argument for 2 V."},
        // Options that do not go together.
        {{"--min-volts", "0.5", "--max-volts", "0.5"},
         "Invalid amplitude band: --min-volts must lie below --max-volts."},
        {{"--scan", "1:2", "--offset", "5"},
         "--offset and --scan exclude each other: the scan chooses the tail start."},
        {{"--offset", "5", "--scan", "1:2"},
         "--offset and --scan exclude each other: the scan chooses the tail start."},
        {{"--threads", "2"}, "--threads needs --all-records."},
        {{"--pulses", "p.csv", "--data", "d"}, "--data needs --all-records."},
        {{"--keep-flagged"}, "--keep-flagged needs --all-records."},
        {{"--all-records", "--png", "x.png"},
         "--png with --all-records needs --bands: the window's picture shows 200 files only, the band pictures "
         "show the whole measurement."},
        {{"--separate"}, "--separate needs --bands: the line comes from the bands' fits."},
        {{"--all-records", "--separate"}, "--separate needs --bands: the line comes from the bands' fits."},
        {{"--kev-offset", "5"}, "--kev-offset needs --kev-per-volt."},
        // The calibration's axis comes from its fit or its file alone, and a
        // calibration alone measures no pulse shapes.
        {{"--calibrate", "cs137=a", "--calibration", "c.csv"},
         "--calibrate and --calibration exclude each other: the run fits a calibration of its own."},
        {{"--calibration", "c.csv", "--kev-per-volt", "100"},
         "--calibration and --kev-per-volt exclude each other: the calibration gives keVee per volt and the offset."},
        {{"--kev-offset", "3", "--calibration", "c.csv"},
         "--calibration and --kev-offset exclude each other: the calibration gives keVee per volt and the offset."},
        {{"--calibrate", "cs137=a", "--kev-per-volt", "100", "--all-records"},
         "--calibrate and --kev-per-volt exclude each other: the calibration gives keVee per volt and the offset."},
        {{"--calibrate", "cs137=1", "--calibrate", "cs137=2", "--calibrate", "cs137=3", "--calibrate", "cs137=4",
          "--calibrate", "cs137=5", "--calibrate", "cs137=6", "--calibrate", "cs137=7", "--calibrate", "cs137=8",
          "--calibrate", "cs137=9"},
         "--calibrate takes at most 8 sources: a panel of its figure each."},
        {{"--calibrate", "cs137=a", "--scan", "1:5"},
         "--scan with --calibrate needs --all-records: a calibration alone measures only its sources' spectra."},
        {{"--calibrate", "cs137=a", "--bands", "50,100"},
         "--bands with --calibrate needs --all-records: a calibration alone measures only its sources' spectra."},
        {{"--offset", "5", "--calibrate", "cs137=a"},
         "--offset with --calibrate needs --all-records: a calibration alone measures only its sources' spectra."},
        {{"--calibrate", "cs137=a", "--data", "d"}, "--data needs --all-records."},
        {{"--calibrate", "cs137=a", "--pulses", "p.h5"}, "--pulses needs --all-records."},
        {{"--calibrate", "cs137=a", "--keep-flagged"}, "--keep-flagged needs --all-records."},
        {{"--calibration", "c.csv", "--threads", "2"}, "--threads needs --all-records."},
        {{"--calibrate", "cs137=a", "--figures", "pdf"},
         "--figures and --figure-size need --png FILE, whose name the figures take."},
        // The digitizers' files are read by a measurement or a calibration.
        {{"--format", "awd"}, "--format needs --all-records."},
        {{"--no-smooth"}, "--no-smooth needs --all-records."},
        // Following: a measurement's, read once as it comes.
        {{"--follow"}, "--follow needs --all-records: it follows a measurement's data folder."},
        {{"--all-records", "--refresh", "1"}, "--refresh needs --follow."},
        {{"--all-records", "--serve", "8080"}, "--serve needs --follow."},
        {{"--all-records", "--follow", "--scan", "10:20"},
         "--scan and --follow exclude each other (the map's pass comes after a pass over every file at each tail "
         "start)."},
        {{"--all-records", "--follow", "--pulses", "p.csv"},
         "--pulses and --follow exclude each other (the table is written in one pass over every file)."},
        {{"--all-records", "--follow", "--bands", "0.1,0.5", "--separate"},
         "--separate and --follow exclude each other (the pulses are split by the line of every file's pulses)."},
        {{"--all-records", "--follow", "--calibrate", "cs137=a"},
         "--calibrate and --follow exclude each other (a calibration reads its sources' folders, not a followed "
         "one)."},
        {{"--all-records", "--follow", "--method", "all"},
         "--method all and --follow exclude each other (following measures by charge comparison only)."},
        {{"--all-records", "--follow", "--format", "compass-csv"},
         "--format compass-csv and --follow exclude each other (a text line the digitizer is still writing cannot "
         "be told from a whole one; --all-records alone reads these files)."},
        {{"--all-records", "--follow", "--format", "wavedump-ascii"},
         "--format wavedump-ascii and --follow exclude each other (a text line the digitizer is still writing "
         "cannot be told from a whole one; --all-records alone reads these files)."},
        // The methods' options go with the methods that use them.
        {{"--method", "psd"}, "Invalid value \"psd\" for --method: give one of cc, pga, gatti, all."},
        {{"--fit", "landau"}, "Invalid value \"landau\" for --fit: give one of skewnormal or gauss."},
        {{"--pga-gap", "4"}, "--pga-gap goes with --method pga or all."},
        {{"--method", "gatti", "--pga-gap", "4"}, "--pga-gap goes with --method pga or all."},
        {{"--gatti-weights", "w.csv"}, "--gatti-weights goes with --method gatti or all."},
        {{"--method", "pga", "--train-above", "0.2"}, "--train-above goes with --method gatti or all."},
        {{"--method", "all", "--gatti-weights", "w.csv", "--train-above", "0.2"},
         "--train-above and --gatti-weights exclude each other: weights from a file are not trained."},
        {{"--method", "pga", "--scan", "1:9", "--pga-gap", "4"},
         "--pga-gap and --scan exclude each other: the scan chooses the pulse gradient's gap."},
        {{"--method", "all", "--scan", "0:0"}, "--scan 0:0 gives the pulse gradient no gap: its gaps start at 1."},
        {{"--method", "gatti", "--scan", "1:9"},
         "--scan with --method gatti: the Gatti filter has no setting to scan (its training takes charge "
         "comparison at --offset; --method all scans cc and pga beside it)."},
        {{"--method", "all", "--scan", "1:2", "--offset", "5"},
         "--offset and --scan exclude each other: the scan chooses the tail start."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.result, BATCH_PARSE_ERROR);
        // Equality, not a prefix: a second explanatory line, or anything before the usage line,
        // fails.
        EXPECT_EQ(p.console.err, std::string(c.line) + "\n" + USAGE_LINE);
        EXPECT_EQ(p.console.out, "");
    }
}

// Names are matched whole and case-sensitively and the arguments are read left to right; --help or
// --version end the reading only if nothing before them was refused.
TEST(BatchOptionsTest, ArgumentsAreReadByTheirWholeNamesFromLeftToRight)
{
    struct Case {
        std::vector<std::string> args;
        BatchParse result;
        const char* err;  // the first line on stderr
    };
    // "--bogus --help" is refused at --bogus before --help is reached, while "--help --bogus"
    // answers. "10 --help" answers, but the range was read first, so its note is already on
    // stderr. After --png the next argument is its value, even "--help".
    const std::vector<Case> cases = {
        // No "--name=value", no short options run together, no "--" mark.
        {{"--offset=5"}, BATCH_PARSE_ERROR, "Unknown option --offset=5."},
        {{"-h5"}, BATCH_PARSE_ERROR, "Unknown option -h5."},
        {{"--", "5"}, BATCH_PARSE_ERROR, "Unknown option --."},
        {{"--Offset", "5"}, BATCH_PARSE_ERROR, "Unknown option --Offset."},
        {{"--off", "5"}, BATCH_PARSE_ERROR, "Unknown option --off."},
        // "-5" and "-" are ranges, refused as such.
        {{"-5"}, BATCH_PARSE_ERROR, "Invalid measurement range \"-5\""},
        {{"-"}, BATCH_PARSE_ERROR, "Invalid measurement range \"-\""},
        // --help and --version act where they stand.
        {{"--help", "--bogus"}, BATCH_PARSE_HELP, ""},
        {{"--separate", "--help"}, BATCH_PARSE_HELP, ""},
        {{"--version", "--offset", "x"}, BATCH_PARSE_HELP, ""},
        {{"--bogus", "--help"}, BATCH_PARSE_ERROR, "Unknown option --bogus."},
        {{"--offset", "x", "--version"}, BATCH_PARSE_ERROR, "Invalid value \"x\" for --offset"},
        {{"0", "--help"}, BATCH_PARSE_ERROR, "Invalid measurement range \"0\""},
        {{"10", "--help"}, BATCH_PARSE_HELP, "Note: the measurement range \"10\" is read by its first character"},
        // A value is the next argument, whatever it looks like.
        {{"--png", "--help"}, BATCH_PARSE_RUN, ""},
        {{"--kev-per-volt", "100", "--kev-offset", "-10"}, BATCH_PARSE_RUN, ""},
    };
    // Each case is checked for its verdict and for how stderr begins.
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.result, c.result) << p.console.err;
        // Only the first characters of stderr are compared, and an empty expectation matches
        // anything.
        EXPECT_EQ(p.console.err.rfind(c.err, 0), 0u) << p.console.err;
    }
    EXPECT_STREQ(parse({"--png", "--help"}).options.png_path, "--help");
    // A value starting with '-' is still a value: the offset is -10 keVee.
    EXPECT_EQ(parse({"--kev-per-volt", "100", "--kev-offset", "-10"}).options.kev_offset, -10.0);

    // Given twice, the last value counts, and each is checked as it comes.
    const Parsed twice = parse({"--offset", "3", "--offset", "5", "--bands", "0,1,2", "--bands", "0.1,0.2"});
    ASSERT_EQ(twice.result, BATCH_PARSE_RUN) << twice.console.err;
    // The second --offset replaces the first, and the second --bands replaces three edges with
    // two, so count is 1 and volts[1] is 0.2.
    EXPECT_EQ(twice.options.integration_offset, 5);
    EXPECT_EQ(twice.options.bands.count, 1);
    EXPECT_EQ(twice.options.bands.volts[1], 0.2);
    // A bad value is refused at once, even though a good one follows it.
    EXPECT_EQ(parse({"--offset", "x", "--offset", "5"}).result, BATCH_PARSE_ERROR);
    // A flag given twice stays 1.
    EXPECT_EQ(parse({"--separate", "--separate", "--bands", "0,1"}).options.separate, 1);
}

TEST(BatchOptionsTest, EachCommandLineStartsFromTheStartValues)
{
    // The table is made once; nothing of one command line may reach the next.
    const Parsed first = parse({"7", "--offset", "3", "--bands", "1,2", "--kev-per-volt", "2", "--separate",
                                "--all-records", "--data", "d", "--calibrate", "na22=x", "--offset", "x"});
    // This line sets many fields before --offset x refuses it.
    ASSERT_EQ(first.result, BATCH_PARSE_ERROR);
    const Parsed second = parse({"--calibrate", "co60=y"});
    // One source, not two: the first line's na22 did not carry over.
    EXPECT_EQ(second.options.calibration.sources.size(), 1u);
    // A plain --scan line then finds every other field back at its start value.
    const Parsed p = parse({"--scan", "1:2"});
    ASSERT_EQ(p.result, BATCH_PARSE_RUN) << p.console.err;
    EXPECT_EQ(p.options.measurement_range, 2.0f);
    EXPECT_EQ(p.options.integration_offset, 16);
    EXPECT_EQ(p.options.bands.count, 0);
    EXPECT_EQ(p.options.energy, 0);
    EXPECT_EQ(p.options.separate, 0);
    EXPECT_EQ(p.options.measurement.enabled, 0);
    EXPECT_STREQ(p.options.measurement.data_dir, "data");
    EXPECT_TRUE(p.options.calibration.sources.empty());
}

TEST(BatchOptionsTest, HelpListsTheShownOptionsOnStdout)
{
    // Valid options read before --help do not stop it, and the help goes to stdout only.
    const Parsed p = parse({"--offset", "3", "--help"});
    EXPECT_EQ(p.result, BATCH_PARSE_HELP);
    EXPECT_EQ(p.console.err, "");
    const std::string& help = p.console.out;
    EXPECT_EQ(help.rfind("usage: tremola-batch [RANGE] [OPTION]...\n", 0), 0u);
    // Each option must start a line with a two-space indent and end in a space, so a name cannot
    // match inside a longer one.
    for (const char* shown : {"\n  RANGE ", "\n  --offset N ", "\n  --multiplier M ", "\n  --min-volts V ",
                              "\n  --max-volts V ", "\n  --scan FROM:TO ", "\n  --png FILE ", "\n  --figures LIST ",
                              "\n  --figure-size WxH ", "\n  --bands EDGES ",
                              "\n  --kev-per-volt K ", "\n  --kev-offset E ", "\n  --separate ",
                              "\n  --all-records ", "\n  --data DIR ", "\n  --channel N ", "\n  --out DIR ",
                              "\n  --threads N ", "\n  --samples N ", "\n  --segments N ", "\n  --pulses FILE ",
                              "\n  --keep-flagged ", "\n  --calibrate SOURCE=PATH ", "\n  --calibration FILE ",
                              "\n  --method NAME ", "\n  --pga-gap K ", "\n  --train-above V ",
                              "\n  --gatti-weights FILE ", "\n  --fit NAME ", "\n  --format NAME ",
                              "\n  --adc-bits B ", "\n  --vpp V ", "\n  --polarity P ", "\n  --baseline auto|VALUE ",
                              "\n  --baseline-samples N ", "\n  --no-smooth ", "\n  --follow ", "\n  --refresh S ",
                              "\n  --serve PORT ", "\n  -h, --help ", "\n  --version ",
                              "Exit status: 0 done"})
        EXPECT_NE(help.find(shown), std::string::npos) << shown;
    // The bounds and start values, wherever the help's lines wrap them.
    std::string words;
    // Collapses every run of spaces and newlines into one space and drops any at the start. A
    // phrase wrapped over two lines, such as "(0 to" at one line's end and "1999, default 16)" on
    // the next, is then found whole.
    for (std::size_t i = 0; i < help.size(); i++) {
        const bool space = help[i] == ' ' || help[i] == '\n';
        if (!space || (!words.empty() && words.back() != ' '))
            words += space ? ' ' : help[i];
    }
    // Each method, gap, offset, multiplier, volt and thread bound must appear with its start value
    // in the collapsed text.
    for (const char* bounds : {"(cc, pga, gatti or all, default cc)", "(1 to 1023, default 8)", "default skewnormal)",
                               "(0 to 1999, default 16)", "(1 to 16, default 2)", "(up to 1.8, default 1.8)",
                               "(1 to 64, default one per core)"})
        EXPECT_NE(words.find(bounds), std::string::npos) << bounds;
    // Not a line wider than a terminal's hundred columns.
    std::size_t start = 0;
    // Measures each line up to its newline; a last line with no newline is not measured.
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 100u) << help.substr(start, end - start);

    EXPECT_EQ(parse({"-h"}).console.out, parse({"--help"}).console.out);
    // --version answers before the unknown option after it is read.
    const Parsed v = parse({"--version", "--bogus"});
    EXPECT_EQ(v.result, BATCH_PARSE_HELP);
    EXPECT_EQ(v.console.out, std::string("tremola-batch ") + TREMOLA_VERSION + "\n");
    EXPECT_EQ(v.console.err, "");
}

// --png alone makes a PNG figure at the default size; --figures sets kinds as bits, and
// --figure-size sets width and height in cm.
TEST(BatchOptionsTest, FigureKindsAndSize)
{
    const Parsed plain = parse({"--png", "run.png"});
    ASSERT_EQ(plain.result, BATCH_PARSE_RUN) << plain.console.err;
    EXPECT_EQ(plain.options.figures.kinds, figure_kind_bit(FIGURE_PNG));
    EXPECT_EQ(plain.options.figures.size_given, 0);

    // Kinds combine by bits in any order, and a repeated kind sets its bit once: "pdf,pdf" gives
    // the same bits as "pdf".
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
    // "1e1x12" reads as 10 by 12, and --figure-size may come before --png.
    for (const auto& z : sizes) {
        const Parsed p = parse({"--figure-size", z.size, "--png", "run.png"});
        ASSERT_EQ(p.result, BATCH_PARSE_RUN) << z.size << ": " << p.console.err;
        EXPECT_EQ(p.options.figures.size_given, 1);
        EXPECT_EQ(p.options.figures.size.width_cm, z.width) << z.size;
        EXPECT_EQ(p.options.figures.size.height_cm, z.height) << z.size;
    }
    // The figures take the picture's name.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--figures", "pdf"},
                                                 std::vector<std::string>{"--figure-size", "10x8"}}) {
        // Either option without --png is refused with the same line.
        const Parsed p = parse(args);
        EXPECT_EQ(p.result, BATCH_PARSE_ERROR);
        EXPECT_EQ(p.console.err.rfind("--figures and --figure-size need --png FILE, whose name the figures take.\n", 0),
                  0u)
            << p.console.err;
    }
}

// Input options are read only with --all-records, which each good case gets in front. The bad
// values go without it, because a value is refused as it is read, before any check of what the
// option needs.
TEST(BatchOptionsTest, InputOptionsAreReadIntoTheirFields)
{
    struct Case {
        std::vector<std::string> args;
        std::function<void(const BatchOptions&)> check;
    };
    const std::vector<Case> cases = {
        {{"--format", "compass-bin"}, [](const BatchOptions& o) { EXPECT_EQ(o.input.format, INPUT_FORMAT_COMPASS_BIN); }},
        {{"--format", "abcd-ade"}, [](const BatchOptions& o) { EXPECT_EQ(o.input.format, INPUT_FORMAT_ABCD_ADE); }},
        {{"--adc-bits", "16"}, [](const BatchOptions& o) { EXPECT_EQ(o.input.adc_bits, 16); }},
        {{"--vpp", "0.5"}, [](const BatchOptions& o) { EXPECT_EQ(o.input.vpp_volts, 0.5); }},
        {{"--polarity", "positive"},
         [](const BatchOptions& o) { EXPECT_EQ(o.input.polarity, INPUT_POLARITY_POSITIVE); }},
        {{"--baseline", "auto"}, [](const BatchOptions& o) { EXPECT_EQ(o.input.baseline, BASELINE_AUTO); }},
        {{"--baseline", "-60000.5"},
         [](const BatchOptions& o) {
             EXPECT_EQ(o.input.baseline, BASELINE_FIXED);
             EXPECT_EQ(o.input.baseline_value, -60000.5);
         }},
        {{"--baseline-samples", "1024"}, [](const BatchOptions& o) { EXPECT_EQ(o.input.baseline_samples, 1024); }},
        {{"--no-smooth"}, [](const BatchOptions& o) { EXPECT_EQ(o.input.smooth, 0); }},
        {{"--channel", "1"},
         [](const BatchOptions& o) {
             // channel_given and samples_given each record only their own option.
             EXPECT_EQ(o.input.channel_given, 1);
             EXPECT_EQ(o.input.samples_given, 0);
         }},
        {{"--samples", "520"},
         [](const BatchOptions& o) {
             EXPECT_EQ(o.input.channel_given, 0);
             EXPECT_EQ(o.input.samples_given, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--all-records");
        const Parsed p = parse(args);
        EXPECT_EQ(p.result, BATCH_PARSE_RUN) << p.console.err;
        c.check(p.options);
    }

    struct Bad {
        std::vector<std::string> args;
        const char* gives;
    };
    // Each entry gives the text that must follow "give ". For --calibrate the full wording is
    // checked once and its start, SOURCE=PATH, after that. It is refused with no '=', an empty
    // SOURCE or PATH, an unknown source, and a line energy of 0, above 100000, missing, or with a
    // unit.
    const std::vector<Bad> bad = {
        {{"--format", "wavedump-bin"},
         "one of auto, awd, compass-bin, compass-csv, wavedump, wavedump-ascii, abcd-adw, abcd-ade"},
        {{"--adc-bits", "7"}, "a whole number from 8 to 16"},
        {{"--adc-bits", "17"}, "a whole number from 8 to 16"},
        {{"--vpp", "0"}, "a number of volts above 0"},
        {{"--polarity", "Negative"}, "one of negative, positive"},
        {{"--baseline", "automatic"}, "auto or a number (ADC counts, or volts for the text records)"},
        {{"--baseline", "inf"}, "auto or a number (ADC counts, or volts for the text records)"},
        {{"--baseline-samples", "0"}, "a whole number from 1 to 1024"},
        {{"--baseline-samples", "1025"}, "a whole number from 1 to 1024"},
        {{"--method", "psd"}, "one of cc, pga, gatti, all"},
        {{"--pga-gap", "0"}, "a whole number from 1 to 1023"},
        {{"--pga-gap", "1024"}, "a whole number from 1 to 1023"},
        {{"--train-above", "-0.1"}, "a number of volts, 0 or more"},
        {{"--gatti-weights", ""}, "a file name"},
        {{"--fit", "landau"}, "one of skewnormal or gauss"},
        {{"--calibrate", "cs137"}, "SOURCE=PATH with SOURCE cs137, na22, co60 or line:E_KEV (E_KEV above 0, at "
                                   "most 100000) and PATH not empty"},
        {{"--calibrate", "line:100001=x"}, "SOURCE=PATH"},
        {{"--calibrate", "=x"}, "SOURCE=PATH"},
        {{"--calibrate", "cs137="}, "SOURCE=PATH"},
        {{"--calibrate", "am241=x"}, "SOURCE=PATH"},
        {{"--calibrate", "line:0=x"}, "SOURCE=PATH"},
        {{"--calibrate", "line:=x"}, "SOURCE=PATH"},
        {{"--calibrate", "line:5kev=x"}, "SOURCE=PATH"},
        {{"--calibration", ""}, "a file name"},
        {{"--figures", "png,,pdf"}, "png, pdf or svg, or several separated by commas such as png,pdf"},
        {{"--figures", "jpg"}, "png, pdf or svg, or several separated by commas such as png,pdf"},
        {{"--figures", ""}, "png, pdf or svg, or several separated by commas such as png,pdf"},
        {{"--figure-size", "8.6"}, "WxH in cm such as 17.8x8, each from 3 to 50"},
        {{"--figure-size", "2.9x5"}, "WxH in cm such as 17.8x8, each from 3 to 50"},
        {{"--figure-size", "5x50.1"}, "WxH in cm such as 17.8x8, each from 3 to 50"},
        {{"--figure-size", "5x6x7"}, "WxH in cm such as 17.8x8, each from 3 to 50"},
        {{"--figure-size", "x6"}, "WxH in cm such as 17.8x8, each from 3 to 50"},
        {{"--figure-size", "nanxinf"}, "WxH in cm such as 17.8x8, each from 3 to 50"},
        {{"--refresh", "0"}, "a number of seconds above 0, up to 3600"},
        {{"--refresh", "3601"}, "a number of seconds above 0, up to 3600"},
        {{"--serve", "-1"}, "a whole number from 0 to 65535"},
        {{"--serve", "65536"}, "a whole number from 0 to 65535"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(joined(b.args));
        const Parsed p = parse(b.args);
        EXPECT_EQ(p.result, BATCH_PARSE_ERROR);
        // The value is args[1] and the option args[0]; the check is a prefix, so the wording may
        // go on after the part given.
        EXPECT_EQ(p.console.err.rfind("Invalid value \"" + b.args[1] + "\" for " + b.args[0] + ": give " + b.gives, 0),
                  0u)
            << p.console.err;
    }
}

}  // namespace
