// tremola-batch --pulses FILE: one row per pulse of a measurement, in file
// order, written as the files are read. FILE.csv gives CSV with a header
// line; FILE.h5 gives HDF5, one chunked, compressed dataset per column. The
// table is written under FILE.part and renamed to FILE only when it is
// complete: a run that is interrupted or fails leaves no table under FILE.
// Reads and writes no AppState field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct TextFile;

// One pulse: its file number, its number in the file (from 1), the time
// value of its time stamp (picoseconds; 0 when the file gave none for it),
// its maximum (V), ratio, map row and column (-1 for a bad pulse or one
// outside the map), whether it is good (maximum below the amplitude limit)
// and, in a table with classes, its class by the separation line (a
// PulseClass: 0 unclassified, 1 gamma, 2 neutron).
struct PulseRow {
    std::uint64_t index;  // 0-based across the measurement, in file order
    std::int32_t file;
    std::int32_t pulse;
    std::uint64_t time_ps;
    float max_v;
    float ratio;
    std::int32_t row;
    std::int32_t column;
    std::uint8_t good;
    std::uint8_t pulse_class;
};

// The columns' names, in the CSV header and as HDF5 dataset names; the last,
// "class", only in a table with classes. In CSV the class is "gamma",
// "neutron" or "unclassified"; in HDF5 its code.
constexpr int PULSE_TABLE_COLUMNS = 9;
extern const char* const PULSE_TABLE_COLUMN_NAMES[PULSE_TABLE_COLUMNS];

// Rows the HDF5 writer gathers per column before it writes them: one chunk.
constexpr int PULSE_TABLE_CHUNK = 65536;

struct PulseTableHdf5;  // the HDF5 writer's handles and gathered rows
struct FreeHdf5 {
    void operator()(PulseTableHdf5* table) const;
};
struct FreeTextFile {
    void operator()(TextFile* file) const;
};

struct PulseTable {
    std::string path;  // the name asked for
    std::string part;  // the name written until the table is complete
    std::unique_ptr<TextFile, FreeTextFile> csv;
    std::unique_ptr<PulseTableHdf5, FreeHdf5> hdf5;
    std::uint64_t rows;
    bool failed;
    bool classes;  // the class column is written
};

// True for a name ending in ".csv" or ".h5".
bool pulse_table_name_valid(const char* path);

// Creates FILE.part with the header (CSV) or the empty datasets (HDF5), with
// the class column when `classes` is true. Returns false, after a message on
// stderr, when it cannot.
bool pulse_table_open(PulseTable* table, const char* path, bool classes);

// Appends rows. A failure is reported once and makes the close fail.
void pulse_table_add(PulseTable* table, const PulseRow* rows, int count);

// Completes the file and renames it to its name; returns false, after a
// message on stderr, when anything failed. With `keep` false (an
// interrupted run) the part file is removed instead.
bool pulse_table_close(PulseTable* table, bool keep);
