// The values of the figure options of tremola-batch: --figures (the kinds
// of file) and --figure-size (the size in cm). Each check takes the text as
// given on the command line and fills the choice only when it is valid.
// Reads and writes no AppState field.
#pragma once

#include "display/figure_file.h"

// "png", "pdf", "svg" or several of them separated by commas ("png,pdf");
// a kind given twice counts once. False for an empty list, an empty or
// unknown name.
bool parse_figure_kinds(const char* text, unsigned* kinds);

// "WIDTHxHEIGHT" in cm, such as "8.6x6", each from MIN_FIGURE_CM to
// MAX_FIGURE_CM. False for anything else.
bool parse_figure_size(const char* text, FigureSize* size);
