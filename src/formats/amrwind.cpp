// AMR-Wind's synthetic-turbulence file.
#include "formats/amrwind.hpp"

#include <netcdf.h>

#include "formats/netcdf_dataset.hpp"

namespace sarvelo::hosts {

// Writes the box into a netCDF dataset and returns the bytes that closing it yields. Dimensions,
// variables, compression and attributes are all defined first, nc_enddef then ends define mode,
// and only after that do the lengths, the spacings and the three velocity components get their
// values. A new variable or attribute belongs before nc_enddef, its data after it.
std::vector<std::byte> amrwind_bytes(const HostBox& box, XOrder order,
                                     const std::optional<Site>& site, const std::string& title,
                                     bool compress) {
  const std::size_t nx = box.points[0], ny = box.points[1], nz = box.points[2];
  NetcdfDataset file("box_amrwind.nc");
  const int nc = file.id();
  int ndim = -1, dims[3];
  netcdf_check(nc_def_dim(nc, "ndim", 3, &ndim), "ndim");
  const char* sizes_names[3] = {"nx", "ny", "nz"};
  // The ids are stored in x, y, z order, and the velocities use them in that order, which makes x
  // the slowest index.
  for (std::size_t a = 0; a < 3; ++a)
    netcdf_check(nc_def_dim(nc, sizes_names[a], box.points[a], &dims[a]), sizes_names[a]);
  int lengths = -1, spacing = -1;
  netcdf_check(nc_def_var(nc, "box_lengths", NC_DOUBLE, 1, &ndim, &lengths), "box_lengths");
  netcdf_check(nc_def_var(nc, "dx", NC_DOUBLE, 1, &ndim, &spacing), "dx");
  const char* names[3] = {"uvel", "vvel", "wvel"};
  int component[3];
  for (int c = 0; c < 3; ++c) {
    netcdf_check(nc_def_var(nc, names[c], NC_FLOAT, 3, dims, &component[c]), names[c]);
    netcdf_text_attribute(nc, component[c], "units", "m s-1");
    if (compress) compress_planes(nc, component[c], box, names[c]);
  }
  netcdf_text_attribute(nc, NC_GLOBAL, "title", title);
  netcdf_text_attribute(
      nc, NC_GLOBAL, "description",
      "velocity fluctuations for AMR-Wind's synthetic-turbulence forcing: plane p met at "
      "t = p dx / U (periodic over box_lengths[0]); rows from Y = -box_lengths[1]/2 to "
      "+box_lengths[1]/2, Y to the left looking downwind; the solver adds the mean profile");
  netcdf_text_attribute(nc, NC_GLOBAL, "x_order", x_order_name(order));
  // Without a site these attributes are absent, not zero.
  if (site) {
    // Where the file belongs: the forcing's grid location at the hub, U for the planes' time.
    netcdf_check(nc_put_att_double(nc, NC_GLOBAL, "hub_height", NC_DOUBLE, 1, &site->hub_height),
                 "hub_height");
    netcdf_check(nc_put_att_double(nc, NC_GLOBAL, "wind_speed", NC_DOUBLE, 1, &site->wind_speed),
                 "wind_speed");
  }
  netcdf_check(nc_enddef(nc), "define");

  // The box repeats along x, so its length counts nx steps, while y and z span only the gaps
  // between points: 8 planes 2 m apart give 16 m, 5 rows 2 m apart give 8 m.
  const double box_lengths[3] = {static_cast<double>(nx) * box.spacing[0],
                                 static_cast<double>(ny - 1) * box.spacing[1],
                                 static_cast<double>(nz - 1) * box.spacing[2]};
  const double steps[3] = {box.spacing[0], box.spacing[1], box.spacing[2]};
  netcdf_check(nc_put_var_double(nc, lengths, box_lengths), "box_lengths");
  netcdf_check(nc_put_var_double(nc, spacing, steps), "dx");
  // The planes are written in the same `order` that the x_order attribute records, so the two must
  // stay in agreement.
  for (int c = 0; c < 3; ++c) netcdf_put_planes(nc, component[c], box, c, order, names[c]);
  return file.close();
}

}  // namespace sarvelo::hosts
