// The pow_lanes kernel: portable::pow's fast path (log_dd, exp_dd and the
// rounding test of portable_double.hpp) written on four-lane vectors, the
// same operations lane by lane. Lanes outside it (x not positive normal,
// z outside (-707, 709), a loose bound) and undecided lanes are reported
// undecided and finished by portable::pow.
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
inline VDD two_prod(vd a, vd b) {
  const vd p = a * b;
  const VDD as = split(a), bs = split(b);
  return {p, ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo};
}
inline VDD two_prod_short(vd a, vd b) {
  const vd p = a * b;
  const VDD as = split(a);
  return {p, (as.hi * b - p) + as.lo * b};
}
inline VDD two_square(vd a) {
  const vd p = a * a;
  const VDD as = split(a);
  return {p, ((as.hi * as.hi - p) + (as.hi * as.lo) * 2.0) + as.lo * as.lo};
}

template <class F>
inline vd gather(vi idx, F f) {
  vd r;
  for (int l = 0; l < kLanes; ++l) r[l] = f(idx[l]);
  return r;
}

struct LogLanes {
  VDD value;
  vd err;
};

// log_dd of portable_double.hpp for positive normal finite lanes.
inline LogLanes log_lanes_dd(vu b) {
  const vi e = std::bit_cast<vi>(b >> 52) - 1023;
  const vi idx = std::bit_cast<vi>((b >> 44) & 255u);
  const vd c = gather(idx, [](std::int64_t i) { return kLogTable[i].c; });
  const vd shift = gather(idx, [](std::int64_t i) { return static_cast<double>(kLogTable[i].shift); });
  const vd ml_hi = gather(idx, [](std::int64_t i) { return kLogTable[i].minus_log.hi; });
  const vd ml_lo = gather(idx, [](std::int64_t i) { return kLogTable[i].minus_log.lo; });
  const vd m = from_bits((b & 0xfffffffffffffull) | 0x3ff0000000000000ull);
  const VDD mc = two_prod_short(m, c);  // c has 12 bits
  const VDD u = fast_two_sum(mc.hi - 1.0, mc.lo);  // exact, as in log_dd
  const VDD sq = two_square(u.hi);
  const vd uh = u.hi;
  const vd p =
      0.3333333333333333 +
      uh * (-0.25 + uh * (0.2 + uh * (-0.16666666666666666 +
                                      uh * (0.14285714285714285 +
                                            uh * (-0.125 + uh * (0.1111111111111111 + uh * -0.1))))));
  const vd tail = (uh * sq.hi) * p;
  const VDD head = fast_two_sum(uh, sq.hi * -0.5);
  const vd head_lo = (((head.lo + u.lo) - sq.lo * 0.5) - uh * u.lo) + tail;
  const vd k = __builtin_convertvector(e, vd) + shift;
  const VDD a = two_sum(k * kLn2Split[0], ml_hi);
  const VDD s = two_sum(a.hi, head.hi);
  const vd low = (((a.lo + s.lo) + k * kLn2Split[1]) + ml_lo) + head_lo;
  const VDD l = fast_two_sum(s.hi, low);
  const vd au = vabs(uh);
  const vi k_nonzero = k != 0.0;
  const vd l_err = ((au * au) * au) * 0x1p-51 + vabs(l.hi) * 0x1p-99 +
                   from_bits(std::bit_cast<vu>(k_nonzero) & ubits(splat(0x1p-83)));

  return {l, l_err};
}

void run(const double* xs, double y, double* out, bool* decided) {
  vd x;
  for (int l = 0; l < kLanes; ++l) x[l] = xs[l];
  const vu b = ubits(x);
  // positive normal finite only
  const vi in_range = (b >= 0x0010000000000000ull) & (b < 0x7ff0000000000000ull);

  const LogLanes lg = log_lanes_dd(b);
  const VDD l = lg.value;
  const vd l_err = lg.err;

  // z = y log x
  const vd yv = splat(y);
  const VDD zp = two_prod(yv, l.hi);
  const VDD z = fast_two_sum(zp.hi, zp.lo + yv * l.lo);

  // exp_dd
  constexpr double kShifter = 6755399441055744.0;
  const vd t_shifted = z.hi * kInvLn2Times128 + kShifter;
  const vd n = t_shifted - kShifter;
  const vi ni = std::bit_cast<vi>(ubits(t_shifted) - ubits(splat(kShifter)));
  const vi j = ni & 127;
  const vi scale = (ni - j) >> 7;
  const vd t = z.hi - n * kLn2Over128Split[0];
  const VDD ra = two_sum(t, -(n * kLn2Over128Split[1]));
  const VDD r = two_sum(ra.hi, ra.lo + (z.lo - n * kLn2Over128Split[2]));
  const vd rh = r.hi, rl = r.lo;
  const VDD rsq = two_square(rh);
  const vd q =
      0.16666666666666666 +
      rh * (0.041666666666666664 +
            rh * (0.008333333333333333 + rh * (0.001388888888888889 + rh * 0.0001984126984126984)));
  const VDD eh = fast_two_sum(rh, rsq.hi * 0.5);
  const vd eh_lo = (((eh.lo + rl) + rsq.lo * 0.5) + rh * rl) + (rh * rsq.hi) * q;
  const VDD em1 = fast_two_sum(eh.hi, eh_lo);
  const vi jj = in_range & j;  // lanes out of range read entry 0
  const vd tj_hi = gather(jj, [](std::int64_t i) { return kExp2Table[i].hi; });
  const vd tj_lo = gather(jj, [](std::int64_t i) { return kExp2Table[i].lo; });
  const VDD pr = two_prod(tj_hi, em1.hi);
  const VDD w0 = fast_two_sum(tj_hi, pr.hi);
  const vd wl = (((w0.lo + pr.lo) + tj_hi * em1.lo) + tj_lo) + tj_lo * em1.hi;
  const VDD w = fast_two_sum(w0.hi, wl);

  // the rounding test, then the scaling (the result is normal)
  const vd rel = vabs(yv) * l_err * 1.001 + vabs(z.hi) * 0x1p-100 + 0x1p-75;
  const vd err = vabs(w.hi) * rel * 1.001;
  const vd lo_end = w.hi + (w.lo - err);
  const vd hi_end = w.hi + (w.lo + err);
  const vi ok = in_range & (z.hi < 709.0) & (z.hi > -707.0) & (rel < 0x1p-56) &
                std::bit_cast<vi>(ubits(lo_end) == ubits(hi_end));
  const vu scale_bits = std::bit_cast<vu>((scale + 1023) & 2047) << 52;
  const vd result = hi_end * from_bits(scale_bits);
  for (int lane = 0; lane < kLanes; ++lane) {
    out[lane] = result[lane];
    decided[lane] = ok[lane] != 0;
  }
}

void run_log(const double* xs, double* out, bool* decided) {
  vd x;
  for (int l = 0; l < kLanes; ++l) x[l] = xs[l];
  const vu b = ubits(x);
  const vi in_range = (b >= 0x0010000000000000ull) & (b < 0x7ff0000000000000ull) &
                      (b != 0x3ff0000000000000ull);
  const LogLanes lg = log_lanes_dd(b);
  const vd err = lg.err * 1.001;
  const vd lo_end = lg.value.hi + (lg.value.lo - err);
  const vd hi_end = lg.value.hi + (lg.value.lo + err);
  const vi ok = in_range & std::bit_cast<vi>(ubits(lo_end) == ubits(hi_end));
  for (int lane = 0; lane < kLanes; ++lane) {
    out[lane] = hi_end[lane];
    decided[lane] = ok[lane] != 0;
  }
}

}  // namespace

const portable::PowLanesKernel portable_pow_lanes{run};
const portable::LogLanesKernel portable_log_lanes{run_log};

}  // namespace sarvelo::SARVELO_ISA
