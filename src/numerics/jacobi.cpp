// Cyclic Jacobi eigen-decomposition with a threshold: float storage, with the
// quotients and square roots that lose most to rounding taken in double.
#include "numerics/jacobi.hpp"

namespace sarvelo {

void jacobi(FloatMatrix& a, std::int32_t n, PlainVector& d, FloatMatrix& v,
            std::int32_t& rotations) {
  Vector base = vector(1, n);
  Vector delta = vector(1, n);
  jacobi_sweeps(a, 1, n, d, v, base, delta, rotations);
}

}  // namespace sarvelo
