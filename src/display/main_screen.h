// The whole window: key help, status texts, pulse viewer, spectrum plot, PSD
// map and mouse read-out, redrawn from AppState on every call.
// Reads the settings, the per-pulse results, PulseStore and the read-out;
// writes only viewed_pulse (its wrap into 0..19999).
#pragma once

constexpr int WINDOW_WIDTH = 1024;
constexpr int WINDOW_HEIGHT = 600;

// The full redraw: GLUT's display callback and the handlers' redraw.
void display();
