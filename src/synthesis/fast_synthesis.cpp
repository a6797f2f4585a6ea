// Row-wise synthesis: amplitudes, normals produced ahead, placement, and the
// fast inverse transforms, serially or as a producer and its consumers.
#include "synthesis/fast_synthesis.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "numerics/deviate_stream.hpp"
#include "common/error.hpp"
#include "numerics/thread_pool.hpp"
#include "synthesis/placement.hpp"

namespace sarvelo {

BoxSynthesis::BoxSynthesis(std::int32_t n1, std::int32_t n2, std::int32_t n3, BoxLengths lengths,
                           float alpha_eps, float length_scale, float shear_gamma,
                           const std::array<float, 3>& limits, bool use_stretch,
                           bool alias_correction, Maths maths)
    : grid_(make_amplitude_grid(n1, n2, n3, lengths, alpha_eps, length_scale, shear_gamma,
                                limits, use_stretch, alias_correction, maths)),
      plan_(make_inverse_real_plan(static_cast<std::uint32_t>(n1), static_cast<std::uint32_t>(n2),
                                   static_cast<std::uint32_t>(n3), maths)),
      scale_(amplitude_scale(lengths)),
      component_(static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2) *
                 static_cast<std::size_t>(n3)) {
  for (std::int32_t i1 = 1; i1 <= n1; ++i1) visited_.push_back(visited_in_row(grid_, i1));
}

void BoxSynthesis::keep_amplitudes(bool keep) {
  keep_ = keep;
  if (!keep) {
    kept_.clear();
    kept_.shrink_to_fit();
    kept_complete_ = false;
  }
}

void BoxSynthesis::row_amplitudes(std::int32_t i1, Mat3* out, RowScratch& scratch) const {
  amplitude_row(grid_, i1, out, scratch);
}

// Rows write disjoint parts of kept_, so workers may fill it concurrently.
// While it fills, a row and its mirror row are made together (sharing their
// alias terms) by whichever of the two comes first; the other waits for them.
const Mat3* BoxSynthesis::amplitudes_for(std::int32_t i1, Mat3* buffer, RowScratch& scratch) {
  const std::size_t slots = row_slots();
  auto kept_row = [&](std::int32_t row) {
    return kept_.data() + static_cast<std::size_t>(row - 1) * slots;
  };
  if (kept_complete_) return kept_row(i1);
  if (!keep_) {
    amplitude_row(grid_, i1, buffer, scratch);
    return buffer;
  }
  const std::int32_t j1 = mirror(i1, grid_.n1);
  std::atomic<std::uint8_t>& state = pair_state_[static_cast<std::size_t>(std::min(i1, j1) - 1)];
  std::uint8_t expected = kPairPending;
  if (state.compare_exchange_strong(expected, kPairRunning)) {
    try {
      amplitude_row_pair(grid_, i1, kept_row(i1), kept_row(j1), scratch);
    } catch (...) {
      state = kPairFailed;
      state.notify_all();
      throw;
    }
    state = kPairDone;
    state.notify_all();
  } else {
    while ((expected = state.load()) == kPairRunning) state.wait(kPairRunning);
    if (expected == kPairFailed)
      fatal_error("amplitudes of row " + std::to_string(i1) + ": its mirror row failed");
  }
  return kept_row(i1);
}

// What synthesize_field does at each visited point of one row after the
// amplitude matrix: six normals in storage order, the three coefficients, and
// their stores with the conjugate mirrors on the planes k3 = 0 and Nyquist.
void BoxSynthesis::place_row(std::int32_t i1, const Mat3* amplitudes, const float* normals,
                             float* field, float* nyquist) const {
  const std::int32_t n1 = grid_.n1, n2 = grid_.n2, n3 = grid_.n3;
  const std::int32_t last3 = n3 / 2 + 1;
  const std::size_t slots_per_line = static_cast<std::size_t>(last3);
  const std::size_t plane_floats = static_cast<std::size_t>(n1) * 2 * static_cast<std::size_t>(n2);
  const std::int32_t j1 = mirror(i1, n1);
  auto at = [&](int c, std::int32_t a1, std::int32_t a2, std::int32_t a3) -> float& {
    return field[c * component_ +
                 (static_cast<std::size_t>(a1 - 1) * static_cast<std::size_t>(n2) +
                  static_cast<std::size_t>(a2 - 1)) * static_cast<std::size_t>(n3) +
                 static_cast<std::size_t>(a3 - 1)];
  };
  auto plane = [&](int c, std::int32_t a1, std::int32_t k) -> float& {
    return nyquist[c * plane_floats + static_cast<std::size_t>(a1 - 1) * 2 * n2 +
                   static_cast<std::size_t>(k - 1)];
  };
  const float scale = scale_;
  for (std::int32_t i2 = 1; i2 <= n2; ++i2) {
    const std::int32_t j2 = mirror(i2, n2);
    const bool on_planes = drawn_on_planes(i1, i2, n1, n2);
    const bool conjugate_of_itself = self_conjugate(i1, i2, n1, n2);
    const Mat3* line = amplitudes + static_cast<std::size_t>(i2 - 1) * slots_per_line;
    for (std::int32_t i3 = (i1 == 1 && i2 == 1) ? 2 : 1; i3 <= last3; ++i3) {
      const bool on_plane = i3 == 1 || i3 == last3;
      if (on_plane && !on_planes) continue;
      const Mat3& m = line[i3 - 1];
      const float re[3] = {normals[0], normals[2], normals[4]};
      const float im[3] = {normals[1], normals[3], normals[5]};
      normals += 6;
      place_point(at, plane, m, re, im, scale, i1, i2, i3, j1, j2, last3, conjugate_of_itself);
    }
  }
}

void BoxSynthesis::fill_rows_serial(std::int32_t seed, float* field, float* nyquist,
                                    const ProgressCallback& progress) {
  NormalStream stream(seed, grid_.maths);
  std::vector<Mat3> buffer(keep_ || kept_complete_ ? 0 : row_slots());
  std::vector<float> normals(*std::max_element(visited_.begin(), visited_.end()) * 6);
  RowScratch scratch;
  for (std::int32_t i1 = 1; i1 <= grid_.n1; ++i1) {
    const Mat3* amplitudes = amplitudes_for(i1, buffer.data(), scratch);
    const std::size_t count = normals_in_row(i1);
    stream.fill(normals.data(), count);
    place_row(i1, amplitudes, normals.data(), field, nyquist);
    if (progress) progress(0.9 * i1 / grid_.n1);
  }
}

namespace {

// The ring of row buffers between the producer of the normals' serial part
// and the consumers that finish and place the rows: buffer row % size holds
// row `row`'s pairs once the producer has drawn them. One lock for its state,
// one condition per buffer (its row's consumer waits there) and one for the
// producer: every wake-up reaches the one thread it concerns. A failure stops
// the rows above it; the lowest failing row's exception is the one kept.
class RowRing {
 public:
  RowRing(std::size_t size, std::size_t floats, std::int32_t rows)
      : slots_(size), failed_row_(rows) {
    for (std::size_t s = 0; s < size; ++s) {
      slots_[s].pairs.resize(floats);
      slots_[s].free_for = static_cast<std::int32_t>(s);
    }
  }

  // Producer: the buffer of `row` once it is free, or null when the rows
  // have failed at or below it.
  float* wait_free(std::int32_t row) {
    Slot& slot = slot_of(row);
    std::unique_lock lock(mutex_);
    emptied_.wait(lock, [&] { return slot.free_for == row || row >= failed_row_; });
    return row >= failed_row_ ? nullptr : slot.pairs.data();
  }
  // Producer: row's pairs are drawn.
  void publish(std::int32_t row) {
    Slot& slot = slot_of(row);
    {
      const std::lock_guard lock(mutex_);
      slot.ready = row;
    }
    slot.filled.notify_one();
  }

  bool skipped(std::int32_t row) {
    const std::lock_guard lock(mutex_);
    return row >= failed_row_;
  }
  // Consumer: row's pairs once drawn, or null when the rows have failed at or
  // below it.
  float* wait_ready(std::int32_t row) {
    Slot& slot = slot_of(row);
    std::unique_lock lock(mutex_);
    slot.filled.wait(lock, [&] { return slot.ready == row || row >= failed_row_; });
    return row >= failed_row_ ? nullptr : slot.pairs.data();
  }
  // Consumer: done with row. Only a row the producer has placed gives its
  // buffer back: a skipped or failed row may share the buffer with an
  // earlier row still in flight, whose state it must not overwrite.
  void release(std::int32_t row) {
    Slot& slot = slot_of(row);
    {
      const std::lock_guard lock(mutex_);
      if (slot.ready == row) {
        slot.ready = -1;
        slot.free_for = row + static_cast<std::int32_t>(slots_.size());
      }
    }
    emptied_.notify_one();  // only the producer waits there
  }

  // Records the exception in flight for `row` and wakes everyone.
  void fail(std::int32_t row) {
    const std::lock_guard lock(mutex_);
    if (row < failed_row_) {
      failed_row_ = row;
      failure_ = std::current_exception();
    }
    for (Slot& slot : slots_) slot.filled.notify_all();
    emptied_.notify_all();
  }
  void rethrow_failure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Slot {
    std::vector<float> pairs;
    std::int32_t free_for = 0;  // the row this buffer may take next
    std::int32_t ready = -1;    // the row whose pairs it holds
    std::condition_variable filled;
  };
  Slot& slot_of(std::int32_t row) { return slots_[static_cast<std::size_t>(row) % slots_.size()]; }

  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable emptied_;
  std::int32_t failed_row_;  // rows at or above it are skipped
  std::exception_ptr failure_;
};

}  // namespace

// The caller's thread draws the normals' serial part row by row into a ring
// of buffers; the other workers take rows in order, compute their amplitudes
// meanwhile, then finish the row's normals and place the row. When the
// producer is through it takes rows as well. Every row below a failing one
// still runs, so the failure rethrown is the one the serial order meets first.
void BoxSynthesis::fill_rows_parallel(std::int32_t seed, float* field, float* nyquist,
                                      ThreadPool& pool, const ProgressCallback& progress) {
  const std::int32_t n1 = grid_.n1;
  RowRing ring(static_cast<std::size_t>(pool.size()) + 2,
               *std::max_element(visited_.begin(), visited_.end()) * 6, n1);
  std::atomic<std::int32_t> next_row{0}, rows_done{0};
  const bool buffers = !(keep_ || kept_complete_);

  auto produce = [&] {
    NormalStream stream(seed, grid_.maths);
    for (std::int32_t row = 0; row < n1; ++row) {
      float* pairs = ring.wait_free(row);
      if (pairs == nullptr) return;
      try {
        stream.fill_pairs(pairs, normals_in_row(row + 1));
        ring.publish(row);
        if (progress) progress(0.9 * rows_done.load() / n1);
      } catch (...) {
        ring.fail(row);  // a throwing progress callback, say: the consumers stop waiting
        return;
      }
    }
  };

  auto consume = [&](std::vector<Mat3>& buffer, RowScratch& scratch) {
    for (std::int32_t row; (row = next_row.fetch_add(1)) < n1; ++rows_done) {
      if (!ring.skipped(row)) {
        try {
          const Mat3* amplitudes = amplitudes_for(row + 1, buffer.data(), scratch);
          if (float* pairs = ring.wait_ready(row)) {
            NormalStream::finish_pairs(pairs, normals_in_row(row + 1), grid_.maths);
            place_row(row + 1, amplitudes, pairs, field, nyquist);
          }
        } catch (...) {
          ring.fail(row);
        }
      }
      ring.release(row);
    }
  };

  pool.on_every_worker([&](unsigned worker) {
    std::vector<Mat3> buffer(buffers ? row_slots() : 0);
    RowScratch scratch;
    if (worker == 0) produce();
    consume(buffer, scratch);
  });
  ring.rethrow_failure();
  if (progress) progress(0.9);
}

// Every worker takes rows in order and finishes the pairs drawn ahead for
// them; failures as in fill_rows_parallel (ThreadPool::for_each).
void BoxSynthesis::fill_rows_drawn(NormalsAhead& drawn, float* field, float* nyquist,
                                   ThreadPool* pool, const ProgressCallback& progress) {
  const std::int32_t n1 = grid_.n1;
  const unsigned workers = pool != nullptr ? pool->size() : 1;
  const bool buffers = !(keep_ || kept_complete_);
  std::vector<std::vector<Mat3>> buffer(workers, std::vector<Mat3>(buffers ? row_slots() : 0));
  std::vector<RowScratch> scratch(workers);
  std::atomic<std::int32_t> rows_done{0};
  auto row = [&](std::size_t item, unsigned worker) {
    const std::int32_t i1 = static_cast<std::int32_t>(item) + 1;
    const Mat3* amplitudes = amplitudes_for(i1, buffer[worker].data(), scratch[worker]);
    float* pairs = drawn.wait_row(i1 - 1);
    if (pairs == nullptr) fatal_error("the normals drawn ahead failed");
    NormalStream::finish_pairs(pairs, normals_in_row(i1), grid_.maths);
    place_row(i1, amplitudes, pairs, field, nyquist);
    const std::int32_t done = ++rows_done;
    if (worker == 0 && progress) progress(0.9 * done / n1);
  };
  if (pool != nullptr)
    pool->for_each(static_cast<std::size_t>(n1), row);
  else
    for (std::size_t item = 0; item < static_cast<std::size_t>(n1); ++item) row(item, 0);
  if (progress) progress(0.9);
}

void BoxSynthesis::draw_ahead(std::span<const std::int32_t> seeds, ThreadPool* pool) {
  auto wanted = [&](const NormalsAhead& slot) {
    return std::any_of(seeds.begin(), seeds.end(), [&](std::int32_t s) { return slot.holds(s); });
  };
  for (const std::int32_t seed : seeds) {
    if (std::any_of(ahead_.begin(), ahead_.end(), [&](const auto& slot) { return slot->holds(seed); }))
      continue;  // drawn or being drawn
    auto free = std::find_if(ahead_.begin(), ahead_.end(), [&](const auto& slot) { return !wanted(*slot); });
    if (free == ahead_.end()) {
      std::vector<std::size_t> rows;
      for (std::int32_t i1 = 1; i1 <= grid_.n1; ++i1) rows.push_back(normals_in_row(i1));
      ahead_.push_back(std::make_unique<NormalsAhead>(std::move(rows), grid_.maths));
      free = ahead_.end() - 1;
    }
    (*free)->start(seed, pool);
  }
}

void BoxSynthesis::take_draws(BoxSynthesis& other) {
  if (other.visited_ != visited_) return;
  for (auto& slot : other.ahead_) ahead_.push_back(std::move(slot));
  other.ahead_.clear();
}

std::size_t BoxSynthesis::ahead_bytes() const {
  std::size_t normals = 0;
  for (std::int32_t i1 = 1; i1 <= grid_.n1; ++i1) normals += normals_in_row(i1);
  return normals * sizeof(float);
}

bool BoxSynthesis::generate(std::int32_t seed, std::span<float> field, ThreadPool* pool,
                            const ProgressCallback& progress,
                            std::span<const std::int32_t> then) {
  if (field.size() < field_size()) fatal_error("BoxSynthesis::generate: the field is too small");
  const std::size_t plane_floats = static_cast<std::size_t>(grid_.n1) * 2 * grid_.n2;
  std::vector<float> nyquist(3 * plane_floats);
  if (keep_ && !kept_complete_) {
    kept_.resize(static_cast<std::size_t>(grid_.n1) * row_slots());
    pair_state_ = std::make_unique<std::atomic<std::uint8_t>[]>(static_cast<std::size_t>(grid_.n1));
  }

  const bool parallel = pool != nullptr && pool->size() > 1;
  NormalsAhead* drawn = nullptr;
  for (const auto& slot : ahead_)
    if (slot->holds(seed)) drawn = slot.get();
  try {
    if (drawn != nullptr)
      fill_rows_drawn(*drawn, field.data(), nyquist.data(), parallel ? pool : nullptr, progress);
    else if (parallel)
      fill_rows_parallel(seed, field.data(), nyquist.data(), *pool, progress);
    else
      fill_rows_serial(seed, field.data(), nyquist.data(), progress);
  } catch (...) {
    if (drawn != nullptr) drawn->stop();  // its rows may be finished in place: drawn no more
    throw;
  }
  if (drawn != nullptr) drawn->stop();
  if (keep_) kept_complete_ = true;
  if (!then.empty()) draw_ahead(then);

  for (int c = 0; c < 3; ++c) {
    field[c * component_] = 0.0f;
    field[c * component_ + 1] = 0.0f;
  }

  // The three components' transforms. Without a transform along x (n1 = 1)
  // the column batches write nothing, and the box is scanned instead.
  std::function<void(double)> transform_progress;
  if (progress) transform_progress = [&](double done) { progress(0.9 + 0.1 * done); };
  const bool finite = inverse_rlft3_fast(plan_, field.data(), nyquist.data(),
                                         parallel ? pool : nullptr, 3, transform_progress);
  if (grid_.n1 == 1)
    return std::all_of(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(field_size()),
                       [](float v) { return std::isfinite(v); });
  return finite;
}

}  // namespace sarvelo
