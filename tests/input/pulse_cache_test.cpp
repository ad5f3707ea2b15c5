// The pulse cache: the reader's accepted syntax, short and damaged files, the
// save-then-load round trip and saves that must not destroy the old cache.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/app_state.h"
#include "input/pulse_cache.h"
#include "support/test_support.h"

namespace {

const char* const CACHE = "data/_data_200.awd";

class PulseCacheTest : public TremolaTest {};

// The reader takes each number as -100000 times the sample.
float sample_of(double number)
{
    return static_cast<float>(static_cast<double>(static_cast<float>(number)) / -100000.0);
}

TEST_F(PulseCacheTest, MissingCacheReportsFailureAndLeavesZeros)
{
    capture_console();
    EXPECT_EQ(load_pulse_cache(), 0);
    Console c = take_console();
    EXPECT_EQ(c.out, "Nahravani dat.\r\n");
    EXPECT_EQ(c.err, " Can't open input file!\n");
    EXPECT_EQ(app.PulseStore[0], 0.0f);
}

TEST_F(PulseCacheTest, DirectoryInPlaceOfTheCacheCountsAsUnopenable)
{
    std::filesystem::create_directory(CACHE);
    capture_console();
    EXPECT_EQ(load_pulse_cache(), 0);
    Console c = take_console();
    EXPECT_EQ(c.err, " Can't open input file!\n");
}

TEST_F(PulseCacheTest, FullCacheSetsEverySampleFromItsNumber)
{
    std::string text;
    for (int i = 0; i < SAMPLE_COUNT; i++)
        text += std::to_string(i % 1000 - 500) + ".5\n";
    write_file(CACHE, text);
    capture_console();
    EXPECT_EQ(load_pulse_cache(), 1);
    Console c = take_console();
    EXPECT_EQ(c.out, "Nahravani dat.\r\nSoubor nacten.\r\n");
    EXPECT_EQ(c.err, "");
    for (int i : {0, 1, 999, 123456, SAMPLE_COUNT - 1})
        EXPECT_EQ(app.PulseStore[i], sample_of(i % 1000 - 500 + (i % 1000 - 500 < 0 ? -0.5 : 0.5)))
            << "element " << i;
}

// Every syntax "%f" scanning accepts, with the separators it skips.
TEST_F(PulseCacheTest, AcceptsEveryNumberSyntaxAndSeparator)
{
    struct Case {
        const char* text;
        double number;
    };
    const Case cases[] = {
        {"100000", 100000.0},   // one volt, digitizer polarity: -1.0 V
        {"-50000.0", -50000.0},
        {"+2.5", 2.5},
        {"1e5", 1e5},
        {"-1.5E+2", -150.0},
        {".25", 0.25},
        {"7.", 7.0},
        {"0x1p4", 16.0},
        {"-0X.8p1", -1.0},
        {"0.0000005", 0.0000005},
        {"-0", -0.0},
    };
    std::string text = "  \r\n\t";
    for (const Case& c : cases)
        text += std::string(c.text) + "\r\n \v\f";
    write_file(CACHE, text);
    capture_console();
    EXPECT_EQ(load_pulse_cache(), 1);
    take_console();
    for (size_t i = 0; i < std::size(cases); i++) {
        float expect = sample_of(cases[i].number);
        EXPECT_EQ(std::memcmp(&app.PulseStore[i], &expect, sizeof expect), 0)
            << cases[i].text << " gave " << app.PulseStore[i] << ", not " << expect;
    }
}

TEST_F(PulseCacheTest, OverflowingAndSpecialNumbersReadAsScanningDoes)
{
    write_file(CACHE, "1e400\n-1e400\n1e-60\ninf\n-Infinity\nnan\n5\n");
    capture_console();
    EXPECT_EQ(load_pulse_cache(), 1);
    take_console();
    EXPECT_TRUE(std::isinf(app.PulseStore[0]) && app.PulseStore[0] < 0);  // -(+inf) / 100000
    EXPECT_TRUE(std::isinf(app.PulseStore[1]) && app.PulseStore[1] > 0);
    EXPECT_EQ(app.PulseStore[2], 0.0f);
    EXPECT_TRUE(std::signbit(app.PulseStore[2]));  // a tiny positive number over -100000
    EXPECT_TRUE(std::isinf(app.PulseStore[3]));
    EXPECT_TRUE(std::isinf(app.PulseStore[4]));
    EXPECT_TRUE(std::isnan(app.PulseStore[5]));
    EXPECT_EQ(app.PulseStore[6], sample_of(5));
}

// A short or damaged cache still counts as loaded (the import must not run
// over it), but the user is told how many values it held.
TEST_F(PulseCacheTest, ShortOrDamagedCacheLoadsWhatItHasAndWarns)
{
    struct Case {
        std::string text;
        int values;
        const char* why;
    };
    const Case cases[] = {
        {"1\n2\n3\n", 3, "the end of the file"},
        {"1\n2\nabc\n4\n", 2, "a text that is not a number"},
        {"1\n2.5x\n4\n", 2, "a text that is not a number"},
        {"", 0, "the end of the file"},
        {"1\n+-2\n", 1, "a text that is not a number"},
        {std::string("1\n\0\n2\n", 6), 1, "a text that is not a number"},
    };
    for (const Case& c : cases) {
        std::memset(app.PulseStore, 0, sizeof app.PulseStore);
        app.PulseStore[5] = 42.0f;  // a later element without a number keeps what it had
        write_file(CACHE, c.text);
        capture_console();
        EXPECT_EQ(load_pulse_cache(), 1);
        Console out = take_console();
        EXPECT_EQ(out.out, "Nahravani dat.\r\nSoubor nacten.\r\n");
        EXPECT_NE(out.err.find("holds " + std::to_string(c.values) + " of 2000000 values"), std::string::npos)
            << out.err;
        EXPECT_NE(out.err.find(c.why), std::string::npos) << out.err;
        if (c.values > 0) {
            EXPECT_EQ(app.PulseStore[0], sample_of(1));
        }
        EXPECT_EQ(app.PulseStore[5], sample_of(42));  // kept, and divided like every element
    }
}

// Where a number goes wrong part way, scanning takes what it read and
// consumes what it looked at; the next number is read from there. These
// cases were found by comparing the reader with fscanf("%f") under the fuzzer.
TEST_F(PulseCacheTest, MalformedNumbersAreConsumedAsScanningDoes)
{
    struct Case {
        const char* text;
        int values;
    };
    const Case cases[] = {
        {"20.e\n5\n", 2},       // "20.e" is 20, then 5
        {"1.5e 5", 2},
        {"0x1p 5", 2},          // "0x1p" is 1
        {"1e+x 5", 1},          // "1e+" is 1, then "x" stops it
        {"-3e20e2\n7", 1},      // a second exponent mark is not consumed
        {"0x 5", 0},            // "0x" without digits is no number
        {"nan(abc) 5", 1},      // "nan", then "(abc)" stops it
        {"infinit 5", 0},
        {"infinity 5", 2},
    };
    for (const Case& c : cases) {
        write_file(CACHE, c.text);
        capture_console();
        load_pulse_cache();
        Console out = take_console();
        EXPECT_NE(out.err.find("holds " + std::to_string(c.values) + " of"), std::string::npos)
            << c.text << ": " << out.err;
    }
    std::memset(app.PulseStore, 0, sizeof app.PulseStore);
    write_file(CACHE, "20.e\n5\n");
    capture_console();
    load_pulse_cache();
    take_console();
    EXPECT_EQ(app.PulseStore[0], sample_of(20));
    EXPECT_EQ(app.PulseStore[1], sample_of(5));
    EXPECT_EQ(app.PulseStore[2], 0.0f);
    EXPECT_TRUE(std::signbit(app.PulseStore[2]));  // no number: 0 divided like the rest
}

// Numbers of the forms the writer makes and near them, separated by any
// white space, against "%f" scanning one number after the other: the same
// values, bit for bit, and the same count where a text stops the reading.
TEST_F(PulseCacheTest, RandomNumbersReadAsRepeatedScanningDoes)
{
    std::mt19937 rng(20261212);
    const char* const separators[] = {"\n", "\r\n", " ", "\t", " \r\n", "\v\f"};
    const char* const stoppers[] = {"", "x", "0x", "-", "1,5", ".", "e5"};
    auto digits = [&](int most) {
        std::string d;
        for (int n = static_cast<int>(rng() % static_cast<unsigned>(most + 1)); n > 0; n--)
            d += static_cast<char>('0' + rng() % 10);
        return d;
    };
    for (int round = 0; round < 40; round++) {
        std::string text;
        for (int i = 0; i < 2000; i++) {
            const unsigned form = rng() % 8;
            std::string number = rng() % 2 ? "-" : (rng() % 4 == 0 ? "+" : "");
            if (form < 5)
                number += digits(5) + "." + digits(8) + "0";  // "%f" and its neighbours
            else if (form == 5)
                number += "1" + digits(18);  // up to and past the short path's 15 digits
            else if (form == 6)
                number += "1" + digits(2) + "." + digits(3) + "e" + std::to_string(static_cast<int>(rng() % 80) - 40);
            else
                number += "1" + digits(30) + "." + digits(3);  // a long number
            text += number + separators[rng() % std::size(separators)];
            if (i == 1000)  // in the middle, where the numbers are read in one step
                text += stoppers[round % std::size(stoppers)];
        }

        std::vector<float> got(2100, 7.0f);
        const CacheParse r = parse_pulse_cache_bytes(text.data(), text.size(), got.data(), 2100);
        std::vector<float> want;
        const char* p = text.c_str();
        float v;
        int n;
        while (std::sscanf(p, "%f%n", &v, &n) == 1) {
            want.push_back(static_cast<float>(static_cast<double>(v) / -100000.0));
            p += n;
        }
        ASSERT_EQ(r.count, static_cast<int>(want.size())) << "round " << round;
        ASSERT_GE(want.size(), 1001u);  // the numbers before the stopper are all read
        for (std::size_t i = 0; i < want.size(); i++)
            ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof v), 0) << "round " << round << ", number " << i;
    }
}

// Numbers of every length, padded with zeros up to 90 characters, cross the
// reader's block and window boundaries everywhere; each must read whole.
TEST_F(PulseCacheTest, NumbersOfAnyLengthReadWholeAcrossBlocks)
{
    std::string text;
    std::vector<float> expect;
    unsigned seed = 12345;
    for (int i = 0; i < 60000; i++) {
        seed = seed * 1103515245u + 12345u;
        std::string number = std::to_string(static_cast<int>(seed >> 16) % 2000000 - 1000000) + ".25";
        int pad = static_cast<int>((seed >> 8) % 90);
        bool negative = number[0] == '-';
        std::string digits = negative ? number.substr(1) : number;
        number.assign(negative ? 1 : 0, '-');
        number.append(static_cast<size_t>(pad), '0');
        number.append(digits);
        text += number + ((seed & 1) ? "\n" : " \r\n");
        expect.push_back(sample_of(std::strtod(number.c_str(), nullptr)));
    }
    write_file(CACHE, text);
    capture_console();
    EXPECT_EQ(load_pulse_cache(), 1);
    take_console();
    for (size_t i = 0; i < expect.size(); i++)
        ASSERT_EQ(app.PulseStore[i], expect[i]) << "element " << i;
}

TEST_F(PulseCacheTest, WhatFollowsTheLastSampleIsIgnoredWithAWarning)
{
    std::string full;
    for (int i = 0; i < SAMPLE_COUNT; i++)
        full += "100000\n";
    const std::string warning =
        "Warning: data/_data_200.awd holds more than its 2000000 values; what follows them was ignored.\n";
    struct Case {
        std::string after;
        bool warned;
    };
    // White space after the last value is no more value; anything else is.
    const Case cases[] = {{"", false}, {" \r\n\t\n", false}, {"7\n8\nnot a number\n", true},
                          {"\n\nx", true}, {std::string(70000, ' ') + "9", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.after.substr(0, 12));
        write_file(CACHE, full + k.after);
        capture_console();
        EXPECT_EQ(load_pulse_cache(), 1);
        Console c = take_console();
        EXPECT_EQ(c.out, "Nahravani dat.\r\nSoubor nacten.\r\n");
        EXPECT_EQ(c.err, k.warned ? warning : "");
        EXPECT_EQ(app.PulseStore[SAMPLE_COUNT - 1], -1.0f);
    }
}

TEST_F(PulseCacheTest, SaveWritesTheReaderScaleAndLoadsBackTheSamples)
{
    const float samples[] = {0.5f, -0.05f, 0.0f, -0.0f, 1.7999999f, 1e-7f, 3.0e-6f, -123.456f};
    for (int i = 0; i < SAMPLE_COUNT; i++)
        app.PulseStore[i] = samples[i % std::size(samples)] * static_cast<float>(1 + i % 3);
    capture_console();
    save_pulse_cache();
    Console c = take_console();
    EXPECT_EQ(c.out, "Data ulozena.\r\n");
    EXPECT_EQ(c.err, "");

    std::string text = read_file(CACHE);
    char second[64];
    std::snprintf(second, sizeof second, "%f\n", static_cast<double>(app.PulseStore[1]) * -100000.0);
    EXPECT_EQ(text.substr(0, 14), "-50000.000000\n");  // a sample of 0.5 V gets a minus sign
    EXPECT_EQ(text.substr(14, std::strlen(second)), second);
    size_t lines = 0;
    for (char ch : text)
        lines += ch == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(SAMPLE_COUNT));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("data/_data_200.awd.tmp"));

    float saved[std::size(samples) * 3];
    std::memcpy(saved, app.PulseStore, sizeof saved);
    std::memset(app.PulseStore, 0, sizeof app.PulseStore);
    capture_console();
    EXPECT_EQ(load_pulse_cache(), 1);
    c = take_console();
    EXPECT_EQ(c.err, "");
    for (size_t i = 0; i < std::size(saved); i++)
        EXPECT_NEAR(app.PulseStore[i], saved[i], 1e-11 + std::fabs(saved[i]) * 1e-7) << "element " << i;
    EXPECT_TRUE(std::signbit(app.PulseStore[3]));  // -0.0 comes back as -0.0
}

// A save that cannot complete leaves the cache the user had.
TEST_F(PulseCacheTest, FailedSaveKeepsTheOldCache)
{
    write_file(CACHE, "old cache\n");
    app.PulseStore[0] = 0.25f;

    // A full disk: the temporary file is /dev/full.
    std::filesystem::create_symlink("/dev/full", "data/_data_200.awd.tmp");
    capture_console();
    save_pulse_cache();
    Console c = take_console();
    EXPECT_EQ(c.out, "");
    EXPECT_NE(c.err.find("Can't write output file data/_data_200.awd.tmp!"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("was not saved"), std::string::npos) << c.err;
    EXPECT_EQ(read_file(CACHE), "old cache\n");

    // No data folder at all: the open fails with the writer's own message.
    std::filesystem::remove_all("data");
    capture_console();
    save_pulse_cache();
    c = take_console();
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "Can't open input file!\n");
    EXPECT_FALSE(std::filesystem::exists(CACHE));
}

}  // namespace
