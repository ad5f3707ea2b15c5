// Lines and numbers of the text formats (CoMPASS CSV, wavedump's text
// output), read from the format readers' stream. No AppState field.
#include <charconv>
#include <cstring>

#include "input/formats/reader_parts.h"

// Each loop pass looks for a "\n" among the buffered bytes, handles a line longer than `max` or a
// final line without "\n", or else asks the stream for more bytes and looks again from the line's
// start.
bool next_line(FormatReader* r, std::size_t max, std::string_view* line, bool* too_long, bool* newline)
{
    ByteStream* s = &r->stream;
    *too_long = false;
    *newline = true;
    for (;;) {
        const std::size_t have = stream_buffered(*s);
        const char* p = reinterpret_cast<const char*>(stream_bytes(*s));
        // Only max + 1 bytes are searched, so a "\n" at index max still gives a line of exactly
        // `max` bytes (max 256: look 257, newline at 256, length 256), while any later "\n" is
        // left for the too-long case.
        const std::size_t look = have < max + 1 ? have : max + 1;
        if (const void* nl = std::memchr(p, '\n', look)) {
            std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nl) - p);
            // The "\n" is taken together with the line; a "\r" before it is dropped from the view
            // only, after the take.
            stream_take(s, length + 1);
            if (length > 0 && p[length - 1] == '\r')
                length--;
            *line = std::string_view(p, length);
            r->line_number++;
            return true;
        }
        // No "\n" within max + 1 bytes: the line is longer than `max`.
        if (have > max) {
            // Too long to be one of the format's lines: passed over whole.
            *too_long = true;
            *line = std::string_view();
            r->line_number++;
            for (;;) {
                // A zero return is taken as the end of the file, so the long line ended without
                // "\n"; it still counts as a line and returns true.
                const std::size_t more = stream_need(s, 1);
                if (more == 0) {
                    *newline = false;
                    return true;
                }
                const char* q = reinterpret_cast<const char*>(stream_bytes(*s));
                if (const void* nl = std::memchr(q, '\n', more)) {
                    stream_take(s, static_cast<std::size_t>(static_cast<const char*>(nl) - q) + 1);
                    return true;
                }
                stream_take(s, more);
            }
        }
        // No "\n" and the source has ended: whatever is buffered is the last line, unless nothing
        // is.
        if (s->source_ended) {
            if (have == 0)
                return false;
            stream_take(s, have);
            std::size_t length = have;
            if (p[length - 1] == '\r')
                length--;
            *line = std::string_view(p, length);
            *newline = false;
            r->line_number++;
            return true;
        }
        stream_need(s, max + 1);
    }
}

bool parse_unsigned(std::string_view text, std::uint64_t* value, bool hex_allowed)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    int base = 10;
    // The size > 2 test keeps a bare "0x" in base 10, where from_chars stops at the "x" and the
    // end check fails it.
    if (hex_allowed && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return false;
    // from_chars accepts no sign and no spaces, and a value beyond 64 bits gives an error code;
    // the end check rejects trailing text such as "12a".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return ec == std::errc() && end == text.data() + text.size();
}
