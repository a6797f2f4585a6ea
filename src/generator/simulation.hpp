// C++ interface to the generator, for our own tools: the same computation as
// the exported C function, with errors thrown instead of ending the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/box_geometry.hpp"
#include "common/error.hpp"
#include "numerics/maths.hpp"

namespace sarvelo {

// The twelve arguments of the C entry point but the buffer. Lengths and sizes
// are those the caller states; the generator works on a box twice as long,
// with twice as many points, along y and z.
struct SimulationParameters {
  float length_x = 0.0f, length_y = 0.0f, length_z = 0.0f;  // metres (any one unit)
  std::int32_t points_x = 0, points_y = 0, points_z = 0;    // powers of two
  bool alias_correction = false;
  float alpha_eps = 0.0f;     // spectral level alpha eps^(2/3); 0 selects the tabulated level
  float length_scale = 0.0f;  // turbulence length scale L
  float shear_gamma = 0.0f;   // shear distortion parameter Gamma
  std::int32_t seed = 0;
};

// A rejected argument; what() names the argument and its value.
class InvalidArgument : public std::invalid_argument {
 public:
  InvalidArgument(std::string argument, const std::string& message);
  // The argument of SimulationParameters (or "field"), e.g. "points_y".
  const std::string& argument() const { return argument_; }
  // The option the user sets it through, named alike in the tool (with '-'
  // for '_'), the Python package and the manifests: "points" for points_x/y/z,
  // "lengths" for length_x/y/z, "gamma" for shear_gamma, else the argument.
  const std::string& option() const { return option_; }

 private:
  std::string argument_, option_;
};

// Throws InvalidArgument for a size that is not a power of two of at least 1,
// a box of 3 n1 n2 n3 floats from 2^60 on (beyond any memory), a length or
// length_scale that is not finite and positive, an alpha_eps that is negative
// or not finite, or a shear_gamma that is not finite. Boxes beyond 2^31 floats
// are fine here: every offset is 64-bit.
void validate(const SimulationParameters& parameters);

// validate() and the exported function's own rule: its callers index the box
// with 32-bit signed offsets, so the whole box stays below 2^31 floats.
void validate_for_export(const SimulationParameters& parameters);

// The rule of every interface but the export: alpha_eps 0 selects a tabulated
// spectral level that this build does not ship (the export answers it with a
// fatal report). Throws InvalidArgument naming alpha_eps.
void require_shipped_level(float alpha_eps);

// The rule of every interface for a thread count (the tool's --threads, the C
// API's options.threads, the Python package's threads=): 0 for all the cores
// this process may use, or 1 to kMaxThreads (numerics/thread_pool.hpp), never
// more, however many are asked for. Throws InvalidArgument naming threads.
void require_thread_count(std::int64_t threads);
// Its message for a count given as `given` (a number, or text that is none).
std::string thread_count_error(const std::string& given);

// Floats the output buffer holds: 3 * points_x * (2 points_y) * (2 points_z).
std::size_t field_size(const SimulationParameters& parameters);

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
void simulate(const SimulationParameters& parameters, std::span<float> field,
              const SimulationOptions& options = {});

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
};

// Boxes for many seeds with one set of parameters (the seed in `parameters`
// is ignored). generate(seed, field) writes exactly the box of simulate()
// with that seed, whatever the options and the order of the seeds. Not for
// concurrent use: one series per thread.
class BoxSeries {
 public:
  // Throws InvalidArgument like simulate().
  explicit BoxSeries(const SimulationParameters& parameters, SeriesOptions options = {});
  BoxSeries(BoxSeries&&) noexcept;
  BoxSeries& operator=(BoxSeries&&) noexcept;
  ~BoxSeries();

  std::size_t field_size() const;
  Maths maths() const { return options_.maths; }
  // Bytes the amplitude cache holds once filled (0 without the cache).
  std::size_t cache_bytes() const;

  // Throws InvalidArgument for a short buffer and FatalError as simulate().
  void generate(std::int32_t seed, std::span<float> field);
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
};

}  // namespace sarvelo
