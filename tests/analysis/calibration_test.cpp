// Energy calibration from Compton edges: the sources, the recoil spectrum,
// the fit on expected and on measured sample spectra, its errors, and the
// calibration file's writer and reader.
#include "analysis/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/result_files.h"
#include "core/app_state.h"
#include "input/awd_reader.h"
#include "support/test_support.h"

namespace {

// Parses name through parse_calibration_source and fails the test on a refusal, yet still returns
// the zero-initialised source so the caller runs on.
CalibrationSource source_named(const char* name)
{
    CalibrationSource s{};
    std::string error;
    EXPECT_TRUE(parse_calibration_source(name, &s, &error)) << error;
    return s;
}

// A spectrum of exactly the expected counts (times `scale`, rounded): the
// fit must find the calibration it was made with.
CalibrationSpectrum expected_spectrum(const char* name, double gain, double offset, const Resolution& r,
                                      double events)
{
    // Each channel's expected count is rounded to the nearest whole count, so the fit sees integer
    // counts that differ from its model by at most one half.
    CalibrationSpectrum s;
    s.source = source_named(name);
    std::vector<double> m;
    // Fills m with the expected count per channel for events pulses at this gain, offset and
    // resolution.
    expected_source_spectrum(s.source, gain, offset, r, events, &m);
    s.counts.assign(m.size(), 0);
    for (std::size_t c = 0; c < m.size(); c++)
        s.counts[c] = static_cast<std::uint64_t>(std::llround(m[c]));
    return s;
}

// Three resolution terms: as the tests below show, the first scales with the energy (0.1 gives
// sigma 50 at 500) and the third is a constant sigma (3 gives 3).
constexpr Resolution SAMPLE_RESOLUTION = {0.09, 2.0, 5.0};

}  // namespace

// ---- Sources and the recoil spectrum ----

TEST(CalibrationSources, NamesLinesAndEdges)
{
    // edges[1] stays 0 for one-line sources and is never read, since the loop stops at lines.
    struct Case {
        const char* text;
        int lines;
        double edges[2];
    };
    // The edges as the sources' data sheets give them, to 0.1 keV.
    const Case cases[] = {
        {"cs137", 1, {477.35, 0}},
        {"na22", 2, {340.7, 1061.7}},
        {"co60", 2, {963.4, 1118.1}},
        {"line:661.7", 1, {477.35, 0}},
        {"line:100", 1, {28.1, 0}},
    };
    // Each line's edge must match the tabled one within 0.06 keV.
    for (const Case& c : cases) {
        const CalibrationSource s = source_named(c.text);
        ASSERT_EQ(s.line_count, c.lines) << c.text;
        for (int i = 0; i < c.lines; i++)
            EXPECT_NEAR(compton_edge_kev(s.lines[i].energy_kev), c.edges[i], 0.06) << c.text << " line " << i;
    }
    // A line given by its energy keeps the text as its name.
    EXPECT_STREQ(source_named("line:661.7").name, "line:661.7");
    // Na-22's first line has per_decay 1.8, so the value is not limited to 1.
    EXPECT_DOUBLE_EQ(source_named("na22").lines[0].per_decay, 1.8);
}

TEST(CalibrationSources, RefusedNames)
{
    // Names are exact and case-sensitive, and a line energy must be a positive finite number under
    // a bound that 100001 exceeds, with no unit, blank or trailing text.
    const char* const refused[] = {"", "Cs137", "cs-137", "line:", "line:0", "line:-5", "line:abc", "line:5kev",
                                   "line:inf", "line:nan", "line:100001", "line: 5", "na22 "};
    for (const char* text : refused) {
        CalibrationSource s{};
        std::string error;
        EXPECT_FALSE(parse_calibration_source(text, &s, &error)) << text;
        // Every refusal, whatever its cause, carries the word give in its message.
        EXPECT_NE(error.find("give"), std::string::npos) << text << ": " << error;
    }
}

TEST(CalibrationSources, CalibrateArguments)
{
    struct Case {
        const char* text;
        const char* source;  // null: refused
        const char* path;    // or a part of the message
    };
    // Splits at the first '=', so a path may contain '=' and blanks; a missing or empty path gets
    // the usage message, and an empty or wrong source name its own.
    const Case cases[] = {
        {"cs137=runs/cs", "cs137", "runs/cs"},
        {"line:661.7=a=b.awd", "line:661.7", "a=b.awd"},
        {"na22=/data/DC440 Ch1_1.awd", "na22", "/data/DC440 Ch1_1.awd"},
        {"cs137", nullptr, "give SOURCE=PATH"},
        {"cs137=", nullptr, "give SOURCE=PATH"},
        {"=runs/cs", nullptr, "unknown source \"\""},
        {"cs-137=runs/cs", nullptr, "unknown source \"cs-137\""},
        {"line:0=runs/x", nullptr, "invalid line energy \"0\""},
    };
    for (const Case& c : cases) {
        CalibrationSource s{};
        std::string path, error;
        const bool taken = parse_calibrate_argument(c.text, &s, &path, &error);
        EXPECT_EQ(taken, c.source != nullptr) << c.text << ": " << error;
        if (c.source != nullptr) {
            EXPECT_STREQ(s.name, c.source) << c.text;
            EXPECT_EQ(path, c.path) << c.text;
        } else {
            EXPECT_NE(error.find(c.path), std::string::npos) << c.text << ": " << error;
        }
    }
}

TEST(CalibrationSources, KleinNishinaCrossSection)
{
    // The recoil spectrum's integral against the closed form of the
    // Klein-Nishina cross-section, in units of pi r_e^2.
    for (double e : {10.0, 100.0, 511.0, 661.7, 1332.5, 10000.0}) {
        // k is the photon energy over the electron rest energy and l the log term; the check is
        // relative, within 1e-7 of the closed form.
        const double k = e / ELECTRON_REST_KEV;
        const double l = std::log(1.0 + 2.0 * k);
        const double closed = 2.0 * ((1.0 + k) / (k * k) * (2.0 * (1.0 + k) / (1.0 + 2.0 * k) - l / k) +
                                     l / (2.0 * k) - (1.0 + 3.0 * k) / ((1.0 + 2.0 * k) * (1.0 + 2.0 * k)));
        EXPECT_NEAR(klein_nishina_total(e), closed, 1e-7 * closed) << e;
    }
    // Low energies: Thomson's 8/3.
    EXPECT_NEAR(klein_nishina_total(0.5), 8.0 / 3.0, 0.01);
    // Nothing outside 0..edge; the edge itself is reached.
    EXPECT_EQ(klein_nishina_recoil(661.7, -1.0), 0.0);
    EXPECT_EQ(klein_nishina_recoil(661.7, compton_edge_kev(661.7) + 0.01), 0.0);
    // The value at the edge exceeds the value at 200 keV, so the recoil spectrum rises toward the
    // edge rather than falling.
    EXPECT_GT(klein_nishina_recoil(661.7, compton_edge_kev(661.7)), klein_nishina_recoil(661.7, 200.0));
}

TEST(CalibrationSources, ResolutionSigma)
{
    // 13 % at the Cs-137 edge for the sample sets' resolution.
    const double edge = compton_edge_kev(661.7);
    EXPECT_NEAR(resolution_sigma(SAMPLE_RESOLUTION, edge) / edge, 0.129, 0.001);
    // 0.1 × 500 gives 50, and a constant term of 3 gives 3 whatever the energy.
    EXPECT_DOUBLE_EQ(resolution_sigma(Resolution{0.1, 0.0, 0.0}, 500.0), 50.0);
    EXPECT_DOUBLE_EQ(resolution_sigma(Resolution{0.0, 0.0, 3.0}, 500.0), 3.0);
    // Never below the floor, also for light at or below 0.
    EXPECT_DOUBLE_EQ(resolution_sigma(Resolution{0.1, 0.0, 0.0}, 0.0), MIN_SIGMA_KEV);
    EXPECT_DOUBLE_EQ(resolution_sigma(Resolution{0.1, 1.0, 0.0}, -50.0), MIN_SIGMA_KEV);
}

TEST(CalibrationSources, ExpectedSpectrumHoldsTheScatterings)
{
    // With 1000 keVee per volt all of Cs-137's light lies inside 4096
    // channels (2 V), and a resolution without a constant sigma smears none
    // of it below 0 keVee.
    const Resolution relative = {0.1, 0.0, 0.0};
    std::vector<double> m;
    expected_source_spectrum(source_named("cs137"), 1000.0, 0.0, relative, 10000.0, &m);
    ASSERT_EQ(m.size(), static_cast<std::size_t>(SPECTRUM_CHANNELS));
    double sum = 0.0;
    for (double v : m) {
        EXPECT_GE(v, -1e-9);
        sum += v;
    }
    // The counts sum to the events within 1e-6, so no event falls outside the channels.
    EXPECT_NEAR(sum, 10000.0, 1e-6 * 10000.0);
    // Nothing beyond the edge and four sigmas of its smear.
    const double edge = compton_edge_kev(661.7);
    // The edge plus four sigmas, in volts at 1000 keVee per volt, times 2048 channels per volt:
    // for Cs-137, 477.35 + 4 × 47.7 ≈ 668.3 keVee, so channel 1368.
    const int beyond = static_cast<int>((edge + 4.0 * resolution_sigma(relative, edge)) / 1000.0 * 2048.0);
    double tail = 0.0;
    for (int c = beyond; c < SPECTRUM_CHANNELS; c++)
        tail += m[static_cast<std::size_t>(c)];
    EXPECT_LT(tail, 1.0);
}

// ---- The fit on expected spectra ----

TEST(CalibrationFit, FindsTheCalibrationOfExpectedSpectra)
{
    // Cs-137 and Na-22 together: three edges, everything free.
    const double gain = 800.0, offset = -15.0;
    // Both sets are made with the same gain and offset and three million events each, enough that
    // rounding barely moves the counts.
    const std::vector<CalibrationSpectrum> spectra = {
        expected_spectrum("cs137", gain, offset, SAMPLE_RESOLUTION, 3e6),
        expected_spectrum("na22", gain, offset, SAMPLE_RESOLUTION, 3e6)};
    const CalibrationResult r = fit_calibration(spectra);
    ASSERT_EQ(r.status, CALIBRATION_OK) << r.message;
    EXPECT_FALSE(r.offset_fixed);
    // Three edges let all three resolution terms be fitted.
    EXPECT_EQ(r.resolution_terms, 3);
    EXPECT_NEAR(r.kev_per_volt, gain, 1e-3 * gain);
    EXPECT_NEAR(r.kev_offset, offset, 0.5);
    EXPECT_GT(r.kev_per_volt_error, 0.0);
    EXPECT_LT(r.kev_per_volt_error, 1e-3 * gain);
    EXPECT_GT(r.kev_offset_error, 0.0);
    // Three edges far apart in energy, one line each: gain and offset
    // anti-correlated.
    EXPECT_LT(r.correlation, -0.5);
    EXPECT_GT(r.correlation, -1.0);
    ASSERT_EQ(r.sources.size(), 2u);
    ASSERT_EQ(r.edges.size(), 3u);
    for (const EdgeResult& e : r.edges) {
        // The truth in volts inverts energy = gain × volts + offset; for the 477.35 keVee edge,
        // (477.35 + 15) / 800 ≈ 0.615 V.
        const double truth_volts = (e.edge_kevee - offset) / gain;
        EXPECT_NEAR(e.volts, truth_volts, 1e-3 * truth_volts) << e.edge_kevee;
        const double truth_resolution = resolution_sigma(SAMPLE_RESOLUTION, e.edge_kevee) / e.edge_kevee;
        EXPECT_NEAR(e.resolution, truth_resolution, 2e-3) << e.edge_kevee;
        EXPECT_NEAR(e.residual, 0.0, 1e-3) << e.edge_kevee;
        EXPECT_NEAR(e.alone_volts, e.volts, 1e-3 * e.volts);
        // The window the edge was fitted in must bracket the fitted edge.
        EXPECT_LT(e.fit_from_volts, e.volts);
        EXPECT_GT(e.fit_to_volts, e.volts);
        // The older rules of thumb lie about the edge, the 80 % point below
        // the 50 % point.
        ASSERT_TRUE(std::isfinite(e.point_80_volts) && std::isfinite(e.point_50_volts)) << e.edge_kevee;
        EXPECT_LT(e.point_80_volts, e.point_50_volts);
        EXPECT_NEAR(e.point_80_volts, e.volts, 0.1 * e.volts);
        EXPECT_NEAR(e.point_50_volts, e.volts, 0.15 * e.volts);
    }
    for (const SourceResult& s : r.sources) {
        EXPECT_NEAR(s.events, 3e6, 0.01 * 3e6);
        EXPECT_GT(s.bins, 10);
        // Exact expectations, rounded: far below 1 per degree of freedom.
        EXPECT_LT(s.chi2 / s.ndf, 0.1);
    }
    // The picture's data: one per source, the model beside the counts.
    ASSERT_EQ(r.plots.size(), 2u);
    for (const CalibrationPlot& p : r.plots) {
        ASSERT_EQ(p.counts.size(), p.model.size());
        ASSERT_FALSE(p.counts.empty());
        EXPECT_EQ(p.fit_from_volts.size(), p.fit_to_volts.size());
        double counted = 0.0, modelled = 0.0;
        // Sums counts and model over the bins whose centre, (i + 0.5) × bin_volts, falls inside
        // any fit window; a bin inside two windows adds to both sums twice, so the comparison
        // stays balanced.
        for (std::size_t i = 0; i < p.counts.size(); i++) {
            const double v = (i + 0.5) * p.bin_volts;
            for (std::size_t k = 0; k < p.fit_from_volts.size(); k++)
                if (v > p.fit_from_volts[k] && v < p.fit_to_volts[k]) {
                    counted += p.counts[i];
                    modelled += p.model[i];
                }
        }
        EXPECT_NEAR(modelled, counted, 1e-3 * counted) << p.source;
    }
    // Plots follow the order of the spectra given, so the second is Na-22's, with its two edges.
    EXPECT_EQ(r.plots[1].edge_volts.size(), 2u);
    EXPECT_EQ(r.plots[1].source, "na22");
}

TEST(CalibrationFit, OneEdgeHoldsTheOffsetAtZero)
{
    // Each source whose edges cannot fix an offset, with the reason the printout must give.
    struct Case {
        const char* source;
        const char* reason;
    };
    // Co-60's two edges lie 16 % apart and merge into one fall.
    const Case cases[] = {{"cs137", "one edge cannot fix both"},
                          {"co60", "edges this close together merge into one"}};
    for (const Case& c : cases) {
        const CalibrationResult r =
            fit_calibration({expected_spectrum(c.source, 900.0, 0.0, SAMPLE_RESOLUTION, 1e6)});
        ASSERT_EQ(r.status, CALIBRATION_OK) << c.source << ": " << r.message;
        EXPECT_TRUE(r.offset_fixed) << c.source;
        EXPECT_EQ(r.resolution_terms, 1) << c.source;
        EXPECT_EQ(r.kev_offset, 0.0) << c.source;
        EXPECT_EQ(r.kev_offset_error, 0.0) << c.source;
        EXPECT_EQ(r.correlation, 0.0) << c.source;
        // One resolution term cannot follow the three of the spectrum
        // exactly; the edge still lands within a few per mille.
        EXPECT_NEAR(r.kev_per_volt, 900.0, 0.005 * 900.0) << c.source;
        // The reason goes to standard output after the text offset held at 0.
        capture_console();
        print_calibration(r);
        const Console out = take_console();
        EXPECT_NE(out.out.find(std::string("offset held at 0: ") + c.reason), std::string::npos) << out.out;
    }
}

TEST(CalibrationFit, Deterministic)
{
    // Two fits of the same spectra must agree bit for bit, down to the model of the second plot.
    const std::vector<CalibrationSpectrum> spectra = {
        expected_spectrum("cs137", 900.0, 10.0, SAMPLE_RESOLUTION, 30000.0),
        expected_spectrum("co60", 900.0, 10.0, SAMPLE_RESOLUTION, 30000.0)};
    const CalibrationResult a = fit_calibration(spectra);
    const CalibrationResult b = fit_calibration(spectra);
    ASSERT_EQ(a.status, CALIBRATION_OK) << a.message;
    EXPECT_EQ(a.kev_per_volt, b.kev_per_volt);
    EXPECT_EQ(a.kev_offset, b.kev_offset);
    EXPECT_EQ(a.kev_per_volt_error, b.kev_per_volt_error);
    EXPECT_EQ(a.plots[1].model, b.plots[1].model);
}

TEST(CalibrationFit, RefusesWhatItCannotFit)
{
    struct Case {
        const char* what;
        std::vector<CalibrationSpectrum> spectra;
        CalibrationStatus status;
        const char* message;  // how it starts
    };
    // Cut to 100 channels, which the fit refuses as not a spectrum of 4096.
    CalibrationSpectrum short_spectrum = expected_spectrum("cs137", 800.0, 0.0, SAMPLE_RESOLUTION, 30000.0);
    short_spectrum.counts.resize(100);
    // Each case names the status and the start of the message; 600 events for Na-22 leave fewer
    // good pulses than the 1000 a source needs.
    const Case cases[] = {
        {"no source", {}, CALIBRATION_NO_SOURCE, "No calibration source"},
        {"a spectrum of the wrong size", {short_spectrum}, CALIBRATION_NO_SOURCE,
         "cs137: not a spectrum of 4096 channels"},
        {"too few pulses",
         {expected_spectrum("cs137", 800.0, 0.0, SAMPLE_RESOLUTION, 30000.0),
          expected_spectrum("na22", 800.0, 0.0, SAMPLE_RESOLUTION, 600.0)},
         CALIBRATION_TOO_FEW_PULSES,
         "na22: 484 good pulses in its spectrum, too few for a calibration (at least 1000)"},
        // 300 keVee per volt puts Cs-137's edge at 1.59 V, its fall beyond
        // the 1.8 V amplitude limit.
        {"an edge beyond the spectrum",
         {expected_spectrum("cs137", 300.0, 0.0, SAMPLE_RESOLUTION, 30000.0)},
         CALIBRATION_EDGE_OUT_OF_RANGE, "cs137: its 477.4 keVee Compton edge lies at about 1.5"},
        {"the upper edge of two beyond the spectrum",
         {expected_spectrum("na22", 500.0, 0.0, SAMPLE_RESOLUTION, 30000.0)},
         CALIBRATION_EDGE_OUT_OF_RANGE, "na22: its 1061.7 keVee Compton edge lies at about"},
        // 100000 keVee per volt puts it at 4.8 mV, in the baseline noise.
        {"an edge too low", {expected_spectrum("cs137", 100000.0, 0.0, SAMPLE_RESOLUTION, 30000.0)},
         CALIBRATION_EDGE_OUT_OF_RANGE, "cs137: 99 % of its pulses lie below 0.00"},
    };
    for (const Case& c : cases) {
        const CalibrationResult r = fit_calibration(c.spectra);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.message;
        // rfind(prefix, 0) == 0 holds only when the message starts with the prefix.
        EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << c.what << ": " << r.message;
        capture_console();
        print_calibration(r);
        // A failed result prints nothing to standard output, puts its message on standard error,
        // and no calibration file is written.
        const bool written = write_calibration_file("calibration.csv", r);
        const Console out = take_console();
        EXPECT_TRUE(out.out.empty()) << c.what;
        EXPECT_NE(out.err.find(r.message), std::string::npos) << c.what;
        EXPECT_FALSE(written) << c.what;
        EXPECT_FALSE(std::filesystem::exists("calibration.csv")) << c.what;
    }
}

TEST(CalibrationFit, OddSpectraGetAReasonNotANumber)
{
    // A spectrum of the named source with every channel empty, for the cases to fill.
    auto spectrum = [](const char* name) {
        CalibrationSpectrum s;
        s.source = source_named(name);
        s.counts.assign(SPECTRUM_CHANNELS, 0);
        return s;
    };
    // The first channel at the amplitude limit; at 2048 channels per volt, 1.8 V gives 3686.
    const int below_limit = static_cast<int>(static_cast<double>(AMPLITUDE_LIMIT) * SPECTRUM_CHANNELS_PER_VOLT);
    std::vector<std::pair<const char*, CalibrationSpectrum>> cases;
    CalibrationSpectrum s = spectrum("cs137");
    s.counts[1000] = 50000;
    cases.push_back({"all pulses in one channel", s});
    s = spectrum("cs137");
    for (int c = 0; c < below_limit; c++)
        s.counts[static_cast<std::size_t>(c)] = 20;
    cases.push_back({"a flat spectrum", s});
    s = spectrum("na22");
    for (int c = 0; c < below_limit; c++)
        s.counts[static_cast<std::size_t>(c)] = UINT64_MAX / SPECTRUM_CHANNELS;
    cases.push_back({"the largest counts", s});
    s = spectrum("cs137");
    for (int c = 0; c < below_limit; c++)
        s.counts[static_cast<std::size_t>(c)] = static_cast<std::uint64_t>((c * 7919) % 100);
    cases.push_back({"counts without a shape", s});
    s = spectrum("co60");
    // Co-60 with pulses only in the last 80 channels below the limit.
    for (int c = below_limit - 80; c < below_limit; c++)
        s.counts[static_cast<std::size_t>(c)] = 1000;
    cases.push_back({"pulses only at the top", s});
    s = spectrum("cs137");
    s.counts[SPECTRUM_CHANNELS - 1] = 1000000;
    cases.push_back({"pulses only beyond the amplitude limit", s});
    // Every case must end with a status other than CALIBRATION_OK and a message that starts with
    // the source's name, not with a gain.
    for (const auto& [what, spectrum] : cases) {
        const CalibrationResult r = fit_calibration({spectrum});
        EXPECT_NE(r.status, CALIBRATION_OK) << what << ": " << r.kev_per_volt;
        EXPECT_EQ(r.message.rfind(std::string(spectrum.source.name) + ": ", 0), 0u) << what << ": " << r.message;
    }
}

// ---- The calibration file ----

class CalibrationFile : public TremolaTest {};

namespace {

// The numbers are exact in binary (801.25, -0.9375 and so on), so the six-decimal text and the
// values read back compare exactly.
CalibrationResult small_result()
{
    CalibrationResult r;
    r.status = CALIBRATION_OK;
    r.kev_per_volt = 801.25;
    r.kev_per_volt_error = 4.5;
    r.kev_offset = -15.5;
    r.kev_offset_error = 2.75;
    r.correlation = -0.9375;
    r.resolution = Resolution{0.09, 2.0, 5.0};
    r.resolution_terms = 3;
    SourceResult s{};
    s.source = source_named("na22");
    s.pulses = 30000;
    s.chi2 = 150.5;
    s.ndf = 140.25;
    r.sources.push_back(s);
    EdgeResult e{};
    e.source = 0;
    e.line_kev = 511.0;
    e.edge_kevee = 340.5;
    e.volts = 0.4443;
    e.volts_error = 0.0021;
    e.resolution = 0.142;
    e.resolution_error = 0.004;
    e.point_80_volts = 0.428;
    // A NaN point, written as an empty field in the first row.
    e.point_50_volts = NAN;
    e.alone_volts = 0.4441;
    e.residual = -0.0004;
    e.fit_from_volts = 0.25;
    e.fit_to_volts = 0.625;
    r.edges.push_back(e);
    // The second edge changes only its line, its energy and its 50 % point, so both rows share
    // every other field.
    e.line_kev = 1274.5;
    e.edge_kevee = 1061.75;
    e.point_50_volts = 1.4;
    r.edges.push_back(e);
    return r;
}

}  // namespace

TEST_F(CalibrationFile, WritesOneLinePerEdge)
{
    ASSERT_TRUE(write_calibration_file("output/calibration.csv", small_result()));
    // Fields common to both rows, each number with six decimals; each row then adds its own edge's
    // fields.
    const std::string common = "801.250000,4.500000,-15.500000,2.750000,-0.937500,0,0.090000,2.000000,5.000000,"
                               "na22,30000,150.500000,140.250000,";
    EXPECT_EQ(read_file("output/calibration.csv"),
              std::string(CALIBRATION_FILE_HEADER) + "\n" + common +
                  "511.000000,340.500000,0.444300,0.002100,0.142000,0.004000,0.428000,,0.444100,-0.000400,"
                  "0.250000,0.625000\n" +
                  common +
                  "1274.500000,1061.750000,0.444300,0.002100,0.142000,0.004000,0.428000,1.400000,0.444100,"
                  "-0.000400,0.250000,0.625000\n");
    // The file is written under a temporary name first, and none is left behind after a success.
    EXPECT_FALSE(std::filesystem::exists("output/calibration.csv.tmp"));
    CalibrationValues v{};
    std::string error;
    // The reader takes the four calibration columns by their headers and ignores the rest.
    ASSERT_TRUE(read_calibration_file("output/calibration.csv", &v, &error)) << error;
    EXPECT_EQ(v.kev_per_volt, 801.25);
    EXPECT_EQ(v.kev_per_volt_error, 4.5);
    EXPECT_EQ(v.kev_offset, -15.5);
    EXPECT_EQ(v.kev_offset_error, 2.75);
}

TEST_F(CalibrationFile, AFailedWriteKeepsTheEarlierFile)
{
    write_file("output/calibration.csv", "earlier");
    std::filesystem::create_directory("output/calibration.csv.tmp");  // the temporary name is taken
    capture_console();
    // With the temporary name blocked the write fails, names the path on standard error and leaves
    // the earlier file as it was.
    EXPECT_FALSE(write_calibration_file("output/calibration.csv", small_result()));
    const Console c = take_console();
    EXPECT_NE(c.err.find("output/calibration.csv"), std::string::npos) << c.err;
    EXPECT_EQ(read_file("output/calibration.csv"), "earlier");
}

TEST_F(CalibrationFile, ReaderTakesWhatUsersWrite)
{
    struct Case {
        const char* what;
        const char* text;
        double kev_per_volt, kev_offset;
    };
    // Columns found by header name with extra columns ignored, fields trimmed of blanks and CR,
    // exponents read, a last line without its end, and several rows taken when they agree.
    const Case cases[] = {
        {"the four columns alone", "kev_per_volt,kev_per_volt_error,kev_offset,kev_offset_error\n800,1,-3,0.5\n",
         800.0, -3.0},
        {"CR LF and spaces",
         "kev_per_volt, kev_per_volt_error, kev_offset, kev_offset_error\r\n 750.5 , 0 , 0 , 0\r\n",
         750.5, 0.0},
        {"no line end at the end", "kev_per_volt,kev_per_volt_error,kev_offset,kev_offset_error,x\n9e2,0,1e1,0,a",
         900.0, 10.0},
        {"rows that agree",
         "kev_per_volt,kev_per_volt_error,kev_offset,kev_offset_error,line\n800,1,2,3,511\n800,1,2,3,1274.5\n", 800.0,
         2.0},
    };
    for (const Case& c : cases) {
        write_file("c.csv", c.text);
        CalibrationValues v{};
        std::string error;
        ASSERT_TRUE(read_calibration_file("c.csv", &v, &error)) << c.what << ": " << error;
        EXPECT_EQ(v.kev_per_volt, c.kev_per_volt) << c.what;
        EXPECT_EQ(v.kev_offset, c.kev_offset) << c.what;
    }
}

TEST_F(CalibrationFile, ReaderRefusesMalformedFiles)
{
    const std::string header = "kev_per_volt,kev_per_volt_error,kev_offset,kev_offset_error\n";
    struct Case {
        const char* what;
        std::string text;
        const char* message;  // a part of it
    };
    // The cases cover the header, the field count, numbers, signs, agreement between rows, empty
    // lines, zero bytes and the size; a decimal comma shows up as a field too many.
    const Case cases[] = {
        {"empty", "", "c.csv: empty"},
        {"another table's header", "band_min,band_max\n1,2\n", "c.csv: line 1: not a calibration file's header"},
        {"columns in another order", "kev_offset,kev_per_volt,kev_per_volt_error,kev_offset_error\n1,2,3,4\n",
         "line 1: not a calibration"},
        {"the header alone", header, "no calibration after the header"},
        {"a field missing", header + "800,1,2\n", "line 2: 3 fields where the header has 4"},
        {"a field too many", header + "800,1,2,3,4\n", "line 2: 5 fields"},
        {"not a number", header + "800,1,abc,3\n", "line 2: kev_offset \"abc\" is not a finite number"},
        {"a decimal comma", header + "800,5,1,0,3\n", "line 2: 5 fields"},
        {"empty field", header + "800,,0,0\n", "kev_per_volt_error \"\" is not"},
        {"infinite", header + "inf,1,0,0\n", "kev_per_volt \"inf\" is not a finite number"},
        {"not a number at all", header + "nan,1,0,0\n", "is not a finite number"},
        {"text after the number", header + "800V,1,0,0\n", "kev_per_volt \"800V\""},
        {"zero gain", header + "0,1,0,0\n", "line 2: kev_per_volt must be above 0"},
        {"negative gain", header + "-800,1,0,0\n", "must be above 0"},
        {"negative error", header + "800,-1,0,0\n", "must not be negative"},
        {"two calibrations", header + "800,1,0,0\n801,1,0,0\n", "line 3: kev_per_volt 801 differs from line 2's"},
        {"an empty line", header + "800,1,0,0\n\n800,1,0,0\n", "line 3: is empty"},
        {"a zero byte", header + std::string("800,1,0,0\0", 10) + "\n", "zero byte"},
        {"too large", header + std::string(CALIBRATION_FILE_MAX_BYTES, 'x'), "larger than a calibration file"},
    };
    for (const Case& c : cases) {
        write_file("c.csv", c.text);
        // Preset to -1 so the checks can see that a refused file leaves the output unchanged.
        CalibrationValues v{-1.0, -1.0, -1.0, -1.0};
        std::string error;
        EXPECT_FALSE(read_calibration_file("c.csv", &v, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(v.kev_per_volt, -1.0) << c.what;
    }
    CalibrationValues v{};
    std::string error;
    EXPECT_FALSE(read_calibration_file("missing.csv", &v, &error));
    // A missing file's error names the path and carries the system's reason.
    EXPECT_NE(error.find("missing.csv: cannot open the calibration file (No such file"), std::string::npos) << error;
    // A folder is refused as well.
    EXPECT_FALSE(read_calibration_file(".", &v, &error));  // a folder
}

// ---- Sample sources, measured as a measurement measures them ----

namespace {

// The amplitude spectrum of a set's record files, as a measurement sums it:
// each file read and smoothed by the import's reader, each pulse measured by
// the analysis, the good pulses' maxima counted by spectrum_channel.
std::vector<std::uint64_t> measured_spectrum(const std::filesystem::path& dir, int files)
{
    // One file's worth of pulses at a time, in the reader's default layout.
    const RecordLayout layout;
    const int pulses = layout.segments_per_file;
    const int slots = layout.slots_per_pulse;
    std::vector<float> samples(static_cast<std::size_t>(pulses) * slots);
    std::vector<float> max(static_cast<std::size_t>(pulses)), min(max.size()), ratio(max.size());
    std::vector<int> index(max.size());
    std::vector<std::uint64_t> spectrum(SPECTRUM_CHANNELS, 0);
    // One carry serves all files, passed from each file to the next in numeric order.
    RecordCarry carry;
    for (int n = 1; n <= files; n++) {
        // Cleared before each file, so slots a file leaves unwritten hold 0 rather than the
        // previous file's samples.
        std::fill(samples.begin(), samples.end(), 0.0f);
        const std::string path = (dir / "data" / ("DC440 Ch1_" + std::to_string(n) + ".awd")).string();
        const RecordFileResult r =
            read_record_path_stamped(path.c_str(), layout, samples.data(), samples.size(), &carry, nullptr);
        EXPECT_TRUE(r.opened) << path;
        smooth_pulses(samples.data(), pulses, slots);
        measure_pulse_block(samples.data(), pulses, slots, START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER,
                            PulseMeasures{max.data(), min.data(), index.data(), ratio.data()});
        for (int k = 0; k < pulses; k++) {
            // A negative channel leaves the pulse out of the spectrum.
            const int channel = spectrum_channel(max[static_cast<std::size_t>(k)]);
            if (channel >= 0)
                spectrum[static_cast<std::size_t>(channel)]++;
        }
    }
    return spectrum;
}

constexpr int SOURCE_FILES = 300;  // 30,000 pulses a source

}  // namespace

// Cs-137 and Na-22, 30,000 pulses each, resolution 13 % at the Cs-137 edge,
// three seeds: the fitted gain within 1 % of the truth, the offset within
// 10 keVee, each edge where the truth puts it within 2 %, and the edges
// fitted alone within 2 % of the common line.
class CalibrationSamples : public TremolaTest, public ::testing::WithParamInterface<int> {};

TEST_P(CalibrationSamples, FindsTheTrueCalibration)
{
    const std::string maker = sample_maker_path();
    // Skipped unless the sample maker's path is set.
    if (maker.empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    const int seed = GetParam();
    const double gain = 950.0, offset = 15.0;
    std::vector<CalibrationSpectrum> spectra;
    for (const char* source : {"cs137", "na22"}) {
        const std::string dir = std::string(source) + "_set";
        // The maker's path is quoted for the shell; Na-22 gets its seed plus 1000 so the two
        // sources never share a seed, and the maker's output is discarded.
        const std::string command = "'" + maker + "' --out " + dir + " --source " + source +
                                    " --kev-per-volt 950 --kev-offset 15 --files " + std::to_string(SOURCE_FILES) +
                                    " --seed " + std::to_string(seed + (source[0] == 'n' ? 1000 : 0)) +
                                    " > /dev/null";
        // A nonzero status from the shell stops the test.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // The sample maker's truth reads as a calibration file.
        CalibrationValues truth{};
        std::string error;
        ASSERT_TRUE(read_calibration_file((dir + "/data/truth_calibration.csv").c_str(), &truth, &error)) << error;
        // The truth file must hold exactly the gain and offset given on the command line.
        EXPECT_EQ(truth.kev_per_volt, gain);
        EXPECT_EQ(truth.kev_offset, offset);
        spectra.push_back(CalibrationSpectrum{source_named(source), measured_spectrum(dir, SOURCE_FILES)});
    }
    // The two measured spectra are fitted together, so both sources' edges share one gain and one
    // offset.
    const CalibrationResult r = fit_calibration(spectra);
    ASSERT_EQ(r.status, CALIBRATION_OK) << r.message;
    // Printed for a reader of the test log; the checks below do not depend on it.
    std::printf("seed %d: gain %.2f +/- %.2f (%+.2f %%), offset %+.2f +/- %.2f keVee (%+.2f), chi2/ndf %.2f %.2f\n",
                seed, r.kev_per_volt, r.kev_per_volt_error, 100.0 * (r.kev_per_volt / gain - 1.0), r.kev_offset,
                r.kev_offset_error, r.kev_offset - offset, r.sources[0].chi2 / r.sources[0].ndf,
                r.sources[1].chi2 / r.sources[1].ndf);
    EXPECT_NEAR(r.kev_per_volt, gain, 0.01 * gain);
    EXPECT_NEAR(r.kev_offset, offset, 10.0);
    for (const EdgeResult& e : r.edges) {
        // The truth in volts: for the 477.35 keVee edge, (477.35 - 15) / 950 ≈ 0.487 V.
        const double truth_volts = (e.edge_kevee - offset) / gain;
        std::printf("  %s %.1f keVee: edge %.4f V (truth %.4f, %+.2f %%), alone %.4f V (residual %+.2f %%), "
                    "resolution %.1f %% (truth %.1f %%), 80 %% at %.4f V, 50 %% at %.4f V\n",
                    r.sources[static_cast<std::size_t>(e.source)].source.name, e.edge_kevee, e.volts, truth_volts,
                    100.0 * (e.volts / truth_volts - 1.0), e.alone_volts, 100.0 * e.residual, 100.0 * e.resolution,
                    100.0 * resolution_sigma(SAMPLE_RESOLUTION, e.edge_kevee) / e.edge_kevee, e.point_80_volts,
                    e.point_50_volts);
        EXPECT_NEAR(e.volts, truth_volts, 0.02 * truth_volts) << e.edge_kevee;
        EXPECT_NEAR(e.residual, 0.0, 0.02) << e.edge_kevee;
    }
    for (const SourceResult& s : r.sources) {
        // All but the few whose smear reaches the amplitude limit.
        EXPECT_GT(s.pulses, static_cast<std::uint64_t>(SOURCE_FILES) * 99u) << s.source.name;
        EXPECT_LT(s.chi2 / s.ndf, 2.0) << s.source.name;
    }
}

// Each seed runs the whole test; the maker's seeds are 1, 2, 3 for Cs-137 and 1001, 1002, 1003 for
// Na-22.
INSTANTIATE_TEST_SUITE_P(Seeds, CalibrationSamples, ::testing::Values(1, 2, 3));
