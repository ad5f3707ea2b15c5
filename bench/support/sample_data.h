// Benchmark support: the sample data set, made once by the sample-data maker
// and shared by every benchmark run, and the resident memory of the process.
#pragma once

#include <string>

// Makes (once) the sample data set with the cache and the 200 record files in
// a folder of the system's temporary directory, and changes into it. The
// folder holds data/, output/ and output_full/.
void enter_sample_data_dir();

// Resident memory of this process in KiB (VmRSS), or -1 where unknown.
long resident_kib();
