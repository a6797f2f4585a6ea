// The box of synthesize_field, bit for bit, in a fraction of its time and on
// any number of threads.
//
// synthesize_field is the reference: one wavenumber at a time in storage
// order, then rlft3 per component. Here the same work is split into rows (one
// index i1 along x): a row's amplitude matrices come from amplitude_row, its
// normals from a NormalStream produced ahead, and its coefficients are placed
// exactly as synthesize_field places them; the transforms are the plane-pair
// and column-batch items of the fast inverse transform. Rows are independent
// except for the normals, which one producer draws in storage order, so the
// bits do not depend on the number of threads or on their timing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "numerics/fft_lines.hpp"
#include "spectral/amplitude_rows.hpp"
#include "synthesis/normals_ahead.hpp"
#include "synthesis/synthesize_field.hpp"

namespace sarvelo {

class ThreadPool;

// One box size and parameter set, ready to generate boxes for any seed.
class BoxSynthesis {
 public:
  // The arguments of synthesize_field but the views and the seed.
  BoxSynthesis(std::int32_t n1, std::int32_t n2, std::int32_t n3, BoxLengths lengths,
               float alpha_eps, float length_scale, float shear_gamma,
               const std::array<float, 3>& limits, bool use_stretch, bool alias_correction,
               Maths maths);

  // Keeps every amplitude matrix after the first box, so later boxes skip
  // the spectral model: n1 x n2 x (n3/2 + 1) matrices of 36 bytes, about 1.5
  // times the field's size. Off by default.
  void keep_amplitudes(bool keep);

  // Floats of the field: 3 n1 n2 n3.
  std::size_t field_size() const { return 3 * component_; }

  // Writes into `field` the box synthesize_field writes for `seed` (its u, v, w
  // blocks of n1 n2 n3 floats). `pool` spreads the work (may be null: the
  // calling thread alone); `progress` runs on the calling thread. Once the
  // rows are placed, the serial part of the normals of the seeds `then`
  // (the boxes to come, in order) is drawn ahead, each on a thread of its
  // own (draw_ahead), while this box is transformed and the caller writes it.
  // Returns whether every float of the box is finite.
  bool generate(std::int32_t seed, std::span<float> field, ThreadPool* pool = nullptr,
                const ProgressCallback& progress = {},
                std::span<const std::int32_t> then = {});

  // Draws the serial part of the normal streams of `seeds` from now on, each
  // on a thread of its own into storage for the whole box (ahead_bytes()
  // each, taken when first needed and kept), for the generate() of each;
  // draws of other seeds are dropped. The bits are those of a box drawn in
  // place. `pool` (may be null) touches the storage's pages when it is first
  // taken.
  void draw_ahead(std::span<const std::int32_t> seeds, ThreadPool* pool = nullptr);
  // 4 bytes per normal of the box, about the field's own size: the storage
  // of one box drawn ahead.
  std::size_t ahead_bytes() const;
  // Boxes whose storage is kept for drawing ahead.
  std::size_t ahead_boxes() const { return ahead_.size(); }
  // Takes over the draws ahead of `other`, a synthesis of the same grid whose
  // spectral parameters may differ (the normals do not depend on them): for
  // a caller that starts a box's normals before its parameters are known.
  // Nothing is taken from a synthesis of another grid.
  void take_draws(BoxSynthesis& other);

  // Stage by stage, for benchmarks and tests: the amplitudes of row i1
  // (1-based) into out (row_slots() matrices), and the coefficient placement
  // of that row from amplitudes and its normals (6 per visited point).
  std::size_t row_slots() const { return sarvelo::row_slots(grid_); }
  std::size_t normals_in_row(std::int32_t i1) const { return 6 * visited_[i1 - 1]; }
  void row_amplitudes(std::int32_t i1, Mat3* out, RowScratch& scratch) const;
  void place_row(std::int32_t i1, const Mat3* amplitudes, const float* normals, float* field,
                 float* nyquist) const;

 private:
  void fill_rows_serial(std::int32_t seed, float* field, float* nyquist,
                        const ProgressCallback& progress);
  void fill_rows_parallel(std::int32_t seed, float* field, float* nyquist, ThreadPool& pool,
                          const ProgressCallback& progress);
  // The same from pairs drawn ahead.
  void fill_rows_drawn(NormalsAhead& drawn, float* field, float* nyquist, ThreadPool* pool,
                       const ProgressCallback& progress);
  const Mat3* amplitudes_for(std::int32_t i1, Mat3* buffer, RowScratch& scratch);

  AmplitudeGrid grid_;
  InverseRealPlan plan_;
  float scale_;
  std::size_t component_;
  std::vector<std::size_t> visited_;  // visited points of each row
  bool keep_ = false;
  bool kept_complete_ = false;
  std::vector<Mat3> kept_;  // n1 x row_slots() when kept
  // While kept_ fills: the state of each row pair, by its lower row.
  static constexpr std::uint8_t kPairPending = 0, kPairRunning = 1, kPairDone = 2, kPairFailed = 3;
  std::unique_ptr<std::atomic<std::uint8_t>[]> pair_state_;
  std::vector<std::unique_ptr<NormalsAhead>> ahead_;  // from the first draw_ahead
};

}  // namespace sarvelo
