// The batch program's calibration: the figure's data from a fitted result,
// a calibration file giving a run its keVee axis, the settings the run
// records, and the end of a run whose calibration failed. The whole run on
// sample sources is tested end to end (tests/e2e/calibration_test.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/calibration_run.h"
#include "batch/run_record.h"
#include "batch/run_result.h"
#include "core/text_file.h"
#include "support/test_support.h"

namespace {

// Builds options the way the batch program's command line would. The program name goes in front,
// argv ends with a null pointer as main's does, and the parse must report BATCH_PARSE_RUN.
BatchOptions parsed(std::vector<std::string> args)
{
    args.insert(args.begin(), "tremola-batch");
    // argv points into the strings held by args, so args must outlive the parse call. Both live
    // until this function returns.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    BatchOptions o{};
    EXPECT_EQ(parse_batch_options(static_cast<int>(args.size()), argv.data(), &o), BATCH_PARSE_RUN);
    return o;
}

// A fitted result of one source with 4 mV bins: its counts are the bin
// numbers, its model ten times them, fitted over 0.2-0.3 V and 0.5-0.6 V.
CalibrationResult one_source(const char* name)
{
    // A chi2 of 30 over ndf 20 should reach the figure as a chi2/ndf of 1.5, and the slope and
    // offset should pass through unchanged.
    CalibrationResult r;
    r.status = CALIBRATION_OK;
    r.kev_per_volt = 950.0;
    r.kev_offset = 15.0;
    SourceResult s{};
    s.chi2 = 30.0;
    s.ndf = 20.0;
    r.sources.push_back(s);
    CalibrationPlot plot;
    plot.source = name;
    plot.bin_volts = 0.004;
    // 200 bins of 4 mV span 0 to 0.8 V. Bin i has count i and model 10*i, so a model value names
    // its bin: 500 belongs to bin 50.
    for (int i = 0; i < 200; i++) {
        plot.counts.push_back(i);
        plot.model.push_back(10.0 * i);
    }
    // In bins, 0.2/0.004 = 50 up to 0.3/0.004 = 75 exclusive gives bins 50-74. The range 0.5-0.6 V
    // gives bins 125-149.
    plot.fit_from_volts = {0.2, 0.5};
    plot.fit_to_volts = {0.3, 0.6};
    r.plots.push_back(plot);
    EdgeResult e{};
    e.source = 0;
    e.edge_kevee = 477.3;
    e.volts = 0.486;
    e.point_80_volts = 0.466;
    e.point_50_volts = NAN;  // not found
    r.edges.push_back(e);
    return r;
}

TEST(CalibrationPlotData, SpectrumAboveTheNoiseAndTheModelOverItsFittedRanges)
{
    const CalibrationResult r = one_source("cs137");
    std::vector<std::vector<double>> models;
    CalibrationPlotData d;
    make_calibration_plot_data(r, &models, &d);
    EXPECT_EQ(d.kev_per_volt, 950.0);
    EXPECT_EQ(d.kev_offset, 15.0);
    ASSERT_EQ(d.source_count, 1);
    const CalibrationPlotSource& s = d.sources[0];
    EXPECT_STREQ(s.name, "Cs-137");
    // Bins 0-2 (below 12 mV) lie in the baseline noise: the figure starts at bin 3.
    EXPECT_EQ(s.bins, 197);
    // 200 - 3 = 197 bins remain, and the figure's first edge is 3 x 4 mV = 12 mV.
    EXPECT_DOUBLE_EQ(s.first_volts, 0.012);
    EXPECT_EQ(s.volts_per_bin, 0.004);
    EXPECT_EQ(s.counts[0], 3.0);
    // The ranges' bins 50-74 and 125-149, shifted by the three left out.
    EXPECT_EQ(s.fit_first, 47);
    // The last fitted bin, 149, shifted by three gives 146.
    EXPECT_EQ(s.fit_last, 146);
    const struct {
        int bin;  // of the figure
        double model;
    } cases[] = {{46, NAN}, {47, 500.0}, {71, 740.0}, {72, NAN}, {121, NAN}, {122, 1250.0}, {146, 1490.0}, {147, NAN}};
    for (const auto& c : cases) {
        if (std::isnan(c.model))
            EXPECT_TRUE(std::isnan(s.model[c.bin])) << c.bin;
        else
            EXPECT_EQ(s.model[c.bin], c.model) << c.bin;
    }
    // 30 / 20.
    EXPECT_DOUBLE_EQ(s.chi2_ndf, 1.5);
    ASSERT_EQ(s.edge_count, 1);
    EXPECT_EQ(s.edges[0].kevee, 477.3);
    EXPECT_EQ(s.edges[0].volts, 0.486);
    EXPECT_EQ(s.edges[0].eighty_volts, 0.466);
    EXPECT_EQ(s.edges[0].half_max_volts, 0.0);  // not found: the figure leaves it out
}

TEST(CalibrationPlotData, TitlesAndAPanelPerSourceUpToTheFigures)
{
    CalibrationResult r;
    // Nine plots, more than the figure keeps. Known source names get their nuclide spelling, while
    // a line:energy name is kept as written.
    const char* names[] = {"na22", "co60", "line:2614.5", "cs137", "cs137", "cs137", "cs137", "cs137", "cs137"};
    for (const char* name : names) {
        const CalibrationResult one = one_source(name);
        r.plots.push_back(one.plots[0]);
        r.sources.push_back(SourceResult{});  // ndf 0: no chi2/ndf
    }
    std::vector<std::vector<double>> models;
    CalibrationPlotData d;
    make_calibration_plot_data(r, &models, &d);
    // The panels stop at PLOT_MAX_SOURCES even though nine plots were given.
    ASSERT_EQ(d.source_count, PLOT_MAX_SOURCES);
    EXPECT_STREQ(d.sources[0].name, "Na-22");
    EXPECT_STREQ(d.sources[1].name, "Co-60");
    EXPECT_STREQ(d.sources[2].name, "line:2614.5");
    // A default SourceResult has ndf 0, so chi2/ndf comes out NaN instead of a division by zero.
    // r.edges is empty, so no panel gets an edge.
    EXPECT_TRUE(std::isnan(d.sources[0].chi2_ndf));
    EXPECT_EQ(d.sources[0].edge_count, 0);
}

class CalibrationRunTest : public TremolaTest {};

TEST_F(CalibrationRunTest, ACalibrationFileGivesTheRunItsKeVeeAxis)
{
    // The file gives a slope of 800 keVee per volt and an offset of 20 keVee, each with its error.
    write_file("cal.csv", "kev_per_volt,kev_per_volt_error,kev_offset,kev_offset_error,source\n"
                          "800,4,20,2,cs137\n");
    // --bands is given in keVee here, and loading the calibration converts it to volts.
    BatchOptions o = parsed({"--calibration", "cal.csv", "--bands", "100,420"});
    capture_console();
    ASSERT_TRUE(load_calibration_file(&o));
    const Console console = take_console();
    EXPECT_EQ(console.out, "Energy scale from cal.csv: keVee = 800 +/- 4 per volt x V +20 +/- 2 keVee\n");
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(o.energy, 1);
    EXPECT_EQ(o.kev_per_volt, 800.0);
    EXPECT_EQ(o.kev_offset, 20.0);
    // Inverting keVee = 800 x V + 20 gives (100 - 20) / 800 = 0.1 V and (420 - 20) / 800 = 0.5 V.
    EXPECT_DOUBLE_EQ(o.bands.volts[0], 0.1);
    EXPECT_DOUBLE_EQ(o.bands.volts[1], 0.5);

    // Its settings in run.json and the pulse table's attributes.
    std::vector<std::string> names;
    // Settings are looked up by name, so the check does not depend on their order in the list.
    for (const RunSetting& s : run_settings(o, 16)) {
        names.push_back(s.name);
        if (s.name == "calibration_file") {
            EXPECT_EQ(s.texts, std::vector<std::string>{"cal.csv"});
        }
        if (s.name == "kev_per_volt") {
            EXPECT_EQ(s.reals, std::vector<double>{800.0});
        }
    }
    for (const char* name : {"kev_per_volt", "kev_offset", "calibration_file"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST_F(CalibrationRunTest, AFileThatCannotBeUsedIsRefusedByName)
{
    const struct {
        const char* text;  // null: no file
        const char* says;
    } cases[] = {
        {nullptr, "missing.csv: cannot open the calibration file"},
        {"kev_per_volt,kev_per_volt_error,kev_offset,kev_offset_error\n-5,0,0,0\n", "missing.csv: line 2: "},
        {"a,b\n1,2\n", "missing.csv: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        // Removing the file first ensures the null case really has no file, whatever an earlier
        // case wrote.
        std::filesystem::remove("missing.csv");
        if (c.text != nullptr)
            write_file("missing.csv", c.text);
        BatchOptions o = parsed({"--calibration", "missing.csv", "--bands", "100,420"});
        capture_console();
        EXPECT_FALSE(load_calibration_file(&o));
        const Console console = take_console();
        // rfind with position 0 returns 0 only when stderr starts with the expected text.
        EXPECT_EQ(console.err.rfind(c.says, 0), 0u) << console.err;
        EXPECT_EQ(console.out, "");
        // On refusal the options keep no energy scale, and the bands stay at 100 keVee,
        // unconverted.
        EXPECT_EQ(o.energy, 0);
        EXPECT_EQ(o.bands.volts[0], 100.0);
    }
    // Without the option nothing is read or changed.
    BatchOptions o = parsed({"--bands", "0.1,0.5"});
    // Without --calibration, loading succeeds and energy stays off.
    EXPECT_TRUE(load_calibration_file(&o));
    EXPECT_EQ(o.energy, 0);
}

TEST_F(CalibrationRunTest, TheSourcesAreSettingsAndTheRecordGoesBelowOut)
{
    // Two --calibrate options build one list setting, in the order they were given.
    const BatchOptions o = parsed({"--calibrate", "cs137=runs/cs", "--calibrate", "line:2614.5=th", "--out", "o"});
    std::vector<std::string> sources;
    for (const RunSetting& s : run_settings(o, 16))
        if (s.name == "calibrate") {
            sources = s.texts;
            EXPECT_TRUE(s.list);
        }
    EXPECT_EQ(sources, (std::vector<std::string>{"cs137=runs/cs", "line:2614.5=th"}));
    // The run record lives below the --out folder: o/output/run.json.
    EXPECT_EQ(run_record_path(o), "o/output/run.json");
}

TEST_F(CalibrationRunTest, AFailedCalibrationLeavesTheRunBefore)
{
    const BatchOptions o = parsed({"--calibrate", "cs137=runs/cs"});
    const FomScan scan{};
    // These files stand for an earlier run. The failing statuses must leave calibration.csv as it
    // was.
    write_file("output/run.json", "the run before");
    write_file("output/calibration.csv", "the calibration before");
    const struct {
        int status;
        const char* calibration;  // what output/calibration.csv holds afterwards
        const char* err;          // the start of stderr
    } cases[] = {
        {EXIT_NO_CALIBRATION, "the calibration before", "No calibration: no result file of this run was put in place"},
        {EXIT_WRITE_FAILED, "the calibration before", "A result file could not be written: no result file"},
        {EXIT_BATCH_DONE, "new", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Each case starts a fresh run record and result set, then writes a new calibration.csv
        // through TextFile before finishing with the case's status.
        run_record_start(0, nullptr);
        result_set_begin();
        TextFile out;
        ASSERT_TRUE(text_file_open(&out, "output/calibration.csv"));
        text_file_puts(&out, "new");
        ASSERT_TRUE(text_file_close(&out));
        capture_console();
        // The given status is returned unchanged. After EXIT_NO_CALIBRATION or EXIT_WRITE_FAILED
        // the earlier calibration.csv remains; after EXIT_BATCH_DONE it holds "new".
        EXPECT_EQ(finish_calibration_run(o, scan, c.status), c.status);
        const Console console = take_console();
        EXPECT_EQ(console.err.rfind(c.err, 0), 0u) << console.err;
        EXPECT_EQ(read_file("output/calibration.csv"), c.calibration);
        // In every case, no .tmp file is left beside calibration.csv.
        EXPECT_FALSE(std::filesystem::exists("output/calibration.csv.tmp"));
    }
    // This is checked after the last case, which finished with EXIT_BATCH_DONE. By then run.json
    // holds the calibrate setting as a JSON list.
    EXPECT_NE(read_file("output/run.json").find("\"calibrate\": [\"cs137=runs/cs\"]"), std::string::npos);
}

}  // namespace
