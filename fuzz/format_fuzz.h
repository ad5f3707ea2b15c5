// The shared body of the digitizer format fuzz targets (one per reader):
// the first two bytes pick the settings (ADC bits, polarity, baseline,
// smoothing, channel filter, wavedump's samples without headers, and two
// block sizes), the rest is the file. The reader must never crash, read or
// write out of its buffers, or make a pulse of anything but finite volts;
// what it reports must agree with what it gave; and reading in blocks of
// either size must give the same pulses, bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "input/formats/formats.h"

inline void fuzz_check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

constexpr int FUZZ_LARGE_BLOCK = 64;

// The same floats, bit for bit.
inline bool same_floats(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Everything one reading gave.
struct FuzzRead {
    bool opened = false;
    int slots = 0;
    std::vector<float> raw, samples;
    std::vector<std::uint64_t> time_ps;
    std::vector<std::int32_t> number;
    std::vector<float> charge_long, charge_short;
    FormatReport report;
};

inline FuzzRead fuzz_read(FormatReader* reader, FormatId id, const FormatSettings& settings, const char* data,
                          std::size_t size, int capacity)
{
    FuzzRead out;
    out.opened = format_open_memory(reader, data, size, "fuzz", id, settings);
    out.slots = format_slots(*reader);
    fuzz_check(out.slots >= 1 && out.slots <= PULSE_SLOTS_MAX);
    if (out.opened) {
        // One block of each size, sized again only when the slots change.
        static PulseBlock blocks[2];
        PulseBlock& block = blocks[capacity == FUZZ_LARGE_BLOCK ? 1 : 0];
        if (block.capacity != capacity || block.slots != out.slots)
            fuzz_check(allocate_pulse_block(&block, capacity, out.slots));
        while (int n = format_read(reader, &block)) {
            fuzz_check(n > 0 && n <= capacity && n == block.pulses);
            const std::size_t floats = static_cast<std::size_t>(n) * static_cast<std::size_t>(out.slots);
            for (std::size_t i = 0; i < floats; i++)
                fuzz_check(std::isfinite(block.raw[i]) && std::isfinite(block.samples[i]));
            out.raw.insert(out.raw.end(), block.raw.begin(), block.raw.begin() + static_cast<std::ptrdiff_t>(floats));
            out.samples.insert(out.samples.end(), block.samples.begin(),
                               block.samples.begin() + static_cast<std::ptrdiff_t>(floats));
            out.time_ps.insert(out.time_ps.end(), block.time_ps.begin(), block.time_ps.begin() + n);
            out.number.insert(out.number.end(), block.pulse_in_file.begin(), block.pulse_in_file.begin() + n);
            out.charge_long.insert(out.charge_long.end(), block.charge_long.begin(), block.charge_long.begin() + n);
            out.charge_short.insert(out.charge_short.end(), block.charge_short.begin(), block.charge_short.begin() + n);
        }
    }
    out.report = format_report(*reader);
    format_close(reader);
    return out;
}

inline int fuzz_format(FormatId id, const std::uint8_t* bytes, std::size_t size)
{
    static std::unique_ptr<FormatReader> reader;
    if (!reader) {
        reader = std::make_unique<FormatReader>();
        fuzz_check(format_reader_init(reader.get()));
    }
    if (size < 2)
        return 0;
    const std::uint8_t a = bytes[0], b = bytes[1];
    FormatSettings settings;
    settings.adc.bits = ADC_BITS_MIN + a % (ADC_BITS_MAX - ADC_BITS_MIN + 1);
    settings.adc.polarity = (a & 0x10) ? POLARITY_POSITIVE : POLARITY_NEGATIVE;
    settings.adc.baseline_auto = (a & 0x20) == 0;
    settings.adc.baseline_counts = 1000.0 * (b & 0x0F);
    settings.adc.baseline_samples = 1 + (b >> 4) * 7;
    settings.adc.smooth = (a & 0x40) == 0;
    settings.channel = (a & 0x80) ? (b & 0x03) : FORMAT_ALL_CHANNELS;
    settings.headerless_samples = id == FORMAT_WAVEDUMP && (b & 0x08) ? 1 + b % 120 : 0;
    const char* data = reinterpret_cast<const char*>(bytes + 2);
    size -= 2;

    const FormatDetection detected = detect_format("fuzz", bytes + 2, size, size);
    fuzz_check(detected.id != FORMAT_UNKNOWN || !detected.message.empty());

    const int small = 1 + b % 7, large = FUZZ_LARGE_BLOCK;
    const FuzzRead one = fuzz_read(reader.get(), id, settings, data, size, small);
    const FormatReport& r = one.report;
    fuzz_check(r.pulses == one.time_ps.size());
    fuzz_check(r.bytes <= size);
    fuzz_check(!one.opened || r.unreadable || r.bytes == size);
    fuzz_check(r.pulses + r.other_channels + r.other_length == r.records);
    fuzz_check(r.skipped_bytes + r.cut_bytes <= size);
    for (std::size_t k = 0; k < one.number.size(); k++)
        fuzz_check(one.number[k] >= 1 && (k == 0 || one.number[k] > one.number[k - 1]));
    const std::vector<std::string> lines = format_report_lines(r, "fuzz");
    for (const std::string& line : lines)
        fuzz_check(line.find("fuzz") != std::string::npos);

    const FuzzRead other = fuzz_read(reader.get(), id, settings, data, size, large);
    fuzz_check(other.opened == one.opened && other.slots == one.slots);
    fuzz_check(other.time_ps == one.time_ps && other.number == one.number);
    fuzz_check(same_floats(other.raw, one.raw) && same_floats(other.samples, one.samples));
    fuzz_check(same_floats(other.charge_long, one.charge_long) && same_floats(other.charge_short, one.charge_short));
    fuzz_check(other.report.bytes == r.bytes && other.report.records == r.records);
    return 0;
}
