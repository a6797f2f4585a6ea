// The pow_lanes and log_lanes kernels: the first tier of portable::pow and
// portable::log (pow_fast, log_fast and their rounding tests) on vectors,
// the same operations lane by lane: the reductions and table look-ups here,
// the arithmetic after them in the steps the scalar code runs too
// (log_fast_steps, exp_tail).
// Lanes outside it (x not positive normal, z outside (-707, 709)) and
// undecided lanes are reported undecided and finished by portable::pow or
// portable::log.
//
// Compiled twice, for the baseline instruction set and with AVX2 (never
// FMA); SARVELO_ISA names the namespace.
#include "numerics/kernel_preamble.hpp"

#include <bit>
#include <cstdint>

#include "numerics/portable_lanes.hpp"
#include "numerics/portable_log.hpp"
#include "numerics/portable_pow.hpp"

namespace sarvelo::SARVELO_ISA {
namespace {

using portable::detail::exp_tail;
using portable::detail::kExp2Table;
using portable::detail::kInvLn2Times128;
using portable::detail::kLogTable;
using portable::detail::log_fast_steps;

constexpr int kLanes = portable::kPowLanes;

// Eight lanes: two AVX2 registers (four SSE2 ones) side by side, so that the
// long dependent chains of one group overlap with the other's.
using vd = double __attribute__((vector_size(8 * kLanes)));
using vu = std::uint64_t __attribute__((vector_size(8 * kLanes)));
using vi = std::int64_t __attribute__((vector_size(8 * kLanes)));

struct VDD {
  vd hi, lo;
};

inline vu ubits(vd x) { return std::bit_cast<vu>(x); }
inline vd from_bits(vu b) { return std::bit_cast<vd>(b); }
inline vd vabs(vd x) { return from_bits(ubits(x) & 0x7fffffffffffffffull); }
inline vd splat(double v) {
  vd r;
  for (int l = 0; l < kLanes; ++l) r[l] = v;
  return r;
}

inline VDD two_sum(vd a, vd b) {
  const vd s = a + b;
  const vd bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}
inline VDD fast_two_sum(vd a, vd b) {
  const vd s = a + b;
  return {s, b - (s - a)};
}
inline VDD split(vd a) {
  const vd c = 134217729.0 * a;
  const vd hi = c - (c - a);
  return {hi, a - hi};
}

// The lane type of the shared steps: internal, so are their copies here.
struct Lanes {
  using V = vd;
  using Pair = VDD;
  static Pair two_sum(V a, V b) { return sarvelo::SARVELO_ISA::two_sum(a, b); }
  static Pair fast_two_sum(V a, V b) { return sarvelo::SARVELO_ISA::fast_two_sum(a, b); }
  static Pair split(V a) { return sarvelo::SARVELO_ISA::split(a); }
  static V abs(V x) { return vabs(x); }
};

template <class F>
inline vd gather(vi idx, F f) {
  vd r;
  for (int l = 0; l < kLanes; ++l) r[l] = f(idx[l]);
  return r;
}

// Nonzero in the lanes whose x is not positive, normal and finite, the
// kernels' domain: b - 2^52 below 1023 * 2^53 as unsigned integers. Shifts
// and sums only: eight-lane comparisons would be split up lane by lane.
inline vu outside(vu b) { return (((b - 0x0010000000000000ull) >> 53) + 1u) >> 10; }

using LogLanes = portable::detail::LogFastOf<Lanes>;

// log_fast for positive normal finite lanes.
inline LogLanes log_lanes_fast(vu b) {
  // e + 2^52 + 1023 from the exponent's bits: an exact conversion in lanes
  const vd e = from_bits((b >> 52) | 0x4330000000000000ull) - 4503599627371519.0;
  const vi idx = std::bit_cast<vi>((b >> 44) & 255u);
  const vd c = gather(idx, [](std::int64_t i) { return kLogTable[i].c; });
  const vd shift = gather(idx, [](std::int64_t i) { return static_cast<double>(kLogTable[i].shift); });
  const vd ml_hi = gather(idx, [](std::int64_t i) { return kLogTable[i].minus_log.hi; });
  const vd ml_lo = gather(idx, [](std::int64_t i) { return kLogTable[i].minus_log.lo; });
  const vu mb = (b & 0xfffffffffffffull) | 0x3ff0000000000000ull;
  return log_fast_steps<Lanes>(from_bits(mb), from_bits(mb & 0xfffffffffffff000ull), c, e + shift,
                               ml_hi, ml_lo);
}

// pow_fast, y split once for all lanes.
void run(const double* xs, double y, double* out, bool* decided) {
  vd x;
  for (int l = 0; l < kLanes; ++l) x[l] = xs[l];
  const vu b = ubits(x);
  const LogLanes lg = log_lanes_fast(b);
  const VDD ys = split(splat(y));
  const vd l1 = from_bits(ubits(lg.value.hi) & 0xfffffffff8000000ull);
  const vd p = ys.hi * l1;
  const vd q = ys.hi * ((lg.value.hi - l1) + lg.value.lo) + ys.lo * lg.value.hi;

  constexpr double kShifter = 6755399441055744.0;
  const vd n_shifted = p * kInvLn2Times128 + kShifter;
  const vd n = n_shifted - kShifter;
  const vi ni = std::bit_cast<vi>(ubits(n_shifted) - ubits(splat(kShifter)));
  const vi j = ni & 127;
  const vi scale = (ni - j) >> 7;
  const vd tj_hi = gather(j, [](std::int64_t i) { return kExp2Table[i].hi; });
  const vd tj_lo = gather(j, [](std::int64_t i) { return kExp2Table[i].lo; });
  const VDD w = exp_tail<Lanes>(p, q, n, tj_hi, tj_lo);

  // the rounding test, then the scaling (the result is normal)
  const vd rel = vabs(splat(y)) * lg.err * 1.001 + vabs(p) * 0x1p-72 + 0x1.7p-67;
  const vd err = vabs(w.hi) * rel;
  const vd lo_end = w.hi + (w.lo - err);
  const vd hi_end = w.hi + (w.lo + err);
  const vu scale_bits = std::bit_cast<vu>((scale + 1023) & 2047) << 52;
  const vd result = hi_end * from_bits(scale_bits);
  // |p| < 707: the bits of non-negative doubles are in their order
  const vu big = ((ubits(vabs(p)) - ubits(splat(707.0))) >> 63) ^ 1u;
  const vu undecided = (ubits(lo_end) ^ ubits(hi_end)) | outside(b) | big;
  for (int lane = 0; lane < kLanes; ++lane) {
    out[lane] = result[lane];
    decided[lane] = undecided[lane] == 0;
  }
}

void run_log(const double* xs, double* out, bool* decided) {
  vd x;
  for (int l = 0; l < kLanes; ++l) x[l] = xs[l];
  const vu b = ubits(x);
  const LogLanes lg = log_lanes_fast(b);
  const vd err = lg.err * 1.001;
  const vd lo_end = lg.value.hi + (lg.value.lo - err);
  const vd hi_end = lg.value.hi + (lg.value.lo + err);
  // log_fast(1) is (0, 0) with a bound 0: decided, +0.
  const vu undecided = (ubits(lo_end) ^ ubits(hi_end)) | outside(b);
  for (int lane = 0; lane < kLanes; ++lane) {
    out[lane] = hi_end[lane];
    decided[lane] = undecided[lane] == 0;
  }
}

}  // namespace

const portable::PowLanesKernel portable_pow_lanes{run};
const portable::LogLanesKernel portable_log_lanes{run_log};

}  // namespace sarvelo::SARVELO_ISA
