// Fuzz target for the Gatti weights file reader: any bytes as the file. The
// reader must never crash or read or write out of bounds; weights it takes
// must lie within their bounds and give the neutrons the larger value, and
// writing them and reading them back must give the same weights to the bit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "analysis/psd_methods.h"

static std::string path, again;

// The two files of this process go when it ends.
static void remove_files()
{
    std::remove(path.c_str());
    std::remove(again.c_str());
}

static bool same(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (path.empty()) {
        path = "/tmp/gatti_weights_fuzz_" + std::to_string(getpid()) + ".csv";
        again = path + ".again.csv";
        std::atexit(remove_files);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    const bool written = std::fwrite(bytes, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written)
        return 0;

    static GattiWeights w, back;
    char error[GATTI_ERROR_TEXT];
    if (!read_gatti_weights(path.c_str(), &w, error)) {
        if (std::strlen(error) == 0 || std::strlen(error) >= sizeof error)
            __builtin_trap();
        return 0;
    }
    if (w.count < 1 || w.count > GATTI_TAPS_MAX || w.first < -GATTI_LEAD || w.first + w.count > PULSE_SLOTS_MAX ||
        !(w.neutron_value > w.gamma_value))
        __builtin_trap();
    for (int i = 0; i < w.count; i++)
        if (!std::isfinite(w.weight[i]) || !std::isfinite(w.gamma_mean[i]) || !std::isfinite(w.neutron_mean[i]))
            __builtin_trap();
    if (!write_gatti_weights(w, nullptr, again.c_str()))
        return 0;  // a full disk, say: nothing to compare
    if (!read_gatti_weights(again.c_str(), &back, error) || back.first != w.first || back.count != w.count ||
        !same(back.gamma_value, w.gamma_value) || !same(back.neutron_value, w.neutron_value))
        __builtin_trap();
    for (int i = 0; i < w.count; i++)
        if (!same(back.weight[i], w.weight[i]) || !same(back.gamma_mean[i], w.gamma_mean[i]) ||
            !same(back.neutron_mean[i], w.neutron_mean[i]))
            __builtin_trap();
    return 0;
}
