// The hub-height (uniform) wind file of InflowWind WindType 2: the series the
// hub of the host grid sees, as horizontal speed, direction and vertical speed
// of the total velocity, one line per plane in the file's x order.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "formats/host_box.hpp"

namespace sarvelo::hosts {

// The fluctuations (u, v, w) at the hub, the grid's centre, for each file
// plane in `order`: the centre node itself when the counts are odd, and the
// mean of the two (or four) nodes around it otherwise, as InflowWind
// interpolates the full field there. Summed in double.
std::vector<std::array<double, 3>> hub_series(const HostBox& box, XOrder order);

// The file: comment lines (the title, the columns, the order), then for
// p = 0 .. nx the time p dx / U, the speed sqrt((U + u)^2 + v^2), the
// direction -atan2(v, U + u) in degrees, the vertical speed w, zero linear
// shears and gust, and the site's power-law exponent. The last line repeats
// the first plane at the end of the period nx dx / U, so that the series
// closes as the periodic box does and InflowWind's interpolation over the
// last step meets the first plane again.
std::string hub_height_file(const HostBox& box, const Site& site, XOrder order,
                            const std::string& title);

}  // namespace sarvelo::hosts
