// Start-up of the program and the window set-up.
// Writes: measurement_range, selection_windows, integration_offset,
// ratio_multiplier, show_analysis (and, through the loaders and the
// analysis, PulseStore and every result).
#include "app/startup.h"

#include <GL/freeglut.h>

#include <cstdlib>

#include "analysis/analysis.h"
#include "core/app_state.h"
#include "core/format.h"
#include "app/input_callbacks.h"
#include "app/start_notes.h"
#include "display/main_screen.h"
#include "input/digitizer_import.h"
#include "input/pulse_cache.h"

bool parse_measurement_range(int argc, char** argv, float* range)
{
    if (argc != 2) {
        *range = DEFAULT_MEASUREMENT_RANGE;
        return true;
    }
    // "-o" or "--frobnicate" is an option mistyped, and is named as one;
    // "-5" stays a refused range.
    const char* a = argv[1];
    if (a[0] == '-' && a[1] != '\0' && (a[1] < '0' || a[1] > '9')) {
        console_error("Unknown option %s: give one digit from 1 to 9 (volts) as the measurement range, "
                      "or --help or --version.\n", a);
        return false;
    }
    return parse_range_argument(a, range);
}

void load_session_pulses(float measurement_range)
{
    app.measurement_range = measurement_range;
    app.selection_windows = SelectionWindows{};
    note_missing_folders();
    if (load_pulse_cache() == 0)
        import_digitizer_files();
    else
        note_cache_hides_records();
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
