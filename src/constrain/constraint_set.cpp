// Constraint sets: checked, merged and placed on the grid.
#include "constrain/constraint_set.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/error.hpp"
#include "common/number_text.hpp"

namespace sarvelo {
namespace {

// Turns loose measurements into a sorted list with one entry per grid sample. Positions in metres
// are first rounded to sample indices by place_constraints(), which wraps x around the periodic
// box and passes its result to make_constraint_set(); values already on the grid enter there
// directly. That function checks each entry, sorts indices instead of the entries themselves so
// that messages can still name the input position, and merges equal neighbours. Refusals leave
// through reject() as an InvalidArgument.
std::string entry_text(const std::function<std::string(std::size_t)>& what, std::size_t index) {
  return what ? what(index) : "constraint " + std::to_string(index + 1);
}

[[noreturn]] void reject(const std::string& message) { throw InvalidArgument("constraints", message); }

}  // namespace

// The component indexes the name table directly, so it must be 0, 1 or 2 before a message is built
// with it.
std::string sample_text(const GridSample& s) {
  static const char* const names[] = {"u", "v", "w"};
  return std::string(names[s.component]) + " at sample (" + std::to_string(s.i) + ", " +
         std::to_string(s.j) + ", " + std::to_string(s.k) + ")";
}

ConstraintLimits internal_limits(const BoxGrid& grid) { return {grid.n1, grid.n2, grid.n3}; }

std::vector<GridSample> ConstraintSet::samples() const {
  std::vector<GridSample> s;
  s.reserve(constraints.size());
  for (const Constraint& c : constraints) s.push_back(c.at);
  return s;
}

std::vector<double> ConstraintSet::values() const {
  std::vector<double> v;
  v.reserve(constraints.size());
  for (const Constraint& c : constraints) v.push_back(c.value);
  return v;
}

ConstraintSet make_constraint_set(std::span<const Constraint> raw, const ConstraintLimits& limits,
                                  const std::function<std::string(std::size_t)>& what) {
  const double capacity = 3.0 * limits.n1 * static_cast<double>(limits.n2) * limits.n3;
  if (static_cast<double>(raw.size()) > capacity)
    reject("there are " + std::to_string(raw.size()) + " constraints, more than the " +
           number_text(capacity) + " values of the box (3 x " + std::to_string(limits.n1) + " x " +
           std::to_string(limits.n2) + " x " + std::to_string(limits.n3) + ")");
  std::vector<std::size_t> order(raw.size());
  for (std::size_t n = 0; n < raw.size(); ++n) {
    const Constraint& c = raw[n];
    order[n] = n;
    // Tested before the indices because their message calls sample_text(), which needs a valid
    // component.
    if (c.at.component < 0 || c.at.component > 2)
      reject(entry_text(what, n) + ": component must be 0 (u), 1 (v) or 2 (w), got " +
             std::to_string(c.at.component));
    if (c.at.i < 0 || c.at.i >= limits.n1 || c.at.j < 0 || c.at.j >= limits.n2 || c.at.k < 0 ||
        c.at.k >= limits.n3)
      reject(entry_text(what, n) + ": " + sample_text(c.at) + " lies outside the box (samples 0.." +
             std::to_string(limits.n1 - 1) + ", 0.." + std::to_string(limits.n2 - 1) + ", 0.." +
             std::to_string(limits.n3 - 1) + ")");
    // A NaN is not greater than any limit, so the range test that follows would let it pass.
    if (!std::isfinite(c.value))
      reject(entry_text(what, n) + ": the value of " + sample_text(c.at) + " is not finite (" +
             number_text(c.value) + ")");
    // A value a float cannot hold would make the box's samples infinite.
    if (std::abs(c.value) > std::numeric_limits<float>::max())
      reject(entry_text(what, n) + ": the value of " + sample_text(c.at) + " (" +
             number_text(c.value) + ") is beyond the float range (the box's samples are float32)");
  }
  // With i last, samples that differ only in x end up next to each other: u at (5, 0, 1) sorts
  // before u at (0, 0, 2).
  auto key = [&](std::size_t n) {
    const GridSample& s = raw[n].at;
    return std::make_tuple(s.component, s.j, s.k, s.i);
  };
  // Stability keeps duplicates in input order, so a conflict names the earlier entry first.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  ConstraintSet set;
  for (std::size_t p = 0; p < order.size(); ++p) {
    const std::size_t n = order[p];
    // Sorting has made duplicates neighbours, so comparing with the previous entry is enough, even
    // when that one was itself merged away.
    if (p > 0 && raw[order[p - 1]].at == raw[n].at) {
      const std::size_t first = order[p - 1];
      if (raw[first].value != raw[n].value)
        reject(entry_text(what, first) + " and " + entry_text(what, n) + " give " +
               sample_text(raw[n].at) + " two different values (" + number_text(raw[first].value) +
               " and " + number_text(raw[n].value) + ")");
      continue;
    }
    set.constraints.push_back(raw[n]);
  }
  return set;
}

ConstraintSet place_constraints(std::span<const PlacedValue> values, const BoxGrid& grid,
                                const ConstraintLimits& limits,
                                const std::function<std::string(std::size_t)>& what) {
  std::vector<Constraint> raw(values.size());
  for (std::size_t n = 0; n < values.size(); ++n) {
    const PlacedValue& v = values[n];
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
      reject(entry_text(what, n) + ": the position (" + number_text(v.x) + ", " + number_text(v.y) + ", " +
             number_text(v.z) + ") m is not finite");
    // Rounds to the nearest plane, with halves going up: x = -3 with dx = 2 gives floor(-1) = -1.
    const double i = std::floor(v.x / grid.dx + 0.5);
    // Beyond 2^52 steps a double no longer tells one plane from the next.
    if (!(std::fabs(i) < 0x1p52))
      reject(entry_text(what, n) + ": x = " + number_text(v.x) + " m (frozen turbulence: -U t) "
             "lies too far along the box to place on one of its planes");
    const double j = std::floor(v.y / grid.dy + 0.5);
    const double k = std::floor(v.z / grid.dz + 0.5);
    // Compared as doubles, before the casts, since converting a value outside the int32 range is
    // undefined. Half a step below sample 0 still rounds to 0, while half a step above the last
    // sample rounds to the limit itself and is refused.
    if (j < 0.0 || j >= limits.n2 || k < 0.0 || k >= limits.n3)
      reject(entry_text(what, n) + ": (y, z) = (" + number_text(v.y) + ", " + number_text(v.z) +
             ") m lies outside the box (y from " + number_text(-grid.dy / 2) + " to below " +
             number_text((limits.n2 - 0.5) * grid.dy) + " m, z from " + number_text(-grid.dz / 2) +
             " to below " + number_text((limits.n3 - 0.5) * grid.dz) + " m)");
    // fmod keeps the sign of its first argument, so negative planes are shifted up by n1: with n1
    // = 8, -1 becomes 7 and 17 becomes 1.
    const double wrapped = std::fmod(i, static_cast<double>(grid.n1));
    raw[n].at.i = static_cast<std::int32_t>(wrapped < 0.0 ? wrapped + grid.n1 : wrapped);
    raw[n].at.j = static_cast<std::int32_t>(j);
    raw[n].at.k = static_cast<std::int32_t>(k);
    raw[n].at.component = v.component;
    raw[n].value = v.value;
  }
  return make_constraint_set(raw, limits, what);
}

}  // namespace sarvelo
