// The state's invariant check: every documented range accepted at both ends,
// each field out of range named, and the redraw stopping on a broken state.
#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "core/app_state.h"
#include "display/main_screen.h"
#include "support/test_support.h"

namespace {

class AppStateTest : public TremolaTest {};

struct FieldCase {
    const char* what;
    std::function<void()> set;
    const char* fault;  // nullptr: the state still holds
};

TEST_F(AppStateTest, EveryDocumentedRangeIsCheckedAtBothEnds)
{
    const FieldCase cases[] = {
        // The start values, and the state before start-up (multiplier and range 0).
        {"start values", [] {}, nullptr},
        // Each bound held...
        {"offset 0", [] { app.integration_offset = 0; }, nullptr},
        {"offset beyond the keys' stop", [] { app.integration_offset = INT_MAX; }, nullptr},
        {"multiplier 16", [] { app.ratio_multiplier = MAX_RATIO_MULTIPLIER; }, nullptr},
        {"x scale 16", [] { app.spectrum_x_scale = 16; }, nullptr},
        {"y scale 1", [] { app.spectrum_y_scale = 1; }, nullptr},
        {"y scale 32", [] { app.spectrum_y_scale = 32; }, nullptr},
        {"cursor 1", [] { app.spectrum_cursor = 1; }, nullptr},
        {"cursor 4095", [] { app.spectrum_cursor = 4095; }, nullptr},
        {"range 9 V", [] { app.measurement_range = 9.0f; }, nullptr},
        {"read-out at the area's top right", [] { app.cursor_row = 300; app.cursor_channel = 4800; }, nullptr},
        {"save counter saturated", [] { app.save_counter = INT_MAX; }, nullptr},
        {"occupied list full and overflowed",
         [] { app.psd_occupied_count = PSD_OCCUPIED_CAPACITY; app.psd_occupied_overflow = 1; }, nullptr},
        {"any viewed pulse: the viewer wraps it", [] { app.viewed_pulse = INT_MIN; }, nullptr},
        // ...and each crossed.
        {"offset -1", [] { app.integration_offset = -1; }, "integration_offset is -1, outside 0.."},
        {"multiplier 17", [] { app.ratio_multiplier = 17; }, "ratio_multiplier is 17, outside 0..16"},
        {"multiplier -1", [] { app.ratio_multiplier = -1; }, "ratio_multiplier is -1"},
        {"x scale 0", [] { app.spectrum_x_scale = 0; }, "spectrum_x_scale is 0, outside 1..16"},
        {"x scale 17", [] { app.spectrum_x_scale = 17; }, "spectrum_x_scale is 17"},
        {"y scale 33", [] { app.spectrum_y_scale = 33; }, "spectrum_y_scale is 33, outside 1..32"},
        {"cursor 0", [] { app.spectrum_cursor = 0; }, "spectrum_cursor is 0, outside 1..4095"},
        {"cursor 4096", [] { app.spectrum_cursor = 4096; }, "spectrum_cursor is 4096"},
        {"show_analysis 2", [] { app.show_analysis = 2; }, "show_analysis is 2, outside 0..1"},
        {"row 301", [] { app.cursor_row = 301; }, "cursor_row is 301, outside 0..300"},
        {"row -1", [] { app.cursor_row = -1; }, "cursor_row is -1"},
        {"channel 4816", [] { app.cursor_channel = 4816; }, "cursor_channel is 4816, outside 0..4800"},
        {"channel between steps", [] { app.cursor_channel = 24; }, "cursor_channel is 24, not a multiple of 16"},
        {"count -1", [] { app.cursor_count = -1; }, "cursor_count is -1"},
        {"save counter -1", [] { app.save_counter = -1; }, "save_counter is -1"},
        {"occupied count beyond the list",
         [] { app.psd_occupied_count = PSD_OCCUPIED_CAPACITY + 1; }, "psd_occupied_count is 20001, outside 0..20000"},
        {"overflow flag 2", [] { app.psd_occupied_overflow = 2; }, "psd_occupied_overflow is 2"},
        {"range 0.5 V", [] { app.measurement_range = 0.5f; }, "measurement_range is 0.5, outside 1..9 volts"},
        {"range 10 V", [] { app.measurement_range = 10.0f; }, "measurement_range is 10"},
        {"range not a number", [] { app.measurement_range = std::nanf(""); }, "measurement_range is nan"},
    };
    for (const FieldCase& c : cases) {
        reset_app_state();
        c.set();
        const char* fault = app_state_fault();
        if (c.fault == nullptr) {
            EXPECT_EQ(fault, nullptr) << c.what << ": " << fault;
        } else {
            ASSERT_NE(fault, nullptr) << c.what;
            EXPECT_EQ(std::string(fault).rfind(c.fault, 0), 0u) << c.what << ": " << fault;
        }
        // The next reset clears the map through the occupied list: it must
        // not walk the made-up one.
        app.psd_occupied_count = 0;
        app.psd_occupied_overflow = 0;
    }
}

#ifndef NDEBUG
// In the debug and test builds the redraw checks the state first: a broken
// state ends the program, naming the field, before anything is drawn.
TEST_F(AppStateTest, RedrawStopsOnABrokenState)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    app.spectrum_x_scale = 0;
    EXPECT_DEATH(display(), "Tremola: broken state: spectrum_x_scale is 0, outside 1..16");
}
#endif

}  // namespace
