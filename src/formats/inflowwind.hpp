// OpenFAST InflowWind full-field input: the three binary files of WindType 5
// and the primary input file that runs them.
//
// The files hold fluctuations only (InflowWind adds the mean profile to u),
// float32 little-endian, x slowest and z fastest. InflowWind reads row iy at
// Y = +YHWid - iy dy, so the rows are written from the box's last y (the
// leftmost, looking downwind) to its first; v keeps its sign, as both frames
// have y to the left. The grid is centred on the reference height, the hub.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "formats/host_box.hpp"

namespace sarvelo::hosts {

// Component c (0 u, 1 v, 2 w) as InflowWind reads it, planes in `order`.
std::vector<float> inflowwind_samples(const HostBox& box, int c, XOrder order);

// What the primary input file names and states.
struct InflowWindInput {
  int wind_type = 5;          // 5: the three binary files; 3: a .bts file; 2: a hub-height file
  std::string title;          // one line
  std::array<std::string, 3> component_files;  // WindType 5, relative to the input file
  std::string bts_file;       // WindType 3, relative to the input file
  std::string uniform_file;   // WindType 2, relative to the input file
};

// The complete primary input file, every line in the order InflowWind reads
// it: fluctuations without scaling, URef = U, the power-law profile with the
// site's exponent, XOffset 0 so that the box's first plane reaches the rotor
// at t = 0, and one velocity output at the hub.
std::string inflowwind_input_file(const HostBox& box, const Site& site,
                                  const InflowWindInput& input);

}  // namespace sarvelo::hosts
