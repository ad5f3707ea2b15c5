/*
 * Makes the benchmark sample data set once, by running the sample maker into a fixed folder of the
 * temporary directory, and then changes into that folder; it also reads this process's resident
 * memory from /proc.
 */
#include "support/sample_data.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

void enter_sample_data_dir()
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / "tremola-bench-data-seed1";
    // The maker runs again only when one of these two record files is missing.
    if (!fs::exists(dir / "data" / "_data_200.awd") || !fs::exists(dir / "data" / "DC440 Ch1_200.awd")) {
        std::string command = std::string("'") + TREMOLA_SAMPLE_MAKER + "' --out '" + dir.string() +
                              "' --seed 1 --cache > /dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot make the sample data set in %s\n", dir.c_str());
            std::exit(1);
        }
    }
    fs::current_path(dir);
}

long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib;
            status >> kib;
            return kib;
        }
        // Skips the rest of the line, up to 4096 characters, so that the next read is the next
        // key.
        status.ignore(1 << 12, '\n');
    }
    return -1;
}
