// Fuzz target for the digitizer record import: any bytes as one record file
// (file 1), or split in three as files 1, 2 and 200 (the last prints the
// "Last" and "Cas mereni" lines). The import must never crash, read or write
// out of bounds, or fill pulses of files that are not there.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/app_state.h"
#include "input/digitizer_import.h"

static bool entered = false;

static void enter_work_dir()
{
    if (entered)
        return;
    auto dir = std::filesystem::temp_directory_path() / ("tremola-fuzz-import-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "data");
    std::filesystem::current_path(dir);
    entered = true;
}

static void write_record(int number, const uint8_t* data, size_t size)
{
    std::string name = "data/DC440 Ch1_" + std::to_string(number) + ".awd";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr)
        __builtin_trap();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    enter_work_dir();
    if (size == 0)
        return 0;
    std::error_code ec;
    for (int n : {1, 2, 200})
        std::filesystem::remove("data/DC440 Ch1_" + std::to_string(n) + ".awd", ec);
    const bool split = data[0] & 1;
    data++;
    size--;
    if (split) {
        size_t third = size / 3;
        write_record(1, data, third);
        write_record(2, data + third, third);
        write_record(200, data + 2 * third, size - 2 * third);
    } else {
        write_record(1, data, size);
    }

    std::memset(app.PulseStore, 0, sizeof app.PulseStore);
    import_digitizer_files();
    // Files 3 to 199 are missing: their pulses stay zero.
    for (int p = 2 * PULSES_PER_FILE; p < 199 * PULSES_PER_FILE; p += 97)
        for (int j = 0; j < SAMPLES_PER_PULSE; j++)
            if (app.PulseStore[p * SAMPLES_PER_PULSE + j] != 0.0f)
                __builtin_trap();
    return 0;
}
