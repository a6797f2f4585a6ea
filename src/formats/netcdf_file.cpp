// The netCDF-4 file, made in memory so that it is written to disk the way
// every other file of a box is.
#include "formats/netcdf_file.hpp"

#include <algorithm>
#include <cmath>

#include <netcdf.h>
#include <nlohmann/json.hpp>

namespace sarvelo::hosts {
namespace {

void check(int status, const std::string& what) { netcdf_check(status, what); }

void text_attribute(int ncid, int variable, const std::string& name, const std::string& value) {
  netcdf_text_attribute(ncid, variable, name, value);
}

using Json = nlohmann::ordered_json;

void flatten(const Json& value, const std::string& name, std::vector<Attribute>& out) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items())
      flatten(item, name.empty() ? key : name + "_" + key, out);
  } else if (value.is_array() && value.size() == 3 &&
             std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_number(); })) {
    const char* axes[3] = {"_x", "_y", "_z"};
    for (std::size_t a = 0; a < 3; ++a) flatten(value[a], name + axes[a], out);
  } else if (value.is_boolean()) {
    out.push_back({name, std::int64_t{value.get<bool>() ? 1 : 0}});
  } else if (value.is_number_integer()) {
    out.push_back({name, value.get<std::int64_t>()});
  } else if (value.is_number()) {
    out.push_back({name, value.get<double>()});
  } else if (value.is_string()) {
    out.push_back({name, value.get<std::string>()});
  } else if (!value.is_null()) {
    out.push_back({name, value.dump()});
  }
}

}  // namespace

std::vector<Attribute> metadata_attributes(const std::string& json_text) {
  const Json json = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) throw NetcdfError("netCDF: the box metadata is not a JSON object");
  std::vector<Attribute> attributes;
  flatten(json, "", attributes);
  return attributes;
}

std::vector<double> x_coordinates(const HostBox& box, XOrder order) {
  std::vector<double> x(box.points[0]);
  const double dx = box.spacing[0];
  for (std::size_t p = 0; p < x.size(); ++p)
    x[p] = (order == XOrder::increasing ? 1.0 : -1.0) * static_cast<double>(p) * dx;
  return x;
}

std::vector<double> time_coordinates(const HostBox& box, XOrder order, double wind_speed) {
  const std::size_t nx = box.points[0];
  std::vector<double> t(nx);
  for (std::size_t p = 0; p < nx; ++p) {
    // Plane i of the box is met after (nx - i) mod nx steps.
    const std::size_t i = source_plane(p, nx, order);
    t[p] = static_cast<double>((nx - i) % nx) * box.spacing[0] / wind_speed;
  }
  return t;
}

std::vector<std::byte> netcdf_bytes(const HostBox& box, XOrder order,
                                    std::optional<double> wind_speed,
                                    const std::vector<Attribute>& attributes) {
  const std::size_t nx = box.points[0], ny = box.points[1], nz = box.points[2];
  NetcdfDataset file("box.nc");
  const int nc = file.id();
  int dims[3];
  const char* axes[3] = {"x", "y", "z"};
  const std::size_t sizes[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a) check(nc_def_dim(nc, axes[a], sizes[a], &dims[a]), axes[a]);

  const char* axis_names[3] = {
      "streamwise distance (x along the mean wind)",
      "lateral distance (y to the left looking downwind)",
      "height above the box's lowest plane (z up)"};
  int coordinate[3];
  for (int a = 0; a < 3; ++a) {
    check(nc_def_var(nc, axes[a], NC_DOUBLE, 1, &dims[a], &coordinate[a]), axes[a]);
    text_attribute(nc, coordinate[a], "units", "m");
    text_attribute(nc, coordinate[a], "long_name", axis_names[a]);
    text_attribute(nc, coordinate[a], "axis", std::string(1, static_cast<char>('X' + a)));
  }
  int time = -1;
  if (wind_speed) {
    check(nc_def_var(nc, "time", NC_DOUBLE, 1, &dims[0], &time), "time");
    text_attribute(nc, time, "units", "s");
    text_attribute(nc, time, "long_name",
                   "time at which a rotor at x = 0 meets the plane (frozen turbulence)");
  }
  const char* component_names[3] = {"u", "v", "w"};
  const char* component_long[3] = {
      "velocity fluctuation along x (downwind)",
      "velocity fluctuation along y (to the left looking downwind)",
      "velocity fluctuation along z (up)"};
  int component[3];
  for (int c = 0; c < 3; ++c) {
    check(nc_def_var(nc, component_names[c], NC_FLOAT, 3, dims, &component[c]),
          component_names[c]);
    text_attribute(nc, component[c], "units", "m s-1");
    text_attribute(nc, component[c], "long_name", component_long[c]);
    text_attribute(nc, component[c], "coordinates", wind_speed ? "time" : "");
  }

  text_attribute(nc, NC_GLOBAL, "Conventions", "CF-1.8");
  text_attribute(nc, NC_GLOBAL, "frame",
                 "right-handed: x along the mean wind, z up, y to the left looking downwind; "
                 "sample (i, j, k) of the box at x = i dx, y = j dy, z = k dz, periodic in x");
  text_attribute(nc, NC_GLOBAL, "x_order", x_order_name(order));
  for (const auto& [name, value] : attributes) {
    if (const auto* s = std::get_if<std::string>(&value)) {
      text_attribute(nc, NC_GLOBAL, name, *s);
    } else if (const auto* d = std::get_if<double>(&value)) {
      check(nc_put_att_double(nc, NC_GLOBAL, name.c_str(), NC_DOUBLE, 1, d), "attribute " + name);
    } else {
      const long long i = std::get<std::int64_t>(value);
      check(nc_put_att_longlong(nc, NC_GLOBAL, name.c_str(), NC_INT64, 1, &i),
            "attribute " + name);
    }
  }
  check(nc_enddef(nc), "define");

  const std::vector<double> x = x_coordinates(box, order);
  check(nc_put_var_double(nc, coordinate[0], x.data()), "x");
  for (int a = 1; a < 3; ++a) {
    std::vector<double> values(sizes[a]);
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<double>(i) * box.spacing[a];
    check(nc_put_var_double(nc, coordinate[a], values.data()), axes[a]);
  }
  if (wind_speed) {
    const std::vector<double> t = time_coordinates(box, order, *wind_speed);
    check(nc_put_var_double(nc, time, t.data()), "time");
  }
  for (int c = 0; c < 3; ++c) netcdf_put_planes(nc, component[c], box, c, order, component_names[c]);
  return file.close();
}

}  // namespace sarvelo::hosts
