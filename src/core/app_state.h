// The one global state record of Tremola and the constants that size it.
// Every routine of the program reads and writes the fields of `app`; the table
// in each field's comment says which routines write it. GLUT calls the
// callbacks one at a time on the main thread, so no field needs a lock. The
// one other thread is start-up's: while the main thread reads the first part
// of PulseStore, a second one reads the rest (the cache's second half, or
// record files 101 to 199) into its own elements and nothing else, and the
// main thread joins it before it reads those elements or prints a line that
// depends on them.
#pragma once

#include <cstdint>
#include <limits>

// Sizes and fixed values. The window program allocates nothing of its own
// while it runs: these sizes are the whole of its data. (The batch program's
// FoM fit takes its workspace from GSL, and its pictures a context from
// EGL.)
constexpr int PULSE_COUNT = 20000;         // pulses held in memory = FILE_COUNT * PULSES_PER_FILE
constexpr int SAMPLES_PER_PULSE = 100;     // sample slots per pulse
constexpr int FILE_COUNT = 200;            // digitizer record files; also the number in the cache name
constexpr int PULSES_PER_FILE = 100;       // pulses (segments) per record file
constexpr int SAMPLES_PER_SEGMENT = 83;    // samples a record file gives each pulse
constexpr int SPECTRUM_CHANNELS = 4096;    // channels of the amplitude spectrum
constexpr int PSD_MAP_SIZE = 4096;         // rows of psd_map, and columns of each row
constexpr int SAMPLE_COUNT = PULSE_COUNT * SAMPLES_PER_PULSE;
static_assert(PULSE_COUNT == FILE_COUNT * PULSES_PER_FILE, "the record files fill the pulse store exactly");
static_assert(SAMPLES_PER_SEGMENT <= SAMPLES_PER_PULSE, "a record file's pulse fits its sample slots");

// The ratio scale: pulse_ratio = tail / total * ratio_multiplier * RATIO_SCALE,
// in the units of the map's rows.
constexpr int RATIO_SCALE = 128;

// Channels per volt of the amplitude spectrum (plot and "spektrum.csv").
// Fixed: it matches the PSD map's columns only at the default range of 2 V.
constexpr double SPECTRUM_CHANNELS_PER_VOLT = 2048.0;

// A pulse whose maximum is at or above this single-precision value is bad.
// Always compared as float: `pulse_max < AMPLITUDE_LIMIT`, never against 1.8.
constexpr float AMPLITUDE_LIMIT = 1.8f;

// Settings that start-up and the keys give.
constexpr float DEFAULT_MEASUREMENT_RANGE = 2.0f;  // volts, with no argument
constexpr int START_INTEGRATION_OFFSET = 16;
constexpr int START_RATIO_MULTIPLIER = 2;
constexpr int ABSOLUTE_OFFSET_BASE = 1000;  // offsets from here on are absolute samples
// Keys 'i' and 'u' stop here: far beyond any sample of a pulse, yet small
// enough that the offset never overflows and every map file name that
// carries it fits its buffer.
constexpr int MAX_INTEGRATION_OFFSET = 1000000;
constexpr int START_SPECTRUM_X_SCALE = 4;
constexpr int START_SPECTRUM_Y_SCALE = 16;
constexpr int START_SPECTRUM_CURSOR = 100;

// The ranges the keys keep the settings in (and the batch program's
// multiplier); check_app_state holds the state to them.
constexpr int MIN_RATIO_MULTIPLIER = 1;
constexpr int MAX_RATIO_MULTIPLIER = 16;
constexpr int MIN_SPECTRUM_X_SCALE = 1;
constexpr int MAX_SPECTRUM_X_SCALE = 16;
constexpr int MIN_SPECTRUM_Y_SCALE = 1;
constexpr int MAX_SPECTRUM_Y_SCALE = 32;
constexpr int MIN_SPECTRUM_CURSOR = 1;
constexpr int MAX_SPECTRUM_CURSOR = SPECTRUM_CHANNELS - 1;  // the last channel
constexpr int MIN_MEASUREMENT_RANGE = 1;  // volts: the one digit of the range argument
constexpr int MAX_MEASUREMENT_RANGE = 9;

// The mouse read-out's reach: the map area is 300 rows wide and 300 pixels
// of 16 channels high (the display's layout says where it lies).
constexpr int MAX_CURSOR_ROW = 300;
constexpr int CURSOR_CHANNEL_STEP = 16;
constexpr int MAX_CURSOR_CHANNEL = 300 * CURSOR_CHANNEL_STEP;

// Each pulse enters at most one map cell per run, so the list of occupied
// cells never needs more room than there are pulses.
constexpr int PSD_OCCUPIED_CAPACITY = PULSE_COUNT;
static_assert(PSD_OCCUPIED_CAPACITY >= PULSE_COUNT, "one run cannot overflow the list");

// A rectangle over the PSD map: x runs over the ratio row, y over an amplitude
// channel. A point lies inside when x0 < x < x1 and y0 < y < y1 (strict).
struct SelectionWindow {
    int x0, y0, x1, y1;
};

struct SelectionWindows {
    SelectionWindow a;  // follows the mouse; drawn red; "fotony.awd"
    SelectionWindow b;  // set by 'n' only; drawn green; "neutrony.awd"
};

struct AppState {
    /* Pulse data */
    // Sample s of pulse p is element p * 100 + s; volts, pulse polarity made
    // positive. Written once at start-up by load_pulse_cache or
    // import_digitizer_files, never changed afterwards.
    float PulseStore[SAMPLE_COUNT];

    /* Per-pulse results: rewritten in full by every analyze_pulses run */
    float pulse_max[PULSE_COUNT];      // largest sample, volts; -100 when none is above -100
    float pulse_min[PULSE_COUNT];      // smallest sample, volts; 100 when none is below 100
    int pulse_max_index[PULSE_COUNT];  // index of the first maximum, 0..99; -1 when none
    float pulse_ratio[PULSE_COUNT];    // tail / total * multiplier * RATIO_SCALE; 0 when undefined

    /* Histograms */
    // psd_map[row][column]: count of good pulses by ratio row and amplitude
    // channel. Written only through psd_map_clear, psd_map_add and
    // psd_map_set (core/psd_map.h), which keep the list below.
    int psd_map[PSD_MAP_SIZE][PSD_MAP_SIZE];
    // Every cell with a nonzero count, as row * PSD_MAP_SIZE + column, in the
    // order the cells were first entered. It may also hold cells whose count
    // fell back to 0 (cell [0][0] after a run). When more cells are entered
    // than it has room for, psd_occupied_overflow is set and readers walk
    // the whole map instead. With it a run clears, and the writers and the
    // map drawing visit, only the occupied cells instead of all 16.7 M, and
    // map pages that were never occupied are never touched.
    int psd_occupied[PSD_OCCUPIED_CAPACITY];
    int psd_occupied_count;
    int psd_occupied_overflow;  // 0 or 1
    // Scratch for the readers that need the occupied cells in map order
    // (psd_map_cells_by_column); its content means nothing between calls.
    int psd_scratch[PSD_OCCUPIED_CAPACITY];
    // Count of good pulses per channel (pulse_max * SPECTRUM_CHANNELS_PER_VOLT); rebuilt by
    // draw_spectrum_plot on every draw, read only there.
    int amplitude_spectrum[SPECTRUM_CHANNELS];

    /* Selection windows */
    // A: on_passive_motion and key 'n'; B: key 'n' only. main clears both.
    SelectionWindows selection_windows;

    /* Analysis settings */
    int integration_offset;   // tail start, 0 or more: < 1000 relative to the maximum, else absolute (value - 1000)
    int ratio_multiplier;     // 1..16, ratio scale factor; 0 until start-up's first analysis
    float measurement_range;  // digitizer input range, 1..9 volts; set once by main, 0 before

    /* View settings */
    int spectrum_x_scale = START_SPECTRUM_X_SCALE;  // channels per plot column, 1..16
    int spectrum_y_scale = START_SPECTRUM_Y_SCALE;  // counts per pixel of height, 1..32
    int spectrum_cursor = START_SPECTRUM_CURSOR;    // marked channel, 1..4095
    int viewed_pulse;                               // pulse in the viewer; wrapped into 0..19999 when drawn
    int show_analysis;                              // 0 or 1: display draws the spectrum and the map

    /* Mouse read-out */
    int cursor_row;      // psd_map row under the mouse, 0..300
    int cursor_channel;  // amplitude channel under the mouse, multiple of 16, 0..4800
    int cursor_count;    // psd_map count there, 0 or more; 0 beyond the last column
    int save_counter;    // click files written so far, 0 or more; numbers the next one

    /* Diagnostics */
    int frames_drawn;  // calls of display so far; lets tests see that a handler redrew
};

// The state of the whole program. It exists before main with the start values
// above (all zero unless given) and lives until the process ends. It sits in
// zero-initialised storage, so the pages of psd_map that are never written
// are never given memory.
extern AppState app;

// The state's invariants: every documented range above (the analysis and
// view settings, the measurement range, show_analysis, the mouse read-out,
// save_counter and the occupied list's count and flag). Returns null when
// all hold, else a text naming the first field out of range and its value
// (valid until the next call). viewed_pulse and the selection windows may
// hold any value. Reads the fields named; writes none.
const char* app_state_fault();

// Ends the program with the fault's text on stderr when app_state_fault
// finds one. The redraw calls it first in debug and test builds, so that a
// handler that broke the state is caught at the frame it would show;
// release builds leave it out.
void check_app_state();
