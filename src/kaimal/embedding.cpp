// Circulant embedding of the exponential covariance: sizes, geometry and
// eigenvalues. Double precision throughout.
#include "kaimal/embedding.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sarvelo::kaimal {

namespace {

// Extends an exponential covariance on the lateral grid to an even periodic one on a power-of-two
// torus, whose eigenvalues are then a single 2D Fourier transform. A size is chosen first, either
// the minimal one or one wide enough for a cutoff radius. make_embedding_geometry() then tabulates
// what depends on grid and size alone, so that embedding_eigenvalues() can be called for many
// decay rates with one reusable scratch. The last functions measure and clear the negative
// eigenvalues an embedding may have.
std::uint32_t minimal_axis(std::int32_t points) {
  std::uint32_t m = 1;
  while (m < 2 * std::uint32_t(points - 1)) m *= 2;
  return m;
}

// Distinct lags on a circle of m points, 0 to m / 2, since lag j and lag m - j are equally far: m
// = 8 gives 5.
std::uint32_t quadrant(std::uint32_t m) { return m == 1 ? 1 : m / 2 + 1; }

}  // namespace

// Each axis is the smallest power of two of at least 2 (points - 1), so the grid's longest lag
// fits in half the circle: 5 points give 8, 6 points give 16, and a single point gives 1.
EmbeddingSize minimal_embedding(const LateralGrid& grid) {
  return {minimal_axis(grid.points_y), minimal_axis(grid.points_z)};
}

double grid_diameter(const LateralGrid& grid) {
  const double y = double(grid.points_y - 1) * grid.dy, z = double(grid.points_z - 1) * grid.dz;
  return std::sqrt(y * y + z * z);
}

// 2 R^2 - (D + 3 / kappa) R - (D^2 + 3 D / kappa) = 0, the larger root.
double cutoff_radius(double kappa, double diameter) {
  // With this radius the cubic tail of embedded_row() meets the exponential at D in value, while
  // the tail's `level` matches the slope. For kappa = 3 and D = 1, a = 1 and b = 2, so R = (2 +
  // sqrt(20)) / 4, about 1.618.
  const double d = diameter, a = 3.0 / kappa;
  const double b = d + a;
  return (b + std::sqrt(b * b + 8.0 * (d * d + d * a))) / 4.0;
}

EmbeddingSize cutoff_embedding(const LateralGrid& grid, double radius) {
  EmbeddingSize size = minimal_embedding(grid);
  // Doubles until half the circle reaches the radius, so the tail is zero before it meets its own
  // mirror image: 5 points 10 apart start at 8, reach 40, and go to 16 for a radius of 50. An axis
  // of one point stays at 1. The spacings must be positive for the doubling to get there.
  if (grid.points_y > 1)
    while (double(size.my / 2) * grid.dy < radius) size.my *= 2;
  if (grid.points_z > 1)
    while (double(size.mz / 2) * grid.dz < radius) size.mz *= 2;
  return size;
}

EmbeddingGeometry make_embedding_geometry(const LateralGrid& grid, EmbeddingSize size, Maths maths) {
  EmbeddingGeometry g;
  g.size = size;
  g.quadrant_y = quadrant(size.my);
  g.quadrant_z = quadrant(size.mz);
  const double y_max = double(g.quadrant_y - 1) * grid.dy, z_max = double(g.quadrant_z - 1) * grid.dz;
  g.r_max = std::sqrt(y_max * y_max + z_max * z_max);
  g.diameter = grid_diameter(grid);
  // The value 1 stays only for a grid of a single point, where r_max is 0 and the division below
  // is skipped.
  g.unit_base.assign(std::size_t{g.quadrant_y} * g.quadrant_z, 1.0);
  g.distance.assign(g.unit_base.size(), 0.0);
  for (std::uint32_t jy = 0; jy < g.quadrant_y; ++jy)
    for (std::uint32_t jz = 0; jz < g.quadrant_z; ++jz) {
      const double y = double(jy) * grid.dy, z = double(jz) * grid.dz;
      g.distance[jy * g.quadrant_z + jz] = std::sqrt(y * y + z * z);
    }
  if (g.r_max > 0.0)
    with_maths(maths, [&](auto policy) {
      using M = decltype(policy);
      // The base is e^(-r / r_max), between 1/e and 1. Raised to kappa r_max it gives e^(-kappa
      // r), so one table serves every kappa.
      for (std::size_t i = 0; i < g.distance.size(); ++i)
        g.unit_base[i] = M::pow(std::numbers::e, -(g.distance[i] / g.r_max));
    });
  g.order.resize(g.distance.size());
  for (std::uint32_t i = 0; i < g.order.size(); ++i) g.order[i] = i;
  // Sorting by distance makes the points worth computing a prefix for each kappa. Being stable, it
  // keeps equal distances in index order.
  std::stable_sort(g.order.begin(), g.order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return g.distance[a] < g.distance[b]; });
  for (const std::uint32_t i : g.order) {
    g.sorted_base.push_back(g.unit_base[i]);
    g.sorted_distance.push_back(g.distance[i]);
  }
  g.along_y = make_line_twiddles(size.my, maths);
  g.along_z = make_line_twiddles(size.mz, maths);
  return g;
}

// Buffers grow and never shrink, so one scratch serves embeddings of different sizes. `powers`
// holds three quadrants: the two rows and the work array.
void EmbeddingScratch::reserve(std::size_t points, std::size_t quadrant_points) {
  for (std::vector<double>* v : {&re, &im, &out_re, &out_im})
    if (v->size() < points) v->resize(points);
  if (powers.size() < 3 * quadrant_points) powers.resize(3 * quadrant_points);
}

// Writes one quadrant of the covariance, computed in order of distance and scattered back to grid
// order. kappa must be positive, and a positive radius must exceed the grid's diameter, or `level`
// divides by zero.
template <class M>
void embedded_row(const EmbeddingGeometry& g, EmbeddedCovariance c, double* out, double* work) {
  const std::size_t count = g.unit_base.size();
  // Beyond kappa r = 700 the exponential is below about 1e-304 and is set to zero, short of
  // underflow. For kappa = 0.1 the cut is at r = 7000.
  const std::size_t computed = std::size_t(
      std::upper_bound(g.sorted_distance.begin(), g.sorted_distance.end(), 700.0 / c.kappa) -
      g.sorted_distance.begin());
  // The first point, r = 0, is exactly 1.
  if (computed > 1) M::pow_array(g.sorted_base.data() + 1, c.kappa * g.r_max, work + 1, computed - 1);
  work[0] = 1.0;
  for (std::size_t i = 0; i < count; ++i) out[g.order[i]] = i < computed ? work[i] : 0.0;
  // No radius means the plain exponential on the whole quadrant.
  if (c.radius <= 0.0) return;
  // The tail beyond the grid's diameter D, in the grouping of its formula.
  const double d = g.diameter, r_cut = c.radius;
  // The cubic's slope at D is -3 (R^2 - D^2) times the level, so this level gives it the
  // exponential's slope, -kappa e^(-kappa D).
  const double level = (c.kappa * M::pow(std::numbers::e, -(c.kappa * d))) /
                       (3.0 * (r_cut * r_cut - d * d));
  for (std::size_t i = 0; i < count; ++i) {
    const double r = g.distance[i];
    // Lags within the grid keep the exact exponential; only the padding around them is altered.
    if (r <= d) continue;
    const double gap = r_cut - r;
    out[i] = r >= r_cut ? 0.0 : level * ((gap * gap) * (2.0 * r_cut + r));
  }
}

// Handles two covariances in one complex transform, a as the real part and b as the imaginary
// part; a b.kappa of 0 or less leaves the second part zero.
template <class M>
void embedding_eigenvalues(const EmbeddingGeometry& g, EmbeddedCovariance a, EmbeddedCovariance b,
                           EmbeddingScratch& s) {
  const std::uint32_t my = g.size.my, mz = g.size.mz, qz = g.quadrant_z;
  const std::size_t quadrant_points = g.unit_base.size();
  // Comes before the pointers are taken, since growing `powers` may move it.
  s.reserve(g.size.points(), quadrant_points);
  double* power_a = s.powers.data();
  double* power_b = power_a + quadrant_points;
  double* work = power_b + quadrant_points;
  embedded_row<M>(g, a, power_a, work);
  if (b.kappa > 0.0)
    embedded_row<M>(g, b, power_b, work);
  else
    std::fill(power_b, power_b + quadrant_points, 0.0);
  for (std::uint32_t jy = 0; jy < my; ++jy) {
    // Folds the torus onto the quadrant: with my = 8, rows 2 and 6 both read row 2.
    const std::uint32_t qy = std::min(jy, my - jy);
    for (std::uint32_t jz = 0; jz < mz; ++jz) {
      const std::size_t q = std::size_t{qy} * qz + std::min(jz, mz - jz);
      s.re[std::size_t{jy} * mz + jz] = power_a[q];
      s.im[std::size_t{jy} * mz + jz] = power_b[q];
    }
  }
  // Both inputs are even in each axis, so their transforms are real and do not mix: out_re holds
  // the eigenvalues of a and out_im those of b.
  fft_2d_transposed(s.re.data(), s.im.data(), g.along_y, g.along_z, my, s.out_re.data(),
                    s.out_im.data());
}

// Negative exactly when some eigenvalue is, given a positive largest one: 4, 1, -0.02 give -0.005.
// Needs at least one value.
double smallest_relative_eigenvalue(const double* eigenvalues, std::size_t count) {
  double smallest = eigenvalues[0], largest = eigenvalues[0];
  for (std::size_t i = 1; i < count; ++i) {
    smallest = std::min(smallest, eigenvalues[i]);
    largest = std::max(largest, eigenvalues[i]);
  }
  return smallest / largest;
}

double drop_negative_eigenvalues(double* eigenvalues, std::size_t count) {
  // Measured before the clamping, which would erase it. The return value is the size of the worst
  // negative relative to the largest, 0.005 for the values 4, 1, -0.02, and 0 if none was
  // negative.
  const double relative = smallest_relative_eigenvalue(eigenvalues, count);
  for (std::size_t i = 0; i < count; ++i) eigenvalues[i] = std::max(eigenvalues[i], 0.0);
  return std::max(-relative, 0.0);
}

#define INSTANTIATE(M)                                                                  \
  template void embedded_row<M>(const EmbeddingGeometry&, EmbeddedCovariance, double*, double*); \
  template void embedding_eigenvalues<M>(const EmbeddingGeometry&, EmbeddedCovariance,  \
                                         EmbeddedCovariance, EmbeddingScratch&);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

}  // namespace sarvelo::kaimal
