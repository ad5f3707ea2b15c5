// CAEN CoMPASS binary files (v2): a u16 header whose bits 0..3 say which
// fields every hit holds (its upper 12 bits are 0xCAE, or 0 in some files),
// then the hits, little-endian:
//   u16 board, u16 channel, u64 time stamp (ps), [u16 energy],
//   [u64 calibrated energy], [u16 energy short], u32 flags,
//   [u8 waveform code, u32 samples N, N x u16 samples]
// Bit 0 is the energy and bit 3 the waveform; of bits 1 and 2, one is the
// calibrated energy and the other the energy short, and readers of the
// format disagree on which. The file settles it: its hits must tile it, and
// every hit must hold the same N (settle_reading). No AppState field.
#include <algorithm>
#include <cstdio>
#include <string>

#include "input/formats/reader_parts.h"

namespace {

constexpr std::uint16_t HEADER_MARK_MASK = 0xFFF0;
constexpr std::uint16_t HEADER_MARK = 0xCAE0;
constexpr std::uint16_t BIT_ENERGY = 1;
constexpr std::uint16_t BIT_1 = 2;
constexpr std::uint16_t BIT_2 = 4;
constexpr std::uint16_t BIT_WAVEFORM = 8;
constexpr std::size_t HEADER_BYTES = 2;
constexpr int CALIBRATED_BYTES = 8;
// Board, channel and time stamp come first; the optional fields follow.
constexpr int FIRST_OPTIONAL = 12;

// A CAEN board has at most 64 channels; CoMPASS numbers its boards from 0.
// A hit outside these is damage (or a wrong reading of the header).
constexpr unsigned CHANNELS_MAX = 64;
constexpr unsigned BOARDS_MAX = 256;

// Hits looked at to settle the header's reading.
constexpr int SETTLE_HITS = 4096;

// One reading of the header: which fields a hit holds, where.
struct Layout {
    bool energy, calibrated, energy_short, waveform;
    int fixed;              // bytes before the samples
    int off_samples_count;  // where N is
};

Layout layout_of(std::uint16_t header, bool bit1_calibrated)
{
    Layout l{};
    l.energy = (header & BIT_ENERGY) != 0;
    l.calibrated = (header & (bit1_calibrated ? BIT_1 : BIT_2)) != 0;
    l.energy_short = (header & (bit1_calibrated ? BIT_2 : BIT_1)) != 0;
    l.waveform = (header & BIT_WAVEFORM) != 0;
    int at = FIRST_OPTIONAL;
    at += l.energy ? 2 : 0;
    at += l.calibrated ? CALIBRATED_BYTES : 0;
    at += l.energy_short ? 2 : 0;
    at += 4;  // flags
    l.off_samples_count = at + 1;  // after the waveform code
    at += l.waveform ? 5 : 0;
    l.fixed = at;
    return l;
}

// What walking the first hits with one reading found.
struct Walk {
    int passed = 0;           // hits that passed the checks, one after another
    bool failed = false;      // a hit failed them
    std::uint32_t n = 0;      // the first hit's samples
    bool n_too_large = false; // the first hit's N is beyond FORMAT_SAMPLES_LIMIT
    bool tiles = false;       // the first hit's size tiles the file (or the bytes looked at, when they are all of it)
};

// A hit's board and channel are ones a CoMPASS set-up has.
bool place_plausible(const unsigned char* p)
{
    return load_u16(p) < BOARDS_MAX && load_u16(p + 2) < CHANNELS_MAX;
}

bool hit_passes(const Layout& l, const unsigned char* p, std::uint32_t n)
{
    return place_plausible(p) && (!l.waveform || load_u32(p + l.off_samples_count) == n);
}

// Walks the hits in bytes [0, size) after the header; `file_size` is the
// file's (UINT64_MAX unknown).
Walk walk_hits(const Layout& l, const unsigned char* p, std::size_t size, std::uint64_t file_size)
{
    Walk w;
    std::size_t at = 0;
    const std::size_t fixed = static_cast<std::size_t>(l.fixed);
    while (w.passed < SETTLE_HITS && at + fixed <= size) {
        if (w.passed == 0 && l.waveform && place_plausible(p + at)) {
            w.n = load_u32(p + at + l.off_samples_count);
            if (w.n > FORMAT_SAMPLES_LIMIT) {
                w.n_too_large = true;
                w.failed = true;
                return w;
            }
        }
        if (!hit_passes(l, p + at, w.n)) {
            w.failed = true;
            return w;
        }
        w.passed++;
        at += fixed + 2 * static_cast<std::size_t>(w.n);
    }
    const std::uint64_t hit = static_cast<std::uint64_t>(fixed) + 2 * static_cast<std::uint64_t>(w.n);
    if (file_size != UINT64_MAX)
        w.tiles = file_size >= HEADER_BYTES && (file_size - HEADER_BYTES) % hit == 0;
    return w;
}

bool walk_fits(const Walk& w)
{
    return w.passed >= 1 && !w.failed;
}

const char* bits_text(bool bit1_calibrated)
{
    return bit1_calibrated ? "bit 1 of the header read as the calibrated energy and bit 2 as the energy short"
                           : "bit 1 of the header read as the energy short and bit 2 as the calibrated energy";
}

bool check_hit(const FormatReader& r, const unsigned char* p)
{
    return place_plausible(p) &&
           (!r.has_waveform || load_u32(p + r.hit_fixed - 4) == static_cast<std::uint32_t>(r.samples));
}

// A hit with another sample count than the file's: its size, else 0.
std::uint64_t other_hit_size(const FormatReader& r, const unsigned char* p)
{
    if (!r.has_waveform || !place_plausible(p))
        return 0;
    const std::uint32_t n = load_u32(p + r.hit_fixed - 4);
    if (n > FORMAT_SAMPLES_LIMIT || n == static_cast<std::uint32_t>(r.samples))
        return 0;
    return static_cast<std::uint64_t>(r.hit_fixed) + 2 * static_cast<std::uint64_t>(n);
}

void decode_hit(FormatReader* r, PulseBlock* block, const unsigned char* p)
{
    next_record(r);
    const unsigned channel = load_u16(p + 2);
    if (!channel_taken(r, channel))
        return;
    PulseFields f;
    f.channel = static_cast<std::uint16_t>(channel);
    f.time_ps = stamp_to_ps(r, load_u64(p + 4));
    const int off_short = FIRST_OPTIONAL + (r->has_energy ? 2 : 0) + r->calibrated_bytes;
    if (r->has_energy)
        f.charge_long = static_cast<float>(load_u16(p + FIRST_OPTIONAL));
    if (r->has_energy_short)
        f.charge_short = static_cast<float>(load_u16(p + off_short));
    f.digitizer_flags = load_u32(p + off_short + (r->has_energy_short ? 2 : 0));
    if (r->content == PULSE_WAVEFORMS)
        put_waveform_bytes(r, block, p + r->hit_fixed, static_cast<std::uint32_t>(r->samples), f);
    else
        put_charges(r, block, f);
}

}  // namespace

bool compass_bin_fits(const unsigned char* p, std::size_t n, std::uint64_t file_size, bool* marked)
{
    *marked = false;
    if (n < HEADER_BYTES)
        return false;
    const std::uint16_t header = load_u16(p);
    const std::uint16_t mark = header & HEADER_MARK_MASK;
    if ((mark != HEADER_MARK && mark != 0) || (header & ~HEADER_MARK_MASK) == 0)
        return false;
    *marked = mark == HEADER_MARK;
    if (n == HEADER_BYTES && file_size == HEADER_BYTES)
        return true;
    for (bool bit1_calibrated : {true, false}) {
        const Walk w = walk_hits(layout_of(header, bit1_calibrated), p + HEADER_BYTES, n - HEADER_BYTES, file_size);
        if (walk_fits(w) && (w.tiles || w.passed >= 2))
            return true;
    }
    return false;
}

bool open_compass_bin(FormatReader* r)
{
    ByteStream* s = &r->stream;
    const std::size_t have = stream_need(s, HEADER_BYTES);
    if (have == 0) {
        set_waveform_shape(r, 0);
        return true;
    }
    if (have < HEADER_BYTES) {
        note_unreadable(r, "is too short for a CoMPASS header (1 byte); not read.");
        stream_skip(s, have);
        return false;
    }
    const std::uint16_t header = load_u16(stream_bytes(*s));
    const std::uint16_t mark = header & HEADER_MARK_MASK;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", header);
    if (mark != HEADER_MARK && mark != 0) {
        note_unreadable(r, std::string("does not start with a CoMPASS v2 header (its first two bytes read ") + hex +
                               "): not read.");
        return false;
    }
    stream_take(s, HEADER_BYTES);

    // Settle bits 1 and 2 on the first hits.
    const std::size_t look = stream_need(s, FORMAT_DETECT_BYTES * 16);
    const unsigned char* p = stream_bytes(*s);
    const bool choice = ((header & BIT_1) != 0) != ((header & BIT_2) != 0);
    bool bit1_calibrated = true;
    const Walk a = walk_hits(layout_of(header, true), p, look, r->file_size);
    Walk chosen = a;
    if (choice) {
        const Walk b = walk_hits(layout_of(header, false), p, look, r->file_size);
        std::string why;
        if (walk_fits(a) != walk_fits(b)) {
            bit1_calibrated = walk_fits(a);
            why = "only so do the hits follow one another with one sample count";
        } else if (walk_fits(a) && a.tiles != b.tiles) {
            bit1_calibrated = a.tiles;
            why = "only so do the hits tile the file";
        } else if (walk_fits(a)) {
            why = "the hits fit both readings; this is the order in which a hit's fields follow";
        } else if (a.passed != b.passed) {
            bit1_calibrated = a.passed > b.passed;
            why = "so more of the first hits follow one another";
        } else {
            why = "neither reading fits the first hits";
        }
        chosen = bit1_calibrated ? a : b;
        r->report.reading = std::string("header ") + hex + ": " + bits_text(bit1_calibrated) + " (" + why + ").";
    }
    const Layout l = layout_of(header, bit1_calibrated);
    r->has_energy = l.energy;
    r->has_energy_short = l.energy_short;
    r->has_waveform = l.waveform;
    r->calibrated_bytes = l.calibrated ? CALIBRATED_BYTES : 0;
    r->hit_fixed = l.fixed;
    r->report.has_time = true;

    if (look == 0) {
        // The header alone: no hit to read.
        if (l.waveform)
            set_waveform_shape(r, 0);
        else
            set_charges_shape(r);
        return true;
    }
    if (chosen.passed == 0) {
        std::string why = std::string("holds no hit that fits its header ") + hex;
        if (chosen.n_too_large)
            why += ": its first hit says " + std::to_string(chosen.n) + " samples, more than " +
                   std::to_string(FORMAT_SAMPLES_LIMIT);
        else if (look < static_cast<std::size_t>(l.fixed))
            why += ": it ends inside its first hit";
        else
            why += ": no hit size tiles the file";
        note_unreadable(r, why + "; not read.");
        return false;
    }
    const bool charges = l.energy && l.energy_short;
    if (l.waveform && chosen.n >= 1) {
        set_waveform_shape(r, chosen.n);
    } else if (charges) {
        set_charges_shape(r);
        if (l.waveform)
            r->report.reading += std::string(r->report.reading.empty() ? "" : " ") +
                                 "Its hits hold no samples (N = 0): their energy and energy short were read.";
    } else {
        note_unreadable(r, std::string(l.waveform ? "holds hits without samples (N = 0)" : "holds hits without waveforms") +
                               " and without " + (l.energy ? "an energy short" : "an energy") +
                               ": no pulse shape can be measured; not read.");
        return false;
    }
    r->record_size = static_cast<std::uint64_t>(l.fixed) + 2 * static_cast<std::uint64_t>(chosen.n);
    r->record_head = static_cast<std::size_t>(l.fixed);
    r->record_take = static_cast<std::size_t>(l.fixed) + 2 * static_cast<std::size_t>(r->content == PULSE_WAVEFORMS ? std::min<std::uint32_t>(chosen.n, PULSE_SLOTS_MAX) : 0);
    return true;
}

int read_compass_bin(FormatReader* r, PulseBlock* block)
{
    static constexpr RecordKind HITS = {check_hit, other_hit_size, decode_hit, false};
    return read_records(r, block, HITS);
}
