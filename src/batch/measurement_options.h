// The options of a whole measurement (tremola-batch --all-records), plain
// data as the command line fills them (batch/batch_options.cpp holds their
// rows: names, bounds, start values and help).
// Reads and writes no AppState field.
#pragma once

// Room for a folder or file name given on the command line.
constexpr int MEASUREMENT_PATH_SIZE = 1024;

// Bounds of the options.
constexpr int MAX_MEASUREMENT_CHANNEL = 1000000;
constexpr int MAX_MEASUREMENT_THREADS = 64;
constexpr int MAX_MEASUREMENT_SEGMENTS = 10000;

struct MeasurementOptions {
    int enabled;                             // 1: --all-records
    char data_dir[MEASUREMENT_PATH_SIZE];    // --data, start value "data"
    char out_dir[MEASUREMENT_PATH_SIZE];     // --out, start value "."
    int channel;                             // --channel, start value 1
    int threads;                             // --threads, 0: one per core
    int samples;                             // --samples: sample lines per pulse, start value 83
    int segments;                            // --segments: pulses per file, start value 100
    int pulses;                              // 1: --pulses, the per-pulse table
    char pulses_path[MEASUREMENT_PATH_SIZE]; // its file, FILE.csv or FILE.h5
};

// The start values of the options, as the command line's rows give them.
void set_measurement_defaults(MeasurementOptions* options);
