// The amplitude spectrum plot in the lower middle of the window: the good
// pulses' maxima counted over 4096 channels and shown as 256 column means,
// with red axes, ticks, labels, a white cursor line and two read-outs.
// Reads: pulse_max, spectrum_x_scale, spectrum_y_scale, spectrum_cursor.
// Writes: amplitude_spectrum (rebuilt on every draw).
#pragma once

// The whole plot; display calls it after the pulse viewer while
// show_analysis is set. Rebuilds amplitude_spectrum first.
void draw_spectrum_plot();

// Steps of the plot, for the tests.
// Counts every good pulse (pulse_max below AMPLITUDE_LIMIT) in channel
// trunc(pulse_max * 2048) when that lies in 0..4095. Writes amplitude_spectrum.
void rebuild_amplitude_spectrum();
// The value of plot column `column` (0..255): the truncated mean of the
// nonzero channels of its group of spectrum_x_scale channels, 0 when all are
// empty. Channels outside 0..4095 are never read, whatever the scale holds.
int spectrum_column_value(int column);
// The count that the second read-out shows for `cursor`: the channel's count,
// with the read clamped to 0..4095 so that no state can index outside
// amplitude_spectrum.
int spectrum_cursor_count(int cursor);
