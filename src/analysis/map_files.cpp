// The PSD map files.
// Reads: psd_map, psd_occupied, psd_occupied_count, psd_occupied_overflow.
// Writes: psd_scratch (the occupied cells in file order, for one call).
#include "analysis/map_files.h"

#include <algorithm>
#include <charconv>

#include "core/psd_map.h"
#include "core/app_state.h"
#include "core/format.h"
#include "core/text_file.h"

// The longest file names: 30 (matrix) and 28 (triple) fixed characters and
// two ints of up to 11 characters each, with the terminating zero. A name is
// never cut: a cut name would write the map under the wrong settings.
constexpr int MATRIX_NAME_BUFFER = 30 + 2 * INT_TEXT_MAX + 1;
constexpr int TRIPLE_NAME_BUFFER = 28 + 2 * INT_TEXT_MAX + 1;

bool write_map_matrix(int integration_offset, int ratio_multiplier)
{
    // The 50 bytes of format_name hold every name a multiplier of 1..16 can
    // make; the larger buffer covers callers that pass any other int.
    char name[MATRIX_NAME_BUFFER];
    format_text(name, sizeof name, "output_full/interpolace__%d_%d.csv", integration_offset, ratio_multiplier);
    TextFile out;
    if (!text_file_open(&out, name)) {
        console_error("Can't open output file!\n");
        return false;
    }
    for (int i = 0; i < MATRIX_SIDE; i++) {
        // One line: 300 counts of up to 11 characters and a blank each.
        char* p = text_file_reserve(&out, MATRIX_SIDE * 12 + 1);
        for (int r = 0; r < MATRIX_SIDE; r++) {
            p = put_int(p, app.psd_map[r][i]);
            *p++ = ' ';
        }
        *p++ = '\n';
        text_file_commit(&out, p);
    }
    return text_file_close(&out);
}

// Counts that a hand-built map may hold must not overflow the total.
static int wrapping_add(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

static void put_triple(TextFile* out, int column, int row, int count)
{
    char* p = text_file_reserve(out, 3 * 11 + 8);
    p = put_int(p, column);
    p = std::copy_n("   ", 3, p);
    p = put_int(p, row);
    p = std::copy_n("   ", 3, p);
    p = put_int(p, count);
    *p++ = '\r';
    *p++ = '\n';
    text_file_commit(out, p);
}

bool write_map_triples(int integration_offset, int ratio_multiplier)
{
    // Sized for any two ints, so the name is never cut.
    char name[TRIPLE_NAME_BUFFER];
    format_text(name, sizeof name, "output/interpolace__%d__%d_c.csv", integration_offset, ratio_multiplier);
    TextFile out;
    if (!text_file_open(&out, name)) {
        console_error("Can't open input file!\n");
        return false;
    }
    text_file_puts(&out, TRIPLE_HEADER);

    int total = 0;
    // The occupied cells sorted by column, then row, give the records in the
    // order of a walk over the map; the walk itself is the fallback.
    int n = psd_map_cells_by_column(app.psd_scratch);
    if (n >= 0) {
        for (int i = 0; i < n; i++) {
            int row = app.psd_scratch[i] / PSD_MAP_SIZE;
            int column = app.psd_scratch[i] % PSD_MAP_SIZE;
            int count = app.psd_map[row][column];
            if (row < TRIPLE_ROWS && column < TRIPLE_COLUMNS && count != 0) {
                total = wrapping_add(total, count);
                put_triple(&out, column, row, count);
            }
        }
    } else {
        for (int column = 0; column < TRIPLE_COLUMNS; column++)
            for (int row = 0; row < TRIPLE_ROWS; row++) {
                int count = app.psd_map[row][column];
                if (count != 0) {
                    total = wrapping_add(total, count);
                    put_triple(&out, column, row, count);
                }
            }
    }
    if (!text_file_close(&out))
        return false;
    console_print("Pocet ulozenych pulsu: %d\n", total);
    return true;
}

// "%llu" of a count; p needs room for 20 bytes.
static char* put_count(char* p, std::uint64_t count)
{
    constexpr int COUNT_TEXT_MAX = 20;
    return std::to_chars(p, p + COUNT_TEXT_MAX, count).ptr;
}

bool write_wide_map_matrix(const char* name, const std::uint64_t* counts)
{
    TextFile out;
    if (!text_file_open(&out, name)) {
        console_error("Can't open output file %s!\n", name);
        return false;
    }
    for (int i = 0; i < MATRIX_SIDE; i++) {
        char* p = text_file_reserve(&out, MATRIX_SIDE * 21 + 1);
        for (int r = 0; r < MATRIX_SIDE; r++) {
            p = put_count(p, counts[r * TRIPLE_COLUMNS + i]);
            *p++ = ' ';
        }
        *p++ = '\n';
        text_file_commit(&out, p);
    }
    return text_file_close(&out);
}

bool write_wide_map_triples(const char* name, const std::uint64_t* counts, std::uint64_t* total)
{
    *total = 0;
    TextFile out;
    if (!text_file_open(&out, name)) {
        console_error("Can't open output file %s!\n", name);
        return false;
    }
    text_file_puts(&out, TRIPLE_HEADER);
    for (int column = 0; column < TRIPLE_COLUMNS; column++)
        for (int row = 0; row < TRIPLE_ROWS; row++) {
            const std::uint64_t count = counts[row * TRIPLE_COLUMNS + column];
            if (count == 0)
                continue;
            *total += count;
            char* p = text_file_reserve(&out, 2 * 11 + 20 + 8);
            p = put_int(p, column);
            p = std::copy_n("   ", 3, p);
            p = put_int(p, row);
            p = std::copy_n("   ", 3, p);
            p = put_count(p, count);
            *p++ = '\r';
            *p++ = '\n';
            text_file_commit(&out, p);
        }
    return text_file_close(&out);
}
