// The load-case fields of a box checked against each other and turned into
// the generator's points and lengths.
#include <algorithm>
#include <cmath>

#include "pipeline/box_choice.hpp"

namespace sarvelo::hosts {
namespace {

// The library's message, after the source of the value it concerns.
[[noreturn]] void refuse(const InvalidArgument& e, const std::string& source) {
  // The library's argument name is kept on the new error, so only the text gains the source and
  // code that looks at the argument sees the same name.
  throw ChoiceError(e.argument(), source + ": " + e.what());
}

}  // namespace

// Works in three steps: the time axis, then the host grid, then the hub check that needs the
// finished grid. Each step writes into p as soon as it succeeds, so p may already hold the new x
// axis when a grid check throws.
loadcase::LoadCase choose_load_case(const BoxInputs& in, SimulationParameters& p,
                                    const FieldName& name,
                                    const std::optional<std::vector<Format>>& formats) {
  loadcase::LoadCase load_case;
  // Points come first when both are given, matching the field name that the conflict error
  // reports.
  const auto direct = in.points ? in.points : in.lengths;
  const auto conflict = [&](const std::string& source) {
    if (direct)
      throw ChoiceError(in.points ? "points" : "lengths",
                        *direct + ": not with " + source +
                            ", which sets the box's points and lengths from the load case");
  };
  // A step alone does not say how long the run lasts. The reverse is allowed, since a duration
  // without a step takes the default.
  if (in.time_step && !in.duration)
    throw ChoiceError("time_step", in.time_step->source + ": needs " + name("duration"));
  if (in.duration) {
    conflict(in.duration->source);
    if (!in.wind_speed)
      throw ChoiceError("duration", in.duration->source + ": needs " + name("wind_speed") +
                                        " (the mean wind speed at the hub in m/s)");
    // For example, 600 s at the default 0.05 s is 12000 steps, which rounds up to 16384 points. At
    // 10 m/s the box is then 8192 m long and repeats after 819.2 s.
    const double step = in.time_step ? in.time_step->value : loadcase::kDefaultTimeStep;
    try {
      load_case.time = loadcase::time_axis(in.duration->value, step, in.wind_speed->value);
    } catch (const InvalidArgument& e) {
      // The argument named by the library picks whose source leads the message; any other name
      // falls to the duration, which opened this branch.
      refuse(e, e.argument() == "time_step" ? in.time_step->source
                : e.argument() == "wind_speed" ? in.wind_speed->source
                                               : in.duration->source);
    }
    loadcase::apply_time_axis(*load_case.time, p);
  }

  // The loop holds pointers to the optionals themselves, so comparing addresses tells which field
  // was given without a grid.
  for (const auto* given : {&in.grid_width, &in.grid_height, &in.rotor_diameter})
    if (*given && !in.grid_points)
      throw ChoiceError(given == &in.grid_width    ? "grid_width"
                        : given == &in.grid_height ? "grid_height"
                                                   : "rotor_diameter",
                        (*given)->source + ": needs " + name("grid_points"));
  // Presence is what counts here: an explicit false is refused without grid points too.
  if (in.tower && !in.grid_points)
    throw ChoiceError("tower", in.tower->source + ": needs " + name("grid_points"));
  if (in.grid_points) {
    const std::string& source = in.grid_points->source;
    conflict(source);
    if (!in.grid_width)
      throw ChoiceError("grid_width", source + ": needs " + name("grid_width") +
                                          " (the span between the outer points in y, m)");
    if (!in.hub_height)
      throw ChoiceError("hub_height", source + ": needs " + name("hub_height") +
                                          " (the grid is centred on the hub)");
    loadcase::GridRequest request;
    request.ny = in.grid_points->value[0];
    request.nz = in.grid_points->value[1];
    request.width = in.grid_width->value;
    // Without a height the grid is square, so a width of 124 m also gives 124 m in z.
    request.height = in.grid_height ? in.grid_height->value : in.grid_width->value;
    request.hub_height = in.hub_height->value;
    if (in.rotor_diameter) request.rotor_diameter = in.rotor_diameter->value;
    // Only .bts files hold tower points: the internal z size grows for them
    // only when one is written (or the formats are chosen later).
    const bool written = !formats || std::find(formats->begin(), formats->end(), Format::bts) !=
                                         formats->end();
    // Only an explicit request for tower points is refused here; an explicit false passes with any
    // formats.
    if (in.tower && in.tower->value && !written)
      throw ChoiceError("tower", in.tower->source + ": only .bts files hold tower points: add bts to " +
                                     name("format") + " or leave out " + name("tower"));
    // An unset tower follows the formats. It matters for the box size: 32 rows 4 m apart with the
    // bottom at 28 m span 31 steps, but 38 with the tower line, which takes points_z from 32 to
    // 64.
    request.tower = in.tower ? in.tower->value : written;
    try {
      load_case.grid = loadcase::host_grid(request);
    } catch (const InvalidArgument& e) {
      const std::string& argument = e.argument();
      // A height taken from the width must be blamed on the width's source, because grid_height is
      // empty then and cannot be dereferenced.
      refuse(e, argument == "grid_width"       ? in.grid_width->source
                : argument == "grid_height"    ? (in.grid_height ? in.grid_height->source
                                                                 : in.grid_width->source)
                : argument == "rotor_diameter" ? in.rotor_diameter->source
                : argument == "hub_height"     ? in.hub_height->source
                                               : source);
    }
    loadcase::apply_grid(*load_case.grid, p);
  }
  // A missing grid fails this test as well as an even count in either direction, so 33 x 32 points
  // are refused.
  if (in.scale_at && in.scale_at->value == "hub" && !(load_case.grid && load_case.grid->hub_node))
    throw ChoiceError("scale_at", in.scale_at->source + ": needs a node at the hub: " +
                                      name("grid_points") + " with odd counts");
  return load_case;
}

}  // namespace sarvelo::hosts
