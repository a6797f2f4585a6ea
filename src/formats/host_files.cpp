// Which files each format writes, and their contents.
#include "formats/host_files.hpp"

#include <algorithm>

#include "formats/bts.hpp"
#include "formats/inflowwind.hpp"
#include "common/little_endian.hpp"

namespace sarvelo::hosts {
namespace {

constexpr Format kFormats[] = {Format::raw, Format::inflowwind, Format::bts, Format::netcdf};

bool wants(const HostRequest& request, Format format) {
  return std::find(request.formats.begin(), request.formats.end(), format) !=
         request.formats.end();
}

std::vector<std::byte> text_bytes(const std::string& text) {
  const auto* first = reinterpret_cast<const std::byte*>(text.data());
  return {first, first + text.size()};
}

}  // namespace

std::optional<Format> parse_format(std::string_view name) {
  for (Format f : kFormats)
    if (name == format_name(f)) return f;
  return std::nullopt;
}

std::string format_name(Format format) {
  switch (format) {
    case Format::raw: return "raw";
    case Format::inflowwind: return "inflowwind";
    case Format::bts: return "bts";
    case Format::netcdf: return "netcdf";
  }
  return "?";
}

std::string format_list() {
  std::string list;
  for (Format f : kFormats) list += (list.empty() ? "" : ", ") + format_name(f);
  return list;
}

XOrder default_x_order(Format format) {
  return format == Format::inflowwind || format == Format::bts ? XOrder::decreasing
                                                               : XOrder::increasing;
}

bool needs_site(Format format) { return format == Format::inflowwind || format == Format::bts; }

XOrder x_order_of(const HostRequest& request, Format format) {
  if (format == Format::raw) return XOrder::increasing;
  return request.x_order.value_or(default_x_order(format));
}

const char* y_order_name(Format format) {
  return format == Format::inflowwind ? "decreasing" : "increasing";
}

std::uint64_t host_files_memory(const HostRequest& request, std::uint64_t component_bytes) {
  const std::uint64_t c = component_bytes;
  std::uint64_t held = 0, staged = 0;
  if (wants(request, Format::inflowwind)) {
    held += 3 * c;
    staged = std::max(staged, c);
  }
  if (wants(request, Format::bts)) held += 3 * c / 2;
  if (wants(request, Format::netcdf)) {
    held += 3 * c;
    // The in-memory image while it is copied out, with the netCDF library's
    // own buffers: measured at about a third over the data.
    staged = std::max(staged, 4 * c);
  }
  return held + staged;
}

std::vector<std::string> host_file_names(const HostRequest& request) {
  std::vector<std::string> names;
  if (wants(request, Format::inflowwind)) {
    names.insert(names.end(), std::begin(kInflowWindFiles), std::end(kInflowWindFiles));
    names.push_back(kInflowWindInput);
  }
  if (wants(request, Format::bts)) {
    names.push_back(kBtsFile);
    names.push_back(kBtsInflowWindInput);
  }
  if (wants(request, Format::netcdf)) names.push_back(kNetcdfFile);
  return names;
}

std::vector<HostFile> host_files(const HostBox& box, const HostRequest& request,
                                 const std::string& title,
                                 const std::vector<Attribute>& attributes) {
  std::vector<HostFile> files;
  if (wants(request, Format::inflowwind)) {
    const XOrder order = x_order_of(request, Format::inflowwind);
    const char* roles[3] = {"InflowWind WindType 5 u fluctuations",
                            "InflowWind WindType 5 v fluctuations",
                            "InflowWind WindType 5 w fluctuations"};
    for (int c = 0; c < 3; ++c)
      files.push_back({kInflowWindFiles[c], Format::inflowwind, order, roles[c],
                       little_endian_bytes(inflowwind_samples(box, c, order))});
    InflowWindInput input;
    input.wind_type = 5;
    input.title = title;
    for (int c = 0; c < 3; ++c) input.component_files[c] = kInflowWindFiles[c];
    files.push_back({kInflowWindInput, Format::inflowwind, order,
                     "InflowWind primary input file (WindType 5)",
                     text_bytes(inflowwind_input_file(box, *request.site, input))});
  }
  if (wants(request, Format::bts)) {
    const XOrder order = x_order_of(request, Format::bts);
    files.push_back({kBtsFile, Format::bts, order,
                     "TurbSim-format full field, total velocity (InflowWind WindType 3)",
                     bts_bytes(box, *request.site, order, title)});
    InflowWindInput input;
    input.wind_type = 3;
    input.title = title;
    input.bts_file = kBtsFile;
    files.push_back({kBtsInflowWindInput, Format::bts, order,
                     "InflowWind primary input file (WindType 3)",
                     text_bytes(inflowwind_input_file(box, *request.site, input))});
  }
  if (wants(request, Format::netcdf)) {
    const XOrder order = x_order_of(request, Format::netcdf);
    files.push_back({kNetcdfFile, Format::netcdf, order, "netCDF-4 u, v, w fluctuations over x, y, z",
                     netcdf_bytes(box, order, request.wind_speed, attributes)});
  }
  return files;
}

}  // namespace sarvelo::hosts
