// One record file read on its own: from a stream, a path or memory alike,
// into a caller's buffer with any record layout; what it hands to the next
// file, and what it reports for a reader that reads files out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/awd_reader.h"
#include "support/test_support.h"

namespace {

class RecordFileTest : public TremolaTest {};

std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Buffers of a layout, filled with a marker that no sample line writes.
constexpr float UNTOUCHED = 12345.0f;
std::vector<float> buffer_for(const RecordLayout& layout)
{
    return std::vector<float>(static_cast<std::size_t>(layout.segments_per_file * layout.slots_per_pulse),
                              UNTOUCHED);
}

// Everything a result holds, as one comparable text.
std::string describe(const RecordFileResult& r)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "opened %d error %d bytes %llu placed %d dropped %llu numberless %llu truncated %llu "
                  "leading %d binary %llu stamp %d carry %d first %llu last %llu s99 %d at %llu",
                  r.opened, r.read_error, (unsigned long long)r.bytes, r.samples_placed,
                  (unsigned long long)r.dropped, (unsigned long long)r.numberless,
                  (unsigned long long)r.truncated, r.leading_repeats, (unsigned long long)r.binary_bytes,
                  r.stamp_seen, r.stamps_used_carry, (unsigned long long)r.first_stamp,
                  (unsigned long long)r.last_stamp, r.stamp_99_count, (unsigned long long)r.stamp_99_last);
    return text;
}

std::vector<std::uint64_t> seen_99;
void collect_99(void* context, std::uint64_t stamp)
{
    *static_cast<int*>(context) += 1;
    seen_99.push_back(stamp);
}

}  // namespace

TEST_F(RecordFileTest, StreamPathAndMemoryReadTheSameWithAnyLayout)
{
    // 5 samples per pulse in slots of 8, 3 pulses: 15 lines fit, 2 dropped.
    // 99 stamps after the section line, then a second section with one more.
    std::string text = "# header\n#?Segments\n";
    for (int i = 0; i < 99; i++)
        text += "# 1," + std::to_string(1000 + i) + "\n";
    for (int k = 1; k <= 17; k++)
        text += "-" + std::to_string(k) + "\r\n";
    text += "#?Se\n# 2,7\n";
    write_file("rec.awd", text);

    RecordLayout layout;
    layout.samples_per_segment = 5;
    layout.segments_per_file = 3;
    layout.slots_per_pulse = 8;
    std::vector<std::string> described;
    std::vector<std::vector<float>> buffers;
    for (int way = 0; way < 3; way++) {
        std::vector<float> pulses = buffer_for(layout);
        RecordCarry carry;
        int calls = 0;
        seen_99.clear();
        RecordFileResult r;
        if (way == 0) {
            std::FILE* f = std::fopen("rec.awd", "rb");
            r = read_record_file(f, layout, pulses.data(), pulses.size(), &carry, collect_99, &calls);
            std::fclose(f);
        } else if (way == 1) {
            r = read_record_path("rec.awd", layout, pulses.data(), pulses.size(), &carry, collect_99, &calls);
        } else {
            r = read_record_bytes(text.data(), text.size(), layout, pulses.data(), pulses.size(), &carry,
                                  collect_99, &calls);
        }
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen_99, std::vector<std::uint64_t>{(1ull << 32) + 1098});
        EXPECT_EQ(carry.sample_value, -15.0f);  // the last placed line; dropped lines are not read
        EXPECT_EQ(carry.stamp_high, 2u);
        EXPECT_EQ(carry.stamp_low, 7u);
        described.push_back(describe(r));
        buffers.push_back(pulses);
    }
    EXPECT_EQ(described[0], described[1]);
    EXPECT_EQ(described[0], described[2]);
    EXPECT_EQ(buffers[0], buffers[1]);
    EXPECT_EQ(buffers[0], buffers[2]);
    EXPECT_EQ(described[0], "opened 1 error 0 bytes " + std::to_string(text.size()) +
                                " placed 15 dropped 2 numberless 0 truncated 0 leading 0 binary 0 stamp 1 "
                                "carry 0 first " + std::to_string((2ull << 32) + 7) + " last " +
                                std::to_string((2ull << 32) + 7) + " s99 1 at " +
                                std::to_string((1ull << 32) + 1098));
    for (int p = 0; p < 3; p++)
        for (int j = 0; j < 8; j++)
            EXPECT_EQ(buffers[0][p * 8 + j], j < 5 ? static_cast<float>(p * 5 + j + 1) : UNTOUCHED)
                << "pulse " << p << " slot " << j;
}

TEST_F(RecordFileTest, LinesReadInABlockReadAsEachLineAlone)
{
    // A file's lines are mostly read straight from the read block; a line
    // read on its own, with the carry of the lines before it, is too short
    // for that and takes the general path. Both must place the same values
    // and count the same: random lines of the characters that matter to a
    // number and its line end, between plain sample lines, and the forms
    // near the short path's limits.
    std::vector<std::string> lines = {
        "-0.001234\r", "0.000273", "+1.5", ".5", "-.5", "5.", "-", "+", ".", "", "\r", "\r\r", " -1", "\t-1",
        "-1 ", "-1\t\r", "-1\r ", "7,5", "1e5", "1e", "-1E-3", "0x1p3", "-0x", "inf", "-nan", "#5", "# 1,2",
        "16777216", "16777217", "0.16777217", "-16777.217", "1.0000000000", "0.00000000001",
        "123456789012345", "1234567890123456", "0.000000000000001", "0.0000000000000001",
        "3.4028236e38", "1" + std::string(40, '0'), "-" + std::string(31, '9'),
        std::string("-7\0" "9", 4), std::string("\0" "-1", 3), "-1\x01", "-2\x7f"};
    std::mt19937 rng(20261212);
    const std::string alphabet = std::string("0123456789012345678901234567890123456789.-+eE x#,\t\r\x01", 52) +
                                 std::string(1, '\0');
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 36);
    for (int i = 0; i < 3000; i++) {
        std::string line;
        for (int k = length(rng); k > 0; k--)
            line += alphabet[pick(rng)];
        lines.push_back(line);
        lines.push_back(i % 2 ? "-0.00" + std::to_string(rng() % 10000) : "0.0" + std::to_string(rng() % 100000));
    }
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";

    // One sample per pulse, so that each placed line has a slot of its own
    // and a line read alone can be pointed at it.
    RecordLayout layout;
    layout.samples_per_segment = 1;
    layout.slots_per_pulse = 1;
    layout.segments_per_file = static_cast<int>(lines.size());
    std::vector<float> whole = buffer_for(layout);
    RecordCarry whole_carry;
    whole_carry.sample_value = 0.5f;
    const RecordFileResult w =
        read_record_bytes(text.data(), text.size(), layout, whole.data(), whole.size(), &whole_carry);

    std::vector<std::uint8_t> whole_damaged(lines.size());
    read_record_bytes(text.data(), text.size(), layout, whole.data(), whole.size(), &whole_carry, nullptr, nullptr,
                      whole_damaged.data());

    std::vector<float> alone = buffer_for(layout);
    std::vector<std::uint8_t> alone_damaged(lines.size()), line_damaged(lines.size());
    RecordCarry carry;
    carry.sample_value = 0.5f;
    std::size_t placed = 0;
    std::uint64_t numberless = 0, truncated = 0, binary = 0;
    for (const std::string& line : lines) {
        const std::string one = line + "\n";
        RecordLayout single = layout;
        single.segments_per_file = static_cast<int>(lines.size() - placed);
        const RecordFileResult r = read_record_bytes(one.data(), one.size(), single, alone.data() + placed,
                                                     alone.size() - placed, &carry, nullptr, nullptr,
                                                     line_damaged.data());
        ASSERT_TRUE(r.opened);
        // A line read alone marks its own segment, or a header line the
        // segment the next sample fills.
        if (placed < alone_damaged.size())
            alone_damaged[placed] |= line_damaged[0];
        placed += static_cast<std::size_t>(r.samples_placed);
        numberless += r.numberless;
        truncated += r.truncated;
        binary += r.binary_bytes;
    }
    EXPECT_EQ(static_cast<std::size_t>(w.samples_placed), placed);
    EXPECT_EQ(w.numberless, numberless);
    EXPECT_EQ(w.truncated, truncated);
    EXPECT_EQ(w.binary_bytes, binary);
    EXPECT_EQ(bits(whole_carry.sample_value), bits(carry.sample_value));
    for (std::size_t k = 0; k < whole.size(); k++)
        ASSERT_EQ(bits(whole[k]), bits(alone[k])) << "slot " << k;
    EXPECT_EQ(whole_damaged, alone_damaged);
    EXPECT_GT(placed, lines.size() / 2);  // the sample lines are there to be read
}

TEST_F(RecordFileTest, SegmentsWithDamagedLinesOrTooFewLinesAreMarked)
{
    // Three samples a pulse, four pulses a file: the segments whose values
    // are not the digitizer's, by where the damage lies.
    RecordLayout layout;
    layout.samples_per_segment = 3;
    layout.segments_per_file = 4;
    layout.slots_per_pulse = 5;
    const auto lines = [](int from, int count) {
        std::string text;
        for (int k = from; k < from + count; k++)
            text += "-0.0" + std::to_string(10 + k) + "\r\n";
        return text;
    };
    const std::string stamps = "#?Segments\r\n# 0,1000\r\n# 0,2000\r\n";
    const struct Case {
        const char* what;
        std::string text;
        std::vector<std::uint8_t> damaged;
    } cases[] = {
        {"a whole file", stamps + lines(0, 12), {0, 0, 0, 0}},
        {"a decimal comma in the third pulse", stamps + lines(0, 7) + "-0,5\r\n" + lines(8, 4), {0, 0, 1, 0}},
        {"text after the number in the last line", stamps + lines(0, 11) + "-0.5 V\r\n", {0, 0, 0, 1}},
        {"a line without a number first", stamps + "x\r\n" + lines(1, 11), {1, 0, 0, 0}},
        {"an empty line in the second pulse", stamps + lines(0, 4) + "\r\n" + lines(5, 7), {0, 1, 0, 0}},
        {"a zero byte after a number", stamps + lines(0, 3) + std::string("-0.5\0\r\n", 7) + lines(4, 8),
         {0, 1, 0, 0}},
        {"a control character in a sample line", stamps + lines(0, 9) + "-0.5\x01\r\n" + lines(10, 2),
         {0, 0, 0, 1}},
        {"binary bytes in a header line before the samples", "#\x02\x03\r\n" + lines(0, 12), {1, 0, 0, 0}},
        {"binary bytes in a header line between two pulses", stamps + lines(0, 6) + "# \x7f\r\n" + lines(6, 6),
         {0, 0, 1, 0}},
        // Its two pieces are two sample lines.
        {"a line longer than a piece", stamps + lines(0, 3) + "-0.5" + std::string(200, '0') + "\r\n" + lines(5, 7),
         {0, 1, 0, 0}},
        {"a file ending inside the third pulse", stamps + lines(0, 7), {0, 0, 1, 0}},
        {"a file ending inside a line", stamps + lines(0, 6) + "-0.0", {0, 0, 1, 0}},
        {"a file ending after the second pulse", stamps + lines(0, 6), {0, 0, 0, 0}},
        {"an empty file", "", {0, 0, 0, 0}},
        {"damage in lines beyond the file's room", stamps + lines(0, 12) + "x\r\n\x01\x02\r\n", {0, 0, 0, 0}},
        {"a binary file", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\n\x03\0>\0\x01\0\n\0\x10\n\x01\x02\x03\x04\x05\n", 28) +
                              std::string("\xff\xfe\n\x01\n\0\n\x05\x06\n\x07\n", 12),
         {1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("rec.awd", c.text);
        std::vector<float> from_bytes = buffer_for(layout), from_path = buffer_for(layout);
        std::vector<std::uint8_t> bytes_damaged(4, 9), path_damaged(4, 9);
        RecordCarry carry, path_carry;
        std::uint64_t stamps_read[RECORD_STAMPS];
        const RecordFileResult r = read_record_bytes(c.text.data(), c.text.size(), layout, from_bytes.data(),
                                                     from_bytes.size(), &carry, nullptr, nullptr, bytes_damaged.data());
        const RecordFileResult p = read_record_path_stamped("rec.awd", layout, from_path.data(), from_path.size(),
                                                            &path_carry, stamps_read, nullptr, nullptr,
                                                            path_damaged.data());
        EXPECT_EQ(bytes_damaged, c.damaged);
        EXPECT_EQ(path_damaged, c.damaged);
        // The marks change nothing else.
        std::vector<float> unmarked = buffer_for(layout);
        RecordCarry unmarked_carry;
        const RecordFileResult u = read_record_bytes(c.text.data(), c.text.size(), layout, unmarked.data(),
                                                     unmarked.size(), &unmarked_carry);
        EXPECT_EQ(describe(r), describe(u));
        EXPECT_EQ(describe(p), describe(u));
        EXPECT_EQ(from_bytes, unmarked);
        EXPECT_EQ(from_path, unmarked);
    }
}

TEST_F(RecordFileTest, CarryGoesInAndOutAndWhatDependedOnItIsReported)
{
    // Lines without a number before the file's first number repeat the
    // carried value; a stamp without a number keeps the carried number.
    const RecordLayout layout;
    std::vector<float> pulses = buffer_for(layout);
    RecordCarry carry;
    carry.sample_value = 0.25f;
    carry.stamp_high = 3;
    carry.stamp_low = 9;
    const std::string text = "#?Se\n# x,5\n\nabc\n-1\n\n0,5\n";
    const RecordFileResult r =
        read_record_bytes(text.data(), text.size(), layout, pulses.data(), pulses.size(), &carry);
    EXPECT_EQ(r.samples_placed, 5);
    EXPECT_EQ(r.leading_repeats, 2);
    EXPECT_EQ(r.numberless, 3u);
    EXPECT_EQ(r.truncated, 1u);
    EXPECT_TRUE(r.stamps_used_carry);
    EXPECT_EQ(r.first_stamp, (3ull << 32) + 5);
    EXPECT_EQ(record_span_ms(r), 0u);
    const float want[] = {-0.25f, -0.25f, 1.0f, 1.0f, -0.0f};
    for (int j = 0; j < 5; j++)
        EXPECT_EQ(bits(pulses[j]), bits(want[j])) << "slot " << j;
    EXPECT_EQ(pulses[5], UNTOUCHED);
    EXPECT_EQ(bits(carry.sample_value), bits(0.0f));
    EXPECT_EQ(carry.last_stamp, (3ull << 32) + 5);

    // A file that gives both numbers and a number first depends on nothing.
    const std::string own = "#?Se\n# 0,1\n# 0,2000000001\n-2\n\n";
    const RecordFileResult o =
        read_record_bytes(own.data(), own.size(), layout, pulses.data(), pulses.size(), &carry);
    EXPECT_EQ(o.leading_repeats, 0);
    EXPECT_FALSE(o.stamps_used_carry);
    EXPECT_EQ(record_span_ms(o), 2u);
}

TEST_F(RecordFileTest, RefusedLayoutsAndSmallBuffersReadNothing)
{
    const std::string text = "-1\n-2\n";
    struct Case {
        const char* what;
        RecordLayout layout;
        std::size_t capacity;
    };
    const Case cases[] = {
        {"no samples per segment", {0, 100, 100}, 10000},
        {"more samples than slots", {101, 100, 100}, 10100},
        {"more slots than allowed", {83, 1, RECORD_SLOTS_MAX + 1}, RECORD_SLOTS_MAX + 1},
        {"no segments", {83, 0, 100}, 10000},
        {"a buffer one float short", {83, 100, 100}, 9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> pulses(c.capacity, UNTOUCHED);
        RecordCarry carry;
        const RecordFileResult r =
            read_record_bytes(text.data(), text.size(), c.layout, pulses.data(), pulses.size(), &carry);
        EXPECT_FALSE(r.opened);
        EXPECT_EQ(r.samples_placed, 0);
        EXPECT_EQ(std::count(pulses.begin(), pulses.end(), UNTOUCHED), static_cast<long>(c.capacity));
    }
    RecordCarry carry;
    std::vector<float> pulses(10000);
    EXPECT_FALSE(read_record_path(".", RecordLayout{}, pulses.data(), pulses.size(), &carry).opened);
    EXPECT_FALSE(read_record_path("missing.awd", RecordLayout{}, pulses.data(), pulses.size(), &carry).opened);
}

TEST_F(RecordFileTest, SmoothingFollowsTheSlotsPerPulse)
{
    // Two pulses of 7 slots: slots 2..4 smoothed from unsmoothed neighbours.
    std::vector<float> p = {1, 2, 4, 8, 16, 32, 64, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
    const std::vector<float> raw = p;
    smooth_pulses(p.data(), 2, 7);
    for (int q = 0; q < 2; q++)
        for (int j = 0; j < 7; j++) {
            const float* r = &raw[q * 7];
            const float want = j >= 2 && j <= 4
                                   ? static_cast<float>(((double)r[j - 1] + r[j] + r[j + 1]) / 3.0)
                                   : r[j];
            EXPECT_EQ(bits(p[q * 7 + j]), bits(want)) << "pulse " << q << " slot " << j;
        }
    // Too few slots to smooth: nothing changes.
    std::vector<float> tiny = {1, 2, 3, 4};
    smooth_pulses(tiny.data(), 1, 4);
    EXPECT_EQ(tiny, (std::vector<float>{1, 2, 3, 4}));
}
