// Start-up of the program and the reshape callback.
// Writes: measurement_range, selection_windows, integration_offset,
// ratio_multiplier, show_analysis (and, through the loaders and the
// analysis, PulseStore and every result).
#include "core/startup.h"

#include <GL/freeglut.h>

#include <cstdlib>

#include "analysis/analysis.h"
#include "core/app_state.h"
#include "core/format.h"
#include "core/input_callbacks.h"
#include "display/main_screen.h"
#include "input/digitizer_import.h"
#include "input/pulse_cache.h"

bool parse_measurement_range(int argc, char** argv, float* range)
{
    if (argc != 2) {
        *range = DEFAULT_MEASUREMENT_RANGE;
        return true;
    }
    // Only the first character counts. 0 would make every amplitude channel
    // a division by zero, and signs and letters give no range at all.
    const char first = argv[1][0];
    if (first < '1' || first > '9') {
        console_error("Invalid measurement range \"%s\": give one digit from 1 to 9 (volts), "
                      "or no argument for 2 V.\n", argv[1]);
        return false;
    }
    *range = static_cast<float>(first - '0');
    return true;
}

void load_session_pulses(float measurement_range)
{
    app.measurement_range = measurement_range;
    app.selection_windows = SelectionWindows{};
    if (load_pulse_cache() == 0)
        import_digitizer_files();
}

bool analyze_session(int integration_offset, int ratio_multiplier)
{
    app.integration_offset = integration_offset;
    app.ratio_multiplier = ratio_multiplier;
    const bool maps_written = analyze_pulses(app.integration_offset, app.ratio_multiplier);
    app.show_analysis = 1;
    console_print("Rozsah mereni: %.2f V\r\n", static_cast<double>(app.measurement_range));
    return maps_written;
}

void start_session(float measurement_range)
{
    load_session_pulses(measurement_range);
    analyze_session(START_INTEGRATION_OFFSET, START_RATIO_MULTIPLIER);
}

void run_window(int* argc, char** argv)
{
    glutInit(argc, argv);
    glutCreateWindow("Tremola 1.0");
    glutReshapeWindow(WINDOW_WIDTH, WINDOW_HEIGHT);
    glutPositionWindow(500, 50);
    glutDisplayFunc(display);
    glutReshapeFunc(on_reshape);
    glutKeyboardFunc(on_keyboard);
    glutMouseFunc(on_mouse);
    glutMotionFunc(on_motion);
    glutPassiveMotionFunc(on_passive_motion);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // The glyph rows of the font are one byte each, stored back to back.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glutMainLoop();
    std::exit(0);  // freeglut returns only when told to; the process ends here
}

void on_reshape(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
}
