// The kernel of system_narrowed_pow (narrowed_pow.cpp has the argument):
// x^y to within 2^-52.3 relative in vector lanes, then both ends of the window
// narrowed. Compiled twice, for the baseline instruction set and with AVX2
// (never FMA); SARVELO_ISA names the copy.
//
// x = m 2^e and log x = k ln2 - log(c 2^s) + log1p(u) with the table of
// portable::log (c, 12 bits, about 1/m; m c = 1 + u, |u| <= 2^-8.9, u off
// by at most 2^-62). For 1 <= |y| < 4 with 24 bits (a float), y k is exact,
// and with n = 128 K + j nearest to y log x 128 / ln2, D = y k - n / 128 is
// exact with at most 25 bits, |D| < 2.2; so r = y log x - n ln2 / 128 = (D
// ln2_hi + y h) + (D ln2_lo + y (the rest of -log(c 2^s)) + y log1p(u)),
// with ln2_hi and h (the top of -log(c 2^s)) of 26 bits so that both
// products are exact; the two sums carry at most 2^-59 and |r| < 2^-8.5.
// log1p(u) = u + u^2 q(u) to u^5 leaves u^6 / 6 < 2^-56, so 2^-54 in r, and
// e^r - 1 to r^5 less than 2^-60; x^y = 2^K (t_hi + (t_hi (e^r - 1) +
// t_lo)) with 2^(j/128) = t_hi + t_lo: the last sum's half ulp and less than
// 2^-53.7 relative besides, within 2^-52.3 in all.
#include "numerics/kernel_preamble.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "numerics/narrowed_pow.hpp"
#include "numerics/portable_expf.hpp"
#include "numerics/portable_log.hpp"

namespace sarvelo::SARVELO_ISA {
namespace {

using portable::detail::kExp2Table;
using portable::detail::kInvLn2Times128;
using portable::detail::kLogTable;

constexpr int kLanes = 4;
using vd = double __attribute__((vector_size(8 * kLanes)));
using vu = std::uint64_t __attribute__((vector_size(8 * kLanes)));
using vi = std::int64_t __attribute__((vector_size(8 * kLanes)));
using vf = float __attribute__((vector_size(4 * kLanes)));
using vu32 = std::uint32_t __attribute__((vector_size(4 * kLanes)));

constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kLn2Hi = 0x1.62e42f8p-1;  // 26 bits
constexpr double kLn2Lo = 0x1.be8e7bcd5e4f2p-27;
constexpr std::uint64_t kTop26 = ~((std::uint64_t{1} << 27) - 1u);
constexpr double kShifter = 6755399441055744.0;  // 1.5 * 2^52: rounds to integers

inline vu ubits(vd x) { return std::bit_cast<vu>(x); }
inline vd from_bits(vu b) { return std::bit_cast<vd>(b); }

#ifdef __AVX__
inline vd lanes(__m256d v) { return std::bit_cast<vd>(v); }
#endif

// The log table's entries as four doubles: c, the shift, and -log(c 2^s)
// split into its top 26 bits and the rest.
struct LogLanes {
  alignas(32) double entry[256][4];
};
const LogLanes& log_lanes() {
  static const LogLanes table = [] {
    LogLanes t{};
    for (int i = 0; i < 256; ++i) {
      const auto& e = kLogTable[i];
      const double h = std::bit_cast<double>(std::bit_cast<std::uint64_t>(e.minus_log.hi) & kTop26);
      t.entry[i][0] = e.c;
      t.entry[i][1] = static_cast<double>(e.shift);
      t.entry[i][2] = h;
      t.entry[i][3] = (e.minus_log.hi - h) + e.minus_log.lo;
    }
    return t;
  }();
  return table;
}

// The rows idx[l] of the table in lane l: a row load per lane and a
// transposition (gathers are slow on some processors).
inline void log_entries(const LogLanes& table, vi idx, vd& c, vd& shift, vd& h, vd& rest) {
#ifdef __AVX__
  const __m256d r0 = _mm256_load_pd(table.entry[idx[0]]), r1 = _mm256_load_pd(table.entry[idx[1]]);
  const __m256d r2 = _mm256_load_pd(table.entry[idx[2]]), r3 = _mm256_load_pd(table.entry[idx[3]]);
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  c = lanes(_mm256_permute2f128_pd(t0, t2, 0x20));
  h = lanes(_mm256_permute2f128_pd(t0, t2, 0x31));
  shift = lanes(_mm256_permute2f128_pd(t1, t3, 0x20));
  rest = lanes(_mm256_permute2f128_pd(t1, t3, 0x31));
#else
  for (int l = 0; l < kLanes; ++l) {
    const double* row = table.entry[idx[l]];
    c[l] = row[0];
    shift[l] = row[1];
    h[l] = row[2];
    rest[l] = row[3];
  }
#endif
}

// 2^(j[l]/128) = t_hi + t_lo in lane l.
inline void exp2_entries(vi j, vd& t_hi, vd& t_lo) {
#ifdef __AVX__
  const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&kExp2Table[j[0]].hi)),
                                         _mm_loadu_pd(&kExp2Table[j[2]].hi), 1);
  const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&kExp2Table[j[1]].hi)),
                                         _mm_loadu_pd(&kExp2Table[j[3]].hi), 1);
  t_hi = lanes(_mm256_unpacklo_pd(a, b));
  t_lo = lanes(_mm256_unpackhi_pd(a, b));
#else
  for (int l = 0; l < kLanes; ++l) {
    t_hi[l] = kExp2Table[j[l]].hi;
    t_lo[l] = kExp2Table[j[l]].lo;
  }
#endif
}

// x^y for positive normal x in every lane; `valid` is 0 in the lanes where x
// is not positive, normal and finite, or x^y is not a normal double.
[[gnu::always_inline]] inline vd pow_lanes(const LogLanes& table, vd x, double y, vu& valid) {
  const vu b = ubits(x);
  const vu outside = (((b - 0x0010000000000000ull) >> 53) + 1u) >> 10;
  const vd e = from_bits((b >> 52) | 0x4330000000000000ull) - 4503599627371519.0;
  const vi idx = std::bit_cast<vi>((b >> 44) & 255u);
  vd c, shift, h, ml_rest;
  log_entries(table, idx, c, shift, h, ml_rest);
  const vu mb = (b & 0xfffffffffffffull) | 0x3ff0000000000000ull;
  const vd m = from_bits(mb);
  const vd m_hi = from_bits(mb & 0xfffffffffffff000ull);
  const vd u = (m_hi * c - 1.0) + (m - m_hi) * c;
  const vd u2 = u * u;
  const vd q = (-0.5 + u * 0.3333333333333333) + u2 * (-0.25 + u * 0.2);
  const vd log1p_u = u + u2 * q;
  const vd yk = y * (e + shift);  // exact
  const vd z = yk * kLn2 + y * (h + log1p_u);
  const vd n_shifted = z * kInvLn2Times128 + kShifter;
  const vd n = n_shifted - kShifter;
  const vi ni = std::bit_cast<vi>(ubits(n_shifted) - std::bit_cast<std::uint64_t>(kShifter));
  const vd d = yk - n * 0.0078125;  // exact
  const vd r = (d * kLn2Hi + y * h) + ((d * kLn2Lo + y * ml_rest) + y * log1p_u);
  const vd r2 = r * r;
  const vd em1 = r + r2 * ((0.5 + r * 0.16666666666666666) +
                           r2 * (0.041666666666666664 + r * 0.008333333333333333));
  const vi j = ni & 127;
  // K + 1023 by a logical shift (AVX2 has no arithmetic one for 64 bits):
  // n + 1023 * 128 is not negative for K >= -1023; what lies below is huge
  // as an unsigned number and fails the range test.
  const vu biased = (std::bit_cast<vu>(ni) + (1023u << 7)) >> 7;
  vd t_hi, t_lo;
  exp2_entries(j, t_hi, t_lo);
  const vd w = t_hi + (t_hi * em1 + t_lo);
  // 2^K with K in [-1020, 1020] keeps w 2^K normal.
  const vu in_range = (vu)(biased - 3u <= 2040u);
  valid = in_range & (vu)(outside == 0u);
  return w * from_bits(biased << 52);
}

// The window's ends of group g (lanes first .. first + n) into the job.
inline void narrow_group(const NarrowedPow& job, std::size_t first, std::size_t n, vd p, vu valid) {
  const vf lo = __builtin_convertvector((p * (1.0 - kNarrowedPowWindow) * job.a) * job.b, vf);
  const vf hi = __builtin_convertvector((p * (1.0 + kNarrowedPowWindow) * job.a) * job.b, vf);
  const vu32 same = (vu32)(std::bit_cast<vu32>(lo) == std::bit_cast<vu32>(hi));
  for (std::size_t l = 0; l < n; ++l) {
    job.out[first + l] = lo[l];
    job.decided[first + l] = same[l] != 0 && valid[l] != 0;
  }
}

inline vd load(const double* x, std::size_t n) {
  vd v;
  for (int l = 0; l < kLanes; ++l) v[l] = static_cast<std::size_t>(l) < n ? x[l] : 2.0;
  return v;
}

// Four groups of lanes at a time (their long chains overlap), then the rest
// a group at a time.
constexpr int kGroups = 4;

void run(const NarrowedPow& job) {
  const LogLanes& table = log_lanes();
  std::size_t first = 0;
  for (; first + kGroups * kLanes <= job.count; first += kGroups * kLanes) {
    vd p[kGroups];
    vu valid[kGroups];
    for (int g = 0; g < kGroups; ++g) p[g] = pow_lanes(table, load(job.x + first + g * kLanes, kLanes), job.y, valid[g]);
    for (int g = 0; g < kGroups; ++g) narrow_group(job, first + g * kLanes, kLanes, p[g], valid[g]);
  }
  for (; first < job.count; first += kLanes) {
    const std::size_t n = std::min<std::size_t>(kLanes, job.count - first);
    vu valid;
    const vd p = pow_lanes(table, load(job.x + first, n), job.y, valid);
    narrow_group(job, first, n, p, valid);
  }
}

}  // namespace

extern const NarrowedPowKernel narrowed_pow{run};

}  // namespace sarvelo::SARVELO_ISA
