// A C++ program built against the installed header and library: the header
// declares the entry point with C linkage, so it links by its plain name.
#include <sarvelo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

int main() {
  const std::int32_t nx = 8, ny = 2, nz = 4;
  std::vector<float> field(3 * nx * (2 * ny) * (2 * nz),
                           std::numeric_limits<float>::quiet_NaN());
  DoTheSimulationP(300.0f, 40.0f, 30.0f, nx, ny, nz, 1, 0.8f, 12.0f, 3.9f, -3, field.data());
  if (!std::all_of(field.begin(), field.end(), [](float x) { return std::isfinite(x); })) {
    std::fprintf(stderr, "a float was not written or is not finite\n");
    return 1;
  }
  std::printf("C++ consumer: %zu floats\n", field.size());
  return 0;
}
