// Included first by every file that is compiled once per instruction set (see
// numerics/isa.hpp): SARVELO_ISA names the copy's namespace, isa_baseline
// unless the build gives another. Helpers of a kernel file stay internal (an
// unnamed namespace): an inline function with external linkage compiled here
// with AVX2 could be the one copy the linker keeps for the whole library
// (tests/support/check_kernel_symbols.cmake checks the objects).
#pragma once

#ifdef __FMA__
#error "FMA would fuse the kernels' products and sums; build the kernel files without it"
#endif

#ifndef SARVELO_ISA
#define SARVELO_ISA isa_baseline
#endif

// Vectors of 32 bytes and more are passed differently by the baseline and the
// AVX builds; the kernels' vector functions are internal and inline, so the
// compiler's note on it does not apply.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
