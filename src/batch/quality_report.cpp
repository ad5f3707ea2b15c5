// Pulse quality in a whole measurement: each block's checks and counts,
// output/quality.csv, output/rejected.awd and the summary's lines.
// Reads and writes no AppState field.
#include "batch/quality_report.h"

#include <charconv>
#include <cinttypes>
#include <cstring>
#include <string>

#include "analysis/result_files.h"
#include "core/format.h"

namespace {

// Room for a row's numbers: a file number and seven counts of up to 20
// digits, their commas and the line end.
constexpr std::size_t QUALITY_ROW_NUMBERS_MAX = 11 + 7 * 21 + 2;

// The counts of a row after its name, in the header's order.
char* put_counts(char* p, char* end, const QualityCounts& c, bool keep_flagged)
{
    for (const long long value : {c.pulses, c.pileup, c.saturated, c.baseline, c.unreadable, c.flagged,
                                  quality_kept(c, keep_flagged)}) {
        *p++ = ',';
        p = std::to_chars(p, end, value).ptr;
    }
    *p++ = '\n';
    return p;
}

// A CSV field of any bytes: quoted, its quotes doubled, when it holds a
// comma, a quote or a line end.
std::string csv_field(const char* text)
{
    if (std::strpbrk(text, ",\"\r\n") == nullptr)
        return text;
    std::string field = "\"";
    for (const char* c = text; *c != '\0'; c++) {
        if (*c == '"')
            field += '"';
        field += *c;
    }
    return field + "\"";
}

}  // namespace

void check_block_quality(const RecordSource& source, PulseBlock* block, QualityCounts* counts)
{
    QualitySettings settings;
    settings.full_scale_volts = source.full_scale_volts;
    check_pulse_block(block, source.layout.samples_per_segment, settings);
    *counts = QualityCounts{};
    count_quality_flags(*block, counts);
}

long long quality_kept(const QualityCounts& counts, bool keep_flagged)
{
    return keep_flagged ? counts.pulses : counts.pulses - counts.flagged;
}

bool quality_table_open(QualityTable* table, const char* path, bool keep_flagged)
{
    table->keep_flagged = keep_flagged;
    table->total = QualityCounts{};
    table->open = text_file_open(&table->file, path);
    if (!table->open) {
        console_error("Can't open output file %s!\n", path);
        return false;
    }
    text_file_puts(&table->file, QUALITY_TABLE_HEADER);
    return true;
}

void quality_table_add(QualityTable* table, int number, const char* name, const QualityCounts& counts)
{
    add_quality_counts(counts, &table->total);
    if (!table->open)
        return;
    const std::string field = csv_field(name);
    // A name may be longer than the writer's buffer takes at once.
    char numbers[INT_TEXT_MAX + 2];
    char* p = put_int(numbers, number);
    *p++ = ',';
    text_file_put(&table->file, numbers, static_cast<std::size_t>(p - numbers));
    text_file_put(&table->file, field.data(), field.size());
    char* row = text_file_reserve(&table->file, QUALITY_ROW_NUMBERS_MAX);
    text_file_commit(&table->file, put_counts(row, row + QUALITY_ROW_NUMBERS_MAX, counts, table->keep_flagged));
}

bool quality_table_close(QualityTable* table, bool keep)
{
    if (!table->open)
        return false;
    table->open = false;
    if (!keep) {
        text_file_discard(&table->file);
        return false;
    }
    text_file_puts(&table->file, "total,");
    char* row = text_file_reserve(&table->file, QUALITY_ROW_NUMBERS_MAX);
    text_file_commit(&table->file,
                     put_counts(row, row + QUALITY_ROW_NUMBERS_MAX, table->total, table->keep_flagged));
    return text_file_close(&table->file);
}

void rejected_pulses_open(RejectedPulses* rejected, const char* path)
{
    rejected->pulses = 0;
    rejected->open = text_file_open(&rejected->file, path);
    if (!rejected->open)
        console_error("Can't open output file %s!\n", path);
}

void rejected_pulses_add(RejectedPulses* rejected, const float* samples, int count)
{
    rejected->pulses++;
    if (rejected->open)
        put_pulse_samples(&rejected->file, samples, count);
}

bool rejected_pulses_close(RejectedPulses* rejected, bool keep)
{
    if (!rejected->open)
        return false;
    rejected->open = false;
    if (!keep) {
        text_file_discard(&rejected->file);
        return false;
    }
    return text_file_close(&rejected->file);
}

void print_quality_summary(const QualityCounts& c, bool keep_flagged)
{
    console_print("Quality flags: pileup %lld, saturated %lld, baseline %lld, unreadable %lld\n", c.pileup,
                  c.saturated, c.baseline, c.unreadable);
    if (keep_flagged)
        console_print("Pulses flagged: %lld, kept: %lld (--keep-flagged: the flagged pulses are counted too)\n",
                      c.flagged, quality_kept(c, true));
    else
        console_print("Pulses flagged: %lld, kept: %lld (the flagged pulses are left out of the map, spectrum, FoM, "
                      "bands and separation)\n",
                      c.flagged, quality_kept(c, false));
}
