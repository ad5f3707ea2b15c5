// Number scanning for the readers: the values that "%f" and an unsigned
// 64-bit "%u" scan give, read straight from a text range so that the readers
// can parse whole blocks without copying lines. Reads and writes no AppState
// field.
#pragma once

#include <cstdint>

// True for the bytes that scanning skips before a number: space, tab, line
// feed, vertical tab, form feed and carriage return.
inline bool is_scan_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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
