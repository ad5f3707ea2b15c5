// One named value that says how a run was made (its version, command line
// and settings): what output/run.json and the HDF5 pulse table's attributes
// both hold, from one list (run_record.h builds it), and the makers of its
// three kinds. Reads and writes no AppState field.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

inline RunSetting integer_setting(const char* name, std::int64_t value)
{
    RunSetting s;
    s.name = name;
    s.kind = RunSetting::INTEGER;
    s.integers = {value};
    return s;
}

inline RunSetting real_setting(const char* name, std::vector<double> values, bool list)
{
    RunSetting s;
    s.name = name;
    s.kind = RunSetting::REAL;
    s.list = list;
    s.reals = std::move(values);
    return s;
}

inline RunSetting text_setting(const char* name, std::vector<std::string> texts, bool list)
{
    RunSetting s;
    s.name = name;
    s.kind = RunSetting::TEXT;
    s.list = list;
    s.texts = std::move(texts);
    return s;
}
