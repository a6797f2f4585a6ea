// Symmetric square roots side by side (four, or eight with AVX): cyclic
// Jacobi for n = 3 in vector lanes, then the two products of the
// eigen-decomposition.
//
// Compiled twice, for the baseline instruction set and with AVX2; SARVELO_ISA
// names the copy. Every statement is a lane-wise IEEE operation of the
// scalar code (jacobi.cpp, cell_average.cpp's symmetric_sqrt), and every
// decision of the scalar code becomes a mask: a lane updates a value only
// where the scalar code would, so each lane's values follow its scalar run.
#include "numerics/kernel_preamble.hpp"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "common/constants.hpp"
#include "common/error.hpp"
#include "spectral/sqrt_lanes.hpp"

namespace sarvelo::SARVELO_ISA {
namespace {

// Four lanes in SSE registers, eight with AVX.
#ifdef __AVX__
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif
typedef float F __attribute__((vector_size(4 * kLanes)));
typedef std::int32_t I __attribute__((vector_size(4 * kLanes)));  // lane masks: all ones or zero
typedef double D __attribute__((vector_size(8 * kLanes)));


constexpr float kInfinity = __builtin_inff();

inline F splat(float x) {
  F v;
  for (int l = 0; l < kLanes; ++l) v[l] = x;
  return v;
}
inline D splat_d(double x) {
  D v;
  for (int l = 0; l < kLanes; ++l) v[l] = x;
  return v;
}
inline I bits(F x) {
  I r;
  std::memcpy(&r, &x, sizeof r);
  return r;
}
inline F floats(I x) {
  F r;
  std::memcpy(&r, &x, sizeof r);
  return r;
}
inline F select(I mask, F yes, F no) { return floats((mask & bits(yes)) | (~mask & bits(no))); }
inline F abs(F x) {
  I magnitude;
  for (int l = 0; l < kLanes; ++l) magnitude[l] = 0x7FFFFFFF;
  return floats(bits(x) & magnitude);
}
inline bool any(I mask) {
  std::int32_t all = 0;
  for (int l = 0; l < kLanes; ++l) all |= mask[l];
  return all != 0;
}
inline D wide(F x) { return __builtin_convertvector(x, D); }
inline F narrow(D x) { return __builtin_convertvector(x, F); }

// IEEE square roots lane by lane, as sqrt and sqrtf give them.
inline D sqrt_d(D x) {
  D r;
#ifdef __AVX__
  for (int h = 0; h < kLanes; h += 4) {
    const __m256d part = _mm256_sqrt_pd(__m256d{x[h], x[h + 1], x[h + 2], x[h + 3]});
    for (int l = 0; l < 4; ++l) r[h + l] = part[l];
  }
#else
  for (int h = 0; h < kLanes; h += 2) {
    const __m128d part = _mm_sqrt_pd(__m128d{x[h], x[h + 1]});
    for (int l = 0; l < 2; ++l) r[h + l] = part[l];
  }
#endif
  return r;
}
inline F sqrt_f(F x) {
#ifdef __AVX__
  return reinterpret_cast<F>(_mm256_sqrt_ps(reinterpret_cast<__m256>(x)));
#else
  return reinterpret_cast<F>(_mm_sqrt_ps(reinterpret_cast<__m128>(x)));
#endif
}

// The rotation's cosine, fl(1.0 / sqrt(t^2 + 1)) in double, takes a square
// root and a quotient on the divider, the kernel's busiest unit; here it comes
// from the processor's reciprocal square root estimate refined by two Newton
// steps, checked by a window (as for the narrowed pow). The double-precision
// expression e lies within 2^-52 of 1/sqrt(x), the estimate z within
// 2^-38.2: the processor's estimate is taken to be within 2^-10 (Intel and
// AMD document 1.5 * 2^-12), and a step r (1.5 - 0.5 x r^2) turns a
// relative error e into 1.5 e^2, its roundings below 2^-51.4. So where z (1
// - 2^-35) and z (1 + 2^-35) narrow to the same normal float, fl(e) is that
// float; elsewhere (about one lane in 2^10) e itself is evaluated. (The
// same for the tangent and tau, whose divisions overlap other work, was
// slower.)
constexpr double kWindow = 0x1p-35;

inline F rsqrt_estimate(F x) {
#ifdef __AVX__
  return reinterpret_cast<F>(_mm256_rsqrt_ps(reinterpret_cast<__m256>(x)));
#else
  return reinterpret_cast<F>(_mm_rsqrt_ps(reinterpret_cast<__m128>(x)));
#endif
}

// 1/sqrt(x) for x in [1, 2] to 2^-38.2: two Newton steps from the estimate.
inline D rsqrt_refined(D x) {
  D r = wide(rsqrt_estimate(narrow(x)));
  for (int step = 0; step < 2; ++step) r = r * (splat_d(1.5) - splat_d(0.5) * ((x * r) * r));
  return r;
}

// The lanes where z's window narrows to one normal float, and that float.
inline I window_decides(D z, F& value) {
  const F lo = narrow(z * splat_d(1.0 - kWindow));
  const F hi = narrow(z * splat_d(1.0 + kWindow));
  value = lo;
  return (bits(lo) == bits(hi)) & (abs(lo) >= splat(0x1p-126f)) & (abs(lo) < splat(kInfinity));
}

// c = fl(1.0 / sqrt(t^2 + 1)) in double for the lanes in `mask`, x = t^2 + 1.
inline F cosine(I mask, F x) {
  const D wx = wide(x);
  F c;
  const I open = mask & ~window_decides(rsqrt_refined(wx), c);
  if (any(open)) c = select(open, narrow(splat_d(1.0) / sqrt_d(wx)), c);
  return c;
}

// rotate() of jacobi.cpp where `mask` is set.
inline void rotate(I mask, F& x, F& y, F s, F tau) {
  const F old_x = x;
  const F old_y = y;
  x = select(mask, old_x - s * (old_y + old_x * tau), old_x);
  y = select(mask, old_y + s * (old_x - old_y * tau), old_y);
}

void sqrt_lanes_impl(const Mat3* in, Mat3* out) {
  // a[p][q] above the diagonal, d the eigenvalue estimates, v the vectors.
  F a[3][3], v[3][3], d[3], base[3], delta[3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      for (int l = 0; l < kLanes; ++l) a[i][j][l] = in[l](i, j);
      v[i][j] = splat(i == j ? 1.0f : 0.0f);
    }
  for (int p = 0; p < 3; ++p) {
    base[p] = d[p] = a[p][p];
    delta[p] = splat(0.0f);
  }

  I active = ~I{};  // lanes still sweeping
  int sweep = 1;
  for (; sweep <= kJacobiMaxSweeps; ++sweep) {
    const F off_sum = ((splat(0.0f) + abs(a[0][1])) + abs(a[0][2])) + abs(a[1][2]);
    active &= off_sum != splat(0.0f);  // a lane whose sum is 0 has returned
    if (!any(active)) break;
    const F threshold =
        sweep < 4 ? narrow(wide(off_sum) * splat_d(0.2) / splat_d(9.0)) : splat(0.0f);

    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        F& apq = a[p][q];
        const F g = narrow(splat_d(100.0) * wide(abs(apq)));
        I dropped = I{};
        if (sweep > 4) dropped = (abs(d[p]) + g == abs(d[p])) & (abs(d[q]) + g == abs(d[q]));
        dropped &= active;
        const I turn = active & ~dropped & (abs(apq) > threshold);
        if (any(turn)) {
          const F h = d[q] - d[p];
          const I small_angle = abs(h) + g == abs(h);
          const F t_small = apq / h;
          // fl(0.5 h / a[p][q]) in double is the float quotient h / (a[p][q] +
          // a[p][q]): the exact values agree, and double rounding is innocuous
          // for a quotient of floats (53 >= 2 * 24 + 2 bits; in the subnormal
          // range a quotient of floats that is not a midpoint stays more than
          // 2^-174 from it, beyond half a double ulp there). The doubled
          // divisor must not overflow, and non-finite operands (which end in
          // non-convergence) keep the double form.
          const I plain = turn & ~((abs(apq) < splat(0x1p127f)) & (abs(h) < splat(kInfinity)));
          F theta = h / (apq + apq);
          if (any(plain)) theta = select(plain, narrow(splat_d(0.5) * wide(h) / wide(apq)), theta);
          const F theta_sq = theta * theta;
          F t_large = narrow(splat_d(1.0) /
                             (wide(abs(theta)) + sqrt_d(wide(theta_sq) + splat_d(1.0))));
          t_large = select(theta < splat(0.0f), -t_large, t_large);
          const F t = select(small_angle, t_small, t_large);
          const F t_sq_1 = t * t + splat(1.0f);
          const F c = cosine(turn, t_sq_1);
          const F s = t * c;
          const F tau = narrow(wide(s) / (wide(c) + splat_d(1.0)));
          const F hh = t * apq;
          delta[p] = select(turn, delta[p] - hh, delta[p]);
          delta[q] = select(turn, delta[q] + hh, delta[q]);
          d[p] = select(turn, d[p] - hh, d[p]);
          d[q] = select(turn, d[q] + hh, d[q]);
          apq = select(turn, splat(0.0f), apq);
          for (int j = 0; j < p; ++j) rotate(turn, a[j][p], a[j][q], s, tau);
          for (int j = p + 1; j < q; ++j) rotate(turn, a[p][j], a[j][q], s, tau);
          for (int j = q + 1; j < 3; ++j) rotate(turn, a[p][j], a[q][j], s, tau);
          for (int j = 0; j < 3; ++j) rotate(turn, v[j][p], v[j][q], s, tau);
        }
        apq = select(dropped, splat(0.0f), apq);
      }

    for (int p = 0; p < 3; ++p) {
      base[p] = select(active, base[p] + delta[p], base[p]);
      d[p] = select(active, base[p], d[p]);
      delta[p] = select(active, splat(0.0f), delta[p]);
    }
  }
  if (sweep > kJacobiMaxSweeps) fatal_error("Too many iterations in routine jacobi");

  // symmetric_sqrt: roots of the positive eigenvalues, then V diag(roots) V^T
  // through the two 3x3 products, zeros and all.
  F roots[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) roots[i][j] = splat(0.0f);
  for (int i = 0; i < 3; ++i) roots[i][i] = select(d[i] > splat(0.0f), sqrt_f(d[i]), splat(0.0f));
  F p[3][3], r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      p[i][j] = (v[i][0] * roots[0][j] + v[i][1] * roots[1][j]) + v[i][2] * roots[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = (p[i][0] * v[j][0] + p[i][1] * v[j][1]) + p[i][2] * v[j][2];
  for (int l = 0; l < kLanes; ++l)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out[l](i, j) = r[i][j][l];
}

}  // namespace

extern const SqrtLanesKernel sqrt_lanes{sqrt_lanes_impl, kLanes};

}  // namespace sarvelo::SARVELO_ISA
