// Inner loops of the fast inverse real transform: the split step, lines in and
// out of the lane buffer, and the butterfly passes on eight lines at once.
//
// This file is compiled twice, for the baseline instruction set and with
// AVX2; SARVELO_ISA names the copy's namespace. Vectors hold 4 lanes
// (SSE) or 8 (AVX); either way each lane performs exactly the scalar
// sequence of IEEE roundings, so both copies give the same bits.
#include "numerics/kernel_preamble.hpp"

#include "numerics/fft_kernels.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/box_geometry.hpp"
#include "numerics/fft_split.hpp"

namespace sarvelo::SARVELO_ISA {
namespace {

#ifdef __AVX__
constexpr std::size_t kWidth = 8;
typedef float Vec __attribute__((vector_size(32), may_alias));
#else
constexpr std::size_t kWidth = 4;
typedef float Vec __attribute__((vector_size(16), may_alias));
#endif
constexpr std::size_t kLanes = 8;
constexpr std::size_t kParts = kLanes / kWidth;
constexpr int kDirection = -1;

// A LaneRow in registers.
struct Row {
  Vec re[kParts], im[kParts];
};

inline Row load(const LaneRow& r) {
  Row v;
  for (std::size_t k = 0; k < kParts; ++k) {
    v.re[k] = *reinterpret_cast<const Vec*>(r.re + k * kWidth);
    v.im[k] = *reinterpret_cast<const Vec*>(r.im + k * kWidth);
  }
  return v;
}

inline void store(LaneRow& r, const Row& v) {
  for (std::size_t k = 0; k < kParts; ++k) {
    *reinterpret_cast<Vec*>(r.re + k * kWidth) = v.re[k];
    *reinterpret_cast<Vec*>(r.im + k * kWidth) = v.im[k];
  }
}

inline Vec broadcast(float x) {
#ifdef __AVX__
  return Vec{x, x, x, x, x, x, x, x};
#else
  return Vec{x, x, x, x};
#endif
}

// rlft3's butterfly, lane by lane: t = w y (each product rounded, then the
// difference or sum), y = p - t, p = p + t.
inline void butterfly(Row& p, Row& y, const float* w) {
  const Vec wr = broadcast(w[0]);
  const Vec wi = broadcast(w[1]);
  for (std::size_t k = 0; k < kParts; ++k) {
    const Vec t_re = wr * y.re[k] - wi * y.im[k];
    const Vec t_im = wr * y.im[k] + wi * y.re[k];
    y.re[k] = p.re[k] - t_re;
    y.im[k] = p.im[k] - t_im;
    p.re[k] = p.re[k] + t_re;
    p.im[k] = p.im[k] + t_im;
  }
}

// Every pass over n bit-reversed rows. Passes go in pairs (span s, then 2s)
// over four rows at a time, which halves the trips through memory; an odd
// pass count starts with the span-1 pass alone.
void transform_rows(LaneRow* x, const LineTwiddles& tw) {
  const std::size_t n = tw.n;
  const float* w = tw.pairs.data();
  std::size_t span = 1;
  if (tw.log2n % 2 == 1) {
    for (std::size_t b = 0; b < n; b += 2) {
      Row p = load(x[b]), y = load(x[b + 1]);
      butterfly(p, y, w);
      store(x[b], p);
      store(x[b + 1], y);
    }
    span = 2;
  }
  for (; span < n; span *= 4) {
    const float* w1 = w + 2 * (span - 1);      // pass of span s
    const float* w2 = w + 2 * (2 * span - 1);  // pass of span 2s
    for (std::size_t b = 0; b < n; b += 4 * span)
      for (std::size_t m = 0; m < span; ++m) {
        LaneRow* r = x + b + m;
        Row a = load(r[0]), c = load(r[span]), e = load(r[2 * span]), g = load(r[3 * span]);
        butterfly(a, c, w1 + 2 * m);
        butterfly(e, g, w1 + 2 * m);
        butterfly(a, e, w2 + 2 * m);
        butterfly(c, g, w2 + 2 * (m + span));
        store(r[0], a);
        store(r[span], c);
        store(r[2 * span], e);
        store(r[3 * span], g);
      }
  }
}

// --- Lines in and out of the lane buffer -------------------------------------
// Row j receives element reversed[j] of each line, which is rlft3's
// permutation; element f therefore goes to row reversed[f]. Data are moved,
// never computed on, so the vector shuffles below cannot change a bit.

// Unaligned view of the caller's floats.
typedef float VecU __attribute__((vector_size(sizeof(Vec)), aligned(4), may_alias));

inline Vec load_u(const float* p) { return *reinterpret_cast<const VecU*>(p); }
inline void store_u(float* p, Vec v) { *reinterpret_cast<VecU*>(p) = v; }

// Eight interleaved complex numbers (16 floats) to eight real parts and eight
// imaginary parts, and back.
inline void deinterleave(const float* src, LaneRow& row) {
#ifdef __AVX__
  const Vec a = load_u(src), b = load_u(src + 8);
  *reinterpret_cast<Vec*>(row.re) = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
  *reinterpret_cast<Vec*>(row.im) = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
#else
  for (std::size_t k = 0; k < 2; ++k) {
    const Vec a = load_u(src + 8 * k), b = load_u(src + 8 * k + 4);
    *reinterpret_cast<Vec*>(row.re + 4 * k) = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    *reinterpret_cast<Vec*>(row.im + 4 * k) = __builtin_shufflevector(a, b, 1, 3, 5, 7);
  }
#endif
}

inline void interleave(const LaneRow& row, float* dst) {
#ifdef __AVX__
  const Vec re = *reinterpret_cast<const Vec*>(row.re), im = *reinterpret_cast<const Vec*>(row.im);
  store_u(dst, __builtin_shufflevector(re, im, 0, 8, 1, 9, 2, 10, 3, 11));
  store_u(dst + 8, __builtin_shufflevector(re, im, 4, 12, 5, 13, 6, 14, 7, 15));
#else
  for (std::size_t k = 0; k < 2; ++k) {
    const Vec re = *reinterpret_cast<const Vec*>(row.re + 4 * k);
    const Vec im = *reinterpret_cast<const Vec*>(row.im + 4 * k);
    store_u(dst + 8 * k, __builtin_shufflevector(re, im, 0, 4, 1, 5));
    store_u(dst + 8 * k + 4, __builtin_shufflevector(re, im, 2, 6, 3, 7));
  }
#endif
}

// In place: v[k][l] becomes v[l][k], for a kWidth x kWidth tile.
inline void transpose(Vec* v) {
#ifdef __AVX__
  Vec t[8], u[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = __builtin_shufflevector(v[k], v[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[k + 1] = __builtin_shufflevector(v[k], v[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int k = 0; k < 8; k += 4)
    for (int h = 0; h < 2; ++h) {
      u[k + 2 * h] = __builtin_shufflevector(t[k + h], t[k + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      u[k + 2 * h + 1] = __builtin_shufflevector(t[k + h], t[k + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  for (int k = 0; k < 4; ++k) {
    v[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    v[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
#else
  const Vec t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
  const Vec t1 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
  const Vec t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
  const Vec t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
  v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  v[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  v[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
#endif
}

// Lanes that are adjacent complex numbers: element j of all lanes is one run
// of 2 * lanes floats, `stride` floats after element j - 1.
// Elements are read in their own order (and land in bit-reversed rows, as the
// permutation is its own inverse), a few ahead announced to the memory system:
// along x consecutive elements lie a whole plane apart, beyond the reach of
// the hardware's prefetchers.
constexpr std::size_t kPrefetchAhead = 8;

void gather_adjacent(LaneRow* rows, const float* first, std::size_t stride, std::size_t lanes,
                     const LineTwiddles& tw) {
  if (lanes == kLanes) {
    for (std::size_t j = 0; j < tw.n; ++j) {
      if (j + kPrefetchAhead < tw.n) __builtin_prefetch(first + (j + kPrefetchAhead) * stride);
      deinterleave(first + j * stride, rows[tw.reversed[j]]);
    }
    return;
  }
  for (std::size_t j = 0; j < tw.n; ++j) {
    const float* src = first + tw.reversed[j] * stride;
    for (std::size_t l = 0; l < lanes; ++l) {
      rows[j].re[l] = src[2 * l];
      rows[j].im[l] = src[2 * l + 1];
    }
  }
}

void scatter_adjacent(const LaneRow* rows, float* first, std::size_t stride, std::size_t lanes,
                      std::size_t n) {
  if (lanes == kLanes) {
    for (std::size_t j = 0; j < n; ++j) {
      if (j + kPrefetchAhead < n) __builtin_prefetch(first + (j + kPrefetchAhead) * stride, 1);
      interleave(rows[j], first + j * stride);
    }
    return;
  }
  for (std::size_t j = 0; j < n; ++j) {
    float* dst = first + j * stride;
    for (std::size_t l = 0; l < lanes; ++l) {
      dst[2 * l] = rows[j].re[l];
      dst[2 * l + 1] = rows[j].im[l];
    }
  }
}

// Lanes that are separate contiguous lines, `line_step` floats apart. Full
// batches move tiles of kWidth / 2 complex numbers from kWidth lines at once.
constexpr std::size_t kTileElements = kWidth / 2;

void gather_lines(LaneRow* rows, const float* first, std::size_t line_step, std::size_t lanes,
                  const LineTwiddles& tw) {
  if (lanes == kLanes && tw.n % kTileElements == 0) {
    for (std::size_t f = 0; f < tw.n; f += kTileElements)
      for (std::size_t part = 0; part < kParts; ++part) {
        Vec v[kWidth];
        for (std::size_t l = 0; l < kWidth; ++l)
          v[l] = load_u(first + (part * kWidth + l) * line_step + 2 * f);
        transpose(v);  // v[2e] real parts of element f + e, v[2e + 1] imaginary parts
        for (std::size_t e = 0; e < kTileElements; ++e) {
          LaneRow& row = rows[tw.reversed[f + e]];
          *reinterpret_cast<Vec*>(row.re + part * kWidth) = v[2 * e];
          *reinterpret_cast<Vec*>(row.im + part * kWidth) = v[2 * e + 1];
        }
      }
    return;
  }
  for (std::size_t l = 0; l < lanes; ++l) {
    const float* line = first + l * line_step;
    for (std::size_t j = 0; j < tw.n; ++j) {
      const std::size_t r = tw.reversed[j];
      rows[j].re[l] = line[2 * r];
      rows[j].im[l] = line[2 * r + 1];
    }
  }
}

void scatter_lines(const LaneRow* rows, float* first, std::size_t line_step, std::size_t lanes,
                   std::size_t n) {
  if (lanes == kLanes && n % kTileElements == 0) {
    for (std::size_t f = 0; f < n; f += kTileElements)
      for (std::size_t part = 0; part < kParts; ++part) {
        Vec v[kWidth];
        for (std::size_t e = 0; e < kTileElements; ++e) {
          v[2 * e] = *reinterpret_cast<const Vec*>(rows[f + e].re + part * kWidth);
          v[2 * e + 1] = *reinterpret_cast<const Vec*>(rows[f + e].im + part * kWidth);
        }
        transpose(v);  // v[l]: elements f .. of line part * kWidth + l, interleaved
        for (std::size_t l = 0; l < kWidth; ++l)
          store_u(first + (part * kWidth + l) * line_step + 2 * f, v[l]);
      }
    return;
  }
  for (std::size_t l = 0; l < lanes; ++l) {
    float* line = first + l * line_step;
    for (std::size_t j = 0; j < n; ++j) {
      line[2 * j] = rows[j].re[l];
      line[2 * j + 1] = rows[j].im[l];
    }
  }
}

// --- Split step -------------------------------------------------------------


// rlft3's split step for plane i1 (0-based) and its mirror j1, for every i2
// in ascending order and per (i1, i2) all third-axis frequencies. Only the
// frequency n3/4 updates elements twice, and there this order is rlft3's.
void split_plane(const InverseRealPlan& plan, float* data, float* nyquist, std::size_t i1) {
  const std::size_t n2 = plan.n2, n3 = plan.n3;
  const std::size_t j1 = mirror0(i1, plan.n1);
  const float c1 = 0.5f;
  const auto c2 = static_cast<float>(-0.5 * kDirection);
  const std::size_t passes = n3 / 4 + 1;
  float* own = data + i1 * n2 * n3;
  float* partner = data + j1 * n2 * n3;
  float* partner_nyquist = nyquist + j1 * 2 * n2;
  const double* twiddle = plan.split.data();
  for (std::size_t i2 = 0; i2 < n2; ++i2) {
    const std::size_t j2 = mirror0(i2, n2);
    float* line = own + i2 * n3;
    float* partner_line = partner + j2 * n3;
    split_nyquist_pair(line[0], line[1], partner_nyquist[2 * j2], partner_nyquist[2 * j2 + 1],
                       c1, c2);
    for (std::size_t i3 = 2; i3 <= passes; ++i3) {
      const std::size_t p = 2 * i3 - 2;       // 0-based position of 2 i3 - 1
      const std::size_t q = n3 - 2 * i3 + 2;  // 0-based position of n3 - 2 i3 + 3
      const double wr = twiddle[2 * (i3 - 1)];
      const double wi = twiddle[2 * (i3 - 1) + 1];
      split_pair(line[p], line[p + 1], partner_line[q], partner_line[q + 1], c1, c2, wr, wi);
    }
  }
}

void plane_pair(const InverseRealPlan& plan, float* data, float* nyquist, std::size_t low,
                std::size_t high, LaneRow* rows) {
  split_plane(plan, data, nyquist, low);
  if (high != low) split_plane(plan, data, nyquist, high);
  const std::size_t n2 = plan.n2, n3 = plan.n3, half3 = n3 / 2;
  for (std::size_t plane : {low, high}) {
    float* first = data + plane * n2 * n3;
    // Along z: n2 contiguous lines of n3 / 2 complex elements.
    if (plan.along_z.n > 1)
      for (std::size_t line = 0; line < n2; line += kLanes) {
        const std::size_t lanes = std::min(kLanes, n2 - line);
        gather_lines(rows, first + line * n3, n3, lanes, plan.along_z);
        transform_rows(rows, plan.along_z);
        scatter_lines(rows, first + line * n3, n3, lanes, half3);
      }
    // Along y: n3 / 2 lines whose elements are a plane row (n3 floats) apart.
    if (plan.along_y.n > 1)
      for (std::size_t line = 0; line < half3; line += kLanes) {
        const std::size_t lanes = std::min(kLanes, half3 - line);
        gather_adjacent(rows, first + 2 * line, n3, lanes, plan.along_y);
        transform_rows(rows, plan.along_y);
        scatter_adjacent(rows, first + 2 * line, n3, lanes, n2);
      }
    if (high == low) break;
  }
}

// True when no lane in use holds an infinity or a NaN (exponent all ones).
bool all_finite(const LaneRow* rows, std::size_t n, std::size_t lanes) {
  std::uint32_t bad = 0;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t l = 0; l < lanes; ++l) {
      std::uint32_t re, im;
      std::memcpy(&re, &rows[j].re[l], sizeof re);
      std::memcpy(&im, &rows[j].im[l], sizeof im);
      bad |= static_cast<std::uint32_t>((re & 0x7F800000u) == 0x7F800000u) |
             static_cast<std::uint32_t>((im & 0x7F800000u) == 0x7F800000u);
    }
  return bad == 0;
}

bool column_batch(const InverseRealPlan& plan, float* data, std::size_t first,
                  std::size_t lanes, LaneRow* rows) {
  if (plan.along_x.n == 1) return true;  // nothing written; the caller checks another way
  const std::size_t stride = std::size_t{plan.n2} * plan.n3;
  gather_adjacent(rows, data + 2 * first, stride, lanes, plan.along_x);
  transform_rows(rows, plan.along_x);
  scatter_adjacent(rows, data + 2 * first, stride, lanes, plan.along_x.n);
  // The values just written, checked while they are in cache: the last pass
  // writes every float of the block once.
  return all_finite(rows, plan.along_x.n, lanes);
}

}  // namespace

extern const FftKernels fft_kernels{plane_pair, column_batch};

}  // namespace sarvelo::SARVELO_ISA
