// The files the user asks for: the amplitude spectrum, the pulses separated
// by the two selection windows, and the click file.
// Reads: pulse_max, pulse_ratio, PulseStore, measurement_range. Writes no
// AppState field.
#pragma once

#include "core/app_state.h"

// "spektrum.csv": 4096 lines "%d\n", the good pulses by pulse_max * 2048.
void write_spectrum_file();

// "fotony.awd" (window A) and "neutrony.awd" (window B): the 100 samples of
// every pulse inside the window, "%f\n" each, in pulse order.
void write_separated_pulses(const SelectionWindows& windows);

// "output/vystup_%d_x%d_y%d_count%d.csv" holding "XRANGE=4000\r\n".
void write_click_file(int save_number, int row, int channel, int count);
