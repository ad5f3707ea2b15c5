// tremola-batch over a whole measurement: the record layout that the
// options of --all-records (batch/measurement_options.h) give. The passes over the files are in
// batch/measurement_pass.h, their messages and summary in
// batch/measurement_report.h, the run in batch/measurement_run.h.
// Reads and writes no AppState field.
#pragma once

#include "batch/measurement_options.h"
#include "input/awd_reader.h"

// The record layout of the options: the window's for the defaults; other
// sample counts keep the window's 17 empty slots after the samples up to
// 100 slots, and take as many slots as samples beyond.
RecordLayout measurement_layout(const MeasurementOptions& options);
