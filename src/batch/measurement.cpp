// The options of a whole measurement: their start values and the record
// layout they give. Reads and writes no AppState field.
#include "batch/measurement.h"

#include <cstring>

namespace {

// The window program's 100 slots per pulse, of which 83 hold samples.
constexpr int WINDOW_SLOTS = SAMPLES_PER_PULSE;

}  // namespace

void set_measurement_defaults(MeasurementOptions* o)
{
    *o = MeasurementOptions{};
    std::strcpy(o->data_dir, "data");
    std::strcpy(o->out_dir, ".");
    o->channel = 1;
    o->threads = 0;
    o->samples = SAMPLES_PER_SEGMENT;
    o->segments = PULSES_PER_FILE;
}

RecordLayout measurement_layout(const MeasurementOptions& o)
{
    RecordLayout layout;
    layout.samples_per_segment = o.samples;
    layout.segments_per_file = o.segments;
    layout.slots_per_pulse = o.samples <= WINDOW_SLOTS ? WINDOW_SLOTS : o.samples;
    return layout;
}
