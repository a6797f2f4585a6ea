// The serial part of a box's normal stream drawn ahead, on a thread of its
// own, into storage for every row: a series draws the next box's stream while
// the current box is transformed and written, so that the one serial chain of
// a box no longer stands between boxes.
#pragma once

#include <atomic>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "numerics/maths.hpp"

namespace sarvelo {

class ThreadPool;

class NormalsAhead {
 public:
  // Rows of `row_normals[r]` normals each (even counts), drawn with `maths`.
  NormalsAhead(std::vector<std::size_t> row_normals, Maths maths);
  NormalsAhead(const NormalsAhead&) = delete;
  NormalsAhead& operator=(const NormalsAhead&) = delete;
  ~NormalsAhead();

  // Starts drawing the pairs of `seed`'s stream (NormalStream::fill_pairs,
  // row by row), stopping a draw still running. The storage is taken on the
  // first start and kept; `pool` (may be null) touches its pages first, so
  // that the one drawing thread does not take their faults one by one.
  void start(std::int32_t seed, ThreadPool* pool = nullptr);
  // Stops a draw and forgets it.
  void stop();
  // True when the pairs being drawn or drawn are those of `seed`.
  bool holds(std::int32_t seed) const { return active_ && seed_ == seed; }
  // Row `row`'s (0-based) pairs once drawn (null if the draw failed); each
  // row is for one consumer, which may finish them in place.
  float* wait_row(std::int32_t row);

  // Bytes of the storage: 4 per normal of the box.
  std::size_t bytes() const { return offsets_.back() * sizeof(float); }

 private:
  void draw(std::int32_t seed);

  std::vector<std::size_t> offsets_;  // row r at offsets_[r], rows + 1 entries
  Maths maths_;
  // Not zeroed: the drawing thread writes every float of a row before it
  // publishes it (start()'s pool, if any, touches the pages beforehand).
  std::unique_ptr<float[]> storage_;
  std::thread thread_;
  // 1 once a row is drawn; one flag per row, so that publishing a row wakes
  // only the consumer waiting for it.
  std::unique_ptr<std::atomic<std::int32_t>[]> drawn_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  std::int32_t seed_ = 0;
  bool active_ = false;
};

}  // namespace sarvelo
