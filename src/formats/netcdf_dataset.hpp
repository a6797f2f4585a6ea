// An in-memory netCDF-4 dataset for the writers of netCDF files (box.nc and
// AMR-Wind's layout): made in memory so that it reaches the disk the way every
// other file of a box does, and closed, its memory freed, on every path.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/host_box.hpp"

namespace sarvelo::hosts {

class NetcdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws NetcdfError "netCDF: what: the library's message" unless `status`
// is NC_NOERR.
void netcdf_check(int status, const std::string& what);
void netcdf_text_attribute(int ncid, int variable, const std::string& name,
                           const std::string& value);

// Writes component c of `box` to the float variable `variable` over
// (x, y, z), file plane p holding box plane source_plane(p, nx, order).
void netcdf_put_planes(int ncid, int variable, const HostBox& box, std::size_t c, XOrder order,
                       const std::string& what);

// The deflate level of --compress and the bytes of a chunk of whole planes,
// shared by both netCDF writers.
inline constexpr int kDeflateLevel = 1;  // level 4 saves 1% more, 9 2%, at 1.1 and 10 times the time
inline constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Deflate and shuffle for `variable` over (nx, ny, nz), chunked in planes.
void compress_planes(int ncid, int variable, const HostBox& box, const std::string& what);

class NetcdfDataset {
 public:
  // `name` is only the name the library gives the image; nothing is written.
  explicit NetcdfDataset(const char* name);
  ~NetcdfDataset();
  NetcdfDataset(const NetcdfDataset&) = delete;
  NetcdfDataset& operator=(const NetcdfDataset&) = delete;
  int id() const { return id_; }

  // Closes the dataset and returns its bytes; call it once.
  std::vector<std::byte> close();

 private:
  int id_ = -1;
  bool open_ = true;
};

}  // namespace sarvelo::hosts
