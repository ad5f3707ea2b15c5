// One pass of tremola-batch --all-records over the files of a measurement:
// the DC440 record files are read through the record source
// (input/record_source.h), the digitizers' own files through their readers
// (input/formats/formats.h) in chunks of a block; both are measured on worker
// threads with buffers of a fixed size and summed into an accumulator
// (analysis/accumulator.h); an in-order walk behind the workers reports each
// file, puts right what a record file hands to the next, and feeds the
// per-pulse table and the pulses by the line in file order. Reads and writes
// no AppState field.
#pragma once

#include <vector>

#include "analysis/accumulator.h"
#include "analysis/separation.h"
#include "batch/measurement_report.h"
#include "batch/pulse_table.h"
#include "input/record_source.h"

struct FormatInput;
struct FormatReader;
struct PassMethods;
struct PulsesByLine;
struct QualityTable;
struct RejectedPulses;

// A file's pulses by quality flag.
struct FileQuality {
    int number;
    QualityCounts counts;
};

// How a format pass opens its files, when not by their paths: for parts of
// files held in memory (a followed file that grows). open(reader, file,
// context) opens the file'th of the pass's files as format_open_path would.
struct FormatOpener {
    bool (*open)(FormatReader* reader, int file, const void* context);
    const void* context;
};

// What one pass reads and sums.
struct MeasurementPass {
    const char* data_dir;
    int channel;
    RecordLayout layout;
    // Null: the DC440 text records of data_dir, listed by number
    // (run_measurement_pass); else the digitizers' own files
    // (run_format_pass), whose first file set the layout's samples and slots.
    const FormatInput* formats;
    // The text records' baseline and smoothing (RecordSource::volts).
    bool subtract_baseline;
    AdcSettings volts;
    int threads;
    float measurement_range;
    int ratio_multiplier;
    AmplitudeBand band;
    int first_offset;  // the tail starts first_offset .. first_offset + offset_count - 1
    int offset_count;
    bool map;          // fill the map and the spectrum (at the first tail start)
    bool quiet;        // no messages about files (a second pass over the same files)
    bool progress;     // the progress line on stderr
    PulseTable* table; // null, or the per-pulse table the map's pulses go to, in file order
    const BandEdges* bands;      // null, or the bands to count at the first tail start
    const SeparationLine* line;  // null, or the line that gives the table's rows their class
    PulsesByLine* by_line;       // null, or (with line) the files the pulses the line classifies go to, in file order
    // Null, or the discrimination methods measured after the tail starts,
    // in ratio sets offset_count, offset_count + 1, ... (batch/methods_pass.h).
    const PassMethods* methods;
    // Pulse quality (batch/quality_report.h): each block read is checked,
    // and flagged pulses stay out of every sum, of the classes and of the
    // pulses by the line unless keep_flagged. Without check_quality nothing
    // is checked and every pulse counts.
    bool check_quality;
    bool keep_flagged;
    QualityTable* quality_table;  // null, or the table that gets each file's counts, in file order
    RejectedPulses* rejected;     // null, or the file the flagged pulses left out go to, in file order
    // Null, or the carry the first file is read with (what the file before
    // it, read by an earlier pass, hands on), set to the carry after the
    // last file walked: a measurement followed as it is written, read in
    // many passes, reads each file as one pass over all of them would.
    RecordCarry* carry;
    // The caller says which numbers are missing (a pass over a part of the
    // files): the pass says and counts no gap, also none before its first.
    bool gaps_said;
    // Null, or each file's number and pulses by quality flag, appended in file order.
    std::vector<FileQuality>* file_quality;
    // Null, or how run_format_pass opens its files (else format_open_path).
    const FormatOpener* opener;
};

// Reads every listed file of the pass in number order on pass.threads
// worker threads and sums their pulses into *sums (set up here), with the
// measuring time from the files' stamps. Files that are missing, cannot be
// opened or are damaged are reported on stderr in file order, as they are
// met. The sums do not depend on the number of threads. The table's rows
// are numbered from 0 across the files, in file order. With check_quality
// report->quality holds the pulses' counts by flag. Returns false when
// Ctrl-C stopped the pass (report->interrupted).
bool run_measurement_pass(const MeasurementPass& pass, const std::vector<int>& numbers, Accumulator* sums,
                          MeasurementReport* report);

// The same over pass.formats' files, in their order: each is read in
// chunks of a block, and the chunks are measured on pass.threads worker
// threads (the reading itself takes one file's chunks in turn), walked in
// file order behind them as above. Each file's findings
// (format_report_lines) go to stderr; its pulses keep their channel, time
// stamp and number in the file. The measuring time is the span from the
// first to the last time stamp of the pulses read, and report->channels
// counts the pulses of each channel. A file whose pulses have another
// shape than the first's is not read, and said. With pass.file_quality
// each file's pulses by flag are appended (numbered from 1 in the pass's
// order). The sums do not depend on the number of threads.
bool run_format_pass(const MeasurementPass& pass, Accumulator* sums, MeasurementReport* report);
