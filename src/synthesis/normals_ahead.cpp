// The normal stream's serial part on a thread of its own, published row by row.
#include "synthesis/normals_ahead.hpp"

#include <utility>

#include "numerics/deviate_stream.hpp"

namespace sarvelo {

NormalsAhead::NormalsAhead(std::vector<std::size_t> row_normals, Maths maths) : maths_(maths) {
  offsets_.reserve(row_normals.size() + 1);
  offsets_.push_back(0);
  for (const std::size_t n : row_normals) offsets_.push_back(offsets_.back() + n);
}

NormalsAhead::~NormalsAhead() { stop(); }

void NormalsAhead::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  stopping_ = false;
  active_ = false;
}

void NormalsAhead::start(std::int32_t seed) {
  stop();
  storage_.resize(offsets_.back());  // before the thread: a failure here is the caller's
  drawn_ = 0;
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
      stream.fill_pairs(storage_.data() + offsets_[row], offsets_[row + 1] - offsets_[row]);
      drawn_.store(row + 1, std::memory_order_release);
      drawn_.notify_all();
    }
  } catch (...) {  // not expected (the counts are even); the consumers are told
    failed_ = true;
    drawn_.store(rows, std::memory_order_release);
    drawn_.notify_all();
  }
}

float* NormalsAhead::wait_row(std::int32_t row) {
  for (std::int32_t drawn; (drawn = drawn_.load(std::memory_order_acquire)) <= row;)
    drawn_.wait(drawn, std::memory_order_acquire);
  if (failed_) return nullptr;
  return storage_.data() + offsets_[static_cast<std::size_t>(row)];
}

}  // namespace sarvelo
