// The sample maker's digitizer formats: quantizes each record file's pulses
// to the ADC and writes them as the DC440 text records or as CoMPASS,
// wavedump or ABCD files, each file atomically (core/text_file.h).
#include "sample_formats.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/text_file.h"

// The first three CRLF-terminated lines of each awd file, written before its 100 stamp lines.
const char RECORD_HEADER_LINES[] =
    "#DC440 digitizer record\r\n"
    "#Channel: 1\r\n"
    "# Segments: 100, samples: 83, 2.5 ns\r\n";

namespace {

// What the files say of the digitizer: one board, the record files' channel.
constexpr std::uint16_t SAMPLE_BOARD = 0;
constexpr std::uint16_t SAMPLE_CHANNEL = 1;
// The store holds 100 float slots per pulse, so pulse p's 83 samples go to store[p * 100] through
// store[p * 100 + 82].
constexpr int SLOTS = 100;  // a pulse's slots in the store
// Numbers shorter than six digits are zero-padded, so 42 becomes 000042, and names sort in number
// order. Longer numbers are kept as they are.
constexpr int NUMBER_DIGITS = 6;  // sample_000001: up to 100000 files in name order

// The charges of the files that carry them (CoMPASS's energy and energy
// short, ABCD's qlong and qshort): sums of (baseline - count) over a long
// gate from 4 samples before the earliest pulse start to the end, and a
// short gate of its first 12 samples (30 ns), in units of CHARGE_UNIT
// count-samples so that a 2 V pulse stays inside 16 bits.
constexpr int GATE_START = 14;
// The short gate covers samples 14 to 25, which is 12 samples. The long gate runs from 14 to the
// last sample, 82, which is 69 samples.
constexpr int SHORT_GATE_END = 26;
constexpr int LONG_GATE_END = SAMPLE_FILE_SAMPLES;
// For example, a long-gate sum of 200000 count-samples is stored as qlong 25000.
constexpr double CHARGE_UNIT = 8.0;
constexpr double U16_MAX = 65535.0;

// CoMPASS's header: its mark, and energy (bit 0), energy short (bit 2) and
// waveforms (bit 3); the hit's waveform code.
constexpr std::uint16_t COMPASS_HEADER = 0xCAE0 | 0x1 | 0x4 | 0x8;
constexpr std::uint8_t COMPASS_WAVE_CODE = 1;
// Clearing this bit for --no-waveforms turns the header 0xCAED into 0xCAE5.
constexpr std::uint16_t COMPASS_WAVEFORMS_BIT = 0x8;
// Each wavedump event has six u32 header words, then 83 u16 samples, so its size word is 24 + 166
// = 190 bytes.
constexpr std::uint32_t WAVEDUMP_HEADER_BYTES = 24;
// Only 31 bits of the 8 ns tick count are kept, so the trigger tag wraps after 2^31 ticks, about
// 17.18 s.
constexpr std::uint32_t TAG_MASK = 0x7FFFFFFF;
constexpr std::uint64_t PS_PER_NS = 1000;
constexpr std::uint8_t ABCD_GATE_TRACES = 2;  // the short and the long gate, 1 inside

// Appends integers little-endian, low byte first. For example, u32(0x12345678) adds the bytes 78
// 56 34 12.
struct Bytes {
    std::string s;
    void u8(std::uint8_t v) { s.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void text(const std::string& t) { s += t; }
};

// Accepts only a whole string that parses as a finite double. "12x" fails on p != end, "" fails on
// p == text, and "inf" fails isfinite. std::from_chars also refuses a leading '+' or whitespace.
double parse_double(const char* text, bool* ok)
{
    double v = 0.0;
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, v);
    *ok = ec == std::errc() && p == end && p != text && std::isfinite(v);
    return v;
}

// One pulse quantized: counts, and the charges of its gates.
struct Quantized {
    std::uint16_t counts[SAMPLE_FILE_SAMPLES];
    std::uint16_t qshort, qlong;
};

// Casting truncates toward zero. x is at least 0 here, and callers pass values already rounded
// with floor(x + 0.5). Values at or above top give top.
std::uint16_t clamp_u16(double x, double top)
{
    // NaN and everything below 0 go to 0.
    if (!(x > 0.0))
        return 0;
    return x >= top ? static_cast<std::uint16_t>(top) : static_cast<std::uint16_t>(x);
}

// Each count is the baseline minus the volts in counts, rounded to nearest and clamped to the
// ADC's range. Positive-going volts therefore go down from the baseline. For example, with a
// baseline of 15360, a sample worth 100.4 counts gives 15259.6 + 0.5, which floors to 15260.
Quantized quantize(const double* volts, const AdcSettings& adc)
{
    // Value-initialized, so every field starts at zero.
    Quantized q{};
    const double per_count = adc_volts_per_count(adc);
    const double top = static_cast<double>(adc_full_scale(adc));
    for (int j = 0; j < SAMPLE_FILE_SAMPLES; j++)
        q.counts[j] = clamp_u16(std::floor(adc.baseline_counts - volts[j] / per_count + 0.5), top);
    double short_sum = 0.0, long_sum = 0.0;
    for (int j = GATE_START; j < LONG_GATE_END; j++) {
        // This uses the clamped counts, so a pulse clipped at 0 adds at most the baseline per
        // sample. Noise above the baseline adds negative terms.
        const double above = adc.baseline_counts - q.counts[j];
        long_sum += above;
        if (j < SHORT_GATE_END)
            short_sum += above;
    }
    // A negative gate sum, which is noise-dominated, becomes 0 through clamp_u16.
    q.qshort = clamp_u16(std::floor(short_sum / CHARGE_UNIT + 0.5), U16_MAX);
    q.qlong = clamp_u16(std::floor(long_sum / CHARGE_UNIT + 0.5), U16_MAX);
    return q;
}

// Without a precision, to_chars in fixed format gives the shortest decimal that reads back as the
// same float. That makes the awd volts round-trip exactly.
std::string shortest(float v)
{
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    return ec == std::errc() ? std::string(text, end) : std::string("0");
}

// Rounds down to a whole 8 ns tick. For example, 123456 ps becomes 120000 ps.
std::uint64_t quantized_stamp(std::uint64_t ps)
{
    return ps - ps % SAMPLE_TICK_PS;
}

// Writes the header, then one stamp line per pulse, then all 8300 samples pulse by pulse, one per
// line. Each sample is converted back from its quantized count, so the volts a reader sees are the
// ADC's.
void write_awd(Bytes* b, const SampleFile& file, const Quantized* pulses, const AdcSettings& adc)
{
    b->text(RECORD_HEADER_LINES);
    char line[64];
    for (int p = 0; p < SAMPLE_FILE_PULSES; p++) {
        const std::uint64_t t = quantized_stamp(file.stamps[p]);
        // The stamp is split into its high and low 32-bit halves. For example, 2^32 + 5 ps prints
        // as "# 1,5".
        std::snprintf(line, sizeof line, "# %u,%u\r\n", static_cast<unsigned>(t >> 32),
                      static_cast<unsigned>(t & 0xFFFFFFFFu));
        b->text(line);
    }
    for (int p = 0; p < SAMPLE_FILE_PULSES; p++)
        for (int j = 0; j < SAMPLE_FILE_SAMPLES; j++)
            // The digitizer's polarity: the import negates what it reads.
            b->text(shortest(-count_to_volts(pulses[p].counts[j], adc.baseline_counts, adc)) + "\r\n");
}

// After the 2-byte header, each hit takes 20 bytes: board, channel, u64 stamp in ps, energy
// (qlong), energy short (qshort) and u32 flags. With waveforms it adds a code byte, a u32 sample
// count and 83 u16 samples, for 191 bytes in all.
void write_compass_bin(Bytes* b, const SampleFile& file, const Quantized* pulses, bool waveforms)
{
    b->u16(waveforms ? COMPASS_HEADER : static_cast<std::uint16_t>(COMPASS_HEADER & ~COMPASS_WAVEFORMS_BIT));
    for (int p = 0; p < SAMPLE_FILE_PULSES; p++) {
        b->u16(SAMPLE_BOARD);
        b->u16(SAMPLE_CHANNEL);
        b->u64(quantized_stamp(file.stamps[p]));
        b->u16(pulses[p].qlong);
        b->u16(pulses[p].qshort);
        b->u32(0);  // flags
        if (!waveforms)
            continue;
        b->u8(COMPASS_WAVE_CODE);
        b->u32(SAMPLE_FILE_SAMPLES);
        for (std::uint16_t c : pulses[p].counts)
            b->u16(c);
    }
}

// One semicolon-separated line per hit under a header row. With waveforms, the probe code and the
// 83 counts follow as further fields.
void write_compass_csv(Bytes* b, const SampleFile& file, const Quantized* pulses, bool waveforms)
{
    b->text(waveforms ? "BOARD;CHANNEL;TIMETAG;ENERGY;ENERGYSHORT;FLAGS;PROBE_CODE;SAMPLES\n"
                      : "BOARD;CHANNEL;TIMETAG;ENERGY;ENERGYSHORT;FLAGS\n");
    for (int p = 0; p < SAMPLE_FILE_PULSES; p++) {
        b->text(std::to_string(SAMPLE_BOARD) + ";" + std::to_string(SAMPLE_CHANNEL) + ";" +
                std::to_string(quantized_stamp(file.stamps[p])) + ";" + std::to_string(pulses[p].qlong) + ";" +
                std::to_string(pulses[p].qshort) + ";0x0");
        if (!waveforms) {
            b->text("\n");
            continue;
        }
        b->text(";" + std::to_string(COMPASS_WAVE_CODE));
        for (std::uint16_t c : pulses[p].counts) {
            b->text(";");
            b->text(std::to_string(c));
        }
        b->text("\n");
    }
}

// For example, 24000 ps is 3 ticks.
std::uint32_t trigger_tag(std::uint64_t ps)
{
    return static_cast<std::uint32_t>(quantized_stamp(ps) / SAMPLE_TICK_PS) & TAG_MASK;
}

void write_wavedump(Bytes* b, const SampleFile& file, const Quantized* pulses)
{
    for (int p = 0; p < SAMPLE_FILE_PULSES; p++) {
        b->u32(WAVEDUMP_HEADER_BYTES + 2 * SAMPLE_FILE_SAMPLES);
        b->u32(SAMPLE_BOARD);
        b->u32(0);  // pattern
        b->u32(SAMPLE_CHANNEL);
        // Event numbers continue across files: pulse 0 of file 2 is event 100.
        b->u32(static_cast<std::uint32_t>((file.number - 1) * SAMPLE_FILE_PULSES + p));  // event counter
        b->u32(trigger_tag(file.stamps[p]));
        for (std::uint16_t c : pulses[p].counts)
            b->u16(c);
    }
}

// Each event is seven "Key: value" lines followed by its 83 counts, one per line.
void write_wavedump_ascii(Bytes* b, const SampleFile& file, const Quantized* pulses, const AdcSettings& adc)
{
    // The DC offset DAC code that puts the baseline where it is.
    char dac[16];
    std::snprintf(dac, sizeof dac, "0x%04X",
                  static_cast<unsigned>(clamp_u16(std::floor(adc.baseline_counts / static_cast<double>(adc_full_scale(adc)) * U16_MAX + 0.5), U16_MAX)));
    for (int p = 0; p < SAMPLE_FILE_PULSES; p++) {
        b->text("Record Length: " + std::to_string(SAMPLE_FILE_SAMPLES) + "\n");
        b->text("BoardID: " + std::to_string(SAMPLE_BOARD) + "\n");
        b->text("Channel: " + std::to_string(SAMPLE_CHANNEL) + "\n");
        b->text("Event Number: " + std::to_string((file.number - 1) * SAMPLE_FILE_PULSES + p) + "\n");
        b->text("Pattern: 0x0000\n");
        b->text("Trigger Time Stamp: " + std::to_string(trigger_tag(file.stamps[p])) + "\n");
        b->text(std::string("DC offset (DAC): ") + dac + "\n");
        for (std::uint16_t c : pulses[p].counts)
            b->text(std::to_string(c) + "\n");
    }
}

// Each event holds a u64 stamp in whole ns, the channel byte, the u32 sample count and the trace
// count, then the 83 counts. Two 83-byte gate traces follow, short then long, with 1 inside the
// gate.
void write_abcd_adw(Bytes* b, const SampleFile& file, const Quantized* pulses)
{
    for (int p = 0; p < SAMPLE_FILE_PULSES; p++) {
        // For example, 120000 ps becomes 120 ns. Dividing the tick-aligned stamp by 1000 loses
        // nothing.
        b->u64(quantized_stamp(file.stamps[p]) / PS_PER_NS);
        b->u8(static_cast<std::uint8_t>(SAMPLE_CHANNEL));
        b->u32(SAMPLE_FILE_SAMPLES);
        b->u8(ABCD_GATE_TRACES);
        for (std::uint16_t c : pulses[p].counts)
            b->u16(c);
        for (int j = 0; j < SAMPLE_FILE_SAMPLES; j++)
            b->u8(j >= GATE_START && j < SHORT_GATE_END ? 1 : 0);
        for (int j = 0; j < SAMPLE_FILE_SAMPLES; j++)
            b->u8(j >= GATE_START && j < LONG_GATE_END ? 1 : 0);
    }
}

// Each event is 16 bytes: the ns stamp, qshort, qlong, the baseline rounded to the nearest count,
// the channel and a zero group counter.
void write_abcd_ade(Bytes* b, const SampleFile& file, const Quantized* pulses, const AdcSettings& adc)
{
    const std::uint16_t baseline = clamp_u16(std::floor(adc.baseline_counts + 0.5), U16_MAX);
    for (int p = 0; p < SAMPLE_FILE_PULSES; p++) {
        b->u64(quantized_stamp(file.stamps[p]) / PS_PER_NS);
        b->u16(pulses[p].qshort);
        b->u16(pulses[p].qlong);
        b->u16(baseline);
        b->u8(static_cast<std::uint8_t>(SAMPLE_CHANNEL));
        b->u8(0);  // group counter
    }
}

// Returns null for every other format, so sample_file_name falls back to format_info's extension.
const char* upper_extension(FormatId format)
{
    // CoMPASS names its files in capitals.
    return format == FORMAT_COMPASS_BIN ? ".BIN" : format == FORMAT_COMPASS_CSV ? ".CSV" : nullptr;
}

}  // namespace

bool is_sample_format_option(const std::string& option)
{
    return option == "--format" || option == "--adc-bits" || option == "--vpp" || option == "--baseline";
}

// Every accepted option except --format awd sets quantize. --format awd leaves quantize as it was,
// so "--adc-bits 12 --format awd" still quantizes.
bool set_sample_format_option(const std::string& option, const char* value, SampleFormatOptions* o,
                              std::string* why)
{
    const std::string v = value;
    bool ok = false;
    if (option == "--format") {
        bool known = false;
        const FormatId id = format_by_name(v, &known);
        if (!known || id == FORMAT_UNKNOWN) {
            *why = "invalid format \"" + v + "\" for --format: give awd, compass-bin, compass-csv, wavedump, "
                   "wavedump-ascii, abcd-adw or abcd-ade.";
            return false;
        }
        o->format = id;
        o->quantize = o->quantize || id != FORMAT_AWD;
        return true;
    }
    if (option == "--adc-bits") {
        const double bits = parse_double(value, &ok);
        // The value must be whole: "12.5" is refused, and "12.0" is taken as 12.
        if (!ok || bits != std::floor(bits) || bits < ADC_BITS_MIN || bits > ADC_BITS_MAX) {
            *why = "invalid ADC bits \"" + v + "\" for --adc-bits: give a whole number from 8 to 16.";
            return false;
        }
        o->adc_bits = static_cast<int>(bits);
    } else if (option == "--vpp") {
        const double vpp = parse_double(value, &ok);
        // This refuses 0 and negative values. NaN and infinities are already refused by
        // parse_double.
        if (!ok || !(vpp > 0.0)) {
            *why = "invalid input range \"" + v + "\" for --vpp: give a number of volts above 0.";
            return false;
        }
        o->vpp = vpp;
    } else if (option == "--baseline") {
        // Any finite value is taken here. Its range depends on --adc-bits, which may come later,
        // so sample_format_options_fit checks it.
        const double baseline = parse_double(value, &ok);
        if (!ok) {
            *why = "invalid baseline \"" + v + "\" for --baseline: give a number of ADC counts.";
            return false;
        }
        o->baseline = baseline;
        o->baseline_given = true;
    } else {
        *why = "unknown option \"" + option + "\".";
        return false;
    }
    // Only --adc-bits, --vpp and --baseline reach this point.
    o->quantize = true;
    return true;
}

bool sample_format_options_fit(const SampleFormatOptions& o, std::string* why)
{
    if (!o.waveforms && o.format != FORMAT_COMPASS_BIN && o.format != FORMAT_COMPASS_CSV) {
        *why = "--no-waveforms goes with --format compass-bin or compass-csv: the other formats' files hold "
               "waveforms, or (abcd-ade) charges alone anyway.";
        return false;
    }
    // The largest count: for 14 bits, top is 16383, so a baseline of 16383 passes and 16384 fails.
    // An unset baseline is not checked.
    const double top = static_cast<double>((std::uint32_t{1} << o.adc_bits) - 1);
    if (o.baseline_given && !(o.baseline >= 0.0 && o.baseline <= top)) {
        *why = "the baseline " + shortest(static_cast<float>(o.baseline)) + " lies outside the " +
               std::to_string(o.adc_bits) + "-bit ADC's counts 0 to " + std::to_string(static_cast<long>(top)) + ".";
        return false;
    }
    return true;
}

// The default baseline is 15/16 of 2^bits. For 14 bits that is 16384 - 1024 = 15360. With
// baseline_auto off, a reader uses this same fixed baseline.
AdcSettings sample_adc(const SampleFormatOptions& o)
{
    AdcSettings adc;
    adc.bits = o.adc_bits;
    adc.vpp = o.vpp;
    adc.polarity = POLARITY_NEGATIVE;
    adc.baseline_auto = false;
    const double full = std::ldexp(1.0, o.adc_bits);
    adc.baseline_counts = o.baseline_given ? o.baseline : full - full / 16.0;
    return adc;
}

// awd names are not padded, for example "DC440 Ch1_7.awd". Other formats give names like
// "sample_000007.BIN".
std::string sample_file_name(FormatId format, int number)
{
    if (format == FORMAT_AWD)
        return "DC440 Ch1_" + std::to_string(number) + ".awd";
    std::string digits = std::to_string(number);
    if (digits.size() < NUMBER_DIGITS)
        digits.insert(0, NUMBER_DIGITS - digits.size(), '0');
    const char* upper = upper_extension(format);
    return "sample_" + digits + (upper != nullptr ? upper : format_info(format).extension);
}

// Quantizes every pulse even when nothing is written, so `store` can be filled either way. It then
// builds the whole file in memory and writes it through one TextFile in a single put.
bool put_sample_file(const SampleFormatOptions& o, const std::string& data_dir, const SampleFile& file, bool write,
                     float* store)
{
    const AdcSettings adc = sample_adc(o);
    Quantized pulses[SAMPLE_FILE_PULSES];
    for (int p = 0; p < SAMPLE_FILE_PULSES; p++)
        pulses[p] = quantize(file.volts[p], adc);
    if (store != nullptr)
        for (int p = 0; p < SAMPLE_FILE_PULSES; p++)
            counts_to_volts(pulses[p].counts, SAMPLE_FILE_SAMPLES, adc.baseline_counts, adc, &store[p * SLOTS]);
    if (!write)
        return true;
    Bytes b;
    switch (o.format) {
    case FORMAT_COMPASS_BIN:
        write_compass_bin(&b, file, pulses, o.waveforms);
        break;
    case FORMAT_COMPASS_CSV:
        write_compass_csv(&b, file, pulses, o.waveforms);
        break;
    case FORMAT_WAVEDUMP:
        write_wavedump(&b, file, pulses);
        break;
    case FORMAT_WAVEDUMP_ASCII:
        write_wavedump_ascii(&b, file, pulses, adc);
        break;
    case FORMAT_ABCD_ADW:
        write_abcd_adw(&b, file, pulses);
        break;
    case FORMAT_ABCD_ADE:
        write_abcd_ade(&b, file, pulses, adc);
        break;
    // This covers FORMAT_AWD.
    default:
        write_awd(&b, file, pulses, adc);
        break;
    }
    const std::string name = data_dir + "/" + sample_file_name(o.format, file.number);
    auto out = std::make_unique<TextFile>();
    int error = 0;
    if (!text_file_open(out.get(), name.c_str())) {
        // errno is taken straight after the failed open, before anything else can change it.
        error = errno;
    } else {
        text_file_put(out.get(), b.s.data(), b.s.size());
        // Success needs text_file_finish to succeed. Otherwise it fills `error`, and an error of 0
        // is reported as "unknown reason".
        if (text_file_finish(out.get(), &error))
            return true;
    }
    std::fprintf(stderr, "tremola-sample-data: cannot write %s (%s)\n", name.c_str(),
                 error != 0 ? std::strerror(error) : "unknown reason");
    return false;
}
