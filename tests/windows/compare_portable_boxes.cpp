// Compares the boxes the Windows DLL built with portable maths wrote under
// wine with this platform's portable boxes for the same arguments
// (box_cases.h): every float must have the same bits.
// Usage: sarvelo_compare_portable_boxes WINDOWS_OUTDIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "box_cases.h"
#include "generator/simulation.hpp"

// Every case of box_cases is simulated here and then compared with the file of the same name in
// the given directory. A case that fails is counted and the loop goes on, so one run reports all
// the bad boxes. The exit status is 2 for wrong usage, 1 after a failed case and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WINDOWS_OUTDIR\n", argv[0]);
    return 2;
  }
  int failures = 0;
  std::size_t total = 0, identical = 0;
  for (int k = 0; k < box_case_count; ++k) {
    const BoxCase& c = box_cases[k];
    const sarvelo::SimulationParameters p{c.length_x, c.length_y, c.length_z, c.points_x,
                                          c.points_y, c.points_z, c.alias_correction != 0,
                                          c.alpha_eps, c.length_scale, c.shear_gamma, c.seed};
    std::vector<float> linux_box(sarvelo::field_size(p));
    sarvelo::SimulationOptions options;
    options.threads = 0;
    // Equal bits can be demanded only because both sides use the portable maths; another setting
    // here would compare two different mathematics libraries.
    options.maths = sarvelo::Maths::portable;
    sarvelo::simulate(p, linux_box, options);

    const std::string path = std::string(argv[1]) + "/" + c.name + ".f32";
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    // The iterators read the stream's buffer and leave its state alone, so this catches a file
    // that did not open. A file cut short is caught by the size test below, which also keeps the
    // memcpy at 4 * i inside bytes.
    if (!file.good() && !file.eof()) {
      std::fprintf(stderr, "FAILED %s: cannot read %s\n", c.name, path.c_str());
      ++failures;
      continue;
    }
    if (bytes.size() != linux_box.size() * sizeof(float)) {
      std::fprintf(stderr, "FAILED %s: %zu bytes, expected %zu\n", c.name, bytes.size(),
                   linux_box.size() * sizeof(float));
      ++failures;
      continue;
    }
    std::size_t same = 0;
    for (std::size_t i = 0; i < linux_box.size(); ++i) {
      // Comparing the bits as integers tells 0.0 from -0.0 and lets two NaNs with the same bits
      // match, which == on floats would not do.
      std::uint32_t a, b;
      std::memcpy(&a, bytes.data() + 4 * i, 4);
      std::memcpy(&b, &linux_box[i], 4);
      same += a == b;
    }
    // Boxes skipped above by continue are missing from both totals, so the summary can show all
    // floats identical and still say FAILED.
    total += linux_box.size();
    identical += same;
    if (same != linux_box.size()) {
      std::fprintf(stderr, "FAILED %s: %zu of %zu floats differ\n", c.name,
                   linux_box.size() - same, linux_box.size());
      ++failures;
    }
  }
  std::printf("bit-identical floats, portable wine against portable Linux: %zu of %zu\n",
              identical, total);
  std::printf("windows portable comparison: %s\n", failures ? "FAILED" : "all passed");
  return failures ? 1 : 0;
}
