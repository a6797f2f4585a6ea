// Fast inverse real 3-D transform: the same float operations as rlft3(-1) on
// every element, reorganised for the memory hierarchy.
//
// rlft3 walks each dimension line by line through the whole block. Here the
// work falls into two kinds of independent items that may run on any threads
// in any order: a plane pair (planes i1 and its mirror: the split step and the
// transforms along z and y, all within the two planes), and a column batch
// (eight adjacent lines along x, copied out, transformed and copied back).
// Lines are transformed eight at a time, one per vector lane, with the
// twiddle factors of every butterfly pass computed once, by the recurrence
// rlft3 uses, when the plan is made. Each lane performs exactly the sequence
// of roundings that rlft3 performs on that line, so the bits are the same.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "numerics/fft_plan.hpp"

namespace sarvelo {

class ThreadPool;

// Work space of one thread; sized by the plan, reusable across calls.
struct FftScratch {
  struct Storage;
  std::unique_ptr<Storage> storage;
  FftScratch();
  explicit FftScratch(const InverseRealPlan& plan);
  FftScratch(FftScratch&&) noexcept;
  FftScratch& operator=(FftScratch&&) noexcept;
  ~FftScratch();
};

// Plane-pair items: 1 for n1 = 1, otherwise n1 / 2 + 1 (pairs {i1, n1 - i1 + 2}
// for i1 = 2 .. n1 / 2, and the self-mirrored planes 1 and n1 / 2 + 1).
std::size_t plane_pair_count(const InverseRealPlan& plan);
std::size_t column_batch_count(const InverseRealPlan& plan);

// `data`: the n1 x n2 x n3 block (half spectrum in, real field out), `nyquist`:
// the n1 x 2 n2 Nyquist plane, both row-major. All plane-pair items must be
// done before any column batch.
void inverse_plane_pair(const InverseRealPlan& plan, float* data, float* nyquist,
                        std::size_t item, FftScratch& scratch);
// Returns false if a value it wrote is not finite (n1 >= 2; with n1 = 1 there
// is no transform along x, nothing is written and it returns true).
bool inverse_column_batch(const InverseRealPlan& plan, float* data, std::size_t item,
                          FftScratch& scratch);

// The whole inverse transform of `boxes` blocks stored one after another
// (block b at data + b n1 n2 n3, its Nyquist plane at nyquist + b n1 2 n2),
// bit-identical to rlft3(view, plane, n1, n2, n3, -1) on each: on the calling
// thread block by block, or spread over `pool` (every plane pair of all
// blocks, then every column batch). `progress`, if given, gets the fraction
// done: after each block, or after the plane pairs (one half) and at the end.
// Returns false if a value a column batch wrote is not finite.
bool inverse_rlft3_fast(const InverseRealPlan& plan, float* data, float* nyquist,
                        ThreadPool* pool, std::size_t boxes = 1,
                        const std::function<void(double)>& progress = {});

}  // namespace sarvelo
