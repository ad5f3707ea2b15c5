// tremola-batch over a whole measurement: the options of --all-records and
// the record layout they give. The passes over the files are in
// batch/measurement_pass.h, their messages and summary in
// batch/measurement_report.h, the run in batch/measurement_run.h.
// Reads and writes no AppState field.
#pragma once

#include "input/awd_reader.h"

// Room for a folder or file name given on the command line.
constexpr int MEASUREMENT_PATH_SIZE = 1024;

// The measurement's options, as the command line gives them.
struct MeasurementOptions {
    int enabled;                             // 1: --all-records
    char data_dir[MEASUREMENT_PATH_SIZE];    // --data, default "data"
    char out_dir[MEASUREMENT_PATH_SIZE];     // --out, default "."
    int channel;                             // --channel, default 1
    int threads;                             // --threads, 0: one per core
    int samples;                             // --samples: sample lines per pulse, default 83
    int segments;                            // --segments: pulses per file, default 100
    int pulses;                              // 1: --pulses, the per-pulse table
    char pulses_path[MEASUREMENT_PATH_SIZE]; // its file, FILE.csv or FILE.h5
    int given;                               // 1: one of the options above but --all-records was given
};

// Bounds of the options.
constexpr int MAX_MEASUREMENT_CHANNEL = 1000000;
constexpr int MAX_MEASUREMENT_THREADS = 64;
constexpr int MAX_MEASUREMENT_SEGMENTS = 10000;

// The start values of the options.
void set_measurement_defaults(MeasurementOptions* options);

// The record layout of the options: the window's for the defaults; other
// sample counts keep the window's 17 empty slots after the samples up to
// 100 slots, and take as many slots as samples beyond.
RecordLayout measurement_layout(const MeasurementOptions& options);
