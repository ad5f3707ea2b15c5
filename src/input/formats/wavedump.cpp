// CAEN wavedump binary files: each event is six little-endian u32 words
// (event size in bytes, these 24 included; board; pattern; channel; event
// counter; trigger time tag), then its samples as u16. Files written
// without event headers hold the samples alone, N an event as the user
// says. No AppState field.
#include <algorithm>
#include <string>

#include "input/formats/reader_parts.h"

namespace {

// Six u32 words of header.
constexpr std::size_t HEADER_BYTES = 24;
// Byte offsets of the fourth word (channel) and the sixth (trigger time tag).
constexpr std::size_t WORD_CHANNEL = 12;
constexpr std::size_t WORD_TAG = 20;
// A CAEN board has at most 64 channels.
constexpr std::uint32_t CHANNELS_MAX = 64;
// The tag's low 31 bits; one roll-over adds 2^31 ticks.
constexpr std::uint32_t TAG_BITS_MASK = 0x7FFFFFFF;
constexpr std::uint64_t TAG_ROLLOVER = std::uint64_t{1} << 31;

// An event size that holds a header and 1..FORMAT_SAMPLES_LIMIT samples.
bool size_possible(std::uint32_t size)
{
    // The payload after the header must be a whole number of u16 samples: 2024 gives (2024 - 24) /
    // 2 = 1000 samples, while 24 (none) and 2025 (odd) are refused.
    return size >= HEADER_BYTES + 2 && (size - HEADER_BYTES) % 2 == 0 &&
           (size - HEADER_BYTES) / 2 <= FORMAT_SAMPLES_LIMIT;
}

// An event is taken only when its size word equals the first event's size and its channel is below
// 64.
bool check_event(const FormatReader& r, const unsigned char* p)
{
    return load_u32(p) == r.record_size && load_u32(p + WORD_CHANNEL) < CHANNELS_MAX;
}

// A plausible header with a different size gives that size, so read_records can count and pass the
// event; a header with the file's own size gives 0, because that case belongs to check_event.
std::uint64_t other_event_size(const FormatReader& r, const unsigned char* p)
{
    const std::uint32_t size = load_u32(p);
    return size != r.record_size && size_possible(size) && load_u32(p + WORD_CHANNEL) < CHANNELS_MAX ? size : 0;
}

void decode_event(FormatReader* r, PulseBlock* block, const unsigned char* p)
{
    // The record is numbered and its tag unwrapped before the channel filter, so the numbering and
    // the roll-over count include events of every channel.
    next_record(r);
    const std::uint64_t time_ps = unwrap_trigger_tag(r, load_u32(p + WORD_TAG));
    const std::uint32_t channel = load_u32(p + WORD_CHANNEL);
    if (!channel_taken(r, channel))
        return;
    PulseFields f;
    f.channel = static_cast<std::uint16_t>(channel);
    f.time_ps = time_ps;
    // r->samples comes from the first event; put_waveform_bytes keeps at most the block's slots of
    // them.
    put_waveform_bytes(r, block, p + HEADER_BYTES, static_cast<std::uint32_t>(r->samples), f);
}

// Without headers: every event is the samples alone, of channel 0.
void decode_bare_event(FormatReader* r, PulseBlock* block, const unsigned char* p)
{
    // A headerless event has no channel or tag, so only a filter that takes channel 0 lets it
    // through.
    next_record(r);
    if (!channel_taken(r, 0))
        return;
    put_waveform_bytes(r, block, p, static_cast<std::uint32_t>(r->samples), PulseFields{});
}

}  // namespace

std::uint64_t unwrap_trigger_tag(FormatReader* r, std::uint32_t tag)
{
    // Example: last_tag 0x7FFFFF00, then a tag of 0x10 gives one more roll-over; an equal tag
    // gives none, and the first tag of the file is never counted as one.
    const std::uint32_t ticks = tag & TAG_BITS_MASK;
    if (r->tag_seen && ticks < r->last_tag)
        r->tag_rollovers++;
    r->tag_seen = true;
    r->last_tag = ticks;
    // Roll-overs beyond 2^33 would need longer than the age of the universe.
    return stamp_to_ps(r, r->tag_rollovers * TAG_ROLLOVER + ticks);
}

// A file fits when its first header is plausible and either its size is the whole file or a second
// header of the same size follows within the first n bytes.
bool wavedump_fits(const unsigned char* p, std::size_t n, std::uint64_t file_size)
{
    if (n < HEADER_BYTES)
        return false;
    const std::uint32_t size = load_u32(p);
    if (!size_possible(size) || load_u32(p + WORD_CHANNEL) >= CHANNELS_MAX)
        return false;
    // An unknown size (UINT64_MAX) never equals a u32, so such a file needs the second header.
    if (file_size == size)
        return true;
    // A second event must follow with the same size.
    return n >= size + HEADER_BYTES && load_u32(p + size) == size && load_u32(p + size + WORD_CHANNEL) < CHANNELS_MAX;
}

bool open_wavedump(FormatReader* r)
{
    ByteStream* s = &r->stream;
    // A user-given sample count overrides detection: each record is 2 * n bytes with no head to
    // check, and decode gets at most PULSE_SLOTS_MAX samples of it.
    if (r->settings.headerless_samples > 0) {
        const std::uint32_t n = static_cast<std::uint32_t>(r->settings.headerless_samples);
        set_waveform_shape(r, n);
        r->record_size = 2 * static_cast<std::uint64_t>(n);
        r->record_head = 0;
        r->record_take = 2 * static_cast<std::size_t>(std::min<std::uint32_t>(n, PULSE_SLOTS_MAX));
        r->report.reading = "read without event headers, " + std::to_string(n) +
                            " samples an event as given; no time stamps, every event of channel 0.";
        return true;
    }
    const std::size_t have = stream_need(s, HEADER_BYTES);
    // An empty file opens with no events.
    if (have == 0) {
        set_waveform_shape(r, 0);
        return true;
    }
    const unsigned char* p = stream_bytes(*s);
    // The size word is loaded only once 24 bytes are there.
    const std::uint32_t size = have >= HEADER_BYTES ? load_u32(p) : 0;
    if (have < HEADER_BYTES || !size_possible(size) || load_u32(p + WORD_CHANNEL) >= CHANNELS_MAX) {
        std::string why;
        if (have < HEADER_BYTES)
            why = "ends inside its first event header";
        else if (size == HEADER_BYTES)
            why = "holds events without samples (N = 0)";
        else if (size > HEADER_BYTES + 2 * static_cast<std::uint64_t>(FORMAT_SAMPLES_LIMIT) && size % 2 == 0)
            why = "says its events hold " + std::to_string((size - HEADER_BYTES) / 2) + " samples, more than " +
                  std::to_string(FORMAT_SAMPLES_LIMIT);
        else
            why = "does not start with a wavedump event header (its first word, the event size, reads " +
                  std::to_string(size) + ")";
        note_unreadable(r, why + "; not read. A file written without event headers needs its samples per event "
                                 "(--samples N).");
        // A file shorter than one header has its bytes skipped; a longer one keeps its position.
        stream_skip(s, have < HEADER_BYTES ? have : 0);
        return false;
    }
    set_waveform_shape(r, (size - HEADER_BYTES) / 2);
    r->record_size = size;
    r->record_head = HEADER_BYTES;
    // record_take covers the header plus the samples the pulse keeps, so decode_event sees both in
    // one piece.
    r->record_take = HEADER_BYTES + 2 * static_cast<std::size_t>(std::min(r->samples, PULSE_SLOTS_MAX));
    r->report.has_time = true;
    return true;
}

int read_wavedump(FormatReader* r, PulseBlock* block)
{
    // In headerless mode there is no check, so every 2 * n bytes are taken as an event and nothing
    // between events is searched for.
    static constexpr RecordKind EVENTS = {check_event, other_event_size, decode_event, false};
    static constexpr RecordKind BARE_EVENTS = {nullptr, nullptr, decode_bare_event, false};
    return read_records(r, block, r->settings.headerless_samples > 0 ? BARE_EVENTS : EVENTS);
}
