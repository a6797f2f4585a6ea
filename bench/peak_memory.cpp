// Peak memory of one box, in a process of its own: the resident-set high-water
// mark before the call (the caller's field already touched, and the code, the
// threads and the runtime already warmed up by a tiny box) and after it.
//   sarvelo_peak_memory POINTS_X POINTS_Y POINTS_Z ALIAS THREADS [reference]
// Prints one line of key=value pairs; sizes in KiB. `allowed` is the field plus
// its three Nyquist planes, the memory a call is meant to need.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "generator/simulation.hpp"
#include "peak_resident.hpp"

using sarvelo::bench::peak_kib;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s POINTS_X POINTS_Y POINTS_Z ALIAS THREADS [reference]\n", argv[0]);
    return 2;
  }
  const std::int32_t px = std::atoi(argv[1]), py = std::atoi(argv[2]), pz = std::atoi(argv[3]);
  const bool alias = std::atoi(argv[4]) != 0;
  const int threads = std::atoi(argv[5]);
  const bool reference = argc > 6 && std::strcmp(argv[6], "reference") == 0;
  const sarvelo::SimulationParameters p{4.0f * px, 4.0f * py, 4.0f * pz, px, py, pz, alias,
                                        0.1f, 29.4f, 3.9f, 1};
  {
    sarvelo::SimulationParameters tiny = p;
    tiny.points_x = 16;
    tiny.length_x = 64.0f;
    std::vector<float> warm(sarvelo::field_size(tiny));
    if (reference)
      sarvelo::simulate_reference(tiny, warm);
    else
      sarvelo::simulate(tiny, warm, {{}, threads});
  }
  std::vector<float> field(sarvelo::field_size(p), 1.0f);  // touched: resident before the call
  const long before = peak_kib();
  if (reference)
    sarvelo::simulate_reference(p, field);
  else
    sarvelo::simulate(p, field, {{}, threads});
  const long after = peak_kib();
  const long field_kib = static_cast<long>(field.size() * sizeof(float) / 1024);
  const long planes_kib = static_cast<long>(3.0 * px * 4 * py * sizeof(float) / 1024);
  const double ratio = double(field_kib + after - before) / double(field_kib + planes_kib);
  std::printf("field=%ld planes=%ld before=%ld after=%ld call=%ld ratio=%.4f\n", field_kib,
              planes_kib, before, after, after - before, ratio);
  return 0;
}
