// The messages, the progress line and the summary of a whole measurement.
// Reads and writes no AppState field.
#include "batch/measurement_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "core/format.h"

namespace {

// Decimal megabytes: the progress line divides bytes by a million, so 3,000,000 bytes in 2 s shows
// as 1.5 MB/s.
constexpr double BYTES_PER_MB = 1e6;
// Converts the accumulator's span_ms to seconds: a span of 2500 ms gives 2.500 s.
constexpr double MS_PER_SECOND = 1000.0;

// The rate and the time left wait for half a second of reading: before that
// they mean little.
constexpr double STEADY_SECONDS = 0.5;

// Room for a gap's text beyond the folder's name.
constexpr std::size_t GAP_TEXT_ROOM = 2 * RECORD_NAME_ROOM;

// The width of the longest progress line: a clear writes that many blanks.
constexpr int PROGRESS_WIDTH = 72;

// Only on Unix and Apple builds is stderr tested with isatty. Everywhere else this returns false,
// so the progress line is never enabled there.
bool stderr_is_terminal()
{
#if defined(__unix__) || defined(__APPLE__)
    return isatty(STDERR_FILENO) == 1;
#else
    return false;
#endif
}

// The sample lines a complete file should hold: for example, 4 samples per segment times 3
// segments gives 12. Fewer counts as short, and more are dropped.
int sample_lines_room(const RecordLayout& layout)
{
    return layout.samples_per_segment * layout.segments_per_file;
}

}  // namespace

// Mirrors the tests in report_record_file. The last clause holds only when some samples were
// placed and every one lacked a number; the samples_placed > 0 test keeps an empty file from
// matching on 0 == 0.
bool record_file_has_news(const RecordLayout& layout, const RecordFileResult& r)
{
    return !r.opened || r.read_error || r.dropped > 0 || r.bytes == 0 || r.binary_bytes > 0 ||
           r.samples_placed < sample_lines_room(layout) || r.truncated > 0 ||
           (r.samples_placed > 0 && r.numberless == static_cast<std::uint64_t>(r.samples_placed));
}

void report_record_file(const char* path, const RecordLayout& layout, const RecordFileResult& r, int pulses)
{
    // A file that was not opened gets this one line and nothing else. A folder is named as such
    // instead of the errno text.
    if (!r.opened) {
        console_error("%s: can't open the file (%s); skipped.\n", path,
                      r.directory ? "a folder" : std::strerror(r.open_errno));
        return;
    }
    if (r.read_error)
        console_error("Warning: reading %s failed; the rest of the file was skipped.\n", path);
    const int room = sample_lines_room(layout);
    if (r.dropped > 0)
        console_error("Warning: %s holds %" PRIu64 " sample lines beyond the %d that fill its %d pulses;"
                      " they were dropped.\n",
                      path, r.dropped, room, layout.segments_per_file);
    // At most one of empty, not text or short is reported, in that order. An empty file is also
    // short, but it gets only the empty line.
    if (r.bytes == 0)
        console_error("Warning: %s is empty; it holds no pulses.\n", path);
    else if (r.binary_bytes > 0)
        console_error("Warning: %s holds %" PRIu64 " bytes that are not text; read as far as it goes"
                      " (%d pulses).\n", path, r.binary_bytes, pulses);
    else if (r.samples_placed < room)
        console_error("Warning: %s holds only %d of %d sample lines; read as far as it goes (%d pulses).\n",
                      path, r.samples_placed, room, pulses);
    // Per-line warnings are left out for a file with non-text bytes.
    if (r.binary_bytes == 0)
        warn_about_sample_lines(path, r);
}

void report_missing_records(const char* dir, int channel, const RecordGap& gap)
{
    // The buffer's size is the folder name's length plus a fixed room, and record_gap_text is
    // given that size as its bound.
    std::vector<char> text(std::strlen(dir) + GAP_TEXT_ROOM);
    record_gap_text(text.data(), text.size(), dir, channel, gap.from, gap.to);
    if (gap.from == gap.to)
        console_error("%s is missing; skipped.\n", text.data());
    else
        console_error("%s are missing (%d files); skipped.\n", text.data(), gap.to - gap.from + 1);
}

void print_measurement_summary(const Accumulator& t, const MeasurementReport& r, double charge_units_per_volt)
{
    console_print("Files read: %d of %d present (%d missing)\n", r.files_read, r.files_listed, r.files_missing);
    // Bad pulses are counted among the pulses kept. With 1000 pulses of which 40 are flagged, the
    // line ends "of the 960 kept".
    if (t.flagged > 0)  // the bad pulses are those of the pulses kept in the sums
        console_print("Pulses: %" PRIu64 ", bad pulses: %" PRIu64 " of the %" PRIu64 " kept\n", t.pulses, t.bad,
                      t.pulses - t.flagged);
    else
        console_print("Pulses: %" PRIu64 ", bad pulses: %" PRIu64 "\n", t.pulses, t.bad);
    // The largest value is printed only when some pulse was kept. A positive factor scales it into
    // charge units; otherwise it is shown in volts.
    if (t.pulses > t.flagged && charge_units_per_volt > 0.0)  // charges: the largest qlong counted
        console_print("Largest qlong: %.6g ADC charge units\n", static_cast<double>(t.largest) * charge_units_per_volt);
    else if (t.pulses > t.flagged)  // the largest maximum of the pulses counted
        console_print("Largest maximum: %f V\n", static_cast<double>(t.largest));
    const double seconds = static_cast<double>(t.span_ms) / MS_PER_SECOND;
    console_print("Measuring time: %.3f s (from the time stamps)\n", seconds);
    // The rate is skipped for a zero span, which would otherwise divide by zero.
    if (seconds > 0.0)
        console_print("Pulses per second of the measurement: %.1f\n", static_cast<double>(t.pulses) / seconds);
}

void print_channel_counts(const MeasurementReport& r)
{
    // A single channel, or none, prints nothing.
    if (r.channels.size() < 2)
        return;
    console_print("Channels: %zu (--channel N takes one)\n", r.channels.size());
    for (const auto& [channel, pulses] : r.channels)
        console_print("  channel %d: %" PRIu64 " pulses\n", channel, pulses);
}

void progress_start(ProgressLine* line, bool wanted)
{
    line->enabled = wanted && stderr_is_terminal();
    line->shown = false;
    line->start = std::chrono::steady_clock::now();
    // Setting last_shown one interval before start lets the first tick pass the interval test at
    // once.
    line->last_shown = line->start - PROGRESS_INTERVAL;
}

void progress_tick(ProgressLine* line, int done, int count, std::uint64_t pulses, std::uint64_t bytes)
{
    if (!line->enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - line->last_shown < PROGRESS_INTERVAL)
        return;
    const double seconds = std::chrono::duration<double>(now - line->start).count();
    // For the first half second, or before any file is done, the line shows no rate or time left.
    // The done == 0 test also keeps the time-left estimate from dividing by zero.
    if (seconds < STEADY_SECONDS || done == 0) {
        // The trailing blanks cover characters left over from a longer earlier line, since \r only
        // returns to the start of the line.
        std::fprintf(stderr, "\r%d of %d files, %" PRIu64 " pulses   ", done, count, pulses);
    } else {
        const double mb_per_s = static_cast<double>(bytes) / BYTES_PER_MB / seconds;
        // A linear estimate: 10 s spent on 4 of 20 files gives 10 * 16 / 4 = 40 s left.
        const double left = seconds * (count - done) / done;
        std::fprintf(stderr, "\r%d of %d files, %" PRIu64 " pulses, %.1f MB/s, %.0f s left   ", done, count, pulses,
                     mb_per_s, left);
    }
    std::fflush(stderr);
    line->last_shown = now;
    line->shown = true;
}

void progress_clear(ProgressLine* line)
{
    if (!line->shown)
        return;
    // Blanks the full progress width, then returns to column 0 so the next message starts clean.
    std::fprintf(stderr, "\r%*s\r", PROGRESS_WIDTH, "");
    std::fflush(stderr);
    // Resetting shown makes a second clear write nothing.
    line->shown = false;
}
