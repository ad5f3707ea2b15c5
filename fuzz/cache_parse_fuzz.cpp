// Fuzz target for the pulse cache reader: any bytes as the cache's text,
// parsed into a store whose size the first byte picks (so that full stores
// and what follows them are reached with short inputs). The reader must
// never crash or read or write out of bounds, and every element it sets must
// equal what "%f" scanning of the same text gives, divided by -100000.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "input/pulse_cache.h"

// The plain reading: fscanf("%f") per element, stopping at the first
// failure; returns how many elements it set and whether more text follows.
static int plain_load(const char* data, std::size_t size, float* out, int limit, bool* more)
{
    *more = false;
    if (size == 0)
        return 0;
    std::FILE* f = fmemopen(const_cast<char*>(data), size, "r");
    if (f == nullptr)
        __builtin_trap();
    int n = 0;
    float v;
    while (n < limit && std::fscanf(f, "%f", &v) == 1)
        out[n++] = static_cast<float>(static_cast<double>(v) / -100000.0);
    if (n == limit) {
        char c;
        *more = std::fscanf(f, " %c", &c) == 1;
    }
    std::fclose(f);
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const int capacity = 1 + bytes[0] % 64;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    size--;
    // Exactly the store's size: ASan sees any write beyond it.
    std::vector<float> store(static_cast<std::size_t>(capacity), 0.0f);
    std::vector<float> reference(static_cast<std::size_t>(capacity), 0.0f);
    const CacheParse parsed = parse_pulse_cache_bytes(data, size, store.data(), capacity);
    if (parsed.count < 0 || parsed.count > capacity || parsed.read_error)
        __builtin_trap();
    // Scanning stops at a zero byte; the reader reads on. They agree on the
    // text before the first one.
    const std::size_t text = strnlen(data, size);
    bool more = false;
    const int n = plain_load(data, text, reference.data(), capacity, &more);
    if (text == size && (parsed.count != n || (n == capacity && parsed.more_follows != more)))
        __builtin_trap();
    const int compared = parsed.count < n ? parsed.count : n;
    for (int i = 0; i < compared; i++) {
        const float a = store[static_cast<std::size_t>(i)], b = reference[static_cast<std::size_t>(i)];
        const bool same = (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
        if (!same) {
            std::fprintf(stderr, "element %d: %a, scanning gives %a\n", i, a, b);
            std::fflush(stderr);
            __builtin_trap();
        }
    }
    return 0;
}
