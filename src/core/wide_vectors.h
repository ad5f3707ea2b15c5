// WIDE_VECTORS: a function built twice, for AVX2 and for any x86-64, the
// one the processor can run chosen when the program loads. Its loops then
// take eight floats or four doubles a step instead of four or two. The
// operations, and so the results, are the same bit for bit: the build
// never fuses a multiply and an add (-ffp-contract=off) nor reorders
// floating-point sums, and AVX2 alone brings no fused multiply-add.
// A function so marked should keep its loops inside it (helpers inlined),
// as only its own body is built for the wider vectors.
// Reads and writes no AppState field.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_VECTORS
#endif
