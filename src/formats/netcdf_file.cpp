// The self-describing netCDF-4 file of a box.
#include "formats/netcdf_file.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include <netcdf.h>
#include <nlohmann/json.hpp>

#include "common/version.hpp"

namespace sarvelo::hosts {
namespace {

using Json = nlohmann::ordered_json;

bool float32_name(const std::string& name) {
  return std::any_of(std::begin(kFloat32Attributes), std::end(kFloat32Attributes),
                     [&](std::string_view prefix) {
                       // Either the whole name, or the name plus an underscore and one more
                       // character: "grid_spacing_x" matches "grid_spacing". The match starts at
                       // the first character, so "parameters_lengths" needs its own entry beside
                       // "lengths".
                       return name == prefix ||
                              (name.size() == prefix.size() + 2 && name.starts_with(prefix) &&
                               name[prefix.size()] == '_');
                     });
}

// The double nearest the value's first 15 significant digits.
double fifteen_digits(double value) {
  // Infinities and NaN have no digits to round.
  if (!std::isfinite(value)) return value;
  char text[64];
  // 1.9810000000000003 is printed as 1.981 and read back as the double nearest to that. Both
  // conversions ignore the locale, so the decimal point is always a point.
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  double rounded = value;
  std::from_chars(text, end.ptr, rounded);
  return rounded;
}

// Walks the JSON depth first and appends to `out` in document order. `name` is the path so far,
// empty at the top so that first-level keys get no leading underscore: {"parameters": {"gamma":
// 3.9}} becomes "parameters_gamma", a float.
void flatten(const Json& value, const std::string& name, std::vector<Attribute>& out) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items())
      flatten(item, name.empty() ? key : name + "_" + key, out);
  } else if (value.is_array() && value.size() == 3 &&
             std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_number(); })) {
    const char* axes[3] = {"_x", "_y", "_z"};
    // Each element goes through flatten again under its own name, so its type is chosen there:
    // "grid_spacing": [2.5, 5.0, 5.0] becomes three floats, grid_spacing_x to grid_spacing_z.
    for (std::size_t a = 0; a < 3; ++a) flatten(value[a], name + axes[a], out);
  } else if (value.is_boolean()) {
    out.push_back({name, std::int64_t{value.get<bool>() ? 1 : 0}});
  } else if (value.is_number_integer()) {
    // This test has to come before is_number, which is true of integers as well.
    out.push_back({name, value.get<std::int64_t>()});
  } else if (value.is_number()) {
    if (float32_name(name))
      out.push_back({name, static_cast<float>(value.get<double>())});
    else
      out.push_back({name, fifteen_digits(value.get<double>())});
  } else if (value.is_string()) {
    out.push_back({name, value.get<std::string>()});
  } else if (!value.is_null()) {
    // What is left are arrays that are not three numbers, such as [1, 2] or ["a", "b", "c"]. They
    // are kept as their JSON text.
    out.push_back({name, value.dump()});
  }
}

void put_attribute(int nc, int variable, const std::string& name, const AttributeValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    netcdf_text_attribute(nc, variable, name, *s);
  } else if (const auto* f = std::get_if<float>(&value)) {
    netcdf_check(nc_put_att_float(nc, variable, name.c_str(), NC_FLOAT, 1, f), "attribute " + name);
  } else if (const auto* d = std::get_if<double>(&value)) {
    netcdf_check(nc_put_att_double(nc, variable, name.c_str(), NC_DOUBLE, 1, d),
                 "attribute " + name);
  } else {
    // The library takes a pointer to long long, which may be a different type from std::int64_t
    // even at the same size, hence the copy.
    const long long i = std::get<std::int64_t>(value);
    netcdf_check(nc_put_att_longlong(nc, variable, name.c_str(), NC_INT64, 1, &i),
                 "attribute " + name);
  }
}

// A double coordinate over one dimension with its units and long name.
int coordinate(int nc, const char* name, int dim, const char* units, const std::string& long_name) {
  // Only defines the variable, so it must run before nc_enddef; the values are written later
  // through the returned id.
  int id = -1;
  netcdf_check(nc_def_var(nc, name, NC_DOUBLE, 1, &dim, &id), name);
  netcdf_text_attribute(nc, id, "units", units);
  netcdf_text_attribute(nc, id, "long_name", long_name);
  return id;
}

}  // namespace

std::vector<Attribute> metadata_attributes(const std::string& json_text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object, so bad
  // syntax and a wrong top-level type end in the same NetcdfError.
  const Json json = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) throw NetcdfError("netCDF: the box metadata is not a JSON object");
  std::vector<Attribute> attributes;
  flatten(json, "", attributes);
  return attributes;
}

std::vector<double> x_coordinates(const HostBox& box, XOrder order) {
  // With four planes 2 m apart, x is 0, 2, 4, 6 when increasing and 0, -2, -4, -6 when decreasing.
  std::vector<double> x(box.points[0]);
  const double dx = box.spacing[0];
  for (std::size_t p = 0; p < x.size(); ++p)
    x[p] = (order == XOrder::increasing ? 1.0 : -1.0) * static_cast<double>(p) * dx;
  return x;
}

std::vector<double> time_coordinates(const HostBox& box, XOrder order, double wind_speed) {
  std::vector<double> t = x_coordinates(box, order);
  // Zero is handled apart so that the first plane is a plain 0 and not -0. With planes 2 m apart
  // and U = 10, a decreasing file gives 0, 0.2, 0.4 and so on. wind_speed must not be zero.
  for (double& value : t) value = value == 0.0 ? 0.0 : -value / wind_speed;
  return t;
}

// Works in two phases: dimensions, variables and attributes are all defined first, then the values
// are written. A new variable therefore needs a definition before nc_enddef and a write after it.
// If any step throws, the dataset's destructor releases the image.
std::vector<std::byte> netcdf_bytes(const HostBox& box, XOrder order,
                                    const NetcdfOptions& options,
                                    const std::vector<Attribute>& attributes) {
  NetcdfDataset file("box.nc");
  const int nc = file.id();
  int dims[3];
  const char* axes[3] = {"x", "y", "z"};
  // The order x, y, z makes x the slowest dimension of the velocity variables, as in the box, so
  // whole planes can be copied.
  for (int a = 0; a < 3; ++a)
    netcdf_check(nc_def_dim(nc, axes[a], box.points[a], &dims[a]), axes[a]);

  const char* axis_names[3] = {
      "streamwise distance in the box frame (x along the mean wind)",
      "lateral distance in the box frame (y to the left looking downwind)",
      "height above the box's lowest plane in the box frame (z up)"};
  int box_axes[3];
  for (int a = 0; a < 3; ++a) {
    box_axes[a] = coordinate(nc, axes[a], dims[a], "m", axis_names[a]);
    netcdf_text_attribute(nc, box_axes[a], "axis", std::string(1, static_cast<char>('X' + a)));
  }
  // Collects the names for the velocities' "coordinates" attribute: "time", "lateral height",
  // "time lateral height", or nothing, in which case the attribute is left out.
  std::string auxiliary;
  // These ids stay -1 when their option is absent. The writes further down test the same options,
  // so an unset id is never used.
  int time = -1, height = -1, lateral = -1, mean = -1;
  if (options.wind_speed) {
    time = coordinate(nc, "time", dims[0], "s",
                      "time at which a rotor at x = 0 meets the plane under frozen turbulence, "
                      "-x / U; the box repeats every nx dx / U");
    auxiliary = "time";
  }
  if (options.site) {
    height = coordinate(nc, "height", dims[2], "m", "height above the ground");
    netcdf_text_attribute(nc, height, "standard_name", "height");
    netcdf_text_attribute(nc, height, "positive", "up");
    lateral = coordinate(nc, "lateral", dims[1], "m",
                         "lateral position from the hub, positive to the left looking downwind");
    auxiliary += std::string(auxiliary.empty() ? "" : " ") + "lateral height";
    // The profile varies with height only, so it lies on the z dimension and is stored once, apart
    // from the fluctuations in u.
    netcdf_check(nc_def_var(nc, "mean_u", NC_DOUBLE, 1, &dims[2], &mean), "mean_u");
    netcdf_text_attribute(nc, mean, "units", "m s-1");
    netcdf_text_attribute(nc, mean, "long_name",
                          "mean wind speed the hosts add to u: U (height / hub height)^exponent");
    netcdf_text_attribute(nc, mean, "coordinates", "height");
  }
  const char* component_names[3] = {"u", "v", "w"};
  const char* component_long[3] = {
      "velocity fluctuation along x (downwind)",
      "velocity fluctuation along y (to the left looking downwind)",
      "velocity fluctuation along z (up)"};
  int component[3];
  for (int c = 0; c < 3; ++c) {
    netcdf_check(nc_def_var(nc, component_names[c], NC_FLOAT, 3, dims, &component[c]),
                 component_names[c]);
    netcdf_text_attribute(nc, component[c], "units", "m s-1");
    netcdf_text_attribute(nc, component[c], "long_name", component_long[c]);
    if (!auxiliary.empty()) netcdf_text_attribute(nc, component[c], "coordinates", auxiliary);
    // Chunking and compression are part of the definition and have to be set before nc_enddef.
    if (options.compress) compress_planes(nc, component[c], box, component_names[c]);
  }

  netcdf_text_attribute(nc, NC_GLOBAL, "Conventions", "CF-1.8");
  netcdf_text_attribute(nc, NC_GLOBAL, "source", std::string("Sarvelo ") + sarvelo::version);
  netcdf_text_attribute(nc, NC_GLOBAL, "frame",
                        "right-handed: x along the mean wind, z up, y to the left looking "
                        "downwind; sample (i, j, k) of the box at x = i dx, y = j dy, z = k dz, "
                        "periodic in x");
  netcdf_text_attribute(nc, NC_GLOBAL, "x_order", x_order_name(order));
  // Written after the attributes above, so one with the same name, such as "source", replaces the
  // writer's value.
  for (const auto& [name, value] : attributes) put_attribute(nc, NC_GLOBAL, name, value);
  netcdf_check(nc_enddef(nc), "define");

  // x and time must use the same `order` as the velocity planes below, or the coordinates would
  // label the wrong planes. y and z do not depend on it.
  netcdf_check(nc_put_var_double(nc, box_axes[0], x_coordinates(box, order).data()), "x");
  for (int a = 1; a < 3; ++a) {
    std::vector<double> values(box.points[a]);
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<double>(i) * box.spacing[a];
    netcdf_check(nc_put_var_double(nc, box_axes[a], values.data()), axes[a]);
  }
  if (options.wind_speed)
    netcdf_check(nc_put_var_double(
                     nc, time, time_coordinates(box, order, *options.wind_speed).data()),
                 "time");
  if (options.site) {
    const Site& site = *options.site;
    std::vector<double> heights(box.points[2]), profile(box.points[2]), ys(box.points[1]);
    for (std::size_t k = 0; k < heights.size(); ++k) {
      // The profile is evaluated at the height just stored, so mean_u and height match index by
      // index.
      heights[k] = grid_bottom(box, site) + static_cast<double>(k) * box.spacing[2];
      profile[k] = mean_wind(site, heights[k]);
    }
    // Box y starts at 0; subtracting the half width moves the origin to the hub.
    for (std::size_t j = 0; j < ys.size(); ++j)
      ys[j] = static_cast<double>(j) * box.spacing[1] - half_width(box);
    netcdf_check(nc_put_var_double(nc, height, heights.data()), "height");
    netcdf_check(nc_put_var_double(nc, lateral, ys.data()), "lateral");
    netcdf_check(nc_put_var_double(nc, mean, profile.data()), "mean_u");
  }
  for (int c = 0; c < 3; ++c) netcdf_put_planes(nc, component[c], box, c, order, component_names[c]);
  // Closing yields the finished image, so it comes after the last write.
  return file.close();
}

}  // namespace sarvelo::hosts
