// Following a data folder while the digitizer writes into it: which files
// may be read, in what order, each exactly once, none before it is whole and
// none lost. The folder is watched with inotify where the system has it
// (files created, written, closed, moved in, moved out or removed), and
// listed again every few seconds besides, for file systems whose changes
// inotify does not see (network shares); without inotify it is listed every
// 0.5 s. Two kinds of files are followed:
// - record files "DC440 Ch<channel>_<N>.awd", read whole once complete, in
//   number order (record_file_completeness says when);
// - files that grow hit by hit (binary formats): each growth is reported
//   from the byte where the last whole hit ended, which the reader says back
//   with follower_consumed, so a hit cut by the writer is read once whole.
// Reads and writes no AppState field and prints nothing; a follower belongs
// to the thread that opened it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "input/awd_reader.h"

// ---- When a record file is complete -------------------------------------

// What the record reader makes of a file as it stands.
struct RecordFileCheck {
    bool opened = false;
    int samples_placed = 0;       // sample lines placed, counted as the reader counts them
    std::uint64_t dropped = 0;    // sample lines beyond the file's room
    bool ends_with_line_end = false;  // the last byte is '\n': the last line is whole
};

enum RecordCompleteness : std::uint8_t {
    RECORD_INCOMPLETE,   // may still grow: not to be read yet
    RECORD_WHOLE,        // every segment's sample lines are there, the last one ended
    RECORD_LATER_FILE,   // a later-numbered file exists: the digitizer has moved on
};

// The rule: a record file is complete when it holds all its segments
// (segments_per_file * samples_per_segment sample lines, the last one ended
// by its line end, or lines beyond them) or when a later-numbered file
// exists. A pause in the writing never counts, nor does a writer closing the
// file: the digitizer may open it again. A last line without its line end
// may be a number cut in the middle ("-0.01" of "-0.012345"), so it waits.
RecordCompleteness record_file_completeness(const RecordLayout& layout, const RecordFileCheck& check,
                                            bool later_file_exists);

// Reads the regular file at `path` through the record reader with
// `layout` and counts its sample lines; the last byte is read from the same
// opened file at the end of what the reader read. `samples` is the caller's
// room for the reader's values, sized here once (only their count matters).
// False when the file cannot be opened or is not a regular file, or the
// layout is refused (check->opened false).
bool check_record_file(const char* path, const RecordLayout& layout, std::vector<float>* samples,
                       RecordFileCheck* check);

// ---- The follower -------------------------------------------------------

// Listing the folder without inotify, and the longest the follower sleeps
// before it looks at the stop flag again.
constexpr int WATCH_POLL_MS = 500;
constexpr int WATCH_STOP_SLICE_MS = 100;
// With inotify, the folder is still listed this often: changes made on
// another machine to a network share reach no inotify watch.
constexpr int WATCH_RESCAN_MS = 2000;
// A record number without a file, below a complete later file, is skipped
// only after it stayed missing this long: copying tools that move files in
// several at a time put them in place out of order. Gaps that are there when
// following begins are skipped at once.
constexpr int WATCH_GAP_GRACE_MS = 3000;
// A file that was read and found incomplete is read again no sooner than
// this many times the time that reading took: a slow writer of a large file
// changes it often, and reading it whole each time would cost more than the
// measurement.
constexpr int WATCH_RECHECK_COST_FACTOR = 4;

enum FollowKind : std::uint8_t {
    FOLLOW_RECORD_FILES,   // "DC440 Ch<channel>_<N>.awd", whole files in number order
    FOLLOW_GROWING_FILES,  // files appended hit by hit, read as they grow
};

struct FollowSetup {
    std::string dir;
    FollowKind kind = FOLLOW_RECORD_FILES;
    // Record files.
    int channel = 1;
    RecordLayout layout;
    int first_number = 1;  // numbers below it are not followed (read already)
    // Growing files: the names (without the folder) to follow; null follows
    // every regular file. Files are reported in the natural order of their
    // names (digits compared as numbers: "run_2" before "run_10").
    bool (*accept)(const char* name, void* context) = nullptr;
    void* accept_context = nullptr;
    // List the folder every WATCH_POLL_MS instead of asking inotify.
    bool polling = false;
};

enum FollowEventKind : std::uint8_t {
    FOLLOW_COMPLETE,  // a record file is complete (`why`): read it whole
    FOLLOW_MISSING,   // record numbers number..last_number have no file, while a later file is complete: skipped
    FOLLOW_LATE,      // a number reported missing now has a whole file: read it, out of number order
    FOLLOW_AT_END,    // follower_finish: following ended, read what there is: a record file that was not
                      // complete, as it stands; a growing file's unread bytes offset..size, whose whole
                      // hits are read and whose rest is a hit the writer cut
    FOLLOW_GREW,      // a growing file has bytes offset..size not yet read
    FOLLOW_SHRANK,    // a growing file became shorter than what was read of it, or was replaced by another
                      // file of its name: no longer followed (what was read stays read)
};

struct FollowEvent {
    FollowEventKind kind = FOLLOW_COMPLETE;
    RecordCompleteness why = RECORD_INCOMPLETE;  // FOLLOW_COMPLETE: which rule
    int number = 0;         // record files: the file's number; FOLLOW_MISSING: the first missing
    int last_number = 0;    // FOLLOW_MISSING: the last missing
    int file = -1;          // growing files: the follower's index of the file, for follower_consumed
    std::uint64_t offset = 0;  // growing files: where the unread bytes start (the end of the last whole hit)
    std::uint64_t size = 0;    // growing files: the file's size when it was looked at
    std::string path;          // folder/name
};

enum FollowWait : std::uint8_t {
    FOLLOW_EVENTS,   // events were appended
    FOLLOW_TIMEOUT,  // the time passed without any
    FOLLOW_STOPPED,  // the stop flag was set
    FOLLOW_ERROR,    // the folder is gone or cannot be listed: follower->error says why
};

using FollowClock = std::chrono::steady_clock;

// A file's identity and size when it was last looked at: a file whose stamp
// did not change is not read again.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = -1;
    bool operator==(const FileStamp&) const = default;
};

// A growing file and how far it was read.
struct GrowingFile {
    std::string name;
    FileStamp stamp;              // when it was last looked at
    std::uint64_t consumed = 0;   // bytes read as whole hits
    std::uint64_t reported = 0;   // size given with the last FOLLOW_GREW
    bool dead = false;            // replaced or shrunk: no longer followed
};

// A name inotify reported: made or changed, or removed (moved away).
struct ChangedName {
    std::string name;
    bool removed;
};

// Record numbers first..last reported missing, watched for late files.
struct MissingRange {
    int first;
    int last;
};

// One followed folder. The fields are the follower's own; read `inotify`,
// `note`, `error` and `next` only.
struct Follower {
    FollowSetup setup;
    bool inotify = false;   // false: the folder is listed every WATCH_POLL_MS
    std::string note;       // why inotify is not used, when it is not and was not turned off
    std::string error;      // FOLLOW_ERROR: what went wrong
    int inotify_fd = -1;
    std::vector<char> event_bytes;      // inotify's events are read into it
    std::vector<ChangedName> changed;   // what inotify reported since the last look, in order
    bool list_due = true;               // the folder must be listed at the next look
    bool looked = false;                // the first look is over
    FollowClock::time_point next_listing;
    std::vector<float> check_samples;   // check_record_file's room
    std::string record_prefix;          // "DC440 Ch<channel>_"
    // Record files.
    int next = 1;                       // the lowest number not yet reported
    std::set<int> ahead;                // numbers >= next known to have a file
    int gap_before = 0;                 // a complete file with missing numbers before it ...
    FollowClock::time_point gap_since;  // ... was first seen then
    int checked_number = 0;             // the file last read and found incomplete ...
    FileStamp checked;                  // ... as it was then ...
    FollowClock::time_point check_due;  // ... not read again before this time
    std::vector<MissingRange> missing;
    // Growing files, in the order they were found (an index stays the file's).
    std::vector<GrowingFile> files;
};

// Starts following setup.dir: sets up the watch, then marks the folder to be
// listed, so nothing that happens after the call is missed. Returns false
// with follower->error set when the folder cannot be listed (missing, not a
// folder, no permission) or a record layout is refused. Where inotify cannot
// be had (none in the system, or its limits reached) the folder is polled and
// follower->note says why.
bool follower_open(Follower* follower, const FollowSetup& setup);

// Waits up to timeout_ms for files to become complete or to grow and
// appends their events, in order, returning as soon as there are some. Looks
// at *stop (may be null) at least every WATCH_STOP_SLICE_MS and at once when
// a signal interrupts the wait. A record file is read to count its lines
// only while it is the next to report (or of a missing number) and changed
// since it was last read. On FOLLOW_ERROR the events found before it stay
// appended: add them before following ends.
FollowWait follower_wait(Follower* follower, int timeout_ms, const std::atomic<bool>* stop,
                         std::vector<FollowEvent>* events);

// The reader of a growing file (a FOLLOW_GREW event's `file`) read its
// whole hits up to `offset` (from the event's offset up to its size at
// most): the next report of the file starts there. An offset outside that
// span is held to it.
void follower_consumed(Follower* follower, int file, std::uint64_t offset);

// Following ends: one last look at the folder, and then the events of
// everything present that was not reported yet, in order: record files
// complete by now (FOLLOW_COMPLETE), the last one that is not
// (FOLLOW_AT_END), missing numbers without waiting for their grace, late
// files of missing numbers; each growing file with unread bytes
// (FOLLOW_AT_END). Returns false with follower->error set when the folder
// cannot be listed (the events found before stay appended).
bool follower_finish(Follower* follower, std::vector<FollowEvent>* events);

// Ends the watch. Safe to call twice.
void follower_close(Follower* follower);

// Natural order of names: runs of digits compare by their value. For the
// order growing files are reported in.
bool natural_name_less(const std::string& a, const std::string& b);
