// The analysis run against the plain reference of the benchmarks: the same
// per-pulse results bit for bit, and the same map files byte for byte, on
// adversarial pulses and on the realistic sample set.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>

#include "../../bench/plain_analysis.h"
#include "analysis/analysis.h"
#include "core/app_state.h"
#include "input/pulse_cache.h"
#include "support/test_support.h"

namespace {

const char* const MATRIX_FMT = "output_full/interpolace__%d_%d.csv";
const char* const TRIPLES_FMT = "output/interpolace__%d__%d_c.csv";

std::string name_of(const char* format, int offset, int multiplier)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, format, offset, multiplier);
    return buf;
}

bool same_bits(const void* a, const void* b, std::size_t size)
{
    return std::memcmp(a, b, size) == 0;
}

// Runs both with the given settings and compares everything they leave.
void expect_same_run(int offset, int multiplier)
{
    SCOPED_TRACE("offset " + std::to_string(offset) + ", multiplier " + std::to_string(multiplier));
    capture_console();
    analyze_pulses(offset, multiplier);
    Console fast = take_console();
    const std::string matrix = read_file(name_of(MATRIX_FMT, offset, multiplier));
    const std::string triples = read_file(name_of(TRIPLES_FMT, offset, multiplier));
    capture_console();
    plain_analyze_pulses(offset, multiplier);
    Console reference = take_console();

    EXPECT_EQ(fast.out, reference.out);
    EXPECT_TRUE(same_bits(app.pulse_max, plain.pulse_max, sizeof app.pulse_max));
    EXPECT_TRUE(same_bits(app.pulse_min, plain.pulse_min, sizeof app.pulse_min));
    EXPECT_TRUE(same_bits(app.pulse_max_index, plain.pulse_max_index, sizeof app.pulse_max_index));
    EXPECT_TRUE(same_bits(app.pulse_ratio, plain.pulse_ratio, sizeof app.pulse_ratio));
    EXPECT_EQ(matrix, read_file(name_of(MATRIX_FMT, offset, multiplier)));
    EXPECT_EQ(triples, read_file(name_of(TRIPLES_FMT, offset, multiplier)));
    for (int k = 0; k < PULSE_COUNT; k++) {
        if (!same_bits(&app.pulse_ratio[k], &plain.pulse_ratio[k], sizeof(float)) ||
            !same_bits(&app.pulse_min[k], &plain.pulse_min[k], sizeof(float)) ||
            !same_bits(&app.pulse_max[k], &plain.pulse_max[k], sizeof(float))) {
            ADD_FAILURE() << "first differing pulse " << k;
            break;
        }
    }
}

using FastVsPlainTest = TremolaTest;

TEST_F(FastVsPlainTest, AdversarialPulses)
{
    // Pulses of every kind in one store: signed zeros in every order, NaN,
    // infinities, denormals, ties for the maximum and the minimum, all
    // negative, all equal, values at the amplitude limit, and noise around 0.
    std::mt19937 rng(99);
    const float specials[] = {0.0f,
                              -0.0f,
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::denorm_min(),
                              -std::numeric_limits<float>::denorm_min(),
                              AMPLITUDE_LIMIT,
                              std::nextafter(AMPLITUDE_LIMIT, 0.0f),
                              100.0f,
                              -100.0f,
                              1e30f,
                              0.5f,
                              -0.5f};
    for (int k = 0; k < PULSE_COUNT; k++) {
        float* s = &app.PulseStore[k * SAMPLES_PER_PULSE];
        const int kind = k % 6;
        for (int j = 0; j < SAMPLES_PER_PULSE; j++) {
            float v;
            switch (kind) {
            case 0:  // specials, sparse or dense
                v = specials[rng() % (sizeof specials / sizeof specials[0])];
                break;
            case 1: {  // any bit pattern
                std::uint32_t bits = rng();
                std::memcpy(&v, &bits, sizeof v);
                break;
            }
            case 2:  // noise around 0 with a pulse on it
                v = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) * 1e-6f +
                    (j > 20 && j < 40 ? static_cast<float>(rng() % 1000) * 1e-3f : 0.0f);
                break;
            case 3:  // few distinct values: many ties
                v = static_cast<float>(static_cast<int>(rng() % 3) - 1) * 0.25f;
                break;
            case 4:  // signed zeros only
                v = (rng() & 1) ? 0.0f : -0.0f;
                break;
            default:  // all negative
                v = -static_cast<float>(rng() % 1000) * 1e-3f - 1e-4f;
                break;
            }
            s[j] = v;
        }
    }
    for (float range : {2.0f, 0.0f, -3.0f}) {
        app.measurement_range = range;
        SCOPED_TRACE(range);
        for (auto [offset, multiplier] : {std::pair{16, 2}, {0, 1}, {-5, 3}, {1000, 16}, {1050, 2}, {INT_MAX, 2},
                                          {INT_MIN, 2}})
            expect_same_run(offset, multiplier);
    }
}

TEST_F(FastVsPlainTest, SampleSet)
{
    const std::string maker = sample_maker_path();
    if (maker.empty())
        GTEST_SKIP() << "sample maker not available (TREMOLA_SAMPLE_MAKER)";
    const std::string command = "\"" + maker + "\" --files 200 --cache --no-records --out . >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    app.measurement_range = 2.0f;
    capture_console();
    ASSERT_EQ(load_pulse_cache(), 1);
    take_console();
    for (auto [offset, multiplier] : {std::pair{16, 2}, {8, 4}, {1030, 2}})
        expect_same_run(offset, multiplier);
}

}  // namespace
