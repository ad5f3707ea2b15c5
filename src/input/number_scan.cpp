// Number scanning that gives the values of "%f" and "%" SCNu64 scanning,
// parsed in place with std::from_chars. Reads and writes no AppState field.
#include "input/number_scan.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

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
    if (hex || !(is_scan_digit(*p) || *p == '.'))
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
    if (p == end || !is_scan_digit(*p))
        return false;
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    bool overflow = false;
    for (; p < end && is_scan_digit(*p); p++) {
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
