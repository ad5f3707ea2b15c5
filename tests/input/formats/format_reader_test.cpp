// The digitizer format readers on small files built from the formats'
// layouts: what a well-formed file gives, pulse by pulse; every kind of
// damage, in one table; blocks of any size; long waveforms; the settling of
// CoMPASS's header bits; wavedump's time tag roll-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "input/awd_reader.h"
#include "input/formats/format_fixtures.h"

namespace {

// Bit comparison, so the zero padding and the signs of zeros are checked exactly.
bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The volts the readers must give for a waveform, by the formula, with the
// auto baseline of the default settings (the mean of the first 16 counts).
std::vector<float> expected_volts(const std::vector<std::uint16_t>& w, const AdcSettings& s = AdcSettings{})
{
    double sum = 0;
    // Short waveforms use all their samples for the baseline, as the ShortWaveforms test requires.
    const int used = std::min<int>(static_cast<int>(w.size()), s.baseline_samples);
    for (int j = 0; j < used; j++)
        sum += w[static_cast<std::size_t>(j)];
    const double baseline = s.baseline_auto ? sum / used : s.baseline_counts;
    std::vector<float> v;
    for (std::uint16_t c : w)
        v.push_back(static_cast<float>((baseline - c) * s.vpp / std::ldexp(1.0, s.bits)));
    return v;
}

// Three 83-sample waveforms that differ in baseline, pulse depth and noise seed, so a mix-up
// between pulses shows.
const std::vector<std::uint16_t> W0 = test_waveform(83, 8000, 3000, 0);
const std::vector<std::uint16_t> W1 = test_waveform(83, 8100, 1200, 1);
const std::vector<std::uint16_t> W2 = test_waveform(83, 7900, 6000, 2);
const std::vector<std::uint16_t>* const WAVES[] = {&W0, &W1, &W2};
// In ticks: 125, 313 and 875 of 8 ns, or whole nanoseconds for ABCD, so dividing to write and
// multiplying to read is exact.
const std::uint64_t TIMES[] = {1000000, 2504000, 7000000};  // picoseconds, multiples of 8 ns
const unsigned CHANNELS[] = {1, 2, 1};

// Bit 2 is the energy short here because the hits are written with bit 1 as the calibrated energy,
// which bit 0xD leaves clear.
constexpr std::uint16_t WAVE_BITS = 0x1 | 0x4 | 0x8;  // energy, energy short, waveform

std::string compass_three()
{
    std::string s = compass_header(WAVE_BITS);
    for (int k = 0; k < 3; k++)
        s += compass_hit(WAVE_BITS, true, 0, static_cast<std::uint16_t>(CHANNELS[k]), TIMES[k], 1000 + k, 300 + k,
                         0x4000u * static_cast<unsigned>(k), *WAVES[k]);
    return s;
}
std::string csv_three(const std::string& line_end = "\n")
{
    std::string s = compass_csv_header();
    const char* flags[] = {"0x0", "0x4000", "0x8000"};
    for (int k = 0; k < 3; k++) {
        std::string line = compass_csv_line(CHANNELS[k], TIMES[k], 1000 + k, 300 + k, flags[k], *WAVES[k]);
        // Removes the fixture's "\n" so that line_end can stand in its place, for example "\r\n".
        line.pop_back();
        s += line + line_end;
    }
    return s;
}
std::string wavedump_three()
{
    std::string s;
    for (int k = 0; k < 3; k++)
        s += wavedump_event(CHANNELS[k], k, static_cast<std::uint32_t>(TIMES[k] / 8000), *WAVES[k]);
    return s;
}
std::string wavedump_text_three()
{
    std::string s;
    for (int k = 0; k < 3; k++)
        s += wavedump_text_event(CHANNELS[k], k, static_cast<std::uint32_t>(TIMES[k] / 8000), *WAVES[k]);
    return s;
}
std::string adw_three(unsigned traces = 2)
{
    std::string s;
    for (int k = 0; k < 3; k++)
        s += abcd_waveform(TIMES[k] / 1000, CHANNELS[k], *WAVES[k], traces);
    return s;
}
std::string ade_three()
{
    std::string s;
    for (int k = 0; k < 3; k++)
        s += abcd_event(TIMES[k] / 1000, 300 + k, 1000 + k, 8000, CHANNELS[k], k);
    return s;
}

TEST(FormatReader, EveryWaveformFormatGivesTheSameVoltsStampsChannelsAndNumbers)
{
    struct Case {
        FormatId id;
        std::string bytes;
        bool digitizer_flags;
    };
    // All seven files hold the same three pulses. Every reader must give bit-identical volts,
    // times, channels and 1-based numbers.
    const Case cases[] = {
        {FORMAT_COMPASS_BIN, compass_three(), true},
        {FORMAT_COMPASS_CSV, csv_three(), true},
        {FORMAT_COMPASS_CSV, csv_three("\r\n"), true},
        {FORMAT_WAVEDUMP, wavedump_three(), false},
        {FORMAT_WAVEDUMP_ASCII, wavedump_text_three(), false},
        {FORMAT_ABCD_ADW, adw_three(), false},
        {FORMAT_ABCD_ADW, adw_three(0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(format_info(c.id).name);
        const ReadAll all = read_all(c.bytes, c.id);
        ASSERT_TRUE(all.opened) << joined(all.lines);
        // 83 samples give 100 slots; the slots past 83 are zero, as the loop checks.
        EXPECT_EQ(all.slots, 100);
        EXPECT_EQ(all.report.samples, 83);
        EXPECT_EQ(all.content, PULSE_WAVEFORMS);
        ASSERT_EQ(all.pulses(), 3u);
        EXPECT_EQ(all.report.records, 3u);
        EXPECT_EQ(all.report.bytes, c.bytes.size());
        // A note on how the header's bits were read, or on the time unit the file does not give.
        EXPECT_EQ(all.lines.size(), c.id == FORMAT_COMPASS_CSV ? 0u : 1u) << joined(all.lines);
        // The samples as measured must equal smooth_pulses applied to the volts as read, 100 slots
        // per pulse.
        std::vector<float> smoothed(all.raw);
        smooth_pulses(smoothed.data(), 3, 100);
        for (int k = 0; k < 3; k++) {
            const std::vector<float> v = expected_volts(*WAVES[k]);
            for (int j = 0; j < 100; j++) {
                ASSERT_TRUE(same_bits(all.raw_at(k, j), j < 83 ? v[static_cast<std::size_t>(j)] : 0.0f)) << k << " " << j;
                ASSERT_TRUE(same_bits(all.sample_at(k, j), smoothed[static_cast<std::size_t>(k * 100 + j)]));
            }
            EXPECT_EQ(all.time_ps[k], TIMES[k]);
            EXPECT_EQ(all.channel[k], CHANNELS[k]);
            EXPECT_EQ(all.number[k], k + 1);
            // Only the compass formats carry digitizer flags; the others give 0.
            EXPECT_EQ(all.digitizer_flags[k], c.digitizer_flags ? 0x4000u * static_cast<unsigned>(k) : 0u);
        }
    }
}

TEST(FormatReader, ChargesWithoutWaveformsFillTheChargesOnly)
{
    std::string compass = compass_header(0x1 | 0x4);
    std::string csv = "BOARD;CHANNEL;TIMETAG;ENERGY;ENERGYSHORT;FLAGS\n";
    for (int k = 0; k < 3; k++) {
        // Bits 0x5 with bit 1 calibrated: energy and energy short only, 20 bytes per hit, no
        // waveform.
        compass += compass_hit(0x1 | 0x4, true, 0, static_cast<std::uint16_t>(CHANNELS[k]), TIMES[k], 1000 + k, 300 + k, 0, {});
        csv += "0;" + std::to_string(CHANNELS[k]) + ";" + std::to_string(TIMES[k]) + ";" + std::to_string(1000 + k) +
               ";" + std::to_string(300 + k) + ";0x0\n";
    }
    // CoMPASS without a header line: its first six columns.
    std::string bare_csv = csv.substr(csv.find('\n') + 1);
    // Without waveforms every reader gives PULSE_CHARGES with one slot. The long charge comes from
    // the energy or qlong, the short one from the energy short or qshort.
    const std::pair<FormatId, std::string> cases[] = {
        {FORMAT_ABCD_ADE, ade_three()},
        {FORMAT_COMPASS_BIN, compass},
        {FORMAT_COMPASS_CSV, csv},
        {FORMAT_COMPASS_CSV, bare_csv},
    };
    for (const auto& [id, bytes] : cases) {
        SCOPED_TRACE(format_info(id).name);
        const ReadAll all = read_all(bytes, id);
        ASSERT_TRUE(all.opened) << joined(all.lines);
        EXPECT_EQ(all.content, PULSE_CHARGES);
        EXPECT_EQ(all.slots, 1);
        ASSERT_EQ(all.pulses(), 3u) << joined(all.lines);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(all.charge_long[k], 1000.0f + k);
            EXPECT_EQ(all.charge_short[k], 300.0f + k);
            EXPECT_EQ(all.time_ps[k], TIMES[k]);
            EXPECT_EQ(all.channel[k], CHANNELS[k]);
        }
    }
}

// ---- Damage ------------------------------------------------------------------

struct Damage {
    const char* what;
    FormatId id;
    std::string bytes;
    std::vector<int> numbers;  // the pulses read, by their number in the file
    std::uint64_t cut_bytes;
    std::uint64_t skipped_bytes;
    std::uint64_t text_lines;
    std::uint64_t bad_records;
    std::uint64_t other_length;
    bool unreadable;
    const char* message;  // a part of the report's lines
    // 0 lets wavedump look for event headers. A positive value reads headerless events of that
    // many samples.
    int headerless_samples = 0;
};

std::string text_line()
{
    // Each copy adds 54 to skipped_bytes and 1 to text_lines.
    return "2024-05-01 12:00:03 acquisition restarted by the user\n";  // 54 bytes
}

// The first n lines of a text.
std::string first_lines(const std::string& s, int n)
{
    std::size_t at = 0;
    // Each step moves just past the next newline, so the result ends with the n-th line's newline.
    for (int i = 0; i < n; i++)
        at = s.find('\n', at) + 1;
    return s.substr(0, at);
}

std::string cut(const std::string& s, std::size_t drop)
{
    return s.substr(0, s.size() - drop);
}

std::vector<Damage> damage_cases()
{
    const std::string hit1 = compass_hit(WAVE_BITS, true, 0, 1, TIMES[0], 1000, 300, 0, W0);
    const std::string hit2 = compass_hit(WAVE_BITS, true, 0, 2, TIMES[1], 1001, 301, 0, W1);
    const std::string head = compass_header(WAVE_BITS);
    const std::string ev1 = wavedump_event(1, 0, 125, W0), ev2 = wavedump_event(1, 1, 312, W1);
    const std::string wf1 = abcd_waveform(1000, 1, W0, 2), wf2 = abcd_waveform(2500, 1, W1, 2);
    const std::string ae1 = abcd_event(1000, 300, 1000, 8000, 1), ae2 = abcd_event(2500, 301, 1001, 8000, 1);
    const std::string csv1 = compass_csv_line(1, 1000, 1000, 300, "0x0", W0);
    const std::string csv2 = compass_csv_line(1, 2000, 1001, 301, "0x4000", W1);
    const std::string tx1 = wavedump_text_event(1, 0, 125, W0), tx2 = wavedump_text_event(1, 1, 312, W1);
    const std::vector<std::uint16_t> long_wave = test_waveform(1500);
    const std::vector<std::uint16_t> other_wave = test_waveform(50);
    std::string garbage(37, '\xFF');
    std::string csv_bad_time = compass_csv_line(1, 2000, 1000, 300, "0x0", W0);
    csv_bad_time.replace(csv_bad_time.find("2000"), 4, "20x0");
    std::string csv_wide_sample = "0;1;5;1;1;0x0;1";
    for (int j = 0; j < 83; j++) {
        csv_wide_sample += ';';
        csv_wide_sample += std::to_string(j == 40 ? 70000 : W0[static_cast<std::size_t>(j)]);
    }
    csv_wide_sample += "\n";
    // A compass hit with bits 0xD that declares 2,000,000 samples and ends there, to test the
    // sample limit rather than a cut.
    std::string huge_n = Bytes().u16(0).u16(1).u64(5).u16(1).u16(1).u32(0).u8(1).u32(2000000).s;

    return {
        // CoMPASS binary.
        {"compass cut inside a hit", FORMAT_COMPASS_BIN, cut(head + hit1 + hit2 + hit1, 100), {1, 2}, hit1.size() - 100, 0, 0, 0, 0, false, "ends inside a hit: its last 91 bytes are not read; the 2 hits before are kept."},
        {"compass header alone", FORMAT_COMPASS_BIN, head, {}, 0, 0, 0, 0, 0, false, "holds no hit."},
        {"compass empty", FORMAT_COMPASS_BIN, "", {}, 0, 0, 0, 0, 0, false, "holds no hit."},
        {"compass one byte", FORMAT_COMPASS_BIN, "\xCA", {}, 0, 0, 0, 0, 0, true, "too short for a CoMPASS header"},
        {"compass no hit size tiles", FORMAT_COMPASS_BIN, head + std::string(500, '\x55'), {}, 0, 0, 0, 0, 0, true, "no hit size tiles the file"},
        {"compass not a header", FORMAT_COMPASS_BIN, "BO" + hit1, {}, 0, 0, 0, 0, 0, true, "does not start with a CoMPASS v2 header"},
        {"compass N = 0, no charges", FORMAT_COMPASS_BIN, compass_header(0x9) + compass_hit(0x9, true, 0, 1, 5, 10, 0, 0, {}), {}, 0, 0, 0, 0, 0, true, "without samples (N = 0)"},
        {"compass N beyond the limit", FORMAT_COMPASS_BIN, compass_header(0xD) + huge_n, {}, 0, 0, 0, 0, 0, true, "2000000 samples, more than 1048576"},
        {"compass text line between hits", FORMAT_COMPASS_BIN, head + hit1 + text_line() + hit2, {1, 2}, 0, 54, 1, 0, 0, false, "1 line of text among them"},
        {"compass two text lines", FORMAT_COMPASS_BIN, head + hit1 + text_line() + text_line() + hit2 + hit1, {1, 2, 3}, 0, 108, 2, 0, 0, false, "2 lines of text"},
        {"compass garbage between hits", FORMAT_COMPASS_BIN, head + hit1 + garbage + hit2 + hit1 + hit2, {1, 2, 3, 4}, 0, 37, 0, 0, 0, false, "holds 37 bytes in 1 place (the first at byte 193) where no hit starts"},
        {"compass garbage at the end", FORMAT_COMPASS_BIN, head + hit1 + hit2 + std::string(400, '\x55'), {1, 2}, 0, 400, 0, 0, 0, false, "where no hit starts"},
        {"compass hit of another length", FORMAT_COMPASS_BIN, head + hit1 + compass_hit(WAVE_BITS, true, 0, 1, 9, 1, 1, 0, other_wave) + hit2, {1, 3}, 0, 0, 0, 0, 1, false, "1 hit with another number of samples than the file's 83 was left out."},
        // wavedump binary.
        {"wavedump cut", FORMAT_WAVEDUMP, cut(ev1 + ev2, 1), {1}, ev2.size() - 1, 0, 0, 0, 0, false, "ends inside an event"},
        {"wavedump text line", FORMAT_WAVEDUMP, ev1 + text_line() + ev2, {1, 2}, 0, 54, 1, 0, 0, false, "line of text"},
        {"wavedump N = 0", FORMAT_WAVEDUMP, Bytes().u32(24).u32(0).u32(0).u32(0).u32(0).u32(0).s, {}, 0, 0, 0, 0, 0, true, "without samples (N = 0)"},
        {"wavedump N beyond the limit", FORMAT_WAVEDUMP, Bytes().u32(24 + 2 * 2000000).u32(0).u32(0).u32(0).u32(0).u32(0).s, {}, 0, 0, 0, 0, 0, true, "2000000 samples, more than 1048576"},
        {"wavedump without headers, not told", FORMAT_WAVEDUMP, Bytes().u16(8000).u16(8001).u16(8002).u16(8003).u16(8000).u16(8001).u16(8002).u16(8003).u16(8000).u16(8001).u16(8002).u16(8003).s, {}, 0, 0, 0, 0, 0, true, "--samples N"},
        {"wavedump without headers, cut", FORMAT_WAVEDUMP, cut(std::string(reinterpret_cast<const char*>(W0.data()), 166) + std::string(reinterpret_cast<const char*>(W1.data()), 166), 6), {1}, 160, 0, 0, 0, 0, false, "ends inside an event", 83},
        // ABCD waveforms.
        {"adw cut", FORMAT_ABCD_ADW, cut(wf1 + wf2, 83), {1}, wf2.size() - 83, 0, 0, 0, 0, false, "ends inside an event"},
        {"adw text line", FORMAT_ABCD_ADW, wf1 + text_line() + wf2, {1, 2}, 0, 54, 1, 0, 0, false, "line of text"},
        {"adw N = 0", FORMAT_ABCD_ADW, abcd_waveform(5, 1, {}, 0), {}, 0, 0, 0, 0, 0, true, "without samples (N = 0)"},
        {"adw N beyond the limit", FORMAT_ABCD_ADW, Bytes().u64(5).u8(1).u32(1048577).u8(0).s, {}, 0, 0, 0, 0, 0, true, "1048577 samples, more than 1048576"},
        {"adw of another length", FORMAT_ABCD_ADW, wf1 + abcd_waveform(9, 1, other_wave, 2) + wf2, {1, 3}, 0, 0, 0, 0, 1, false, "another number of samples"},
        // ABCD events.
        {"ade cut", FORMAT_ABCD_ADE, cut(ae1 + ae2, 5), {1}, 11, 0, 0, 0, 0, false, "ends inside an event: its last 11 bytes are not read; the 1 event before is kept."},
        {"ade text line", FORMAT_ABCD_ADE, ae1 + text_line() + ae2, {1, 2}, 0, 54, 1, 0, 0, false, "1 line of text"},
        // CoMPASS CSV.
        {"csv wrong field count", FORMAT_COMPASS_CSV, compass_csv_header() + csv1 + "0;1;2000;3;4;0x0;1;5;6\n" + csv2, {1, 3}, 0, 0, 0, 1, 0, false, "1 line could not be read and was left out; the first, at line 3, it holds 2 samples where the file's lines hold 83."},
        {"csv too few fields", FORMAT_COMPASS_CSV, compass_csv_header() + csv1 + "0;1;2000\n" + csv2, {1, 3}, 0, 0, 0, 1, 0, false, "fewer than the 7 before the samples"},
        {"csv not a number", FORMAT_COMPASS_CSV, compass_csv_header() + csv1 + csv_bad_time + csv2, {1, 3}, 0, 0, 0, 1, 0, false, "at line 3, field 3 (TIMETAG) is not a number."},
        {"csv sample beyond 16 bits", FORMAT_COMPASS_CSV, compass_csv_header() + csv1 + csv_wide_sample + csv2, {1, 3}, 0, 0, 0, 1, 0, false, "sample 41 is not a count from 0 to 65535"},
        {"csv blank lines", FORMAT_COMPASS_CSV, compass_csv_header() + "\n" + csv1 + "\r\n  \n" + csv2, {1, 2}, 0, 0, 0, 0, 0, false, ""},
        {"csv cut inside the last line", FORMAT_COMPASS_CSV, compass_csv_header() + csv1 + cut(csv2, 40), {1}, csv2.size() - 40, 0, 0, 0, 0, false, "ends inside a line"},
        {"csv header only", FORMAT_COMPASS_CSV, compass_csv_header(), {}, 0, 0, 0, 0, 0, false, "holds no line."},
        // wavedump text.
        {"ascii event cut short by the next", FORMAT_WAVEDUMP_ASCII, first_lines(tx1, 7 + 40) + tx2, {2}, 0, 0, 0, 1, 0, false, "at line 1, it holds 40 of its 83 samples."},
        {"ascii sample not a number", FORMAT_WAVEDUMP_ASCII, first_lines(tx1, 7 + 82) + "8,5\n" + tx2, {2}, 0, 0, 0, 1, 0, false, "line 90 is not a count from 0 to 65535"},
        {"ascii text line", FORMAT_WAVEDUMP_ASCII, first_lines(tx1, 7 + 82) + "oops\n" + tx2, {2}, 0, 0, 0, 1, 0, false, "line 90 is neither a header line nor a sample"},
        {"ascii header among samples", FORMAT_WAVEDUMP_ASCII, first_lines(tx1, 7 + 10) + "Channel: 3\n" + tx1.substr(first_lines(tx1, 17).size()) + tx2, {2}, 0, 0, 0, 1, 0, false, "a header line comes among its samples at line 18"},
        {"ascii sample outside an event", FORMAT_WAVEDUMP_ASCII, tx1 + "1234\n" + tx2, {1, 2}, 0, 0, 0, 1, 0, false, "a sample line outside any event"},
        {"ascii cut inside the last event", FORMAT_WAVEDUMP_ASCII, tx1 + cut(tx2, 30), {1}, tx2.size() - 30, 0, 0, 0, 0, false, "ends inside an event"},
        {"ascii not wavedump", FORMAT_WAVEDUMP_ASCII, "hello\n", {}, 0, 0, 0, 0, 0, true, "does not start with a \"Record Length:\" line"},
        {"ascii record length 0", FORMAT_WAVEDUMP_ASCII, "Record Length: 0\n", {}, 0, 0, 0, 0, 0, true, "not 1 to 1048576"},
    };
}

TEST(FormatReader, DamageIsPassedOverAndSaidNeverMadeIntoPulses)
{
    for (const Damage& d : damage_cases()) {
        SCOPED_TRACE(d.what);
        FormatSettings settings;
        settings.headerless_samples = d.headerless_samples;
        // The id is given explicitly, so the ".dat" name never chooses the reader. It only has to
        // appear in every report line.
        const ReadAll all = read_all(d.bytes, d.id, settings, 64, "run7.dat");
        const std::string lines = joined(all.lines);
        EXPECT_EQ(all.opened, !d.unreadable) << lines;
        EXPECT_EQ(all.report.unreadable, d.unreadable) << lines;
        EXPECT_EQ(std::vector<int>(all.number.begin(), all.number.end()), d.numbers) << lines;
        EXPECT_EQ(all.report.cut_bytes, d.cut_bytes) << lines;
        EXPECT_EQ(all.report.skipped_bytes, d.skipped_bytes) << lines;
        EXPECT_EQ(all.report.text_lines, d.text_lines) << lines;
        EXPECT_EQ(all.report.bad_records, d.bad_records) << lines;
        EXPECT_EQ(all.report.other_length, d.other_length) << lines;
        EXPECT_EQ(all.report.pulses, d.numbers.size());
        EXPECT_NE(lines.find(d.message), std::string::npos) << lines;
        for (const std::string& line : all.lines) {
            EXPECT_NE(line.find("run7.dat"), std::string::npos) << "every line names the file: " << line;
        }
        // Every byte is accounted for.
        if (!d.unreadable) {
            EXPECT_EQ(all.report.bytes, d.bytes.size());
        }
        // The pulses read are the well-formed ones, whole.
        for (std::size_t k = 0; k < all.pulses(); k++)
            for (int j = 0; j < all.slots; j++)
                ASSERT_TRUE(std::isfinite(all.raw_at(k, j)));
    }
}

// ---- Blocks, lengths, channels --------------------------------------------------

TEST(FormatReader, BlocksOfAnySizeGiveTheSamePulses)
{
    std::string file = compass_header(WAVE_BITS);
    for (int k = 0; k < 50; k++)
        file += compass_hit(WAVE_BITS, true, 0, static_cast<std::uint16_t>(k % 3), 1000u * k, 1, 1, 0,
                            test_waveform(83, 8000, 100 * k, k));
    const ReadAll whole = read_all(file, FORMAT_COMPASS_BIN, FormatSettings{}, 1000);
    EXPECT_EQ(whole.blocks, 1);
    // Blocks = ceil(50 / capacity): 50, 8, 2 and 1 for capacities 1, 7, 49 and 50.
    for (int capacity : {1, 7, 49, 50}) {
        const ReadAll part = read_all(file, FORMAT_COMPASS_BIN, FormatSettings{}, capacity);
        EXPECT_EQ(part.blocks, (50 + capacity - 1) / capacity);
        EXPECT_EQ(part.raw, whole.raw) << capacity;
        EXPECT_EQ(part.samples, whole.samples) << capacity;
        EXPECT_EQ(part.time_ps, whole.time_ps);
        EXPECT_EQ(part.number, whole.number);
    }
}

TEST(FormatReader, WaveformLengthsSetTheSlots)
{
    struct Case {
        int n;
        int slots;
        std::uint64_t dropped;
    };
    // Slots are the waveform length kept between 100 and 1024. 1500 samples keep 1024 and drop 476
    // per waveform.
    for (const Case c : {Case{1, 100, 0}, Case{100, 100, 0}, Case{101, 101, 0}, Case{1024, 1024, 0}, Case{1500, 1024, 476}}) {
        SCOPED_TRACE(c.n);
        const std::vector<std::uint16_t> w = test_waveform(c.n);
        const std::string file = wavedump_event(0, 0, 0, w) + wavedump_event(0, 1, 5, w);
        const ReadAll all = read_all(file, FORMAT_WAVEDUMP);
        EXPECT_EQ(all.slots, c.slots);
        ASSERT_EQ(all.pulses(), 2u);
        EXPECT_EQ(all.report.samples_dropped, 2 * c.dropped);
        EXPECT_EQ(all.report.long_waveforms, c.dropped > 0 ? 2u : 0u);
        // The baseline comes from the first 16 samples, so volts computed from the whole waveform
        // hold for the kept slots too.
        const std::vector<float> v = expected_volts(w);
        for (int j = 0; j < c.slots; j++)
            ASSERT_TRUE(same_bits(all.raw_at(1, j), j < c.n ? v[static_cast<std::size_t>(j)] : 0.0f)) << j;
        if (c.dropped > 0) {
            // 2 * 476 = 952 dropped samples in total.
            EXPECT_NE(joined(all.lines).find("2 waveforms longer than 1024 samples are measured on their first 1024; 952 samples after those are left out."), std::string::npos) << joined(all.lines);
        }
    }
}

TEST(FormatReader, RecordsLargerThanTheBufferAreReadInPieces)
{
    // An ABCD waveform of 1,048,576 samples with 3 gate traces: 5 MB, more
    // than the read buffer; its first 1024 samples are measured.
    const std::vector<std::uint16_t> w = test_waveform(1048576);
    const std::string one = abcd_waveform(77, 4, w, 3);
    ASSERT_GT(one.size(), FORMAT_READ_BUFFER);
    const ReadAll all = read_all(one + one, FORMAT_ABCD_ADW);
    ASSERT_EQ(all.pulses(), 2u) << joined(all.lines);
    EXPECT_EQ(all.slots, 1024);
    EXPECT_EQ(all.report.bytes, 2 * one.size());
    const std::vector<float> v = expected_volts(std::vector<std::uint16_t>(w.begin(), w.begin() + 1024));
    EXPECT_TRUE(same_bits(all.raw_at(1, 1023), v[1023]));
    // Cut short, the second gives no pulse.
    const ReadAll shorter = read_all(one + cut(one, 1), FORMAT_ABCD_ADW);
    EXPECT_EQ(shorter.pulses(), 1u);
    EXPECT_EQ(shorter.report.cut_bytes, one.size() - 1);
}

TEST(FormatReader, ChannelFilterTakesOneChannel)
{
    FormatSettings settings;
    settings.channel = 2;
    const ReadAll all = read_all(compass_three(), FORMAT_COMPASS_BIN, settings);
    ASSERT_EQ(all.pulses(), 1u);
    // Filtering leaves numbering alone: the channel-2 hit keeps its number 2 among channels 1, 2
    // and 1.
    EXPECT_EQ(all.number[0], 2);  // numbered among all the file's hits
    EXPECT_EQ(all.report.other_channels, 2u);
    settings.channel = 5;
    const ReadAll none = read_all(ade_three(), FORMAT_ABCD_ADE, settings);
    EXPECT_EQ(none.pulses(), 0u);
    EXPECT_NE(joined(none.lines).find("holds no event of the channel asked for (3 events of other channels)"), std::string::npos);
}

TEST(FormatReader, SettingsShapeTheVolts)
{
    FormatSettings settings;
    settings.adc.bits = 16;
    settings.adc.vpp = 4.0;
    settings.adc.baseline_auto = false;
    settings.adc.baseline_counts = 8003.0;
    // Off, samples are the raw volts as read.
    settings.adc.smooth = false;
    const ReadAll all = read_all(wavedump_three(), FORMAT_WAVEDUMP, settings);
    const std::vector<float> v = expected_volts(W2, settings.adc);
    for (int j = 0; j < 83; j++)
        ASSERT_TRUE(same_bits(all.raw_at(2, j), v[static_cast<std::size_t>(j)]));
    EXPECT_EQ(all.raw, all.samples);  // no smoothing
    settings.adc.polarity = POLARITY_POSITIVE;
    const ReadAll up = read_all(wavedump_three(), FORMAT_WAVEDUMP, settings);
    // Positive polarity gives the exact negation, because the difference from the baseline only
    // changes sign before rounding.
    EXPECT_TRUE(same_bits(up.raw_at(0, 30), -all.raw_at(0, 30)));
    // A count beyond the ADC's full scale says the bits are wrong.
    settings.adc.bits = 12;
    const ReadAll wide = read_all(wavedump_three(), FORMAT_WAVEDUMP, settings);
    std::uint64_t above = 0;
    for (const auto* w : WAVES)
        above += static_cast<std::uint64_t>(std::count_if(w->begin(), w->end(), [](std::uint16_t c) { return c > 4095; }));
    EXPECT_GT(above, 0u);
    EXPECT_EQ(wide.report.above_full_scale, above);
    EXPECT_NE(joined(wide.lines).find("above the ADC's full scale: are the ADC's bits (--adc-bits) right?"), std::string::npos);
    // Refused settings read nothing.
    settings.adc.bits = 30;
    const ReadAll refused = read_all(wavedump_three(), FORMAT_WAVEDUMP, settings);
    EXPECT_FALSE(refused.opened);
    EXPECT_NE(joined(refused.lines).find("bits must be 8 to 16"), std::string::npos);
}

TEST(FormatReader, ShortWaveformsTakeAllTheirSamplesForTheBaseline)
{
    const std::vector<std::uint16_t> w = {100, 102, 50, 101};
    const ReadAll all = read_all(wavedump_event(0, 0, 0, w), FORMAT_WAVEDUMP);
    EXPECT_EQ(all.report.short_baseline, 1u);
    // Four samples are fewer than the default 16, so the baseline is (100 + 102 + 50 + 101) / 4 =
    // 88.25.
    EXPECT_TRUE(same_bits(all.raw_at(0, 2), static_cast<float>((88.25 - 50) * 2.0 / 16384.0)));
}

// ---- CoMPASS's header bits 1 and 2 -------------------------------------------------

TEST(FormatReader, CompassHeaderBitsAreSettledByTheHits)
{
    struct Case {
        const char* what;
        std::uint16_t bits;
        bool written_bit1_calibrated;
        bool waveforms;
        const char* reading;  // a part of the note
        bool pulses;          // without waveforms, only an energy short makes a pulse
    };
    // Worked for 0xB: bit 1 read as the calibrated energy gives 197-byte hits, read as the short
    // 191. The reader settles the meaning of bit 1 from which size fits the hits. For 0xD written
    // with bit 1 as the short, bit 1 is clear and bit 2 is the calibrated energy.
    const Case cases[] = {
        {"bit 1 calibrated, waveforms", 0xB, true, true, "bit 1 of the header read as the calibrated energy", true},
        {"bit 1 short, waveforms", 0xB, false, true, "bit 1 of the header read as the energy short", true},
        {"bit 2 calibrated, waveforms", 0xD, false, true, "bit 2 as the calibrated energy", true},
        {"bit 1 short, charges", 0x3, false, false, "bit 1 of the header read as the energy short", true},
        {"bit 1 calibrated, charges", 0x3, true, false, "bit 1 of the header read as the calibrated energy", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = compass_header(c.bits);
        for (int k = 0; k < 7; k++)
            file += compass_hit(c.bits, c.written_bit1_calibrated, 0, static_cast<std::uint16_t>(k % 4),
                                1000000ull * (k + 1), 2000 + k, 500 + k, 0, c.waveforms ? W0 : std::vector<std::uint16_t>{});
        const ReadAll all = read_all(file, FORMAT_COMPASS_BIN);
        const std::string lines = joined(all.lines);
        EXPECT_NE(lines.find(c.reading), std::string::npos) << lines;
        // The same choice compass_hit makes, so this says whether the hits carry an energy short.
        const bool has_short = (c.bits & (c.written_bit1_calibrated ? 4 : 2)) != 0;
        if (!c.pulses) {
            EXPECT_EQ(all.pulses(), 0u);
            EXPECT_NE(lines.find("without an energy short: no pulse shape can be measured"), std::string::npos);
            continue;
        }
        ASSERT_EQ(all.pulses(), 7u) << lines;
        for (int k = 0; k < 7; k++) {
            EXPECT_EQ(all.time_ps[k], 1000000ull * (k + 1));
            EXPECT_EQ(all.charge_long[k], 2000.0f + k);
            EXPECT_EQ(all.charge_short[k], has_short ? 500.0f + k : 0.0f);
        }
    }
}

TEST(FormatReader, CompassHeaderBitsThatNeedNoChoiceAreNotRemarked)
{
    // Bits 1 and 2 both set give the same hit size whichever of them is the calibrated energy, so
    // no note is expected.
    std::string file = compass_header(0xF);
    file += compass_hit(0xF, true, 0, 1, 5, 1, 1, 0, W0);
    const ReadAll all = read_all(file, FORMAT_COMPASS_BIN);
    EXPECT_EQ(all.pulses(), 1u);
    EXPECT_TRUE(all.lines.empty()) << joined(all.lines);
}

TEST(FormatReader, CompassFileWithOneHitFittingBothReadingsSaysSo)
{
    // Hits without waveforms of zeros fit both readings when both sizes tile
    // the file: 20 bytes (bit 1 the short) and 26 (bit 1 the calibrated
    // energy) tile 260.
    const std::string file = compass_header(0x3) + std::string(260, '\0');
    const ReadAll all = read_all(file, FORMAT_COMPASS_BIN);
    EXPECT_NE(joined(all.lines).find("the hits fit both readings"), std::string::npos) << joined(all.lines);
    EXPECT_EQ(all.pulses(), 0u);  // energy without an energy short: no pulse shape
}

// ---- Time stamps ---------------------------------------------------------------------

TEST(FormatReader, WavedumpTimeTagRollsOverAt31Bits)
{
    const std::uint32_t tags[] = {0x7FFFFFF0u, 0x7FFFFFFFu, 0x00000005u, 0x80000009u, 0x00000002u};
    std::string file, text;
    for (std::uint32_t t : tags) {
        file += wavedump_event(0, 0, t, W0);
        text += wavedump_text_event(0, 0, t, W0);
    }
    const std::uint64_t period = std::uint64_t{1} << 31;
    // Per the expected values: a tag below the previous one adds a 2^31 period, and bit 31 of a
    // tag is dropped. So 0x80000009 after 5 is 9 in the same period, and 2 after it starts a third
    // period.
    const std::vector<std::uint64_t> expected = {0x7FFFFFF0ull * 8000, 0x7FFFFFFFull * 8000, (period + 5) * 8000,
                                                 (period + 9) * 8000, (2 * period + 2) * 8000};
    EXPECT_EQ(read_all(file, FORMAT_WAVEDUMP).time_ps, expected);
    EXPECT_EQ(read_all(text, FORMAT_WAVEDUMP_ASCII).time_ps, expected);
    FormatSettings settings;
    settings.tick_ps = 4000;  // another clock
    EXPECT_EQ(read_all(file, FORMAT_WAVEDUMP, settings).time_ps[1], 0x7FFFFFFFull * 4000);
}

TEST(FormatReader, TimeStampsBeyondTheRangeAreKeptAtTheLargestAndSaid)
{
    // UINT64_MAX / 10 ns times 1000 ps per ns exceeds 2^64, so the time stays at UINT64_MAX and
    // time_overflow counts it.
    const ReadAll all = read_all(abcd_event(UINT64_MAX / 10, 1, 2, 3, 0), FORMAT_ABCD_ADE);
    EXPECT_EQ(all.time_ps[0], UINT64_MAX);
    EXPECT_EQ(all.report.time_overflow, 1u);
    EXPECT_NE(joined(all.lines).find("beyond 2^64 ps"), std::string::npos);
}

TEST(FormatReader, HeaderlessWavedumpNeedsItsSamplesAndGivesNoTime)
{
    std::string file;
    for (const auto* w : WAVES)
        file += std::string(reinterpret_cast<const char*>(w->data()), w->size() * 2);
    FormatSettings settings;
    settings.headerless_samples = 83;
    const ReadAll all = read_all(file, FORMAT_WAVEDUMP, settings);
    ASSERT_EQ(all.pulses(), 3u);
    // Without headers there is no time tag, so has_time is false.
    EXPECT_FALSE(all.report.has_time);
    EXPECT_NE(joined(all.lines).find("read without event headers, 83 samples an event"), std::string::npos);
    const std::vector<float> v = expected_volts(W1);
    EXPECT_TRUE(same_bits(all.raw_at(1, 40), v[40]));
}

TEST(FormatReader, MissingFilesAndFoldersAreSaid)
{
    FormatReader& reader = test_reader();
    EXPECT_FALSE(format_open_path(&reader, "/nonexistent/run.BIN", FORMAT_COMPASS_BIN, FormatSettings{}));
    EXPECT_NE(format_report(reader).problem.find("cannot be opened (No such file or directory)"), std::string::npos);
    // A folder that exists gives its own problem text, not the open error.
    EXPECT_FALSE(format_open_path(&reader, "/tmp", FORMAT_COMPASS_BIN, FormatSettings{}));
    EXPECT_EQ(format_report(reader).problem, "is a folder, not a file.");
    EXPECT_FALSE(format_open_memory(&reader, "x", 1, "x.awd", FORMAT_AWD, FormatSettings{}));
}

}  // namespace
