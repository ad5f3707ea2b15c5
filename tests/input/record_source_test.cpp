// The record source against the reader's own steps: a file read into a pulse
// block gives, bit for bit, the samples the measurement has always measured
// (zeroed slots, the carry from the file before, sign inverted, smoothed),
// the samples as read, the stamps by place, the pulses' numbers and the
// report, on small damaged files, other layouts, and the sample set beside
// the window's import. Then the table of formats, and the carry rule for
// files read out of order, in a table of cases and by both of its callers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "input/awd_reader.h"
#include "input/digitizer_import.h"
#include "input/record_folder.h"
#include "input/record_source.h"
#include "support/test_support.h"

namespace {

class RecordSourceTest : public TremolaTest {};

std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The reader's steps as the measurement took them before the record source:
// read into a buffer that holds the file before's samples, zero the slots of
// the pulses reached that no line reached, smooth those pulses in place.
struct PlainRead {
    RecordLayout layout;
    std::vector<float> samples;
    std::vector<float> raw;  // the samples before the smoothing
    std::vector<std::uint64_t> stamps = std::vector<std::uint64_t>(RECORD_STAMPS);
    std::vector<std::uint8_t> damaged;  // per segment: the reader found it damaged
    RecordFileResult result;
    int pulses = 0;

    explicit PlainRead(const RecordLayout& l)
        : layout(l), samples(static_cast<std::size_t>(l.segments_per_file * l.slots_per_pulse), 0.0f),
          damaged(static_cast<std::size_t>(l.segments_per_file))
    {
    }
    void read(const char* path, RecordCarry* carry)
    {
        result = read_record_path_stamped(path, layout, samples.data(), samples.size(), carry, stamps.data(),
                                          nullptr, nullptr, damaged.data());
        const int per = layout.samples_per_segment;
        pulses = result.opened ? (result.samples_placed + per - 1) / per : 0;
        for (int p = 0; p < pulses; p++) {
            float* pulse = &samples[static_cast<std::size_t>(p * layout.slots_per_pulse)];
            const int filled = p == pulses - 1 && result.samples_placed % per != 0 ? result.samples_placed % per : per;
            std::fill(pulse + filled, pulse + layout.slots_per_pulse, 0.0f);
        }
        raw = samples;
        smooth_pulses(samples.data(), pulses, layout.slots_per_pulse);
    }
};

std::string describe(const RecordFileResult& r)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "opened %d dir %d errno %d error %d bytes %llu placed %d dropped %llu numberless %llu "
                  "truncated %llu leading %d binary %llu stamp %d carry %d first %llu last %llu",
                  r.opened, r.directory, r.open_errno, r.read_error, (unsigned long long)r.bytes, r.samples_placed,
                  (unsigned long long)r.dropped, (unsigned long long)r.numberless, (unsigned long long)r.truncated,
                  r.leading_repeats, (unsigned long long)r.binary_bytes, r.stamp_seen, r.stamps_used_carry,
                  (unsigned long long)r.first_stamp, (unsigned long long)r.last_stamp);
    return text;
}

bool same_carry(const RecordCarry& a, const RecordCarry& b)
{
    return bits(a.sample_value) == bits(b.sample_value) && a.stamp_high == b.stamp_high &&
           a.stamp_low == b.stamp_low && a.last_stamp == b.last_stamp;
}

// The block against the plain read: every pulse reached, bit for bit, and
// what the block says of each: unreadable where the reader found its
// segment damaged.
::testing::AssertionResult block_matches(const PulseBlock& block, const RecordReport& report, const PlainRead& plain,
                                         int channel)
{
    if (describe(report.file) != describe(plain.result))
        return ::testing::AssertionFailure() << describe(report.file) << "\n vs " << describe(plain.result);
    if (block.pulses != plain.pulses || report.pulses != plain.pulses)
        return ::testing::AssertionFailure() << "pulses " << block.pulses << " vs " << plain.pulses;
    if (report.span_ms != record_span_ms(plain.result))
        return ::testing::AssertionFailure() << "span " << report.span_ms;
    const std::size_t slots = static_cast<std::size_t>(block.slots);
    for (std::size_t i = 0; i < static_cast<std::size_t>(block.pulses) * slots; i++) {
        if (bits(block.samples[i]) != bits(plain.samples[i]))
            return ::testing::AssertionFailure() << "sample " << i << ": " << block.samples[i] << " vs "
                                                 << plain.samples[i];
        if (bits(block.raw[i]) != bits(plain.raw[i]))
            return ::testing::AssertionFailure() << "raw " << i << ": " << block.raw[i] << " vs " << plain.raw[i];
    }
    for (int p = 0; p < block.pulses; p++) {
        const std::size_t k = static_cast<std::size_t>(p);
        const std::uint64_t stamp = p < RECORD_STAMPS ? plain.stamps[k] : 0;
        if (block.time_ps[k] != stamp || block.pulse_in_file[k] != p + 1 || block.channel[k] != channel ||
            block.flags[k] != (plain.damaged[k] != 0 ? PULSE_FLAG_UNREADABLE : 0) || block.digitizer_flags[k] != 0)
            return ::testing::AssertionFailure() << "pulse " << p << ": stamp " << block.time_ps[k] << " vs " << stamp
                                                 << ", number " << block.pulse_in_file[k] << ", flags "
                                                 << int{block.flags[k]};
    }
    if (block.content != PULSE_WAVEFORMS || !block.has_time)
        return ::testing::AssertionFailure() << "content or stamps";
    return ::testing::AssertionSuccess();
}

// A record file's text: the section line, `stamps` stamp lines and `lines`
// sample lines whose values change from line to line.
std::string record_text(int stamps, int lines, int seed = 0)
{
    std::string text = "#?Segments\r\n";
    for (int s = 0; s < stamps; s++)
        text += "# " + std::to_string(s / 7) + "," + std::to_string(1000000000ull * (s + 1) + seed) + "\r\n";
    for (int i = 0; i < lines; i++)
        text += "-0." + std::to_string(100000 + (i * 7919 + seed * 31) % 900000) + "\r\n";
    return text;
}

}  // namespace

TEST_F(RecordSourceTest, BlocksAreTheMeasuredSamplesOfThePlainReadWithTheirStampsAndNumbers)
{
    const RecordLayout window;
    RecordLayout long_pulses;  // 120 samples a pulse, 3 pulses a file
    long_pulses.samples_per_segment = 120;
    long_pulses.segments_per_file = 3;
    long_pulses.slots_per_pulse = 120;
    RecordLayout many_pulses;  // more pulses than stamps: the 100th and later have none
    many_pulses.samples_per_segment = 2;
    many_pulses.segments_per_file = 150;
    many_pulses.slots_per_pulse = 5;
    struct Case {
        const char* what;
        RecordLayout layout;
        std::function<void()> make;  // writes data/f.awd
        std::vector<int> unreadable;  // the pulses whose part of the file is damaged or cut short
    };
    const int full = SAMPLES_PER_SEGMENT * PULSES_PER_FILE;
    const Case cases[] = {
        {"a whole file", window, [&] { write_file("data/f.awd", record_text(99, full)); }, {}},
        {"a short file ending inside a pulse", window,
         [&] { write_file("data/f.awd", record_text(99, 41 * 83 + 17)); }, {41}},
        {"an empty file", window, [] { write_file("data/f.awd", ""); }, {}},
        {"no file", window, [] {}, {}},
        {"a folder", window, [] { std::filesystem::create_directory("data/f.awd"); }, {}},
        {"lines without a number first, then text after numbers", window,
         [&] { write_file("data/f.awd", "\r\nx\r\n-0,5\r\n" + record_text(3, 300).substr(12) + "-1 V\r\n"); },
         {0, 3}},
        {"stamps without their numbers", window,
         [&] { write_file("data/f.awd", "#?Se\r\n# ,\r\n# 5\r\n" + record_text(0, 200).substr(12)); }, {2}},
        {"binary bytes", window,
         [&] { write_file("data/f.awd", std::string("\0\x01\x02-0.5\r\n", 9) + record_text(10, 500)); }, {0, 6}},
        {"lines beyond the file's room", window, [&] { write_file("data/f.awd", record_text(99, full + 250)); }, {}},
        {"two runs of stamps", window,
         [&] { write_file("data/f.awd", record_text(50, 100) + record_text(20, 100, 3)); }, {2}},
        {"long pulses", long_pulses, [&] { write_file("data/f.awd", record_text(99, 2 * 120 + 50)); }, {2}},
        {"many pulses", many_pulses, [&] { write_file("data/f.awd", record_text(99, 2 * 150)); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each block first holds a whole file, so that what it leaves is seen;
        // the channel is beyond 16 bits.
        write_file("data/before.awd", record_text(99, 200000, 5));
        const RecordSource source = awd_record_source(c.layout, 70000);
        PulseBlock block;
        ASSERT_TRUE(allocate_source_block(source, &block));
        PlainRead plain(c.layout);
        RecordCarry carry, plain_carry;
        RecordReport report;
        read_record_block(source, "data/before.awd", &carry, &block, &report);
        plain.read("data/before.awd", &plain_carry);
        std::filesystem::remove_all("data/f.awd");
        c.make();
        carry.sample_value = plain_carry.sample_value = 0.375f;
        carry.stamp_high = plain_carry.stamp_high = 2;
        read_record_block(source, "data/f.awd", &carry, &block, &report);
        plain.read("data/f.awd", &plain_carry);
        EXPECT_TRUE(block_matches(block, report, plain, 70000));
        EXPECT_TRUE(same_carry(carry, plain_carry));
        std::vector<int> unreadable;
        for (int p = 0; p < block.pulses; p++)
            if (block.flags[static_cast<std::size_t>(p)] == PULSE_FLAG_UNREADABLE)
                unreadable.push_back(p);
        EXPECT_EQ(unreadable, c.unreadable);
    }
}

TEST_F(RecordSourceTest, BlocksSizedForOtherFilesAreNotReadInto)
{
    write_file("data/f.awd", record_text(99, 8300));
    RecordLayout ten_slots;  // 100 pulses of 10 slots: as many floats as 10 pulses of 100
    ten_slots.samples_per_segment = 10;
    ten_slots.slots_per_pulse = 10;
    const RecordSource source = awd_record_source(ten_slots, 1);
    PulseBlock wide, small;
    ASSERT_TRUE(allocate_pulse_block(&wide, 10, 100));
    ASSERT_TRUE(allocate_pulse_block(&small, 50, 10));
    for (PulseBlock* block : {&wide, &small}) {
        RecordCarry carry;
        RecordReport report;
        read_record_block(source, "data/f.awd", &carry, block, &report);
        EXPECT_FALSE(report.file.opened);
        EXPECT_EQ(block->pulses, 0);
    }
    RecordLayout refused;
    refused.samples_per_segment = 101;  // more samples than slots
    PulseBlock block;
    EXPECT_FALSE(allocate_source_block(awd_record_source(refused, 1), &block));
    EXPECT_EQ(block.capacity, 0);
}

TEST_F(RecordSourceTest, SampleSetBlocksHoldTheWindowsImportedPulsesAndDamagedFilesTheirReports)
{
    const std::string maker = sample_maker_path();
    if (maker.empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    ASSERT_EQ(std::system(("'" + maker + "' --out . --seed 11 > /dev/null").c_str()), 0);
    char path[RECORD_NAME_ROOM + 8];
    const auto record = [&](int n) {
        record_file_path(path, sizeof path, "data", 1, n);
        return std::string(path);
    };
    // Damage that depends on the file before, and damage that does not.
    const std::string seven = read_file(record(7));
    write_file(record(7), "x\r\n\r\n" + seven.substr(seven.find("\n-") + 1));
    write_file(record(9), "#?Se\r\n# ,\r\n" + read_file(record(9)));
    const std::string twelve = read_file(record(12));
    write_file(record(12), twelve.substr(0, twelve.size() / 3));
    write_file(record(20), "");
    std::filesystem::remove(record(30));
    capture_console();
    import_digitizer_files(1);
    take_console();

    const RecordSource source = awd_record_source(RecordLayout{}, 1);
    PulseBlock block;
    ASSERT_TRUE(allocate_source_block(source, &block));
    PlainRead plain{RecordLayout{}};
    RecordCarry carry, plain_carry;
    int differing = 0, reports_differing = 0;
    std::vector<std::string> unreadable;  // "file:pulse" of the pulses flagged unreadable
    std::string last_of_twelve;
    for (int n = 1; n <= FILE_COUNT; n++) {
        RecordReport report;
        read_record_block(source, record(n).c_str(), &carry, &block, &report);
        plain.read(record(n).c_str(), &plain_carry);
        if (!block_matches(block, report, plain, 1))
            reports_differing++;
        for (int p = 0; p < block.pulses; p++)
            if (block.flags[static_cast<std::size_t>(p)] != 0)
                unreadable.push_back(std::to_string(n) + ":" + std::to_string(p + 1));
        if (n == 12)
            last_of_twelve = "12:" + std::to_string(block.pulses);
        // The window's store holds zeros where a file gave no pulse.
        const float* window = &app.PulseStore[static_cast<std::size_t>(n - 1) * PULSES_PER_FILE * SAMPLES_PER_PULSE];
        for (int i = 0; i < block.pulses * SAMPLES_PER_PULSE; i++)
            differing += bits(block.samples[static_cast<std::size_t>(i)]) != bits(window[i]);
        if (n == 12)
            EXPECT_TRUE(block.pulses > 20 && block.pulses < 40) << block.pulses;
        else if (n == 20 || n == 30)
            EXPECT_EQ(block.pulses, 0);
        else
            EXPECT_EQ(block.pulses, PULSES_PER_FILE) << "file " << n;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(reports_differing, 0);
    // The lines without a number take the file before's value; file 12
    // ends inside a pulse.
    EXPECT_EQ(unreadable, (std::vector<std::string>{"7:1", last_of_twelve}));
}

TEST_F(RecordSourceTest, FormatsAreFoundByNameAndRecognisedByTheirFirstBytes)
{
    ASSERT_GE(RECORD_FORMAT_COUNT, 1);
    for (int i = 0; i < RECORD_FORMAT_COUNT; i++) {
        EXPECT_EQ(find_record_format(RECORD_FORMATS[i].name), &RECORD_FORMATS[i]);
        EXPECT_EQ(RECORD_FORMATS[i].extension[0], '.');
    }
    EXPECT_STREQ(find_record_format("awd")->extension, ".awd");
    EXPECT_EQ(find_record_format("AWD"), nullptr);
    EXPECT_EQ(find_record_format(""), nullptr);
    EXPECT_EQ(awd_record_source(RecordLayout{}, 1).format, find_record_format("awd"));
    struct Case {
        std::string head;
        bool awd;
    };
    const Case cases[] = {
        {"#?Segments\r\n# 0,1\r\n", true},
        {"-0.000100\r\n-0.000200\r\n", true},
        {"0.5\n", true},
        {" header\n", true},
        {"", false},
        {std::string("\0\0\0\x01", 4), false},
        {"\x7f" "ELF", false},
        {"x,y\n", false},
    };
    for (const Case& c : cases) {
        const RecordFormat* f = recognise_record_format(c.head.data(), c.head.size());
        EXPECT_EQ(f != nullptr && std::strcmp(f->name, "awd") == 0, c.awd) << c.head;
    }
}

namespace {

// One case of the carry rule: a file's text, the carry it is read with out
// of order and the true carry before it; whether the read takes something
// from its carry, and whether it stands.
struct CarryCase {
    const char* what;
    std::string text;  // "-" for a file that is not there
    RecordCarry read_with;
    RecordCarry truth;
    bool uses;
    bool stands;
};

RecordCarry carry_of(float value, std::uint64_t high, std::uint64_t low)
{
    return RecordCarry{value, high, low, (high << 32) + low};
}

std::vector<CarryCase> carry_cases()
{
    const RecordCarry zero;
    const RecordCarry before = carry_of(-0.75f, 4, 40);
    const std::string plain = record_text(5, 200);
    return {
        {"numbers and whole stamps of its own", plain, zero, before, false, true},
        {"samples without stamps: the stamps pass through", record_text(0, 200).substr(12), zero, before, false, true},
        {"stamps without samples: the value passes through", record_text(5, 0), zero, before, false, true},
        {"an empty file passes everything through", "", zero, before, false, true},
        {"a missing file passes everything through", "-", zero, before, false, true},
        {"lines without a number first", "\r\nx\r\n" + plain.substr(12), zero, before, true, false},
        {"only lines without a number", "a\r\nb\r\n", zero, before, true, false},
        {"a stamp without numbers", "#?Se\r\n# ,\r\n" + plain.substr(12), zero, before, true, false},
        {"a stamp without its second number", "#?Se\r\n# 5\r\n-0.5\r\n", zero, before, true, false},
        {"lines without a number, read with the true carry", "\r\nx\r\n" + plain.substr(12), before, before, true,
         true},
        {"a stamp without numbers, read with the true carry", "#?Se\r\n# ,\r\n-0.5\r\n", before, before, true, true},
        // -0.0 is not 0.0: a carry that differs only in the sign of zero is
        // another carry, and the lines that repeat it read differently.
        {"lines without a number, carries apart by the sign of zero", "\r\n-0.5\r\n", zero, carry_of(-0.0f, 0, 0),
         true, false},
        {"a chain read ahead, one carry behind", "\r\n" + plain.substr(12), carry_of(-0.5f, 1, 1), before, true,
         false},
    };
}

}  // namespace

TEST_F(RecordSourceTest, CarryRuleKeepsAReadOutOfOrderExactlyWhenItIsTheReadInOrder)
{
    const RecordLayout layout;
    for (const CarryCase& c : carry_cases()) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove("data/f.awd");
        if (c.text != "-")
            write_file("data/f.awd", c.text);
        std::vector<float> ahead(static_cast<std::size_t>(layout.segments_per_file * layout.slots_per_pulse), 0.0f);
        std::vector<float> in_order = ahead;
        RecordCarry read_out = c.read_with;
        const RecordFileResult r = read_record_path("data/f.awd", layout, ahead.data(), ahead.size(), &read_out);
        RecordCarry true_out = c.truth;
        const RecordFileResult t = read_record_path("data/f.awd", layout, in_order.data(), in_order.size(), &true_out);

        RecordCarry carry = c.truth;
        const bool stands = settle_carry(r, c.read_with, read_out, &carry);
        EXPECT_EQ(stands, c.stands);
        EXPECT_EQ(carry_used(r), c.uses);
        if (stands) {
            // What stands is what the read in order gives.
            EXPECT_EQ(describe(r), describe(t));
            EXPECT_TRUE(same_carry(carry, true_out));
            int differing = 0;
            for (std::size_t i = 0; i < ahead.size(); i++)
                differing += bits(ahead[i]) != bits(in_order[i]);
            EXPECT_EQ(differing, 0);
        } else {
            EXPECT_TRUE(same_carry(carry, c.truth)) << "a read that does not stand leaves the carry";
        }
    }
}

// The window's import, whose second thread reads files 101 to 199 ahead:
// each carry case as files 101 and 102, and as file 150, gives the samples
// and console lines of one thread.
TEST_F(RecordSourceTest, CarryRuleGivesTheWindowsImportTheSameOnOneAndTwoThreads)
{
    const std::string maker = sample_maker_path();
    if (maker.empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    ASSERT_EQ(std::system(("'" + maker + "' --out . > /dev/null").c_str()), 0);
    char path[RECORD_NAME_ROOM + 8];
    const auto record = [&](int n) {
        record_file_path(path, sizeof path, "data", 1, n);
        return std::string(path);
    };
    std::vector<std::string> originals;
    for (int n = 1; n <= FILE_COUNT; n++)
        originals.push_back(read_file(record(n)));
    const auto import_with = [](int threads) {
        std::memset(app.PulseStore, 0, sizeof app.PulseStore);
        capture_console();
        import_digitizer_files(threads);
        const Console c = take_console();
        return std::make_pair(std::vector<float>(app.PulseStore, app.PulseStore + SAMPLE_COUNT), c.out + c.err);
    };
    for (const CarryCase& c : carry_cases()) {
        SCOPED_TRACE(c.what);
        for (int n = 1; n <= FILE_COUNT; n++)
            write_file(record(n), originals[static_cast<std::size_t>(n - 1)]);
        for (const int n : {101, 102, 150}) {
            std::filesystem::remove(record(n));
            if (c.text != "-")
                write_file(record(n), c.text);
        }
        const auto one = import_with(1);
        const auto two = import_with(2);
        EXPECT_EQ(one.second, two.second);
        EXPECT_EQ(std::memcmp(one.first.data(), two.first.data(), one.first.size() * sizeof(float)), 0);
    }
}
