// The keyboard and mouse callbacks of the window.
#include "core/input_callbacks.h"

#include "display/main_screen.h"

void on_keyboard(unsigned char, int, int) { display(); }
void on_mouse(int, int, int, int) {}
void on_motion(int, int) { display(); }
void on_passive_motion(int, int) {}
