// Prints "name digest" for every box of the table with the portable maths,
// on all cores. Built twice: on the library (our functions) and on a
// test-only copy whose portable calls go to MPFR; both outputs must be the
// digests of tests/data/portable_boxes.txt.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "box_table.hpp"

int main() {
  using namespace sarvelo;
  for (const maths_test::BoxCase& c : maths_test::kBoxCases) {
    std::vector<float> box(field_size(c.parameters));
    SimulationOptions options;
    options.threads = 0;
    options.maths = Maths::portable;
    simulate(c.parameters, box, options);
    std::printf("%s %016" PRIx64 "\n", c.name, maths_test::digest(box));
  }
  return 0;
}
