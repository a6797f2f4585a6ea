// Fast inverse real 3-D transform: work items and the choice of inner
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

#include "common/box_geometry.hpp"
#include "numerics/fft_kernels.hpp"
#include "numerics/isa.hpp"
#include "numerics/thread_pool.hpp"

namespace sarvelo {
namespace {

constexpr std::size_t kLanes = 8;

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
