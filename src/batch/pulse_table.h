// tremola-batch --pulses FILE: one row per pulse of a measurement, in file
// order, written as the files are read. FILE.csv gives CSV with a header
// line; FILE.h5 gives HDF5, one chunked, compressed dataset per column, the
// run's settings as the file's attributes and each column's unit as its
// dataset's. The table is written under FILE.tmp and put in place only when
// it is complete (renamed at once, or with the run's result set): a run that
// is interrupted or fails leaves no table under FILE, and a failed HDF5
// table leaves no handle of libhdf5 open.
// Reads and writes no AppState field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/run_setting.h"

struct TextFile;

// The discrimination methods a table can hold columns of (PSD_METHOD_COUNT).
constexpr int PULSE_TABLE_METHODS = 3;

// One pulse: its number across the measurement, its file number, its
// number in the file (from 1), the time value of its time stamp
// (picoseconds; 0 when the file gave none for it), its maximum (V; for
// charges without waveforms qlong, ADC charge units), ratio,
// map row and column (-1 for a bad pulse or one outside the map), whether
// it is good (maximum below the amplitude limit), in a table with classes
// its class by the separation line (a PulseClass: 0 unclassified, 1 gamma,
// 2 neutron), and its quality flags (a bit field, 0 for a clean pulse).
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
    std::uint8_t flags;  // its quality flags, PULSE_FLAG_* bits (core/pulse_block.h)
    // In a table with method columns: each discrimination method's value on
    // its own scale (psd_own_value; NaN for none) and its class by its own
    // line, by the method's number (analysis/psd_methods.h PsdMethod).
    float psd[PULSE_TABLE_METHODS] = {};
    std::uint8_t method_class[PULSE_TABLE_METHODS] = {};
};

// The columns' names, in the CSV header and as HDF5 dataset names; "class"
// only in a table with classes. In CSV the class is "gamma", "neutron" or
// "unclassified"; in HDF5 its code. The flags are a number in both; the
// HDF5 dataset names each bit in its attributes.
constexpr int PULSE_TABLE_COLUMNS = 11;
extern const char* const PULSE_TABLE_COLUMN_NAMES[PULSE_TABLE_COLUMNS];
// A table of charges without waveforms names max_v so: it holds qlong in
// ADC charge units (its unit in the CSV header's name, and in HDF5 in the
// dataset's unit attribute).
constexpr char PULSE_TABLE_CHARGE_COLUMN[] = "qlong_adc";

// Rows the HDF5 writer gathers per column before it writes them: one chunk.
constexpr int PULSE_TABLE_CHUNK = 65536;

struct PulseTableHdf5;  // the HDF5 writer's handles and gathered rows
struct FreeHdf5 {
    void operator()(PulseTableHdf5* table) const;
};
struct FreeTextFile {
    void operator()(TextFile* file) const;
};

// What an HDF5 table says about itself: the run's settings, one file
// attribute each, and the scales of the ratio and the map columns, in the
// unit attributes of the ratio, row and column datasets.
struct PulseTableInfo {
    std::vector<RunSetting> settings;
    int ratio_multiplier;     // ratio and row: multiplier * RATIO_SCALE per unit of tail / total
    float measurement_range;  // column: map_channels_per_volt of it per volt
    // Bit m set: after the columns above, psd_NAME of method m, and in a
    // table with classes class_NAME (NAME as --method spells it), all psd_
    // columns first, in method order. In CSV a pulse without a value has an
    // empty psd_ field; in HDF5 NaN.
    unsigned methods = 0;
    // With methods: each method's scale as its psd_ column's unit, by number.
    std::vector<std::string> method_units = {};
    // Above 0: a measurement of charges without waveforms with this charge
    // range (analysis/charge_psd.h): the qlong column instead of max_v.
    double charge_range = 0.0;
};

struct PulseTable {
    std::string path;  // the name asked for
    std::unique_ptr<TextFile, FreeTextFile> csv;
    std::unique_ptr<PulseTableHdf5, FreeHdf5> hdf5;
    std::uint64_t rows;
    bool failed;
    bool classes;  // the class column is written
    std::vector<int> methods;  // the methods whose columns are written, in order
};

// True for a name ending in ".csv" or ".h5".
bool pulse_table_name_valid(const char* path);

// Creates FILE.tmp with the header (CSV) or the empty datasets and the
// attributes of `info` (HDF5), with the class column when `classes` is
// true. Returns false, after a message on stderr, when it cannot.
bool pulse_table_open(PulseTable* table, const char* path, bool classes, const PulseTableInfo& info);

// Appends rows. A failure is reported once ("Can't write output file FILE!"
// and the reason) and makes the close fail.
void pulse_table_add(PulseTable* table, const PulseRow* rows, int count);

// Completes the file and puts it in place (text_file_place); returns false,
// after a message on stderr, when anything failed, and then removes the
// temporary file. With `keep` false (an interrupted run) the temporary file
// is removed without a message.
bool pulse_table_close(PulseTable* table, bool keep);
