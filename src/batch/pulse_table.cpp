// The per-pulse table of a measurement, as CSV or as HDF5 through libhdf5,
// with the HDF5 file's attributes and the clean-up of a failed file.
// Reads and writes no AppState field.
#include "batch/pulse_table.h"

#include <hdf5.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/psd_methods.h"
#include "analysis/pulse_quality.h"
#include "analysis/separation.h"
#include "batch/hdf5_file_driver.h"
#include "core/app_state.h"
#include "core/format.h"
#include "core/text_file.h"
#include "core/utf8.h"

const char* const PULSE_TABLE_COLUMN_NAMES[PULSE_TABLE_COLUMNS] = {
    "index", "file", "pulse", "time_ps", "max_v", "ratio", "row", "column", "good", "class", "flags"};

namespace {

// zlib level: most of the gain at a fraction of the time of 9.
constexpr unsigned DEFLATE_LEVEL = 4;

// The columns, in the order of PULSE_TABLE_COLUMN_NAMES.
enum Column { INDEX, FILE_NUMBER, PULSE, TIME_PS, MAX_V, RATIO, ROW, MAP_COLUMN, GOOD, CLASS, FLAGS };
static_assert(FLAGS == PULSE_TABLE_COLUMNS - 1, "a name per column");

// Only tables with classes have the class column.
bool column_written(int c, bool classes)
{
    return c != CLASS || classes;
}

// What each dataset says about its values. The units of the ratio, the row
// and the column depend on the run and are made in column_unit.
struct ColumnText {
    const char* unit;
    const char* description;
};
constexpr ColumnText COLUMN_TEXTS[PULSE_TABLE_COLUMNS] = {
    {"1", "the pulse's number from 0 across the measurement, in file order"},
    {"1", "the number N of its record file (DC440 ChC_N.awd)"},
    {"1", "its number in its file, from 1"},
    {"ps", "the time value of its time stamp; 0 when the file gave none for it"},
    {"V", "its maximum"},
    {nullptr, "its charge-comparison ratio (tail over total integral), on the scale of the PSD map's rows"},
    {nullptr, "its PSD map row (the ratio cut to a whole number); -1 for a bad pulse or one outside the map"},
    {nullptr, "its PSD map column (the maximum in channels); -1 for a bad pulse or one outside the map"},
    {"1", "1: its maximum is below the amplitude limit of 1.8 V; 0: a bad pulse"},
    {"1", "its class by the separation line; a flagged pulse left out of the sums has none"},
    {"1", "its quality flags, a bit field (the attribute `bits`, and an attribute per flag with its bit); 0: "
          "none. Flagged pulses are left out of the run's sums unless it kept them (setting keep_flagged)"},
};
// The class column's codes, as PulseClass numbers them.
constexpr char CLASS_CODES[] = "0 unclassified, 1 gamma, 2 neutron";
static_assert(PULSE_UNCLASSIFIED == 0 && PULSE_GAMMA == 1 && PULSE_NEUTRON == 2, "the codes CLASS_CODES names");

static_assert(PULSE_TABLE_METHODS == PSD_METHOD_COUNT, "a column pair for every method");

// A method's column after the fixed ones: its value or its class.
struct MethodColumn {
    int method;
    bool is_class;
};

// The method columns of a table: every psd_ column, then every class_ one.
std::vector<MethodColumn> method_columns(const std::vector<int>& methods, bool classes)
{
    std::vector<MethodColumn> columns;
    for (const int m : methods)
        columns.push_back(MethodColumn{m, false});
    for (const int m : methods)
        if (classes)
            columns.push_back(MethodColumn{m, true});
    return columns;
}

std::string method_column_name(const MethodColumn& c)
{
    return std::string(c.is_class ? "class_" : "psd_") + psd_method_info(static_cast<PsdMethod>(c.method)).name;
}

std::vector<int> methods_of(unsigned mask)
{
    std::vector<int> methods;
    for (int m = 0; m < PULSE_TABLE_METHODS; m++)
        if (mask & (1u << m))
            methods.push_back(m);
    return methods;
}

bool ends_with(const char* text, const char* ending)
{
    const std::size_t n = std::strlen(text), m = std::strlen(ending);
    return n > m && std::strcmp(text + n - m, ending) == 0;
}

}  // namespace

// One dataset per column; rows are gathered into a chunk and each column
// written out of it when it is full and at the end.
struct PulseTableHdf5 {
    hid_t file = H5I_INVALID_HID;
    hid_t sets[PULSE_TABLE_COLUMNS];
    bool classes = false;
    std::vector<MethodColumn> method_columns;  // written after the fixed columns
    std::vector<hid_t> method_sets;
    std::uint64_t written = 0;
    std::vector<PulseRow> gathered;
    std::vector<unsigned char> column;  // one column of the gathered rows, in its memory type
    std::string target;                 // the file the table replaces
    std::string temp;                   // where libhdf5 writes it until it is complete
    int write_error = 0;                // errno of the first write the system refused (the file driver's)
    bool failed = false;                // a write failed: the file is given up
};

namespace {

// The file type and the memory type of each column.
hid_t file_type(int c)
{
    switch (c) {
    case INDEX:
    case TIME_PS:
        return H5T_STD_U64LE;
    case MAX_V:
    case RATIO:
        return H5T_IEEE_F32LE;
    case GOOD:
    case CLASS:
    case FLAGS:
        return H5T_STD_U8LE;
    default:
        return H5T_STD_I32LE;
    }
}

hid_t memory_type(int c)
{
    switch (c) {
    case INDEX:
    case TIME_PS:
        return H5T_NATIVE_UINT64;
    case MAX_V:
    case RATIO:
        return H5T_NATIVE_FLOAT;
    case GOOD:
    case CLASS:
    case FLAGS:
        return H5T_NATIVE_UINT8;
    default:
        return H5T_NATIVE_INT32;
    }
}

// Copies column c of the rows into `to`; returns the bytes per value.
std::size_t gather_column(const std::vector<PulseRow>& rows, int c, std::vector<unsigned char>* to)
{
    const auto put = [&](const auto& pick) {
        using T = std::remove_cvref_t<decltype(pick(rows[0]))>;
        to->resize(rows.size() * sizeof(T));
        for (std::size_t i = 0; i < rows.size(); i++) {
            const T value = pick(rows[i]);
            std::memcpy(to->data() + i * sizeof(T), &value, sizeof(T));
        }
        return sizeof(T);
    };
    switch (c) {
    case INDEX:
        return put([](const PulseRow& r) { return r.index; });
    case FILE_NUMBER:
        return put([](const PulseRow& r) { return r.file; });
    case PULSE:
        return put([](const PulseRow& r) { return r.pulse; });
    case TIME_PS:
        return put([](const PulseRow& r) { return r.time_ps; });
    case MAX_V:
        return put([](const PulseRow& r) { return r.max_v; });
    case RATIO:
        return put([](const PulseRow& r) { return r.ratio; });
    case ROW:
        return put([](const PulseRow& r) { return r.row; });
    case MAP_COLUMN:
        return put([](const PulseRow& r) { return r.column; });
    case GOOD:
        return put([](const PulseRow& r) { return r.good; });
    case CLASS:
        return put([](const PulseRow& r) { return r.pulse_class; });
    default:
        return put([](const PulseRow& r) { return r.flags; });
    }
}

// Copies a method column of the rows into `to`; returns the bytes per value.
std::size_t gather_method_column(const std::vector<PulseRow>& rows, const MethodColumn& c,
                                 std::vector<unsigned char>* to)
{
    const std::size_t size = c.is_class ? sizeof(std::uint8_t) : sizeof(float);
    to->resize(rows.size() * size);
    const std::size_t m = static_cast<std::size_t>(c.method);
    for (std::size_t i = 0; i < rows.size(); i++) {
        if (c.is_class)
            std::memcpy(to->data() + i * size, &rows[i].method_class[m], size);
        else
            std::memcpy(to->data() + i * size, &rows[i].psd[m], size);
    }
    return size;
}

// Column c's name: a table of charges without waveforms holds qlong where
// the others hold the maximum.
const char* column_name(int c, const PulseTableInfo& info)
{
    return c == MAX_V && info.charge_range > 0.0 ? PULSE_TABLE_CHARGE_COLUMN : PULSE_TABLE_COLUMN_NAMES[c];
}

// Column c's description.
const char* column_description(int c, const PulseTableInfo& info)
{
    if (info.charge_range > 0.0 && c == MAX_V)
        return "its long gate's charge qlong as the file gives it, the amplitude of charges without waveforms";
    if (info.charge_range > 0.0 && c == RATIO)
        return "its PSD value (qlong - qshort) / qlong, on the scale of the PSD map's rows; NaN when its charges "
               "give none (qlong 0 or below, qshort below 0 or above qlong)";
    if (info.charge_range > 0.0 && c == GOOD)
        return "1: its charges give a PSD value and qlong lies below the charge range; 0: a bad pulse";
    return COLUMN_TEXTS[c].description;
}

// The unit attribute of column c.
std::string column_unit(int c, const PulseTableInfo& info)
{
    char text[128];
    if (c == MAX_V && info.charge_range > 0.0)
        return "ADC charge units";
    if (c == MAP_COLUMN && info.charge_range > 0.0) {
        format_text(text, sizeof text, "%.17g per ADC charge unit, as the map columns",
                    map_channels_per_volt(info.measurement_range) * AMPLITUDE_LIMIT / info.charge_range);
        return text;
    }
    if (c == RATIO || c == ROW) {
        format_text(text, sizeof text, "%d per unit at multiplier %d, as the map rows",
                    info.ratio_multiplier * RATIO_SCALE, info.ratio_multiplier);
        return text;
    }
    if (c == MAP_COLUMN) {
        format_text(text, sizeof text, "%.17g per V at range %.17g V, as the map columns",
                    map_channels_per_volt(info.measurement_range), static_cast<double>(info.measurement_range));
        return text;
    }
    return COLUMN_TEXTS[c].unit;
}

// Writes one attribute: `count` values (a scalar when !list and count is 1;
// an attribute without a value, of the null dataspace, when count is 0) of
// memory type `memory` from `values`, stored as `stored`. Closes what it
// opened on every path.
bool put_attribute(hid_t object, const char* name, hid_t stored, hid_t memory, std::size_t count, bool list,
                   const void* values)
{
    const hsize_t n = count;
    const hid_t space = count == 0            ? H5Screate(H5S_NULL)
                        : list || count != 1 ? H5Screate_simple(1, &n, nullptr)
                                             : H5Screate(H5S_SCALAR);
    if (space < 0)
        return false;
    const hid_t attribute = H5Acreate2(object, name, stored, space, H5P_DEFAULT, H5P_DEFAULT);
    bool ok = attribute >= 0 && (count == 0 || H5Awrite(attribute, memory, values) >= 0);
    if (attribute >= 0)
        ok = H5Aclose(attribute) >= 0 && ok;
    return H5Sclose(space) >= 0 && ok;
}

// Texts as variable-length strings: UTF-8 when they all are, else ASCII, so
// that a reader gets any other bytes as they are.
bool put_texts(hid_t object, const char* name, const std::vector<std::string>& texts, bool list)
{
    bool utf8 = true;
    std::vector<const char*> pointers;
    for (const std::string& t : texts) {
        utf8 = utf8 && utf8_valid(t);
        pointers.push_back(t.c_str());
    }
    const hid_t type = H5Tcopy(H5T_C_S1);
    if (type < 0)
        return false;
    bool ok = H5Tset_size(type, H5T_VARIABLE) >= 0 && H5Tset_cset(type, utf8 ? H5T_CSET_UTF8 : H5T_CSET_ASCII) >= 0 &&
              put_attribute(object, name, type, type, pointers.size(), list, pointers.data());
    return H5Tclose(type) >= 0 && ok;
}

bool put_text(hid_t object, const char* name, const std::string& text)
{
    return put_texts(object, name, {text}, false);
}

bool put_setting(hid_t object, const RunSetting& s)
{
    switch (s.kind) {
    case RunSetting::INTEGER:
        return put_attribute(object, s.name.c_str(), H5T_STD_I64LE, H5T_NATIVE_INT64, s.integers.size(), s.list,
                             s.integers.data());
    case RunSetting::REAL:
        return put_attribute(object, s.name.c_str(), H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, s.reals.size(), s.list,
                             s.reals.data());
    case RunSetting::TEXT:
        return put_texts(object, s.name.c_str(), s.texts, s.list);
    }
    return false;
}

// The flags' bits: "1 pileup (a second pulse in the window), 2 ...", and
// each flag's bit as an integer attribute of its name.
bool describe_flags(hid_t set)
{
    std::string bits;
    for (const QualityFlagName& f : QUALITY_FLAG_NAMES) {
        bits += (bits.empty() ? "" : "; ") + std::to_string(f.bit) + " " + f.name + " (" + f.meaning + ")";
        const std::int64_t bit = f.bit;
        if (!put_attribute(set, f.name, H5T_STD_I64LE, H5T_NATIVE_INT64, 1, false, &bit))
            return false;
    }
    return put_text(set, "bits", bits + "; a pulse may have several");
}

bool describe_hdf5(PulseTableHdf5* h, const PulseTableInfo& info)
{
    for (const RunSetting& s : info.settings)
        if (!put_setting(h->file, s))
            return false;
    for (int c = 0; c < PULSE_TABLE_COLUMNS; c++) {
        if (!column_written(c, h->classes))
            continue;
        if (!put_text(h->sets[c], "unit", column_unit(c, info)) ||
            !put_text(h->sets[c], "description", column_description(c, info)))
            return false;
        if (c == CLASS && !put_text(h->sets[c], "codes", CLASS_CODES))
            return false;
        if (c == FLAGS && !describe_flags(h->sets[c]))
            return false;
    }
    for (std::size_t i = 0; i < h->method_columns.size(); i++) {
        const MethodColumn& c = h->method_columns[i];
        const PsdMethodInfo& method = psd_method_info(static_cast<PsdMethod>(c.method));
        const std::size_t m = static_cast<std::size_t>(c.method);
        const std::string unit = c.is_class ? "1" : m < info.method_units.size() ? info.method_units[m] : "1";
        const std::string description =
            c.is_class ? std::string("its class by the ") + method.title + " line"
                       : std::string("its ") + method.title + " value, " + method.own_scale + "; NaN where it has none";
        if (!put_text(h->method_sets[i], "unit", unit) || !put_text(h->method_sets[i], "description", description))
            return false;
        if (c.is_class && !put_text(h->method_sets[i], "codes", CLASS_CODES))
            return false;
    }
    return true;
}

// Closes every handle of the table, flushing it first when it is kept.
// Returns true when the file was written whole and closed. The file driver
// keeps libhdf5 from seeing a failed write, so the close itself succeeds
// and nothing stays open in the library.
bool hdf5_close(PulseTableHdf5* h, bool keep)
{
    bool ok = keep && !h->failed;
    if (h->file >= 0 && ok)
        ok = H5Fflush(h->file, H5F_SCOPE_LOCAL) >= 0;
    for (hid_t& set : h->sets) {
        if (set >= 0)
            ok = H5Dclose(set) >= 0 && ok;
        set = H5I_INVALID_HID;
    }
    for (hid_t& set : h->method_sets) {
        if (set >= 0)
            ok = H5Dclose(set) >= 0 && ok;
        set = H5I_INVALID_HID;
    }
    if (h->file >= 0)
        ok = H5Fclose(h->file) >= 0 && ok;
    h->file = H5I_INVALID_HID;
    return ok && h->write_error == 0;
}

bool hdf5_create(PulseTableHdf5* h, bool classes, const PulseTableInfo& info)
{
    h->classes = classes;
    // Failures are reported here, by name, not as the library's error stack.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    for (hid_t& set : h->sets)
        set = H5I_INVALID_HID;
    // No times in the objects' headers: the same run gives the same bytes.
    const hid_t creation = H5Pcreate(H5P_FILE_CREATE);
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    if (creation >= 0 && access >= 0 && H5Pset_obj_track_times(creation, false) >= 0 &&
        use_reporting_file_driver(access, &h->write_error))
        h->file = H5Fcreate(h->temp.c_str(), H5F_ACC_TRUNC, creation, access);
    if (creation >= 0)
        H5Pclose(creation);
    if (access >= 0)
        H5Pclose(access);
    if (h->file < 0)
        return false;
    const hsize_t start = 0, unlimited = H5S_UNLIMITED, chunk = PULSE_TABLE_CHUNK;
    const auto create = [&](const char* name, hid_t type) {
        hid_t set = H5I_INVALID_HID;
        const hid_t space = H5Screate_simple(1, &start, &unlimited);
        const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
        if (space >= 0 && properties >= 0 && H5Pset_chunk(properties, 1, &chunk) >= 0 &&
            H5Pset_shuffle(properties) >= 0 && H5Pset_deflate(properties, DEFLATE_LEVEL) >= 0 &&
            H5Pset_obj_track_times(properties, false) >= 0)
            set = H5Dcreate2(h->file, name, type, space, H5P_DEFAULT, properties, H5P_DEFAULT);
        if (properties >= 0)
            H5Pclose(properties);
        if (space >= 0)
            H5Sclose(space);
        return set;
    };
    for (int c = 0; c < PULSE_TABLE_COLUMNS; c++)
        if (column_written(c, classes) && (h->sets[c] = create(column_name(c, info), file_type(c))) < 0)
            return false;
    h->method_columns = method_columns(methods_of(info.methods), classes);
    h->method_sets.assign(h->method_columns.size(), H5I_INVALID_HID);
    for (std::size_t i = 0; i < h->method_columns.size(); i++)
        if ((h->method_sets[i] = create(method_column_name(h->method_columns[i]).c_str(),
                                        h->method_columns[i].is_class ? H5T_STD_U8LE : H5T_IEEE_F32LE)) < 0)
            return false;
    if (!describe_hdf5(h, info))
        return false;
    h->gathered.reserve(PULSE_TABLE_CHUNK);
    return true;
}

bool hdf5_flush(PulseTableHdf5* h)
{
    const hsize_t n = h->gathered.size();
    if (n == 0)
        return true;
    const hsize_t offset = h->written, size = h->written + n;
    bool ok = true;
    const auto write = [&](hid_t set, hid_t type) {
        ok = H5Dset_extent(set, &size) >= 0;
        const hid_t file_space = ok ? H5Dget_space(set) : H5I_INVALID_HID;
        const hid_t memory_space = H5Screate_simple(1, &n, nullptr);
        ok = ok && file_space >= 0 && memory_space >= 0 &&
             H5Sselect_hyperslab(file_space, H5S_SELECT_SET, &offset, nullptr, &n, nullptr) >= 0 &&
             H5Dwrite(set, type, memory_space, file_space, H5P_DEFAULT, h->column.data()) >= 0;
        if (file_space >= 0)
            H5Sclose(file_space);
        if (memory_space >= 0)
            H5Sclose(memory_space);
    };
    for (int c = 0; c < PULSE_TABLE_COLUMNS && ok; c++) {
        if (!column_written(c, h->classes))
            continue;
        gather_column(h->gathered, c, &h->column);
        write(h->sets[c], memory_type(c));
    }
    for (std::size_t i = 0; i < h->method_columns.size() && ok; i++) {
        gather_method_column(h->gathered, h->method_columns[i], &h->column);
        write(h->method_sets[i], h->method_columns[i].is_class ? H5T_NATIVE_UINT8 : H5T_NATIVE_FLOAT);
    }
    h->written += n;
    h->gathered.clear();
    h->failed = h->failed || !ok || h->write_error != 0;
    return !h->failed;
}

const char* class_text(std::uint8_t pulse_class)
{
    return pulse_class == PULSE_GAMMA ? "gamma" : pulse_class == PULSE_NEUTRON ? "neutron" : "unclassified";
}

void put_csv_row(TextFile* out, const PulseRow& r, bool classes, const std::vector<int>& methods)
{
    // Integers as "%d"; the floats in the shortest text that reads back as
    // the same float.
    constexpr std::size_t METHODS_TEXT_MAX = PULSE_TABLE_METHODS * (1 + 16 + 1 + 12);
    constexpr std::size_t ROW_TEXT_MAX = 20 + 2 * 11 + 20 + 2 * 16 + 2 * 11 + 3 + 8 + 14 + 4 + METHODS_TEXT_MAX;
    char* p = text_file_reserve(out, ROW_TEXT_MAX);
    char* const end = p + ROW_TEXT_MAX;
    p = std::to_chars(p, end, r.index).ptr;
    *p++ = ',';
    p = put_int(p, r.file);
    *p++ = ',';
    p = put_int(p, r.pulse);
    *p++ = ',';
    p = std::to_chars(p, end, r.time_ps).ptr;
    *p++ = ',';
    p = std::to_chars(p, end, r.max_v).ptr;
    *p++ = ',';
    p = std::to_chars(p, end, r.ratio).ptr;
    *p++ = ',';
    p = put_int(p, r.row);
    *p++ = ',';
    p = put_int(p, r.column);
    *p++ = ',';
    *p++ = r.good ? '1' : '0';
    if (classes) {
        const char* text = class_text(r.pulse_class);
        const std::size_t length = std::strlen(text);
        *p++ = ',';
        std::memcpy(p, text, length);
        p += length;
    }
    *p++ = ',';
    p = put_int(p, r.flags);
    for (const int m : methods) {
        *p++ = ',';
        const float value = r.psd[m];
        if (!std::isnan(value))
            p = std::to_chars(p, end, value).ptr;
    }
    for (const int m : methods) {
        if (!classes)
            break;
        const char* text = class_text(r.method_class[m]);
        const std::size_t length = std::strlen(text);
        *p++ = ',';
        std::memcpy(p, text, length);
        p += length;
    }
    *p++ = '\n';
    text_file_commit(out, p);
}

// Gives up an HDF5 table: every handle closed, the temporary file removed.
void abandon_hdf5(PulseTableHdf5* h)
{
    hdf5_close(h, false);
    std::error_code ec;
    if (!h->temp.empty())
        std::filesystem::remove(h->temp, ec);
}

}  // namespace

void FreeHdf5::operator()(PulseTableHdf5* table) const
{
    abandon_hdf5(table);
    delete table;
}

void FreeTextFile::operator()(TextFile* file) const
{
    // A table dropped before its close is incomplete.
    text_file_discard(file);
    delete file;
}

bool pulse_table_name_valid(const char* path)
{
    return ends_with(path, ".csv") || ends_with(path, ".h5");
}

bool pulse_table_open(PulseTable* t, const char* path, bool classes, const PulseTableInfo& info)
{
    t->classes = classes;
    t->methods = methods_of(info.methods);
    t->path = path;
    t->rows = 0;
    t->failed = false;
    if (ends_with(path, ".h5")) {
        t->hdf5.reset(new PulseTableHdf5);
        PulseTableHdf5* h = t->hdf5.get();
        if (!text_file_temp_name(path, &h->target, &h->temp) || !hdf5_create(h, classes, info)) {
            console_error("Can't open output file %s!\n", path);
            t->hdf5.reset();
            result_set_fail();
            return false;
        }
        return true;
    }
    t->csv.reset(new TextFile);
    if (!text_file_open(t->csv.get(), t->path.c_str())) {
        console_error("Can't open output file %s!\n", path);
        t->csv.reset();
        return false;
    }
    std::string header;
    for (int c = 0; c < PULSE_TABLE_COLUMNS; c++)
        if (column_written(c, classes))
            header += std::string(c > 0 ? "," : "") + column_name(c, info);
    for (const MethodColumn& c : method_columns(t->methods, classes))
        header += "," + method_column_name(c);
    header += "\n";
    text_file_puts(t->csv.get(), header.c_str());
    return true;
}

void pulse_table_add(PulseTable* t, const PulseRow* rows, int count)
{
    t->rows += static_cast<std::uint64_t>(count);
    if (t->csv != nullptr) {
        for (int i = 0; i < count; i++)
            put_csv_row(t->csv.get(), rows[i], t->classes, t->methods);
        return;
    }
    if (t->hdf5 == nullptr || t->failed)
        return;
    PulseTableHdf5* h = t->hdf5.get();
    for (int i = 0; i < count; i++) {
        h->gathered.push_back(rows[i]);
        if (h->gathered.size() == PULSE_TABLE_CHUNK && !hdf5_flush(h)) {
            text_file_report(t->path.c_str(), h->write_error);
            t->failed = true;
            return;
        }
    }
}

bool pulse_table_close(PulseTable* t, bool keep)
{
    if (t->csv != nullptr) {
        TextFile* out = t->csv.release();
        bool written = false;
        if (keep)
            written = text_file_close(out);
        else
            text_file_discard(out);
        delete out;
        return written;
    }
    if (t->hdf5 == nullptr)
        return false;
    PulseTableHdf5* h = t->hdf5.get();
    const bool whole = keep && !t->failed && hdf5_flush(h);
    bool written = hdf5_close(h, whole) && whole;
    if (written) {
        int error = 0;
        written = text_file_place(h->temp.c_str(), h->target.c_str(), t->path.c_str(), &error);
        if (!written)
            text_file_report(t->path.c_str(), error);
    } else {
        std::error_code ec;
        std::filesystem::remove(h->temp, ec);
        if (keep && !t->failed)
            text_file_report(t->path.c_str(), h->write_error);
        if (keep)
            result_set_fail();
    }
    h->temp.clear();
    t->hdf5.reset();
    return written;
}
