// output/run.json: what a run of tremola-batch read, with which settings,
// when, how it ended and which files it wrote, written last into the run's
// result set (run_end.h puts the set in place); and the same settings for
// the HDF5 pulse table's attributes. The record's command line, start time
// and input are this file's own state, noted as the run goes.
// Reads and writes no AppState field.
//
// run.json is UTF-8 JSON. Texts that come from the system (the command
// line, folder and file names) may hold any bytes: valid UTF-8 is kept as
// it is, control characters, '"' and '\' are escaped as JSON requires, and
// each byte that is not part of valid UTF-8 is written as \u00XX, XX its
// value in hexadecimal (as ISO 8859-1 would read it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/pulse_quality.h"
#include "batch/batch_options.h"
#include "batch/fom_scan.h"
#include "batch/measurement_options.h"
#include "batch/measurement_report.h"
#include "batch/run_setting.h"

// The record's name, below the output folder (--out with --all-records or
// --calibrate, else the current folder).
constexpr char RUN_RECORD_NAME[] = "output/run.json";

// The record's path for these options.
std::string run_record_path(const BatchOptions& options);

// The formats of the input.
constexpr char RUN_INPUT_CACHE[] = "pulse cache";
constexpr char RUN_INPUT_RECORDS[] = "DC440 record files";

// What a run read. Counts that are not known are -1 and left out of the
// record.
struct RunInput {
    std::string folder;             // the data folder; empty (left out) for a calibration alone
    std::string format;             // RUN_INPUT_CACHE or RUN_INPUT_RECORDS
    std::string file;               // the cache: its name
    int channel = -1;               // record files: their channel
    int first = -1;                 // record files: the numbers read, first..last
    int last = -1;
    int files_present = -1;         // record files present among first..last
    int files_read = -1;            // of them, opened and read
    int files_missing = -1;         // numbers first..last without a file
    std::int64_t pulses = -1;       // pulses read
    int threads = -1;               // worker threads that read them
};

// Notes the command line and the start time of the run.
void run_record_start(int argc, char** argv);

// Notes what the run read (the last note counts).
void note_run_input(const RunInput& input);

// Notes that the set is one of a followed measurement (the last note
// counts): at a refresh while following goes on (still_following true) the
// record says "following": true and "exit_status": null, as the run has not
// ended; the final set says "following": false and its exit status. Runs
// that follow nothing have no "following".
void note_run_following(bool still_following);

// What the quality checks of a measurement found: the record's "quality"
// object, with each flag's bit, name, meaning and count, the pulses flagged
// and those kept. Runs that check nothing have none.
void note_run_quality(const QualityCounts& counts);

// What a run without --all-records reads (load_session_pulses): the cache
// when it can be opened, else the window's 200 record files.
RunInput window_run_input();

// A measurement's input, from its first complete pass.
RunInput measurement_run_input(const MeasurementOptions& options, const MeasurementReport& report, int last_number,
                               std::uint64_t pulses, int threads);

// The tail start of the run's final analysis: the scan's best start (or the
// start value when the scan found none), else --offset.
int run_tail_start(const BatchOptions& options, const FomScan& scan);

// The settings that made the results, at the final tail start: range,
// tail start, multiplier and ratio scale, FoM band, method, and when given
// the scan, the bands, the keVee calibration (with the sources it was
// fitted to, or the file it was read from), the record layout and whether
// flagged pulses were kept (keep_flagged, 1 or 0).
std::vector<RunSetting> run_settings(const BatchOptions& options, int tail_start);

// The version and the command line, then run_settings: what the HDF5
// pulse table carries as its file attributes.
std::vector<RunSetting> run_description(const BatchOptions& options, int tail_start);

// `bytes` as a JSON string, quotes included, by the rule above.
std::string json_string(std::string_view bytes);

// A file's name as the record lists it: relative to `folder` (with "../"
// where it lies outside), both taken from the current folder.
std::string name_relative_to(const std::string& name, const std::string& folder);

// Writes the record into the result set: its input, settings, start and
// end time (ISO 8601, UTC; while following, the time of the refresh), exit
// status (null while following) and the files of the set so far.
// Returns false after the writer's message when it cannot.
bool write_run_record(const BatchOptions& options, const FomScan& scan, int exit_status);
