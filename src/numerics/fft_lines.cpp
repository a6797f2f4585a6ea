// Fast inverse real 3-D transform: plans, work items and the choice of inner
// loops (fft_kernels.cpp).
//
// Bit identity with rlft3 rests on three facts. Every line sees the same
// butterflies with the same twiddle floats, only grouped differently (the
// butterflies of one pass touch disjoint pairs, and lines are independent).
// The twiddles are the recurrence's iterates, computed by the same code path
// in the same order. And the split step keeps rlft3's order wherever an
// element is updated twice: at third-axis frequency n3/4 each pair is updated
// from both sides, plane i1 before its mirror and i2 in ascending order.
#include "numerics/fft_lines.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/box_geometry.hpp"
#include "common/error.hpp"
#include "numerics/fft_kernels.hpp"
#include "numerics/fft_twiddle.hpp"
#include "numerics/isa.hpp"
#include "numerics/thread_pool.hpp"

namespace sarvelo {
namespace {

constexpr int kDirection = -1;
constexpr std::size_t kLanes = 8;

LineTwiddles line_twiddles(std::uint32_t n) {
  LineTwiddles t;
  t.n = n;
  while ((std::uint32_t{1} << t.log2n) < n) ++t.log2n;
  t.pairs.resize(2 * (n - 1));
  for (std::size_t span = 1; span < n; span *= 2) {
    const double theta = (kDirection * kFftTwoPi) / static_cast<double>(2 * span);
    const TwiddleStep step = twiddle_step(theta);
    double wr = 1.0;
    double wi = 0.0;
    float* out = t.pairs.data() + 2 * (span - 1);
    for (std::size_t m = 0; m < span; ++m) {
      out[2 * m] = static_cast<float>(wr);
      out[2 * m + 1] = static_cast<float>(wi);
      advance_twiddle(wr, wi, step);
    }
  }
  t.reversed.resize(n);
  for (std::uint32_t j = 0; j < n; ++j) {
    std::uint32_t r = 0;
    for (int b = 0; b < t.log2n; ++b) r = (r << 1) | ((j >> b) & 1u);
    t.reversed[j] = r;
  }
  return t;
}


// The planes of item `item`, lower index first: {0}, {n1/2}, or {i, n1 - i}.
std::size_t pair_low(const InverseRealPlan& plan, std::size_t item) {
  if (item == 0) return 0;
  if (item == 1) return plan.n1 / 2;
  return item - 1;
}

const FftKernels& kernels(const InverseRealPlan&) { return SARVELO_KERNEL(fft_kernels); }

}  // namespace

struct FftScratch::Storage {
  std::vector<LaneRow> rows;
};

FftScratch::FftScratch() : storage(std::make_unique<Storage>()) {}
FftScratch::FftScratch(const InverseRealPlan& plan) : FftScratch() {
  storage->rows.resize(std::max({plan.along_x.n, plan.along_y.n, plan.along_z.n}));
}
FftScratch::FftScratch(FftScratch&&) noexcept = default;
FftScratch& FftScratch::operator=(FftScratch&&) noexcept = default;
FftScratch::~FftScratch() = default;

InverseRealPlan make_inverse_real_plan(std::uint32_t n1, std::uint32_t n2, std::uint32_t n3) {
  if (!is_power_of_two(n1) || !is_power_of_two(n2) || !is_power_of_two(n3) || n3 < 2)
    fatal_error("inverse real transform: sizes must be powers of two with n3 at least 2, got " +
                std::to_string(n1) + " x " + std::to_string(n2) + " x " + std::to_string(n3));
  InverseRealPlan plan;
  plan.n1 = n1;
  plan.n2 = n2;
  plan.n3 = n3;
  plan.along_x = line_twiddles(n1);
  plan.along_y = line_twiddles(n2);
  plan.along_z = line_twiddles(n3 / 2);
  const double theta = (kFftTwoPi / static_cast<double>(n3)) * kDirection;
  const TwiddleStep step = twiddle_step(theta);
  double wr = 1.0;
  double wi = 0.0;
  for (std::uint32_t i3 = 1; i3 <= n3 / 4 + 1; ++i3) {
    plan.split.push_back(wr);
    plan.split.push_back(wi);
    advance_twiddle(wr, wi, step);
  }
  return plan;
}

std::size_t plane_pair_count(const InverseRealPlan& plan) {
  return plan.n1 == 1 ? 1 : plan.n1 / 2 + 1;
}

std::size_t column_batch_count(const InverseRealPlan& plan) {
  const std::size_t lines = std::size_t{plan.n2} * (plan.n3 / 2);
  return (lines + kLanes - 1) / kLanes;
}

void inverse_plane_pair(const InverseRealPlan& plan, float* data, float* nyquist,
                        std::size_t item, FftScratch& scratch) {
  const std::size_t low = pair_low(plan, item);
  kernels(plan).plane_pair(plan, data, nyquist, low, mirror0(low, plan.n1),
                           scratch.storage->rows.data());
}

bool inverse_column_batch(const InverseRealPlan& plan, float* data, std::size_t item,
                          FftScratch& scratch) {
  const std::size_t lines = std::size_t{plan.n2} * (plan.n3 / 2);
  const std::size_t first = item * kLanes;
  return kernels(plan).column_batch(plan, data, first, std::min(kLanes, lines - first),
                                    scratch.storage->rows.data());
}

void inverse_rlft3_fast(const InverseRealPlan& plan, float* data, float* nyquist,
                        ThreadPool* pool) {
  if (pool == nullptr || pool->size() == 1) {
    FftScratch scratch(plan);
    for (std::size_t item = 0; item < plane_pair_count(plan); ++item)
      inverse_plane_pair(plan, data, nyquist, item, scratch);
    for (std::size_t item = 0; item < column_batch_count(plan); ++item)
      inverse_column_batch(plan, data, item, scratch);
    return;
  }
  std::vector<FftScratch> scratch;
  for (unsigned w = 0; w < pool->size(); ++w) scratch.emplace_back(plan);
  pool->for_each(plane_pair_count(plan), [&](std::size_t item, unsigned worker) {
    inverse_plane_pair(plan, data, nyquist, item, scratch[worker]);
  });
  pool->for_each(column_batch_count(plan), [&](std::size_t item, unsigned worker) {
    inverse_column_batch(plan, data, item, scratch[worker]);
  });
}

}  // namespace sarvelo
