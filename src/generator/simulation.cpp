// The C++ interface: argument checks, the internal box, and the hand-over to
// synthesis (the fast path, or the reference code for checks).
#include "generator/simulation.hpp"
#include "generator/generator_box.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "common/number_text.hpp"
#include "numerics/thread_pool.hpp"
#include "synthesis/fast_synthesis.hpp"
#include "synthesis/synthesize_field.hpp"

namespace sarvelo {
namespace {

void check_points(const char* name, std::int32_t points) {
  if (points < 1)
    throw InvalidArgument(name, std::string(name) + " must be at least 1, got " + number_text(points));
  if ((points & (points - 1)) != 0)
    throw InvalidArgument(name,
                          std::string(name) + " must be a power of two, got " + number_text(points));
}

void check_positive(const char* name, float value) {
  if (!(std::isfinite(value) && value > 0.0f))
    throw InvalidArgument(name,
                          std::string(name) + " must be finite and positive, got " + number_text(value));
}

// The lateral lengths are doubled in float; the doubled value must stay finite.
void check_doubled_length(const char* name, float value) {
  check_positive(name, value);
  if (!std::isfinite(value * 2.0f))
    throw InvalidArgument(name, std::string(name) + " must be at most " +
                                    number_text(std::numeric_limits<float>::max() / 2.0f) +
                                    " (the box is twice as wide), got " + number_text(value));
}

std::string describe(const SimulationParameters& p) {
  return "length_x = " + number_text(p.length_x) + ", length_y = " + number_text(p.length_y) +
         ", length_z = " + number_text(p.length_z) + ", points = " + number_text(p.points_x) + " x " +
         number_text(p.points_y) + " x " + number_text(p.points_z) +
         ", alpha_eps = " + number_text(p.alpha_eps) + ", length_scale = " + number_text(p.length_scale) +
         ", shear_gamma = " + number_text(p.shear_gamma);
}

std::string option_of(const std::string& argument) {
  if (argument.starts_with("points_")) return "points";
  if (argument.starts_with("length_") && argument != "length_scale") return "lengths";
  if (argument == "shear_gamma") return "gamma";
  return argument;
}

double box_floats(const SimulationParameters& p) {
  return 3.0 * p.points_x * (2.0 * p.points_y) * (2.0 * p.points_z);
}

std::string size_description(const SimulationParameters& p) {
  return number_text(box_floats(p)) + " for points " + number_text(p.points_x) + " x " +
         number_text(p.points_y) + " x " + number_text(p.points_z);
}

}  // namespace


InvalidArgument::InvalidArgument(std::string argument, const std::string& message)
    : std::invalid_argument(message), argument_(std::move(argument)),
      option_(option_of(argument_)) {}

namespace {

// The checks of validate, with the largest number of floats a box may hold.
void validate_below(const SimulationParameters& p, double floats_limit, const char* limit_text) {
  check_positive("length_x", p.length_x);
  check_doubled_length("length_y", p.length_y);
  check_doubled_length("length_z", p.length_z);
  check_points("points_x", p.points_x);
  check_points("points_y", p.points_y);
  check_points("points_z", p.points_z);
  // Sizes up to 2^30 make the product reach 3 x 2^92, beyond 64-bit
  // integers; in double it is exact, since every factor is 3 or a power of two.
  if (box_floats(p) >= floats_limit)
    throw InvalidArgument("points_x", std::string("3 x points_x x 2 points_y x 2 points_z must stay below ") +
                                          limit_text + " floats, got " + size_description(p));
  if (!(std::isfinite(p.alpha_eps) && p.alpha_eps >= 0.0f))
    throw InvalidArgument("alpha_eps", "alpha_eps must be finite and not negative, got " +
                                           number_text(p.alpha_eps));
  check_positive("length_scale", p.length_scale);
  if (!std::isfinite(p.shear_gamma))
    throw InvalidArgument("shear_gamma", "shear_gamma must be finite, got " + number_text(p.shear_gamma));
}

}  // namespace

// Offsets into the buffer are 64-bit; the bytes of the box stay addressable.
void validate(const SimulationParameters& p) { validate_below(p, 0x1p60, "2^60"); }

// The export's callers index the box with 32-bit signed offsets.
void validate_for_export(const SimulationParameters& p) { validate_below(p, 0x1p31, "2^31"); }

void require_shipped_level(float alpha_eps) {
  if (alpha_eps == 0.0f)
    throw InvalidArgument("alpha_eps",
                          "alpha_eps must be positive: 0 selects the tabulated spectral level, "
                          "which this build does not ship");
}

std::string thread_count_error(const std::string& given) {
  return "threads must be 0 (all cores) or 1 to " + number_text(kMaxThreads) + ", got " + given;
}

void require_thread_count(std::int64_t threads) {
  if (threads < 0 || threads > std::int64_t{kMaxThreads})
    throw InvalidArgument("threads", thread_count_error(number_text(threads)));
}

std::size_t field_size(const SimulationParameters& p) {
  return std::size_t{3} * static_cast<std::size_t>(p.points_x) *
         (2 * static_cast<std::size_t>(p.points_y)) * (2 * static_cast<std::size_t>(p.points_z));
}

std::size_t amplitude_cache_bytes(const SimulationParameters& p) {
  return static_cast<std::size_t>(p.points_x) * (2 * static_cast<std::size_t>(p.points_y)) *
         (static_cast<std::size_t>(p.points_z) + 1) * sizeof(Mat3);
}

GeneratorBox generator_box(const SimulationParameters& p) {
  const InternalBox internal = internal_box({p.points_x, p.points_y, p.points_z},
                                            {p.length_x, p.length_y, p.length_z});
  GeneratorBox box{};
  box.lengths = internal.lengths;
  box.seed = p.seed > 0 ? -p.seed : p.seed;
  box.n1 = internal.points[0];
  box.n2 = internal.points[1];
  box.n3 = internal.points[2];
  box.limits = near_origin_limits({box.lengths.L1, box.lengths.L2, box.lengths.L3}, p.length_scale);
  return box;
}

namespace {

void check_buffer(const SimulationParameters& p, std::span<float> field) {
  const std::size_t size = field_size(p);
  if (field.size() < size)
    throw InvalidArgument("field", "field must hold " + number_text(size) + " floats, got " +
                                       number_text(field.size()));
}

std::unique_ptr<BoxSynthesis> synthesis_for(const SimulationParameters& p, Maths maths) {
  const GeneratorBox box = generator_box(p);
  return std::make_unique<BoxSynthesis>(box.n1, box.n2, box.n3, box.lengths, p.alpha_eps,
                                        p.length_scale, p.shear_gamma, box.limits,
                                        /*use_stretch=*/false, p.alias_correction, maths);
}

std::unique_ptr<ThreadPool> pool_for(int threads) {
  const unsigned count = resolve_thread_count(threads);
  return count > 1 ? std::make_unique<ThreadPool>(count) : nullptr;
}

// Extreme lengths or scales can overflow a step of the model; such a box is
// an error, not a result.
[[noreturn]] void report_non_finite(const SimulationParameters& p) {
  fatal_error("the generated box holds non-finite values (" + describe(p) + ")");
}

void check_finite(const SimulationParameters& p, std::span<const float> field) {
  const std::size_t size = field_size(p);
  for (std::size_t i = 0; i < size; ++i)
    if (!std::isfinite(field[i])) report_non_finite(p);
}

}  // namespace

void simulate(const SimulationParameters& p, std::span<float> field,
              const SimulationOptions& options) {
  validate(p);
  check_buffer(p, field);
  const std::unique_ptr<BoxSynthesis> synthesis = synthesis_for(p, options.maths);
  const std::unique_ptr<ThreadPool> pool = pool_for(options.threads);
  if (!synthesis->generate(generator_box(p).seed, field, pool.get(), options.progress))
    report_non_finite(p);
}

void simulate_reference(const SimulationParameters& p, std::span<float> field,
                        const ProgressCallback& progress, Maths maths) {
  validate_for_export(p);  // the plain transforms count in 32 bits
  check_buffer(p, field);
  const GeneratorBox box = generator_box(p);
  const std::int32_t n1 = box.n1, n2 = box.n2, n3 = box.n3;
  const std::ptrdiff_t component = std::ptrdiff_t{n1} * n2 * n3;
  const std::array<Tensor3View, 3> views{
      tensor3_view(1, n1, 1, n2, 1, n3, field.data()),
      tensor3_view(1, n1, 1, n2, 1, n3, field.data() + component),
      tensor3_view(1, n1, 1, n2, 1, n3, field.data() + 2 * component)};
  synthesize_field(views, n1, n2, n3, box.lengths, p.alpha_eps, p.length_scale, p.shear_gamma,
                   box.seed, box.limits, /*use_stretch=*/false, p.alias_correction, maths,
                   progress);
  check_finite(p, field);
}

BoxSeries::BoxSeries(const SimulationParameters& parameters, SeriesOptions options)
    : parameters_(parameters), options_(std::move(options)) {
  validate(parameters_);
  synthesis_ = synthesis_for(parameters_, options_.maths);
  synthesis_->keep_amplitudes(options_.cache_amplitudes);
  pool_ = pool_for(options_.threads);
}

BoxSeries::BoxSeries(BoxSeries&&) noexcept = default;
BoxSeries& BoxSeries::operator=(BoxSeries&&) noexcept = default;
BoxSeries::~BoxSeries() = default;

std::size_t BoxSeries::field_size() const { return sarvelo::field_size(parameters_); }

std::size_t BoxSeries::cache_bytes() const {
  return options_.cache_amplitudes ? amplitude_cache_bytes(parameters_) : 0;
}

void BoxSeries::generate(std::int32_t seed, std::span<float> field) {
  SimulationParameters p = parameters_;
  p.seed = seed;
  check_buffer(p, field);
  if (!synthesis_->generate(generator_box(p).seed, field, pool_.get(), options_.progress))
    report_non_finite(p);
}

void BoxSeries::generate_all(
    std::span<const std::int32_t> seeds,
    const std::function<void(std::int32_t seed, std::span<const float> box)>& sink) {
  buffer_.resize(field_size());
  for (const std::int32_t seed : seeds) {
    generate(seed, buffer_);
    sink(seed, buffer_);
  }
}

}  // namespace sarvelo
