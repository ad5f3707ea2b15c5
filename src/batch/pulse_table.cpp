// The per-pulse table of a measurement, as CSV or as HDF5 through libhdf5.
// Reads and writes no AppState field.
#include "batch/pulse_table.h"

#include <hdf5.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <vector>

#include "analysis/separation.h"
#include "core/format.h"
#include "core/text_file.h"

const char* const PULSE_TABLE_COLUMN_NAMES[PULSE_TABLE_COLUMNS] = {"file", "pulse", "time_ps", "max_v",
                                                                   "ratio", "row", "column", "good", "class"};

namespace {

constexpr char PART_SUFFIX[] = ".part";
// zlib level: most of the gain at a fraction of the time of 9.
constexpr unsigned DEFLATE_LEVEL = 4;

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
    int columns = PULSE_TABLE_COLUMNS - 1;
    std::uint64_t written = 0;
    std::vector<PulseRow> gathered;
    std::vector<unsigned char> column;  // one column of the gathered rows, in its memory type
};

namespace {

// The file type and the memory type of each column.
hid_t file_type(int c)
{
    switch (c) {
    case 2:
        return H5T_STD_U64LE;
    case 3:
    case 4:
        return H5T_IEEE_F32LE;
    case 7:
    case 8:
        return H5T_STD_U8LE;
    default:
        return H5T_STD_I32LE;
    }
}

hid_t memory_type(int c)
{
    switch (c) {
    case 2:
        return H5T_NATIVE_UINT64;
    case 3:
    case 4:
        return H5T_NATIVE_FLOAT;
    case 7:
    case 8:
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
    case 0:
        return put([](const PulseRow& r) { return r.file; });
    case 1:
        return put([](const PulseRow& r) { return r.pulse; });
    case 2:
        return put([](const PulseRow& r) { return r.time_ps; });
    case 3:
        return put([](const PulseRow& r) { return r.max_v; });
    case 4:
        return put([](const PulseRow& r) { return r.ratio; });
    case 5:
        return put([](const PulseRow& r) { return r.row; });
    case 6:
        return put([](const PulseRow& r) { return r.column; });
    case 7:
        return put([](const PulseRow& r) { return r.good; });
    default:
        return put([](const PulseRow& r) { return r.pulse_class; });
    }
}

bool hdf5_create(PulseTableHdf5* h, const char* name, bool classes)
{
    h->columns = classes ? PULSE_TABLE_COLUMNS : PULSE_TABLE_COLUMNS - 1;
    // Failures are reported here, by name, not as the library's error stack.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    for (hid_t& set : h->sets)
        set = H5I_INVALID_HID;
    h->file = H5Fcreate(name, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (h->file < 0)
        return false;
    const hsize_t start = 0, unlimited = H5S_UNLIMITED, chunk = PULSE_TABLE_CHUNK;
    for (int c = 0; c < h->columns; c++) {
        const hid_t space = H5Screate_simple(1, &start, &unlimited);
        const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(properties, 1, &chunk);
        H5Pset_shuffle(properties);
        H5Pset_deflate(properties, DEFLATE_LEVEL);
        h->sets[c] = H5Dcreate2(h->file, PULSE_TABLE_COLUMN_NAMES[c], file_type(c), space, H5P_DEFAULT, properties,
                                H5P_DEFAULT);
        H5Pclose(properties);
        H5Sclose(space);
        if (h->sets[c] < 0)
            return false;
    }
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
    for (int c = 0; c < h->columns && ok; c++) {
        gather_column(h->gathered, c, &h->column);
        ok = H5Dset_extent(h->sets[c], &size) >= 0;
        const hid_t file_space = ok ? H5Dget_space(h->sets[c]) : H5I_INVALID_HID;
        const hid_t memory_space = H5Screate_simple(1, &n, nullptr);
        ok = ok && file_space >= 0 &&
             H5Sselect_hyperslab(file_space, H5S_SELECT_SET, &offset, nullptr, &n, nullptr) >= 0 &&
             H5Dwrite(h->sets[c], memory_type(c), memory_space, file_space, H5P_DEFAULT, h->column.data()) >= 0;
        if (file_space >= 0)
            H5Sclose(file_space);
        H5Sclose(memory_space);
    }
    h->written += n;
    h->gathered.clear();
    return ok;
}

bool hdf5_close(PulseTableHdf5* h)
{
    bool ok = true;
    for (hid_t& set : h->sets) {
        if (set >= 0)
            ok = H5Dclose(set) >= 0 && ok;
        set = H5I_INVALID_HID;
    }
    if (h->file >= 0)
        ok = H5Fclose(h->file) >= 0 && ok;
    h->file = H5I_INVALID_HID;
    return ok;
}

const char* class_text(std::uint8_t pulse_class)
{
    return pulse_class == PULSE_GAMMA ? "gamma" : pulse_class == PULSE_NEUTRON ? "neutron" : "unclassified";
}

void put_csv_row(TextFile* out, const PulseRow& r, bool classes)
{
    // Integers as "%d"; the two floats in the shortest text that reads
    // back as the same float.
    constexpr std::size_t ROW_TEXT_MAX = 2 * 11 + 20 + 2 * 16 + 2 * 11 + 3 + 8 + 13;
    char* p = text_file_reserve(out, ROW_TEXT_MAX);
    char* const end = p + ROW_TEXT_MAX;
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
    *p++ = '\n';
    text_file_commit(out, p);
}

}  // namespace

void FreeHdf5::operator()(PulseTableHdf5* table) const
{
    hdf5_close(table);
    delete table;
}

void FreeTextFile::operator()(TextFile* file) const
{
    text_file_close(file);
    delete file;
}

bool pulse_table_name_valid(const char* path)
{
    return ends_with(path, ".csv") || ends_with(path, ".h5");
}

bool pulse_table_open(PulseTable* t, const char* path, bool classes)
{
    t->classes = classes;
    t->path = path;
    t->part = t->path + PART_SUFFIX;
    t->rows = 0;
    t->failed = false;
    if (ends_with(path, ".h5")) {
        t->hdf5.reset(new PulseTableHdf5);
        if (!hdf5_create(t->hdf5.get(), t->part.c_str(), classes)) {
            console_error("Can't open output file %s!\n", t->part.c_str());
            t->hdf5.reset();
            std::error_code ec;
            std::filesystem::remove(t->part, ec);
            return false;
        }
        return true;
    }
    t->csv.reset(new TextFile);
    if (!text_file_open(t->csv.get(), t->part.c_str())) {
        console_error("Can't open output file %s!\n", t->part.c_str());
        t->csv.reset();
        return false;
    }
    std::string header;
    for (int c = 0; c < (classes ? PULSE_TABLE_COLUMNS : PULSE_TABLE_COLUMNS - 1); c++)
        header += std::string(c > 0 ? "," : "") + PULSE_TABLE_COLUMN_NAMES[c];
    header += "\n";
    text_file_puts(t->csv.get(), header.c_str());
    return true;
}

void pulse_table_add(PulseTable* t, const PulseRow* rows, int count)
{
    t->rows += static_cast<std::uint64_t>(count);
    if (t->csv != nullptr) {
        for (int i = 0; i < count; i++)
            put_csv_row(t->csv.get(), rows[i], t->classes);
        return;
    }
    if (t->hdf5 == nullptr || t->failed)
        return;
    PulseTableHdf5* h = t->hdf5.get();
    for (int i = 0; i < count; i++) {
        h->gathered.push_back(rows[i]);
        if (h->gathered.size() == PULSE_TABLE_CHUNK && !hdf5_flush(h)) {
            console_error("Can't write output file %s!\n", t->part.c_str());
            t->failed = true;
            return;
        }
    }
}

bool pulse_table_close(PulseTable* t, bool keep)
{
    bool ok = !t->failed;
    if (t->csv != nullptr) {
        TextFile* out = t->csv.release();
        ok = text_file_close(out) && ok;
        delete out;
    } else if (t->hdf5 != nullptr) {
        const bool flushed = hdf5_flush(t->hdf5.get());
        ok = hdf5_close(t->hdf5.get()) && flushed && ok;
        t->hdf5.reset();
        if (!ok && !t->failed)
            console_error("Can't write output file %s!\n", t->part.c_str());
    } else {
        return false;
    }
    std::error_code ec;
    if (!ok || !keep) {
        std::filesystem::remove(t->part, ec);
        return false;
    }
    std::filesystem::rename(t->part, t->path, ec);
    if (ec) {
        console_error("Can't write output file %s: %s\n", t->path.c_str(), ec.message().c_str());
        std::filesystem::remove(t->part, ec);
        return false;
    }
    return true;
}
