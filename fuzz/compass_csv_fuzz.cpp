// Fuzz target for the CoMPASS CSV reader: any bytes as one file, read in blocks
// of two sizes under settings the first two bytes pick (format_fuzz.h).
#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz_format(FORMAT_COMPASS_CSV, data, size);
}
