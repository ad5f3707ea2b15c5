// The window program's import of the digitizer's record files: each file
// read into its part of PulseStore, the console lines, the time stamps
// summed into the measuring time, then three-point smoothing.
// Writes: PulseStore (and the console). Reads no other AppState field.
#include "input/digitizer_import.h"

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/app_state.h"
#include "core/format.h"
#include "input/awd_reader.h"
#include "input/record_folder.h"
#include "input/record_source.h"

// Sample lines a file has room for: 100 segments of 83 samples.
constexpr int SAMPLES_PER_FILE = PULSES_PER_FILE * SAMPLES_PER_SEGMENT;
// The floats of PulseStore one file fills.
constexpr std::size_t FILE_FLOATS = PULSES_PER_FILE * SAMPLES_PER_PULSE;

constexpr std::uint64_t MS_PER_SECOND = 1000;

// The "Cetnost" and "Min" lines: the minimum starts at 10^18 - 1 and nothing
// changes it, so the rate line is 10^9 / (mean - minimum / 1000) with the
// difference wrapped in 64 bits, which is always 0.
constexpr std::uint64_t STAMP_MINIMUM_START = 999999999999999999ULL;
constexpr std::uint64_t MINIMUM_DIVISOR = 1000;
constexpr std::uint64_t RATE_NUMERATOR = 1000000000;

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

// One file of the run that a second thread reads ahead: its result, the
// carry it was read with and the carry it handed on. Fixed storage: set up
// once per import.
struct AheadFile {
    RecordFileResult result;
    RecordCarry carry_in;
    RecordCarry carry_out;
};

struct AheadRun {
    int first_file;  // files first_file .. last_file, read with a fresh carry
    int last_file;
    AheadFile files[FILE_COUNT];
};

void record_file_name(char (&name)[NAME_BUFFER_SIZE], int file_number)
{
    // "data/DC440 Ch1_200.awd": at most 22 bytes.
    record_file_path(name, sizeof name, WINDOW_RECORD_FOLDER, WINDOW_RECORD_CHANNEL, file_number);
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
        ahead.carry_in = carry;
        ahead.result = read_record_path(name, layout, file_pulses(f), FILE_FLOATS, &carry);
        ahead.carry_out = carry;
    }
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
    // taken in order, and the record source's carry rule says which stand:
    // a file read with a carry other than the true one is read again when
    // what it gave depends on the carry. File 200, whose 99th stamp prints
    // the measuring time so far, is read last here. The values, lines and
    // their order are those of one thread.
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
    for (int file_number = 1; file_number <= FILE_COUNT; file_number++) {
        if (file_number == ahead.first_file) {
            if (worker.joinable())
                worker.join();
            else
                read_ahead(&ahead);
        }
        char name[NAME_BUFFER_SIZE];
        record_file_name(name, file_number);
        console_print("Zpracovavany soubor: %s\n", name);

        RecordFileResult result;
        const AheadFile* read = file_number >= ahead.first_file && file_number <= ahead.last_file
                                    ? &ahead.files[file_number - 1]
                                    : nullptr;
        if (read != nullptr && settle_carry(read->result, read->carry_in, read->carry_out, &carry))
            result = read->result;
        else
            result = read_record_path(name, layout, file_pulses(file_number), FILE_FLOATS, &carry,
                                      file_number == FILE_COUNT ? print_last_stamp : nullptr, &totals);
        report_file(name, result, layout, &totals, &unopened);
    }
    print_summary(&totals);
    if (unopened.count > 0)
        console_error("%d of the %d record files could not be opened (the first: %s); their pulses are 0.\n",
                      unopened.count, FILE_COUNT, unopened.first);
    smooth_pulses(app.PulseStore, PULSE_COUNT, SAMPLES_PER_PULSE);
}
