// Checked conversion of floating values to int: truncation toward zero, but
// only for a finite value inside the int range. Reads no AppState field.
#pragma once

// Stores the truncated value in *out and returns true when value is finite
// and its truncation fits an int; returns false (and leaves *out) otherwise.
inline bool truncate_to_int(double value, int* out)
{
    // Written so that NaN fails both tests.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return false;
    *out = static_cast<int>(value);
    return true;
}
