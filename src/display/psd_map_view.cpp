// The PSD map panel.
#include "display/psd_map_view.h"

void draw_psd_map() {}
