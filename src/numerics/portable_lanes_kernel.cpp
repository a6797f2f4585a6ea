// The pow_lanes and log_lanes kernels: the first tier of portable::pow and
// portable::log (pow_fast, log_fast and the rounding test of
// portable_double.hpp) written on vectors, the same operations lane by lane.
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
#include "numerics/portable_tables.hpp"

namespace sarvelo::SARVELO_ISA {
namespace {

using portable::detail::kExp2Table;
using portable::detail::kInvLn2Times128;
using portable::detail::kLn2Over128Split;
using portable::detail::kLn2Split;
using portable::detail::kLogTable;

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

struct LogLanes {
  VDD value;
  vd err;
};

// log_fast of portable_double.hpp for positive normal finite lanes.
inline LogLanes log_lanes_fast(vu b) {
  // e + 2^52 + 1023 from the exponent's bits: an exact conversion in lanes
  const vd e = from_bits((b >> 52) | 0x4330000000000000ull) - 4503599627371519.0;
  const vi idx = std::bit_cast<vi>((b >> 44) & 255u);
  const vd c = gather(idx, [](std::int64_t i) { return kLogTable[i].c; });
  const vd shift = gather(idx, [](std::int64_t i) { return static_cast<double>(kLogTable[i].shift); });
  const vd ml_hi = gather(idx, [](std::int64_t i) { return kLogTable[i].minus_log.hi; });
  const vd ml_lo = gather(idx, [](std::int64_t i) { return kLogTable[i].minus_log.lo; });
  const vu mb = (b & 0xfffffffffffffull) | 0x3ff0000000000000ull;
  const vd m = from_bits(mb);
  const vd m_hi = from_bits(mb & 0xfffffffffffff000ull);
  const vd v = m_hi * c - 1.0;
  const VDD uu = two_sum(v, (m - m_hi) * c);
  const vd u = uu.hi;
  const vd u2 = u * u;
  const vd q = (-0.5 + u * 0.3333333333333333) +
               u2 * ((-0.25 + u * 0.2) +
                     u2 * ((-0.16666666666666666 + u * 0.14285714285714285) + u2 * -0.125));
  const vd k = e + shift;
  const VDD a = fast_two_sum(k * kLn2Split[0], ml_hi);
  const VDD s = two_sum(a.hi, u);
  const vd low = (((a.lo + s.lo) + (k * kLn2Split[1] + ml_lo)) + uu.lo) + u2 * q;
  const VDD l = two_sum(s.hi, low);
  const vd err = u2 * 0x1p-51 + vabs(l.hi) * 0x1p-99 + vabs(k) * 0x1p-83;
  return {l, err};
}

// pow_fast of portable_double.hpp, y split once for all lanes.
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
  const vd t = p - n * kLn2Over128Split[0];
  const vd d = (q - n * kLn2Over128Split[1]) - n * kLn2Over128Split[2];
  constexpr double kShifter34 = 393216.0;
  const vd r_h = (t + kShifter34) - kShifter34;
  const vd r_l = (t - r_h) + d;
  const vd rho = r_h + r_l;
  const vd rho2 = rho * rho;
  const vd em1_tail =
      rho2 * ((0.5 + rho * 0.16666666666666666) +
              rho2 * ((0.041666666666666664 + rho * 0.008333333333333333) + rho2 * 0.001388888888888889));
  const vd tj_hi = gather(j, [](std::int64_t i) { return kExp2Table[i].hi; });
  const vd tj_lo = gather(j, [](std::int64_t i) { return kExp2Table[i].lo; });
  const VDD th = split(tj_hi);
  const vd pr = tj_hi * r_h;
  const vd pr_lo = (th.hi * r_h - pr) + th.lo * r_h;
  const VDD w0 = fast_two_sum(tj_hi, pr);
  const vd wl = ((w0.lo + pr_lo) + tj_lo * (1.0 + (rho + em1_tail))) + tj_hi * (r_l + em1_tail);
  const VDD w = fast_two_sum(w0.hi, wl);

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
