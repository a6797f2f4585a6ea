// The hub-height wind file.
#include "formats/hub_height.hpp"

#include <cmath>
#include <charconv>
#include <numbers>

#include "common/number_text.hpp"

namespace sarvelo::hosts {
namespace {

// Six decimals, whatever the locale.
std::string fixed(double value) {
  char buffer[64];
  // to_chars writes no terminator, so the string is cut at result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

// The one or two nodes either side of the centre of n points.
std::array<std::size_t, 2> centre_nodes(std::size_t n) { return {(n - 1) / 2, n / 2}; }

}  // namespace

std::vector<std::array<double, 3>> hub_series(const HostBox& box, XOrder order) {
  const std::size_t nx = box.points[0], ny = box.points[1], nz = box.points[2];
  // An odd count gives the same index twice, an even one the two middle ones: 5 points give {2,
  // 2}, 4 points give {1, 2}.
  const auto ys = centre_nodes(ny), zs = centre_nodes(nz);
  std::vector<std::array<double, 3>> series(nx);
  for (std::size_t p = 0; p < nx; ++p) {
    const std::size_t i = source_plane(p, nx, order);
    for (std::size_t c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (std::size_t j : ys)
        for (std::size_t k : zs) sum += box.components[c][(i * ny + j) * nz + k];
      // Four terms are summed whatever the counts. With 5 rows and 4 levels, row 2 enters twice at
      // levels 1 and 2, so dividing by 4 yields the mean of those two nodes.
      series[p][c] = sum / 4.0;
    }
  }
  return series;
}

std::string hub_height_file(const HostBox& box, const Site& site, XOrder order,
                            const std::string& title) {
  const std::vector<std::array<double, 3>> series = hub_series(box, order);
  const std::size_t nx = series.size();
  // Seconds between planes: 10 m spacing at 8 m/s gives 1.25 s. The wind speed must not be zero.
  const double step = static_cast<double>(box.spacing[0]) / site.wind_speed;
  std::string text;
  std::string one_line = title;
  // A line break in the title would end the comment line and leave the rest to be read as data.
  for (char& c : one_line)
    if (c == '\n' || c == '\r') c = ' ';
  text += "! " + one_line + "\n";
  text += "! InflowWind uniform wind file (WindType 2): the hub node of the box, total velocity\n";
  text += "! mean " + number_text(site.wind_speed) + " m/s at " + number_text(site.hub_height) +
          " m; planes in " + x_order_name(order) +
          " x; the last line closes the period (the first plane again)\n";
  text += "! Time     Wind      Wind       Vert.     Horiz.  Pwr.law  Lin.vert  Gust\n";
  text += "!          speed     direction  speed     shear   exponent shear     speed\n";
  text += "! (s)      (m/s)     (deg)      (m/s)     (-)     (-)      (-)       (m/s)\n";
  const std::string exponent = number_text(site.shear_exponent);
  // Runs one past the last plane, where p % nx wraps to 0: 4 planes give 5 lines. An empty series
  // would make the modulus zero.
  for (std::size_t p = 0; p <= nx; ++p) {
    const auto& [u, v, w] = series[p % nx];
    // The mean wind is added to u alone, as the box's x axis lies along it.
    const double along = site.wind_speed + u;
    const double speed = std::sqrt(along * along + v * v);
    // The sign turns a v to the left into a negative angle: 10 m/s along and 10 m/s left give -45
    // degrees.
    const double direction = -std::atan2(v, along) * 180.0 / std::numbers::pi;
    text += fixed(static_cast<double>(p) * step) + ' ' + fixed(speed) + ' ' + fixed(direction) +
            ' ' + fixed(w) + " 0 " + exponent + " 0 0\n";
  }
  return text;
}

}  // namespace sarvelo::hosts
