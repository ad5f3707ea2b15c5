// Fast, exact text output for the result writers: numbers are formatted with
// std::to_chars into a block buffer and written in large blocks. The bytes are
// those of printf's "%d" and "%f" (six decimals, sign of zero kept).
// Reads and writes no AppState field.
#pragma once

#include <cstddef>
#include <cstdio>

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

// One output file being written. Lives on the writer's stack for one call.
struct TextFile {
    std::FILE* file;
    const char* name;
    std::size_t used;
    bool failed;  // a write already failed; later output is dropped
    char buffer[TEXT_FILE_BUFFER];
};

// Opens name with "wb" (created or truncated). Returns false, with out->file
// null, when it cannot be opened; prints nothing.
bool text_file_open(TextFile* out, const char* name);

// Room for at least `need` bytes (need <= TEXT_FILE_BUFFER) at the end of the
// buffer; write there and then call text_file_commit with the new end.
char* text_file_reserve(TextFile* out, std::size_t need);
void text_file_commit(TextFile* out, char* end);

void text_file_put(TextFile* out, const char* text, std::size_t length);
void text_file_puts(TextFile* out, const char* text);
void text_file_put_int(TextFile* out, int value, const char* after);
void text_file_put_fixed6(TextFile* out, double value, const char* after);

// Flushes and closes the file. Returns true only when every byte was written
// and the close succeeded; otherwise prints "Can't write output file <name>!"
// with the reason on stderr and returns false. Safe on a file that did not open.
bool text_file_close(TextFile* out);
