// The digitizers' own files as the input of a whole measurement: which
// files --data names (one file, or the files of one format in a folder, in
// name order), their format, and the shape their pulses share. The pass
// over them (batch/format_pass.h) reads each in chunks of a block.
// Reads and writes no AppState field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/formats/formats.h"

struct FormatInput {
    std::vector<std::string> paths;  // in name order
    FormatId format = FORMAT_UNKNOWN; // their format (detected in the first file read when auto)
    FormatSettings settings;          // ADC, baseline, smoothing, channel
    std::string shape_file;           // the first file that could be read, whose pulses set the shape:
    int samples = 0;                  // its samples per waveform
    int slots = 0;                    // the sample slots of the pass's pulses
    PulseContent content = PULSE_WAVEFORMS;  // waveforms, or charges without them (its pulses' kind)
    // Charges: the charge range their amplitudes are laid on the volts
    // scale by (analysis/charge_psd.h); set by the caller.
    double charge_range = 0.0;
};

// What --data names, for the pass to take.
enum InputKind {
    INPUT_RECORD_FILES,   // the DC440 text records of a folder, listed by number
    INPUT_FORMAT_FILES,   // digitizer files: *input filled in
    INPUT_REFUSED,        // nothing to read: *problem says why
};

// Looks at `data` (a file or a folder) with the format asked for
// (FORMAT_UNKNOWN: auto, FORMAT_AWD: the record files). A folder read as
// auto holds record files when it has any file named "DC440 Ch..._N.awd"
// or no file of another format; else the files of the first digitizer
// format (by name order) are taken: those whose extension is its own.
// A file given as the record files' format is refused: they are named by
// number in a folder. For digitizer files the first file that can be read
// settles the pulses' shape and kind (waveforms, or charges without them);
// files none of which can be read are refused (*problem names the first and
// says why).
InputKind find_measurement_input(const char* data, FormatId asked, int record_channel,
                                 const FormatSettings& settings, FormatInput* input, std::string* problem);

// The name of a path for messages: the path as given.
std::string format_input_description(const FormatInput& input, const char* data);
