// The PSD map and its list of occupied cells.
// Reads and writes: psd_map, psd_occupied, psd_occupied_count, psd_occupied_overflow.
#include "core/psd_map.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/app_state.h"

static void note_occupied(int row, int column)
{
    if (app.psd_occupied_count < PSD_OCCUPIED_CAPACITY)
        app.psd_occupied[app.psd_occupied_count++] = row * PSD_MAP_SIZE + column;
    else
        app.psd_occupied_overflow = 1;
}

void psd_map_clear()
{
    if (app.psd_occupied_overflow) {
        std::memset(app.psd_map, 0, sizeof app.psd_map);
    } else {
        int* cells = &app.psd_map[0][0];
        for (int i = 0; i < app.psd_occupied_count; i++)
            cells[app.psd_occupied[i]] = 0;
    }
    app.psd_occupied_count = 0;
    app.psd_occupied_overflow = 0;
}

void psd_map_add(int row, int column)
{
    assert(row >= 0 && row < PSD_MAP_SIZE && column >= 0 && column < PSD_MAP_SIZE && "cell outside the map");
    int& cell = app.psd_map[row][column];
    if (cell == 0)
        note_occupied(row, column);
    cell++;
}

void psd_map_set(int row, int column, int count)
{
    assert(row >= 0 && row < PSD_MAP_SIZE && column >= 0 && column < PSD_MAP_SIZE && "cell outside the map");
    int& cell = app.psd_map[row][column];
    if (cell == 0 && count != 0)
        note_occupied(row, column);
    cell = count;
}

int psd_map_count(int row, int column)
{
    if (row < 0 || row >= PSD_MAP_SIZE || column < 0 || column >= PSD_MAP_SIZE)
        return 0;
    return app.psd_map[row][column];
}

// Columns with at most this many listed cells are put in row order by
// insertion, which beats a general sort on the few cells a column holds.
constexpr int INSERTION_SORT_LIMIT = 32;

int psd_map_cells_by_column(int* cells)
{
    if (app.psd_occupied_overflow)
        return -1;
    const int n = app.psd_occupied_count;
    // Distribute the cells by column (a counting sort: one pass to count,
    // one to place), then order each column's few cells by row. This is
    // linear in the listed cells, where a sort of the whole list is not.
    int column_start[PSD_MAP_SIZE + 1] = {};
    for (int i = 0; i < n; i++)
        column_start[app.psd_occupied[i] % PSD_MAP_SIZE + 1]++;
    for (int c = 0; c < PSD_MAP_SIZE; c++)
        column_start[c + 1] += column_start[c];
    int next[PSD_MAP_SIZE];
    for (int c = 0; c < PSD_MAP_SIZE; c++)
        next[c] = column_start[c];
    for (int i = 0; i < n; i++) {
        const int cell = app.psd_occupied[i];
        cells[next[cell % PSD_MAP_SIZE]++] = cell;
    }
    // Within a column the cell numbers grow with the row.
    for (int c = 0; c < PSD_MAP_SIZE; c++) {
        int* first = cells + column_start[c];
        int* last = cells + column_start[c + 1];
        if (last - first > INSERTION_SORT_LIMIT) {
            std::sort(first, last);
            continue;
        }
        for (int* p = first + 1; p < last; p++) {
            const int cell = *p;
            int* q = p;
            for (; q > first && q[-1] > cell; q--)
                *q = q[-1];
            *q = cell;
        }
    }
    // A cell listed twice now sits next to itself.
    return n == 0 ? 0 : static_cast<int>(std::unique(cells, cells + n) - cells);
}
