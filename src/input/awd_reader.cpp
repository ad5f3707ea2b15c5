// The digitizer's text record files (DC440, ".awd"): one file read into a
// buffer of pulses, samples placed by counting, time stamps by their place
// after the section line, and the three-point smoothing. Touches no global
// state and prints only warn_about_sample_lines's warnings.
#include "input/awd_reader.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/format.h"
#include "core/wide_vectors.h"
#include "input/byte_source.h"
#include "input/number_scan.h"

// The digitizer's lines are read through a 150-byte line buffer: a piece
// holds at most 149 bytes, its "\n" included, and a longer line arrives as
// several pieces that are each classified on their own.
constexpr int LINE_BUFFER_SIZE = 150;
constexpr std::size_t LINE_PIECE_MAX = LINE_BUFFER_SIZE - 1;

// Files are read in blocks of this size; lines are cut from the block.
constexpr std::size_t IMPORT_READ_BLOCK = 1 << 16;

// A section line sets the time-stamp count to 1; the header lines read while
// it is 1..99 are the time stamps, and the 99th is reported (the window's
// import prints "Last" and "Cas mereni" at that of file 200).
constexpr int STAMP_COUNT_FIRST = 1;
constexpr int STAMP_COUNT_END = 100;
constexpr int STAMP_COUNT_LAST = 99;
static_assert(RECORD_STAMPS == STAMP_COUNT_LAST, "a place for every stamp");


constexpr int STAMP_HIGH_SHIFT = 32;  // the first number is the counter's high half

// The smoothing: slots 2..97 (of 100) become the mean of themselves and
// their two neighbours; the two slots at each end keep their values.
constexpr int SMOOTH_FIRST = 2;

bool record_layout_valid(const RecordLayout& layout)
{
    constexpr int SEGMENTS_MAX = 1000000;
    return layout.samples_per_segment >= 1 && layout.samples_per_segment <= layout.slots_per_pulse &&
           layout.slots_per_pulse <= RECORD_SLOTS_MAX && layout.segments_per_file >= 1 &&
           layout.segments_per_file <= SEGMENTS_MAX;
}

// The working state of reading one file; it lives for the one call.
struct RecordRead {
    RecordCarry* carry;
    RecordFileResult* result;
    Stamp99Callback on_stamp_99;
    void* context;
    std::uint64_t* stamps;    // null, or RECORD_STAMPS time values by place after the section line
    std::uint8_t* damaged;    // null, or a mark per segment: its values are not the digitizer's
    int room;                 // sample lines the file has room for
    int stamp_counter;        // 0 before the file's section line, then 1..100
    bool first_stamp_taken;   // cleared by every section line
    bool high_read;           // this file gave a stamp's first number
    bool low_read;            // this file gave a stamp's second number
    bool number_read;         // this file gave a sample line with a number
    // The hot path's state, kept here rather than behind the pointers above.
    float sample_value;       // the last number read from a sample line
    int placed;               // sample lines placed so far
    int slot;                 // placed % samples_per_segment
    float* segment_start;     // slot 0 of the pulse being filled
    int samples_per_segment;
    int slots_per_pulse;
};

// Zero bytes and control characters other than the white space that
// scanning skips: a text file of the digitizer holds none.
static std::uint64_t count_binary_bytes(const char* piece, std::size_t length)
{
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(piece[i]);
        if ((c < 0x20 && !is_scan_space(static_cast<char>(c))) || c == 0x7F)
            n++;
    }
    return n;
}

// A header line taken as a time stamp: "?" "?" high "," low "\n".
static void read_time_stamp(RecordRead* in, const char* text, const char* text_end)
{
    // The first number runs from byte 2 to the first ",", the second from
    // after it to the "\n". A line without a "," has no second number, so
    // that number keeps its value as a number without digits does. The texts
    // are read whole and in place: a number text longer than the format's
    // 19 bytes is still read correctly, and nothing beyond the line is read.
    RecordCarry* carry = in->carry;
    RecordFileResult* result = in->result;
    const char* first = text_end - text > 2 ? text + 2 : text_end;
    const char* comma = static_cast<const char*>(
        std::memchr(first, ',', static_cast<std::size_t>(text_end - first)));
    if (scan_u64(first, comma != nullptr ? comma : text_end, &carry->stamp_high))
        in->high_read = true;
    if (comma != nullptr) {
        const char* second = comma + 1;
        const char* line_end = static_cast<const char*>(
            std::memchr(second, '\n', static_cast<std::size_t>(text_end - second)));
        if (scan_u64(second, line_end != nullptr ? line_end : text_end, &carry->stamp_low))
            in->low_read = true;
    }
    if (!in->high_read || !in->low_read)
        result->stamps_used_carry = true;
    const std::uint64_t time_value = (carry->stamp_high << STAMP_HIGH_SHIFT) + carry->stamp_low;

    if (!in->first_stamp_taken) {
        result->first_stamp = time_value;
        in->first_stamp_taken = true;
    }
    carry->last_stamp = time_value;
    result->last_stamp = time_value;
    result->stamp_seen = true;
    if (in->stamps != nullptr)
        in->stamps[in->stamp_counter - STAMP_COUNT_FIRST] = time_value;
    if (in->stamp_counter == STAMP_COUNT_LAST) {
        result->stamp_99_count++;
        result->stamp_99_last = time_value;
        if (in->on_stamp_99 != nullptr)
            in->on_stamp_99(in->context, time_value);
    }
    in->stamp_counter++;
}

static void read_header_line(RecordRead* in, const char* text, const char* text_end)
{
    if (in->stamp_counter >= STAMP_COUNT_FIRST && in->stamp_counter < STAMP_COUNT_END)
        read_time_stamp(in, text, text_end);
    // A section line met inside a run of stamps was read as a stamp first.
    if (text_end - text >= 4 && text[0] == '#' && text[2] == 'S' && text[3] == 'e') {
        in->stamp_counter = STAMP_COUNT_FIRST;
        in->first_stamp_taken = false;
        if (in->stamps != nullptr)
            std::fill(in->stamps, in->stamps + RECORD_STAMPS, 0);
    }
}

// Places the number of a sample line; the file must have room for it.
static inline void place_sample(RecordRead* in)
{
    in->segment_start[in->slot] = -in->sample_value;
    in->placed++;
    if (++in->slot == in->samples_per_segment) {
        in->slot = 0;
        in->segment_start += in->slots_per_pulse;  // one past the buffer after the last pulse
    }
}

// `text_end` is writable: scan_float may zero-terminate there for a moment.
// Returns true when the line's text was a number and white space only.
static bool read_sample_line(RecordRead* in, char* text, char* text_end)
{
    RecordFileResult* result = in->result;
    // The file has room for its segments only; the rest would land in the
    // next file's pulses or beyond the buffer.
    if (in->placed >= in->room) {
        result->dropped++;
        return true;
    }
    // A line without a number stores the previous value again.
    bool clean = true;
    if (const char* after = scan_float(text, text_end, &in->sample_value)) {
        in->number_read = true;
        // Most lines end right after the number with "\r\n" or "\n".
        if (after < text_end && *after == '\r')
            after++;
        if (after < text_end && *after == '\n')
            after++;
        while (after < text_end && is_scan_space(*after))
            after++;
        if (after < text_end) {
            result->truncated++;
            clean = false;
        }
    } else {
        result->numberless++;
        if (!in->number_read)
            result->leading_repeats++;
        clean = false;
    }
    place_sample(in);
    return clean;
}

// The digitizer's own sample line, a sign, a short plain decimal and "\r\n"
// or "\n", read straight from `line` (which has at least
// PLAIN_LINE_REACH + 2 readable bytes) with the value read_sample_line would
// give it. Such a line is shorter than a piece and holds neither a header
// mark, a zero byte nor anything after its number. Returns the byte after
// its "\n", or null when the line is anything else: then the general path
// reads it.
constexpr std::ptrdiff_t PLAIN_LINE_REACH = 32;
static_assert(PLAIN_LINE_REACH + 2 <= static_cast<std::ptrdiff_t>(LINE_PIECE_MAX));

static inline const char* read_plain_sample_line(RecordRead* in, const char* line)
{
    float value;
    const char* q = scan_signed_short_decimal(line, line + PLAIN_LINE_REACH, &value);
    if (q == nullptr)
        return nullptr;
    if (*q == '\r')
        q++;
    if (*q != '\n')
        return nullptr;
    in->sample_value = value;
    in->number_read = true;
    place_sample(in);
    return q + 1;
}

// Marks the segment that sample line number `placed` (from 0) of the file
// fills, if the file has room for it.
static void mark_damaged(RecordRead* in, int placed)
{
    if (in->damaged != nullptr && placed < in->room)
        in->damaged[placed / in->samples_per_segment] = 1;
}

// One line piece of at most 149 bytes; piece[length] is writable.
// `long_line`: the piece is part of a line longer than a piece, which the
// digitizer never writes. Only the lines that are not the digitizer's plain
// sample lines come here, so the damage is marked here alone.
static void read_line_piece(RecordRead* in, char* piece, std::size_t length, bool long_line)
{
    // The line buffer keeps zero bytes, but the line's text ends at the first.
    char* text_end = piece + length;
    if (void* zero = std::memchr(piece, '\0', length))
        text_end = static_cast<char*>(zero);
    const char first = text_end > piece ? piece[0] : '\0';
    // A sample line fills the segment of the next sample; a header line
    // counts with the segment whose samples follow it.
    const int placed = in->placed;
    const bool header = first == '#' || first == ' ';
    bool clean = false;
    if (header)
        read_header_line(in, piece, text_end);
    else
        clean = read_sample_line(in, piece, text_end);
    // A line that read as a clean number holds no binary bytes before its
    // end; only the others need the count.
    std::uint64_t binary = 0;
    if (!clean || text_end != piece + length) {
        binary = count_binary_bytes(piece, length);
        in->result->binary_bytes += binary;
    }
    if (binary > 0 || (!header && !clean) || long_line)
        mark_damaged(in, placed);
}

// Cuts the source into line pieces as a 150-byte line reader would and
// reads each. A read error ends the file early: a line it cut is not taken.
static void read_record_source(RecordRead* in, ByteSource* source)
{
    // One byte more than a block: a piece that ends the block has a writable
    // byte after it.
    static_assert(IMPORT_READ_BLOCK > LINE_PIECE_MAX);
    char block[IMPORT_READ_BLOCK + 1];
    std::size_t begin = 0;
    std::size_t end = 0;
    bool at_eof = false;
    bool continued = false;  // the piece before ended without a line end: this one goes on with its line
    for (;;) {
        std::size_t available = end - begin;
        // Nearly every line is a plain sample line; any other goes to the
        // general path below, as does the rest of a long line.
        if (available >= static_cast<std::size_t>(PLAIN_LINE_REACH) + 2 && in->placed < in->room && !continued) {
            if (const char* next = read_plain_sample_line(in, block + begin)) {
                begin = static_cast<std::size_t>(next - block);
                continue;
            }
        }
        const std::size_t reach = available < LINE_PIECE_MAX ? available : LINE_PIECE_MAX;
        const char* newline = static_cast<const char*>(std::memchr(block + begin, '\n', reach));
        if (newline == nullptr && available < LINE_PIECE_MAX && !at_eof) {
            // The piece may go on in the next block: keep its start and read on.
            std::memmove(block, block + begin, available);
            begin = 0;
            end = available;
            bool error = false;
            const std::size_t got = read_source(source, block + end, IMPORT_READ_BLOCK - end, &error);
            end += got;
            in->result->bytes += got;
            if (got == 0) {
                if (error) {
                    in->result->read_error = true;
                    return;
                }
                at_eof = true;
            }
            continue;
        }
        if (available == 0)
            return;
        const std::size_t length =
            newline != nullptr ? static_cast<std::size_t>(newline - (block + begin)) + 1 : reach;
        const bool cut = newline == nullptr && length == LINE_PIECE_MAX;
        read_line_piece(in, block + begin, length, cut || continued);
        continued = cut;
        begin += length;
    }
}

static RecordFileResult read_record(ByteSource* source, const RecordLayout& layout, float* pulses,
                                    std::size_t capacity, RecordCarry* carry, Stamp99Callback on_stamp_99,
                                    void* context, std::uint64_t* stamps = nullptr, std::uint8_t* damaged = nullptr)
{
    RecordFileResult result;
    if (!record_layout_valid(layout) || pulses == nullptr || carry == nullptr ||
        capacity / static_cast<std::size_t>(layout.slots_per_pulse) <
            static_cast<std::size_t>(layout.segments_per_file))
        return result;
    result.opened = true;
    RecordRead in{};
    in.carry = carry;
    in.result = &result;
    in.on_stamp_99 = on_stamp_99;
    in.context = context;
    in.stamps = stamps;
    if (stamps != nullptr)
        std::fill(stamps, stamps + RECORD_STAMPS, 0);
    in.damaged = damaged;
    if (damaged != nullptr)
        std::fill(damaged, damaged + layout.segments_per_file, 0);
    in.room = layout.samples_per_segment * layout.segments_per_file;
    in.sample_value = carry->sample_value;
    in.segment_start = pulses;
    in.samples_per_segment = layout.samples_per_segment;
    in.slots_per_pulse = layout.slots_per_pulse;
    read_record_source(&in, source);
    carry->sample_value = in.sample_value;
    result.samples_placed = in.placed;
    // A segment the file ended in has too few lines.
    if (in.placed % in.samples_per_segment != 0)
        mark_damaged(&in, in.placed);
    return result;
}

RecordFileResult read_record_file(std::FILE* file, const RecordLayout& layout, float* pulses,
                                  std::size_t capacity, RecordCarry* carry,
                                  Stamp99Callback on_stamp_99, void* context)
{
    if (file == nullptr)
        return {};
    ByteSource source = stream_source(file);
    return read_record(&source, layout, pulses, capacity, carry, on_stamp_99, context);
}

RecordFileResult read_record_bytes(const char* data, std::size_t size, const RecordLayout& layout,
                                   float* pulses, std::size_t capacity, RecordCarry* carry,
                                   Stamp99Callback on_stamp_99, void* context, std::uint8_t* damaged)
{
    ByteSource source = memory_source(data, size);
    return read_record(&source, layout, pulses, capacity, carry, on_stamp_99, context, nullptr, damaged);
}

RecordFileResult read_record_path(const char* path, const RecordLayout& layout, float* pulses,
                                  std::size_t capacity, RecordCarry* carry,
                                  Stamp99Callback on_stamp_99, void* context)
{
    return read_record_path_stamped(path, layout, pulses, capacity, carry, nullptr, on_stamp_99, context);
}

RecordFileResult read_record_path_stamped(const char* path, const RecordLayout& layout, float* pulses,
                                          std::size_t capacity, RecordCarry* carry, std::uint64_t* stamps,
                                          Stamp99Callback on_stamp_99, void* context, std::uint8_t* damaged)
{
    // A directory opens on some systems but holds no records: it counts as a
    // file that cannot be opened.
    std::error_code ec;
    RecordFileResult unopened;
    if (std::filesystem::is_directory(path, ec)) {
        unopened.directory = true;
        return unopened;
    }
    errno = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        unopened.open_errno = errno;
        return unopened;
    }
    ByteSource source = stream_source(file);
    const RecordFileResult result =
        read_record(&source, layout, pulses, capacity, carry, on_stamp_99, context, stamps, damaged);
    std::fclose(file);
    return result;
}

std::uint64_t record_span_ms(const RecordFileResult& result)
{
    return result.stamp_seen ? (result.last_stamp - result.first_stamp) / PICOSECONDS_PER_MS : 0;
}

WIDE_VECTORS
void smooth_pulses(float* pulses, int pulse_count, int slots_per_pulse)
{
    // The means go to a row first, so that each reads unsmoothed values
    // (and the loop vectorizes).
    if (slots_per_pulse < 1 || slots_per_pulse > RECORD_SLOTS_MAX)
        return;
    const int last = slots_per_pulse - 1 - SMOOTH_FIRST;
    float row[RECORD_SLOTS_MAX];
    for (int p = 0; p < pulse_count; p++) {
        float* pulse = &pulses[static_cast<std::size_t>(p) * static_cast<std::size_t>(slots_per_pulse)];
        for (int j = SMOOTH_FIRST; j <= last; j++)
            row[j] = static_cast<float>(
                (static_cast<double>(pulse[j - 1]) + pulse[j] + pulse[j + 1]) / 3.0);
        for (int j = SMOOTH_FIRST; j <= last; j++)
            pulse[j] = row[j];
    }
}

WIDE_VECTORS
void smooth_pulses_into(const float* raw, float* out, int pulse_count, int slots_per_pulse)
{
    if (slots_per_pulse < 1 || slots_per_pulse > RECORD_SLOTS_MAX)
        return;
    const std::size_t slots = static_cast<std::size_t>(slots_per_pulse);
    const int last = slots_per_pulse - 1 - SMOOTH_FIRST;
    // The slots the means do not reach are copied: two at each end, or all
    // of a pulse too short for a mean.
    const int head_end = std::min(SMOOTH_FIRST, slots_per_pulse);
    const int tail_begin = std::max(last + 1, head_end);
    for (int p = 0; p < pulse_count; p++) {
        const float* in = &raw[static_cast<std::size_t>(p) * slots];
        float* to = &out[static_cast<std::size_t>(p) * slots];
        for (int j = 0; j < head_end; j++)
            to[j] = in[j];
        for (int j = SMOOTH_FIRST; j <= last; j++)
            to[j] = static_cast<float>((static_cast<double>(in[j - 1]) + in[j] + in[j + 1]) / 3.0);
        for (int j = tail_begin; j < slots_per_pulse; j++)
            to[j] = in[j];
    }
}

void warn_about_sample_lines(const char* name, const RecordFileResult& r)
{
    if (r.samples_placed > 0 && r.numberless == static_cast<std::uint64_t>(r.samples_placed))
        console_error("Warning: %s holds no number in its %d sample lines; they all repeat the value before"
                      " them.\n",
                      name, r.samples_placed);
    if (r.truncated > 0)
        console_error("Warning: %s holds %" PRIu64 " sample lines with text after their number (a decimal"
                      " comma?); only the number before it was read.\n",
                      name, r.truncated);
}
