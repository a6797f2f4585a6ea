// Writing and reading the TurbSim binary full-field format.
#include "formats/bts.hpp"

#include "common/number_text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace sarvelo::hosts {
namespace {

// Little-endian fields, whatever the host's byte order.
template <class T>
void put(std::vector<std::byte>& out, T value) {
  using Word = std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint32_t>;
  // The argument's type decides how many bytes are written, which is why callers cast sizes to
  // int32 and speeds to float first. The type must be 2 or 4 bytes wide, or bit_cast does not
  // compile. The 16-bit value 0x0102 is written as 02 then 01.
  Word word = std::bit_cast<Word>(value);
  for (std::size_t b = 0; b < sizeof word; ++b)
    out.push_back(static_cast<std::byte>((word >> (8 * b)) & 0xffu));
}

// The inverse of put. It does not check the offset: the caller must know that the 2 or 4 bytes
// from there exist.
template <class T>
T get(std::span<const std::byte> bytes, std::size_t offset) {
  using Word = std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint32_t>;
  Word word = 0;
  for (std::size_t b = 0; b < sizeof word; ++b)
    word = static_cast<Word>(word | (static_cast<Word>(bytes[offset + b]) << (8 * b)));
  return std::bit_cast<T>(word);
}

constexpr double kLevels = 32767.0;  // values span -32767 .. 32767

// Slope and offset that map [low, high] onto the int16 range.
std::pair<float, float> scaling(double low, double high) {
  // A component with a single value has no range to divide by. Slope 1 and offset -low store it as
  // 0, which reads back as (0 + low) / 1 = low.
  if (!(high > low)) return {1.0f, static_cast<float>(-low)};
  // For values from -5 to 15 the slope is 65534 / 20 = 3276.7 and the offset -32767 + 5 * 3276.7 =
  // -16383.5, so -5 is stored as -32767, 5 as 0 and 15 as 32767.
  const float slope = static_cast<float>(2.0 * kLevels / (high - low));
  const float offset = static_cast<float>(-kLevels - low * static_cast<double>(slope));
  return {slope, offset};
}

std::int16_t quantised(double value, float slope, float offset) {
  const double q = std::nearbyint(value * static_cast<double>(slope) + static_cast<double>(offset));
  // Slope and offset are rounded to float, so an extreme value can land just past the range;
  // clamping keeps the conversion to int16 defined.
  return static_cast<std::int16_t>(std::clamp(q, -32768.0, 32767.0));
}

}  // namespace

// Works in two passes over the samples: the first finds each component's range and so its scale,
// which the header must state, and the second writes the quantised samples. Both passes go through
// the same total functions, so the values written are those the range was taken from.
std::vector<std::byte> bts_bytes(const HostBox& box, const Site& site, XOrder order,
                                 const std::string& description) {
  const std::size_t nx = box.points[0], ny = box.points[1], nz = box.points[2];
  const float dz = box.spacing[2], dy = box.spacing[1];
  // The planes along x become time steps as the wind carries them past: a spacing of 2 m at 10 m/s
  // gives 0.2 s.
  const float dt = static_cast<float>(static_cast<double>(box.spacing[0]) / site.wind_speed);
  const double bottom = grid_bottom(box, site);

  // The total velocity: the mean profile is added to u at each height.
  std::vector<double> mean(nz);
  for (std::size_t k = 0; k < nz; ++k)
    mean[k] = mean_wind(site, bottom + static_cast<double>(k) * dz);
  const auto total = [&](int c, std::size_t index) {
    const double value = box.components[static_cast<std::size_t>(c)][index];
    return c == 0 ? value + mean[index % nz] : value;
  };
  // The tower line, from the grid bottom down at spacing dz.
  const std::size_t towers = box.tower_points;
  std::vector<double> tower_mean(towers);
  for (std::size_t k = 0; k < towers; ++k)
    tower_mean[k] = mean_wind(site, bottom - static_cast<double>(k) * dz);
  const auto tower_total = [&](int c, std::size_t index) {
    const double value = box.tower[static_cast<std::size_t>(c)][index];
    return c == 0 ? value + tower_mean[index % towers] : value;
  };
  std::array<std::pair<float, float>, 3> scales;
  for (int c = 0; c < 3; ++c) {
    // The limits start reversed, at plus and minus infinity, so the first sample replaces both.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (std::size_t index = 0; index < nx * ny * nz; ++index) {
      const double v = total(c, index);
      low = std::min(low, v);
      high = std::max(high, v);
    }
    // Tower and grid samples share one slope and offset per component, so the range has to cover
    // both; otherwise tower values outside the grid's range would be clamped.
    for (std::size_t index = 0; index < nx * towers; ++index) {
      const double v = tower_total(c, index);
      low = std::min(low, v);
      high = std::max(high, v);
    }
    scales[c] = scaling(low, high);
  }

  std::vector<std::byte> out;
  // Each point takes 6 bytes: three components of two bytes.
  out.reserve(kBtsHeaderBytes + description.size() + nx * (ny * nz + towers) * 6);
  // The order and widths of these fields are the format: read_bts_header picks them up at fixed
  // offsets (2 for nz, 6 for ny, 18 for dz), so a change here has to be matched there.
  put(out, kBtsPeriodic);
  put(out, static_cast<std::int32_t>(nz));
  put(out, static_cast<std::int32_t>(ny));
  put(out, static_cast<std::int32_t>(towers));
  put(out, static_cast<std::int32_t>(nx));
  put(out, dz);
  put(out, dy);
  put(out, dt);
  put(out, static_cast<float>(site.wind_speed));
  put(out, static_cast<float>(site.hub_height));
  put(out, static_cast<float>(bottom));
  for (const auto& [slope, offset] : scales) {
    put(out, slope);
    put(out, offset);
  }
  // The text follows its length with no terminator, and the samples start right after it.
  put(out, static_cast<std::int32_t>(description.size()));
  for (char ch : description) out.push_back(static_cast<std::byte>(ch));

  for (std::size_t p = 0; p < nx; ++p) {
    // The order is applied to whole planes; file plane p takes both its grid and its tower samples
    // from box plane i.
    const std::size_t i = source_plane(p, nx, order);
    // In the file the component varies fastest, then y, then z, while the box keeps z fastest. The
    // index (i * ny + j) * nz + k bridges the two.
    for (std::size_t k = 0; k < nz; ++k)
      for (std::size_t j = 0; j < ny; ++j)
        for (int c = 0; c < 3; ++c)
          put(out, quantised(total(c, (i * ny + j) * nz + k), scales[c].first, scales[c].second));
    for (std::size_t k = 0; k < towers; ++k)
      for (int c = 0; c < 3; ++c)
        put(out, quantised(tower_total(c, i * towers + k), scales[c].first, scales[c].second));
  }
  return out;
}

// Parses and checks the header without decoding samples, so velocity and tower stay empty. The
// checks run in order of dependence: each size is validated before later arithmetic uses it.
BtsFile read_bts_header(std::span<const std::byte> bytes) {
  // Once this holds, all the fixed-offset reads below stay inside the data.
  if (bytes.size() < kBtsHeaderBytes)
    throw BtsError("too short for a .bts header: " + std::to_string(bytes.size()) + " bytes");
  BtsFile f;
  f.id = get<std::int16_t>(bytes, 0);
  if (f.id != kBtsPeriodic && f.id != kBtsNotPeriodic)
    throw BtsError("identifier " + std::to_string(f.id) + " is not a .bts file's (7 or 8)");
  f.nz = get<std::int32_t>(bytes, 2);
  f.ny = get<std::int32_t>(bytes, 6);
  f.tower_points = get<std::int32_t>(bytes, 10);
  f.steps = get<std::int32_t>(bytes, 14);
  // The product is formed in 64 bits, since two int32 sizes can overflow 32. A file with tower
  // points but no grid passes this test; one with no points at all does not.
  if (f.nz < 0 || f.ny < 0 || f.tower_points < 0 || f.steps < 1 ||
      (std::int64_t{f.nz} * f.ny + f.tower_points) < 1)
    throw BtsError("bad sizes: NZ " + std::to_string(f.nz) + ", NY " + std::to_string(f.ny) +
                   ", tower points " + std::to_string(f.tower_points) + ", steps " +
                   std::to_string(f.steps));
  f.dz = get<float>(bytes, 18);
  f.dy = get<float>(bytes, 22);
  f.dt = get<float>(bytes, 26);
  f.hub_speed = get<float>(bytes, 30);
  f.hub_height = get<float>(bytes, 34);
  f.grid_bottom = get<float>(bytes, 38);
  // A grid with a step of no length (but along a single row or column), a
  // time step that is not a positive number, or a site that is not finite
  // is no full field.
  const auto step = [](float d, std::int32_t n) {
    return std::isfinite(d) && (d > 0.0f || (n <= 1 && d == 0.0f));
  };
  if (!step(f.dz, f.nz) || !step(f.dy, f.ny) || !(std::isfinite(f.dt) && f.dt > 0.0f) ||
      !std::isfinite(f.hub_speed) || !std::isfinite(f.hub_height) ||
      !std::isfinite(f.grid_bottom))
    throw BtsError("bad header: dz " + number_text(f.dz) + " m, dy " + number_text(f.dy) +
                   " m, dt " + number_text(f.dt) + " s, hub speed " + number_text(f.hub_speed) +
                   " m/s, hub height " + number_text(f.hub_height) + " m, grid bottom " +
                   number_text(f.grid_bottom) + " m");
  for (int c = 0; c < 3; ++c) {
    // The pairs are 8 bytes apart: slopes at 42, 50 and 58, offsets at 46, 54 and 62. A zero slope
    // is refused because read_bts divides by it.
    f.slope[c] = get<float>(bytes, 42 + 8 * c);
    f.offset[c] = get<float>(bytes, 46 + 8 * c);
    if (!(std::isfinite(f.slope[c]) && f.slope[c] != 0.0f && std::isfinite(f.offset[c])))
      throw BtsError("component " + std::to_string(c + 1) + ": slope " +
                     std::to_string(f.slope[c]) + " and offset " + std::to_string(f.offset[c]) +
                     " do not give velocities");
  }
  const std::int32_t described = get<std::int32_t>(bytes, 66);
  // The subtraction cannot wrap, as the data was found to be at least as long as the header.
  if (described < 0 || static_cast<std::size_t>(described) > bytes.size() - kBtsHeaderBytes)
    throw BtsError("description length " + std::to_string(described) + " runs past the file");
  const char* text = reinterpret_cast<const char*>(bytes.data() + kBtsHeaderBytes);
  f.description.assign(text, static_cast<std::size_t>(described));

  // Each size is below 2^31, so grid + tower points cannot wrap; the step
  // size is formed only once it is known to fit in the file.
  const std::size_t start = kBtsHeaderBytes + static_cast<std::size_t>(described);
  const std::size_t grid = static_cast<std::size_t>(f.nz) * static_cast<std::size_t>(f.ny);
  const std::size_t points = grid + static_cast<std::size_t>(f.tower_points);
  const std::size_t available = bytes.size() - start;
  // Comparing points with available / 6 avoids a product that might overflow; 0 marks a step that
  // does not fit. Ten points make 60 bytes a step, so five steps need exactly 300 bytes: 330 also
  // divides to 5 but leaves 30 over and is refused.
  const std::size_t per_step = points <= available / 6 ? points * 6 : 0;
  if (per_step == 0 || available / per_step != static_cast<std::size_t>(f.steps) ||
      available % per_step != 0)
    throw BtsError("holds " + std::to_string(available) + " bytes of samples, the header states " +
                   std::to_string(f.steps) + " steps of " + std::to_string(points) +
                   " points of three components");
  return f;
}

BtsFile read_bts(std::span<const std::byte> bytes) {
  // After this call the samples are known to fill the rest of the data exactly, so the loops below
  // read without bounds checks, and the buffers are sized from numbers the file's length has
  // confirmed.
  BtsFile f = read_bts_header(bytes);
  const std::size_t start = kBtsHeaderBytes + f.description.size();
  const std::size_t grid = static_cast<std::size_t>(f.nz) * static_cast<std::size_t>(f.ny);
  for (int c = 0; c < 3; ++c) {
    f.velocity[c].resize(static_cast<std::size_t>(f.steps) * grid);
    f.tower[c].resize(static_cast<std::size_t>(f.steps) * static_cast<std::size_t>(f.tower_points));
  }
  const std::size_t ny = static_cast<std::size_t>(f.ny), nz = static_cast<std::size_t>(f.nz);
  std::size_t at = start;
  // Undoes quantised: with slope 3276.7 and offset -16383.5, a stored 0 gives 16383.5 / 3276.7 =
  // 5. Each call also moves on by two bytes, so the loops must call it in exactly the file's
  // order.
  const auto value = [&](int c) {
    const double q = get<std::int16_t>(bytes, at);
    at += 2;
    return static_cast<float>((q - f.offset[c]) / f.slope[c]);
  };
  for (std::size_t t = 0; t < static_cast<std::size_t>(f.steps); ++t) {
    // Reads z, then y, then component as stored, and places each value with z fastest, as in a
    // box. Plane t is the file's step t: the x order is not undone here, nor is the mean taken off
    // u; read_box does both.
    for (std::size_t k = 0; k < nz; ++k)
      for (std::size_t j = 0; j < ny; ++j)
        for (int c = 0; c < 3; ++c) f.velocity[c][(t * ny + j) * nz + k] = value(c);
    // The tower line follows the grid within every step, so it must be read before the next step
    // even by callers that use the grid alone.
    for (std::size_t tw = 0; tw < static_cast<std::size_t>(f.tower_points); ++tw)
      for (int c = 0; c < 3; ++c)
        f.tower[c][t * static_cast<std::size_t>(f.tower_points) + tw] = value(c);
  }
  return f;
}

}  // namespace sarvelo::hosts
