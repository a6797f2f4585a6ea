// The C++ interface: the hand-over to synthesis (the fast path, or the
// reference code for checks) of a checked box.
#include "generator/simulation.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "common/number_text.hpp"
#include "generator/generator_box.hpp"
#include "numerics/thread_pool.hpp"
#include "synthesis/fast_synthesis.hpp"
#include "synthesis/synthesize_field.hpp"

namespace sarvelo {

// Runs a box of stated parameters through synthesis and turns its failures into errors. The paths
// share the same steps: check that the buffer holds the box, let generator_box() turn the stated
// parameters into those of the internal box, and synthesize into the caller's span. The fast paths
// build a BoxSynthesis and treat a false return from its generate() as a non-finite box, while the
// reference path scans the finished field itself. A BoxSeries keeps one synthesis and one pool
// across seeds, and its queue of expected seeds decides which normals are drawn early.
std::size_t amplitude_cache_bytes(const SimulationParameters& p) {
  return static_cast<std::size_t>(p.points_x) * (2 * static_cast<std::size_t>(p.points_y)) *
         (static_cast<std::size_t>(p.points_z) + 1) * sizeof(Mat3);
}

namespace {

// The inputs that can drive the model out of range, for the fatal message; the seed and
// alias_correction are not listed.
std::string describe(const SimulationParameters& p) {
  return "length_x = " + number_text(p.length_x) + ", length_y = " + number_text(p.length_y) +
         ", length_z = " + number_text(p.length_z) + ", points = " + number_text(p.points_x) + " x " +
         number_text(p.points_y) + " x " + number_text(p.points_z) +
         ", alpha_eps = " + number_text(p.alpha_eps) + ", length_scale = " + number_text(p.length_scale) +
         ", shear_gamma = " + number_text(p.shear_gamma);
}

void check_buffer(const SimulationParameters& p, std::span<float> field) {
  const std::size_t size = field_size(p);
  // A longer buffer is accepted, and only a short one is refused: 4 x 4 x 4 points need 3 * 4 * 8
  // * 8 = 768 floats.
  if (field.size() < size)
    throw InvalidArgument("field", "field must hold " + number_text(size) + " floats, got " +
                                       number_text(field.size()));
}

// The seed is no part of a synthesis but goes to generate() with each box, which lets a BoxSeries
// reuse one synthesis for many seeds.
std::unique_ptr<BoxSynthesis> synthesis_for(const SimulationParameters& p, Maths maths) {
  const GeneratorBox box = generator_box(p);
  return std::make_unique<BoxSynthesis>(box.n1, box.n2, box.n3, box.lengths, p.alpha_eps,
                                        p.length_scale, p.shear_gamma, box.limits,
                                        /*use_stretch=*/false, p.alias_correction, maths);
}

// Null stands for a single thread: callers pass it on as it is, and simulate_derived() and
// draws_ahead() read it as nothing to overlap with.
std::unique_ptr<ThreadPool> pool_for(int threads) {
  const unsigned count = resolve_thread_count(threads);
  return count > 1 ? std::make_unique<ThreadPool>(count) : nullptr;
}

// Extreme lengths or scales can overflow a step of the model; such a box is
// an error, not a result.
[[noreturn]] void report_non_finite(const SimulationParameters& p) {
  fatal_error("the generated box holds non-finite values (" + describe(p) + ")");
}

// Looks at the box's own floats, not at what a longer buffer holds after them, and ends at the
// first NaN or infinity.
void check_finite(const SimulationParameters& p, std::span<const float> field) {
  const std::size_t size = field_size(p);
  for (std::size_t i = 0; i < size; ++i)
    if (!std::isfinite(field[i])) report_non_finite(p);
}

}  // namespace

void simulate(const CheckedParameters& checked, std::span<float> field,
              const SimulationOptions& options) {
  const SimulationParameters& p = checked;
  check_buffer(p, field);
  const std::unique_ptr<BoxSynthesis> synthesis = synthesis_for(p, options.maths);
  const std::unique_ptr<ThreadPool> pool = pool_for(options.threads);
  if (!synthesis->generate(generator_box(p).seed, field, pool.get(), options.progress))
    report_non_finite(p);
}

void simulate_derived(const CheckedParameters& start, std::span<float> field,
                      const SimulationOptions& options, const DeriveParameters& derive) {
  // Declared before both syntheses, so that it is destroyed after them, also when derive() throws.
  const std::unique_ptr<ThreadPool> pool = pool_for(options.threads);
  if (pool == nullptr) {
    // Without a second thread there is nothing to draw beside derive(), so it runs to its end
    // first and simulate() does the rest, its buffer check included.
    simulate(derive(options.threads), field, options);
    return;
  }
  check_buffer(start, field);
  // The normals are drawn by a synthesis of the same grid; the box's takes them over.
  const std::unique_ptr<BoxSynthesis> early = synthesis_for(start, options.maths);
  // The draws are keyed by the generator's seed, as in the generate() call below, not by the seed
  // the caller stated.
  const std::int32_t early_seed = generator_box(start).seed;
  early->draw_ahead(std::span(&early_seed, 1), pool.get());
  const CheckedParameters derived = derive(options.threads);
  const SimulationParameters& p = derived;
  // Checked again because derive() may return other points than those of `start`, and so a larger
  // box.
  check_buffer(p, field);
  const std::unique_ptr<BoxSynthesis> synthesis = synthesis_for(p, options.maths);
  // Has to come before generate(), which would otherwise have no early normals to use.
  synthesis->take_draws(*early);
  if (!synthesis->generate(generator_box(p).seed, field, pool.get(), options.progress))
    report_non_finite(p);
}

void simulate_reference(const SimulationParameters& p, std::span<float> field,
                        const ProgressCallback& progress, Maths maths) {
  validate_exported_call(p);  // the plain transforms count in 32 bits
  check_buffer(p, field);
  const GeneratorBox box = generator_box(p);
  const std::int32_t n1 = box.n1, n2 = box.n2, n3 = box.n3;
  // Widened before multiplying, so the offsets are pointer-sized: 1024 x 32 x 32 stated points
  // give 1024 * 64 * 64 = 4194304 floats per component, with v starting there and w at 8388608.
  const std::ptrdiff_t component = std::ptrdiff_t{n1} * n2 * n3;
  const std::array<Tensor3View, 3> views{
      tensor3_view(1, n1, 1, n2, 1, n3, field.data()),
      tensor3_view(1, n1, 1, n2, 1, n3, field.data() + component),
      tensor3_view(1, n1, 1, n2, 1, n3, field.data() + 2 * component)};
  synthesize_field(views, n1, n2, n3, box.lengths, p.alpha_eps, p.length_scale, p.shear_gamma,
                   box.seed, box.limits, /*use_stretch=*/false, p.alias_correction, maths,
                   progress);
  // The check above leaves out the model's range, so a box that overflows single precision can get
  // this far and is caught here.
  check_finite(p, field);
}

BoxSeries::BoxSeries(const CheckedParameters& parameters, SeriesOptions options)
    : parameters_(parameters), options_(std::move(options)) {
  synthesis_ = synthesis_for(parameters_, options_.maths);
  synthesis_->keep_amplitudes(options_.cache_amplitudes);
  pool_ = pool_for(options_.threads);
}

// Defaulted here and not in the header, where BoxSynthesis and ThreadPool are only declared:
// destroying a unique_ptr's object needs the complete type.
BoxSeries::BoxSeries(BoxSeries&&) noexcept = default;
BoxSeries& BoxSeries::operator=(BoxSeries&&) noexcept = default;
BoxSeries::~BoxSeries() = default;

// Qualified because the member's name hides the free function.
std::size_t BoxSeries::field_size() const { return sarvelo::field_size(parameters_); }

bool BoxSeries::draws_ahead() const { return options_.draw_ahead > 0 && pool_ != nullptr; }

std::size_t BoxSeries::cache_bytes() const {
  return options_.cache_amplitudes ? amplitude_cache_bytes(parameters_) : 0;
}

// Counts the larger of what the next generate() will ask for and what the synthesis already holds.
// With draw_ahead = 2 and five seeds named, that is at least two boxes.
std::size_t BoxSeries::ahead_bytes() const {
  if (!draws_ahead()) return 0;
  const std::size_t wanted = std::min(expected_.size(), static_cast<std::size_t>(options_.draw_ahead));
  return std::max(wanted, synthesis_->ahead_boxes()) * synthesis_->ahead_bytes();
}

void BoxSeries::expect_next(std::int32_t seed) { expected_.push_back(seed); }

void BoxSeries::generate(std::int32_t seed, std::span<float> field) {
  SimulationParameters p = parameters_;
  p.seed = seed;
  // Throws before the queue is touched, so a refused buffer costs no expected seed.
  check_buffer(p, field);
  // The generator's seeds of the boxes to draw ahead.
  std::vector<std::int32_t> then;
  // Reads the names without removing them, so a box can be asked for in several calls before its
  // turn. With draw_ahead = 2 and 8, 9, 10 expected, generate(7) passes on the seeds of 8 and 9
  // and leaves 9, 10 in the queue.
  if (draws_ahead())
    for (std::size_t i = 0; i < expected_.size() && then.size() < static_cast<std::size_t>(options_.draw_ahead); ++i) {
      SimulationParameters q = parameters_;
      q.seed = expected_[i];
      then.push_back(generator_box(q).seed);
    }
  // The front named the box after this one, which is now the coming box, so the name goes whether
  // or not the caller then asks for that seed. Popping before `then` is filled would skip that
  // box.
  if (!expected_.empty()) expected_.pop_front();
  if (!synthesis_->generate(generator_box(p).seed, field, pool_.get(), options_.progress, then))
    report_non_finite(p);
}

void BoxSeries::generate_all(
    std::span<const std::int32_t> seeds,
    const std::function<void(std::int32_t seed, std::span<const float> box)>& sink) {
  buffer_.resize(field_size());
  // Names left from earlier expect_next() calls would shift the queue against `seeds`.
  expected_.clear();
  // Starts at 1 because the first seed is the coming box itself; with no seeds neither loop runs.
  for (std::size_t i = 1; i < seeds.size(); ++i) expect_next(seeds[i]);
  for (const std::int32_t seed : seeds) {
    generate(seed, buffer_);
    sink(seed, buffer_);
  }
}

}  // namespace sarvelo
