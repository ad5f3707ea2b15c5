// The digitizer's text record files (DC440, ".awd"), one file at a time:
// the layout of their pulses, what a file hands to the next, what reading
// it found, and the smoothing every reader of them applies. The readers and
// the smoothing touch no global state and print nothing: they write only the
// buffers they are given, so callers may run them on several threads at
// once. warn_about_sample_lines prints on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/app_state.h"

// The record layout: every `samples_per_segment` sample lines of a file make
// one pulse, in slots 0.. of its `slots_per_pulse`; a file has room for
// `segments_per_file` pulses. The window program uses the defaults.
struct RecordLayout {
    int samples_per_segment = SAMPLES_PER_SEGMENT;
    int segments_per_file = PULSES_PER_FILE;
    int slots_per_pulse = SAMPLES_PER_PULSE;
};

// The largest number of sample slots a pulse may have.
constexpr int RECORD_SLOTS_MAX = 1024;

// The digitizer's sample interval: the DC440 samples at 400 MS/s.
constexpr double RECORD_NS_PER_SAMPLE = 2.5;

// True when 1 <= samples_per_segment <= slots_per_pulse <= RECORD_SLOTS_MAX
// and 1 <= segments_per_file <= 1,000,000.
bool record_layout_valid(const RecordLayout& layout);

// What one file hands to the next, in file order: a sample line without a
// number repeats the last number read, and a time-stamp line without a
// number keeps the stamp number read before it, also from earlier files.
struct RecordCarry {
    float sample_value = 0.0f;     // the last number read from a sample line
    std::uint64_t stamp_high = 0;  // the two numbers of the latest stamp line
    std::uint64_t stamp_low = 0;
    std::uint64_t last_stamp = 0;  // time value of the latest stamp
};

// What reading one file found. A reader that reads files out of order fixes
// up, in file order, what depended on the carry going in:
// `leading_repeats` slots got the carried sample value, and when
// `stamps_used_carry` is set the file's stamps did too (read it again with
// the right carry).
struct RecordFileResult {
    bool opened = false;             // false: missing, a directory, or the layout or buffer refused
    bool directory = false;          // not opened because the path is a directory
    int open_errno = 0;              // not opened: errno of the failed open (0 when unknown)
    bool read_error = false;         // a read error ended the file early
    std::uint64_t bytes = 0;         // bytes read
    int samples_placed = 0;          // sample lines placed, 0..samples_per_segment * segments_per_file
    std::uint64_t dropped = 0;       // sample lines beyond the file's room, not placed
    std::uint64_t numberless = 0;    // placed sample lines without a number (they repeat the value before)
    std::uint64_t truncated = 0;     // placed sample lines with text after their number ("0,5" reads as 0)
    int leading_repeats = 0;         // placed lines before the file's first number: they hold the carried value
    std::uint64_t binary_bytes = 0;  // zero bytes and control characters other than white space
    bool stamp_seen = false;         // the file gave a time stamp: only then its span counts
    bool stamps_used_carry = false;  // a stamp took a number from the carry
    std::uint64_t first_stamp = 0;   // time value of the first stamp after the file's latest section line
    std::uint64_t last_stamp = 0;    // time value of the file's latest stamp
    int stamp_99_count = 0;          // times the 99th stamp after a section line was read
    std::uint64_t stamp_99_last = 0; // the latest stamp at the latest of those
};

// Called at each 99th stamp after a section line with the stamp's time value
// (file 200 prints "Last" and "Cas mereni" there).
using Stamp99Callback = void (*)(void* context, std::uint64_t last_stamp);

// Reads one record file: the bytes of `file` (from its position to the end),
// of the file at `path`, or of [data, data + size). The sample lines go,
// sign inverted, to `pulses` (pulse k / samples_per_segment, slot
// k % samples_per_segment, each pulse `slots_per_pulse` floats apart); slots
// no line reaches keep their values. `pulses` must hold `capacity` >=
// segments_per_file * slots_per_pulse floats, else nothing is read.
// `carry` is read and updated. `on_stamp_99` may be null.
//
// Each file is read as the digitizer's line pieces of at most 149 bytes
// (a longer line arrives as several pieces, each taken on its own). A piece
// starting with "#" or a space is a header line: the 99 header lines after a
// section line ("#?Se...") are time stamps "high,low" of a picosecond
// counter. Every other piece is a sample line; a line without a number
// repeats the previous value, and lines beyond the file's room are dropped.
// A zero byte ends the text of its line. A path that is a directory counts
// as a file that cannot be opened.
//
// read_record_bytes and read_record_path_stamped also tell which pulses hold
// values that are not the digitizer's: `damaged` (null, or room for
// segments_per_file values) gets 1 for each segment whose lines (from the
// line after the last sample line of the segment before to its own last)
// held binary bytes (as binary_bytes counts them), a sample line without a
// number (it repeats the value before) or with text after its number, or a
// line longer than a piece (read as several), or that the file ended before
// filling; 0 for the others.
RecordFileResult read_record_file(std::FILE* file, const RecordLayout& layout, float* pulses,
                                  std::size_t capacity, RecordCarry* carry,
                                  Stamp99Callback on_stamp_99 = nullptr, void* context = nullptr);
RecordFileResult read_record_path(const char* path, const RecordLayout& layout, float* pulses,
                                  std::size_t capacity, RecordCarry* carry,
                                  Stamp99Callback on_stamp_99 = nullptr, void* context = nullptr);
RecordFileResult read_record_bytes(const char* data, std::size_t size, const RecordLayout& layout,
                                   float* pulses, std::size_t capacity, RecordCarry* carry,
                                   Stamp99Callback on_stamp_99 = nullptr, void* context = nullptr,
                                   std::uint8_t* damaged = nullptr);

// Time stamps read after a section line: places 1..99.
constexpr int RECORD_STAMPS = 99;

// Time values count picoseconds; a span divided by 10^9 is in milliseconds.
constexpr std::uint64_t PICOSECONDS_PER_MS = 1000000000;

// As read_record_path; `stamps` (null, or room for RECORD_STAMPS values)
// gets the time value of the stamp at each place 1..99 after the file's
// latest section line in stamps[place - 1], and 0 at places no stamp reached.
RecordFileResult read_record_path_stamped(const char* path, const RecordLayout& layout, float* pulses,
                                          std::size_t capacity, RecordCarry* carry, std::uint64_t* stamps,
                                          Stamp99Callback on_stamp_99 = nullptr, void* context = nullptr,
                                          std::uint8_t* damaged = nullptr);

// The span of a file in milliseconds, wrapping in 64 bits; 0 when the file
// gave no time stamp (its first and last stamps would be another file's).
std::uint64_t record_span_ms(const RecordFileResult& result);

// The warnings about sample lines that were read, but not as written: a
// file whose sample lines hold no number at all, and lines with text after
// their number (a decimal comma). One stderr line each, naming the file.
void warn_about_sample_lines(const char* name, const RecordFileResult& result);

// Slots 2 .. slots_per_pulse - 3 of each of the `pulse_count` pulses become
// the mean of the three unsmoothed values around them, summed and divided in
// double precision and rounded once; the two slots at each end keep theirs.
// Slots per pulse beyond 1..RECORD_SLOTS_MAX leave the pulses as they are.
void smooth_pulses(float* pulses, int pulse_count, int slots_per_pulse);

// The same smoothing from `raw` into `out` (another buffer of the same
// size): the pulses as measured beside the pulses as read. Slots per pulse
// beyond 1..RECORD_SLOTS_MAX leave `out` as it is.
void smooth_pulses_into(const float* raw, float* out, int pulse_count, int slots_per_pulse);
