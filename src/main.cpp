// Tremola: pulse-shape discrimination of digitizer pulses.
// Reads the measurement range, loads the pulses, runs the first analysis and
// hands control to the window for good.
#include "app/start_notes.h"
#include "app/startup.h"
#include "core/format.h"

int main(int argc, char** argv)
{
    if (window_help_or_version(argc, argv))
        return 0;
    float range;
    if (!parse_measurement_range(argc, argv, &range)) {
        console_error("tremola --help shows the usage.\n");
        return EXIT_BAD_ARGUMENTS;
    }
    start_session(range);
    run_window(&argc, argv);
}
