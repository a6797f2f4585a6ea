// Circulant embedding of the exponential covariance exp(-kappa r) of a
// lateral grid: the grid placed in a periodic grid of my x mz points, whose
// covariance matrix is circulant and so diagonalised by the 2-D FFT. A field
// with the periodic grid's covariance has exactly the model's covariance on
// the grid if the periodic covariance agrees with exp(-kappa r) at every
// separation of two grid points and is nonnegative definite: all its
// eigenvalues (the 2-D transform of its first row) >= 0.
//
// Two embeddings, tried in this order:
// - plain: exp(-kappa r) of the periodic (nearest image) distance on the
//   minimal grid, my >= 2 (points_y - 1), mz >= 2 (points_z - 1). Fine while
//   1 / kappa is short against the grid; at low frequency, where the
//   coherence length exceeds the grid, it has negative eigenvalues.
// - cut-off: exp(-kappa r) up to the grid's diameter D, then the tail
//   kappa e^(-kappa D) (R - r)^2 (2 R + r) / (3 (R^2 - D^2)) down to 0 at R,
//   0 beyond, on the smallest grid whose half periods reach R. With
//   eta(t) = -psi'(sqrt t) convex (exponential, then linear in t, then 0),
//   this psi is a mixture of spherical covariances, positive definite in the
//   plane; R makes psi and psi' continuous at D. Supported within half a
//   period, its circulant's eigenvalues are its lattice transform, >= 0.
// An embedding is taken when no eigenvalue lies below -kNegligibleEigenvalue
// times the largest; the remaining negative ones are set to zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kaimal/lateral_fft.hpp"
#include "numerics/maths.hpp"

namespace sarvelo::kaimal {

inline constexpr double kNegligibleEigenvalue = 1e-8;
// The cut-off embedding of the longest coherence on the largest grid has at
// most this many points (about 2^27 bytes of work space per thread).
inline constexpr std::size_t kMaxEmbeddingPoints = std::size_t{1} << 22;

struct LateralGrid {
  std::int32_t points_y = 1, points_z = 1;
  double dy = 1.0, dz = 1.0;  // m
};

struct EmbeddingSize {
  std::uint32_t my = 1, mz = 1;
  std::size_t points() const { return std::size_t{my} * mz; }
  friend bool operator==(const EmbeddingSize&, const EmbeddingSize&) = default;
};

// The smallest powers of two my >= 2 (points_y - 1) and mz >= 2 (points_z - 1)
// (1 for an axis of one point).
EmbeddingSize minimal_embedding(const LateralGrid& grid);
// The largest distance between two grid points, m.
double grid_diameter(const LateralGrid& grid);
// The radius R of the cut-off embedding at decay rate kappa: the root above
// D of (R - D)(2 R + D) / (R + D) = 3 / kappa.
double cutoff_radius(double kappa, double diameter);
// The smallest powers of two at least the minimal embedding's with
// (my / 2) dy >= radius and (mz / 2) dz >= radius along each axis with more
// than one point.
EmbeddingSize cutoff_embedding(const LateralGrid& grid, double radius);

// What every covariance on one embedding shares, made once per size: the
// 2-D transform's twiddles, and exp(-r / r_max) for the periodic distance r of
// every point (jy, jz) from (0, 0) in the quadrant jy <= my / 2, jz <= mz / 2
// (the others mirror it), so that exp(-kappa r) = unit_base^(kappa r_max).
struct EmbeddingGeometry {
  EmbeddingSize size;
  std::uint32_t quadrant_y = 1, quadrant_z = 1;  // my / 2 + 1 (1 for my = 1), alike for z
  std::vector<double> unit_base;                 // quadrant_y x quadrant_z
  std::vector<double> distance;                  // r, m, quadrant_y x quadrant_z
  // The quadrant's points by increasing distance (ties by index), their bases
  // and distances in that order.
  std::vector<std::uint32_t> order;
  std::vector<double> sorted_base, sorted_distance;
  double r_max = 0.0;                            // m (0 for a single point)
  double diameter = 0.0;                         // of the grid, m
  LineTwiddles along_y, along_z;
};
EmbeddingGeometry make_embedding_geometry(const LateralGrid& grid, EmbeddingSize size, Maths maths);

// Work space of one thread.
struct EmbeddingScratch {
  std::vector<double> re, im, out_re, out_im;
  std::vector<double> powers;  // the rows of both covariances, quadrants, and work space
  void reserve(std::size_t points, std::size_t quadrant_points);
};

// One covariance to embed: its decay rate, and the cut-off radius R (0 for
// the plain embedding).
struct EmbeddedCovariance {
  double kappa = 0.0;
  double radius = 0.0;
};

// The first row of the embedded covariance, psi at every point of the
// quadrant (quadrant_y x quadrant_z), into `out`; `work` holds as many
// doubles. exp(-kappa r) is 1 at r = 0 and taken as 0 from kappa r > 700 on
// (it is below 2^-1009 there), the rest by the maths' pow.
template <class M>
void embedded_row(const EmbeddingGeometry& geometry, EmbeddedCovariance covariance, double* out,
                  double* work);

// The eigenvalues of two embedded covariances a and b on `geometry` with one
// complex transform (both are real, the covariances being even): a in out_re,
// b in out_im of `scratch`, laid out mz x my (eigenvalue (ky, kz) at kz my +
// ky). A kappa of 0 for b stands for none: out_im is then left undefined.
template <class M>
void embedding_eigenvalues(const EmbeddingGeometry& geometry, EmbeddedCovariance a,
                           EmbeddedCovariance b, EmbeddingScratch& scratch);

// Sets the negative eigenvalues to zero and returns how far the most negative
// one lay below zero relative to the largest: 0 if none was negative.
double drop_negative_eigenvalues(double* eigenvalues, std::size_t count);
// min / max of the eigenvalues (the ratio drop_negative_eigenvalues reports).
double smallest_relative_eigenvalue(const double* eigenvalues, std::size_t count);

}  // namespace sarvelo::kaimal
