// C++ interface to the generator, for our own tools: the same computation as
// the exported C function, with errors thrown instead of ending the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/box_geometry.hpp"
#include "common/error.hpp"
#include "generator/parameters.hpp"
#include "numerics/maths.hpp"

namespace sarvelo {

// Bytes of a series' amplitude cache (SeriesOptions::cache_amplitudes): one
// 36-byte matrix per point of the half spectrum of the internal box,
// points_x x 2 points_y x (points_z + 1) of them.
std::size_t amplitude_cache_bytes(const SimulationParameters& parameters);

struct SimulationOptions {
  ProgressCallback progress;  // optional; runs on the calling thread
  // Worker threads for the independent work of one box; 0 means all cores
  // this process may use; at most kMaxThreads (numerics/thread_pool.hpp).
  // The bits do not depend on it. With 1 nothing but the calling thread runs.
  int threads = 1;
  // The maths library that makes the bits (numerics/maths.hpp): `system`
  // matches the export on this platform, `portable` every platform.
  Maths maths = Maths::system;
};

// Generates the box into `field` (at least field_size floats): u, v, w blocks
// of points_x x 2 points_y x 2 points_z floats, row-major, z fastest. Throws
// InvalidArgument for rejected arguments (before writing anything) and
// FatalError for an unrecoverable condition or a non-finite result. Equal
// parameters give bit-identical boxes; concurrent calls on distinct buffers
// are safe.
void simulate(const CheckedParameters& parameters, std::span<float> field,
              const SimulationOptions& options = {});

// simulate() for a box whose spectral parameters are derived from its grid
// (the IEC route's alpha_eps, say): its normal stream, which depends on the
// points, the seed and the maths alone, is drawn on a thread of its own from
// `start` (the box with any valid spectral parameters) while `derive` runs
// on the calling thread, and the box is then made with the parameters derive
// returns. Those parameters' points and seed are those of `start`, or their
// normals are drawn anew. Costs, while the box is made, 4 bytes per normal of
// the box beside the field (about the field's size once more). The same bits
// as derive() followed by simulate(); with one thread, exactly that. `derive`
// is handed options.threads; what it throws is thrown.
using DeriveParameters = std::function<CheckedParameters(int threads)>;
void simulate_derived(const CheckedParameters& start, std::span<float> field,
                      const SimulationOptions& options, const DeriveParameters& derive);

// The same box by the straightforward reference code (one wavenumber at a time
// and the plain transforms, on the calling thread): much slower, for tests
// and benchmarks that check the fast path against it. Boxes below 2^31
// floats only, as for the export.
void simulate_reference(const SimulationParameters& parameters, std::span<float> field,
                        const ProgressCallback& progress = {}, Maths maths = Maths::system);

class BoxSynthesis;
class ThreadPool;

struct SeriesOptions {
  ProgressCallback progress;  // per box; runs on the calling thread
  int threads = 1;            // as SimulationOptions::threads
  // Keeps the amplitude matrices of the first box for all later ones, so the
  // spectral model is evaluated once for the whole series. Costs
  // cache_bytes(): one 36-byte matrix per point of the half spectrum, that is
  // points_x x points_y x (points_z + 1) x 72 bytes, about 1.5 times the
  // field's own size (311 MB for 4096 x 32 x 32 points, beside a 201 MB
  // field). Off: every box evaluates the model anew.
  bool cache_amplitudes = false;
  Maths maths = Maths::system;  // as SimulationOptions::maths
  // With more than one thread: while a box is transformed and written, the
  // normal streams of up to this many boxes to come (those the caller names:
  // generate_all, expect_next) are drawn, each on a thread of its own, so
  // that boxes follow each other past the stream's serial chain. Costs, for
  // each box drawn ahead, 4 bytes per normal of the box, about the field's
  // size once more (51 MB for 1024 x 32 x 32 points), counted in
  // ahead_bytes() from the first expect_next on. 0: none.
  int draw_ahead = 2;
};

// Boxes for many seeds with one set of parameters (the seed in `parameters`
// is ignored). generate(seed, field) writes exactly the box of simulate()
// with that seed, whatever the options and the order of the seeds. Not for
// concurrent use: one series per thread.
class BoxSeries {
 public:
  // Throws InvalidArgument like simulate().
  explicit BoxSeries(const CheckedParameters& parameters, SeriesOptions options = {});
  BoxSeries(BoxSeries&&) noexcept;
  BoxSeries& operator=(BoxSeries&&) noexcept;
  ~BoxSeries();

  std::size_t field_size() const;
  Maths maths() const { return options_.maths; }
  // Bytes the amplitude cache holds once filled (0 without the cache).
  std::size_t cache_bytes() const;
  // Bytes of the normals drawn ahead, from the first expect_next on (0
  // before, and without drawing ahead).
  std::size_t ahead_bytes() const;

  // Throws InvalidArgument for a short buffer and FatalError as simulate().
  void generate(std::int32_t seed, std::span<float> field);
  // Names the seed of a box to come: the first call names the one after the
  // coming generate(), a second the one after that, and so on; each
  // generate() takes one name off. The coming generate() then draws their
  // normals (as many as SeriesOptions::draw_ahead) while it transforms its
  // own box and the caller writes it. Only a hint: any seed may still come,
  // and the bits never depend on it.
  void expect_next(std::int32_t seed);
  // generate() for each seed in turn, handing each box to `sink` before the
  // next overwrites the buffer.
  void generate_all(std::span<const std::int32_t> seeds,
                    const std::function<void(std::int32_t seed, std::span<const float> box)>& sink);

 private:
  SimulationParameters parameters_;
  SeriesOptions options_;
  std::unique_ptr<BoxSynthesis> synthesis_;
  std::unique_ptr<ThreadPool> pool_;
  std::vector<float> buffer_;  // generate_all's box
  std::deque<std::int32_t> expected_;  // expect_next's, the boxes after the coming one

  bool draws_ahead() const;
};

}  // namespace sarvelo
