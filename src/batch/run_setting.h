// One named value that says how a run was made (its version, command line
// and settings): what output/run.json and the HDF5 pulse table's attributes
// both hold, from one list (run_record.h builds it).
// Reads and writes no AppState field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RunSetting {
    enum Kind { INTEGER, REAL, TEXT };
    std::string name;
    Kind kind = INTEGER;
    bool list = false;  // a list even when it holds one value (JSON array, HDF5 one-dimensional)
    std::vector<std::int64_t> integers;  // kind INTEGER
    std::vector<double> reals;           // kind REAL
    std::vector<std::string> texts;      // kind TEXT: any bytes
};
