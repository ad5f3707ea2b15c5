// The pulse cache read the obvious way, one fscanf("%f") per value: the
// baseline of the cache and start-up benchmarks. Reads the cache file of the
// working folder into `plain_store`. Writes no AppState field.
#pragma once

#include <cstdio>

#include "core/app_state.h"

inline float plain_store[SAMPLE_COUNT];

inline bool plain_load()
{
    std::FILE* f = std::fopen("data/_data_200.awd", "r");
    if (f == nullptr)
        return false;
    for (int i = 0; i < SAMPLE_COUNT; i++) {
        float v;
        if (std::fscanf(f, "%f", &v) != 1)
            break;
        plain_store[i] = static_cast<float>(static_cast<double>(v) / -100000.0);
    }
    std::fclose(f);
    return true;
}
