// The amplitude spectrum as a figure, drawn with the plot kit: the good
// pulses by amplitude as steps on a logarithmic count axis, the amplitude
// in volts or in the run's energy unit. The data come in plain form
// (SpectrumPlotData below), filled by the batch program from the sums'
// spectrum (the channels of spektrum.csv). Reads and writes no AppState field.
#pragma once

#include <cstdint>

#include "display/figure_file.h"

struct SpectrumPlotData {
    // Amplitudes are shown as per_volt * volts + offset, in unit_name.
    double per_volt;
    double offset;
    const char* unit_name;
    int bins;              // of counts; bin i covers i * volts_per_bin .. (i + 1) * volts_per_bin
    double volts_per_bin;  // above 0
    const std::uint64_t* counts;
};

// Its size when the run gives none: one column wide.
FigureSize spectrum_figure_size();

// Draws on a figure that save_figure or render_figure (display/figure_file.h)
// made; the title says the pulses the counts add up to. The count axis runs from 0.5 (so that a bin of one count shows) to
// above the largest count; the amplitude axis to the highest bin with a
// count, in at most 400 steps (neighbouring bins summed). Without counts it
// says so.
void draw_spectrum_figure(Figure* figure, const SpectrumPlotData& data);
