// One point's Fourier coefficients and where they go in the storage order of
// the real inverse transform, shared by the reference synthesis and the row
// pipeline so that both place every float alike.
#pragma once

#include <cstdint>

#include "spectral/spectral_primitives.hpp"

namespace sarvelo {

// Stores the coefficients of the three components at (i1, i2, i3), 1-based:
// scale (A re) + i scale (A im) for amplitude matrix A and normals re, im.
// Off the planes i3 = 1 and n3/2 + 1 (last3) the pair goes to z slots
// 2 i3 - 1 and 2 i3 of the field; on the plane i3 = 1 to slots 1 and 2, on the
// Nyquist plane to the plane's columns 2 i2 - 1 and 2 i2, each with the
// conjugate at the mirror (j1, j2), or a zero imaginary part for a point that
// is its own mirror. field(c, a1, a2, a3) and plane(c, a1, column) give the
// float to write.
template <class Field, class Plane>
inline void place_point(Field&& field, Plane&& plane, const Mat3& amplitude, const float (&re)[3],
                        const float (&im)[3], float scale, std::int32_t i1, std::int32_t i2,
                        std::int32_t i3, std::int32_t j1, std::int32_t j2, std::int32_t last3,
                        bool conjugate_of_itself) {
  const bool on_plane = i3 == 1 || i3 == last3;
  for (int c = 0; c < 3; ++c) {
    const float real_sum =
        (amplitude(c, 0) * re[0] + amplitude(c, 1) * re[1]) + amplitude(c, 2) * re[2];
    const float imag_sum =
        (amplitude(c, 0) * im[0] + amplitude(c, 1) * im[1]) + amplitude(c, 2) * im[2];
    const float a = scale * real_sum;
    const float b = scale * imag_sum;
    if (!on_plane) {
      field(c, i1, i2, 2 * i3 - 1) = a;
      field(c, i1, i2, 2 * i3) = b;
    } else if (i3 == 1) {
      field(c, i1, i2, 1) = a;
      field(c, i1, i2, 2) = conjugate_of_itself ? 0.0f : b;
      if (!conjugate_of_itself) {
        field(c, j1, j2, 1) = a;
        field(c, j1, j2, 2) = -b;
      }
    } else {
      plane(c, i1, 2 * i2 - 1) = a;
      plane(c, i1, 2 * i2) = conjugate_of_itself ? 0.0f : b;
      if (!conjugate_of_itself) {
        plane(c, j1, 2 * j2 - 1) = a;
        plane(c, j1, 2 * j2) = -b;
      }
    }
  }
}

}  // namespace sarvelo
