// Fuzz target for the pulse cache reader: any bytes as the cache file. The
// reader must never crash or read or write out of bounds, and every element
// it sets must equal what "%f" scanning of the same text gives.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "core/app_state.h"
#include "input/pulse_cache.h"

static bool entered = false;

static void enter_work_dir()
{
    if (entered)
        return;
    auto dir = std::filesystem::temp_directory_path() / ("tremola-fuzz-cache-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "data");
    std::filesystem::current_path(dir);
    // Run with -close_fd_mask=3 to silence the reader's console lines.
    entered = true;
}

// The plain reading: fscanf("%f") per element, stopping at the first
// failure; returns how many elements it set.
static int plain_load(float* out, int limit)
{
    std::FILE* f = std::fopen("data/_data_200.awd", "r");
    if (f == nullptr)
        return -1;
    int n = 0;
    float v;
    while (n < limit && std::fscanf(f, "%f", &v) == 1)
        out[n++] = static_cast<float>(static_cast<double>(v) / -100000.0);
    std::fclose(f);
    return n;
}

static float reference[SAMPLE_COUNT];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    enter_work_dir();
    std::FILE* f = std::fopen("data/_data_200.awd", "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::memset(app.PulseStore, 0, sizeof app.PulseStore);
    if (load_pulse_cache() != 1)
        __builtin_trap();
    int n = plain_load(reference, SAMPLE_COUNT);
    if (n < SAMPLE_COUNT)
        reference[n] = -0.0f;  // scanning stopped: the next element keeps its zero, divided
    for (int i = 0; i < n + (n < SAMPLE_COUNT); i++) {
        float a = app.PulseStore[i], b = reference[i];
        bool same = (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
        if (!same) {
            std::fprintf(stderr, "element %d: %a, scanning gives %a\n", i, a, b);
            std::fflush(stderr);
            __builtin_trap();
        }
    }
    return 0;
}
