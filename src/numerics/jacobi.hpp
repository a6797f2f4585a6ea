// Eigenvalues and eigenvectors of a real symmetric matrix by cyclic Jacobi
// rotations (threshold variant).
#pragma once

#include <cstdint>

#include "numerics/offset_array.hpp"

namespace sarvelo {

// Diagonalises the symmetric matrix a [1..n][1..n], reading only its diagonal
// and upper triangle; the upper triangle is destroyed, the rest kept. Writes
// the eigenvalues (unsorted) to d [1..n], the unit eigenvectors as the columns
// of v [1..n][1..n], and the number of rotations to `rotations`. Fifty sweeps
// without convergence end in fatal_error.
void jacobi(FloatMatrix& a, std::int32_t n, PlainVector& d, FloatMatrix& v,
            std::int32_t& rotations);

}  // namespace sarvelo
