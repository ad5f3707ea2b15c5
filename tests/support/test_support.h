// Shared test helpers: a fixture that restores AppState and works in a fresh
// folder with data/, output/ and output_full/, console capture and file
// reading.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/app_reset.h"  // the fixture's reset, which tests also call between cases

// Every test that touches AppState or files derives from this fixture. It
// puts AppState back to its start values, makes a fresh working folder with
// the three folders the program uses, and changes into it for the test.
class TremolaTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path work_dir;

private:
    std::filesystem::path previous_dir;
};

// Reads a whole file as bytes; "" when it does not exist.
std::string read_file(const std::filesystem::path& path);
// Writes bytes to a file, replacing it.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Console capture around a block: start both, run, then take them.
void capture_console();
struct Console {
    std::string out;
    std::string err;
};
Console take_console();

// Path of the sample-data maker (from the environment CTest sets), or "".
std::string sample_maker_path();

// stderr of an import where only file 1 exists, without what files 2..200
// add: their " Can't open input file!" lines and the one line that counts them.
std::string without_missing_file_lines(std::string err);
