// The files the user asks for: the amplitude spectrum, the pulses separated
// by the two selection windows, and the click file.
// Reads: pulse_max, pulse_ratio, PulseStore, measurement_range. Writes no
// AppState field. Every writer opens, writes and closes its files in one
// call; a file that cannot be opened gives "Can't open output file!" on
// stderr, and a write that fails later is reported by text_file_close.
#pragma once

#include <cstdint>

#include "analysis/separation.h"
#include "core/app_state.h"
#include "core/text_file.h"

// "spektrum.csv": 4096 lines "%d\n", the good pulses by pulse_max * 2048
// (a fixed scale, whatever the measurement range). Prints
// "Ukladani amplitudoveho spektra." first.
void write_spectrum_file();

// The channel of "spektrum.csv" a pulse with this maximum counts in, or -1
// for a bad pulse or one beyond the channels.
int spectrum_channel(float max);

// "fotony.awd" (window A) and "neutrony.awd" (window B): the 100 samples of
// every pulse inside the window, "%f\n" each, in pulse order. A window holds
// a pulse when x0 < row < x1 and y0 < amplitude < y1, with row the truncated
// pulse_ratio and amplitude pulse_max * 1024 / measurement_range truncated.
// Both files are emptied at every call. Prints "Ukladani separovanych
// impulsu." first.
void write_separated_pulses(const SelectionWindows& windows);

// "output/vystup_%d_x%d_y%d_count%d.csv" holding "XRANGE=4000\r\n", under its
// full name however long the four numbers make it. Prints nothing on success.
void write_click_file(int save_number, int row, int channel, int count);

// The pulses separated by the line instead of the windows: every good pulse
// classify_pulse calls a gamma to GAMMAS_BY_LINE_FILE, every one it calls a
// neutron to NEUTRONS_BY_LINE_FILE, in the format of "fotony.awd". Counts
// them into *gammas and *neutrons. Returns false, after a message on stderr,
// when a file cannot be written.
constexpr char GAMMAS_BY_LINE_FILE[] = "output/gammas_by_line.awd";
constexpr char NEUTRONS_BY_LINE_FILE[] = "output/neutrons_by_line.awd";
bool write_pulses_by_line(const SeparationLine& line, int* gammas, int* neutrons);

// One pulse's `count` samples, "%f\n" each (the format of "fotony.awd"),
// a record's worth of text at a time.
void put_pulse_samples(TextFile* out, const float* samples, int count);

// The two files of the pulses by the line being written, for a writer that
// meets the pulses one by one (a whole measurement, file by file). Large:
// keep it on the heap.
struct PulsesByLine {
    TextFile gamma_file;
    TextFile neutron_file;
    bool gammas_open;
    bool neutrons_open;
    std::uint64_t gammas;
    std::uint64_t neutrons;
};

// Opens both files (their temporary files), naming on stderr each one that
// cannot be opened; the other is written all the same.
void pulses_by_line_open(PulsesByLine* p, const char* gamma_path, const char* neutron_path);

// Counts a pulse of this class and writes its `count` samples to its file,
// "%f\n" each; an unclassified pulse is passed over.
void pulses_by_line_add(PulsesByLine* p, PulseClass c, const float* samples, int count);

// Completes both files. With `keep` false (an interrupted run) both are
// removed and the earlier files stay as they were. Returns true when both
// were opened and written.
bool pulses_by_line_close(PulsesByLine* p, bool keep);
