// Sinc^2-weighted average of the sheared tensor over one wavenumber cell, and
// the symmetric square root of a tensor.
#include "spectral/cell_average.hpp"

#include <bit>
#include <cmath>

#include "common/constants.hpp"
#include "numerics/cubature.hpp"
#include "numerics/jacobi.hpp"
#include "numerics/maths.hpp"
#include "numerics/offset_array.hpp"
#include "spectral/point_amplitude.hpp"

namespace sarvelo {

CellIntegrandParams& cell_integrand_params() {
  // The integrand is a plain function pointer, so its parameters travel
  // through this record; one per thread keeps concurrent averages apart.
  thread_local CellIntegrandParams params;
  return params;
}

template <class M>
double cell_integrand(double x, double y) {
  const CellIntegrandParams& p = cell_integrand_params();
  const float k2 = static_cast<float>(x);
  const float k3 = static_cast<float>(y);
  const Mat3 t = sheared_tensor<M>(p.alpha_eps, p.length_scale, p.shear_gamma,
                                Wavenumber{p.centre.k1, k2, k3}, p.use_stretch);
  const float s3 = sinc<M>(((p.centre.k3 - k3) * p.box_lengths.L3) / 2.0f);
  const float s2 = sinc<M>(((p.centre.k2 - k2) * p.box_lengths.L2) / 2.0f);
  const double w = static_cast<double>(s3 * s2);
  const double weight = w * w;
  return static_cast<double>(t(p.row, p.column)) * weight;
}

template <class M>
float cell_tensor_component(float alpha_eps, float length_scale, float shear_gamma,
                            Wavenumber centre, BoxLengths box_lengths, bool use_stretch,
                            float tolerance, std::int32_t row, std::int32_t column) {
  cell_integrand_params() = CellIntegrandParams{alpha_eps, length_scale, shear_gamma, use_stretch,
                                                centre,    box_lengths,  row,         column};

  const CellRectangle r = cell_rectangle(centre, box_lengths);
  std::int32_t evaluations = 0;
  std::int32_t status = 0;
  // The count and status are not needed: an exhausted budget already yields 0.
  const double integral =
      cubature_2d(cell_integrand<M>, r.k2_low, r.k2_high, r.k3_low, r.k3_high,
                  static_cast<double>(tolerance), kCellMaxEvaluations, evaluations, status);
  return cell_average_of(integral, box_lengths);
}

template <class M>
Mat3 cell_tensor(float alpha_eps, float length_scale, float shear_gamma, Wavenumber centre,
                 BoxLengths box_lengths, bool use_stretch, float tolerance) {
  Mat3 c = mat3_zero();
  for (std::int32_t row = 0; row < 3; ++row)
    for (std::int32_t column = row; column < 3; ++column)
      c(row, column) = cell_tensor_component<M>(alpha_eps, length_scale, shear_gamma, centre,
                                             box_lengths, use_stretch, tolerance, row, column);
  c(1, 0) = c(0, 1);
  c(2, 0) = c(0, 2);
  c(2, 1) = c(1, 2);
  return c;
}

#define INSTANTIATE(M)                                                                   \
  template double cell_integrand<M>(double, double);                                     \
  template float cell_tensor_component<M>(float, float, float, Wavenumber, BoxLengths,   \
                                          bool, float, std::int32_t, std::int32_t);      \
  template Mat3 cell_tensor<M>(float, float, float, Wavenumber, BoxLengths, bool, float);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

Mat3 symmetric_sqrt(const Mat3& tensor) {
  Mat3 roots{};
  Mat3 vectors;
  {
    FloatMatrix a = float_matrix(1, 3, 1, 3);
    FloatMatrix v = float_matrix(1, 3, 1, 3);
    PlainVector d = plain_vector(1, 3);
    for (std::int32_t i = 1; i <= 3; ++i)
      for (std::int32_t j = 1; j <= 3; ++j) a[i][j] = tensor(i - 1, j - 1);
    std::int32_t rotations = 0;
    jacobi(a, 3, d, v, rotations);  // reads only the diagonal and upper triangle
    for (std::int32_t i = 1; i <= 3; ++i) {
      // Rounding can leave a semi-definite tensor slightly indefinite; a
      // negative (or NaN) eigenvalue counts as 0.
      roots(i - 1, i - 1) = d[i] > 0.0f ? sqrtf(d[i]) : 0.0f;
    }
    for (std::int32_t i = 0; i < 3; ++i)
      for (std::int32_t j = 0; j < 3; ++j) vectors(i, j) = v[i + 1][j + 1];
  }
  const Mat3 p = mat3_mul(vectors, roots);
  return mat3_mul(p, mat3_transpose(vectors));
}

}  // namespace sarvelo
