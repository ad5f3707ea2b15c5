// The digitizer format readers' common part: the table of formats, opening
// a file and handing it to its format's reader, putting pulses into the
// block, the findings and their messages, and finding binary records again
// after damage. No AppState field.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "input/awd_reader.h"
#include "input/formats/formats.h"
#include "input/formats/reader_parts.h"

namespace {

// The record import's pulse: up to this many samples fill its slots.
constexpr int RECORD_PULSE_SLOTS = 100;
// Compile-time check that a pulse's slot limit equals the record import's, so a block filled here
// has the same slot count as a record import pulse.
static_assert(PULSE_SLOTS_MAX == RECORD_SLOTS_MAX, "a pulse's slots are the record import's");

// Records in a row that must pass their check before reading goes on after
// damage: one record that passes by chance is not enough.
constexpr int RESYNC_RECORDS = 3;
// Bytes asked for at once while looking for records again.
constexpr std::size_t RESYNC_READ = std::size_t{1} << 16;

// The largest value pulse_in_file, an int32_t, can hold. start_pulse stores this number for every
// later record and counts those records in numbers_capped.
constexpr std::uint64_t PULSE_NUMBER_MAX = INT32_MAX;

// Indexed by FormatId: format_info returns FORMATS[id], so the entries must stay in enum order and
// number FORMAT_COUNT. The two flags are FormatInfo's waveforms and charges. Entry 0 ("auto") is
// also what an out-of-range id gets.
const FormatInfo FORMATS[FORMAT_COUNT] = {
    {FORMAT_UNKNOWN, "auto", "", "any of these, by extension and content", true, true},
    {FORMAT_AWD, "awd", ".awd", "DC440 text records in volts", true, false},
    {FORMAT_COMPASS_BIN, "compass-bin", ".bin", "CAEN CoMPASS binary (v2) hits", true, true},
    {FORMAT_COMPASS_CSV, "compass-csv", ".csv", "CAEN CoMPASS CSV hits", true, true},
    {FORMAT_WAVEDUMP, "wavedump", ".dat", "CAEN wavedump binary events", true, false},
    {FORMAT_WAVEDUMP_ASCII, "wavedump-ascii", ".txt", "CAEN wavedump text events", true, false},
    {FORMAT_ABCD_ADW, "abcd-adw", ".adw", "ABCD waveforms", true, false},
    {FORMAT_ABCD_ADE, "abcd-ade", ".ade", "ABCD PSD events (charges)", false, true},
};

// Puts a comma before each digit (not the first) whose remaining digit count, itself included, is
// a multiple of 3. For 1234567 (7 digits): i=1 leaves 6 and i=4 leaves 3, giving "1,234,567". 999
// gets no comma.
std::string with_commas(std::uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// The singular word is used only for exactly 1, so 0 reads "0 bytes" and 1000 reads "1,000 bytes".
std::string plural(std::uint64_t n, const char* one, const char* many)
{
    return with_commas(n) + " " + (n == 1 ? one : many);
}

// What a format calls its records, in messages.
const char* record_word(FormatId id, bool many)
{
    // CSV records are counted as lines, which matches the line numbers its bad-record messages
    // give.
    switch (id) {
    case FORMAT_COMPASS_BIN:
        return many ? "hits" : "hit";
    case FORMAT_COMPASS_CSV:
        return many ? "lines" : "line";
    default:
        return many ? "events" : "event";
    }
}

// "a hit", "an event"...
std::string a_record(FormatId id)
{
    // "an" comes only before a word starting with 'e'. Of the three words record_word gives, that
    // is only "event".
    const char* word = record_word(id, false);
    return std::string(word[0] == 'e' ? "an " : "a ") + word;
}

// What a read leaves in the report however it ended.
void finish_read(FormatReader* r)
{
    // bytes is the stream offset, so it includes skipped and cut bytes as well as decoded ones.
    // read_error is ORed in, so once any read fails it stays set for the file.
    r->report.bytes = r->stream.offset;
    r->report.read_error = r->report.read_error || r->stream.read_error;
}

// Every field of the file before starts again from its default; the
// buffers stay.
void reset_for_file(FormatReader* r, std::FILE* file, std::uint64_t file_size, const FormatSettings& settings)
{
    // The buffers are moved out and back around the default assignment. Otherwise assigning
    // FormatReader{} would free the allocations made by format_reader_init. Report, counters and
    // all per-format state still start again from their defaults.
    std::unique_ptr<char[]> buffer = std::move(r->buffer);
    std::vector<std::uint16_t> counts = std::move(r->counts);
    *r = FormatReader{};
    r->buffer = std::move(buffer);
    r->counts = std::move(counts);
    r->file = file;
    r->file_size = file_size;
    r->settings = settings;
}

// Shared by both open functions. It starts the stream, refuses bad settings, detects the format
// when asked, settles the tick, calls the format's opener, then copies the shape the opener
// settled into the report.
bool open_source(FormatReader* r, ByteSource source, FormatId id, const char* name_for_detection)
{
    const FormatSettings& settings = r->settings;
    r->open = true;
    // Without a buffer (format_reader_init failed or was not called) the stream is started with
    // capacity 0.
    stream_start(&r->stream, source, r->buffer.get(), r->buffer != nullptr ? FORMAT_READ_BUFFER : 0);
    // Bad settings make the file unreadable before detection or any format's header is looked at.
    if (const char* why = format_settings_problem(settings)) {
        note_unreadable(r, std::string("not read: ") + why + ".");
        return false;
    }
    if (id == FORMAT_UNKNOWN) {
        // A file shorter than FORMAT_DETECT_BYTES gives a smaller `have`, and detection sees only
        // those bytes.
        const std::size_t have = stream_need(&r->stream, FORMAT_DETECT_BYTES);
        FormatDetection d = detect_format(name_for_detection, stream_bytes(r->stream), have, r->file_size);
        if (d.id == FORMAT_UNKNOWN) {
            note_unreadable(r, d.message);
            return false;
        }
        // A successful detection may still carry a note, such as a name and content that disagree.
        // It becomes the report's reading line.
        if (!d.message.empty())
            r->report.reading = d.message;
        id = d.id;
    }
    r->id = id;
    r->report.format = id;
    // For example wavedump gets 8000 ps per count, both ABCD formats get 1000, and the CoMPASS
    // formats (and any other id) get 1.
    const std::uint64_t own_tick = id == FORMAT_WAVEDUMP || id == FORMAT_WAVEDUMP_ASCII ? WAVEDUMP_TICK_PS
                                   : id == FORMAT_ABCD_ADW || id == FORMAT_ABCD_ADE     ? ABCD_TICK_PS
                                                                                        : COMPASS_TICK_PS;
    // A nonzero tick_ps in the settings overrides the format's own for every format.
    r->tick_ps = settings.tick_ps > 0 ? settings.tick_ps : own_tick;
    // The unit note is set only when the format's own tick was taken. format_report_lines shows it
    // only once pulses were read.
    if (settings.tick_ps == 0 && (id == FORMAT_ABCD_ADW || id == FORMAT_ABCD_ADE))
        r->report.time_note = "time stamps taken as counts of 1 ns (the file does not give the digitizer's clock)";
    else if (settings.tick_ps == 0 && (id == FORMAT_WAVEDUMP || id == FORMAT_WAVEDUMP_ASCII))
        r->report.time_note = "trigger time tags taken as counts of 8 ns (CAEN's 125 MHz clock), unwrapped at 2^31";
    bool ok = false;
    switch (id) {
    case FORMAT_COMPASS_BIN:
        ok = open_compass_bin(r);
        break;
    case FORMAT_COMPASS_CSV:
        ok = open_compass_csv(r);
        break;
    case FORMAT_WAVEDUMP:
        ok = open_wavedump(r);
        break;
    case FORMAT_WAVEDUMP_ASCII:
        ok = open_wavedump_ascii(r);
        break;
    case FORMAT_ABCD_ADW:
        ok = open_abcd_adw(r);
        break;
    case FORMAT_ABCD_ADE:
        ok = open_abcd_ade(r);
        break;
    // FORMAT_AWD and any other id without an opener here end unreadable.
    default:
        note_unreadable(r, std::string("not read: the ") + format_info(id).name +
                               " format is read by the record import, not here.");
        return false;
    }
    // These copies stay in the report after the reader moves on. bytes is what the header consumed
    // so far.
    r->report.samples = r->samples;
    r->report.slots = r->slots;
    r->report.content = r->content;
    r->report.bytes = r->stream.offset;
    return ok;
}

}  // namespace

// ---- The table ------------------------------------------------------------

const FormatInfo& format_info(FormatId id)
{
    // An id outside 0..FORMAT_COUNT-1 falls back to entry 0.
    const int i = static_cast<int>(id);
    return FORMATS[i >= 0 && i < FORMAT_COUNT ? i : 0];
}

// An exact, case-sensitive match against the table names. "auto" matches entry 0 and returns
// FORMAT_UNKNOWN with *known true, which is how it differs from unknown text. `known` must point
// somewhere.
FormatId format_by_name(std::string_view name, bool* known)
{
    for (const FormatInfo& f : FORMATS)
        if (name == f.name) {
            *known = true;
            return f.id;
        }
    *known = false;
    return FORMAT_UNKNOWN;
}

// Builds the list in table order, e.g. "auto, awd, compass-bin, …". The ", " goes before every
// name except the first.
std::string format_names()
{
    std::string names;
    for (const FormatInfo& f : FORMATS)
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

// Checks the ADC settings, then the channel, then the samples, and returns the first problem found
// as a static string.
const char* format_settings_problem(const FormatSettings& s)
{
    if (const char* why = adc_settings_problem(s.adc))
        return why;
    // FORMAT_ALL_CHANNELS (-1) passes. Any other value must lie in 0..65535.
    if (s.channel != FORMAT_ALL_CHANNELS && (s.channel < 0 || s.channel > UINT16_MAX))
        return "the channel must be 0 to 65535";
    // The negative test comes first, so the cast to unsigned only ever sees values of zero or
    // more.
    if (s.headerless_samples < 0 || static_cast<std::uint32_t>(s.headerless_samples) > FORMAT_SAMPLES_LIMIT)
        return "the samples per event must be 1 to 1048576";
    return nullptr;
}

// ---- Opening and reading ------------------------------------------------------

bool format_reader_init(FormatReader* reader)
{
    // If either allocation fails, both are emptied, so a failed init never leaves one buffer
    // without the other. counts holds PULSE_SLOTS_MAX zeros.
    try {
        reader->buffer.reset(new char[FORMAT_READ_BUFFER]);
        reader->counts.assign(PULSE_SLOTS_MAX, 0);
    } catch (const std::bad_alloc&) {
        reader->buffer.reset();
        reader->counts.clear();
        return false;
    }
    return true;
}

bool format_open_path(FormatReader* reader, const char* path, FormatId id, const FormatSettings& settings)
{
    // Any previous file is closed first. The size stays unknown (UINT64_MAX) until fstat below
    // finds a regular file.
    format_close(reader);
    reset_for_file(reader, nullptr, UINT64_MAX, settings);
    // errno is cleared so the value read after a failed fopen is that call's own.
    errno = 0;
    reader->file = std::fopen(path, "rb");
    if (reader->file == nullptr) {
        // fopen may fail on a folder with EISDIR. Where it succeeds instead, the fstat test below
        // refuses the folder.
        if (errno == EISDIR) {
            note_unreadable(reader, "is a folder, not a file.");
            return false;
        }
        note_unreadable(reader, std::string("cannot be opened (") + std::strerror(errno) + ").");
        return false;
    }
    // What was opened, asked once: a folder is refused, and a regular
    // file's size settles CoMPASS's header (a pipe has none).
    struct stat status {};
    // If fstat fails, nothing is refused and the size stays unknown.
    if (::fstat(::fileno(reader->file), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            // The handle is released before the report is marked, so a refused folder holds no
            // open FILE.
            format_close(reader);
            note_unreadable(reader, "is a folder, not a file.");
            return false;
        }
        // Only a regular file's size is trusted. Pipes and devices keep UINT64_MAX.
        if (S_ISREG(status.st_mode) && status.st_size >= 0)
            reader->file_size = static_cast<std::uint64_t>(status.st_size);
    }
    // The path doubles as the detection name, so its extension can decide between formats.
    return open_source(reader, stream_source(reader->file), id, path);
}

bool format_open_memory(FormatReader* reader, const char* data, std::size_t size, const char* name, FormatId id,
                        const FormatSettings& settings)
{
    // No FILE is involved, so format_close has nothing to close. The size is known exactly from
    // `size`.
    format_close(reader);
    reset_for_file(reader, nullptr, size, settings);
    return open_source(reader, memory_source(data, size), id, name);
}

int format_slots(const FormatReader& reader)
{
    // Settled by the format's opener: 1 for charges, otherwise what slots_for_samples gave.
    return reader.slots;
}

int format_read(FormatReader* reader, PulseBlock* block)
{
    // The block is emptied first, so a refused call also leaves it holding 0 pulses.
    block->pulses = 0;
    // The slot count must match because waveforms are written at k * slots. A block of another
    // size would be overrun or misaligned.
    if (!reader->open || reader->ended || block->slots != reader->slots || block->capacity < 1)
        return 0;
    // Content and has_time are set on the block every call, so one block can be reused across
    // files.
    block->content = reader->content;
    block->has_time = reader->report.has_time;
    int put = 0;
    switch (reader->id) {
    case FORMAT_COMPASS_BIN:
        put = read_compass_bin(reader, block);
        break;
    case FORMAT_COMPASS_CSV:
        put = read_compass_csv(reader, block);
        break;
    case FORMAT_WAVEDUMP:
        put = read_wavedump(reader, block);
        break;
    case FORMAT_WAVEDUMP_ASCII:
        put = read_wavedump_ascii(reader, block);
        break;
    case FORMAT_ABCD_ADW:
        put = read_abcd_adw(reader, block);
        break;
    case FORMAT_ABCD_ADE:
        put = read_abcd_ade(reader, block);
        break;
    default:
        break;
    }
    // The report's bytes and read_error are updated whatever the format's reader returned.
    finish_read(reader);
    // A call that puts no pulse ends the file: later calls return 0 without reading. So a format's
    // reader must put at least one pulse unless nothing is left.
    if (put == 0)
        reader->ended = true;
    return put;
}

const FormatReport& format_report(const FormatReader& reader)
{
    return reader.report;
}

void format_close(FormatReader* reader)
{
    // Only a FILE from format_open_path is closed. Nulling it makes a second close harmless, and
    // the report and buffers stay.
    if (reader->file != nullptr)
        std::fclose(reader->file);
    reader->file = nullptr;
    reader->open = false;
}

// ---- Filling the block --------------------------------------------------------

int slots_for_samples(std::uint32_t n)
{
    // Worked cases: n=64 gives 100 slots (zero-padded), n=300 gives 300, and any n above
    // PULSE_SLOTS_MAX gives PULSE_SLOTS_MAX. n=0 also gives 100.
    if (n <= static_cast<std::uint32_t>(RECORD_PULSE_SLOTS))
        return RECORD_PULSE_SLOTS;
    return n <= static_cast<std::uint32_t>(PULSE_SLOTS_MAX) ? static_cast<int>(n) : PULSE_SLOTS_MAX;
}

void set_waveform_shape(FormatReader* r, std::uint32_t n)
{
    r->samples = static_cast<int>(n);
    r->slots = slots_for_samples(n);
    r->content = PULSE_WAVEFORMS;
}

void set_charges_shape(FormatReader* r)
{
    r->samples = 0;
    r->slots = 1;
    r->content = PULSE_CHARGES;
}

std::uint64_t next_record(FormatReader* r)
{
    // Pre-increment, so the first record is number 1. start_pulse reads this value, so it must be
    // called before the record's pulse is put.
    return ++r->record_number;
}

bool channel_taken(FormatReader* r, unsigned channel)
{
    // Every record of another channel is counted, which feeds the "no record of the channel asked
    // for" warning. The cast happens only after the all-channels test.
    if (r->settings.channel == FORMAT_ALL_CHANNELS || static_cast<unsigned>(r->settings.channel) == channel)
        return true;
    r->report.other_channels++;
    return false;
}

// Claims the block's next pulse index. The caller must have checked pulses < capacity, as
// read_records' loop does. Every put function starts here, so report.pulses counts exactly the
// pulses claimed.
static int start_pulse(FormatReader* r, PulseBlock* block, const PulseFields& fields)
{
    const int k = block->pulses++;
    r->report.pulses++;
    block->time_ps[k] = fields.time_ps;
    block->channel[k] = fields.channel;
    block->digitizer_flags[k] = fields.digitizer_flags;
    block->flags[k] = 0;
    block->charge_short[k] = fields.charge_short;
    block->charge_long[k] = fields.charge_long;
    std::uint64_t number = r->record_number;
    // For example record 2,147,483,648 is stored as 2,147,483,647 and adds one to numbers_capped.
    if (number > PULSE_NUMBER_MAX) {
        number = PULSE_NUMBER_MAX;
        r->report.numbers_capped++;
    }
    block->pulse_in_file[k] = static_cast<std::int32_t>(number);
    return k;
}

// Takes the first `placed` counts from r->counts, which the caller filled. With n=2,000,000 and
// slots at PULSE_SLOTS_MAX, placed equals slots, long_waveforms rises by 1 and samples_dropped by
// n - slots.
void put_waveform_counts(FormatReader* r, PulseBlock* block, std::uint32_t n, const PulseFields& fields)
{
    const int k = start_pulse(r, block, fields);
    const int slots = block->slots;
    const int placed = n < static_cast<std::uint32_t>(slots) ? static_cast<int>(n) : slots;
    if (n > static_cast<std::uint32_t>(slots)) {
        r->report.long_waveforms++;
        r->report.samples_dropped += n - static_cast<std::uint32_t>(slots);
    }
    const AdcSettings& adc = r->settings.adc;
    // Counted when the auto baseline asks for more samples than the waveform placed.
    if (adc.baseline_auto && placed < adc.baseline_samples)
        r->report.short_baseline++;
    const std::uint16_t* counts = r->counts.data();
    // A count above the full scale (a wrong --adc-bits) has a bit at or
    // above `bits`: one OR over the counts, which vectorizes, tells whether
    // any has; only then are they counted. A 16-bit ADC's counts are all
    // within it.
    std::uint32_t any_bits = 0;
    if (adc.bits < ADC_BITS_MAX)
        for (int j = 0; j < placed; j++)
            any_bits |= counts[j];
    // For example, with 14 bits a count of 16384 sets bit 14, so any_bits >> 14 is nonzero and
    // each count is then compared with the full scale. At ADC_BITS_MAX any_bits stays 0 and
    // nothing is compared.
    if ((any_bits >> adc.bits) != 0)
        for (int j = 0; j < placed; j++)
            r->report.above_full_scale += counts[j] > adc_full_scale(adc) ? 1 : 0;
    // Pulse k's slots start at k * slots in both raw and samples. This is computed in size_t so a
    // large block does not overflow int.
    const std::size_t at = static_cast<std::size_t>(k) * static_cast<std::size_t>(slots);
    float* raw = &block->raw[at];
    // The baseline comes from the placed counts only, never from the padding.
    counts_to_volts(counts, placed, waveform_baseline(counts, placed, adc), adc, raw);
    // The record import's store starts zeroed: slots no sample reaches hold 0.
    std::fill(raw + placed, raw + slots, 0.0f);
    // The pulse as measured, smoothed while it is still in the first-level cache.
    float* samples = &block->samples[at];
    // Smoothing runs over all slots of this one pulse, padding included.
    if (adc.smooth)
        smooth_pulses_into(raw, samples, 1, slots);
    else
        std::memcpy(samples, raw, static_cast<std::size_t>(slots) * sizeof(float));
}

void put_waveform_bytes(FormatReader* r, PulseBlock* block, const unsigned char* bytes, std::uint32_t n,
                        const PulseFields& fields)
{
    // Only as many samples as the block's slots are copied. The bytes must hold at least 2 *
    // placed bytes of 16-bit little-endian counts.
    const std::uint32_t placed = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(block->slots));
    std::uint16_t* counts = r->counts.data();
    // On a little-endian host the counts are copied in one memcpy; otherwise each one is loaded
    // through load_u16.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(counts, bytes, placed * sizeof(std::uint16_t));
    } else {
        for (std::uint32_t j = 0; j < placed; j++)
            counts[j] = load_u16(bytes + 2 * j);
    }
    // The full n is passed on, not placed, so a long waveform is still counted and its dropped
    // samples reported.
    put_waveform_counts(r, block, n, fields);
}

void put_charges(FormatReader* r, PulseBlock* block, const PulseFields& fields)
{
    // Charges need only the common fields. No raw or samples slots are written.
    start_pulse(r, block, fields);
}

std::uint64_t stamp_to_ps(FormatReader* r, std::uint64_t counts)
{
    // Overflow is tested by division before multiplying. With tick 8000, any count above
    // UINT64_MAX / 8000 saturates to UINT64_MAX and is counted. A tick of 0 or 1 skips the test.
    if (r->tick_ps > 1 && counts > UINT64_MAX / r->tick_ps) {
        r->report.time_overflow++;
        return UINT64_MAX;
    }
    return counts * r->tick_ps;
}

// ---- Findings -------------------------------------------------------------------

void note_unreadable(FormatReader* r, const std::string& why)
{
    // Only the first problem's text is kept. ended makes format_read return 0 from then on.
    r->report.unreadable = true;
    if (r->report.problem.empty())
        r->report.problem = why;
    r->ended = true;
}

void note_bad_record(FormatReader* r, std::uint64_t where, const std::string& what)
{
    // Post-increment, so only the first bad record's place and description are kept. `where` is a
    // line number or a byte offset, as the caller's format uses.
    if (r->report.bad_records++ == 0) {
        r->report.first_bad_record = where;
        r->report.first_bad_what = what;
    }
}

void note_skipped(FormatReader* r, std::uint64_t offset, std::uint64_t bytes, bool text_line)
{
    // A zero-byte skip is not counted as a region, so it cannot set first_skip_offset.
    if (bytes == 0)
        return;
    if (r->report.skipped_regions++ == 0)
        r->report.first_skip_offset = offset;
    r->report.skipped_bytes += bytes;
    if (text_line)
        r->report.text_lines++;
}

void note_cut(FormatReader* r)
{
    // Everything left in the stream is passed and counted as cut.
    r->report.cut_bytes += stream_skip(&r->stream, UINT64_MAX);
}

// ---- Binary records after damage --------------------------------------------

std::size_t text_line_length(const unsigned char* p, std::size_t n)
{
    // Returns the length of a text line, its '\n' included, found within the first TEXT_LINE_MAX
    // bytes. The line may hold only printable ASCII, tabs and CRs, with at least TEXT_LINE_MIN
    // printable characters. Any other byte, no newline within the limit or too few printables
    // gives 0. Tabs and CRs are allowed but not counted.
    const std::size_t limit = n < TEXT_LINE_MAX ? n : TEXT_LINE_MAX;
    std::size_t printable = 0;
    for (std::size_t i = 0; i < limit; i++) {
        const unsigned char c = p[i];
        if (c == '\n')
            return printable >= TEXT_LINE_MIN ? i + 1 : 0;
        if (c >= 0x20 && c < 0x7F)
            printable++;
        else if (c != '\t' && c != '\r')
            return 0;
    }
    return 0;
}

// Whether records that pass `check` follow one another from p on: RESYNC_RECORDS
// of them, or at the end of the file at least one and every whole one left.
static bool records_follow(const FormatReader& r, RecordCheck check, const unsigned char* p, std::size_t n,
                           bool at_end)
{
    // Records are checked at 0, size, 2*size…, each needing record_head bytes. For example, with
    // size 40, head 16, n=90 at the end of the file: 0 and 40 pass, 80+16 > 90 stops, and 2 passed
    // is accepted because the file ends.
    const std::size_t size = static_cast<std::size_t>(r.record_size);
    int passed = 0;
    std::size_t at = 0;
    while (passed < RESYNC_RECORDS && at + r.record_head <= n) {
        if (!check(r, p + at))
            return false;
        passed++;
        at += size;
    }
    return passed == RESYNC_RECORDS || (at_end && passed >= 1);
}

bool find_next_record(FormatReader* r, RecordCheck check)
{
    ByteStream* s = &r->stream;
    // A line of text where a record should start.
    std::size_t have = stream_need(s, TEXT_LINE_MAX);
    const std::size_t line = text_line_length(stream_bytes(*s), have);
    if (line > 0) {
        note_skipped(r, s->offset, line, true);
        stream_take(s, line);
        return true;
    }
    const std::uint64_t from = s->offset;
    const std::uint64_t size = r->record_size;
    // Looking ahead RESYNC_RECORDS records must fit the buffer, with room to move.
    if (size == 0 || size > s->capacity / (2 * RESYNC_RECORDS)) {
        const std::uint64_t rest = stream_skip(s, UINT64_MAX);
        note_skipped(r, from, rest, false);
        note_unreadable(r, "the records could not be found again after damage at byte " + with_commas(from) +
                               ": the rest of the file is not read.");
        return false;
    }
    const std::size_t window = static_cast<std::size_t>(size) * RESYNC_RECORDS;
    // Dropping one byte keeps the search from finding the failed record again at y=0.
    stream_take(s, 1);  // the record here failed
    for (;;) {
        // The buffer is filled to three records plus 64 KiB, capped at its capacity.
        have = stream_need(s, std::min(s->capacity, window + RESYNC_READ));
        const unsigned char* p = stream_bytes(*s);
        std::size_t y = 0;
        for (; y + r->record_head <= have; y++) {
            // Before the source ends, a start is tried only with a whole three-record window in
            // the buffer. Otherwise the search stops at y, drops those bytes and refills.
            if (!s->source_ended && y + window > have)
                break;
            if (records_follow(*r, check, p + y, have - y, s->source_ended)) {
                stream_take(s, y);
                note_skipped(r, from, s->offset - from, false);
                return true;
            }
        }
        // At the end with no start left, everything from `from` is counted as skipped and reading
        // stops.
        if (s->source_ended && y + r->record_head > have) {
            // No record starts in what is left.
            stream_take(s, have);
            note_skipped(r, from, s->offset - from, false);
            return false;
        }
        // Positions before y were all tried and failed, so they are dropped before the next fill.
        stream_take(s, y);
    }
}

// A record of another sample count at the stream's position, `size` bytes:
// left out when a record (of either count) or the end of the file follows
// it, so that it is whole; false otherwise (then it is damage).
static bool pass_other_length(FormatReader* r, const RecordKind& kind, std::uint64_t size)
{
    ByteStream* s = &r->stream;
    // The odd-length record plus the next record's head must fit in the buffer, or it is treated
    // as damage.
    if (size + r->record_head > s->capacity)
        return false;
    const std::size_t want = static_cast<std::size_t>(size) + r->record_head;
    const std::size_t have = stream_need(s, want);
    const unsigned char* next = stream_bytes(*s) + size;
    // It is accepted as whole when a record of the file's size, or another own-size one, starts
    // right after it, or when it ends exactly at the end of the file.
    const bool followed = have >= want && (kind.check(*r, next) || kind.own_size(*r, next) > 0);
    if (!followed && !(s->source_ended && have == size))
        return false;
    // It gets a record number and is counted both as a record and as other_length, but puts no
    // pulse.
    stream_take(s, static_cast<std::size_t>(size));
    next_record(r);
    r->report.other_length++;
    r->report.records++;
    return true;
}

int read_records(FormatReader* r, PulseBlock* block, const RecordKind& kind)
{
    ByteStream* s = &r->stream;
    const std::uint64_t size = r->record_size;
    // A record larger than the buffer is decoded from its first record_take bytes, and the rest is
    // skipped below.
    const bool whole_fits = size <= s->capacity;
    const std::size_t need = whole_fits ? static_cast<std::size_t>(size) : r->record_take;
    const int before = block->pulses;
    while (block->pulses < block->capacity) {
        const std::size_t have = stream_need(s, need);
        // No bytes left is a clean end, not a cut.
        if (have == 0)
            break;
        const unsigned char* p = stream_bytes(*s);
        if (kind.text_lines_between) {
            const std::size_t line = text_line_length(p, have);
            if (line > 0) {
                note_skipped(r, s->offset, line, true);
                stream_take(s, line);
                continue;
            }
        }
        // Fewer bytes than a check needs can only happen at the end of the file, so they are
        // counted as cut.
        if (have < r->record_head) {
            note_cut(r);
            break;
        }
        if (kind.check != nullptr && !kind.check(*r, p)) {
            if (kind.own_size != nullptr) {
                const std::uint64_t own = kind.own_size(*r, p);
                // A failed check first tries a whole record of another sample count, then falls
                // back to searching for the next good record.
                if (own > 0 && pass_other_length(r, kind, own))
                    continue;
            }
            if (!find_next_record(r, kind.check))
                break;
            continue;
        }
        // A record that passed its check but lacks bytes at the end is cut, not decoded.
        if (have < need) {
            note_cut(r);
            break;
        }
        // This is the state before decoding, so a record the end of the file cuts can be taken
        // back.
        const std::uint64_t start = s->offset;
        const int pulses_before = block->pulses;
        const std::uint64_t number_before = r->record_number;
        const std::uint64_t others_before = r->report.other_channels;
        kind.decode(r, block, p);
        // A record that fits is taken from the buffer. A larger one is skipped whole, which may
        // run into the end of the file.
        if (whole_fits) {
            stream_take(s, need);
        } else if (stream_skip(s, size) < size) {
            // The end of the file cut this record: take back its pulse.
            if (block->pulses > pulses_before) {
                block->pulses = pulses_before;
                r->report.pulses--;
            }
            r->record_number = number_before;
            r->report.other_channels = others_before;
            r->report.cut_bytes += s->offset - start;
            break;
        }
        // Counts whole records, including those left out by the channel filter.
        r->report.records++;
    }
    // The pulses put in this call, not the block's total.
    return block->pulses - before;
}

// ---- Messages -------------------------------------------------------------------

std::vector<std::string> format_report_lines(const FormatReport& r, const char* name)
{
    // The notes come first, then the warnings in a fixed order. Each line names the file.
    std::vector<std::string> lines;
    const std::string file = name;
    const char* one = record_word(r.format, false);
    const char* many = record_word(r.format, true);
    if (!r.reading.empty())
        lines.push_back("Note: " + file + ": " + r.reading);
    if (!r.time_note.empty() && r.pulses > 0)
        lines.push_back("Note: " + file + ": " + r.time_note + ".");
    if (r.unreadable)
        lines.push_back("Warning: " + file + " " + r.problem +
                        (r.pulses > 0 ? " The " + plural(r.pulses, "pulse", "pulses") + " read before are kept." : ""));
    if (r.read_error)
        lines.push_back("Warning: reading " + file + " failed after " + with_commas(r.bytes) +
                        " bytes; what was read before is kept.");
    // For example, cut_bytes 17 with 120 records of CoMPASS binary gives "ends inside a hit: its
    // last 17 bytes are not read; the 120 hits before are kept."
    if (r.cut_bytes > 0)
        lines.push_back("Warning: " + file + " ends inside " + a_record(r.format) + ": its last " +
                        plural(r.cut_bytes, "byte is", "bytes are") + " not read; the " +
                        plural(r.records, one, many) + " before " + (r.records == 1 ? "is" : "are") + " kept.");
    if (r.skipped_regions > 0) {
        // For example, 40 bytes in 2 places, the first at byte 1,024, with 1 text line among them.
        std::string what = plural(r.skipped_bytes, "byte", "bytes") + " in " +
                           plural(r.skipped_regions, "place", "places") + " (the first at byte " +
                           with_commas(r.first_skip_offset) + ")";
        if (r.text_lines > 0)
            what += ", " + plural(r.text_lines, "line", "lines") + " of text among them,";
        lines.push_back("Warning: " + file + " holds " + what + " where no " + one + " starts; " +
                        (r.skipped_bytes == 1 ? "it was" : "they were") + " passed over.");
    }
    if (r.bad_records > 0)
        lines.push_back("Warning: " + file + ": " + plural(r.bad_records, one, many) + " could not be read and " +
                        (r.bad_records == 1 ? "was" : "were") + " left out; the first, at " +
                        (r.format == FORMAT_COMPASS_CSV || r.format == FORMAT_WAVEDUMP_ASCII ? "line " : "byte ") +
                        with_commas(r.first_bad_record) + ", " + r.first_bad_what + ".");
    if (r.other_length > 0)
        lines.push_back("Warning: " + file + ": " + plural(r.other_length, one, many) +
                        " with another number of samples than the file's " + with_commas(r.samples) + " " +
                        (r.other_length == 1 ? "was" : "were") + " left out.");
    if (r.long_waveforms > 0)
        lines.push_back("Warning: " + file + ": " + plural(r.long_waveforms, "waveform", "waveforms") +
                        " longer than " + std::to_string(PULSE_SLOTS_MAX) + " samples " +
                        (r.long_waveforms == 1 ? "is" : "are") + " measured on " +
                        (r.long_waveforms == 1 ? "its" : "their") + " first " + std::to_string(PULSE_SLOTS_MAX) +
                        "; " + plural(r.samples_dropped, "sample", "samples") + " after those are left out.");
    if (r.short_baseline > 0)
        lines.push_back("Warning: " + file + ": " + plural(r.short_baseline, "waveform has", "waveforms have") +
                        " fewer samples than the baseline takes; " + (r.short_baseline == 1 ? "its" : "their") +
                        " baseline is the mean of all " + (r.short_baseline == 1 ? "its" : "their") + " samples.");
    if (r.above_full_scale > 0)
        lines.push_back("Warning: " + file + ": " + plural(r.above_full_scale, "sample lies", "samples lie") +
                        " above the ADC's full scale: are the ADC's bits (--adc-bits) right?");
    if (r.time_overflow > 0)
        lines.push_back("Warning: " + file + ": " + plural(r.time_overflow, "time stamp", "time stamps") +
                        " beyond 2^64 ps " + (r.time_overflow == 1 ? "is" : "are") + " kept at the largest value.");
    if (r.numbers_capped > 0)
        lines.push_back("Warning: " + file + ": " + plural(r.numbers_capped, one, many) +
                        " beyond number 2,147,483,647 carry that number in the pulse table.");
    // Shown only when nothing was read from a readable file, so it does not repeat an unreadable
    // warning.
    if (r.other_channels > 0 && r.pulses == 0 && !r.unreadable)
        lines.push_back("Warning: " + file + " holds no " + one + " of the channel asked for (" +
                        plural(r.other_channels, one, many) + " of other channels).");
    // Shown only when no count and no flag in the report is set at all.
    if (r.pulses == 0 && r.records == 0 && r.other_channels == 0 && r.bad_records == 0 &&
        r.skipped_regions == 0 && r.cut_bytes == 0 && !r.unreadable && !r.read_error)
        lines.push_back("Warning: " + file + " holds no " + one + ".");
    return lines;
}
