// Fast, exact text output for the result writers: numbers are formatted with
// std::to_chars into a block buffer and written in large blocks. The bytes are
// those of printf's "%d" and "%f" (six decimals, sign of zero kept). Every
// file is replaced atomically, and a run may gather its files into one
// result set that is put in place at its end (below).
// Reads and writes no AppState field; the result set is this file's own state.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Longest text put_int and put_fixed6 can make: "%f" of the largest double
// has 309 integer digits, a sign, a point and six decimals.
constexpr int NUMBER_TEXT_MAX = 320;

// Writes the "%d" text of value at p and returns the end. p needs room for 11 bytes.
char* put_int(char* p, int value);

// Writes the "%f" text of value (six decimals) at p and returns the end.
// p needs room for NUMBER_TEXT_MAX bytes. Values below 1e13 in magnitude are
// rounded in integer arithmetic (the common case, and much faster); larger
// ones, "inf" and "nan" go through std::to_chars. Both give printf's bytes.
char* put_fixed6(char* p, double value);

constexpr std::size_t TEXT_FILE_BUFFER = 1 << 16;
// Longest file name the writer takes, the terminating zero included; the
// temporary file's name is four bytes longer.
constexpr std::size_t TEXT_FILE_NAME_MAX = 4096;

// One output file being written. Lives on the writer's stack for one call.
//
// A file is replaced atomically: the bytes go to "<name>.tmp" in the same
// folder, which is flushed, closed and checked, then renamed over the name.
// A failed write removes the temporary file and leaves the earlier file as
// it was (or no file where there was none); a temporary file left by a
// killed process is overwritten by the next write of the same name and
// never read. A name that is a symbolic link replaces the file it points
// to. A name that is a device or a pipe (not a regular file) is written in
// place: renaming over it would replace the device itself.
struct TextFile {
    std::FILE* file;
    const char* name;  // as the caller gave it, for messages
    bool in_place;     // written straight to the name, no temporary file
    std::size_t used;
    bool failed;  // a write already failed; later output is dropped
    char target[TEXT_FILE_NAME_MAX];     // the file that is replaced
    char temp[TEXT_FILE_NAME_MAX + 4];   // target + ".tmp"
    char buffer[TEXT_FILE_BUFFER];
};

// Starts writing name: opens its temporary file with "wb". Returns false,
// with out->file null and errno set, when it cannot be made (no folder, no
// permission, a name too long, or a directory of that name); prints
// nothing.
bool text_file_open(TextFile* out, const char* name);

// Room for at least `need` bytes (need <= TEXT_FILE_BUFFER) at the end of the
// buffer; write there and then call text_file_commit with the new end.
char* text_file_reserve(TextFile* out, std::size_t need);
void text_file_commit(TextFile* out, char* end);

void text_file_put(TextFile* out, const char* text, std::size_t length);
void text_file_puts(TextFile* out, const char* text);
void text_file_put_int(TextFile* out, int value, const char* after);
void text_file_put_fixed6(TextFile* out, double value, const char* after);

// Flushes and closes the file and renames it over the name (inside a result
// set: keeps it under its temporary name for the set). Returns true only
// when every byte was written, the close and the rename succeeded;
// otherwise removes the temporary file, prints "Can't write output file
// <name>!" with the reason on stderr and returns false. Safe on a file that
// did not open (returns false and prints nothing).
bool text_file_close(TextFile* out);

// text_file_close without the message: on failure *error is the errno of
// the step that failed (0 when none was given).
bool text_file_finish(TextFile* out, int* error);

// The message of text_file_close: "Can't write output file <name>!" and the
// reason (errno `error`, 0 when unknown) on stderr.
void text_file_report(const char* name, int error);

// For a writer whose own output failed: closes and removes the temporary
// file and leaves the name as it was. Prints nothing.
void text_file_discard(TextFile* out);

// The names text_file_open writes `name` under, for a writer with a file
// code of its own (libhdf5): *target, the file that is replaced (a symbolic
// link resolved), and *temp, its temporary file beside it. Returns false,
// with errno set, for a directory, a device or a pipe (which such a writer
// cannot replace atomically) or a name too long.
bool text_file_temp_name(const char* name, std::string* target, std::string* temp);

// Puts a complete temporary file made by such a writer in place as
// text_file_finish does: renamed over target at once, or kept for the
// result set. Returns false, with *error the errno, when the rename failed
// (the temporary file is then removed). Prints nothing.
bool text_file_place(const char* temp, const char* target, const char* name, int* error);

// The result set: the files of one run, put in place together at its end,
// so that an interrupted or failed run leaves the files of the run before
// as they were. Off unless a program begins one (tremola-batch does; the
// window program never does, and its writers rename each file at once).
//
// While a set is open, a file that is finished whole stays under its
// temporary name ("<name>.tmp") and joins the set; the set fails when a
// file of it cannot be opened or written (text_file_open, text_file_finish,
// text_file_discard and result_set_fail tell it). result_set_commit renames
// the members over their names in the order they were finished;
// result_set_abandon removes them. Safe to call from any thread.

// Opens an empty set. Files finished before it are not part of it.
void result_set_begin();

// True while a set is open.
bool result_set_active();

// For a writer with a file code of its own: its file of the set could not
// be written.
void result_set_fail();

// True when a file of the open set could not be opened or written.
bool result_set_failed();

// The members' names, as their writers gave them, in the order they were
// finished.
std::vector<std::string> result_set_names();

// Puts the set in place and closes it. The member finished last is the
// set's record (run.json): the version of it from the run before is removed
// before the first rename and the new one is renamed last, so a run killed
// while renaming leaves no record beside a half-replaced set. A set that
// failed is abandoned instead. On a failed rename, prints the writer's
// message for that file, removes the temporary files not yet renamed (the
// record among them) and returns false.
bool result_set_commit();

// Removes every member's temporary file and closes the set; the files under
// the members' names stay as the run before left them. Prints nothing.
void result_set_abandon();
