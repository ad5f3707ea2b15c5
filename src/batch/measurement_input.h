// What a run reads: --data (or a calibration source's PATH) as the DC440
// record files of a folder, by number, or as the digitizers' own files
// (batch/format_input.h), how the options read them, and the pass over
// either. Reads and writes no AppState field.
#pragma once

#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/format_input.h"
#include "batch/measurement_pass.h"

// What --data (or a calibration source's PATH) holds, as a run reads it:
// the DC440 record files of a folder by number, or the digitizers' own
// files (batch/format_input.h).
struct MeasurementInput {
    bool records = true;
    std::vector<int> numbers;  // records: the numbers present
    FormatInput formats;       // else
};

// How the options read the digitizers' files (--format and the ADC's
// options, --channel, --samples for headerless wavedump files).
FormatSettings input_format_settings(const BatchOptions& options);

// Lists what `data` holds. False after saying on stderr what is wrong
// (`source` null for --data, else the calibration source's name for the
// message); the run's status is then EXIT_BAD_ARGUMENTS.
bool list_measurement_input(const BatchOptions& options, const char* data, const char* source,
                            MeasurementInput* input);

// The line that says what is read: "record files DC440 Ch1_N.awd in data,
// N = 1..5" or "3 compass-bin files in data".
std::string measurement_input_text(const BatchOptions& options, const char* data, const MeasurementInput& input);

// Runs a pass over the input: run_measurement_pass or run_format_pass (the
// pass's layout then the files' own).
bool run_input_pass(MeasurementPass pass, const MeasurementInput& input, Accumulator* sums,
                    MeasurementReport* report);
