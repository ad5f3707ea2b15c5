// Number scanning for the readers: the values that "%f" and an unsigned
// 64-bit "%u" scan give, read straight from a text range so that the readers
// can parse whole blocks without copying lines. Reads and writes no AppState
// field.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// True for the bytes that scanning skips before a number: space, tab, line
// feed, vertical tab, form feed and carriage return.
inline bool is_scan_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool is_scan_digit(char c)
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
constexpr double SHORT_POWERS_OF_TEN[SHORT_DIGITS_MAX + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// A double is halfway between two normal floats exactly when the 29 fraction
// bits a float drops are 1000...0.
constexpr std::uint64_t DROPPED_BITS_MASK = (std::uint64_t{1} << 29) - 1;
constexpr std::uint64_t DROPPED_BITS_HALF = std::uint64_t{1} << 28;

// "%f" writes six decimals, the form of nearly every number the readers
// meet: when the eight bytes after the point are six digits and a byte that
// is none, the six are read at once. A byte is a digit when its high half is
// 3 both as it is and with 6 added (a carry out of a byte only reaches those
// after it). Little-endian machines only; elsewhere the digit loop reads
// them.
constexpr int SIX_DECIMALS = 6;
constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101ULL;

inline bool read_six_decimals(const char* q, std::uint64_t* value)
{
    if constexpr (std::endian::native != std::endian::little) {
        return false;
    } else {
        std::uint64_t chars;
        std::memcpy(&chars, q, sizeof chars);
        const std::uint64_t high = 0xF0 * EVERY_BYTE;
        const std::uint64_t not_digit =
            ((chars & high) ^ (0x30 * EVERY_BYTE)) | (((chars + 0x06 * EVERY_BYTE) & high) ^ (0x30 * EVERY_BYTE));
        // Bytes 0..5 digits, byte 6 not.
        if ((not_digit & 0x00FFFFFFFFFFFFFFULL) == 0 || (not_digit & 0x0000FFFFFFFFFFFFULL) != 0)
            return false;
        // The six digits, as the last six of eight behind two zeros, summed
        // pairwise: two digits, then four, then eight.
        std::uint64_t v = ((chars << 16) | 0x3030) - 0x30 * EVERY_BYTE;
        v = v * 10 + (v >> 8);
        const std::uint64_t pairs = 0x000000FF000000FFULL;
        v = (((v & pairs) * (100 + (1000000ULL << 32))) + (((v >> 16) & pairs) * (1 + (10000ULL << 32)))) >> 32;
        *value = v & 0xFFFFFFFFULL;
        return true;
    }
}

// Reads digits, an optional "." and digits from p (after the sign, which
// `negative` gives) as "%f" does. Returns the end of the number, or null when
// the text is not such a short plain decimal (no digit, more than 15, an
// exponent, or a tie) and the general path of scan_float must read it.
inline const char* scan_short_decimal(const char* p, const char* end, float* value, bool negative)
{
    std::uint64_t mantissa = 0;
    const char* q = p;
    // No check per digit: 19 digits cannot overflow 64 bits, and the count
    // is checked once at the end.
    const char* digits_end = end - p > 19 ? p + 19 : end;
    for (; q < digits_end && is_scan_digit(*q); q++)
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
    int digits = static_cast<int>(q - p);
    int decimals = 0;
    bool fraction_read = false;
    std::uint64_t six;
    if (q < end && *q == '.' && end - q > 8 && digits <= SHORT_DIGITS_MAX - SIX_DECIMALS &&
        read_six_decimals(q + 1, &six)) {
        constexpr std::uint64_t SIX_DECIMALS_SCALE = 1000000;
        mantissa = mantissa * SIX_DECIMALS_SCALE + six;
        q += 1 + SIX_DECIMALS;
        digits += SIX_DECIMALS;
        decimals = SIX_DECIMALS;
        fraction_read = true;
    }
    if (!fraction_read && q < end && *q == '.') {
        const char* fraction = ++q;
        const char* fraction_end = end - q > 19 - digits ? q + (19 - digits) : end;
        for (; q < fraction_end && is_scan_digit(*q); q++)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
        decimals = static_cast<int>(q - fraction);
        digits += decimals;
    }
    if (digits == 0 || digits > SHORT_DIGITS_MAX ||
        (q < end && (is_scan_digit(*q) || *q == 'e' || *q == 'E')))
        return nullptr;
    const double d = static_cast<double>(mantissa) / SHORT_POWERS_OF_TEN[decimals];
    if ((std::bit_cast<std::uint64_t>(d) & DROPPED_BITS_MASK) == DROPPED_BITS_HALF)
        return nullptr;
    const float f = static_cast<float>(d);
    *value = negative ? -f : f;
    return q;
}

// An optional sign and a short plain decimal from p, as scan_short_decimal:
// the form the digitizer and the cache writer give every number, read
// without the white space and the other forms scan_float looks for first.
// Returns the end of the number, or null (the general path must read it).
inline const char* scan_signed_short_decimal(const char* p, const char* end, float* value)
{
    const bool negative = p < end && *p == '-';
    const char* digits = p + (p < end && (negative || *p == '+') ? 1 : 0);
    return scan_short_decimal(digits, end, value, negative);
}

// Reads one number from [p, end) as "%f" scanning does: white space skipped,
// an optional sign, then a decimal or hexadecimal float, "inf", "infinity" or
// "nan", correctly rounded to float. The text ends at `end` or at a zero byte,
// whichever comes first. *end must be writable: the rare texts that are left
// to the runtime's own scanning (letters, hexadecimal, values out of float
// range) are zero-terminated there for the call and the byte is put back.
// Returns the end of what scanning consumes, or null when the text holds no
// number; *value is set only when a number was read.
const char* scan_float(char* p, char* end, float* value);

// Reads one number from [p, end) as "%" SCNu64 scanning (and "%I64u" on the
// digitizer's own platform) does: white space skipped, an optional sign (a
// minus negates modulo 2^64), decimal digits; a value beyond 2^64 - 1
// saturates to 2^64 - 1. Returns true and sets *value when there was at least
// one digit; otherwise leaves *value unchanged and returns false.
bool scan_u64(const char* p, const char* end, std::uint64_t* value);
