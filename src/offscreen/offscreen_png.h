// The window's picture without a display: the window's frame (the same
// display code as the window program), rendered off-screen in an EGL
// context (offscreen_context.h) and saved as a PNG file (libpng). Only
// tremola-batch links this; its figures are in offscreen/figure_output.h.
// Reads what display reads; writes what display writes (viewed_pulse's wrap,
// frames_drawn).
#pragma once

// Renders the 1024 x 600 window as the window program shows it and saves it
// to path. Returns false, with a message on stderr, when no off-screen
// context can be made or the file cannot be written.
bool save_window_png(const char* path);
