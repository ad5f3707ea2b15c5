// The record layout that the options of a whole measurement give.
// Reads and writes no AppState field.
#include "batch/measurement.h"

namespace {

// The window program's 100 slots per pulse, of which 83 hold samples.
constexpr int WINDOW_SLOTS = SAMPLES_PER_PULSE;

}  // namespace

RecordLayout measurement_layout(const MeasurementOptions& o)
{
    RecordLayout layout;
    layout.samples_per_segment = o.samples;
    layout.segments_per_file = o.segments;
    layout.slots_per_pulse = o.samples <= WINDOW_SLOTS ? WINDOW_SLOTS : o.samples;
    return layout;
}
