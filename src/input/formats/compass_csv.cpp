// CAEN CoMPASS CSV files: ";"-separated lines under a header line naming
// the columns, BOARD;CHANNEL;TIMETAG;ENERGY;ENERGYSHORT;FLAGS;PROBE_CODE;SAMPLES
// as CoMPASS writes it; the samples fill the rest of each line. TIMETAG
// counts picoseconds, FLAGS is hexadecimal ("0x4000"). Other columns are
// passed over, columns may be missing (no SAMPLES: charges only). Lines are
// read a field at a time, so a line of a million samples needs no more
// memory than a short one. No AppState field.
#include <algorithm>
#include <cstring>
#include <string>

#include "input/formats/reader_parts.h"

namespace {

enum Column : int {
    COLUMN_BOARD,
    COLUMN_CHANNEL,
    COLUMN_TIMETAG,
    COLUMN_ENERGY,
    COLUMN_ENERGYSHORT,
    COLUMN_FLAGS,
    COLUMN_PROBE_CODE,
    COLUMN_SAMPLES,
    COLUMN_OTHER,  // a column this reader does not use
};

constexpr const char* COLUMN_NAMES[] = {"BOARD", "CHANNEL", "TIMETAG", "ENERGY", "ENERGYSHORT",
                                        "FLAGS", "PROBE_CODE", "SAMPLES"};
constexpr int NAMED_COLUMNS = 8;
constexpr int COLUMNS_MAX = 16;  // FormatReader::csv_columns
constexpr char SEPARATOR = ';';
// No field of a CoMPASS line is longer (a 64-bit time tag has 20 digits).
constexpr std::size_t FIELD_MAX = 64;
constexpr std::size_t HEADER_LINE_MAX = 4096;
constexpr unsigned char UTF8_MARK[] = {0xEF, 0xBB, 0xBF};

// Without a header line: CoMPASS's own columns, the first six when the
// lines hold no samples.
constexpr int CHARGE_COLUMNS = 6;
constexpr Column DEFAULT_COLUMNS[] = {COLUMN_BOARD,       COLUMN_CHANNEL, COLUMN_TIMETAG,    COLUMN_ENERGY,
                                      COLUMN_ENERGYSHORT, COLUMN_FLAGS,   COLUMN_PROBE_CODE, COLUMN_SAMPLES};

struct Field {
    std::string_view text;
    bool line_end;   // the field ends its line
    bool newline;    // ... with "\n" (not with the end of the file)
    bool too_long;   // longer than FIELD_MAX: passed over
};

// The next field, up to ";" or the line's end. False at the end of the file.
bool next_field(FormatReader* r, Field* f)
{
    ByteStream* s = &r->stream;
    const std::size_t have = stream_need(s, FIELD_MAX + 1);
    if (have == 0)
        return false;
    const unsigned char* p = stream_bytes(*s);
    const std::size_t look = std::min(have, FIELD_MAX + 1);
    f->too_long = false;
    for (std::size_t i = 0; i < look; i++) {
        if (p[i] == SEPARATOR || p[i] == '\n') {
            std::size_t length = i;
            f->line_end = p[i] == '\n';
            f->newline = f->line_end;
            if (f->line_end && length > 0 && p[length - 1] == '\r')
                length--;
            f->text = std::string_view(reinterpret_cast<const char*>(p), length);
            stream_take(s, i + 1);
            return true;
        }
    }
    if (have <= FIELD_MAX) {
        // The file ends without a line end.
        std::size_t length = have;
        if (p[length - 1] == '\r')
            length--;
        f->text = std::string_view(reinterpret_cast<const char*>(p), length);
        f->line_end = true;
        f->newline = false;
        stream_take(s, have);
        return true;
    }
    // Too long for a field: passed over up to its end.
    f->too_long = true;
    f->text = std::string_view();
    for (;;) {
        const std::size_t more = stream_need(s, 1);
        if (more == 0) {
            f->line_end = true;
            f->newline = false;
            return true;
        }
        const unsigned char* q = stream_bytes(*s);
        for (std::size_t i = 0; i < more; i++)
            if (q[i] == SEPARATOR || q[i] == '\n') {
                f->line_end = q[i] == '\n';
                f->newline = f->line_end;
                stream_take(s, i + 1);
                return true;
            }
        stream_take(s, more);
    }
}

Column column_named(std::string_view name)
{
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    while (!name.empty() && name.front() == ' ')
        name.remove_prefix(1);
    for (int c = 0; c < NAMED_COLUMNS; c++)
        if (name == COLUMN_NAMES[c])
            return static_cast<Column>(c);
    return COLUMN_OTHER;
}

bool has_column(const FormatReader& r, Column c)
{
    for (int i = 0; i < r.csv_column_count; i++)
        if (r.csv_columns[i] == c)
            return true;
    return false;
}

std::string column_list(const FormatReader& r)
{
    std::string list;
    for (int i = 0; i < r.csv_column_count; i++) {
        if (i > 0)
            list += SEPARATOR;
        list += r.csv_columns[i] == COLUMN_OTHER ? "(other)" : COLUMN_NAMES[r.csv_columns[i]];
    }
    return list;
}

// Reads the header line; false (and the report says why) when it cannot
// be used.
bool read_header(FormatReader* r)
{
    Field f;
    r->line_number = 1;
    while (next_field(r, &f)) {
        if (f.too_long || r->csv_column_count == COLUMNS_MAX) {
            note_unreadable(r, "has a header line with more than 16 columns, or one too long; not read.");
            return false;
        }
        const Column c = column_named(f.text);
        if (r->csv_samples_column >= 0) {
            note_unreadable(r, "has columns after SAMPLES in its header line, where the samples must come last; "
                               "not read.");
            return false;
        }
        if (c == COLUMN_SAMPLES)
            r->csv_samples_column = r->csv_column_count;
        r->csv_columns[r->csv_column_count++] = c;
        if (f.line_end)
            break;
    }
    // A header that ends with ";" names no column after it.
    if (r->csv_column_count > 0 && f.text.empty() && r->csv_columns[r->csv_column_count - 1] == COLUMN_OTHER)
        r->csv_column_count--;
    return true;
}

// The number of fields of the first data line, counted in the buffer
// without reading it; -1 when it is longer than the buffer holds.
long first_line_fields(FormatReader* r)
{
    ByteStream* s = &r->stream;
    for (;;) {
        const std::size_t have = stream_need(s, s->capacity);
        const char* p = reinterpret_cast<const char*>(stream_bytes(*s));
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', have));
        std::size_t length = nl != nullptr ? static_cast<std::size_t>(nl - p) : have;
        if (nl == nullptr && !s->source_ended)
            return -1;
        if (length > 0 && p[length - 1] == '\r')
            length--;
        const std::string_view line(p, length);
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            // A blank line: look at the next one.
            if (nl == nullptr)
                return 0;
            stream_take(s, static_cast<std::size_t>(nl - p) + 1);
            r->line_number++;
            continue;
        }
        long fields = 1 + static_cast<long>(std::count(line.begin(), line.end(), SEPARATOR));
        if (line.back() == SEPARATOR)
            fields--;
        return fields;
    }
}

// One data line, read whole. Returns false at the end of the file.
bool read_line(FormatReader* r, PulseBlock* block)
{
    Field f;
    const std::uint64_t start = r->stream.offset;
    if (!next_field(r, &f))
        return false;
    const std::uint64_t line = ++r->line_number;
    if (f.line_end && !f.too_long && f.text.find_first_not_of(" \t") == std::string_view::npos)
        return true;  // a blank line holds nothing
    next_record(r);
    const int fixed = r->csv_samples_column >= 0 ? r->csv_samples_column : r->csv_column_count;
    const std::uint32_t slots = static_cast<std::uint32_t>(block->slots);
    std::uint16_t* counts = r->counts.data();
    PulseFields out;
    std::uint64_t channel = 0;
    std::string bad;
    long fields = 0;
    std::uint64_t samples = 0;
    bool empty_last = false;
    for (;;) {
        const long column = fields++;
        empty_last = f.text.empty() && !f.too_long;
        std::uint64_t value = 0;
        if (!bad.empty()) {
            // Read on to the line's end.
        } else if (f.too_long) {
            bad = "field " + std::to_string(column + 1) + " is too long for a number";
        } else if (column < fixed) {
            const Column c = static_cast<Column>(r->csv_columns[column]);
            if (c != COLUMN_OTHER && !parse_unsigned(f.text, &value, c == COLUMN_FLAGS))
                bad = "field " + std::to_string(column + 1) + " (" + COLUMN_NAMES[c] + ") is not a number";
            switch (c) {
            case COLUMN_CHANNEL:
                channel = value;
                if (bad.empty() && value > UINT16_MAX)
                    bad = "its channel " + std::to_string(value) + " is beyond 65535";
                break;
            case COLUMN_TIMETAG:
                out.time_ps = stamp_to_ps(r, value);
                break;
            case COLUMN_ENERGY:
                out.charge_long = static_cast<float>(value);
                break;
            case COLUMN_ENERGYSHORT:
                out.charge_short = static_cast<float>(value);
                break;
            case COLUMN_FLAGS:
                if (bad.empty() && value > UINT32_MAX)
                    bad = "its flags are wider than 32 bits";
                out.digitizer_flags = static_cast<std::uint32_t>(value);
                break;
            default:
                break;
            }
        } else if (r->csv_samples_column >= 0 && !(f.line_end && empty_last)) {
            if (!parse_unsigned(f.text, &value, false) || value > UINT16_MAX)
                bad = "sample " + std::to_string(samples + 1) + " is not a count from 0 to 65535";
            else if (samples >= FORMAT_SAMPLES_LIMIT)
                bad = "it holds more than " + std::to_string(FORMAT_SAMPLES_LIMIT) + " samples";
            else if (samples < slots)
                counts[samples] = static_cast<std::uint16_t>(value);
            samples++;
        }
        if (f.line_end)
            break;
        if (!next_field(r, &f)) {
            f.newline = false;
            break;
        }
    }
    // A line that ends with ";" has an empty last field, which is no sample.
    if (empty_last && fields > fixed)
        fields--;
    if (bad.empty()) {
        if (r->csv_samples_column < 0 && fields != fixed) {
            bad = "it holds " + std::to_string(fields) + " fields where the header names " + std::to_string(fixed);
        } else if (r->csv_samples_column >= 0 && fields < fixed) {
            bad = "it holds " + std::to_string(fields) + " fields, fewer than the " + std::to_string(fixed) +
                  " before the samples";
        } else if (r->csv_samples_column >= 0 && r->samples < 0) {
            // The first line too long to count ahead settles the samples.
            r->samples = static_cast<int>(samples);
            r->report.samples = r->samples;
        }
        if (bad.empty() && r->csv_samples_column >= 0 && samples != static_cast<std::uint64_t>(r->samples))
            bad = "it holds " + std::to_string(samples) + " samples where the file's lines hold " +
                  std::to_string(r->samples);
    }
    if (!bad.empty()) {
        if (!f.newline)
            r->report.cut_bytes += r->stream.offset - start;  // the file ends inside this line
        else
            note_bad_record(r, line, bad);
        return true;
    }
    r->report.records++;
    if (!channel_taken(r, static_cast<unsigned>(channel)))
        return true;
    out.channel = static_cast<std::uint16_t>(channel);
    if (r->content == PULSE_WAVEFORMS)
        put_waveform_counts(r, block, static_cast<std::uint32_t>(samples), out);
    else
        put_charges(r, block, out);
    return true;
}

}  // namespace

bool open_compass_csv(FormatReader* r)
{
    ByteStream* s = &r->stream;
    std::size_t have = stream_need(s, HEADER_LINE_MAX);
    if (have >= sizeof UTF8_MARK && std::memcmp(stream_bytes(*s), UTF8_MARK, sizeof UTF8_MARK) == 0) {
        stream_take(s, sizeof UTF8_MARK);
        have -= sizeof UTF8_MARK;
    }
    if (have == 0) {
        set_charges_shape(r);
        return true;
    }
    const unsigned char first = stream_bytes(*s)[0];
    const bool header = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (header && !read_header(r))
        return false;
    const long fields = first_line_fields(r);
    if (!header) {
        // CoMPASS's columns, with the samples when the lines go on past FLAGS.
        const int columns = fields >= 0 && fields <= CHARGE_COLUMNS ? CHARGE_COLUMNS : NAMED_COLUMNS;
        for (int c = 0; c < columns; c++)
            r->csv_columns[r->csv_column_count++] = DEFAULT_COLUMNS[c];
        if (columns == NAMED_COLUMNS)
            r->csv_samples_column = NAMED_COLUMNS - 1;
        r->report.reading = "no header line: read with CoMPASS's columns " + column_list(*r) + ".";
    }
    r->report.has_time = has_column(*r, COLUMN_TIMETAG);
    const bool charges = has_column(*r, COLUMN_ENERGY) && has_column(*r, COLUMN_ENERGYSHORT);
    long n = 0;
    if (r->csv_samples_column >= 0)
        n = fields < 0 ? -1 : std::max(0L, fields - r->csv_samples_column);
    if (n > static_cast<long>(FORMAT_SAMPLES_LIMIT)) {
        note_unreadable(r, "holds " + std::to_string(n) + " samples on its first line, more than " +
                               std::to_string(FORMAT_SAMPLES_LIMIT) + "; not read.");
        return false;
    }
    if (n != 0) {
        // More samples than the buffer holds on one line: far beyond a
        // pulse's slots; the first line read settles how many.
        set_waveform_shape(r, n < 0 ? FORMAT_SAMPLES_LIMIT : static_cast<std::uint32_t>(n));
        if (n < 0)
            r->samples = -1;
    } else if (charges) {
        set_charges_shape(r);
    } else if (fields == 0) {
        set_waveform_shape(r, 0);  // no data line at all
    } else {
        note_unreadable(r, std::string("holds ") +
                               (r->csv_samples_column >= 0 ? "lines without samples" : "no SAMPLES column") +
                               " and not both ENERGY and ENERGYSHORT: no pulse shape can be measured; not read.");
        return false;
    }
    return true;
}

int read_compass_csv(FormatReader* r, PulseBlock* block)
{
    const int before = block->pulses;
    while (block->pulses < block->capacity && read_line(r, block)) {
    }
    return block->pulses - before;
}
