// Makes boxes for several seeds through the C++ interface, with a bad
// argument caught on the way.
//   c++ -std=c++20 make_box.cpp $(pkg-config --cflags --libs sarvelo-api)
#include <sarvelo/sarvelo.hpp>

#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

int main() {
  namespace sv = sarvelo::api;
  sv::Box box;
  box.length_x = 2048.0f;  // metres
  box.length_y = box.length_z = 128.0f;
  box.points_x = 128;
  box.points_y = box.points_z = 16;
  box.alpha_eps = 0.1f;
  box.length_scale = 29.4f;
  box.shear_gamma = 3.9f;

  try {
    sv::Box bad = box;
    bad.length_scale = -1.0f;
    sv::generate(bad);
    std::fprintf(stderr, "a negative length scale was accepted\n");
    return 1;
  } catch (const sv::Error& e) {
    if (e.status() != sv::Status::invalid_argument || e.argument() != "length_scale") return 1;
    std::printf("rejected %s: %s\n", e.argument().c_str(), e.what());
  }

  sv::Options options;
  options.threads = 2;
  options.extent = sv::Extent::requested;
  sv::Series series(box, options);  // the model prepared once for every seed
  std::vector<float> field(series.field_size());
  for (std::int32_t seed = 1; seed <= 3; ++seed) {
    series.generate(seed, field);
    const double square = std::inner_product(field.begin(), field.end(), field.begin(), 0.0);
    std::printf("seed %d: rms %.4f m/s over %zu floats\n", seed, std::sqrt(square / field.size()),
                field.size());
    if (!(square > 0.0)) return 1;
  }
  std::printf("sarvelo %s\n", sv::version().c_str());
  return 0;
}
