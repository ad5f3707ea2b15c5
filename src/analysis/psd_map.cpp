// The PSD map and its list of occupied cells.
// Reads and writes: psd_map, psd_occupied, psd_occupied_count, psd_occupied_overflow.
#include "analysis/psd_map.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/app_state.h"

// Records the cell as row * PSD_MAP_SIZE + column. When the list is full the cell is not listed
// but the overflow flag is set, and from then on psd_map_clear zeroes the whole map and
// psd_map_cells_by_column returns -1.
static void note_occupied(int row, int column)
{
    if (app.psd_occupied_count < PSD_OCCUPIED_CAPACITY)
        app.psd_occupied[app.psd_occupied_count++] = row * PSD_MAP_SIZE + column;
    else
        app.psd_occupied_overflow = 1;
}

void psd_map_clear()
{
    // An overflowed list misses some occupied cells, so only a full memset clears them all;
    // otherwise resetting just the listed cells is enough, since any other cell is already 0.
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
    // Only a cell going from 0 to nonzero is listed, so repeated adds list it once.
    if (cell == 0)
        note_occupied(row, column);
    cell++;
}

void psd_map_set(int row, int column, int count)
{
    assert(row >= 0 && row < PSD_MAP_SIZE && column >= 0 && column < PSD_MAP_SIZE && "cell outside the map");
    int& cell = app.psd_map[row][column];
    // A set to 0 keeps the cell in the list, and setting it nonzero later lists it again; the
    // unique step in psd_map_cells_by_column drops such repeats.
    if (cell == 0 && count != 0)
        note_occupied(row, column);
    cell = count;
}

int psd_map_count(int row, int column)
{
    // Out-of-range cells read as 0 here, unlike add and set, which assert.
    if (row < 0 || row >= PSD_MAP_SIZE || column < 0 || column >= PSD_MAP_SIZE)
        return 0;
    return app.psd_map[row][column];
}

int psd_map_cells_by_column(int* cells)
{
    // -1 means the list is incomplete and the caller must walk the map itself.
    if (app.psd_occupied_overflow)
        return -1;
    int n = app.psd_occupied_count;
    // Key column-major so that one integer sort gives column, then row.
    for (int i = 0; i < n; i++) {
        int cell = app.psd_occupied[i];
        // For a map side S, cell (row 2, column 5) is 2S + 5; its key is 5S + 2.
        cells[i] = (cell % PSD_MAP_SIZE) * PSD_MAP_SIZE + cell / PSD_MAP_SIZE;
    }
    std::sort(cells, cells + n);
    // cells needs room for psd_occupied_count entries.
    n = static_cast<int>(std::unique(cells, cells + n) - cells);
    for (int i = 0; i < n; i++) {
        int key = cells[i];
        // The key is turned back into row * PSD_MAP_SIZE + column.
        cells[i] = (key % PSD_MAP_SIZE) * PSD_MAP_SIZE + key / PSD_MAP_SIZE;
    }
    return n;
}
