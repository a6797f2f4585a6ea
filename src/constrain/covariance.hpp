// The covariance of the box the generator makes, from its own amplitude
// matrices, and its action on fields as an FFT convolution (double
// precision, FFTW).
//
// Each visited wavenumber k carries the coefficient t M(k) xi with complex
// unit normals xi, and the inverse transform halves the full-spectrum sum, so
// the box's covariance on its periodic grid is
//   R_cd(r) = sum over the full spectrum of P_cd(k) exp(i k.r),
//   P(k) = t^2 M(k) M(k)^T / 2,
// a quarter instead of a half at the self-conjugate wavenumbers (whose
// imaginary part is zero), 0 at the zero wavenumber. Points of the planes
// k3 = 0 and Nyquist that synthesis fills as conjugate mirrors take the
// mirror's P. P(k) is real and symmetric and P(-k) = P(k), so R is real and
// even: R_cd(r) = R_cd(-r) = R_dc(r).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "generator/simulation.hpp"
#include "numerics/maths.hpp"

namespace sarvelo {

// The grid of the box simulate() fills: n1 x n2 x n3 samples (lateral sizes
// doubled), sample (i, j, k) at x = i dx, y = j dy, z = k dz, periodic.
struct BoxGrid {
  std::int32_t n1 = 0, n2 = 0, n3 = 0;
  double dx = 0.0, dy = 0.0, dz = 0.0;
  std::size_t points() const {
    return static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2) *
           static_cast<std::size_t>(n3);
  }
  std::size_t offset(std::int32_t i, std::int32_t j, std::int32_t k) const {
    return (static_cast<std::size_t>(i) * static_cast<std::size_t>(n2) +
            static_cast<std::size_t>(j)) * static_cast<std::size_t>(n3) +
           static_cast<std::size_t>(k);
  }
};

BoxGrid box_grid(const SimulationParameters& parameters);

// Bytes a BoxCovariance of `grid` holds once `spectra` of its three input
// spectra (one per component constrained) are made: 6 doubles of the tensor
// and a complex work value per point of the half spectrum, a real buffer of
// the grid, and a complex value per point for each spectrum.
std::uint64_t covariance_bytes(const BoxGrid& grid, int spectra);

// Runs `make` (which creates FFTW plans) with the planner to itself and set to
// plan for `threads` threads.
void with_fftw_planner(int threads, const std::function<void()>& make);

// One velocity component (0 u, 1 v, 2 w) at one grid sample.
struct GridSample {
  std::int32_t i = 0, j = 0, k = 0;
  int component = 0;
  friend bool operator==(const GridSample&, const GridSample&) = default;
};

// The lateral sizes of a box array: n1 x n2 x n3 per component, row-major,
// the first n2 x n3 lateral samples of the grid at every x.
struct BoxLayout {
  std::int32_t n2 = 0, n3 = 0;
};

class BoxCovariance {
 public:
  // Evaluates every amplitude matrix of the box (the generator's own rows with
  // the box's `maths`, on `threads` workers, 0 meaning all cores). Holds 6
  // doubles per point of the half spectrum. Throws InvalidArgument like
  // simulate().
  BoxCovariance(const CheckedParameters& parameters, Maths maths, int threads = 0);
  BoxCovariance(BoxCovariance&&) noexcept;
  BoxCovariance& operator=(BoxCovariance&&) noexcept;
  ~BoxCovariance();

  const BoxGrid& grid() const { return grid_; }
  // R_cc(0): the variance of component c at every sample.
  double variance(int component) const { return variance_[static_cast<std::size_t>(component)]; }

  // out[n] = sum_m R_(c_n c_m)(x_n - x_m) weights[m] over `samples`.
  void apply(std::span<const GridSample> samples, std::span<const double> weights,
             std::span<double> out) const;
  // box[c block][x] += sum_m R_(c c_m)(x - x_m) weights[m] for every sample of
  // all three components. `box` is laid out as simulate() lays it out, or, with
  // `layout`, holds only the first layout.n2 x layout.n3 lateral samples at
  // every x (the box at the size the caller asked for).
  void add_field(std::span<const GridSample> samples, std::span<const double> weights,
                 std::span<float> box, const BoxLayout* layout = nullptr) const;
  // R_cd on the whole grid, at offset(i, j, k) for the lag (i dx, j dy, k dz).
  std::vector<double> covariance_field(int c, int d) const;
  // The same in the covariance's own buffer, without a copy: valid until the
  // next call on this covariance.
  std::span<const double> covariance_view(int c, int d) const;

  // Bytes held by the spectral tensor and the transform buffers.
  std::size_t bytes() const;

 private:
  struct Transforms;
  // Convolves the scattered weights; calls sink(component, field) once per
  // wanted output component with the real field R * weights.
  template <class Sink>
  void convolve(std::span<const GridSample> samples, std::span<const double> weights,
                std::array<bool, 3> wanted, Sink&& sink) const;

  BoxGrid grid_;
  std::size_t half_ = 0;        // points of the half spectrum: n1 n2 (n3/2 + 1)
  std::vector<double> tensor_;  // P, 6 per point: 00 01 02 11 12 22
  std::array<double, 3> variance_{};
  std::unique_ptr<Transforms> transforms_;
};

// The covariance of one parameter set, built on first use and kept: boxes of
// the same parameters (any seed), maths and threads find it made. Other
// parameters replace it (the old one is freed first). Serves one thread at a
// time, as the covariance does.
class CovarianceCache {
 public:
  const BoxCovariance& covariance(const CheckedParameters& parameters, Maths maths,
                                  int threads);
  // Bytes of the covariance held (0 before the first).
  std::size_t bytes() const;

 private:
  std::unique_ptr<BoxCovariance> covariance_;
  SimulationParameters parameters_;
  Maths maths_ = Maths::portable;
  int threads_ = 0;
};

}  // namespace sarvelo
