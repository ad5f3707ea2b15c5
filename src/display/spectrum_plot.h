// The amplitude spectrum plot in the lower middle of the window.
// Reads: pulse_max, spectrum_x_scale, spectrum_y_scale, spectrum_cursor.
// Writes: amplitude_spectrum (rebuilt on every draw).
#pragma once

void draw_spectrum_plot();
