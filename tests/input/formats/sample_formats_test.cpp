// The sample maker's formats read back: one pulse set written as DC440 text
// records and as every digitizer format gives the same samples, stamps,
// numbers and measures; and the auto baseline takes away an offset of every
// sample, band by band, where a fixed one does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "analysis/analysis.h"
#include "analysis/figure_of_merit.h"
#include "input/awd_reader.h"
#include "input/formats/format_fixtures.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int FILES = 3;
constexpr int PULSES = 100;
constexpr int SLOTS = 100;
constexpr int SEGMENT = 83;
const char QUANTIZED[] = " --adc-bits 16 --vpp 4 --baseline 60000";

bool same_bits(const float* a, const float* b, std::size_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// Makes a sample set in `dir` with the maker's arguments `args`.
bool make_set(const std::string& dir, const std::string& args)
{
    const std::string command = std::string("\"") + sample_maker_path() + "\" --out \"" + dir + "\" " + args + " > /dev/null";
    return std::system(command.c_str()) == 0;
}

// The files of a folder in name order.
std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The record files read as a measurement reads them: the import's reader,
// zeroed slots, then the smoothing; `raw` before it.
struct TextPulses {
    std::vector<float> raw, samples;
    std::vector<std::uint64_t> stamps;  // the stamp by place, 0 for the 100th
};

TextPulses read_text_records(const std::string& dir, int files)
{
    TextPulses t;
    RecordLayout layout;  // the window's: 83 samples in 100 slots, 100 pulses
    RecordCarry carry;
    for (int n = 1; n <= files; n++) {
        std::vector<float> pulses(PULSES * SLOTS, 0.0f);
        std::uint64_t stamps[RECORD_STAMPS];
        const std::string path = dir + "/data/DC440 Ch1_" + std::to_string(n) + ".awd";
        const RecordFileResult r =
            read_record_path_stamped(path.c_str(), layout, pulses.data(), pulses.size(), &carry, stamps);
        EXPECT_EQ(r.samples_placed, PULSES * SEGMENT);
        t.raw.insert(t.raw.end(), pulses.begin(), pulses.end());
        smooth_pulses(pulses.data(), PULSES, SLOTS);
        t.samples.insert(t.samples.end(), pulses.begin(), pulses.end());
        for (int p = 0; p < PULSES; p++)
            t.stamps.push_back(p < RECORD_STAMPS ? stamps[p] : 0);
    }
    return t;
}

FormatSettings quantized_settings()
{
    FormatSettings s;
    s.adc.bits = 16;
    s.adc.vpp = 4.0;
    s.adc.baseline_auto = false;
    s.adc.baseline_counts = 60000.0;
    return s;
}

class SampleFormatsTest : public TremolaTest {};

TEST_F(SampleFormatsTest, EveryFormatGivesTheTextRecordsSamplesStampsAndNumbers)
{
    if (sample_maker_path().empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    const std::string files = " --files " + std::to_string(FILES);
    ASSERT_TRUE(make_set("awd", "--format awd" + std::string(QUANTIZED) + files));
    const TextPulses text = read_text_records("awd", FILES);

    for (FormatId id : {FORMAT_COMPASS_BIN, FORMAT_COMPASS_CSV, FORMAT_WAVEDUMP, FORMAT_WAVEDUMP_ASCII,
                        FORMAT_ABCD_ADW}) {
        const std::string name = format_info(id).name;
        SCOPED_TRACE(name);
        ASSERT_TRUE(make_set(name, "--format " + name + QUANTIZED + files));
        const std::vector<std::string> paths = files_in(name + "/data");
        ASSERT_EQ(paths.size(), static_cast<std::size_t>(FILES));
        std::vector<float> raw, samples;
        std::uint64_t last_stamp = 0;
        for (int n = 0; n < FILES; n++) {
            // Found by their extension and content, as `auto` finds them.
            const ReadAll all = read_all_path(paths[static_cast<std::size_t>(n)], FORMAT_UNKNOWN, quantized_settings(), 37);
            ASSERT_EQ(all.report.format, id);
            ASSERT_EQ(all.pulses(), static_cast<std::size_t>(PULSES)) << joined(all.lines);
            EXPECT_EQ(all.slots, SLOTS);
            EXPECT_EQ(all.report.bad_records + all.report.skipped_bytes + all.report.cut_bytes, 0u);
            raw.insert(raw.end(), all.raw.begin(), all.raw.end());
            samples.insert(samples.end(), all.samples.begin(), all.samples.end());
            for (int p = 0; p < PULSES; p++) {
                EXPECT_EQ(all.number[static_cast<std::size_t>(p)], p + 1);
                EXPECT_EQ(all.channel[static_cast<std::size_t>(p)], 1);
                const std::uint64_t stamp = all.time_ps[static_cast<std::size_t>(p)];
                // The text records give the 99 stamps after their section
                // line, and none for the 100th pulse: the formats give it.
                if (p < RECORD_STAMPS)
                    EXPECT_EQ(stamp, text.stamps[static_cast<std::size_t>(n * PULSES + p)]) << n << " " << p;
                else
                    EXPECT_GT(stamp, last_stamp);
                EXPECT_EQ(stamp % 8000, 0u);
                last_stamp = stamp;
            }
        }
        ASSERT_EQ(raw.size(), text.raw.size());
        EXPECT_TRUE(same_bits(raw.data(), text.raw.data(), raw.size()));
        EXPECT_TRUE(same_bits(samples.data(), text.samples.data(), samples.size()));
        // And so the same measures, pulse by pulse.
        const std::size_t count = samples.size() / SLOTS;
        std::vector<float> max_a(count), min_a(count), ratio_a(count), max_b(count), min_b(count), ratio_b(count);
        std::vector<int> index_a(count), index_b(count);
        measure_pulse_block(samples.data(), static_cast<int>(count), SLOTS, START_INTEGRATION_OFFSET,
                            START_RATIO_MULTIPLIER, PulseMeasures{max_a.data(), min_a.data(), index_a.data(), ratio_a.data()});
        measure_pulse_block(text.samples.data(), static_cast<int>(count), SLOTS, START_INTEGRATION_OFFSET,
                            START_RATIO_MULTIPLIER, PulseMeasures{max_b.data(), min_b.data(), index_b.data(), ratio_b.data()});
        EXPECT_TRUE(same_bits(ratio_a.data(), ratio_b.data(), count));
        EXPECT_TRUE(same_bits(max_a.data(), max_b.data(), count));
        EXPECT_EQ(index_a, index_b);
    }
}

TEST_F(SampleFormatsTest, ChargeFormatsCarryTheSameCharges)
{
    if (sample_maker_path().empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    ASSERT_TRUE(make_set("bin", "--files 1 --format compass-bin"));
    ASSERT_TRUE(make_set("ade", "--files 1 --format abcd-ade --truth"));
    const ReadAll bin = read_all_path("bin/data/sample_000001.BIN", FORMAT_UNKNOWN);
    const ReadAll ade = read_all_path("ade/data/sample_000001.ade", FORMAT_UNKNOWN);
    ASSERT_EQ(ade.pulses(), static_cast<std::size_t>(PULSES));
    EXPECT_EQ(ade.content, PULSE_CHARGES);
    EXPECT_EQ(bin.charge_long, ade.charge_long);
    EXPECT_EQ(bin.charge_short, ade.charge_short);
    EXPECT_EQ(bin.time_ps, ade.time_ps);
    // The short gate holds more of a gamma's light than of a neutron's.
    std::ifstream truth("ade/data/truth.csv");
    std::string line;
    std::getline(truth, line);
    double sum[2] = {}, count[2] = {};
    for (int p = 0; p < PULSES && std::getline(truth, line); p++) {
        const int neutron = line.find("neutron") != std::string::npos ? 1 : 0;
        sum[neutron] += ade.charge_short[static_cast<std::size_t>(p)] / ade.charge_long[static_cast<std::size_t>(p)];
        count[neutron]++;
    }
    ASSERT_GT(count[0] * count[1], 0.0);
    EXPECT_GT(sum[0] / count[0], sum[1] / count[1] + 0.05);
    // The default ADC (14 bits, 2 V): files read without a remark but the
    // note on the time unit.
    EXPECT_EQ(ade.lines.size(), 1u) << joined(ade.lines);
    EXPECT_TRUE(bin.lines.size() == 1u && bin.lines[0].find("header 0xCAED") != std::string::npos) << joined(bin.lines);
}

// The FoM per amplitude band of a compass-bin sample set read with these
// ADC settings, at the start tail start and multiplier.
struct BandFom {
    double low, high;
    FomResult result;
};

std::vector<BandFom> band_foms(const std::string& dir, const FormatSettings& settings)
{
    std::vector<float> samples;
    for (const std::string& path : files_in(dir + "/data")) {
        const ReadAll all = read_all_path(path, FORMAT_COMPASS_BIN, settings, 100);
        samples.insert(samples.end(), all.samples.begin(), all.samples.end());
    }
    const int count = static_cast<int>(samples.size() / SLOTS);
    std::vector<float> max(static_cast<std::size_t>(count)), min(max), ratio(max);
    std::vector<int> index(static_cast<std::size_t>(count));
    measure_pulse_block(samples.data(), count, SLOTS, START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER,
                        PulseMeasures{max.data(), min.data(), index.data(), ratio.data()});
    const double full_scale = START_RATIO_MULTIPLIER * RATIO_SCALE;
    std::vector<BandFom> bands;
    const double edges[] = {0.05, 0.1, 0.2, 0.4, 0.8, 1.8};
    for (int b = 0; b + 1 < 6; b++) {
        auto histogram = std::make_unique<RatioHistogram>();
        *histogram = RatioHistogram{};
        histogram->full_scale = full_scale;
        const AmplitudeBand band{edges[b], edges[b + 1]};
        for (int k = 0; k < count; k++) {
            const int bin = band_ratio_bin(band, full_scale, max[static_cast<std::size_t>(k)], ratio[static_cast<std::size_t>(k)]);
            if (bin >= 0) {
                histogram->counts[bin]++;
                histogram->entries++;
            }
        }
        bands.push_back({edges[b], edges[b + 1], fit_figure_of_merit(*histogram)});
    }
    return bands;
}

TEST_F(SampleFormatsTest, AutoBaselineMakesTheResultsIndependentOfAnOffset)
{
    if (sample_maker_path().empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    // The same pulses on a digitizer baseline of 60000 counts, and of 60082:
    // read with a fixed baseline of 60000, every sample of the second set is
    // 82 counts (5.0 mV) low.
    const std::string common = "--files 200 --photostatistics --format compass-bin --adc-bits 16 --vpp 4 --baseline ";
    ASSERT_TRUE(make_set("clean", common + "60000"));
    ASSERT_TRUE(make_set("offset", common + "60082"));
    FormatSettings fixed = quantized_settings();
    FormatSettings automatic = fixed;
    automatic.adc.baseline_auto = true;
    const std::vector<BandFom> truth = band_foms("clean", fixed);
    const std::vector<BandFom> shifted = band_foms("offset", fixed);
    const std::vector<BandFom> clean_auto = band_foms("clean", automatic);
    const std::vector<BandFom> offset_auto = band_foms("offset", automatic);

    for (std::size_t b = 0; b < truth.size(); b++) {
        SCOPED_TRACE(truth[b].low);
        const FomResult& t = truth[b].result;
        const FomResult& s = shifted[b].result;
        const FomResult& a = offset_auto[b].result;
        ASSERT_EQ(t.status, FOM_OK);
        ASSERT_EQ(a.status, FOM_OK);
        // With the auto baseline the offset changes nothing at all.
        EXPECT_EQ(a.fom, clean_auto[b].result.fom);
        EXPECT_EQ(a.gamma.mean, clean_auto[b].result.gamma.mean);
        // A fixed baseline that misses moves the small pulses' peaks far;
        // the auto baseline keeps them where the true baseline puts them.
        if (truth[b].high <= 0.4) {
            EXPECT_GT(std::fabs(s.gamma.mean - t.gamma.mean), 10.0);
        }
        EXPECT_LT(std::fabs(a.gamma.mean - t.gamma.mean), 1.0);
        EXPECT_LT(std::fabs(a.neutron.mean - t.neutron.mean), 1.0);
        // Its own noise (each pulse's baseline is the mean of 16 noisy
        // samples) costs some FoM where the pulses are small: within the
        // uncertainty from 0.4 V up, within 10 % below.
        if (truth[b].low >= 0.4) {
            EXPECT_LE(std::fabs(a.fom - t.fom), std::hypot(a.fom_error, t.fom_error));
        } else {
            EXPECT_LE(std::fabs(a.fom - t.fom), 0.1 * t.fom);
        }
    }
}

}  // namespace
