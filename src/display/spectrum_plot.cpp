// The amplitude spectrum plot.
#include "display/spectrum_plot.h"

void draw_spectrum_plot() {}
