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
#include <atomic>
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

LineTwiddles line_twiddles(std::uint32_t n, Maths maths) {
  LineTwiddles t;
  t.n = n;
  while ((std::uint32_t{1} << t.log2n) < n) ++t.log2n;
  t.pairs.resize(2 * (n - 1));
  for (std::size_t span = 1; span < n; span *= 2) {
    const double theta = (kDirection * kFftTwoPi) / static_cast<double>(2 * span);
    const TwiddleStep step = twiddle_step(theta, maths);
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

InverseRealPlan make_inverse_real_plan(std::uint32_t n1, std::uint32_t n2, std::uint32_t n3,
                                       Maths maths) {
  if (!is_power_of_two(n1) || !is_power_of_two(n2) || !is_power_of_two(n3) || n3 < 2)
    fatal_error("inverse real transform: sizes must be powers of two with n3 at least 2, got " +
                std::to_string(n1) + " x " + std::to_string(n2) + " x " + std::to_string(n3));
  InverseRealPlan plan;
  plan.n1 = n1;
  plan.n2 = n2;
  plan.n3 = n3;
  plan.along_x = line_twiddles(n1, maths);
  plan.along_y = line_twiddles(n2, maths);
  plan.along_z = line_twiddles(n3 / 2, maths);
  const double theta = (kFftTwoPi / static_cast<double>(n3)) * kDirection;
  const TwiddleStep step = twiddle_step(theta, maths);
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

bool inverse_rlft3_fast(const InverseRealPlan& plan, float* data, float* nyquist,
                        ThreadPool* pool, std::size_t boxes,
                        const std::function<void(double)>& progress) {
  const std::size_t box_floats = std::size_t{plan.n1} * plan.n2 * plan.n3;
  const std::size_t plane_floats = std::size_t{plan.n1} * 2 * plan.n2;
  const std::size_t pairs = plane_pair_count(plan), batches = column_batch_count(plan);
  auto plane_item = [&](std::size_t item, FftScratch& scratch) {
    const std::size_t b = item / pairs;
    inverse_plane_pair(plan, data + b * box_floats, nyquist + b * plane_floats, item % pairs,
                       scratch);
  };
  // The column batches write every float last, and check it while it is in
  // cache.
  std::atomic<bool> finite{true};
  auto column_item = [&](std::size_t item, FftScratch& scratch) {
    const std::size_t b = item / batches;
    if (!inverse_column_batch(plan, data + b * box_floats, item % batches, scratch))
      finite = false;
  };
  if (pool == nullptr || pool->size() == 1) {
    FftScratch scratch(plan);
    for (std::size_t b = 0; b < boxes; ++b) {
      for (std::size_t item = 0; item < pairs; ++item) plane_item(b * pairs + item, scratch);
      for (std::size_t item = 0; item < batches; ++item) column_item(b * batches + item, scratch);
      if (progress) progress(static_cast<double>(b + 1) / static_cast<double>(boxes));
    }
    return finite;
  }
  std::vector<FftScratch> scratch;
  for (unsigned w = 0; w < pool->size(); ++w) scratch.emplace_back(plan);
  pool->for_each(boxes * pairs, [&](std::size_t item, unsigned w) { plane_item(item, scratch[w]); });
  if (progress) progress(0.5);
  pool->for_each(boxes * batches,
                 [&](std::size_t item, unsigned w) { column_item(item, scratch[w]); });
  if (progress) progress(1.0);
  return finite;
}

}  // namespace sarvelo
