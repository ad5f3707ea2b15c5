// The keyboard and mouse callbacks of the window.
// Read and write the analysis and view settings, the selection windows and
// the mouse read-out; every handler that acts ends with a call of display.
#pragma once

void on_keyboard(unsigned char key, int x, int y);
void on_mouse(int button, int state, int x, int y);
void on_motion(int x, int y);
void on_passive_motion(int x, int y);
