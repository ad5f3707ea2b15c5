// The PSD map panel on the right of the window.
// Reads: psd_map (through its occupied list), selection_windows.
#pragma once

void draw_psd_map();
