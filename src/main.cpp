// Tremola: pulse-shape discrimination of digitizer pulses.
// Reads the measurement range, loads the pulses, runs the first analysis and
// hands control to the window for good.
#include "app/startup.h"

int main(int argc, char** argv)
{
    float range;
    if (!parse_measurement_range(argc, argv, &range))
        return EXIT_BAD_ARGUMENTS;
    start_session(range);
    run_window(&argc, argv);
}
