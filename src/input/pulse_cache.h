// The pulse cache "data/_data_200.awd": all 2,000,000 samples of PulseStore,
// one number per line, in units of 10 uV with the digitizer's polarity
// (-100000 times the sample).
// load_pulse_cache writes PulseStore; save_pulse_cache reads it.
#pragma once

#include <cstddef>

struct ByteSource;

// What parsing the cache's text found.
struct CacheParse {
    int count;          // numbers read, 0..capacity
    bool read_error;    // a stream read failed
    bool not_a_number;  // reading stopped at a text that is not a number
    bool too_long;      // reading stopped at a text longer than a read block
    bool more_follows;  // the store is full and more than white space follows
};

// Reads numbers from the source into out[0..capacity), each divided by
// -100000, until the bytes end, a text is not a number or the store is full.
// Touches nothing else; parse_pulse_cache_bytes reads [data, data + size).
CacheParse parse_pulse_cache(ByteSource* source, float* out, int capacity);
CacheParse parse_pulse_cache_bytes(const char* data, std::size_t size, float* out, int capacity);

// Reads the cache into PulseStore. Returns 1 when the file was opened,
// whatever it held (elements without a number keep their value, and a
// warning on stderr says how many values were read, or that more than
// 2,000,000 values were ignored), 0 when it cannot be
// opened. Prints "Nahravani dat." and "Soubor nacten." on stdout.
int load_pulse_cache();

// Writes PulseStore to the cache, -100000 times each sample with "%f\n", so
// that the next load gives the samples back. Writes to a temporary file in
// data/ first and replaces the cache only when every byte was written; on
// any failure the old cache stays as it was and an error goes to stderr.
// Prints "Data ulozena." on success.
void save_pulse_cache();

// The cache's file name, made with format_short_name.
void pulse_cache_name(char (&buffer)[40]);
