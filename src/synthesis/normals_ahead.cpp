// The normal stream's serial part on a thread of its own, published row by row.
#include "synthesis/normals_ahead.hpp"

#include <algorithm>
#include <utility>

#include "numerics/deviate_stream.hpp"
#include "numerics/thread_pool.hpp"

namespace sarvelo {

// Running sums turn the row counts into start positions: counts 6, 12, 6 give 0, 6, 18, 24, so row
// r ends where row r + 1 starts and the last entry is the total.
NormalsAhead::NormalsAhead(std::vector<std::size_t> row_normals, Maths maths) : maths_(maths) {
  offsets_.reserve(row_normals.size() + 1);
  offsets_.push_back(0);
  for (const std::size_t n : row_normals) offsets_.push_back(offsets_.back() + n);
}

NormalsAhead::~NormalsAhead() { stop(); }

void NormalsAhead::stop() {
  // draw() tests this flag between rows, so the join waits for the row in hand at most. No
  // consumer may still be in wait_row: rows skipped here are not published.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  stopping_ = false;
  active_ = false;
}

void NormalsAhead::start(std::int32_t seed, ThreadPool* pool) {
  stop();
  // Before the thread: a failure here is the caller's.
  if (!storage_) {
    const std::size_t floats = offsets_.back();
    storage_ = std::make_unique_for_overwrite<float[]>(floats);
    if (pool != nullptr && pool->size() > 1) {
      constexpr std::size_t kChunk = std::size_t{1} << 18;  // floats, 1 MiB
      constexpr std::size_t kPage = 1024;                   // floats, 4 KiB
      pool->for_each((floats + kChunk - 1) / kChunk, [&](std::size_t chunk, unsigned) {
        const std::size_t end = std::min(floats, (chunk + 1) * kChunk);
        // One write per page is enough to have it mapped; draw() overwrites the zeros.
        for (std::size_t i = chunk * kChunk; i < end; i += kPage) storage_[i] = 0.0f;
      });
    }
  }
  const std::size_t rows = offsets_.size() - 1;
  if (!drawn_) drawn_ = std::make_unique<std::atomic<std::int32_t>[]>(rows);
  // Without this reset wait_row would hand out rows of the previous seed. Relaxed order suffices,
  // as the thread is created afterwards.
  for (std::size_t row = 0; row < rows; ++row) drawn_[row].store(0, std::memory_order_relaxed);
  failed_ = false;
  seed_ = seed;
  active_ = true;
  thread_ = std::thread([this, seed] { draw(seed); });
}

void NormalsAhead::draw(std::int32_t seed) {
  const std::int32_t rows = static_cast<std::int32_t>(offsets_.size()) - 1;
  try {
    NormalStream stream(seed, maths_);
    for (std::int32_t row = 0; row < rows && !stopping_; ++row) {
      stream.fill_pairs(storage_.get() + offsets_[row], offsets_[row + 1] - offsets_[row]);
      // Pairs with the acquire in wait_row: a consumer that sees 1 also sees the row's floats.
      drawn_[row].store(1, std::memory_order_release);
      drawn_[row].notify_all();
    }
  } catch (...) {  // not expected (the counts are even); the consumers are told
    // Set before the flags, so a consumer woken by them reads it and gets null. Every row is
    // flagged, or a waiting consumer would sleep forever.
    failed_ = true;
    for (std::int32_t row = 0; row < rows; ++row) {
      drawn_[row].store(1, std::memory_order_release);
      drawn_[row].notify_all();
    }
  }
}

float* NormalsAhead::wait_row(std::int32_t row) {
  std::atomic<std::int32_t>& drawn = drawn_[static_cast<std::size_t>(row)];
  while (drawn.load(std::memory_order_acquire) == 0) drawn.wait(0, std::memory_order_acquire);
  if (failed_) return nullptr;
  return storage_.get() + offsets_[static_cast<std::size_t>(row)];
}

}  // namespace sarvelo
