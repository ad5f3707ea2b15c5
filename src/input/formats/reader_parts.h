// Pieces the format readers share: little-endian loads, putting a waveform
// or a pair of charges into the block, noting what was wrong, telling a line
// of text among binary records and finding the records again after damage.
// Only the readers in src/input/formats include this. No AppState field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/formats/formats.h"

// ---- Little-endian fields at any address --------------------------------

inline std::uint16_t load_u16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load_u64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(load_u32(p)) | (static_cast<std::uint64_t>(load_u32(p + 4)) << 32);
}

// ---- Each format's reader -----------------------------------------------
// open_*: reads the file's header (and settles what it leaves open), sets
// samples, slots, content and the report's reading; false when nothing can
// be read (report.unreadable and problem set). read_*: fills the block from
// the stream until it is full or the file ends; returns the pulses put.

bool open_compass_bin(FormatReader* reader);
int read_compass_bin(FormatReader* reader, PulseBlock* block);
bool open_compass_csv(FormatReader* reader);
int read_compass_csv(FormatReader* reader, PulseBlock* block);
bool open_wavedump(FormatReader* reader);
int read_wavedump(FormatReader* reader, PulseBlock* block);
bool open_wavedump_ascii(FormatReader* reader);
int read_wavedump_ascii(FormatReader* reader, PulseBlock* block);
bool open_abcd_adw(FormatReader* reader);
int read_abcd_adw(FormatReader* reader, PulseBlock* block);
bool open_abcd_ade(FormatReader* reader);
int read_abcd_ade(FormatReader* reader, PulseBlock* block);

// Content checks for detection: whether the first n bytes of a file of
// file_size bytes (UINT64_MAX unknown) read as the format's records.
// compass_bin_fits also says whether the header carries CoMPASS's mark.
bool compass_bin_fits(const unsigned char* p, std::size_t n, std::uint64_t file_size, bool* marked);
bool wavedump_fits(const unsigned char* p, std::size_t n, std::uint64_t file_size);
bool abcd_adw_fits(const unsigned char* p, std::size_t n, std::uint64_t file_size);

// ---- Filling the block ----------------------------------------------------

// What a record says of its pulse, besides the samples.
struct PulseFields {
    std::uint64_t time_ps = 0;
    std::uint16_t channel = 0;
    std::uint32_t digitizer_flags = 0;
    float charge_short = 0.0f;
    float charge_long = 0.0f;
};

// The slots a waveform of n samples takes: 100 up to 100 samples (the
// record import's pulse), n up to PULSE_SLOTS_MAX, PULSE_SLOTS_MAX beyond.
int slots_for_samples(std::uint32_t n);

// Settles samples, slots and content for waveforms of n samples (n >= 1).
void set_waveform_shape(FormatReader* reader, std::uint32_t n);
// ... or for charges without waveforms.
void set_charges_shape(FormatReader* reader);

// The next record's number in the file (from 1), and whether its channel is
// taken by the channel filter (records of other channels are counted).
std::uint64_t next_record(FormatReader* reader);
bool channel_taken(FormatReader* reader, unsigned channel);

// Puts a waveform of n counts into the block's next pulse: the first
// min(n, slots) counts, the rest counted as dropped. From little-endian
// bytes (at least 2 * min(n, slots) of them), or from reader->counts where a
// text reader has put them. The block must have room.
void put_waveform_bytes(FormatReader* reader, PulseBlock* block, const unsigned char* bytes, std::uint32_t n,
                        const PulseFields& fields);
void put_waveform_counts(FormatReader* reader, PulseBlock* block, std::uint32_t n, const PulseFields& fields);
// Puts a pulse of charges only.
void put_charges(FormatReader* reader, PulseBlock* block, const PulseFields& fields);

// A time stamp of `counts` of the reader's tick in picoseconds; one beyond
// 2^64 ps is kept at the largest value and counted.
std::uint64_t stamp_to_ps(FormatReader* reader, std::uint64_t counts);

// wavedump's trigger time tag in picoseconds: its low 31 bits count the
// tick; bit 31 (a roll-over flag in some firmware) is left out, and a tag
// below the one before counts one roll-over of the 31 bits. Every event of
// the file goes through it in file order, whatever its channel.
std::uint64_t unwrap_trigger_tag(FormatReader* reader, std::uint32_t tag);

// ---- Text lines -------------------------------------------------------------

// The next line of a text file, its "\n" and a "\r" before it left out,
// when it has at most `max` bytes (max < the buffer); counts line_number.
// A longer line is passed over whole and gives *too_long. Returns false at
// the end of the file. *newline says whether the line ended with "\n" (not
// with the end of the file). The text is valid until the next read.
bool next_line(FormatReader* reader, std::size_t max, std::string_view* line, bool* too_long, bool* newline);

// An unsigned decimal (or, with hex allowed, "0x" hexadecimal) number
// filling the whole text but for spaces around it.
bool parse_unsigned(std::string_view text, std::uint64_t* value, bool hex_allowed);

// ---- Findings ---------------------------------------------------------------

// Nothing (more) can be read: says why and ends the file.
void note_unreadable(FormatReader* reader, const std::string& why);
// A record that could not be read as written, skipped; `where` is its line
// number (text) or byte offset (binary).
void note_bad_record(FormatReader* reader, std::uint64_t where, const std::string& what);
// Bytes between records that hold none, passed over.
void note_skipped(FormatReader* reader, std::uint64_t offset, std::uint64_t bytes, bool text_line);
// The last record is cut short: the rest of the file is passed over.
void note_cut(FormatReader* reader);

// ---- Binary records after damage -----------------------------------------

// A line of text has at least this many printable bytes before its "\n":
// shorter runs turn up in binary records by chance.
constexpr std::size_t TEXT_LINE_MIN = 8;
constexpr std::size_t TEXT_LINE_MAX = 4096;

// The length (its "\n" included) of a line of text starting at p, among the
// n bytes there; 0 when none starts there.
std::size_t text_line_length(const unsigned char* p, std::size_t n);

// Whether the record whose first record_head bytes are at p is one of the
// file's.
using RecordCheck = bool (*)(const FormatReader& reader, const unsigned char* p);

// The record at the stream's position failed `check`: passes the text lines
// there, or else the bytes up to the next place where the records pass it
// again (a few in a row, or to the end of the file), and notes what was
// passed. Returns false when no record is left (the rest was passed over).
bool find_next_record(FormatReader* reader, RecordCheck check);

// How one format's records of record_size bytes are read by read_records.
// A record's first record_head bytes are looked at by `check` (null: every
// record is taken as it is) and `own_size` (null: none); decode gets its
// first record_take bytes in one piece.
using RecordDecode = void (*)(FormatReader* reader, PulseBlock* block, const unsigned char* p);
using RecordSize = std::uint64_t (*)(const FormatReader& reader, const unsigned char* p);
struct RecordKind {
    RecordCheck check;        // whether a record is one of the file's
    RecordSize own_size;      // a record that fails `check` but is whole with another sample count: its size, else 0
    RecordDecode decode;      // puts the record's pulse (if its channel is taken)
    bool text_lines_between;  // a line of text where a record should start is passed over (records without a check)
};

// Reads records, calling kind.decode for each whole one, until the block is
// full or the file ends. A record cut by the end of the file gives no pulse
// and is noted; one of another sample count, followed by a record, is left
// out and counted; anything else that fails the check is passed over by
// find_next_record. Returns the pulses put.
int read_records(FormatReader* reader, PulseBlock* block, const RecordKind& kind);
