// The box in the netCDF layout of AMR-Wind's synthetic-turbulence forcing:
// dimensions ndim (3), nx, ny, nz; box_lengths(ndim) and dx(ndim); the
// fluctuations uvel, vvel, wvel over (nx, ny, nz), x slowest, z fastest.
//
// The forcing meets plane p at t = p dx / U and wraps after box_lengths[0] =
// nx dx, so the planes are written in decreasing x by default, the order in
// which a fixed rotor meets the box. Laterally it reads index
// floor((Y + box_lengths[1] / 2) / dy) about the grid's centre, with Y to the
// left looking downwind: the rows keep the box's order, and box_lengths[1] =
// (ny - 1) dy, box_lengths[2] = (nz - 1) dz span the outer points, centred on
// the hub when the forcing's grid location is the hub.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "formats/host_box.hpp"

namespace sarvelo::hosts {

// The file's bytes; `site`, when known, is recorded in its attributes (the
// forcing reads none); `compress` deflates the velocities as box.nc's are.
// Throws NetcdfError.
std::vector<std::byte> amrwind_bytes(const HostBox& box, XOrder order,
                                     const std::optional<Site>& site, const std::string& title,
                                     bool compress);

}  // namespace sarvelo::hosts
