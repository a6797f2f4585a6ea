// The geometry of the internal box: its sizes and lengths, the wavenumber of
// each index, the mirror of an index, which half-spectrum points are drawn,
// the near-origin limits and the coefficient scale.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <type_traits>

namespace sarvelo {

// Wavenumber components along x, y, z in radians per metre.
struct Wavenumber {
  float k1, k2, k3;
};

// Internal box lengths along x, y, z (metres, or any one unit).
struct BoxLengths {
  float L1, L2, L3;
};

// Called with the fraction of the work done, from 0 to 1, on the caller's
// thread; may be empty.
using ProgressCallback = std::function<void(double fraction)>;

// The box the generator works on for a stated one: twice as long, with twice
// as many points, along y and z (an integer sum and an exact float product).
struct InternalBox {
  std::array<std::int32_t, 3> points;
  BoxLengths lengths;
};

constexpr InternalBox internal_box(std::array<std::int32_t, 3> points,
                                   std::array<float, 3> lengths) {
  return {{points[0], points[1] + points[1], points[2] + points[2]},
          {lengths[0], lengths[1] * 2.0f, lengths[2] * 2.0f}};
}

// Wavenumber (rad/m) of 1-based index i along x or y, an axis of n points and
// the given length: index n/2 + 1 carries the wave number -n/2. The signed
// wave number is formed and scaled in double and rounded to float once.
float lateral_wavenumber(std::int32_t i, std::int32_t n, float length);
// Wavenumber of 1-based index i3 along z, where only wave numbers 0 .. n3/2
// are visited; computed entirely in float.
float vertical_wavenumber(std::int32_t i3, float length);
// Coefficient scale sqrt(2 (2 pi)^3 / (L1 L2 L3)), rounded as the box needs.
float amplitude_scale(BoxLengths lengths);

// The near-origin limits of |k_i L| for the internal lengths: none for a cube,
// else 3 along x and 4 pi L / L_i along y and z.
std::array<float, 3> near_origin_limits(const std::array<float, 3>& lengths, float length_scale);

// Whether wavenumber k lies inside the near-origin limits, where the amplitude
// is taken from the cell average.
inline bool is_near_origin(const std::array<float, 3>& limits, Wavenumber k, float length_scale) {
  return limits[0] > std::fabs(k.k1 * length_scale) && limits[1] > std::fabs(k.k2 * length_scale) &&
         limits[2] > std::fabs(k.k3 * length_scale);
}

// The index of the conjugate wave number -k along an axis of n points:
// 0-based (0 is its own mirror) and 1-based (1 is).
template <class Index>
constexpr Index mirror0(Index i, std::type_identity_t<Index> n) {
  return i == 0 ? 0 : n - i;
}
constexpr std::int32_t mirror(std::int32_t i, std::int32_t n) { return mirror0(i - 1, n) + 1; }

// The half spectrum i3 = 1 .. n3/2 + 1 (1-based) holds every coefficient once,
// except on the planes i3 = 1 (k3 = 0) and n3/2 + 1 (Nyquist), where a point
// and its mirror are conjugates: only one of each pair is drawn.
inline bool drawn_on_planes(std::int32_t i1, std::int32_t i2, std::int32_t n1, std::int32_t n2) {
  const std::int32_t half1 = n1 / 2, half2 = n2 / 2;
  return (i1 >= 2 && i1 <= half1) || ((i1 == 1 || i1 == half1 + 1) && i2 <= half2 + 1);
}
// The points of those planes that are their own mirror (their imaginary part is 0).
inline bool self_conjugate(std::int32_t i1, std::int32_t i2, std::int32_t n1, std::int32_t n2) {
  const std::int32_t half1 = n1 / 2, half2 = n2 / 2;
  return (i1 == 1 || i1 == half1 + 1) && (i2 == 1 || i2 == half2 + 1);
}
// Whether point (i1, i2, i3) gets its own normals: not the zero wavenumber,
// and on the two planes only the drawn half.
inline bool is_drawn(std::int32_t i1, std::int32_t i2, std::int32_t i3, std::int32_t n1,
                     std::int32_t n2, std::int32_t n3) {
  if (i1 == 1 && i2 == 1 && i3 == 1) return false;
  if (i3 != 1 && i3 != n3 / 2 + 1) return true;
  return drawn_on_planes(i1, i2, n1, n2);
}

}  // namespace sarvelo
