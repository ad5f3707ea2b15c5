// Number scanning that gives the values of "%f" and "%" SCNu64 scanning,
// parsed in place with std::from_chars. Reads and writes no AppState field.
#include "input/number_scan.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A plain decimal without exponent of at most 15 digits is an integer below
// 10^15 < 2^53 over a power of ten of at most 10^15: both are exact doubles,
// so one double division rounds the quotient correctly. Rounding that double
// to float gives the float nearest to the text, except when the double lies
// exactly halfway between two floats (a true tie, or a text the double
// rounding moved onto the midpoint): those go to the general parser. The
// quotient lies between 10^-15 and 10^15, inside the normal float range. The
// cache's numbers ("-2730.000001") and the digitizer's ("-0.001234") all take
// this path.
constexpr int SHORT_DIGITS_MAX = 15;
constexpr double POWERS_OF_TEN[SHORT_DIGITS_MAX + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// A double is halfway between two normal floats exactly when the 29 fraction
// bits a float drops are 1000...0.
constexpr std::uint64_t DROPPED_BITS_MASK = (std::uint64_t{1} << 29) - 1;
constexpr std::uint64_t DROPPED_BITS_HALF = std::uint64_t{1} << 28;

// Returns the end of the number, or null when the text is not such a short
// plain decimal and the general path must read it.
static const char* scan_short_decimal(const char* p, const char* end, float* value, bool negative)
{
    std::uint64_t mantissa = 0;
    const char* q = p;
    // No check per digit: 19 digits cannot overflow 64 bits, and the count
    // is checked once at the end.
    const char* digits_end = end - p > 19 ? p + 19 : end;
    for (; q < digits_end && is_digit(*q); q++)
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
    int digits = static_cast<int>(q - p);
    int decimals = 0;
    if (q < end && *q == '.') {
        const char* fraction = ++q;
        const char* fraction_end = end - q > 19 - digits ? q + (19 - digits) : end;
        for (; q < fraction_end && is_digit(*q); q++)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
        decimals = static_cast<int>(q - fraction);
        digits += decimals;
    }
    if (digits == 0 || digits > SHORT_DIGITS_MAX || (q < end && (is_digit(*q) || *q == 'e' || *q == 'E')))
        return nullptr;
    const double d = static_cast<double>(mantissa) / POWERS_OF_TEN[decimals];
    if ((std::bit_cast<std::uint64_t>(d) & DROPPED_BITS_MASK) == DROPPED_BITS_HALF)
        return nullptr;
    const float f = static_cast<float>(d);
    *value = negative ? -f : f;
    return q;
}

// The runtime's own "%f" scanning for the texts the fast path leaves to it.
// The text is zero-terminated at `end` for the call.
static const char* scan_float_by_runtime(char* p, char* end, float* value)
{
    const char saved = *end;
    *end = '\0';
    float v = 0.0f;
    int consumed = 0;
    const int matched = std::sscanf(p, "%f%n", &v, &consumed);
    *end = saved;
    if (matched != 1)
        return nullptr;
    *value = v;
    return p + consumed;
}

const char* scan_float(char* p, char* end, float* value)
{
    // A zero byte ends the text, as it ends a C string: no step below reads
    // past one (it is neither white space, a digit nor a letter), and the
    // runtime's scanning stops there too.
    while (p < end && is_scan_space(*p))
        p++;
    char* number = p;  // the sign belongs to the number
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        p++;
    }
    if (p == end)
        return nullptr;
    // Plain decimal text, the digitizer's and the cache's own form, takes the
    // fast path. Hexadecimal, "inf" and "nan" (with scanning's own rules for
    // "infinit" or "0x" alone) go to the runtime's scanning.
    const bool hex = p[0] == '0' && end - p >= 2 && (p[1] == 'x' || p[1] == 'X');
    if (hex || !(is_digit(*p) || *p == '.'))
        return scan_float_by_runtime(number, end, value);

    if (const char* q = scan_short_decimal(p, end, value, negative))
        return q;
    float v = 0.0f;
    const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument)
        return nullptr;  // "." or ".e5": no digits
    if (r.ec == std::errc::result_out_of_range)
        return scan_float_by_runtime(number, end, value);  // inf, or a tiny or zero value
    *value = negative ? -v : v;
    // Scanning also consumes an exponent mark without digits, with its sign
    // ("1e+" is consumed whole and reads as 1).
    const char* q = r.ptr;
    bool has_exponent = false;
    for (const char* c = p; c < q; c++)
        has_exponent = has_exponent || *c == 'e' || *c == 'E';
    if (!has_exponent && q < end && (*q == 'e' || *q == 'E')) {
        q++;
        if (q < end && (*q == '+' || *q == '-'))
            q++;
    }
    return q;
}

bool scan_u64(const char* p, const char* end, std::uint64_t* value)
{
    while (p < end && *p != '\0' && is_scan_space(*p))
        p++;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        p++;
    }
    if (p == end || !is_digit(*p))
        return false;
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    bool overflow = false;
    for (; p < end && is_digit(*p); p++) {
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        if (v > (largest - digit) / 10)
            overflow = true;
        else
            v = v * 10 + digit;
    }
    // As strtoull: an overflow gives the largest value whatever the sign; a
    // minus otherwise negates modulo 2^64.
    if (overflow)
        v = largest;
    else if (negative)
        v = 0 - v;
    *value = v;
    return true;
}
