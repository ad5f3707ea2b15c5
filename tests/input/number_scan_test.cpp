// The readers' number scanning against the runtime's own "%f" and SCNu64
// scanning: same value (bit for bit, sign of zero and of NaN included), same
// failure, and for "%f" the same number of bytes consumed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/number_scan.h"

namespace {

struct FloatScan {
    bool matched;
    int consumed;
    std::uint32_t bits;
};

std::uint32_t bits_of(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

FloatScan runtime_float(const std::string& text)
{
    float v = -7.0f;
    int n = 0;
    const bool matched = std::sscanf(text.c_str(), "%f%n", &v, &n) == 1;
    return {matched, matched ? n : 0, matched ? bits_of(v) : 0};
}

FloatScan our_float(const std::string& text)
{
    // The text sits in a buffer followed by a byte that must come back
    // unchanged, as in the readers' blocks.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('Z');
    float v = -7.0f;
    const char* end = scan_float(buffer.data(), buffer.data() + text.size(), &v);
    EXPECT_EQ(buffer.back(), 'Z') << "byte after the text changed for \"" << text << "\"";
    if (end == nullptr) {
        EXPECT_EQ(bits_of(v), bits_of(-7.0f)) << "value changed on failure for \"" << text << "\"";
        return {false, 0, 0};
    }
    return {true, static_cast<int>(end - buffer.data()), bits_of(v)};
}

void expect_same_float(const std::string& text)
{
    const FloatScan want = runtime_float(text);
    const FloatScan got = our_float(text);
    EXPECT_EQ(got.matched, want.matched) << "\"" << text << "\"";
    EXPECT_EQ(got.consumed, want.consumed) << "\"" << text << "\"";
    EXPECT_EQ(got.bits, want.bits) << "\"" << text << "\"";
}

}  // namespace

TEST(NumberScan, FloatMatchesRuntimeScanningOnTrickyTexts)
{
    const char* texts[] = {
        // the digitizer's and the cache's own forms
        "-0.001234", "0.000000", "-0.000000", "1.750000\r\n", "-123456.789012", "12",
        // white space, signs
        "  \t\v\f\r\n-3.25", "+4", "++4", "+-4", "-", "+", "", " ", "\t\r\n",
        // incomplete forms
        ".", "-.", ".5", "5.", ".e1", "1e", "1e+", "1e+x", "1.5E-", "5.e", "1e5e", "1.2.3", "1,5",
        // rounding, range
        "3.4028235e38", "3.4028236e38", "1e400", "-1e400", "1e-45", "1e-46", "7e-46", "1e-4000",
        "0.1", "16777217", "9999999999999999999999999999999999999999e-20",
        "1.00000005960464477539062500000000000000000000001",
        // hexadecimal
        "0x", "-0x", "0xg", "0x.", "0x.p1", "0x1p", "0x1p+", "0x1p3", "0x.8", "0X1.8P1", "00x1",
        "-0x1p-1", "0x1e+2", "0x1.fffffep127", "0x1.ffffffp127", "0x1p-200",
        // words
        "inf", "-inf", "INFINITYx", "infinity", "infinit", "infi", "i", "in", "nan", "-nan", "NaN()",
        "nan(123)", "nanq", "na", "+nan", "abc",
    };
    for (const char* t : texts)
        expect_same_float(t);
    expect_same_float(std::string("-1.5\0" "7", 6));
    expect_same_float(std::string("\0" "7", 2));
}

TEST(NumberScan, FloatMatchesRuntimeScanningOnRandomTexts)
{
    // Texts built from the characters that matter to a number, so that most
    // of them are numbers or near misses.
    const std::string alphabet = "0123456789012345678901234567890123456789..eE+-- xXpPiInNfFaAtTyY\t\r\n";
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int i = 0; i < 200000; i++) {
        std::string t;
        const int n = length(rng);
        for (int k = 0; k < n; k++)
            t += alphabet[pick(rng)];
        expect_same_float(t);
        if (::testing::Test::HasFailure())
            return;  // one text is enough to show the fault
    }
}

TEST(NumberScan, FloatMatchesRuntimeScanningOnRandomDecimals)
{
    // Well-formed decimals of every size, where the fast path carries all
    // the work: rounding must agree everywhere.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> exponent(-50, 45);
    std::uniform_int_distribution<int> digits(1, 25);
    std::uniform_int_distribution<int> digit(0, 9);
    char text[80];
    for (int i = 0; i < 200000; i++) {
        std::string mantissa;
        const int n = digits(rng);
        for (int k = 0; k < n; k++)
            mantissa += static_cast<char>('0' + digit(rng));
        const std::size_t point = static_cast<std::size_t>(n / 2);
        mantissa = mantissa.substr(0, point) + "." + mantissa.substr(point);
        // Every third one without exponent, as the digitizer writes them.
        if (i % 3 == 0)
            std::snprintf(text, sizeof text, "%s%s", i % 2 ? "-" : "", mantissa.c_str());
        else
            std::snprintf(text, sizeof text, "%s%se%d", i % 2 ? "-" : "", mantissa.c_str(), exponent(rng));
        expect_same_float(text);
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(NumberScan, FloatMatchesRuntimeScanningOnSixDecimalTexts)
{
    // The digitizer's own "%f" texts near the short path's limits: mantissas
    // around 2^24 and values whose float rounding is close to a tie.
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<std::uint32_t> mantissa(0, (1u << 25) - 1);
    std::uniform_int_distribution<int> decimals(0, 12);
    char text[64];
    for (int i = 0; i < 300000; i++) {
        const std::uint32_t m = mantissa(rng);
        const int d = decimals(rng);
        std::string digits = std::to_string(m);
        if (static_cast<int>(digits.size()) <= d)
            digits = std::string(static_cast<std::size_t>(d) - digits.size() + 1, '0') + digits;
        const std::size_t point = digits.size() - static_cast<std::size_t>(d);
        digits = digits.substr(0, point) + "." + digits.substr(point);
        std::snprintf(text, sizeof text, "%s%s\r\n", i % 2 ? "-" : "", digits.c_str());
        expect_same_float(text);
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(NumberScan, Unsigned64MatchesRuntimeScanning)
{
    const char* texts[] = {
        "0", "5", "+5", "-5", "-", "+", "", " ", "x", " 18446744073709551615", "18446744073709551616",
        "-18446744073709551615", "-18446744073709551616", "99999999999999999999999", "0x10",
        "12\r", "\t7", "1940308769\r\n", "  -0", "4294967296,5", "00000000000000000000000000042",
        "1 2", "--1", "+-1",
    };
    for (const char* t : texts) {
        std::uint64_t want = 77;
        const bool want_matched = std::sscanf(t, "%" SCNu64, &want) == 1;
        std::uint64_t got = 77;
        const bool got_matched = scan_u64(t, t + std::strlen(t), &got);
        EXPECT_EQ(got_matched, want_matched) << "\"" << t << "\"";
        EXPECT_EQ(got, want) << "\"" << t << "\"";
    }
}

TEST(NumberScan, Unsigned64StopsAtTheEndOfItsRange)
{
    // The time-stamp reader hands over the text up to the ",": digits after
    // it belong to the other number.
    const char text[] = "123,456";
    std::uint64_t v = 0;
    ASSERT_TRUE(scan_u64(text, text + 3, &v));
    EXPECT_EQ(v, 123u);
    v = 9;
    EXPECT_FALSE(scan_u64(text + 3, text + 3, &v));
    EXPECT_EQ(v, 9u);
}
