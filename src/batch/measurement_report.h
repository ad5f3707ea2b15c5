// What a whole measurement tells its user: the files it met (missing, not
// opened, damaged), the progress line while it reads, and the summary.
// Messages go to stderr, in file order; the summary to stdout.
// Reads and writes no AppState field.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/accumulator.h"
#include "analysis/pulse_quality.h"
#include "input/awd_reader.h"
#include "input/record_folder.h"

// What a pass found beyond the sums.
struct MeasurementReport {
    int files_listed;     // record files present
    int files_read;       // of them, opened
    int files_missing;    // numbers below the highest without a file
    std::uint64_t bytes;  // bytes of the files read
    bool interrupted;     // Ctrl-C: the pass stopped early and its sums are incomplete
    QualityCounts quality;  // the pulses by quality flag (a pass that checks them)
    // The digitizers' own files: the pulses read of each channel, in
    // channel order (empty for the DC440 record files, one channel each).
    std::vector<std::pair<int, std::uint64_t>> channels;
};

// True when report_record_file has something to say about the file.
bool record_file_has_news(const RecordLayout& layout, const RecordFileResult& result);

// The lines about one file: not opened, a read error, lines dropped, empty,
// not text, short, lines without a number or with text after it. `pulses`
// is the number of pulses it reached.
void report_record_file(const char* path, const RecordLayout& layout, const RecordFileResult& result, int pulses);

// The line about numbers missing from a channel's files.
void report_missing_records(const char* dir, int channel, const RecordGap& gap);

// The summary: files read, pulses, bad pulses, the largest maximum, the
// measuring time and the rate of pulses in it. With charge_units_per_volt
// above 0 (charges without waveforms) the largest maximum is shown as the
// largest qlong in ADC charge units.
void print_measurement_summary(const Accumulator& sums, const MeasurementReport& report,
                               double charge_units_per_volt = 0.0);

// With pulses of several channels: how many, and each one's pulses read.
void print_channel_counts(const MeasurementReport& report);

// The progress line is rewritten at most this often.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);

// One line on stderr, rewritten while a pass reads: files done, pulses,
// MB/s and the time left. Only when stderr is a terminal.
struct ProgressLine {
    bool enabled;
    bool shown;  // a line stands on the terminal
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last_shown;
};

// Starts the clock; `wanted` false, or stderr not a terminal, shows nothing.
void progress_start(ProgressLine* line, bool wanted);

// Rewrites the line when PROGRESS_INTERVAL has passed since it was last.
void progress_tick(ProgressLine* line, int done, int count, std::uint64_t pulses, std::uint64_t bytes);

// Takes the line off the terminal, when one stands, before other lines.
void progress_clear(ProgressLine* line);
