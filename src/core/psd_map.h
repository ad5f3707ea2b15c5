// The PSD map and its list of occupied cells. Every write of app.psd_map goes
// through these routines, so that app.psd_occupied always names every cell
// whose count is not 0 (unless app.psd_occupied_overflow is set).
// Writes: psd_map, psd_occupied, psd_occupied_count, psd_occupied_overflow.
#pragma once

// Sets every cell to 0. Touches only the listed cells, or the whole map when
// the list overflowed.
void psd_map_clear();

// Adds one to cell (row, column); both must lie in 0..PSD_MAP_SIZE-1.
void psd_map_add(int row, int column);

// Sets cell (row, column) to count; both must lie in 0..PSD_MAP_SIZE-1.
// For tests and tools that build a map by hand.
void psd_map_set(int row, int column, int count);

// The count of cell (row, column), or 0 for a cell outside the map.
int psd_map_count(int row, int column);

// Sorts a copy of the occupied list by column, then by row, dropping cells
// listed twice, into `cells` (room for PSD_OCCUPIED_CAPACITY entries) and
// returns how many it holds. Cells hold row * PSD_MAP_SIZE + column and may
// have a count of 0. Returns -1 when the list overflowed: then the caller
// must walk the map.
int psd_map_cells_by_column(int* cells);
