// The two PSD map files that every analysis run writes.
// Reads: psd_map and its occupied list. Writes only psd_scratch, whose
// content means nothing between calls.
#pragma once

#include <cstdint>

// Rows and columns the files cover.
constexpr int MATRIX_SIDE = 300;         // matrix file: rows and columns 0..299
constexpr int TRIPLE_ROWS = 300;         // triple file: rows 0..299
constexpr int TRIPLE_COLUMNS = 4000;     // triple file: columns 0..3999

// "output_full/interpolace__%d_%d.csv": line i holds the counts of column i
// for rows 0..299, each "%d ", then "\n". Prints nothing on success;
// "Can't open output file!" on stderr when it cannot be opened. Returns
// whether the file was written (the file is replaced atomically: on failure
// the earlier file stays as it was).
bool write_map_matrix(int integration_offset, int ratio_multiplier);

// "output/interpolace__%d__%d_c.csv": a three-line header, then
// "%d   %d   %d\r\n" (column, row, count) for every nonzero cell of rows
// 0..299 and columns 0..3999, by column then row. Prints
// "Pocet ulozenych pulsu: %d" with the sum of the counts written, only when
// every byte reached the file; "Can't open input file!" on stderr when it
// cannot be opened. Visits only the occupied cells when the map's list of
// them is complete, every cell of the range otherwise. Returns whether the
// file was written, as write_map_matrix does.
bool write_map_triples(int integration_offset, int ratio_multiplier);

// The triple file's header lines.
constexpr char TRIPLE_HEADER[] = "XRANGE=4000\r\nYRANGE=300\r\n[DATA]\r\n";

// The same two files from a map of 64-bit counts under names of the caller's:
// `counts` holds TRIPLE_ROWS x TRIPLE_COLUMNS cells, row by row, with cell
// [0][0] already left out. The bytes are those of the two writers above
// wherever a count fits an int. Each returns false, after a message on
// stderr, when its file cannot be written; write_wide_map_triples stores the
// sum of the counts written in *total.
bool write_wide_map_matrix(const char* name, const std::uint64_t* counts);
bool write_wide_map_triples(const char* name, const std::uint64_t* counts, std::uint64_t* total);
