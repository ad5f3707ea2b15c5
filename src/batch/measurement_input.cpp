// What a run reads, and the pass over it. Reads and writes no AppState field.
#include "batch/measurement_input.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "input/record_folder.h"

FormatSettings input_format_settings(const BatchOptions& o)
{
    const InputOptions& in = o.input;
    FormatSettings settings;
    settings.adc.bits = in.adc_bits;
    settings.adc.vpp = in.vpp_volts;
    // Any polarity other than positive is read as negative.
    settings.adc.polarity = in.polarity == INPUT_POLARITY_POSITIVE ? POLARITY_POSITIVE : POLARITY_NEGATIVE;
    settings.adc.baseline_auto = in.baseline != BASELINE_FIXED;
    // Counts matter only with a fixed baseline; with an automatic one they stay 0.
    settings.adc.baseline_counts = in.baseline == BASELINE_FIXED ? in.baseline_value : 0.0;
    settings.adc.baseline_samples = in.baseline_samples;
    settings.adc.smooth = in.smooth != 0;
    // Without --channel every channel of the files is read.
    settings.channel = in.channel_given ? o.measurement.channel : FORMAT_ALL_CHANNELS;
    // wavedump's binary files give each event's samples in its header; a
    // file written without headers needs them from the command line.
    if (in.samples_given && in.format == INPUT_FORMAT_WAVEDUMP)
        settings.headerless_samples = o.measurement.samples;
    return settings;
}

bool list_measurement_input(const BatchOptions& o, const char* data, const char* source, MeasurementInput* input)
{
    const MeasurementOptions& m = o.measurement;
    // The option's names and the readers' ids, in the same order.
    static_assert(INPUT_FORMAT_AWD == static_cast<int>(FORMAT_AWD) &&
                  INPUT_FORMAT_ABCD_ADE == static_cast<int>(FORMAT_ABCD_ADE));
    const FormatId asked = static_cast<FormatId>(o.input.format);
    std::string problem;
    const InputKind kind =
        find_measurement_input(data, asked, m.channel, input_format_settings(o), &input->formats, &problem);
    if (kind == INPUT_REFUSED) {
        if (source != nullptr)
            console_error("The calibration source %s: %s\n", source, problem.c_str());
        else
            console_error("%s\n", problem.c_str());
        return false;
    }
    input->records = kind == INPUT_RECORD_FILES;
    // Set on both paths, before the record-file return.
    input->formats.charge_range = o.input.charge_range;
    if (!input->records)
        return true;
    // A fixed baseline of the record files, in volts, within the bound the
    // digitizers' counts have.
    if (o.input.baseline == BASELINE_FIXED && !(std::fabs(o.input.baseline_value) <= BASELINE_COUNTS_LIMIT)) {
        console_error("--baseline %g for the DC440 record files: give a number of volts within 1000000 of 0.\n",
                      o.input.baseline_value);
        return false;
    }
    char names[RECORD_NAME_ROOM];
    // The name pattern serves only the messages below.
    record_name_pattern(names, sizeof names, m.channel);
    if (!list_record_numbers(data, m.channel, &input->numbers)) {
        if (source != nullptr)
            console_error("Can't read the folder \"%s\" of the calibration source %s.\n", data, source);
        else
            console_error("Can't read the data folder \"%s\".\n", data);
        return false;
    }
    // An empty folder is refused here, so a successful listing of record files always has at least
    // one number, which measurement_input_text needs for numbers.back().
    if (input->numbers.empty()) {
        if (source != nullptr)
            console_error("No record files \"%s\" in the folder \"%s\" of the calibration source %s: nothing to "
                          "calibrate from.\n", names, data, source);
        else
            console_error("No record files \"%s\" in the data folder \"%s\": nothing to measure.\n", names, data);
        return false;
    }
    return true;
}

std::string measurement_input_text(const BatchOptions& o, const char* data, const MeasurementInput& input)
{
    if (!input.records)
        return format_input_description(input.formats, data);
    char names[RECORD_NAME_ROOM];
    record_name_pattern(names, sizeof names, o.measurement.channel);
    // For channel 1 and numbers {1, 2, 5} this gives "record files … in data, N = 1..5".
    return std::string("record files ") + names + " in " + data + ", N = 1.." + std::to_string(input.numbers.back());
}

bool run_input_pass(MeasurementPass pass, const MeasurementInput& input, Accumulator* sums,
                    MeasurementReport* report)
{
    // Record files keep the layout the pass already has from the options.
    if (input.records)
        return run_measurement_pass(pass, input.numbers, sums, report);
    // The pass is a copy, so setting its formats and layout here leaves the caller's pass
    // unchanged.
    pass.formats = &input.formats;
    pass.layout.slots_per_pulse = input.formats.slots;
    // Charges fill one slot of no samples: a layout of one.
    pass.layout.samples_per_segment =
        input.formats.content == PULSE_CHARGES ? 1 : std::min(input.formats.samples, input.formats.slots);
    return run_format_pass(pass, sums, report);
}
