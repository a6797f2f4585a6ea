// The files each output format adds to a box directory, their names, the
// order of their x planes, and their contents, so that the box writer stages
// and commits them with the box's own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/host_box.hpp"
#include "formats/netcdf_file.hpp"

namespace sarvelo::hosts {

enum class Format { raw, inflowwind, bts, netcdf, hh, amrwind };

std::optional<Format> parse_format(std::string_view name);
std::string format_name(Format format);
// "raw, inflowwind, bts, netcdf, hh, amrwind".
std::string format_list();

// The plane order a format uses unless told otherwise. raw keeps the box's
// own order (its bits are the library's); the host formats are read plane by
// plane as time, so they are written in decreasing x, the order in which a
// fixed rotor meets the box under frozen turbulence (so is AMR-Wind's file,
// whose forcing meets plane p at t = p dx / U, and the hub-height series);
// netCDF carries its x coordinate, and keeps the box's order with x
// increasing.
XOrder default_x_order(Format format);

// Fixed file names.
inline constexpr const char* kInflowWindFiles[3] = {"inflowwind_u.bin", "inflowwind_v.bin",
                                                    "inflowwind_w.bin"};
inline constexpr const char* kInflowWindInput = "inflowwind.dat";
inline constexpr const char* kBtsFile = "box.bts";
inline constexpr const char* kBtsInflowWindInput = "inflowwind_bts.dat";
inline constexpr const char* kNetcdfFile = "box.nc";
inline constexpr const char* kHubHeightFile = "box.hh";
inline constexpr const char* kHubHeightInflowWindInput = "inflowwind_hh.dat";
inline constexpr const char* kAmrWindFile = "box_amrwind.nc";

struct HostRequest {
  std::vector<Format> formats{Format::raw};
  std::optional<XOrder> x_order;  // every host format; its default otherwise
  std::optional<Site> site;       // needed by inflowwind, bts and hh
  std::optional<double> wind_speed;  // U, m/s; gives netCDF its time coordinate
  bool compress = false;  // deflate the netCDF files' velocities
};

// True when `request` writes `format` (raw only when it is named).
bool writes_format(const HostRequest& request, Format format);

// True for a format whose files hold the whole box (all but hh), so that the
// box can be read back from them.
bool holds_box(Format format);

// True for a format that needs the site (mean wind speed and hub height).
bool needs_site(Format format);
XOrder x_order_of(const HostRequest& request, Format format);

struct HostFile {
  std::string name;
  Format format;
  XOrder x_order;
  std::string role;  // what the file is, for the metadata
  std::vector<std::byte> bytes;
};

// The order of a format's y rows, as x_order_name spells it: "decreasing"
// for InflowWind's files, whose row 0 is InflowWind's +Y edge, the box's last
// row (y points left); "increasing", the box's own order, for the others.
const char* y_order_name(Format format);

// Bytes the host files of `request` hold at their peak while host_files()
// makes them, for components of `component_bytes` each: every file stays in
// memory until it is written (InflowWind three float32 components, .bts three
// int16 ones, each netCDF file three float32 variables), one InflowWind
// component is staged as floats before its bytes, and a netCDF file's
// in-memory image (with the library's buffers) is copied out when it is
// closed. The hub-height file, a line per plane, is not counted.
std::uint64_t host_files_memory(const HostRequest& request, std::uint64_t component_bytes);

// Names of the files the host formats of `request` write (raw excluded), in
// the order host_files returns them.
std::vector<std::string> host_file_names(const HostRequest& request);

// Contents of those files. `title` goes to the InflowWind input files and the
// .bts description; `attributes` to the netCDF file. Throws NetcdfError, its
// message starting with the file's name.
std::vector<HostFile> host_files(const HostBox& box, const HostRequest& request,
                                 const std::string& title,
                                 const std::vector<Attribute>& attributes);

}  // namespace sarvelo::hosts
