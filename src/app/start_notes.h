// What the programs tell their user beyond their own console lines: the
// window program's usage and version, and at start-up the folders the
// working folder lacks and a cache that hides record files. The notes go to
// stderr in English, so stdout keeps exactly the lines it always had.
// Reads and writes no AppState field.
#pragma once

// "<program> <version>" on stdout; the version is the build's project version.
void print_version(const char* program);

// The window program's usage on stdout.
void print_window_usage();

// --help, -h or --version as the only argument of the window program: prints
// the usage or the version on stdout and returns true (the program then ends
// with status 0). Any other command line returns false and prints nothing.
bool window_help_or_version(int argc, char** argv);

// Says once, before loading, which of data/, output/ and output_full/ the
// working folder lacks, what each is for, and how to make a folder to run
// in. Loading goes on as before: the notes only explain the lines that follow.
void note_missing_folders();

// After the cache was loaded: when record files lie in data/ as well, says
// that the cache was used and how to import the record files instead (a
// changed record file is otherwise never read).
void note_cache_hides_records();
