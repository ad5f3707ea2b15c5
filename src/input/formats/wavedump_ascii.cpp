// CAEN wavedump's text output: each event is a few "Key: value" lines,
// "Record Length" first, then "BoardID", "Channel", "Event Number",
// "Pattern", "Trigger Time Stamp" and "DC offset (DAC)" (others are passed
// over), then its samples, one count a line. No AppState field.
#include <string>

#include "input/formats/reader_parts.h"

namespace {

// The longest line of the format ("DC offset (DAC): 0x1999" and the like).
constexpr std::size_t LONGEST_LINE = 256;
// Only these keys are read; any other "Key: value" line inside an event's header is passed over.
constexpr std::string_view KEY_LENGTH = "Record Length";
constexpr std::string_view KEY_CHANNEL = "Channel";
constexpr std::string_view KEY_TAG = "Trigger Time Stamp";

// Spaces and tabs only; next_line has already removed a "\r" before the "\n".
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool starts_with_digit(std::string_view text)
{
    return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

// An event that cannot be read: noted, and its lines passed over up to the
// next "Record Length".
void drop_event(FormatReader* r, const std::string& what)
{
    // The event is noted at its "Record Length" line; event_skipping keeps its remaining lines
    // quiet until the next "Record Length".
    note_bad_record(r, r->event_line, what);
    r->event_open = false;
    r->event_skipping = true;
}

// The tag is unwrapped before the length test, so events of another length still take part in the
// roll-over count.
void finish_event(FormatReader* r, PulseBlock* block)
{
    r->event_open = false;
    const std::uint64_t time_ps = unwrap_trigger_tag(r, r->event_tag);
    // r->samples is set from the first event; an event of another length is counted in records and
    // other_length but gives no pulse.
    if (r->event_n != static_cast<std::uint32_t>(r->samples)) {
        r->report.other_length++;
        r->report.records++;
        return;
    }
    r->report.records++;
    if (!channel_taken(r, r->event_channel))
        return;
    PulseFields f;
    f.channel = static_cast<std::uint16_t>(r->event_channel);
    f.time_ps = time_ps;
    put_waveform_counts(r, block, r->event_n, f);
}

// The value of a "Key: value" line as a number, or false.
bool key_number(std::string_view value, std::uint64_t limit, std::uint64_t* number)
{
    // Hexadecimal is allowed, as in "DC offset (DAC): 0x1999".
    return parse_unsigned(value, number, true) && *number <= limit;
}

// One line of the file; false at its end.
bool read_line(FormatReader* r, PulseBlock* block)
{
    // The offset before the line is read, kept as event_offset when this line opens an event, so a
    // cut event's bytes are counted from its first line.
    const std::uint64_t start = r->stream.offset;
    std::string_view line;
    bool too_long = false, newline = true;
    if (!next_line(r, LONGEST_LINE, &line, &too_long, &newline)) {
        // The file ends with an event still open: its bytes from its "Record Length" line onward
        // are counted as cut.
        if (r->event_open) {
            // The file ends inside an event.
            r->report.cut_bytes += r->stream.offset - r->event_offset;
            r->event_open = false;
        }
        return false;
    }
    const std::string_view text = trimmed(line);
    if (too_long) {
        if (r->event_open)
            drop_event(r, "line " + std::to_string(r->line_number) + " is too long for the format");
        else if (!r->event_skipping)
            note_bad_record(r, r->line_number, "it is too long for the format");
        return true;
    }
    if (text.empty())
        return true;
    // Any line starting with a digit is read as a sample.
    if (starts_with_digit(text)) {
        if (r->event_skipping)
            return true;
        if (!r->event_open) {
            note_bad_record(r, r->line_number, "a sample line outside any event");
            return true;
        }
        std::uint64_t count = 0;
        if (!parse_unsigned(text, &count, false) || count > UINT16_MAX) {
            drop_event(r, "line " + std::to_string(r->line_number) + " is not a count from 0 to 65535");
            return true;
        }
        // Counts beyond the block's slots are not stored but still count toward event_n;
        // put_waveform_counts keeps the first min(n, slots).
        if (r->event_got < static_cast<std::uint32_t>(block->slots))
            r->counts[r->event_got] = static_cast<std::uint16_t>(count);
        if (++r->event_got == r->event_n) {
            // The last sample has no "\n" after it, so the file ended inside that line: the event
            // counts as cut and gives no pulse.
            if (!newline) {
                // The last sample's line was cut by the end of the file.
                r->report.cut_bytes += r->stream.offset - r->event_offset;
                r->event_open = false;
                return true;
            }
            finish_event(r, block);
        }
        return true;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        if (r->event_open)
            drop_event(r, "line " + std::to_string(r->line_number) + " is neither a header line nor a sample");
        else if (!r->event_skipping)
            note_bad_record(r, r->line_number, "it is neither a header line nor a sample");
        return true;
    }
    const std::string_view key = trimmed(text.substr(0, colon));
    const std::string_view value = text.substr(colon + 1);
    // A "Record Length" line always starts a new event, dropping an open one that is still short
    // of samples and ending any skipping; the record is numbered even when its length is refused.
    if (key == KEY_LENGTH) {
        if (r->event_open)
            drop_event(r, "it holds " + std::to_string(r->event_got) + " of its " + std::to_string(r->event_n) +
                              " samples");
        r->event_skipping = false;
        r->event_open = true;
        r->event_line = r->line_number;
        r->event_offset = start;
        r->event_got = 0;
        r->event_channel = 0;
        r->event_tag = 0;
        next_record(r);
        std::uint64_t n = 0;
        if (!key_number(value, FORMAT_SAMPLES_LIMIT, &n) || n == 0)
            drop_event(r, "its record length is not 1 to " + std::to_string(FORMAT_SAMPLES_LIMIT));
        r->event_n = static_cast<std::uint32_t>(n);
        return true;
    }
    if (r->event_skipping)
        return true;
    if (!r->event_open) {
        note_bad_record(r, r->line_number, "a header line outside any event");
        return true;
    }
    // Header lines must all come before the event's first sample.
    if (r->event_got > 0) {
        drop_event(r, "a header line comes among its samples at line " + std::to_string(r->line_number));
        return true;
    }
    std::uint64_t number = 0;
    if (key == KEY_CHANNEL) {
        if (!key_number(value, UINT16_MAX, &number))
            drop_event(r, "its channel is not a number from 0 to 65535");
        r->event_channel = static_cast<std::uint32_t>(number);
    } else if (key == KEY_TAG) {
        if (!key_number(value, UINT32_MAX, &number))
            drop_event(r, "its trigger time stamp is not a 32-bit number");
        r->event_tag = static_cast<std::uint32_t>(number);
    }
    return true;
}

}  // namespace

bool open_wavedump_ascii(FormatReader* r)
{
    // The first line that is not blank gives the events' samples; it is
    // read again as the first event's.
    ByteStream* s = &r->stream;
    // The bytes are only looked at, not taken, so read_line later reads this first line again as
    // the first event's "Record Length".
    const std::size_t have = stream_need(s, FORMAT_DETECT_BYTES);
    const std::string_view head(reinterpret_cast<const char*>(stream_bytes(*s)), have);
    const std::size_t first = head.find_first_not_of(" \t\r\n");
    // Time stamps are reported as available even for an empty file.
    r->report.has_time = true;
    if (first == std::string_view::npos) {
        set_waveform_shape(r, 0);
        return true;
    }
    const std::size_t end = head.find('\n', first);
    // Without a "\n" in the buffer, the line runs to the end of what was read.
    const std::string_view line = trimmed(head.substr(first, end == std::string_view::npos ? end : end - first));
    const std::size_t colon = line.find(':');
    std::uint64_t n = 0;
    if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != KEY_LENGTH) {
        note_unreadable(r, "does not start with a \"Record Length:\" line of wavedump's text output; not read.");
        return false;
    }
    std::string_view value = line.substr(colon + 1);
    // The raw buffer still holds a "\r" from a CRLF line ending, and trimmed keeps it, so it is
    // removed here before the number is parsed.
    if (!value.empty() && value.back() == '\r')
        value.remove_suffix(1);
    if (!key_number(value, FORMAT_SAMPLES_LIMIT, &n) || n == 0) {
        note_unreadable(r, "says its first event holds \"" + std::string(trimmed(value)) + "\" samples, not 1 to " +
                               std::to_string(FORMAT_SAMPLES_LIMIT) + "; not read.");
        return false;
    }
    set_waveform_shape(r, static_cast<std::uint32_t>(n));
    return true;
}

int read_wavedump_ascii(FormatReader* r, PulseBlock* block)
{
    const int before = block->pulses;
    // Each call reads one line and puts at most one pulse, so the loop stops as soon as the block
    // is full, before reading another line.
    while (block->pulses < block->capacity && read_line(r, block)) {
    }
    return block->pulses - before;
}
