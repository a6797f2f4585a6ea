// The in-memory netCDF-4 dataset.
#include "formats/netcdf_dataset.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <netcdf.h>
#include <netcdf_mem.h>

namespace sarvelo::hosts {

void netcdf_check(int status, const std::string& what) {
  if (status != NC_NOERR) throw NetcdfError("netCDF: " + what + ": " + nc_strerror(status));
}

void netcdf_text_attribute(int ncid, int variable, const std::string& name,
                           const std::string& value) {
  // The length is passed explicitly, so the attribute is stored without a terminating null.
  netcdf_check(nc_put_att_text(ncid, variable, name.c_str(), value.size(), value.c_str()),
               "attribute " + name);
}

namespace {

// Whole planes to about kChunkBytes: the chunks of a compressed variable, and
// the blocks every variable is written in.
std::size_t chunk_planes(const HostBox& box) {
  const std::size_t plane = box.points[1] * box.points[2] * sizeof(float);
  // With 64 by 64 points a plane takes 16384 bytes, which gives 64 planes. The clamp keeps at
  // least one plane when a single plane exceeds kChunkBytes, and at most nx planes for a small
  // box.
  return std::clamp<std::size_t>(kChunkBytes / plane, 1, box.points[0]);
}

}  // namespace

void netcdf_put_planes(int ncid, int variable, const HostBox& box, std::size_t c, XOrder order,
                       const std::string& what) {
  const std::size_t nx = box.points[0], plane = box.points[1] * box.points[2];
  // A chunk's planes at a time, gathered in the file's order: a compressed
  // chunk is then deflated once, not again for every plane written into it.
  const std::size_t block = chunk_planes(box);
  std::vector<float> planes(std::min(block, nx) * plane);
  for (std::size_t first = 0; first < nx; first += block) {
    // The last block may be shorter: nx = 100 with blocks of 64 gives writes of 64 and 36 planes.
    const std::size_t n = std::min(block, nx - first);
    for (std::size_t p = 0; p < n; ++p) {
      const std::size_t i = source_plane(first + p, nx, order);
      std::copy_n(box.components[c].data() + i * plane, plane, planes.data() + p * plane);
    }
    const std::size_t start[3] = {first, 0, 0}, count[3] = {n, box.points[1], box.points[2]};
    netcdf_check(nc_put_vara_float(ncid, variable, start, count, planes.data()), what);
  }
}

// Call it after the variable is defined and before nc_enddef. The chunk size comes from
// chunk_planes, as the block in netcdf_put_planes does; if the two differed, chunks would be
// filled in several writes.
void compress_planes(int nc, int variable, const HostBox& box, const std::string& what) {
  const std::size_t planes = chunk_planes(box);
  const std::size_t chunks[3] = {planes, box.points[1], box.points[2]};
  netcdf_check(nc_def_var_chunking(nc, variable, NC_CHUNKED, chunks), what);
  netcdf_check(nc_def_var_deflate(nc, variable, 1, 1, kDeflateLevel), what);
}

NetcdfDataset::NetcdfDataset(const char* name) {
  netcdf_check(nc_create_mem(name, NC_NETCDF4 | NC_CLOBBER, 1 << 20, &id_), "create");
}

NetcdfDataset::~NetcdfDataset() {
  // Reached with open_ still set when an exception came before close(). The image is thrown away,
  // and a failed close is ignored because a destructor must not throw.
  if (open_) {
    NC_memio memio{};
    if (nc_close_memio(id_, &memio) == NC_NOERR) std::free(memio.memory);
  }
}

std::vector<std::byte> NetcdfDataset::close() {
  // Cleared before the library call, so that if the check below throws, the destructor does not
  // close the same id again.
  open_ = false;
  NC_memio memio{};
  netcdf_check(nc_close_memio(id_, &memio), "close");
  // The library hands over the image's memory. The owner frees it even if allocating the vector
  // throws.
  const std::unique_ptr<void, decltype(&std::free)> memory(memio.memory, &std::free);
  const auto* first = static_cast<const std::byte*>(memio.memory);
  return std::vector<std::byte>(first, first + memio.size);
}

}  // namespace sarvelo::hosts
