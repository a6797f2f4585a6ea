// sarvelo/sarvelo.hpp: a header-only C++20 interface over the C API of
// sarvelo/api.h. Value types for the box and the options, std::span for the
// buffer, an exception carrying the status and the argument for every
// failure, and RAII for the series. Link with sarvelo::api (pkg-config
// sarvelo-api); only the stable C ABI crosses into the library.
//
//   sarvelo::api::Box box;   // the lengths, points and parameters
//   box.points_x = 1024; ...
//   std::vector<float> field = sarvelo::api::generate(box);
//
// Thread safety and bits as in sarvelo/api.h: concurrent calls are fine, and
// equal boxes give equal bits whatever the options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sarvelo/api.h"

namespace sarvelo::api {

enum class Status : int {
  ok = SARVELO_OK,
  invalid_argument = SARVELO_INVALID_ARGUMENT,
  numerical_failure = SARVELO_NUMERICAL_FAILURE,
  out_of_memory = SARVELO_OUT_OF_MEMORY,
  cancelled = SARVELO_CANCELLED,
  unsupported = SARVELO_UNSUPPORTED,
  system_error = SARVELO_SYSTEM_ERROR,
  internal_error = SARVELO_INTERNAL_ERROR,
};

enum class Maths : int { system = SARVELO_MATHS_SYSTEM, portable = SARVELO_MATHS_PORTABLE };
enum class Extent : int { internal = SARVELO_EXTENT_INTERNAL, requested = SARVELO_EXTENT_REQUESTED };

// Every failure of the library: what() is its message, status() the code
// and argument() the argument at fault ("" when none is).
class Error : public std::runtime_error {
 public:
  Error(Status status, std::string argument, const std::string& message)
      : std::runtime_error(message), status_(status), argument_(std::move(argument)) {}
  Status status() const noexcept { return status_; }
  const std::string& argument() const noexcept { return argument_; }

 private:
  Status status_;
  std::string argument_;
};

// The box: members, units and ranges as sarvelo_box documents them.
struct Box {
  float length_x = 0.0f, length_y = 0.0f, length_z = 0.0f;  // metres
  std::int32_t points_x = 0, points_y = 0, points_z = 0;    // powers of two
  bool alias_correction = false;
  float alpha_eps = 0.0f;     // m^(4/3) s^-2, positive
  float length_scale = 0.0f;  // metres
  float shear_gamma = 0.0f;
  std::int32_t seed = 1;
};

struct Options {
  int threads = 1;  // 0: every core
  Maths maths = Maths::system;
  Extent extent = Extent::internal;
  bool cache_amplitudes = false;  // series only
  // Optional; runs on the calling thread with the fraction done. Return
  // false to cancel (the call then throws Error with Status::cancelled). An
  // exception it throws cancels the box and is rethrown from the call.
  std::function<bool(double fraction)> progress;
};

namespace detail {

inline sarvelo_box to_c(const Box& b) {
  sarvelo_box c;
  sarvelo_box_init(&c);
  c.length_x = b.length_x;
  c.length_y = b.length_y;
  c.length_z = b.length_z;
  c.points_x = b.points_x;
  c.points_y = b.points_y;
  c.points_z = b.points_z;
  c.alias_correction = b.alias_correction ? 1 : 0;
  c.alpha_eps = b.alpha_eps;
  c.length_scale = b.length_scale;
  c.shear_gamma = b.shear_gamma;
  c.seed = b.seed;
  return c;
}

// The progress function and what it threw, at a fixed address for the C
// callback's user data.
struct Progress {
  std::function<bool(double)> function;
  std::exception_ptr thrown;

  static int call(double fraction, void* user_data) noexcept {
    auto* self = static_cast<Progress*>(user_data);
    try {
      return self->function(fraction) ? 1 : 0;
    } catch (...) {
      self->thrown = std::current_exception();
      return 0;
    }
  }
};

inline sarvelo_options to_c(const Options& o, Progress* progress) {
  sarvelo_options c;
  sarvelo_options_init(&c);
  c.threads = o.threads;
  c.maths = static_cast<int>(o.maths);
  c.extent = static_cast<int>(o.extent);
  c.cache_amplitudes = o.cache_amplitudes ? 1 : 0;
  if (progress != nullptr && progress->function) {
    c.progress = &Progress::call;
    c.user_data = progress;
  }
  return c;
}

inline void check(int status, const sarvelo_error& error, Progress* progress = nullptr) {
  if (progress != nullptr && progress->thrown) std::rethrow_exception(std::exchange(progress->thrown, nullptr));
  if (status == SARVELO_OK) return;
  throw Error(static_cast<Status>(status), error.argument, error.message);
}

}  // namespace detail

// Floats the buffer needs for this box and extent; throws Error for a
// rejected box or options.
inline std::size_t field_size(const Box& box, const Options& options = {}) {
  const sarvelo_box b = detail::to_c(box);
  const sarvelo_options o = detail::to_c(options, nullptr);
  std::size_t floats = 0;
  sarvelo_error error;
  detail::check(sarvelo_field_size(&b, &o, &floats, &error), error);
  return floats;
}

// Throws Error (invalid_argument or unsupported) unless generate() would
// take the box and options.
inline void validate(const Box& box, const Options& options = {}) {
  const sarvelo_box b = detail::to_c(box);
  const sarvelo_options o = detail::to_c(options, nullptr);
  sarvelo_error error;
  detail::check(sarvelo_validate(&b, &o, &error), error);
}

// Writes the box into `field` (at least field_size() floats, layout as in
// sarvelo_generate). Throws Error for any failure (Status::out_of_memory
// included); a rejected argument leaves `field` untouched.
inline void generate(const Box& box, std::span<float> field, const Options& options = {}) {
  detail::Progress progress{options.progress, nullptr};
  const sarvelo_box b = detail::to_c(box);
  const sarvelo_options o = detail::to_c(options, &progress);
  sarvelo_error error;
  detail::check(sarvelo_generate(&b, &o, field.data(), field.size(), &error), error, &progress);
}

// The box in a new vector.
inline std::vector<float> generate(const Box& box, const Options& options = {}) {
  std::vector<float> field(field_size(box, options));
  generate(box, field, options);
  return field;
}

// Boxes for many seeds with one box's parameters (its seed is ignored);
// generate(seed, field) gives exactly generate() with that seed. One thread
// at a time per series.
class Series {
 public:
  explicit Series(const Box& box, Options options = {})
      : progress_(std::make_unique<detail::Progress>()) {
    progress_->function = std::move(options.progress);
    const sarvelo_box b = detail::to_c(box);
    const sarvelo_options o = detail::to_c(options, progress_.get());
    sarvelo_series* series = nullptr;
    sarvelo_error error;
    detail::check(sarvelo_series_create(&b, &o, &series, &error), error);
    series_.reset(series);
  }

  std::size_t field_size() const { return sarvelo_series_field_size(series_.get()); }

  void generate(std::int32_t seed, std::span<float> field) {
    sarvelo_error error;
    detail::check(sarvelo_series_generate(series_.get(), seed, field.data(), field.size(), &error),
                  error, progress_.get());
  }

  std::vector<float> generate(std::int32_t seed) {
    std::vector<float> field(field_size());
    generate(seed, field);
    return field;
  }

  // The seed after the coming generate(), drawn ahead meanwhile
  // (sarvelo_series_expect_next).
  void expect_next(std::int32_t next_seed) { sarvelo_series_expect_next(series_.get(), next_seed); }

 private:
  struct Destroy {
    void operator()(sarvelo_series* series) const noexcept { sarvelo_series_destroy(series); }
  };
  std::unique_ptr<detail::Progress> progress_;  // the C series points at it
  std::unique_ptr<sarvelo_series, Destroy> series_;
};

// A Kaimal wind field: members, units and ranges as sarvelo_kaimal documents them.
enum class VwCoherence : int { none = SARVELO_VW_COHERENCE_NONE, iec = SARVELO_VW_COHERENCE_IEC };

struct Kaimal {
  std::int32_t points_y = 0, points_z = 0;
  double dy = 0.0, dz = 0.0;    // metres
  std::int32_t time_steps = 0;  // a power of two
  double dt = 0.0;              // seconds
  double wind_speed = 0.0, sigma1 = 0.0, lambda1 = 0.0;  // m/s, m/s, m
  VwCoherence vw_coherence = VwCoherence::none;
  std::int32_t seed = 1;
};

namespace detail {

inline sarvelo_kaimal to_c(const Kaimal& k) {
  sarvelo_kaimal c;
  sarvelo_kaimal_init(&c);
  c.points_y = k.points_y;
  c.points_z = k.points_z;
  c.dy = k.dy;
  c.dz = k.dz;
  c.time_steps = k.time_steps;
  c.dt = k.dt;
  c.wind_speed = k.wind_speed;
  c.sigma1 = k.sigma1;
  c.lambda1 = k.lambda1;
  c.vw_coherence = static_cast<int>(k.vw_coherence);
  c.seed = k.seed;
  return c;
}

}  // namespace detail

// Floats a Kaimal field needs, 3 time_steps points_y points_z; throws Error
// for a rejected field.
inline std::size_t field_size(const Kaimal& field) {
  const sarvelo_kaimal k = detail::to_c(field);
  std::size_t floats = 0;
  sarvelo_error error;
  detail::check(sarvelo_kaimal_field_size(&k, &floats, &error), error);
  return floats;
}

// Writes the Kaimal field into `out` (at least field_size() floats, layout
// as in sarvelo_kaimal_generate); options' threads and maths are used.
// Throws Error for any failure.
inline void generate(const Kaimal& field, std::span<float> out, const Options& options = {}) {
  const sarvelo_kaimal k = detail::to_c(field);
  const sarvelo_options o = detail::to_c(options, nullptr);
  sarvelo_error error;
  detail::check(sarvelo_kaimal_generate(&k, &o, out.data(), out.size(), &error), error);
}

// The Kaimal field in a new vector.
inline std::vector<float> generate(const Kaimal& field, const Options& options = {}) {
  std::vector<float> out(field_size(field));
  generate(field, out, options);
  return out;
}

// The library's version, "major.minor.patch"; compare with SARVELO_VERSION_STRING.
inline std::string version() { return sarvelo_version_string(); }

}  // namespace sarvelo::api
