// Time and peak memory of one Kaimal field, in a process of its own:
//   sarvelo_kaimal_bench POINTS_Y POINTS_Z TIME_STEPS DT THREADS [iec] [system]
// A 2 m grid at 11.4 m/s, class B (sigma1 = 2.09 m/s) and Lambda1 = 42 m.
// Prints one line of key=value pairs: seconds, the embedding, and the
// resident-set high-water mark over the field's own size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kaimal/kaimal_field.hpp"
#include "peak_resident.hpp"

using sarvelo::bench::peak_kib;

int main(int argc, char** argv) {
  using namespace sarvelo::kaimal;
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s POINTS_Y POINTS_Z TIME_STEPS DT THREADS [iec] [system]\n", argv[0]);
    return 2;
  }
  KaimalInputs in;
  in.points_y = std::atoi(argv[1]);
  in.points_z = std::atoi(argv[2]);
  in.time_steps = std::atoi(argv[3]);
  in.dt = std::atof(argv[4]);
  const int threads = std::atoi(argv[5]);
  in.dy = in.dz = 2.0;
  in.wind_speed = 11.4;
  in.sigma1 = 0.14 * (0.75 * 11.4 + 5.6);
  in.lambda1 = 42.0;
  in.seed = 1;
  for (int a = 6; a < argc; ++a) {
    if (std::strcmp(argv[a], "iec") == 0) in.vw_coherence = VwCoherence::iec;
    if (std::strcmp(argv[a], "system") == 0) in.maths = sarvelo::Maths::system;
  }
  {
    KaimalInputs tiny = in;  // code, threads and runtime warmed up
    tiny.points_y = tiny.points_z = 2;
    tiny.time_steps = 64;
    std::vector<float> warm(field_size(tiny));
    generate_kaimal(tiny, warm, threads);
  }
  std::vector<float> field(field_size(in), 1.0f);  // touched: resident before the call
  const long before = peak_kib();
  const auto start = std::chrono::steady_clock::now();
  const KaimalReport r = generate_kaimal(in, field, threads);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = peak_kib();
  const long field_kib = static_cast<long>(field.size() * sizeof(float) / 1024);
  std::printf("seconds=%.3f embedding=%ux%u largest=%ux%u cut_off=%d dropped=%.3g field=%ld "
              "call=%ld ratio=%.4f\n",
              seconds, r.minimal_embedding.my, r.minimal_embedding.mz, r.largest_embedding.my,
              r.largest_embedding.mz, r.cut_off_frequencies, r.largest_dropped_eigenvalue, field_kib,
              after - before, double(field_kib + after - before) / double(field_kib));
  return 0;
}
