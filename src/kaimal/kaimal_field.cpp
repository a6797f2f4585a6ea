// Kaimal wind fields: the amplitudes frequency by frequency, then the series
// point by point.
#include "kaimal/kaimal_field.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/error.hpp"
#include "common/number_text.hpp"
#include "kaimal/draws.hpp"
#include "numerics/fft_lines.hpp"
#include "numerics/thread_pool.hpp"

namespace sarvelo::kaimal {

namespace {

constexpr std::size_t kSeriesBatch = 8;  // points per time-transform item

struct FieldContext {
  const KaimalInputs& in;
  ComponentScales scales;
  LateralGrid grid;
  std::size_t points;  // of the grid
  std::array<float*, 3> components;  // time_steps x points each; null: not made
  double df;

  float* row(int component, std::size_t r) const { return components[component] + r * points; }
};

struct FrequencyOutcome {
  EmbeddingSize size;
  bool cut_off = false;
  double dropped = 0.0;
};

// One thread's work space: the embeddings it has met, and buffers.
struct ThreadWork {
  std::vector<std::unique_ptr<EmbeddingGeometry>> geometries;
  EmbeddingScratch embedding;
  std::vector<double> root_a, root_b, normals, work;

  const EmbeddingGeometry& geometry(const FieldContext& c, EmbeddingSize size) {
    for (const auto& g : geometries)
      if (g->size == size) return *g;
    geometries.push_back(
        std::make_unique<EmbeddingGeometry>(make_embedding_geometry(c.grid, size, c.in.maths)));
    return *geometries.back();
  }
};

// A grid too fine for the coherence at frequency m: its cut-off embedding
// would exceed kMaxEmbeddingPoints.
[[noreturn]] void refuse_embedding(const KaimalInputs& in, std::int32_t m, EmbeddingSize size) {
  throw InvalidInput(in.points_y > 1 ? "dy" : "dz",
                     "the coherence at " + number_text(frequency(in, m)) +
                         " Hz needs a periodic grid of " + number_text(size.my) + " x " +
                         number_text(size.mz) + " points, more than " +
                         number_text(kMaxEmbeddingPoints) + ": dy and dz (" + number_text(in.dy) +
                         ", " + number_text(in.dz) + " m) are too fine for it");
}

template <class M>
double amplitude_scale(const FieldContext& c, int component, std::int32_t m) {
  return std::sqrt(kaimal_spectrum<M>(c.scales.sigma[component], c.scales.length[component],
                                      c.in.wind_speed, frequency(c.in, m)) * c.df);
}

// The amplitudes of a coherent component at frequency m: normals weighted by
// `root` (sqrt of eigenvalue / points, mz x my), transformed, the grid's
// window scaled into rows 2m and 2m + 1.
template <class M>
void draw_coherent(const FieldContext& c, const EmbeddingGeometry& g, const double* root,
                   int component, std::int32_t m, ThreadWork& w) {
  const std::size_t n = g.size.points();
  EmbeddingScratch& s = w.embedding;
  w.normals.resize(2 * n);
  w.work.resize(2 * n);
  NormalDraws(c.in.seed, component, std::uint32_t(m)).fill<M>(w.normals.data(), 2 * n, w.work.data());
  for (std::size_t i = 0; i < n; ++i) {
    s.re[i] = root[i] * w.normals[2 * i];
    s.im[i] = root[i] * w.normals[2 * i + 1];
  }
  // Only z = 0 .. points_z - 1 of the periodic grid is written, so the
  // transform along y is made for those alone.
  const std::size_t nz = std::size_t(c.in.points_z);
  fft_2d_transposed(s.re.data(), s.im.data(), g.along_z, g.along_y, nz, s.out_re.data(),
                    s.out_im.data());
  const double scale = amplitude_scale<M>(c, component, m);
  float* real = c.row(component, 2 * std::size_t(m));
  float* imag = c.row(component, 2 * std::size_t(m) + 1);
  for (std::size_t i = 0; i < c.points; ++i) {  // rows y = 0 .. points_y - 1 of points_z each
    real[i] = static_cast<float>(scale * s.out_re[i]);
    imag[i] = static_cast<float>(scale * s.out_im[i]);
  }
}

// The amplitudes of a component without coherence: two normals per point.
template <class M>
void draw_independent(const FieldContext& c, int component, std::int32_t m, ThreadWork& w) {
  w.normals.resize(2 * c.points);
  w.work.resize(2 * c.points);
  NormalDraws(c.in.seed, component, std::uint32_t(m)).fill<M>(w.normals.data(), 2 * c.points, w.work.data());
  const double scale = amplitude_scale<M>(c, component, m);
  float* real = c.row(component, 2 * std::size_t(m));
  float* imag = c.row(component, 2 * std::size_t(m) + 1);
  for (std::size_t p = 0; p < c.points; ++p) {
    real[p] = static_cast<float>(scale * w.normals[2 * p]);
    imag[p] = static_cast<float>(scale * w.normals[2 * p + 1]);
  }
}

bool embeddable(const double* eigenvalues, std::size_t count) {
  return smallest_relative_eigenvalue(eigenvalues, count) >= -kNegligibleEigenvalue;
}

// Frequencies 2 pair + 1 and 2 pair + 2 (if below time_steps / 2): their
// eigenvalues with one transform, on the plain minimal embedding or, if
// either has a negative eigenvalue beyond the negligible bound there, on the
// cut-off embedding of the longer coherence for both.
template <class M>
void fill_frequency_pair(const FieldContext& c, std::size_t pair, ThreadWork& w,
                         FrequencyOutcome* outcomes) {
  const std::int32_t ma = std::int32_t(2 * pair + 1), mb = ma + 1;
  const bool has_b = mb < c.in.time_steps / 2;
  const double lc = c.scales.coherence_length, v = c.in.wind_speed;
  const bool coherent_vw = c.in.vw_coherence == VwCoherence::iec;
  if (!c.components[0] && !coherent_vw) {
    for (const std::int32_t m : {ma, mb})
      for (int k = 1; k < 3; ++k)
        if (c.components[k] && (m == ma || has_b)) draw_independent<M>(c, k, m, w);
    return;
  }
  EmbeddedCovariance a{coherence_decay(frequency(c.in, ma), v, lc), 0.0};
  EmbeddedCovariance b{has_b ? coherence_decay(frequency(c.in, mb), v, lc) : 0.0, 0.0};
  const EmbeddingGeometry* g = &w.geometry(c, minimal_embedding(c.grid));
  embedding_eigenvalues<M>(*g, a, b, w.embedding);
  bool cut_off = false;
  if (!embeddable(w.embedding.out_re.data(), g->size.points()) ||
      (has_b && !embeddable(w.embedding.out_im.data(), g->size.points()))) {
    cut_off = true;
    const double diameter = grid_diameter(c.grid);
    a.radius = cutoff_radius(a.kappa, diameter);
    if (has_b) b.radius = cutoff_radius(b.kappa, diameter);
    const EmbeddingSize size = cutoff_embedding(c.grid, std::max(a.radius, b.radius));
    if (size.points() > kMaxEmbeddingPoints) refuse_embedding(c.in, ma, size);
    g = &w.geometry(c, size);
    embedding_eigenvalues<M>(*g, a, b, w.embedding);
    if (!embeddable(w.embedding.out_re.data(), g->size.points()) ||
        (has_b && !embeddable(w.embedding.out_im.data(), g->size.points())))
      fatal_error("Kaimal field: the cut-off embedding of the coherence at " +
                  number_text(frequency(c.in, ma)) + " Hz has a negative eigenvalue");
  }
  const std::size_t n = g->size.points();
  outcomes[ma] = {g->size, cut_off, drop_negative_eigenvalues(w.embedding.out_re.data(), n)};
  if (has_b) outcomes[mb] = {g->size, cut_off, drop_negative_eigenvalues(w.embedding.out_im.data(), n)};
  w.root_a.resize(n);
  w.root_b.resize(n);
  const double inverse_points = 1.0 / double(n);  // a power of two: exact
  for (std::size_t i = 0; i < n; ++i) {
    w.root_a[i] = std::sqrt(w.embedding.out_re[i] * inverse_points);
    w.root_b[i] = std::sqrt(std::max(w.embedding.out_im[i], 0.0) * inverse_points);
  }
  for (const std::int32_t m : {ma, mb}) {
    if (m == mb && !has_b) break;
    const double* root = m == ma ? w.root_a.data() : w.root_b.data();
    if (c.components[0]) draw_coherent<M>(c, *g, root, 0, m, w);
    for (int k = 1; k < 3; ++k) {
      if (!c.components[k]) continue;
      if (coherent_vw)
        draw_coherent<M>(c, *g, root, k, m, w);
      else
        draw_independent<M>(c, k, m, w);
    }
  }
}

// The series of up to kSeriesBatch neighbouring points of one component:
// copied out of the step rows, transformed, copied back and checked.
bool transform_series(const FieldContext& c, const InverseRealPlan& plan, int component,
                      std::size_t item, FftScratch& scratch, std::vector<float>& series) {
  const std::size_t batches = (c.points + kSeriesBatch - 1) / kSeriesBatch;
  const std::size_t first = (item % batches) * kSeriesBatch;
  const std::size_t count = std::min(kSeriesBatch, c.points - first);
  const std::size_t steps = std::size_t(c.in.time_steps);
  series.resize(kSeriesBatch * steps);
  float* base = c.row(component, 0) + first;
  for (std::size_t t = 0; t < steps; ++t)
    for (std::size_t j = 0; j < count; ++j) series[j * steps + t] = base[t * c.points + j];
  bool finite = true;
  for (std::size_t j = 0; j < count; ++j) {
    float nyquist[2] = {0.0f, 0.0f};
    inverse_plane_pair(plan, series.data() + j * steps, nyquist, 0, scratch);
  }
  for (std::size_t t = 0; t < steps; ++t)
    for (std::size_t j = 0; j < count; ++j) {
      const float value = series[j * steps + t];
      finite = finite && std::isfinite(value);
      base[t * c.points + j] = value;
    }
  return finite;
}

}  // namespace

namespace {

void check_threads(int threads) {
  if (threads < 0 || threads > int(kMaxThreads))
    throw InvalidInput("threads", "threads must be 0 (all cores) or 1 to " + number_text(kMaxThreads) +
                                      ", got " + number_text(threads));
}

void check_size(std::size_t size, std::size_t expected) {
  if (size != expected)
    throw InvalidInput("field", "the field must hold " + number_text(expected) + " floats, got " +
                                    number_text(size));
}

// The components given (the others null), checked inputs.
KaimalReport generate(const KaimalInputs& in, std::array<float*, 3> components, int threads) {
  FieldContext c{in, component_scales(in), {in.points_y, in.points_z, in.dy, in.dz},
                 std::size_t(in.points_y) * std::size_t(in.points_z), components, frequency(in, 1)};
  // The mean (rows 0 and 1 of each component) is zero; the rest is written
  // frequency by frequency.
  for (int k = 0; k < 3; ++k)
    if (components[k]) std::fill(c.row(k, 0), c.row(k, 2), 0.0f);
  ThreadPool pool(resolve_thread_count(threads));
  std::vector<ThreadWork> work(pool.size());
  std::vector<FrequencyOutcome> outcomes(std::size_t(in.time_steps / 2));
  const std::size_t pairs = std::size_t(in.time_steps / 2) / 2;  // frequencies 1 .. n/2 - 1
  with_maths(in.maths, [&](auto policy) {
    using M = decltype(policy);
    pool.for_each(pairs, [&](std::size_t pair, unsigned worker) {
      fill_frequency_pair<M>(c, pair, work[worker], outcomes.data());
    });
  });
  work.clear();

  const InverseRealPlan plan = make_inverse_real_plan(1, 1, std::uint32_t(in.time_steps), in.maths);
  std::vector<FftScratch> scratch;
  std::vector<std::vector<float>> series(pool.size());
  for (unsigned i = 0; i < pool.size(); ++i) scratch.emplace_back(plan);
  std::vector<int> made;
  for (int k = 0; k < 3; ++k)
    if (components[k]) made.push_back(k);
  const std::size_t batches = (c.points + kSeriesBatch - 1) / kSeriesBatch;
  std::vector<char> finite(made.size() * batches, 1);
  pool.for_each(finite.size(), [&](std::size_t item, unsigned worker) {
    finite[item] = transform_series(c, plan, made[item / batches], item % batches, scratch[worker],
                                    series[worker]);
  });
  if (std::find(finite.begin(), finite.end(), 0) != finite.end())
    fatal_error("Kaimal field: a value is not finite");

  KaimalReport report;
  report.minimal_embedding = minimal_embedding(c.grid);
  report.largest_embedding = report.minimal_embedding;
  for (std::size_t m = 1; m < outcomes.size(); ++m) {
    const FrequencyOutcome& o = outcomes[m];
    if (o.size.points() > report.largest_embedding.points()) report.largest_embedding = o.size;
    if (o.cut_off) ++report.cut_off_frequencies;
    report.largest_dropped_eigenvalue = std::max(report.largest_dropped_eigenvalue, o.dropped);
  }
  report.expected_variances = expected_variances(in);
  return report;
}

}  // namespace

std::uint64_t kaimal_work_bytes(const KaimalInputs& in, int threads) {
  check_threads(threads);
  const LateralGrid grid{in.points_y, in.points_z, in.dy, in.dz};
  const EmbeddingSize minimal = minimal_embedding(grid);
  const double diameter = grid_diameter(grid), lc = component_scales(in).coherence_length;
  const auto quadrant = [](EmbeddingSize size) {
    return std::uint64_t(size.my / 2 + 1) * std::uint64_t(size.mz / 2 + 1);
  };
  // One thread's buffers for an embedding (re, im, out_re, out_im, the two
  // roots, the normals and their work space, 2 n each: 10 n doubles; the
  // covariance rows, 3 quadrants) and the geometries it keeps (four doubles
  // and an index per quadrant point), its own and the minimal one.
  const auto thread_bytes = [&](EmbeddingSize size) {
    const std::uint64_t per_geometry = 4 * sizeof(double) + sizeof(std::uint32_t);
    return 10 * size.points() * sizeof(double) + 3 * quadrant(size) * sizeof(double) +
           per_geometry * (quadrant(size) + quadrant(minimal));
  };
  // The threads start on the lowest frequencies, whose coherence is the
  // longest: each pair's cut-off embedding, as if every one needed it.
  const std::uint64_t pairs = std::uint64_t(in.time_steps / 2) / 2;
  const std::uint64_t workers = std::min<std::uint64_t>(resolve_thread_count(threads), pairs);
  std::uint64_t embedding = 0;
  for (std::uint64_t pair = 0; pair < workers; ++pair) {
    const double kappa = coherence_decay(frequency(in, std::int32_t(2 * pair + 1)), in.wind_speed, lc);
    EmbeddingSize size = cutoff_embedding(grid, cutoff_radius(kappa, diameter));
    if (size.points() < minimal.points()) size = minimal;
    // Beyond kMaxEmbeddingPoints the generator refuses the grid instead.
    while (size.points() > kMaxEmbeddingPoints) (size.my >= size.mz ? size.my : size.mz) /= 2;
    embedding += thread_bytes(size);
  }
  // The time transform afterwards: a batch of series and the scratch.
  const std::uint64_t transform = std::uint64_t(resolve_thread_count(threads)) * (kSeriesBatch + 2) *
                                  std::uint64_t(in.time_steps) * sizeof(float);
  return std::max(embedding, transform);
}

void check_embedding(const KaimalInputs& in) {
  validate(in);
  const LateralGrid grid{in.points_y, in.points_z, in.dy, in.dz};
  const double kappa = coherence_decay(frequency(in, 1), in.wind_speed,
                                       component_scales(in).coherence_length);
  const EmbeddingSize cut = cutoff_embedding(grid, cutoff_radius(kappa, grid_diameter(grid)));
  if (cut.points() <= kMaxEmbeddingPoints) return;
  // The cut-off is needed only where the minimal embedding fails.
  const EmbeddingGeometry g = make_embedding_geometry(grid, minimal_embedding(grid), in.maths);
  EmbeddingScratch scratch;
  with_maths(in.maths, [&](auto policy) {
    embedding_eigenvalues<decltype(policy)>(g, {kappa, 0.0}, {0.0, 0.0}, scratch);
  });
  if (!embeddable(scratch.out_re.data(), g.size.points())) refuse_embedding(in, 1, cut);
}

KaimalReport generate_kaimal(const KaimalInputs& in, std::span<float> field, int threads) {
  validate(in);
  check_threads(threads);
  check_size(field.size(), field_size(in));
  const std::size_t block = field.size() / 3;
  return generate(in, {field.data(), field.data() + block, field.data() + 2 * block}, threads);
}

KaimalReport generate_kaimal_component(const KaimalInputs& in, int component,
                                       std::span<float> series, int threads) {
  validate(in);
  check_threads(threads);
  if (component < 0 || component > 2)
    throw InvalidInput("component", "component must be 0, 1 or 2 (u, v, w), got " +
                                        number_text(component));
  check_size(series.size(), field_size(in) / 3);
  std::array<float*, 3> components{};
  components[component] = series.data();
  return generate(in, components, threads);
}

}  // namespace sarvelo::kaimal
