// ABCD waveform files (.adw): each waveform is a u64 time stamp, a u8
// channel, a u32 number of samples N and a u8 number of gate traces M,
// then N u16 samples and N * M u8 gate trace values, little-endian. The
// gate traces are passed over. No AppState field.
#include <algorithm>
#include <string>

#include "input/formats/reader_parts.h"

namespace {

// The header is 14 bytes: the u64 time stamp at 0, the channel at 8, the u32 sample count N at 9
// and the u8 trace count M at 13.
constexpr std::size_t HEADER_BYTES = 14;
constexpr std::size_t AT_CHANNEL = 8;
constexpr std::size_t AT_SAMPLES = 9;
constexpr std::size_t AT_TRACES = 13;

// Computed in 64 bits so that N * M cannot overflow; for example, N = 1024 and M = 2 give 14 +
// 2048 + 2048 = 4110 bytes.
std::uint64_t waveform_size(std::uint32_t n, unsigned traces)
{
    return HEADER_BYTES + 2 * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(n) * traces;
}

// A waveform matches when its N and M equal those that open_abcd_adw took from the first header.
bool check_waveform(const FormatReader& r, const unsigned char* p)
{
    return load_u32(p + AT_SAMPLES) == static_cast<std::uint32_t>(r.samples) &&
           p[AT_TRACES] == static_cast<unsigned>(r.extra_traces);
}

// Returns 0 both for an N above FORMAT_SAMPLES_LIMIT and for a waveform of the file's own shape;
// otherwise returns the size of this differently shaped waveform.
std::uint64_t other_waveform_size(const FormatReader& r, const unsigned char* p)
{
    const std::uint32_t n = load_u32(p + AT_SAMPLES);
    if (n > FORMAT_SAMPLES_LIMIT || check_waveform(r, p))
        return 0;
    return waveform_size(n, p[AT_TRACES]);
}

void decode_waveform(FormatReader* r, PulseBlock* block, const unsigned char* p)
{
    next_record(r);
    if (!channel_taken(r, p[AT_CHANNEL]))
        return;
    PulseFields f;
    f.channel = p[AT_CHANNEL];
    f.time_ps = stamp_to_ps(r, load_u64(p));
    put_waveform_bytes(r, block, p + HEADER_BYTES, static_cast<std::uint32_t>(r->samples), f);
}

}  // namespace

// The first waveform fits either when its size is the whole file, or when a second header follows
// right after it with the same N and M; for N = 4 and M = 0 the size is 22, so at least 36 bytes
// must be at hand.
bool abcd_adw_fits(const unsigned char* p, std::size_t n, std::uint64_t file_size)
{
    if (n < HEADER_BYTES)
        return false;
    const std::uint32_t samples = load_u32(p + AT_SAMPLES);
    if (samples < 1 || samples > FORMAT_SAMPLES_LIMIT)
        return false;
    const std::uint64_t size = waveform_size(samples, p[AT_TRACES]);
    if (file_size == size)
        return true;
    return n >= size + HEADER_BYTES && load_u32(p + size + AT_SAMPLES) == samples &&
           p[size + AT_TRACES] == p[AT_TRACES];
}

bool open_abcd_adw(FormatReader* r)
{
    ByteStream* s = &r->stream;
    const std::size_t have = stream_need(s, HEADER_BYTES);
    // An empty file opens without error, with no samples.
    if (have == 0) {
        set_waveform_shape(r, 0);
        return true;
    }
    const unsigned char* p = stream_bytes(*s);
    if (have < HEADER_BYTES) {
        note_unreadable(r, "ends inside its first waveform's header; not read.");
        stream_skip(s, have);
        return false;
    }
    const std::uint32_t n = load_u32(p + AT_SAMPLES);
    if (n < 1 || n > FORMAT_SAMPLES_LIMIT) {
        note_unreadable(r, n == 0 ? std::string("holds waveforms without samples (N = 0); not read.")
                                  : "says its first waveform holds " + std::to_string(n) +
                                        " samples, more than " + std::to_string(FORMAT_SAMPLES_LIMIT) +
                                        "; not read.");
        return false;
    }
    set_waveform_shape(r, n);
    r->extra_traces = p[AT_TRACES];
    r->record_size = waveform_size(n, p[AT_TRACES]);
    r->record_head = HEADER_BYTES;
    // Only the header and the first min(samples, PULSE_SLOTS_MAX) u16 samples are taken; the gate
    // trace bytes are left out.
    r->record_take = HEADER_BYTES + 2 * static_cast<std::size_t>(std::min(r->samples, PULSE_SLOTS_MAX));
    r->report.has_time = true;
    return true;
}

int read_abcd_adw(FormatReader* r, PulseBlock* block)
{
    static constexpr RecordKind WAVEFORMS = {check_waveform, other_waveform_size, decode_waveform, false};
    return read_records(r, block, WAVEFORMS);
}
