// The import of the digitizer's record files: samples placed by counting,
// time stamps summed into the measuring time, then three-point smoothing.
// Writes: PulseStore (and the console). Reads no other AppState field.
#include "input/digitizer_import.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/app_state.h"
#include "core/format.h"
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

// Sample lines a file has room for: 100 segments of 83 samples.
constexpr int SAMPLES_PER_FILE = PULSES_PER_FILE * SAMPLES_PER_SEGMENT;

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

// The smoothing: slots 2..97 become the mean of themselves and their two
// neighbours; slots 0, 1, 98 and 99 keep their values.
constexpr int SMOOTH_FIRST = 2;
constexpr int SMOOTH_LAST = 97;

// Room for the first file that could not be opened and the reason.
constexpr int UNOPENED_TEXT_SIZE = 160;

// The working state of one import; it lives for the one call.
struct RecordImport {
    int file_number;
    int stamp_counter;            // 0 before the file's section line, then 1..100
    bool first_stamp_taken;       // cleared by every section line
    bool stamp_in_file;           // the current file gave a time stamp: only then its span counts
    std::uint64_t first_stamp;    // time value of the first stamp after the latest section line
    std::uint64_t last_stamp;     // time value of the latest stamp; kept across files
    std::uint64_t stamp_high;     // the two numbers of a time-stamp line, kept
    std::uint64_t stamp_low;      // across lines: a number without digits keeps its value
    std::uint64_t elapsed_total;  // sum of the files' spans, milliseconds
    int files_read;
    int sample_count;             // sample lines of the current file placed so far, 0..8300
    int segment;                  // sample_count / 83: the pulse of the file being filled
    std::uint64_t dropped;        // sample lines of the current file beyond its 8300
    float sample_value;           // the last number read from a sample line; kept across files
};

// A header line taken as a time stamp: "?" "?" high "," low "\n".
static void read_time_stamp(RecordImport* in, const char* text, const char* text_end)
{
    // The first number runs from byte 2 to the first ",", the second from
    // after it to the "\n". A line without a "," has no second number, so
    // that number keeps its value as a number without digits does. The texts
    // are read whole and in place: a number text longer than the format's
    // 19 bytes is still read correctly, and nothing beyond the line is read.
    const char* first = text_end - text > 2 ? text + 2 : text_end;
    const char* comma = static_cast<const char*>(
        std::memchr(first, ',', static_cast<std::size_t>(text_end - first)));
    scan_u64(first, comma != nullptr ? comma : text_end, &in->stamp_high);
    if (comma != nullptr) {
        const char* second = comma + 1;
        const char* line_end = static_cast<const char*>(
            std::memchr(second, '\n', static_cast<std::size_t>(text_end - second)));
        scan_u64(second, line_end != nullptr ? line_end : text_end, &in->stamp_low);
    }
    const std::uint64_t time_value = (in->stamp_high << STAMP_HIGH_SHIFT) + in->stamp_low;

    if (!in->first_stamp_taken) {
        in->first_stamp = time_value;
        in->first_stamp_taken = true;
    }
    in->last_stamp = time_value;
    in->stamp_in_file = true;
    // File 1..199's spans are in the total at this point; file 200's own span
    // is added when it is closed.
    if (in->file_number == FILE_COUNT && in->stamp_counter == STAMP_COUNT_LAST) {
        console_print("Last: %" PRIu64 " ms\r\n", in->last_stamp / PICOSECONDS_PER_MS);
        console_print("Cas mereni: %" PRIu64 " s\r\n", in->elapsed_total / MS_PER_SECOND);
    }
    in->stamp_counter++;
}

static void read_header_line(RecordImport* in, const char* text, const char* text_end)
{
    if (in->stamp_counter >= STAMP_COUNT_FIRST && in->stamp_counter < STAMP_COUNT_END)
        read_time_stamp(in, text, text_end);
    // A section line met inside a run of stamps was read as a stamp first.
    if (text_end - text >= 4 && text[0] == '#' && text[2] == 'S' && text[3] == 'e') {
        in->stamp_counter = STAMP_COUNT_FIRST;
        in->first_stamp_taken = false;
    }
}

// `text_end` is writable: scan_float may zero-terminate there for a moment.
static void read_sample_line(RecordImport* in, char* text, char* text_end)
{
    // The file has room for 100 segments only; the rest would land in the
    // next file's pulses or beyond PulseStore.
    if (in->sample_count >= SAMPLES_PER_FILE) {
        in->dropped++;
        return;
    }
    // A line without a number stores the previous value again.
    scan_float(text, text_end, &in->sample_value);
    const int pulse = (in->file_number - 1) * PULSES_PER_FILE + in->segment;
    const int slot = in->sample_count % SAMPLES_PER_SEGMENT;
    app.PulseStore[pulse * SAMPLES_PER_PULSE + slot] = -in->sample_value;
    in->sample_count++;
    if (in->sample_count % SAMPLES_PER_SEGMENT == 0)
        in->segment++;
}

// One line piece of at most 149 bytes; piece[length] is writable.
static void read_line_piece(RecordImport* in, char* piece, std::size_t length)
{
    // The line buffer keeps zero bytes, but the line's text ends at the first.
    char* text_end = piece + length;
    if (void* zero = std::memchr(piece, '\0', length))
        text_end = static_cast<char*>(zero);
    const char first = text_end > piece ? piece[0] : '\0';
    if (first == '#' || first == ' ')
        read_header_line(in, piece, text_end);
    else
        read_sample_line(in, piece, text_end);
}

// Cuts the file into line pieces as a 150-byte line reader would and reads
// each. Returns false when a read error ended the file early.
static bool read_record_file(RecordImport* in, std::FILE* file)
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
        const std::size_t reach = available < LINE_PIECE_MAX ? available : LINE_PIECE_MAX;
        const char* newline = static_cast<const char*>(std::memchr(block + begin, '\n', reach));
        if (newline == nullptr && available < LINE_PIECE_MAX && !at_eof) {
            // The piece may go on in the next block: keep its start and read on.
            std::memmove(block, block + begin, available);
            begin = 0;
            end = available;
            const std::size_t got = std::fread(block + end, 1, IMPORT_READ_BLOCK - end, file);
            end += got;
            if (got == 0) {
                if (std::ferror(file))
                    return false;  // a line cut by a read error is not taken
                at_eof = true;
            }
            continue;
        }
        if (available == 0)
            return true;
        const std::size_t length =
            newline != nullptr ? static_cast<std::size_t>(newline - (block + begin)) + 1 : reach;
        read_line_piece(in, block + begin, length);
        begin += length;
    }
}

// Slots 2..97 of every pulse become the mean of the three unsmoothed values
// around them, summed and divided in double precision and rounded once.
static void smooth_pulses()
{
    float row[SAMPLES_PER_PULSE];
    for (int p = 0; p < PULSE_COUNT; p++) {
        float* pulse = &app.PulseStore[p * SAMPLES_PER_PULSE];
        for (int j = SMOOTH_FIRST; j <= SMOOTH_LAST; j++)
            row[j] = static_cast<float>(
                (static_cast<double>(pulse[j - 1]) + pulse[j] + pulse[j + 1]) / 3.0);
        for (int j = SMOOTH_FIRST; j <= SMOOTH_LAST; j++)
            pulse[j] = row[j];
    }
}

static void print_summary(const RecordImport* in)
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

void import_digitizer_files()
{
    RecordImport in{};
    // Files that could not be opened: their pulses stay 0, which the
    // per-file lines alone do not make plain; one line at the end does.
    int unopened = 0;
    char first_unopened[UNOPENED_TEXT_SIZE] = "";
    for (in.file_number = 1; in.file_number <= FILE_COUNT; in.file_number++) {
        in.stamp_counter = 0;
        in.stamp_in_file = false;
        in.dropped = 0;
        char name[NAME_BUFFER_SIZE];
        format_name(name, "data/DC440 Ch1_%d.awd", in.file_number);  // at most 22 bytes
        console_print("Zpracovavany soubor: %s\n", name);

        // A directory opens on some systems but holds no records: it counts
        // as a file that cannot be opened.
        std::error_code ec;
        const bool directory = std::filesystem::is_directory(name, ec);
        std::FILE* file = directory ? nullptr : std::fopen(name, "rb");
        if (file == nullptr) {
            if (unopened++ == 0)
                format_text(first_unopened, sizeof first_unopened, "%s, %s", name,
                            directory ? "a folder" : std::strerror(errno));
            console_error(" Can't open input file!\n");
            continue;
        }
        const bool whole = read_record_file(&in, file);
        std::fclose(file);
        if (!whole)
            console_error("Warning: reading %s failed; the rest of the file was skipped.\n", name);
        if (in.dropped > 0)
            console_error("Warning: %s holds %" PRIu64 " sample lines beyond the %d that fill its %d pulses;"
                          " they were dropped.\n",
                          name, in.dropped, SAMPLES_PER_FILE, PULSES_PER_FILE);

        // The span wraps around in 64 bits. A file that gave no time stamp
        // spans nothing (its first and last stamps would be another file's).
        if (in.stamp_in_file)
            in.elapsed_total += (in.last_stamp - in.first_stamp) / PICOSECONDS_PER_MS;
        in.sample_count = 0;
        in.segment = 0;
        in.files_read++;
    }
    print_summary(&in);
    if (unopened > 0)
        console_error("%d of the %d record files could not be opened (the first: %s); their pulses are 0.\n",
                      unopened, FILE_COUNT, first_unopened);
    smooth_pulses();
}
