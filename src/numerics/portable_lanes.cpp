// pow_lanes: the kernel's choice and the scalar finish of undecided lanes.
#include "numerics/portable_lanes.hpp"

#include <algorithm>

#include "numerics/isa.hpp"
#include "numerics/portable_math.hpp"

namespace sarvelo::portable {

namespace {

// Runs `kernel(group, out, decided)` on groups of kPowLanes arguments (the
// last one padded with 2) and finishes the undecided lanes with `scalar`.
template <class Kernel, class Scalar>
void in_groups(const double* x, double* out, std::size_t count, Kernel kernel, Scalar scalar) {
  double group_x[kPowLanes], group_out[kPowLanes];
  bool decided[kPowLanes];
  for (std::size_t i = 0; i < count; i += kPowLanes) {
    const std::size_t n = std::min<std::size_t>(kPowLanes, count - i);
    const double* in = x + i;
    if (n < kPowLanes) {
      std::fill(group_x, group_x + kPowLanes, 2.0);
      std::copy(x + i, x + i + n, group_x);
      in = group_x;
    }
    kernel(in, group_out, decided);
    // in[l] is read before out[i + l], which may be the same, is written
    for (std::size_t l = 0; l < n; ++l) out[i + l] = decided[l] ? group_out[l] : scalar(in[l]);
  }
}

}  // namespace

void pow_lanes(const double* x, double y, double* out, std::size_t count) {
  const PowLanesKernel* kernel = &SARVELO_KERNEL(portable_pow_lanes);
  // The lanes take finite y with 0 < |y| < 2^64 only.
  const double ay = detail::abs_of(y);
  if (!(ay > 0.0 && ay < 0x1p64)) {
    for (std::size_t i = 0; i < count; ++i) out[i] = pow(x[i], y);
    return;
  }
  in_groups(
      x, out, count,
      [&](const double* g, double* o, bool* d) { kernel->run(g, y, o, d); },
      [y](double v) { return pow(v, y); });
}

void log_lanes(const double* x, double* out, std::size_t count) {
  const LogLanesKernel* kernel = &SARVELO_KERNEL(portable_log_lanes);
  in_groups(x, out, count, kernel->run, [](double v) { return log(v); });
}

}  // namespace sarvelo::portable
