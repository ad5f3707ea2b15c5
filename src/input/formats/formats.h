// Readers of the digitizers' own files: CAEN CoMPASS (binary v2 and CSV),
// CAEN wavedump (binary and its text output) and ABCD (waveforms and PSD
// events). A reader turns a file into format-neutral PulseBlocks
// (core/pulse_block.h), one chunk at a time, through one fixed read buffer:
// its memory is the same for a 2 GB file as for a 20 MB one. Raw ADC counts
// become positive-going volts on their baseline (input/formats/adc.h); a
// waveform of up to 100 samples fills the record import's 100 slots as a
// record segment does (zero-padded, then the same three-point smoothing),
// longer ones up to PULSE_SLOTS_MAX are measured at their length. Charges
// without waveforms fill charge_short and charge_long instead.
//
// Use: format_reader_init once per thread, then for each file
// format_open_path (or format_open_memory), allocate a block of
// format_slots() slots, call format_read until it returns 0, look at
// format_report and call format_close. Every problem of a file ends in its
// report, never in a crash, a huge allocation or a made-up pulse.
//
// Reads and writes no AppState field; a FormatReader belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/pulse_block.h"
#include "input/formats/adc.h"
#include "input/formats/byte_stream.h"

// ---- The formats --------------------------------------------------------

enum FormatId : std::uint8_t {
    FORMAT_UNKNOWN,         // not (yet) known: "auto" before detection
    FORMAT_AWD,             // the DC440 text records, read by input/digitizer_import.h
    FORMAT_COMPASS_BIN,
    FORMAT_COMPASS_CSV,
    FORMAT_WAVEDUMP,
    FORMAT_WAVEDUMP_ASCII,
    FORMAT_ABCD_ADW,
    FORMAT_ABCD_ADE,
};
constexpr int FORMAT_COUNT = 8;

struct FormatInfo {
    FormatId id;
    const char* name;        // as --format takes it
    const char* extension;   // the extension its files carry (matched in any case), "" for none
    const char* holds;       // what its files hold, for help and messages
    bool waveforms;          // its files may hold waveforms
    bool charges;            // its files may hold charges without waveforms
};

// The table, in FormatId order.
const FormatInfo& format_info(FormatId id);

// The format of a --format name ("compass-bin"), FORMAT_UNKNOWN for "auto"
// and for any other text; *known says whether the name was one of them.
FormatId format_by_name(std::string_view name, bool* known);

// The names --format takes, "auto" first, separated by ", ".
std::string format_names();

// ---- Settings -----------------------------------------------------------

constexpr int FORMAT_ALL_CHANNELS = -1;
// No waveform holds more samples than this: a larger count is damage.
constexpr std::uint32_t FORMAT_SAMPLES_LIMIT = 1048576;

// Picoseconds per count of the formats' time stamps, where the settings
// give none: CoMPASS writes ps; wavedump's trigger time tag counts CAEN's
// 125 MHz clock; ABCD counts the digitizer's clock, which its files do not
// give: 1 ns is taken, and the report's time_note says so.
constexpr std::uint64_t COMPASS_TICK_PS = 1;
constexpr std::uint64_t WAVEDUMP_TICK_PS = 8000;
constexpr std::uint64_t ABCD_TICK_PS = 1000;

struct FormatSettings {
    AdcSettings adc;
    int channel = FORMAT_ALL_CHANNELS;  // one channel (0..65535), or every channel
    // wavedump binary files written without event headers: the samples of
    // each event (1..FORMAT_SAMPLES_LIMIT); 0 when the file has headers.
    int headerless_samples = 0;
    // Picoseconds per count of the file's time stamps; 0 takes the
    // format's own (the *_TICK_PS above).
    std::uint64_t tick_ps = 0;
};

// Null when the settings are usable, otherwise what is wrong with them.
const char* format_settings_problem(const FormatSettings& settings);

// ---- Detection ----------------------------------------------------------

// Bytes from the start of a file that detection looks at.
constexpr std::size_t FORMAT_DETECT_BYTES = 1 << 16;

struct FormatDetection {
    FormatId id;           // FORMAT_UNKNOWN when the file fits no format, or more than one
    std::string message;   // why, when unknown; or a note (a name and content that disagree)
};

// Detects a file's format by its name's extension and its first bytes
// (`head`, `head_size` of them, at most FORMAT_DETECT_BYTES are looked at)
// and its size (UINT64_MAX when unknown). A content that fits exactly one
// format wins; the extension decides between formats the content cannot
// tell apart (abcd-ade has no mark of its own); a file that fits none, or
// several that its name does not decide between, gets FORMAT_UNKNOWN and a
// message saying so. `name` may be a path.
FormatDetection detect_format(const char* name, const unsigned char* head, std::size_t head_size,
                              std::uint64_t file_size);

// The same on a file: reads its first bytes. An unreadable file gives
// FORMAT_UNKNOWN and the reason.
FormatDetection detect_format_path(const char* path);

// ---- The report of one file ---------------------------------------------

constexpr std::size_t FORMAT_TEXT_MAX = 200;

struct FormatReport {
    // What was read.
    FormatId format = FORMAT_UNKNOWN;
    PulseContent content = PULSE_WAVEFORMS;
    bool has_time = false;
    int samples = 0;                 // samples per waveform in the file (N), 0 for charges
    int slots = 0;                   // sample slots per pulse of its blocks
    std::uint64_t bytes = 0;         // bytes of the file passed (read, skipped or cut)
    std::uint64_t records = 0;       // hits, events or lines read whole
    std::uint64_t pulses = 0;        // pulses put into blocks
    std::uint64_t other_channels = 0;  // records of other channels, left out by the channel filter
    std::string reading;             // how the file was read where its format leaves a choice
    std::string time_note;           // the unit taken for its time stamps where the file does not say

    // What was wrong.
    bool unreadable = false;         // nothing (more) could be read: `problem` says why
    std::string problem;
    bool read_error = false;         // a read of the file failed; what came before is kept
    std::uint64_t cut_bytes = 0;     // the last record is cut short: these bytes at the end are not read
    std::uint64_t skipped_bytes = 0; // bytes between records that hold none (damage, text), passed over
    std::uint64_t skipped_regions = 0;
    std::uint64_t first_skip_offset = 0;
    std::uint64_t text_lines = 0;    // of the skipped regions, lines of text among binary records
    std::uint64_t bad_records = 0;   // records (lines, events) that could not be read as written, skipped
    std::uint64_t first_bad_record = 0;  // its line number (text) or byte offset (binary)
    std::string first_bad_what;      // what was wrong with the first of them
    std::uint64_t other_length = 0;  // records with another sample count than the file's, skipped
    std::uint64_t long_waveforms = 0;    // waveforms longer than PULSE_SLOTS_MAX: measured on their first slots
    std::uint64_t samples_dropped = 0;   // the samples they had beyond
    std::uint64_t short_baseline = 0;    // waveforms shorter than the auto baseline's samples
    std::uint64_t above_full_scale = 0;  // samples above the ADC's full scale (wrong --adc-bits?)
    std::uint64_t time_overflow = 0;     // time stamps beyond 2^64 ps after the tick: kept at the largest
    std::uint64_t numbers_capped = 0;    // records beyond the block's pulse numbers (2^31 - 1): numbered as the last
};

// One line per finding, each naming the file (`name`) and saying what was
// done ("Warning: run.BIN ends inside a hit: its last 17 bytes are not
// read; the 120 whole hits before are kept."), and notes on how it was read.
// Empty for a file read whole without remark.
std::vector<std::string> format_report_lines(const FormatReport& report, const char* name);

// ---- Reading ------------------------------------------------------------

// The read buffer: 4 MiB, big reads and room for any hit of up to
// PULSE_SLOTS_MAX samples with the parts that follow, many times over.
constexpr std::size_t FORMAT_READ_BUFFER = std::size_t{1} << 22;

// One reader: its buffers (allocated once by format_reader_init) and the
// state of the file it has open. Callers use the functions below; the
// fields are the readers' own.
struct FormatReader {
    // Set once.
    // FORMAT_READ_BUFFER bytes, left uninitialised: the stream reads only
    // what it filled, and a pass over small files touches a few of its
    // pages instead of zeroing all 4 MiB.
    std::unique_ptr<char[]> buffer;
    std::vector<std::uint16_t> counts;     // one waveform's counts, PULSE_SLOTS_MAX

    // The open file.
    FormatId id = FORMAT_UNKNOWN;
    FormatSettings settings;
    std::FILE* file = nullptr;             // opened by format_open_path, else null
    ByteStream stream{};
    std::uint64_t file_size = UINT64_MAX;  // UINT64_MAX when unknown (a pipe)
    std::uint64_t tick_ps = 1;             // the settings' or the format's own
    bool open = false;
    bool ended = false;                    // nothing more to read
    FormatReport report;

    // What the format's header said, settled at open.
    int samples = 0;                       // N of the file's waveforms
    int slots = 1;                         // of the blocks' pulses
    PulseContent content = PULSE_WAVEFORMS;
    std::uint64_t record_size = 0;         // bytes per record where they are all alike
    std::size_t record_head = 0;           // bytes of a record its check looks at
    std::size_t record_take = 0;           // bytes of a record its decoding looks at
    std::uint64_t record_number = 0;       // records met so far (the next one's number - 1)

    // CoMPASS binary: which optional fields each hit has.
    bool has_energy = false;
    bool has_energy_short = false;
    bool has_waveform = false;
    int calibrated_bytes = 0;              // 8 when a calibrated energy is present
    int hit_fixed = 0;                     // bytes of a hit before its samples
    int extra_traces = 0;                  // abcd-adw: M gate traces per waveform

    // Text formats: the columns of a CoMPASS CSV file, the line number.
    int csv_columns[16] = {};
    int csv_column_count = 0;
    int csv_samples_column = -1;           // the first sample's field, -1 for none
    std::uint64_t line_number = 0;

    // wavedump's text: the event being read.
    bool event_open = false;               // its "Record Length" line was read, not all its samples yet
    bool event_skipping = false;           // a damaged event's lines are being passed over
    std::uint32_t event_n = 0;             // its samples
    std::uint32_t event_got = 0;           // its sample lines read so far
    std::uint64_t event_line = 0;          // the line of its "Record Length"
    std::uint64_t event_offset = 0;        // the byte where it starts
    std::uint32_t event_channel = 0;
    std::uint32_t event_tag = 0;

    // wavedump's trigger time tag: roll-overs so far and the last tag.
    std::uint64_t tag_rollovers = 0;
    std::uint32_t last_tag = 0;
    bool tag_seen = false;
};

// Allocates the reader's buffers. Returns false when they cannot be had.
bool format_reader_init(FormatReader* reader);

// Opens a file (or bytes in memory, `name` for the messages) in the given
// format (FORMAT_UNKNOWN: detect it). Reads what the format's header says
// and settles what is left to settle. Returns false when nothing of the
// file can be read: the report says why (format_report). The settings must
// pass format_settings_problem. FORMAT_AWD is refused here (its reader is
// the record import's).
bool format_open_path(FormatReader* reader, const char* path, FormatId id, const FormatSettings& settings);
bool format_open_memory(FormatReader* reader, const char* data, std::size_t size, const char* name, FormatId id,
                        const FormatSettings& settings);

// Sample slots per pulse the open file's blocks need (1 for charges).
int format_slots(const FormatReader& reader);

// Fills `block` (allocated with format_slots() slots) with the file's next
// pulses, up to its capacity: samples (smoothed unless the settings say
// not), raw, time_ps, channel, digitizer_flags, pulse_in_file and the
// charges; flags are cleared. Returns the pulses put, 0 at the end of the
// file (or for a block of other slots). A chunk never ends inside a record.
int format_read(FormatReader* reader, PulseBlock* block);

// What has been read of the open (or last) file so far, and what was wrong.
const FormatReport& format_report(const FormatReader& reader);

// Closes the file opened by format_open_path. The report stays.
void format_close(FormatReader* reader);
