// A plain analysis run, written the obvious way, as the baseline of the
// analysis benchmark and the reference of the test that compares files:
// clear all 16.7 M map cells with a loop, scan the pulses twice, and write
// the two map files with fprintf, walking all 1.2 M cells of the triple
// range. It keeps its results in its own arrays (`plain`), so it never
// disturbs the program's map or its list of occupied cells.
// Reads: PulseStore, measurement_range. Writes no AppState field.
#pragma once

#include <cstdio>

#include "core/app_state.h"

struct PlainResults {
    float pulse_max[PULSE_COUNT];
    float pulse_min[PULSE_COUNT];
    int pulse_max_index[PULSE_COUNT];
    float pulse_ratio[PULSE_COUNT];
    int psd_map[PSD_MAP_SIZE][PSD_MAP_SIZE];
};

inline PlainResults plain;

inline void plain_write_matrix(int offset, int multiplier)
{
    char name[128];
    std::snprintf(name, sizeof name, "output_full/interpolace__%d_%d.csv", offset, multiplier);
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "Can't open output file!\n");
        return;
    }
    for (int i = 0; i < 300; i++) {
        for (int r = 0; r < 300; r++)
            std::fprintf(f, "%d ", plain.psd_map[r][i]);
        std::fprintf(f, "\n");
    }
    std::fclose(f);
}

inline void plain_write_triples(int offset, int multiplier)
{
    char name[128];
    std::snprintf(name, sizeof name, "output/interpolace__%d__%d_c.csv", offset, multiplier);
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "Can't open input file!\n");
        return;
    }
    std::fprintf(f, "XRANGE=4000\r\n");
    std::fprintf(f, "YRANGE=300\r\n");
    std::fprintf(f, "[DATA]\r\n");
    int total = 0;
    for (int i = 0; i < 4000; i++)
        for (int r = 0; r < 300; r++)
            if (plain.psd_map[r][i] != 0) {
                total += plain.psd_map[r][i];
                std::fprintf(f, "%d   %d   %d\r\n", i, r, plain.psd_map[r][i]);
            }
    std::fclose(f);
    std::printf("Pocet ulozenych pulsu: %d\n", total);
    std::fflush(stdout);
}

inline void plain_analyze_pulses(int offset, int multiplier)
{
    std::printf("zpracovani_integrace\n");
    std::fflush(stdout);
    const float range = app.measurement_range;
    for (int k = 0; k < PULSE_COUNT; k++) {
        plain.pulse_ratio[k] = 0.0f;
        plain.pulse_max_index[k] = -1;
        plain.pulse_max[k] = -100.0f;
        plain.pulse_min[k] = 100.0f;
    }
    // First scan: extremes.
    for (int k = 0; k < PULSE_COUNT; k++)
        for (int j = 0; j < SAMPLES_PER_PULSE; j++) {
            float s = app.PulseStore[k * SAMPLES_PER_PULSE + j];
            if (s < plain.pulse_min[k])
                plain.pulse_min[k] = s;
            if (s > plain.pulse_max[k]) {
                plain.pulse_max[k] = s;
                plain.pulse_max_index[k] = j;
            }
        }
    // Second scan: head, tail and total of the positive samples.
    for (int k = 0; k < PULSE_COUNT; k++) {
        // 64-bit, so that no offset overflows.
        long long m = plain.pulse_max_index[k];
        long long t = offset < 1000 ? m + offset : offset - 1000LL;
        float total = 0.0f, head = 0.0f, tail = 0.0f;
        for (int j = 0; j < SAMPLES_PER_PULSE; j++) {
            float s = app.PulseStore[k * SAMPLES_PER_PULSE + j];
            if (s > 0.0f) {
                total = total + s;
                if (j < m + offset)
                    head = head + s;
                if (j >= t)
                    tail = tail + s;
            }
        }
        if (head == 0.0f || tail == 0.0f || total == 0.0f)
            plain.pulse_ratio[k] = 0.0f;
        else
            plain.pulse_ratio[k] = static_cast<float>(static_cast<double>(tail) / total * (multiplier << 7));
    }
    for (int r = 0; r < PSD_MAP_SIZE; r++)
        for (int c = 0; c < PSD_MAP_SIZE; c++)
            plain.psd_map[r][c] = 0;
    float largest = plain.pulse_max[0];
    int bad = 0;
    for (int k = 0; k < PULSE_COUNT; k++) {
        if (plain.pulse_max[k] < 1.8f) {
            double row = plain.pulse_ratio[k];
            double column = 4096.0 / range * plain.pulse_max[k];
            // Inside the map after truncation toward zero; NaN fails.
            if (row > -1.0 && row < 4096.0 && column > -1.0 && column < 4096.0)
                plain.psd_map[static_cast<int>(row)][static_cast<int>(column)]++;
        } else {
            bad++;
        }
        if (plain.pulse_max[k] > largest)
            largest = plain.pulse_max[k];
    }
    std::printf("Maximum pro vsechny vlny: %f\r\n", static_cast<double>(largest));
    std::fflush(stdout);
    plain.psd_map[0][0] = 0;
    plain_write_matrix(offset, multiplier);
    plain_write_triples(offset, multiplier);
    std::printf("Pocet vadnych pulsu: %d\n", bad);
    std::fflush(stdout);
}
