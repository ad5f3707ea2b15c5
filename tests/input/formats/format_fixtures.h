// Small files of the digitizer formats, built byte by byte from their
// published layouts (independently of the sample maker's writers), and a
// helper that reads a whole file through a format reader into plain vectors.
// Header only: the test programs take *_test.cpp files alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/formats/formats.h"

// Little-endian bytes.
struct Bytes {
    // The bytes, appended in call order.
    std::string s;
    // Keeps only the low 8 bits, so wider values are cut rather than rejected.
    Bytes& u8(unsigned v)
    {
        s.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    // Low byte first, so u16(0x1234) appends 0x34 then 0x12. Bits above 16 are dropped by u8's
    // mask.
    Bytes& u16(unsigned v) { return u8(v).u8(v >> 8); }
    Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Built from two u32 calls, low half first, which keeps the whole 64-bit value little-endian.
    Bytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
    Bytes& text(const std::string& t)
    {
        s += t;
        return *this;
    }
    // Appends raw bytes, just as text does. It is a separate name so that byte blobs read
    // differently from text at the call site.
    Bytes& bytes(const std::string& b)
    {
        s += b;
        return *this;
    }
};

// A waveform of n counts: a flat baseline with a noise pattern, and a
// negative pulse (fast rise, slower decay) starting at sample 20.
inline std::vector<std::uint16_t> test_waveform(int n, std::uint16_t baseline = 8000, int depth = 3000, int seed = 0)
{
    std::vector<std::uint16_t> w(static_cast<std::size_t>(n));
    for (int j = 0; j < n; j++) {
        // Noise runs from -2 to 2 for non-negative j and seed, with the same pattern for equal
        // seeds.
        const int noise = ((j * 7 + seed * 13) % 5) - 2;
        int drop = 0;
        if (j >= 20) {
            const int t = j - 20;
            // Worked with depth 3000: t = 0, 1, 2 drop 1000, 2000, 3000. t = 3 drops 3000 * 8 / 10
            // = 2400, and the drop keeps shrinking from there.
            drop = t < 3 ? depth * (t + 1) / 3 : depth * 8 / (8 + (t - 2) * 2);
        }
        // The cast wraps if baseline + noise - drop falls below 0, so the callers keep depth below
        // baseline.
        w[static_cast<std::size_t>(j)] = static_cast<std::uint16_t>(baseline + noise - drop);
    }
    return w;
}

inline std::string compass_header(std::uint16_t bits, std::uint16_t mark = 0xCAE0)
{
    // The mark and the bits share one 16-bit word. A mark of 0 leaves only the bits.
    return Bytes().u16(mark | bits).s;
}

// Layout: board, channel and a 64-bit time, then the optional fields the bits select, a 32-bit
// flags word, and with bit 3 a byte of 1, a 32-bit N and N samples. bit1_calibrated decides
// whether bit 1 or bit 2 marks the 8-byte calibrated energy; the other bit marks the energy short.
// Worked: bits 0xD with bit1_calibrated gives 12 + 2 + 2 + 4 + 5 + 2N bytes, which is 191 for N =
// 83.
inline std::string compass_hit(std::uint16_t bits, bool bit1_calibrated, std::uint16_t board, std::uint16_t channel,
                               std::uint64_t time_ps, std::uint16_t energy, std::uint16_t energy_short,
                               std::uint32_t flags, const std::vector<std::uint16_t>& samples)
{
    Bytes b;
    b.u16(board).u16(channel).u64(time_ps);
    const bool calibrated = (bits & (bit1_calibrated ? 2 : 4)) != 0;
    const bool with_short = (bits & (bit1_calibrated ? 4 : 2)) != 0;
    if (bits & 1)
        b.u16(energy);
    if (calibrated)
        b.u64(0x4084AD9999999999ULL);  // 661.7 keV as a double
    if (with_short)
        b.u16(energy_short);
    b.u32(flags);
    if (bits & 8) {
        b.u8(1).u32(static_cast<std::uint32_t>(samples.size()));
        for (std::uint16_t c : samples)
            b.u16(c);
    }
    return b.s;
}

// Six 32-bit header words, the first being the whole event's size, 24 + 2N, followed by N samples.
// For 83 samples that is 190 bytes.
inline std::string wavedump_event(std::uint32_t channel, std::uint32_t counter, std::uint32_t tag,
                                  const std::vector<std::uint16_t>& samples)
{
    Bytes b;
    b.u32(static_cast<std::uint32_t>(24 + 2 * samples.size())).u32(0).u32(0).u32(channel).u32(counter).u32(tag);
    for (std::uint16_t c : samples)
        b.u16(c);
    return b.s;
}

inline std::string wavedump_text_event(std::uint32_t channel, std::uint32_t number, std::uint32_t tag,
                                       const std::vector<std::uint16_t>& samples)
{
    std::string t = "Record Length: " + std::to_string(samples.size()) + "\nBoardID: 0\nChannel: " +
                    std::to_string(channel) + "\nEvent Number: " + std::to_string(number) +
                    "\nPattern: 0x0000\nTrigger Time Stamp: " + std::to_string(tag) + "\nDC offset (DAC): 0x1999\n";
    for (std::uint16_t c : samples)
        t += std::to_string(c) + "\n";
    return t;
}

inline std::string compass_csv_header()
{
    // Eight column names. Each sample follows PROBE_CODE as a field of its own.
    return "BOARD;CHANNEL;TIMETAG;ENERGY;ENERGYSHORT;FLAGS;PROBE_CODE;SAMPLES\n";
}

inline std::string compass_csv_line(unsigned channel, std::uint64_t time_ps, unsigned energy, unsigned energy_short,
                                    const std::string& flags, const std::vector<std::uint16_t>& samples)
{
    // The board is always 0 and the probe code 1. Flags are passed as text so that tests can write
    // them in hex.
    std::string t = "0;" + std::to_string(channel) + ";" + std::to_string(time_ps) + ";" + std::to_string(energy) +
                    ";" + std::to_string(energy_short) + ";" + flags + ";1";
    for (std::uint16_t c : samples) {
        t += ';';
        t += std::to_string(c);
    }
    return t + "\n";
}

inline std::string abcd_waveform(std::uint64_t time, unsigned channel, const std::vector<std::uint16_t>& samples,
                                 unsigned traces = 0)
{
    Bytes b;
    // A 14-byte header (time, channel, N, number of traces), then N samples, then N bytes per
    // trace. For 83 samples and 2 traces that is 14 + 166 + 166 = 346 bytes.
    b.u64(time).u8(channel).u32(static_cast<std::uint32_t>(samples.size())).u8(traces);
    for (std::uint16_t c : samples)
        b.u16(c);
    for (std::size_t i = 0; i < samples.size() * traces; i++)
        b.u8(i % 3 == 0 ? 1 : 0);
    return b.s;
}

inline std::string abcd_event(std::uint64_t time, unsigned qshort, unsigned qlong, unsigned baseline, unsigned channel,
                              unsigned group = 0)
{
    // A fixed 16-byte event: 8 + 2 + 2 + 2 + 1 + 1. qshort is written before qlong.
    return Bytes().u64(time).u16(qshort).u16(qlong).u16(baseline).u8(channel).u8(group).s;
}

// Everything a file gave, block after block.
struct ReadAll {
    bool opened = false;
    // The floats per pulse, read right after opening and before any block.
    int slots = 0;
    // The number of format_read calls that returned pulses.
    int blocks = 0;
    PulseContent content = PULSE_WAVEFORMS;
    FormatReport report;
    std::vector<std::string> lines;   // format_report_lines
    std::vector<float> raw, samples;  // slots floats per pulse
    std::vector<std::uint64_t> time_ps;
    std::vector<std::uint16_t> channel;
    std::vector<std::int32_t> number;
    std::vector<std::uint32_t> digitizer_flags;
    std::vector<float> charge_short, charge_long;
    std::size_t pulses() const { return time_ps.size(); }
    // Pulse k's slot j, as read and as measured.
    float raw_at(std::size_t k, int j) const { return raw[k * static_cast<std::size_t>(slots) + static_cast<std::size_t>(j)]; }
    float sample_at(std::size_t k, int j) const
    {
        return samples[k * static_cast<std::size_t>(slots) + static_cast<std::size_t>(j)];
    }
};

// One reader for every test: its buffers are allocated once.
inline FormatReader& test_reader()
{
    // One reader for the whole test program. read_opened closes it after every use, so each open
    // starts from a closed reader and only one file is read at a time.
    static std::unique_ptr<FormatReader> reader;
    if (!reader) {
        reader = std::make_unique<FormatReader>();
        format_reader_init(reader.get());
    }
    return *reader;
}

// slots and content are taken right after the open, before any read. The report is read again at
// the end because its counts grow while reading.
inline ReadAll read_opened(FormatReader& reader, bool opened, int capacity, const char* name)
{
    ReadAll all;
    all.opened = opened;
    all.slots = format_slots(reader);
    all.content = format_report(reader).content;
    if (opened) {
        PulseBlock block;
        allocate_pulse_block(&block, capacity, all.slots);
        // A zero return ends the file. Only the first n pulses, that is n * slots floats, of each
        // block are copied, because the last block may be partly filled.
        while (int n = format_read(&reader, &block)) {
            all.blocks++;
            const std::size_t floats = static_cast<std::size_t>(n) * static_cast<std::size_t>(all.slots);
            all.raw.insert(all.raw.end(), block.raw.begin(), block.raw.begin() + static_cast<std::ptrdiff_t>(floats));
            all.samples.insert(all.samples.end(), block.samples.begin(),
                               block.samples.begin() + static_cast<std::ptrdiff_t>(floats));
            all.time_ps.insert(all.time_ps.end(), block.time_ps.begin(), block.time_ps.begin() + n);
            all.channel.insert(all.channel.end(), block.channel.begin(), block.channel.begin() + n);
            all.number.insert(all.number.end(), block.pulse_in_file.begin(), block.pulse_in_file.begin() + n);
            all.digitizer_flags.insert(all.digitizer_flags.end(), block.digitizer_flags.begin(),
                                       block.digitizer_flags.begin() + n);
            all.charge_short.insert(all.charge_short.end(), block.charge_short.begin(), block.charge_short.begin() + n);
            all.charge_long.insert(all.charge_long.end(), block.charge_long.begin(), block.charge_long.begin() + n);
        }
    }
    // format_report is read before format_close, and format_close runs even when the open failed.
    all.report = format_report(reader);
    all.lines = format_report_lines(all.report, name);
    format_close(&reader);
    return all;
}

inline ReadAll read_all(const std::string& bytes, FormatId id, const FormatSettings& settings = FormatSettings{},
                        int capacity = 64, const char* name = "test.file")
{
    FormatReader& reader = test_reader();
    // The name is only what the report lines print; no file is touched.
    const bool opened = format_open_memory(&reader, bytes.data(), bytes.size(), name, id, settings);
    return read_opened(reader, opened, capacity, name);
}

inline ReadAll read_all_path(const std::string& path, FormatId id, const FormatSettings& settings = FormatSettings{},
                             int capacity = 64)
{
    FormatReader& reader = test_reader();
    const bool opened = format_open_path(&reader, path.c_str(), id, settings);
    // The path doubles as the name in the report lines.
    return read_opened(reader, opened, capacity, path.c_str());
}

inline std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}
