// Pulse quality in a whole measurement: the checks of each block of pulses
// as it is read (analysis/pulse_quality.h), the counts by flag of each file
// and of the run, the table output/quality.csv, the rejected pulses'
// file output/rejected.awd and the summary's lines. The table and the
// rejected pulses are written through the atomic writer (core/text_file.h)
// and join the run's result set. Reads and writes no AppState field;
// check_block_quality may run on any thread, the rest on one.
#pragma once

#include <cstdint>

#include "analysis/pulse_quality.h"
#include "core/pulse_block.h"
#include "core/text_file.h"
#include "input/record_source.h"

// Below the output folder.
constexpr char QUALITY_TABLE_FILE[] = "output/quality.csv";
constexpr char REJECTED_PULSES_FILE[] = "output/rejected.awd";

// The quality.csv header: the file's number and name, its pulses, the
// pulses with each flag (a pulse may have several), those with any flag,
// and those kept in the sums.
constexpr char QUALITY_TABLE_HEADER[] = "file,name,pulses,pileup,saturated,baseline,unreadable,flagged,kept\n";

// Checks a block just read: adds to each pulse's flags (the reader's stay)
// what its digitizer flags say and what its raw samples show, with the
// source's full scale and the layout's samples per pulse; *counts becomes
// the block's counts by flag.
void check_block_quality(const RecordSource& source, PulseBlock* block, QualityCounts* counts);

// The pulses kept in the sums: every pulse with keep_flagged, else those
// without a flag.
long long quality_kept(const QualityCounts& counts, bool keep_flagged);

// output/quality.csv while a pass writes it: a row per file in file order,
// then a total row ("total" as its file number, no name).
struct QualityTable {
    TextFile file;
    bool open;
    bool keep_flagged;
    QualityCounts total;
};

// Opens the table's temporary file and writes the header; false, after a
// message on stderr, when it cannot be opened.
bool quality_table_open(QualityTable* table, const char* path, bool keep_flagged);

// A file's row. The name is quoted as CSV needs when it holds a comma, a
// quote or a line end; its bytes are kept as they are.
void quality_table_add(QualityTable* table, int number, const char* name, const QualityCounts& counts);

// Writes the total row and completes the file; with `keep` false (an
// interrupted pass) removes it. True when it was written whole.
bool quality_table_close(QualityTable* table, bool keep);

// output/rejected.awd while a pass writes it: the samples of every flagged
// pulse left out of the sums, in file order, in the format of the pulses by
// the line ("%f\n" per slot).
struct RejectedPulses {
    TextFile file;
    bool open;
    std::uint64_t pulses;
};

// Opens the file (its temporary file); names it on stderr when it cannot.
void rejected_pulses_open(RejectedPulses* rejected, const char* path);
void rejected_pulses_add(RejectedPulses* rejected, const float* samples, int count);
// Completes the file; with `keep` false removes it. True when it was
// opened and written whole.
bool rejected_pulses_close(RejectedPulses* rejected, bool keep);

// The summary's lines: the pulses with each flag, those flagged and those
// kept, and what happened to the flagged ones.
void print_quality_summary(const QualityCounts& counts, bool keep_flagged);
