// The import of the digitizer's record files: samples placed by counting,
// time stamps summed into the measuring time, then three-point smoothing.
// Writes: PulseStore (and the console). Reads no other AppState field.
#include "input/digitizer_import.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/app_state.h"
#include "core/format.h"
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
// it is 1..99 are the time stamps, and the 99th of file 200 prints the
// "Last" and "Cas mereni" lines.
constexpr int STAMP_COUNT_FIRST = 1;
constexpr int STAMP_COUNT_END = 100;
constexpr int STAMP_COUNT_LAST = 99;
static_assert(RECORD_STAMPS == STAMP_COUNT_LAST, "a place for every stamp");

// Sample lines a file has room for: 100 segments of 83 samples.
constexpr int SAMPLES_PER_FILE = PULSES_PER_FILE * SAMPLES_PER_SEGMENT;
// The floats of PulseStore one file fills.
constexpr std::size_t FILE_FLOATS = PULSES_PER_FILE * SAMPLES_PER_PULSE;

// Time values count picoseconds; a span divided by 10^9 is in milliseconds.
constexpr std::uint64_t PICOSECONDS_PER_MS = 1000000000;
constexpr std::uint64_t MS_PER_SECOND = 1000;
constexpr int STAMP_HIGH_SHIFT = 32;  // the first number is the counter's high half

// The "Cetnost" and "Min" lines: the minimum starts at 10^18 - 1 and nothing
// changes it, so the rate line is 10^9 / (mean - minimum / 1000) with the
// difference wrapped in 64 bits, which is always 0.
constexpr std::uint64_t STAMP_MINIMUM_START = 999999999999999999ULL;
constexpr std::uint64_t MINIMUM_DIVISOR = 1000;
constexpr std::uint64_t RATE_NUMERATOR = 1000000000;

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

// One line piece of at most 149 bytes; piece[length] is writable.
static void read_line_piece(RecordRead* in, char* piece, std::size_t length)
{
    // The line buffer keeps zero bytes, but the line's text ends at the first.
    char* text_end = piece + length;
    if (void* zero = std::memchr(piece, '\0', length))
        text_end = static_cast<char*>(zero);
    const char first = text_end > piece ? piece[0] : '\0';
    bool clean = false;
    if (first == '#' || first == ' ')
        read_header_line(in, piece, text_end);
    else
        clean = read_sample_line(in, piece, text_end);
    // A line that read as a clean number holds no binary bytes before its
    // end; only the others need the count.
    if (!clean || text_end != piece + length)
        in->result->binary_bytes += count_binary_bytes(piece, length);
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
    for (;;) {
        std::size_t available = end - begin;
        // Nearly every line is a plain sample line; any other goes to the
        // general path below.
        if (available >= static_cast<std::size_t>(PLAIN_LINE_REACH) + 2 && in->placed < in->room) {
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
        read_line_piece(in, block + begin, length);
        begin += length;
    }
}

static RecordFileResult read_record(ByteSource* source, const RecordLayout& layout, float* pulses,
                                    std::size_t capacity, RecordCarry* carry,
                                    Stamp99Callback on_stamp_99, void* context, std::uint64_t* stamps = nullptr)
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
    in.room = layout.samples_per_segment * layout.segments_per_file;
    in.sample_value = carry->sample_value;
    in.segment_start = pulses;
    in.samples_per_segment = layout.samples_per_segment;
    in.slots_per_pulse = layout.slots_per_pulse;
    read_record_source(&in, source);
    carry->sample_value = in.sample_value;
    result.samples_placed = in.placed;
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
                                   Stamp99Callback on_stamp_99, void* context)
{
    ByteSource source = memory_source(data, size);
    return read_record(&source, layout, pulses, capacity, carry, on_stamp_99, context);
}

RecordFileResult read_record_path(const char* path, const RecordLayout& layout, float* pulses,
                                  std::size_t capacity, RecordCarry* carry,
                                  Stamp99Callback on_stamp_99, void* context)
{
    return read_record_path_stamped(path, layout, pulses, capacity, carry, nullptr, on_stamp_99, context);
}

RecordFileResult read_record_path_stamped(const char* path, const RecordLayout& layout, float* pulses,
                                          std::size_t capacity, RecordCarry* carry, std::uint64_t* stamps,
                                          Stamp99Callback on_stamp_99, void* context)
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
    const RecordFileResult result = read_record(&source, layout, pulses, capacity, carry, on_stamp_99, context, stamps);
    std::fclose(file);
    return result;
}

std::uint64_t record_span_ms(const RecordFileResult& result)
{
    return result.stamp_seen ? (result.last_stamp - result.first_stamp) / PICOSECONDS_PER_MS : 0;
}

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

// The import's running totals over the files.
struct ImportTotals {
    std::uint64_t elapsed_total;  // sum of the files' spans, milliseconds
    int files_read;
};

// File 200's 99th stamp: files 1..199's spans are in the total at this
// point; file 200's own span is added when it is closed.
static void print_last_stamp(void* context, std::uint64_t last_stamp)
{
    const ImportTotals* totals = static_cast<const ImportTotals*>(context);
    console_print("Last: %" PRIu64 " ms\r\n", last_stamp / PICOSECONDS_PER_MS);
    console_print("Cas mereni: %" PRIu64 " s\r\n", totals->elapsed_total / MS_PER_SECOND);
}

static void print_summary(const ImportTotals* in)
{
    const std::uint64_t mean = in->elapsed_total / PULSE_COUNT;
    const std::uint64_t divisor = mean - STAMP_MINIMUM_START / MINIMUM_DIVISOR;
    // The mean never reaches minimum / 1000, so the wrapped divisor is never 0.
    const std::uint64_t rate = divisor != 0 ? RATE_NUMERATOR / divisor : 0;
    console_print("Soucet: %" PRIu64 " ms\n", in->elapsed_total);
    console_print("Prumer: %" PRIu64 " ns\n", mean);
    console_print("Cetnost: %d imp/s\n", static_cast<int>(static_cast<std::uint32_t>(rate)));
    console_print("Min: %" PRIu64 " ps\n", STAMP_MINIMUM_START);
    console_print("Celkovy pocet nactenych souboru: %d\n", in->files_read);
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

// What a file held that the user should know of, one stderr line per
// problem; the file was read all the same. An empty file, a binary one or
// one without a sample line says only that.
static void warn_about_input(const char* name, const RecordFileResult& r, const RecordLayout& layout)
{
    const int room = layout.samples_per_segment * layout.segments_per_file;
    if (r.bytes == 0) {
        console_error("Warning: %s is empty; its %d pulses are zero.\n", name, layout.segments_per_file);
        return;
    }
    if (r.binary_bytes > 0) {
        console_error("Warning: %s holds %" PRIu64 " bytes that are not text (a binary file?); read as text,"
                      " it gave %d of the %d sample lines its %d pulses need.\n",
                      name, r.binary_bytes, r.samples_placed, room, layout.segments_per_file);
        return;
    }
    if (r.samples_placed == 0) {
        console_error("Warning: %s holds no sample line; its %d pulses are zero.\n", name,
                      layout.segments_per_file);
        return;
    }
    warn_about_sample_lines(name, r);
    if (r.samples_placed < room)
        console_error("Warning: %s holds %d sample lines, fewer than the %d its %d pulses need; the rest of"
                      " its pulses stays zero.\n",
                      name, r.samples_placed, room, layout.segments_per_file);
}

// Room for the first file that could not be opened and the reason.
constexpr int UNOPENED_TEXT_SIZE = 160;

namespace {

// One file of the run that a second thread reads ahead: its result and the
// carry it handed on. Fixed storage: set up once per import.
struct AheadFile {
    RecordFileResult result;
    RecordCarry carry_out;
};

struct AheadRun {
    int first_file;  // files first_file .. last_file, read with a fresh carry
    int last_file;
    AheadFile files[FILE_COUNT];
};

void record_file_name(char (&name)[NAME_BUFFER_SIZE], int file_number)
{
    format_name(name, "data/DC440 Ch1_%d.awd", file_number);  // at most 22 bytes
}

float* file_pulses(int file_number)
{
    return &app.PulseStore[static_cast<std::size_t>(file_number - 1) * FILE_FLOATS];
}

void read_ahead(AheadRun* run)
{
    const RecordLayout layout;
    RecordCarry carry;
    for (int f = run->first_file; f <= run->last_file; f++) {
        char name[NAME_BUFFER_SIZE];
        record_file_name(name, f);
        AheadFile& ahead = run->files[f - 1];
        ahead.result = read_record_path(name, layout, file_pulses(f), FILE_FLOATS, &carry);
        ahead.carry_out = carry;
    }
}

bool same_carry(const RecordCarry& a, const RecordCarry& b)
{
    return std::memcmp(&a.sample_value, &b.sample_value, sizeof a.sample_value) == 0 &&
           a.stamp_high == b.stamp_high && a.stamp_low == b.stamp_low && a.last_stamp == b.last_stamp;
}

// True when nothing the file gave, nor the carry it hands on, depends on the
// carry it was read with: its first sample line had a number and its first
// stamp both of its numbers.
bool carry_independent(const RecordFileResult& r)
{
    return r.opened && r.samples_placed > 0 && r.leading_repeats == 0 && r.stamp_seen && !r.stamps_used_carry;
}

// Files that could not be opened: their pulses stay 0, which the per-file
// lines alone do not make plain; one line at the end does.
struct UnopenedFiles {
    int count;
    char first[UNOPENED_TEXT_SIZE];  // the first one's name and the reason
};

// The console lines of one file after its "Zpracovavany soubor" line, and
// its part of the totals.
void report_file(const char* name, const RecordFileResult& result, const RecordLayout& layout,
                 ImportTotals* totals, UnopenedFiles* unopened)
{
    if (!result.opened) {
        if (unopened->count++ == 0)
            format_text(unopened->first, sizeof unopened->first, "%s, %s", name,
                        result.directory ? "a folder" : std::strerror(result.open_errno));
        console_error(" Can't open input file!\n");
        return;
    }
    if (result.read_error)
        console_error("Warning: reading %s failed; the rest of the file was skipped.\n", name);
    if (result.dropped > 0)
        console_error("Warning: %s holds %" PRIu64 " sample lines beyond the %d that fill its %d pulses;"
                      " they were dropped.\n",
                      name, result.dropped, SAMPLES_PER_FILE, PULSES_PER_FILE);
    warn_about_input(name, result, layout);
    totals->elapsed_total += record_span_ms(result);
    totals->files_read++;
}

}  // namespace

void import_digitizer_files(int threads)
{
    const RecordLayout layout;
    ImportTotals totals{};
    RecordCarry carry;
    // With two threads, a second one reads files 101 to 199 ahead, each run
    // of files starting with a fresh carry, while this one reads files 1 to
    // 100 and prints as it goes. After the join the files read ahead are
    // taken in order: a file read with a carry other than the true one is
    // read again unless nothing it gave depends on the carry. File 200,
    // whose 99th stamp prints the measuring time so far, is read last here.
    // The values, lines and their order are those of one thread.
    static AheadRun ahead;
    const int own_last = threads >= 2 ? FILE_COUNT / 2 : FILE_COUNT;
    ahead.first_file = own_last + 1;
    ahead.last_file = FILE_COUNT - 1;
    // Without a thread to be had, the run is read at the join instead.
    std::thread worker;
    if (ahead.first_file <= ahead.last_file) {
        try {
            worker = std::thread(read_ahead, &ahead);
        } catch (const std::system_error&) {
        }
    }

    UnopenedFiles unopened{};
    bool in_step = false;  // the carry the ahead run read the next file with is the true one
    for (int file_number = 1; file_number <= FILE_COUNT; file_number++) {
        if (file_number == ahead.first_file) {
            if (worker.joinable())
                worker.join();
            else
                read_ahead(&ahead);
            in_step = same_carry(carry, RecordCarry{});
        }
        char name[NAME_BUFFER_SIZE];
        record_file_name(name, file_number);
        console_print("Zpracovavany soubor: %s\n", name);

        RecordFileResult result;
        const bool read_ahead_here = file_number >= ahead.first_file && file_number <= ahead.last_file;
        if (read_ahead_here && (in_step || carry_independent(ahead.files[file_number - 1].result))) {
            result = ahead.files[file_number - 1].result;
            carry = ahead.files[file_number - 1].carry_out;
        } else {
            result = read_record_path(name, layout, file_pulses(file_number), FILE_FLOATS, &carry,
                                      file_number == FILE_COUNT ? print_last_stamp : nullptr, &totals);
        }
        if (read_ahead_here)
            in_step = same_carry(carry, ahead.files[file_number - 1].carry_out);
        report_file(name, result, layout, &totals, &unopened);
    }
    print_summary(&totals);
    if (unopened.count > 0)
        console_error("%d of the %d record files could not be opened (the first: %s); their pulses are 0.\n",
                      unopened.count, FILE_COUNT, unopened.first);
    smooth_pulses(app.PulseStore, PULSE_COUNT, SAMPLES_PER_PULSE);
}
