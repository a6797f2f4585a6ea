// Reading a box back from whichever file holds it.
#include "formats/box_source.hpp"

#include <algorithm>

#include <netcdf.h>
#include <netcdf_mem.h>

#include "common/little_endian.hpp"
#include "formats/box_reading.hpp"
#include "formats/bts.hpp"
#include "formats/sha256.hpp"

namespace sarvelo::boxfile {
namespace fs = std::filesystem;
using hosts::Format;

namespace {

// A whole file, checked against its recorded size and SHA-256.
std::vector<std::byte> checked_bytes(const fs::path& directory, const std::string& name,
                                     std::uint64_t bytes, const std::string& sha256) {
  // The hash is taken over the same buffer that is returned, so the caller parses exactly the
  // bytes that were checked, even if the file on disk changes afterwards.
  const fs::path path = directory / name;
  std::uint64_t size = 0;
  const FileDescriptor file = open_regular(path, bytes, kAnySize, size);
  std::vector<std::byte> data(static_cast<std::size_t>(size));
  read_all(file.fd, path, data);
  check_sha256(path, sha256_hex(data), sha256);
  return data;
}

// The netCDF variables `names` of an image, each points floats, x slowest.
std::array<std::vector<float>, 3> netcdf_components(const fs::path& path,
                                                    std::vector<std::byte>& image,
                                                    const char* const names[3],
                                                    std::size_t count) {
  // The netCDF library parses the image in memory instead of opening the file again, so what it
  // reads is what was hashed. The image must stay alive and unmoved until nc_close.
  int nc = -1;
  const auto fail = [&](int status, const std::string& what) {
    if (status != NC_NOERR)
      throw BoxError(path.string() + ": " + what + ": " + nc_strerror(status));
  };
  // This call stands outside the try block because a failed open leaves no handle to close.
  fail(nc_open_mem(path.filename().c_str(), NC_NOWRITE, image.size(), image.data(), &nc), "open");
  std::array<std::vector<float>, 3> out;
  try {
    for (int c = 0; c < 3; ++c) {
      int variable = -1, dims = 0;
      fail(nc_inq_varid(nc, names[c], &variable), names[c]);
      fail(nc_inq_varndims(nc, variable, &dims), names[c]);
      int ids[3] = {};
      // A variable that does not have three dimensions gets a total of 0, which cannot equal the
      // count of a box with samples. Its dimension ids are not fetched either, as ids has room for
      // just three.
      std::size_t total = dims == 3 ? 1 : 0;
      if (dims == 3) fail(nc_inq_vardimid(nc, variable, ids), names[c]);
      for (int a = 0; a < 3 && dims == 3; ++a) {
        std::size_t length = 0;
        fail(nc_inq_dimlen(nc, ids[a], &length), names[c]);
        total *= length;
      }
      // For a box of 4 x 3 x 2 the lengths must multiply to 24. The check comes before the read
      // because nc_get_var_float writes the whole variable into a buffer of count floats.
      if (total != count)
        throw BoxError(path.string() + ": " + names[c] + " holds " + std::to_string(total) +
                       " values over " + std::to_string(dims) + " dimensions, the box " +
                       std::to_string(count));
      out[c].resize(count);
      fail(nc_get_var_float(nc, variable, out[c].data()), names[c]);
    }
  } catch (...) {
    // Every failure after the open passes through here, so the handle is closed before the error
    // goes on to the caller.
    nc_close(nc);
    throw;
  }
  nc_close(nc);
  return out;
}

}  // namespace

ReadBox read_box(const fs::path& directory, const CheckedMetadata& m) {
  // The steps are: choose the source, load its samples in the file's own order into `file`, then
  // rearrange them into the box's order. Each branch below must leave count floats in every
  // component, because the final copy indexes them without further checks.
  const std::optional<BoxSource> source = box_source(m);
  if (!source) throw BoxError(directory.string() + ": no box file to read the box from");
  // Raw files hold the written box; host files the host grid.
  const auto& points = source->format == Format::raw ? m.points : m.host_points;
  const std::size_t nx = points[0], ny = points[1], nz = points[2];
  const std::array<float, 3> spacing = source->format == Format::raw ? m.spacing : m.host_spacing;
  const std::size_t count = nx * ny * nz;
  // The file's samples, x slowest, in its own orders.
  std::array<std::vector<float>, 3> file;
  // Looks up the file list entry by name. It needs the name to be in the list, so it is called for
  // host files alone; raw files take their size and checksum from the components instead.
  const auto entry = [&](const std::string& name) -> const CheckedFile& {
    return *std::find_if(m.host_files.begin(), m.host_files.end(),
                         [&](const CheckedFile& f) { return f.name == name; });
  };
  if (source->format == Format::raw || source->format == Format::inflowwind) {
    for (int c = 0; c < 3; ++c) {
      const std::string& name = source->files[c];
      const bool raw = source->format == Format::raw;
      const std::vector<std::byte> bytes =
          checked_bytes(directory, name, raw ? m.bytes : entry(name).bytes,
                        raw ? m.components[c].sha256 : entry(name).sha256);
      // The recorded byte count and the grid are separate statements in the metadata, so a file
      // can match its record and still not fit the grid. A grid of 4 x 3 x 2 needs 24 floats, 96
      // bytes.
      if (bytes.size() != count * sizeof(float))
        throw BoxError((directory / name).string() + ": " + std::to_string(bytes.size()) +
                       " bytes, the box needs " + std::to_string(count * sizeof(float)));
      file[c] = floats_from_little_endian(bytes);
    }
  } else if (source->format == Format::bts) {
    const CheckedFile& f = entry(source->files[0]);
    const fs::path path = directory / f.name;
    hosts::BtsFile bts;
    try {
      bts = hosts::read_bts(checked_bytes(directory, f.name, f.bytes, f.sha256));
    } catch (const hosts::BtsError& e) {
      // The parser sees bytes and no path, so its error is rethrown as a BoxError that names the
      // file.
      throw BoxError(path.string() + ": " + e.what());
    }
    // The header's sizes must equal the host grid's before count is used to index the velocities.
    // The site is required here too, since the mean profile below is computed from it.
    if (static_cast<std::size_t>(bts.steps) != nx || static_cast<std::size_t>(bts.ny) != ny ||
        static_cast<std::size_t>(bts.nz) != nz || !m.site)
      throw BoxError(path.string() + ": " + std::to_string(bts.steps) + " steps of " +
                     std::to_string(bts.ny) + " x " + std::to_string(bts.nz) +
                     " points, not the box's" + (m.site ? "" : " (or no site to take its mean off)"));
    // The mean profile the writer added to u, taken off again.
    hosts::HostBox grid;
    // grid_bottom takes a HostBox, so one is filled with the points and spacing alone; its
    // components stay empty.
    grid.points = {nx, ny, nz};
    grid.spacing = spacing;
    const double bottom = hosts::grid_bottom(grid, *m.site);
    for (int c = 0; c < 3; ++c) file[c] = std::move(bts.velocity[c]);
    // Only component 0 is corrected, as bts_bytes adds the mean to u alone. z runs fastest, so
    // index % nz is the height level: with nz = 4, index 9 is level 1, at bottom + dz. The height
    // formula must stay the same as the writer's, or a residue of the profile stays in u.
    for (std::size_t index = 0; index < count; ++index)
      file[0][index] = static_cast<float>(
          file[0][index] - hosts::mean_wind(*m.site, bottom + static_cast<double>(index % nz) *
                                                                 spacing[2]));
  } else {
    const CheckedFile& f = entry(source->files[0]);
    std::vector<std::byte> image = checked_bytes(directory, f.name, f.bytes, f.sha256);
    static const char* const box_names[3] = {"u", "v", "w"};
    static const char* const amrwind_names[3] = {"uvel", "vvel", "wvel"};
    file = netcdf_components(directory / f.name, image,
                             source->format == Format::netcdf ? box_names : amrwind_names, count);
  }

  // The box's own orders: plane source_plane(p) and, for InflowWind, rows from +Y.
  const bool flip_y = std::string(hosts::y_order_name(source->format)) == "decreasing";
  ReadBox read{{nx, ny, nz}, {}};
  // When neither axis is reversed the file's order is already the box's, and the samples are moved
  // rather than copied.
  if (source->x_order == hosts::XOrder::increasing && !flip_y) {
    read.components = std::move(file);
    return read;
  }
  std::array<std::vector<float>, 3>& box = read.components;
  for (int c = 0; c < 3; ++c) {
    box[c].resize(count);
    for (std::size_t p = 0; p < nx; ++p) {
      // The writer put box plane source_plane(p) at file plane p, so the same function gives the
      // plane that p goes back to.
      const std::size_t i = hosts::source_plane(p, nx, source->x_order);
      for (std::size_t j = 0; j < ny; ++j) {
        // With ny = 4 and flipped rows, box row 0 comes from file row 3 and box row 3 from file
        // row 0.
        const std::size_t row = flip_y ? ny - 1 - j : j;
        // A column of nz heights is contiguous in both layouts, so it is copied whole. With ny = 3
        // and nz = 2, plane 1 and row 2 start at (1 * 3 + 2) * 2 = 10.
        std::copy_n(file[c].begin() + static_cast<std::ptrdiff_t>((p * ny + row) * nz), nz,
                    box[c].begin() + static_cast<std::ptrdiff_t>((i * ny + j) * nz));
      }
    }
  }
  return read;
}

}  // namespace sarvelo::boxfile
