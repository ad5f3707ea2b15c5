// The reset of the whole state to its start values.
// Writes every AppState field, the map through core/psd_map.
#include "core/app_reset.h"

#include <cstring>

#include "core/app_state.h"
#include "core/psd_map.h"

void reset_app_state()
{
    // The map is cleared through psd_map_clear, which walks the occupied list instead of all 16.7
    // M cells, so map pages that were never written stay untouched, as a memset of psd_map would
    // not leave them.
    psd_map_clear();
    std::memset(app.PulseStore, 0, sizeof app.PulseStore);
    std::memset(app.pulse_max, 0, sizeof app.pulse_max);
    std::memset(app.pulse_min, 0, sizeof app.pulse_min);
    std::memset(app.pulse_max_index, 0, sizeof app.pulse_max_index);
    std::memset(app.pulse_ratio, 0, sizeof app.pulse_ratio);
    std::memset(app.amplitude_spectrum, 0, sizeof app.amplitude_spectrum);
    app.selection_windows = SelectionWindows{};
    app.integration_offset = 0;
    app.ratio_multiplier = 0;
    app.measurement_range = 0.0f;
    // The spectrum view fields return to their START_ values, not 0, which lies below the minimum
    // of 1 that app_state_fault checks.
    app.spectrum_x_scale = START_SPECTRUM_X_SCALE;
    app.spectrum_y_scale = START_SPECTRUM_Y_SCALE;
    app.spectrum_cursor = START_SPECTRUM_CURSOR;
    app.viewed_pulse = 0;
    app.show_analysis = 0;
    app.cursor_row = 0;
    app.cursor_channel = 0;
    app.cursor_count = 0;
    app.save_counter = 0;
    app.frames_drawn = 0;
}
