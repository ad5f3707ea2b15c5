// The global state record and the check of its invariants. app_state_fault
// and check_app_state read the fields; they write none.
#include "core/app_state.h"

#include <cstdlib>

#include "core/format.h"

AppState app;

namespace {

// One int field and its range, bounds included: a row of the check's table.
struct FieldRange {
    const char* name;
    int value;
    int min, max;
};

char fault_text[NAME_BUFFER_SIZE * 2];

}  // namespace

const char* app_state_fault()
{
    const FieldRange ranges[] = {
        // The keys stop the offset at MAX_INTEGRATION_OFFSET, but the drawing
        // takes any start beyond it: only a negative one is broken.
        {"integration_offset", app.integration_offset, 0, std::numeric_limits<int>::max()},
        {"ratio_multiplier", app.ratio_multiplier, 0, MAX_RATIO_MULTIPLIER},  // 0 before start-up
        {"spectrum_x_scale", app.spectrum_x_scale, MIN_SPECTRUM_X_SCALE, MAX_SPECTRUM_X_SCALE},
        {"spectrum_y_scale", app.spectrum_y_scale, MIN_SPECTRUM_Y_SCALE, MAX_SPECTRUM_Y_SCALE},
        {"spectrum_cursor", app.spectrum_cursor, MIN_SPECTRUM_CURSOR, MAX_SPECTRUM_CURSOR},
        {"show_analysis", app.show_analysis, 0, 1},
        {"cursor_row", app.cursor_row, 0, MAX_CURSOR_ROW},
        {"cursor_channel", app.cursor_channel, 0, MAX_CURSOR_CHANNEL},
        {"cursor_count", app.cursor_count, 0, std::numeric_limits<int>::max()},
        {"save_counter", app.save_counter, 0, std::numeric_limits<int>::max()},
        {"psd_occupied_count", app.psd_occupied_count, 0, PSD_OCCUPIED_CAPACITY},
        {"psd_occupied_overflow", app.psd_occupied_overflow, 0, 1},
    };
    for (const FieldRange& r : ranges) {
        if (r.value < r.min || r.value > r.max) {
            format_text(fault_text, sizeof fault_text, "%s is %d, outside %d..%d", r.name, r.value, r.min, r.max);
            return fault_text;
        }
    }
    // The irregular ones.
    if (app.cursor_channel % CURSOR_CHANNEL_STEP != 0) {
        format_text(fault_text, sizeof fault_text, "cursor_channel is %d, not a multiple of %d", app.cursor_channel,
                    CURSOR_CHANNEL_STEP);
        return fault_text;
    }
    const float range = app.measurement_range;
    if (!(range == 0.0f || (range >= MIN_MEASUREMENT_RANGE && range <= MAX_MEASUREMENT_RANGE))) {
        format_text(fault_text, sizeof fault_text, "measurement_range is %g, outside %d..%d volts",
                    static_cast<double>(range), MIN_MEASUREMENT_RANGE, MAX_MEASUREMENT_RANGE);
        return fault_text;
    }
    return nullptr;
}

void check_app_state()
{
    const char* fault = app_state_fault();
    if (fault == nullptr)
        return;
    console_error("Tremola: broken state: %s\n", fault);
    std::abort();
}
