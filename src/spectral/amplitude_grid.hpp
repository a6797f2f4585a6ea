// The box as the fast row amplitudes see it: its model, maths and wavenumbers
// (AmplitudeGrid), and the values of one line on the way to its amplitudes
// (LineWork). Shared by the row driver (amplitude_rows) and the pieces it
// drives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/maths.hpp"
#include "spectral/reference_amplitude.hpp"

namespace sarvelo {

// Everything the amplitudes of one box depend on: the model and the internal
// box, the maths library, the near-origin limits, and the wavenumbers of
// every index.
struct AmplitudeGrid : AmplitudeModel {
  Maths maths = Maths::system;
  std::array<float, 3> limits{};
  std::vector<float> k1, k2, k3;  // by 0-based index; k3 for i3 = 1 .. n3/2 + 1
  // Offsets of the lateral aliases, (float(j n2) / L2) 2 pi and likewise for
  // m n3 / L3, j and m in -2 .. 2 (index j + 2).
  std::array<float, 5> alias_y{}, alias_z{};
  std::vector<float> alias_w3;  // [m + 2][i3 - 1]: k3 + the z offset of alias m
  std::size_t alias_stride = 0;  // floats per row of alias_w3 (n3/2 + 1, padded)
};

AmplitudeGrid make_amplitude_grid(std::int32_t n1, std::int32_t n2, std::int32_t n3,
                                  BoxLengths lengths, float alpha_eps, float length_scale,
                                  float shear_gamma, const std::array<float, 3>& limits,
                                  bool use_stretch, bool alias_correction, Maths maths);

// Points of one row per index i2: n3 / 2 + 1 slots, slot i3 - 1 for index i3.
inline std::size_t row_slots(const AmplitudeGrid& grid) {
  return static_cast<std::size_t>(grid.n2) * (grid.n3 / 2 + 1);
}

// Values of one line's points (one per i3) on the way to its amplitudes.
struct LineWork {
  std::vector<float> k_squared, f, arg, beta, k30, k0_squared, s0, c1, y, x, elements;
  std::vector<double> base, power;
  std::vector<double> alias_base;    // the alias terms' bases of a line
  std::vector<float> alias_density;  // and their densities
  void resize(std::size_t count) {
    for (auto* v : {&k_squared, &f, &arg, &beta, &k30, &k0_squared, &s0, &c1, &y, &x})
      v->resize(count);
    elements.resize(9 * count);
    base.resize(count);
    power.resize(count);
  }
};

}  // namespace sarvelo
