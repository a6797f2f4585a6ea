// The portable pow of many bases to one exponent, and log of many
// arguments, four vector lanes at a time: the box's alias sums raise
// thousands of bases to -17/6 at once, its deviates take logs in batches.
// Correct rounding has one answer, so the lanes give exactly portable::pow's
// bits; a lane the fast path cannot decide (or an argument it leaves out)
// is finished by portable::pow itself.
#pragma once

#include <cstddef>

namespace sarvelo::portable {

// out[i] = pow(x[i], y) for i < count; x and out may be the same. The
// kernel copy follows kernel_isa() (numerics/isa.hpp); the bits are the same.
void pow_lanes(const double* x, double y, double* out, std::size_t count);

// out[i] = log(x[i]) for i < count; x and out may be the same.
void log_lanes(const double* x, double* out, std::size_t count);

// Lanes per kernel call.
inline constexpr int kPowLanes = 8;

// The kernels for kPowLanes lanes: out[0..4) and, per lane, whether it is decided.
struct PowLanesKernel {
  void (*run)(const double* x, double y, double* out, bool* decided);
};
struct LogLanesKernel {
  void (*run)(const double* x, double* out, bool* decided);
};
}  // namespace sarvelo::portable

namespace sarvelo {
namespace isa_baseline {
extern const portable::PowLanesKernel portable_pow_lanes;
extern const portable::LogLanesKernel portable_log_lanes;
}  // namespace isa_baseline
namespace isa_avx2 {  // present when SARVELO_HAVE_AVX2_KERNELS
extern const portable::PowLanesKernel portable_pow_lanes;
extern const portable::LogLanesKernel portable_log_lanes;
}  // namespace isa_avx2
}  // namespace sarvelo
