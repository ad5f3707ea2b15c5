// The record import done the plain way, one thread: the baseline of the
// import and start-up benchmarks. Writes PulseStore and the console.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/app_state.h"

// The plain way: one fgets per line into a 150-byte buffer, sscanf for every
// number, a 20-byte field for each time-stamp number.
inline void baseline_import()
{
    // `first` and `last` hold combined time stamps, and `total` sums each file's span from `first`
    // to `last`, each span divided by 1,000,000,000 and truncated.
    std::uint64_t first = 0, last = 0, total = 0, high = 0, low = 0;
    bool taken = false;
    float value = 0.0f;
    int files = 0;
    char line[150] = {};
    for (int n = 1; n <= FILE_COUNT; n++) {
        char name[50];
        std::snprintf(name, sizeof name, "data/DC440 Ch1_%d.awd", n);
        std::printf("Zpracovavany soubor: %s\n", name);
        std::FILE* f = std::fopen(name, "rb");
        if (f == nullptr) {
            std::fprintf(stderr, " Can't open input file!\n");
            continue;
        }
        int counter = 0;
        int count = 0;
        int segment = 0;
        bool stamp_in_file = false;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            // Lines starting with '#' or a space are header lines. `counter` stays 0 in each file
            // until a line beginning "#Se" sets it to 1, so stamps come only from the next 99
            // header lines (counter 1 to 99).
            if (line[0] == '#' || line[0] == ' ') {
                if (counter >= 1 && counter < 100) {
                    char field[20];
                    const char* comma = std::strchr(line + 2, ',');
                    // A stamp line holds two leading characters, the high part, a comma and the
                    // low part. Each part goes into a zeroed 20-byte field, at most 19 characters,
                    // so the field stays terminated. Without a comma, `high` and `low` keep the
                    // previous line's values.
                    if (comma != nullptr) {
                        std::memset(field, 0, sizeof field);
                        std::size_t len = static_cast<std::size_t>(comma - (line + 2));
                        std::memcpy(field, line + 2, len < 19 ? len : 19);
                        std::sscanf(field, "%" SCNu64, &high);
                        std::memset(field, 0, sizeof field);
                        const char* nl = std::strchr(comma + 1, '\n');
                        len = nl ? static_cast<std::size_t>(nl - (comma + 1)) : std::strlen(comma + 1);
                        std::memcpy(field, comma + 1, len < 19 ? len : 19);
                        std::sscanf(field, "%" SCNu64, &low);
                    }
                    // For example, high 1 and low 5 give 4294967301.
                    const std::uint64_t t = (high << 32) + low;
                    // `taken` is cleared at each "#Se" line, so `first` is the first stamp after
                    // the latest such line, while `last` follows every stamp.
                    if (!taken) {
                        first = t;
                        taken = true;
                    }
                    last = t;
                    stamp_in_file = true;
                    // This prints once, at the 99th stamp of the last file, so `total` does not
                    // yet include that file's span.
                    if (n == FILE_COUNT && counter == 99) {
                        std::printf("Last: %" PRIu64 " ms\r\n", last / 1000000000);
                        std::printf("Cas mereni: %" PRIu64 " s\r\n", total / 1000);
                    }
                    counter++;
                }
                if (line[0] == '#' && line[2] == 'S' && line[3] == 'e') {
                    counter = 1;
                    taken = false;
                }
            } else if (count < PULSES_PER_FILE * SAMPLES_PER_SEGMENT) {
                std::sscanf(line, "%f", &value);
                app.PulseStore[((n - 1) * PULSES_PER_FILE + segment) * SAMPLES_PER_PULSE +
                               count % SAMPLES_PER_SEGMENT] = -value;
                count++;
                if (count % SAMPLES_PER_SEGMENT == 0)
                    segment++;
            }
        }
        std::fclose(f);
        // Only files that gave a stamp add a span.
        if (stamp_in_file)
            total += (last - first) / 1000000000;
        files++;
    }
    const std::uint64_t mean = total / PULSE_COUNT;
    std::printf("Soucet: %" PRIu64 " ms\n", total);
    std::printf("Prumer: %" PRIu64 " ns\n", mean);
    std::printf("Cetnost: %d imp/s\n",
                static_cast<int>(static_cast<std::uint32_t>(1000000000 / (mean - 999999999999999ULL))));
    std::printf("Min: %" PRIu64 " ps\n", static_cast<std::uint64_t>(999999999999999999ULL));
    std::printf("Celkovy pocet nactenych souboru: %d\n", files);
    std::fflush(stdout);
    // Three-point moving average over indices 2 to 97. It goes through `t` so each average uses
    // unsmoothed neighbours. Indices 0, 1 and 98 onward keep their values.
    for (int p = 0; p < PULSE_COUNT; p++) {
        float* P = &app.PulseStore[p * SAMPLES_PER_PULSE];
        float t[SAMPLES_PER_PULSE];
        for (int j = 2; j <= 97; j++)
            t[j] = static_cast<float>(((double)P[j - 1] + P[j] + P[j + 1]) / 3.0);
        for (int j = 2; j <= 97; j++)
            P[j] = t[j];
    }
}

