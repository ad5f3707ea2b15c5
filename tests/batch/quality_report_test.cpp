// Pulse quality in a measurement, piece by piece: a block's checks with the
// source's full scale and sample count, output/quality.csv (names that need
// quoting, the total row, kept with and without the flagged pulses, an
// interrupted pass), output/rejected.awd and the summary's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "batch/quality_report.h"
#include "core/text_file.h"
#include "input/record_source.h"
#include "support/test_support.h"

namespace {

// Uses the shared fixture as it stands.
class QualityReportTest : public TremolaTest {};

// A block of `pulses` clean pulses of 20 samples in 24 slots: a 0.5 V
// exponential from sample 8 on a flat baseline.
PulseBlock clean_block(int pulses)
{
    PulseBlock block;
    // Each pulse gets 24 slots. Samples 8 to 19 hold 0.5, 0.25, 0.125 and on, halving; samples 20
    // to 23 are not written.
    allocate_pulse_block(&block, pulses, 24);
    // The count of pulses is set after the allocation.
    block.pulses = pulses;
    for (int k = 0; k < pulses; k++)
        for (int j = 8; j < 20; j++)
            block.raw[static_cast<std::size_t>(k * 24 + j)] = 0.5f / static_cast<float>(1 << (j - 8));
    return block;
}

}  // namespace

TEST_F(QualityReportTest, BlocksAreCheckedWithTheSourcesFullScaleAndSamples)
{
    RecordLayout layout;
    // 20 samples in 24 slots, like clean_block: the check reads only the first 20, so slot 22
    // below is never looked at.
    layout.samples_per_segment = 20;
    layout.segments_per_file = 4;
    layout.slots_per_pulse = 24;
    RecordSource source = awd_record_source(layout, 1);
    const struct {
        const char* what;
        float full_scale;
        int clip_at;            // -1: no sample changed; else this sample of pulse 1 at the full scale
        int late_slot;          // a second pulse's top in this slot of pulse 2 (-1: none)
        std::uint8_t reader;    // the reader's flag on pulse 3
        std::uint32_t digitizer;  // the digitizer's flags of pulse 0 (CoMPASS)
        std::vector<std::uint8_t> flags;
    } cases[] = {
        {"clean pulses", 2.0f, -1, -1, 0, 0, {0, 0, 0, 0}},
        {"one sample at the full scale", 2.0f, 9, -1, 0, 0, {0, PULSE_FLAG_SATURATED, 0, 0}},
        {"the same without a full scale", 0.0f, 9, -1, 0, 0, {0, 0, 0, 0}},
        {"a second pulse in the samples", 2.0f, -1, 18, 0, 0, {0, 0, PULSE_FLAG_PILEUP, 0}},
        {"a second pulse in the padding is not looked at", 2.0f, -1, 22, 0, 0, {0, 0, 0, 0}},
        {"the reader's flag stays", 2.0f, -1, -1, PULSE_FLAG_UNREADABLE, 0, {0, 0, 0, PULSE_FLAG_UNREADABLE}},
        {"the digitizer's pile-up and saturation bits", 2.0f, -1, -1, 0, 0x8000 | 0x400,
         {PULSE_FLAG_PILEUP | PULSE_FLAG_SATURATED, 0, 0, 0}},
        {"the digitizer's other bits", 2.0f, -1, -1, 0, 0x7B7F, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PulseBlock block = clean_block(4);
        if (c.clip_at >= 0)
            block.raw[static_cast<std::size_t>(24 + c.clip_at)] = 2.0f;
        if (c.late_slot >= 0)
            block.raw[static_cast<std::size_t>(2 * 24 + c.late_slot)] = 0.4f;
        block.flags[3] = c.reader;
        block.digitizer_flags[0] = c.digitizer;
        source.full_scale_volts = c.full_scale;
        // The fields run pulses, pileup, saturated, baseline, unreadable, flagged, as the summary
        // test's output shows.
        QualityCounts counts{1, 1, 1, 1, 1, 1};  // set, not added to
        check_block_quality(source, &block, &counts);
        EXPECT_EQ(std::vector<std::uint8_t>(block.flags.begin(), block.flags.end()), c.flags);
        // Flagged counts the pulses with any flag, however many bits each has.
        const long long flagged = 4 - std::count(c.flags.begin(), c.flags.end(), 0);
        EXPECT_EQ(counts.pulses, 4);
        EXPECT_EQ(counts.flagged, flagged);
        EXPECT_EQ(counts.saturated, std::count_if(c.flags.begin(), c.flags.end(),
                                                  [](std::uint8_t f) { return (f & PULSE_FLAG_SATURATED) != 0; }));
        EXPECT_EQ(counts.pileup, std::count_if(c.flags.begin(), c.flags.end(),
                                               [](std::uint8_t f) { return (f & PULSE_FLAG_PILEUP) != 0; }));
        EXPECT_EQ(counts.unreadable, c.reader != 0 ? 1 : 0);
        // Without keeping, kept is pulses minus flagged; with keeping it is all pulses.
        EXPECT_EQ(quality_kept(counts, false), 4 - flagged);
        EXPECT_EQ(quality_kept(counts, true), 4);
    }
}

TEST_F(QualityReportTest, TableHasARowPerFileAndATotalRow)
{
    // With the flagged pulses left out, file 1 keeps 100-3 = 97 and file 2 keeps 40-40 = 0. The
    // totals are 140 pulses and 43 flagged, and kept is 97, or 140 with keep.
    const QualityCounts first{100, 2, 1, 0, 0, 3};
    const QualityCounts second{40, 0, 0, 1, 40, 40};
    const QualityCounts none{};
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "flagged pulses kept" : "flagged pulses left out");
        auto table = std::make_unique<QualityTable>();
        ASSERT_TRUE(quality_table_open(table.get(), "q.csv", keep));
        quality_table_add(table.get(), 1, "data/DC440 Ch1_1.awd", first);
        quality_table_add(table.get(), 2, "runs/a,b \"c\".awd", second);
        quality_table_add(table.get(), 3, "line\nend.awd", none);
        ASSERT_TRUE(quality_table_close(table.get(), true));
        // A name with a comma, a quote or a line break is written in quotes with its inner quotes
        // doubled; a plain name is written as it stands.
        EXPECT_EQ(read_file("q.csv"), std::string(QUALITY_TABLE_HEADER) +
                                          "1,data/DC440 Ch1_1.awd,100,2,1,0,0,3," + (keep ? "100" : "97") + "\n"
                                          "2,\"runs/a,b \"\"c\"\".awd\",40,0,0,1,40,40," + (keep ? "40" : "0") + "\n"
                                          "3,\"line\nend.awd\",0,0,0,0,0,0,0\n"
                                          "total,,140,2,1,1,40,43," + (keep ? "140" : "97") + "\n");
    }
    // A name longer than the writer's buffer takes at once.
    const std::string long_name(3 * TEXT_FILE_BUFFER, 'n');
    // A name three times the writer's buffer still comes out whole in the row.
    auto table = std::make_unique<QualityTable>();
    ASSERT_TRUE(quality_table_open(table.get(), "long.csv", false));
    quality_table_add(table.get(), 7, long_name.c_str(), first);
    ASSERT_TRUE(quality_table_close(table.get(), true));
    EXPECT_EQ(read_file("long.csv"),
              std::string(QUALITY_TABLE_HEADER) + "7," + long_name + ",100,2,1,0,0,3,97\ntotal,,100,2,1,0,0,3,97\n");
}

TEST_F(QualityReportTest, AnInterruptedOrUnwritableTableLeavesNothing)
{
    auto table = std::make_unique<QualityTable>();
    write_file("q.csv", "earlier");
    // A close with keep false returns false: the earlier q.csv stays and no q.csv.tmp is left.
    ASSERT_TRUE(quality_table_open(table.get(), "q.csv", false));
    quality_table_add(table.get(), 1, "f.awd", QualityCounts{1, 0, 0, 0, 0, 0});
    EXPECT_FALSE(quality_table_close(table.get(), false));
    EXPECT_EQ(read_file("q.csv"), "earlier");
    EXPECT_FALSE(std::filesystem::exists("q.csv.tmp"));

    capture_console();
    EXPECT_FALSE(quality_table_open(table.get(), "no such folder/q.csv", false));
    quality_table_add(table.get(), 1, "f.awd", QualityCounts{1, 0, 0, 0, 0, 0});  // counted, not written
    // The open failed, so the close returns false, but the total above still counted the added
    // row.
    EXPECT_FALSE(quality_table_close(table.get(), true));
    EXPECT_EQ(take_console().err, "Can't open output file no such folder/q.csv!\n");
    EXPECT_EQ(table->total.pulses, 1);
}

TEST_F(QualityReportTest, RejectedPulsesAreWrittenAsThePulsesByTheLine)
{
    auto rejected = std::make_unique<RejectedPulses>();
    // Each sample goes on its own line with six decimals, and pulses counts the blocks added.
    rejected_pulses_open(rejected.get(), "r.awd");
    const float a[3] = {0.5f, -0.25f, 0.0f};
    const float b[3] = {1.0f, 2.0f, 3.0f};
    rejected_pulses_add(rejected.get(), a, 3);
    rejected_pulses_add(rejected.get(), b, 3);
    ASSERT_TRUE(rejected_pulses_close(rejected.get(), true));
    EXPECT_EQ(rejected->pulses, 2u);
    EXPECT_EQ(read_file("r.awd"), "0.500000\n-0.250000\n0.000000\n1.000000\n2.000000\n3.000000\n");

    // Interrupted: the earlier file stays.
    rejected_pulses_open(rejected.get(), "r.awd");
    // The second pass is given up at close, so the file from the first pass is left unchanged.
    rejected_pulses_add(rejected.get(), b, 3);
    EXPECT_FALSE(rejected_pulses_close(rejected.get(), false));
    EXPECT_EQ(read_file("r.awd"), "0.500000\n-0.250000\n0.000000\n1.000000\n2.000000\n3.000000\n");
    EXPECT_FALSE(std::filesystem::exists("r.awd.tmp"));
}

TEST_F(QualityReportTest, SummarySaysWhatWasFlaggedAndWhatWasKept)
{
    // Kept is 20000-1790 = 18210 without --keep-flagged and 20000 with it.
    const QualityCounts counts{20000, 960, 738, 3, 100, 1790};
    capture_console();
    print_quality_summary(counts, false);
    print_quality_summary(counts, true);
    EXPECT_EQ(take_console().out,
              "Quality flags: pileup 960, saturated 738, baseline 3, unreadable 100\n"
              "Pulses flagged: 1790, kept: 18210 (the flagged pulses are left out of the map, spectrum, FoM, bands "
              "and separation)\n"
              "Quality flags: pileup 960, saturated 738, baseline 3, unreadable 100\n"
              "Pulses flagged: 1790, kept: 20000 (--keep-flagged: the flagged pulses are counted too)\n");
}
