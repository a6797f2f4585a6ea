// The box covariance from the amplitude rows of synthesis, and convolutions
// with it through FFTW's double-precision real transforms.
#include "constrain/covariance.hpp"

#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <mutex>
#include <new>
#include <tuple>

#include "common/box_geometry.hpp"
#include "generator/generator_box.hpp"
#include "numerics/thread_pool.hpp"
#include "spectral/amplitude_rows.hpp"

namespace sarvelo {
namespace {


// Builds the spectrum of the box covariance on half the wavenumber grid and convolves sparse
// weights with it. The constructor forms a real symmetric 3 x 3 tensor per wavenumber from the
// amplitude rows, fills in mirrored points, sums the variances and then plans the transforms.
// convolve() puts weights on the grid, transforms them, multiplies by the tensor and transforms
// back; apply() reads the result at the samples and add_field() adds it to a box. These calls
// share one set of buffers, so a field lasts only until the next call. CovarianceCache keeps the
// latest covariance for reuse.
struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
template <class T>
using FftwArray = std::unique_ptr<T[], FftwFree>;

template <class T>
FftwArray<T> fftw_array(std::size_t count) {
  // The count is raised to at least one so that a null pointer can only mean failure. Buffers from
  // fftw_malloc share the alignment that lets a plan made on one array be executed on another.
  void* p = fftw_malloc(sizeof(T) * std::max<std::size_t>(count, 1));
  if (p == nullptr) throw std::bad_alloc();
  return FftwArray<T>(static_cast<T*>(p));
}

struct PlanFree {
  void operator()(fftw_plan_s* p) const {
    // Destroying a plan touches the planner's shared state, so it takes the same lock as making
    // one.
    with_fftw_planner(1, [p] { fftw_destroy_plan(p); });
  }
};
using Plan = std::unique_ptr<fftw_plan_s, PlanFree>;

// The index of the tensor's six stored elements for (c, d).
constexpr int kPair[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};

}  // namespace

// FFTW's planner and its thread setting are shared by the whole process.
void with_fftw_planner(int threads, const std::function<void()>& make) {
  static std::once_flag once;
  std::call_once(once, [] { fftw_init_threads(); });
  static std::mutex mutex;
  // The mutex is not recursive: `make` must not call this function again, nor release a Plan,
  // whose deleter comes back here.
  const std::lock_guard lock(mutex);
  fftw_plan_with_nthreads(threads);
  make();
}

BoxGrid box_grid(const SimulationParameters& p) {
  const GeneratorBox g = generator_box(p);
  BoxGrid grid;
  grid.n1 = g.n1;
  grid.n2 = g.n2;
  grid.n3 = g.n3;
  grid.dx = static_cast<double>(g.lengths.L1) / g.n1;
  grid.dy = static_cast<double>(g.lengths.L2) / g.n2;
  grid.dz = static_cast<double>(g.lengths.L3) / g.n3;
  return grid;
}

// Buffers and plans of one box size; apply() and friends reuse them, so a
// BoxCovariance serves one thread at a time.
struct BoxCovariance::Transforms {
  FftwArray<double> real;
  std::array<FftwArray<fftw_complex>, 3> spectra;  // per input component, made when needed
  FftwArray<fftw_complex> work;
  Plan forward, inverse;
  std::unique_ptr<ThreadPool> pool;
};

BoxCovariance::BoxCovariance(const CheckedParameters& checked, Maths maths, int threads) {
  const SimulationParameters& p = checked;
  grid_ = box_grid(p);
  const GeneratorBox g = generator_box(p);
  const AmplitudeGrid amplitudes =
      make_amplitude_grid(g.n1, g.n2, g.n3, g.lengths, p.alpha_eps, p.length_scale,
                          p.shear_gamma, g.limits, /*use_stretch=*/false, p.alias_correction,
                          maths);
  const std::int32_t n1 = g.n1, n2 = g.n2, n3 = g.n3, h3 = n3 / 2 + 1;
  const std::size_t slots = row_slots(amplitudes);
  half_ = static_cast<std::size_t>(n1) * slots;
  tensor_.assign(6 * half_, 0.0);

  const unsigned workers = resolve_thread_count(threads);
  transforms_ = std::make_unique<Transforms>();
  if (workers > 1) transforms_->pool = std::make_unique<ThreadPool>(workers);
  ThreadPool local(1);
  ThreadPool& pool = transforms_->pool ? *transforms_->pool : local;

  const double t = amplitude_scale(g.lengths);
  const double general = t * t / 2.0, own_mirror = t * t / 4.0;
  {  // the rows go before the transform buffers come
    // Scratch space and a row per worker, and each item writes only its own stretch of tensor_, so
    // no locking is needed.
    std::vector<RowScratch> scratch(pool.size());
    std::vector<std::vector<Mat3>> rows(pool.size(), std::vector<Mat3>(slots));
    pool.for_each(static_cast<std::size_t>(n1), [&](std::size_t item, unsigned worker) {
      const std::int32_t i1 = static_cast<std::int32_t>(item) + 1;
      Mat3* row = rows[worker].data();
      amplitude_row(amplitudes, i1, row, scratch[worker]);
      for (std::int32_t i2 = 1; i2 <= n2; ++i2)
        for (std::int32_t i3 = 1; i3 <= h3; ++i3) {
          if (!is_visited(amplitudes, i1, i2, i3)) continue;
          // Within the half spectrum only the end planes can hold a point that is its own
          // conjugate partner; such a point gets half the general factor.
          const bool on_plane = i3 == 1 || i3 == h3;
          const double factor =
              on_plane && self_conjugate(i1, i2, n1, n2) ? own_mirror : general;
          const std::size_t slot = static_cast<std::size_t>(i2 - 1) * h3 + (i3 - 1);
          const Mat3& m = row[slot];
          double* out = &tensor_[6 * (item * slots + slot)];
          for (int c = 0; c < 3; ++c)
            for (int d = c; d < 3; ++d) {
              double sum = 0.0;
              // The amplitude matrix times its transpose. The product is symmetric, so c <= d
              // covers it in six numbers.
              for (int s = 0; s < 3; ++s) sum += static_cast<double>(m(c, s)) * m(d, s);
              out[kPair[c][d]] = factor * sum;
            }
        }
    });
  }
  // Plane points synthesis fills as conjugates of their mirrors.
  for (std::int32_t i1 = 1; i1 <= n1; ++i1)
    for (std::int32_t i2 = 1; i2 <= n2; ++i2)
      for (const std::int32_t i3 : {1, h3}) {
        // Runs after all rows are done, as the mirror may lie in another row. The tensor is real,
        // so conjugation changes nothing and a plain copy is enough.
        if (is_visited(amplitudes, i1, i2, i3)) continue;
        const std::int32_t j1 = mirror(i1, n1), j2 = mirror(i2, n2);
        if (!is_visited(amplitudes, j1, j2, i3)) continue;  // the zero wavenumber
        const std::size_t to = static_cast<std::size_t>(i1 - 1) * slots +
                               static_cast<std::size_t>(i2 - 1) * h3 + (i3 - 1);
        const std::size_t from = static_cast<std::size_t>(j1 - 1) * slots +
                                 static_cast<std::size_t>(j2 - 1) * h3 + (i3 - 1);
        std::copy_n(&tensor_[6 * from], 6, &tensor_[6 * to]);
      }

  for (std::size_t q = 0; q < half_; ++q) {
    const std::int32_t q3 = static_cast<std::int32_t>(q % h3);
    // Interior planes count twice, for themselves and for the conjugate half that is not stored:
    // with n3 = 8 the planes weigh 1, 2, 2, 2, 1, in total 8.
    const double weight = (q3 == 0 || q3 == n3 / 2) ? 1.0 : 2.0;
    for (int c = 0; c < 3; ++c) variance_[c] += weight * tensor_[6 * q + kPair[c][c]];
  }

  Transforms& f = *transforms_;
  f.real = fftw_array<double>(grid_.points());
  f.work = fftw_array<fftw_complex>(half_);
  with_fftw_planner(static_cast<int>(workers), [&] {
    // The reset() calls replace null plans, so no deleter tries to take the lock held here.
    // FFTW_ESTIMATE plans without timing trial transforms.
    f.forward.reset(fftw_plan_dft_r2c_3d(n1, n2, n3, f.real.get(), f.work.get(), FFTW_ESTIMATE));
    f.inverse.reset(fftw_plan_dft_c2r_3d(n1, n2, n3, f.work.get(), f.real.get(),
                                         FFTW_ESTIMATE | FFTW_DESTROY_INPUT));
  });
  if (!f.forward || !f.inverse) throw std::bad_alloc();
}

// Defaulted here because Transforms is a complete type only from its definition above.
BoxCovariance::BoxCovariance(BoxCovariance&&) noexcept = default;
BoxCovariance& BoxCovariance::operator=(BoxCovariance&&) noexcept = default;
BoxCovariance::~BoxCovariance() = default;

std::uint64_t covariance_bytes(const BoxGrid& grid, int spectra) {
  const std::uint64_t half = static_cast<std::uint64_t>(grid.n1) *
                             static_cast<std::uint64_t>(grid.n2) *
                             static_cast<std::uint64_t>(grid.n3 / 2 + 1);
  // For an 8 x 8 x 8 grid, half is 8 * 8 * 5 = 320: 15360 bytes of tensor, 4096 real, 5120
  // complex, and 5120 per input spectrum.
  const std::uint64_t complex_bytes = sizeof(fftw_complex);
  // The tensor, the real and the complex work buffers, the input spectra.
  return 6 * half * sizeof(double) + grid.points() * sizeof(double) + half * complex_bytes +
         static_cast<std::uint64_t>(spectra) * half * complex_bytes;
}

std::size_t BoxCovariance::bytes() const {
  int spectra = 0;
  // Spectra are made on first use and then kept, so this figure can grow as new components are
  // constrained.
  for (const auto& s : transforms_->spectra) spectra += s ? 1 : 0;
  return static_cast<std::size_t>(covariance_bytes(grid_, spectra));
}

// Hands the sink one wanted component at a time in the shared real buffer, which the next inverse
// transform overwrites, so the sink has to take what it needs at once.
template <class Sink>
void BoxCovariance::convolve(std::span<const GridSample> samples, std::span<const double> weights,
                             std::array<bool, 3> wanted, Sink&& sink) const {
  Transforms& f = *transforms_;
  std::array<bool, 3> present{};
  for (const GridSample& s : samples) present[static_cast<std::size_t>(s.component)] = true;
  double* real = f.real.get();
  const std::size_t points = grid_.points();
  // All forward transforms finish before the first inverse, since both use `real`.
  for (int b = 0; b < 3; ++b) {
    if (!present[b]) continue;
    auto& spectrum = f.spectra[b];
    if (!spectrum) spectrum = fftw_array<fftw_complex>(half_);
    std::fill_n(real, points, 0.0);
    for (std::size_t m = 0; m < samples.size(); ++m)
      if (samples[m].component == b)
        real[grid_.offset(samples[m].i, samples[m].j, samples[m].k)] += weights[m];
    fftw_execute_dft_r2c(f.forward.get(), real, spectrum.get());
  }
  // Chunks of 16384 wavenumbers, their number rounded up: 40000 make three, the last with 7232.
  const std::size_t chunk = 1 << 14;
  const std::size_t chunks = (half_ + chunk - 1) / chunk;
  ThreadPool local(1);
  ThreadPool& pool = f.pool ? *f.pool : local;
  for (int a = 0; a < 3; ++a) {
    if (!wanted[a]) continue;
    fftw_complex* work = f.work.get();
    pool.for_each(chunks, [&](std::size_t item, unsigned) {
      const std::size_t end = std::min(half_, (item + 1) * chunk);
      for (std::size_t q = item * chunk; q < end; ++q) {
        double re = 0.0, im = 0.0;
        for (int b = 0; b < 3; ++b) {
          if (!present[b]) continue;
          const double p = tensor_[6 * q + kPair[a][b]];
          re += p * f.spectra[b][q][0];
          im += p * f.spectra[b][q][1];
        }
        work[q][0] = re;
        work[q][1] = im;
      }
    });
    // No division by the number of points: a unit weight at the origin has a spectrum of ones, so
    // the value there is the plain sum of the tensor, the same sum as variance_.
    fftw_execute_dft_c2r(f.inverse.get(), work, real);
    sink(a, static_cast<const double*>(real));
  }
}

void BoxCovariance::apply(std::span<const GridSample> samples, std::span<const double> weights,
                          std::span<double> out) const {
  std::array<bool, 3> wanted{};
  for (const GridSample& s : samples) wanted[static_cast<std::size_t>(s.component)] = true;
  convolve(samples, weights, wanted, [&](int a, const double* field) {
    for (std::size_t n = 0; n < samples.size(); ++n)
      if (samples[n].component == a)
        out[n] = field[grid_.offset(samples[n].i, samples[n].j, samples[n].k)];
  });
}

void BoxCovariance::add_field(std::span<const GridSample> samples, std::span<const double> weights,
                              std::span<float> box, const BoxLayout* layout) const {
  const std::size_t n2 = layout ? static_cast<std::size_t>(layout->n2) : grid_.n2;
  const std::size_t n3 = layout ? static_cast<std::size_t>(layout->n3) : grid_.n3;
  const std::size_t block_size = static_cast<std::size_t>(grid_.n1) * n2 * n3;
  // All three components, because a weight on u also moves v and w through the cross terms of the
  // tensor.
  convolve(samples, weights, {true, true, true}, [&](int a, const double* field) {
    float* block = box.data() + static_cast<std::size_t>(a) * block_size;
    for (std::int32_t i = 0; i < grid_.n1; ++i)
      for (std::size_t j = 0; j < n2; ++j) {
        // The box is strided by the layout and the field by the full grid, so a cut box takes the
        // matching corner of the field.
        float* out = block + (static_cast<std::size_t>(i) * n2 + j) * n3;
        const double* in = field + grid_.offset(i, static_cast<std::int32_t>(j), 0);
        for (std::size_t k = 0; k < n3; ++k)
          out[k] = static_cast<float>(static_cast<double>(out[k]) + in[k]);
      }
  });
}

// Transforms one tensor element back to lags in space. The view points into the shared buffer and
// holds until the next transform that uses it; covariance_field() copies it out.
std::span<const double> BoxCovariance::covariance_view(int c, int d) const {
  Transforms& f = *transforms_;
  fftw_complex* work = f.work.get();
  for (std::size_t q = 0; q < half_; ++q) {
    work[q][0] = tensor_[6 * q + kPair[c][d]];
    work[q][1] = 0.0;
  }
  fftw_execute_dft_c2r(f.inverse.get(), work, f.real.get());
  return {f.real.get(), grid_.points()};
}

std::vector<double> BoxCovariance::covariance_field(int c, int d) const {
  const std::span<const double> field = covariance_view(c, d);
  return std::vector<double>(field.begin(), field.end());
}

namespace {

// Everything the covariance depends on: the parameters but the seed, and the
// maths its amplitude matrices are computed with.
bool same_covariance(const SimulationParameters& a, Maths maths_a, const SimulationParameters& b,
                     Maths maths_b) {
  auto key = [](const SimulationParameters& p) {
    return std::tie(p.length_x, p.length_y, p.length_z, p.points_x, p.points_y, p.points_z,
                    p.alias_correction, p.alpha_eps, p.length_scale, p.shear_gamma);
  };
  return maths_a == maths_b && key(a) == key(b);
}

}  // namespace

const BoxCovariance& CovarianceCache::covariance(const CheckedParameters& parameters,
                                                 Maths maths, int threads) {
  // The thread count matters although it is no model parameter: the plans and the pool were made
  // for it.
  if (!covariance_ || threads != threads_ ||
      !same_covariance(parameters_, maths_, parameters, maths)) {
    covariance_.reset();  // the old one goes before the new one is built
    covariance_ = std::make_unique<BoxCovariance>(parameters, maths, threads);
    // Recorded after the build: if that throws, covariance_ stays null and the next call builds
    // again whatever these fields hold.
    parameters_ = parameters;
    maths_ = maths;
    threads_ = threads;
  }
  return *covariance_;
}

std::size_t CovarianceCache::bytes() const { return covariance_ ? covariance_->bytes() : 0; }

}  // namespace sarvelo
