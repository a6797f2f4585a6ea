// The load-case rules on sarvelo._core: the points and lengths of a run and
// its host grid, as the tool chooses them.
#include "hosts_binding.hpp"

#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/box_choice.hpp"

namespace py = pybind11;

// Converts a Python dict of optional fields into the inputs of choose_load_case, pairing each
// value with a text that names its field, and returns the outcome as a pair with exactly one half
// set. Lengths and points travel apart from the dict, inside the parameters p, and are read back
// from p after the choice. A ChoiceError becomes the second half of the pair, while a value of the
// wrong type leaves as a Python exception, because the casts run before the try block.
void bind_load_case(py::module_& m) {
  m.def(
      "load_case",
      [](const py::dict& given, std::array<float, 3> lengths,
         std::array<std::int32_t, 3> points) -> py::tuple {
        using namespace sarvelo::hosts;
        // The text is the key and Python's str() of the value, so a duration of 600.0 gives
        // "duration 600.0". The key must be present, hence the has() test before each use.
        const auto source = [&](const char* key) {
          return std::string(key) + " " + py::str(given[key]).cast<std::string>();
        };
        // A key set to None counts as not given, the same as a missing key.
        const auto has = [&](const char* key) { return given.contains(key) && !given[key].is_none(); };
        const auto number = [&](const char* key) -> std::optional<Sourced<double>> {
          if (!has(key)) return std::nullopt;
          return Sourced<double>{given[key].cast<double>(), source(key)};
        };
        BoxInputs in;
        in.duration = number("duration");
        in.time_step = number("time_step");
        in.wind_speed = number("wind_speed");
        in.hub_height = number("hub_height");
        in.grid_width = number("grid_width");
        in.grid_height = number("grid_height");
        in.rotor_diameter = number("rotor_diameter");
        if (has("grid_points"))
          in.grid_points = Sourced<std::array<std::int32_t, 2>>{
              given["grid_points"].cast<std::array<std::int32_t, 2>>(), source("grid_points")};
        if (has("tower")) in.tower = Sourced<bool>{given["tower"].cast<bool>(), source("tower")};
        if (has("scale_at"))
          in.scale_at = Sourced<std::string>{given["scale_at"].cast<std::string>(), source("scale_at")};
        // Only the text is recorded here; the numbers themselves reach the choice through p.
        if (has("points")) in.points = source("points");
        if (has("lengths")) in.lengths = source("lengths");
        // The written formats when the caller has chosen them (None: the
        // default ones); without the key, or with a name the host choice
        // will refuse, they are taken as not chosen yet.
        std::optional<std::vector<Format>> formats;
        // Tests for the key alone, not with has(), because None has a meaning of its own here.
        if (given.contains("format")) {
          formats = HostRequest{}.formats;
          if (!given["format"].is_none()) {
            formats->clear();
            for (const auto& item : given["format"]) {
              const auto format = parse_format(item.cast<std::string>());
              if (!format) {
                // Drops the names already parsed too, so the list is either complete or absent.
                formats.reset();
                break;
              }
              formats->push_back(*format);
            }
          }
        }
        // Only the lengths and points come from the caller and go back to it; the other members
        // are fixed values that the result leaves out.
        sarvelo::SimulationParameters p{lengths[0], lengths[1], lengths[2], points[0],
                                        points[1], points[2], true, 1.0f, 1.0f, 0.0f, 1};
        try {
          const sarvelo::loadcase::LoadCase load_case =
              choose_load_case(in, p, [](std::string_view field) { return std::string(field); },
                               formats);
          return py::make_tuple(
              py::make_tuple(std::array<std::int32_t, 3>{p.points_x, p.points_y, p.points_z},
                             std::array<float, 3>{p.length_x, p.length_y, p.length_z},
                             sarvelo::loadcase::load_case_text(load_case)),
              py::none());
        } catch (const ChoiceError& e) {
          return py::make_tuple(py::none(), py::make_tuple(e.argument(), std::string(e.what())));
        }
      },
      "The load-case fields (duration, time_step, grid_points, grid_width, grid_height, "
      "rotor_diameter, tower, scale_at, with wind_speed and hub_height; points and lengths "
      "when given; format, the written formats, None for the default ones, when chosen) checked as `sarvelo generate` checks them: ((points, lengths, load case as "
      "text), None) or (None, (field, message)).",
      py::arg("given"), py::arg("lengths"), py::arg("points"));
}
