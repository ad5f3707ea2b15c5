// The record source: one DC440 record file of a measurement read whole into
// the format-neutral PulseBlock (core/pulse_block.h), with a report of what
// was read and what was wrong. Its formats are the rows of a small table
// (name, extension, how to recognise the content, the reader) of files read
// whole, a block a file; the digitizers' own files, of any length, are read
// in chunks by input/formats/formats.h instead. It also holds the rule for
// files read out of order: what a file hands to the next (the carry) is put
// right in file order here, for every caller.
// Reads and writes no AppState field; any thread may read its own files
// into its own block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pulse_block.h"
#include "input/awd_reader.h"
#include "input/formats/adc.h"

// What reading one file gave beyond its pulses.
struct RecordReport {
    RecordFileResult file;   // what the reader found: opened, bytes, damage (input/awd_reader.h)
    int pulses;              // pulses the file reached, as the block holds them
    std::uint64_t span_ms;   // the file's span from its time stamps; 0 without stamps
};

// The files of one measurement: their format, layout and channel.
struct RecordSource;

// One format of the table.
struct RecordFormat {
    const char* name;         // as users name it, "awd"
    const char* description;  // what writes it, for messages and help
    const char* extension;    // the files' extension, ".awd"
    // True when a file's first bytes look like this format's.
    bool (*recognise)(const char* head, std::size_t size);
    // Reads the file at `path` into `block` (sized by allocate_source_block),
    // taking and updating `carry`; fills *report.
    void (*read)(const RecordSource& source, const char* path, RecordCarry* carry, PulseBlock* block,
                 RecordReport* report);
};

struct RecordSource {
    const RecordFormat* format;
    RecordLayout layout;  // pulses per file and their sample slots
    int channel;          // the channel the files hold, given to every pulse
    // The ADC's full scale in the pulses' volts, where the format gives it
    // (the DC440's input range); 0 when not known. A pulse reaching it is
    // flagged as saturated.
    float full_scale_volts = 0.0f;
    // The text records' baseline (--baseline auto|VOLTS): with
    // subtract_baseline each pulse's baseline (volts.baseline_auto,
    // baseline_counts in volts, baseline_samples) is taken off its samples
    // before the smoothing (input/formats/adc.h); without, the values are
    // measured as the files hold them. volts.smooth false skips the
    // smoothing.
    bool subtract_baseline = false;
    AdcSettings volts;
};

// The formats, and the one a name gives (null for an unknown name).
extern const RecordFormat RECORD_FORMATS[];
extern const int RECORD_FORMAT_COUNT;
const RecordFormat* find_record_format(const char* name);

// The format whose recogniser takes a file's first bytes, or null.
const RecordFormat* recognise_record_format(const char* head, std::size_t size);

// The source of the digitizer's text record files with this layout and channel.
RecordSource awd_record_source(const RecordLayout& layout, int channel);

// Sizes a block for the source's files: a file's pulses of the layout's
// slots. False (block empty) for a layout the reader refuses.
bool allocate_source_block(const RecordSource& source, PulseBlock* block);

// Reads one file into the block: block->pulses is the number of pulses the
// file reached (0 when it could not be opened), each with its samples as
// measured and as read, its time stamp, channel and number in the file, and
// as its flags PULSE_FLAG_UNREADABLE where the reader found the pulse's part
// of the file damaged, else 0.
// `carry` is what the file before handed on (RecordCarry{} before the
// first file), and becomes what this one hands on. A block not sized by
// allocate_source_block for this source is left empty, as is the report.
void read_record_block(const RecordSource& source, const char* path, RecordCarry* carry, PulseBlock* block,
                       RecordReport* report);

// Files read out of order, each with a carry that may not be the true one
// (a zero carry, or that of a run of files read ahead). In file order, with
// *carry the true carry before the file:
// - carry_used: the read took something from the carry it was given (sample
//   lines before the file's first number, or a number of a stamp), so its
//   pulses or stamps depend on the file before.
// - settle_carry: whether the read stands, because it was made with the true
//   carry (`read_with` equals *carry) or took nothing from it; *carry then
//   becomes the true carry after the file (what the file set itself, the
//   rest as it came in). False, *carry unchanged: read the file again with
//   *carry.
bool carry_used(const RecordFileResult& result);
bool settle_carry(const RecordFileResult& result, const RecordCarry& read_with, const RecordCarry& read_out,
                  RecordCarry* carry);
