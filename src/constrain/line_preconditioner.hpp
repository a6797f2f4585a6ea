// The preconditioner of the constraint solve: the covariance on lines of
// samples along x, where it is circulant.
#pragma once

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "constrain/covariance.hpp"

namespace sarvelo {

// Lags are periodic: the offset of the lag a - b on a ring of n samples.
inline std::int32_t lag(std::int32_t a, std::int32_t b, std::int32_t n) {
  const std::int32_t d = (a - b) % n;
  return d < 0 ? d + n : d;
}

// The line along x a sample lies on.
using LineKey = std::tuple<int, std::int32_t, std::int32_t>;  // component, j, k
inline LineKey line_key(const GridSample& s) { return {s.component, s.j, s.k}; }

// The preconditioner. Measured time series put many samples on lines along x
// (one (j, k) and component), and on a line that covers every x the
// covariance is circulant: a 1-D FFT along x makes it a small matrix per
// wavenumber, coupling the lines. For lines that cover part of x the same
// operator, with the missing samples set to zero, is a close approximation.
// Samples on short lines get the diagonal.
class LinePreconditioner {
 public:
  static constexpr std::size_t kMinLineSamples = 8;
  static constexpr std::size_t kMaxCoupledLines = 32;

  // Bytes at the largest, for samples on lines of `line_sizes` samples each
  // on a grid of n1 samples along x.
  static std::uint64_t bytes(const std::vector<std::size_t>& line_sizes, std::int32_t n1);

  LinePreconditioner(const BoxCovariance& covariance, std::span<const GridSample> samples,
                     double noise_variance);

  LinePreconditioner(const LinePreconditioner&) = delete;
  LinePreconditioner& operator=(const LinePreconditioner&) = delete;
  ~LinePreconditioner();

  void apply(std::span<const double> r, std::span<double> z);

 private:
  struct Line {
    int component;
    std::int32_t j, k;
  };

  bool pair_used(std::size_t a, std::size_t b) const { return coupled_ || a == b; }
  std::size_t spectrum_index(std::size_t a, std::size_t b) const {
    return coupled_ ? a * line_of_.size() + b : a;
  }
  std::size_t sample_i(std::size_t m) const { return static_cast<std::size_t>(positions_[m]); }

  static bool cholesky(std::vector<std::complex<double>>& k, std::size_t n);

  std::int32_t n1_;
  std::vector<Line> line_of_;
  std::vector<std::vector<std::size_t>> members_;
  std::vector<std::pair<std::size_t, double>> diagonal_;
  std::vector<std::int32_t> positions_;
  bool coupled_ = false;
  std::vector<std::complex<double>> factors_;
  fftw_complex* lines_ = nullptr;
  fftw_plan forward_ = nullptr, backward_ = nullptr;
};

}  // namespace sarvelo
