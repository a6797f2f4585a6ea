// Which files each format writes, and their contents.
#include "formats/host_files.hpp"

#include <algorithm>

#include "formats/amrwind.hpp"
#include "formats/bts.hpp"
#include "formats/hub_height.hpp"
#include "formats/inflowwind.hpp"
#include "common/little_endian.hpp"

namespace sarvelo::hosts {
namespace {

// Decides which files a request produces and builds their bytes in memory. This table drives both
// name parsing and the printed list, so a format left out of it can be neither parsed nor listed.
// host_files takes the formats one by one in a fixed order, whatever order the request names them
// in, and host_file_names follows the same sequence. The site must be set before host_files runs
// for the formats that needs_site reports, as their branches dereference it.
constexpr Format kFormats[] = {Format::raw,    Format::inflowwind, Format::bts,
                               Format::netcdf, Format::hh,         Format::amrwind};

// Copies the characters alone, without the terminating null.
std::vector<std::byte> text_bytes(const std::string& text) {
  const auto* first = reinterpret_cast<const std::byte*>(text.data());
  return {first, first + text.size()};
}

// The InflowWind input file that runs a WindType 3 (.bts) or 2 (hub-height) file.
HostFile input_file_for(const HostBox& box, const HostRequest& request, Format format,
                        XOrder order, int wind_type, const char* name, const char* data_file,
                        const std::string& title) {
  // Only one of the two data file fields is set, chosen by the wind type: 3 fills bts_file,
  // anything else uniform_file. The request's site must be present.
  InflowWindInput input;
  input.wind_type = wind_type;
  input.title = title;
  (wind_type == 3 ? input.bts_file : input.uniform_file) = data_file;
  return {name, format, order,
          "InflowWind primary input file (WindType " + std::to_string(wind_type) + ")",
          text_bytes(inflowwind_input_file(box, *request.site, input))};
}

}  // namespace

// A format named twice in the request still gives one set of files, since callers only ask whether
// it occurs.
bool writes_format(const HostRequest& request, Format format) {
  return std::find(request.formats.begin(), request.formats.end(), format) !=
         request.formats.end();
}

// Compares against format_name, so the spelling of each format is kept in one place; the match is
// exact and case-sensitive.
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
    case Format::hh: return "hh";
    case Format::amrwind: return "amrwind";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "?";
}

std::string format_list() {
  std::string list;
  for (Format f : kFormats) list += (list.empty() ? "" : ", ") + format_name(f);
  return list;
}

XOrder default_x_order(Format format) {
  return format == Format::raw || format == Format::netcdf ? XOrder::increasing
                                                           : XOrder::decreasing;
}

bool holds_box(Format format) { return format != Format::hh; }

// These are the formats whose branches in host_files dereference request.site. A new format that
// does the same has to be added here.
bool needs_site(Format format) {
  return format == Format::inflowwind || format == Format::bts || format == Format::hh;
}

// raw ignores an order set in the request, because its planes stay in the box's own order; the
// other formats take the request's order before their default.
XOrder x_order_of(const HostRequest& request, Format format) {
  if (format == Format::raw) return XOrder::increasing;
  return request.x_order.value_or(default_x_order(format));
}

const char* y_order_name(Format format) {
  return format == Format::inflowwind ? "decreasing" : "increasing";
}

// Finished files add up in held, while staged keeps only the largest temporary, since the files
// are made one after another. With components of 100 bytes, inflowwind and netcdf together hold
// 300 + 300 and stage max(100, 400), which gives 1000.
std::uint64_t host_files_memory(const HostRequest& request, std::uint64_t component_bytes) {
  const std::uint64_t c = component_bytes;
  std::uint64_t held = 0, staged = 0;
  if (writes_format(request, Format::inflowwind)) {
    held += 3 * c;
    staged = std::max(staged, c);
  }
  // An int16 sample takes half a float's bytes, so three components need 1.5 c; multiplying first
  // keeps the integer division from dropping a half early.
  if (writes_format(request, Format::bts)) held += 3 * c / 2;
  for (Format netcdf : {Format::netcdf, Format::amrwind})
    if (writes_format(request, netcdf)) {
      held += 3 * c;
      // The in-memory image while it is copied out, with the netCDF
      // library's own buffers: measured at about a third over the data.
      staged = std::max(staged, 4 * c);
    }
  return held + staged;
}

// The branches must stay in step with those of host_files, names within a format included, or the
// list no longer matches the files made.
std::vector<std::string> host_file_names(const HostRequest& request) {
  std::vector<std::string> names;
  if (writes_format(request, Format::inflowwind)) {
    names.insert(names.end(), std::begin(kInflowWindFiles), std::end(kInflowWindFiles));
    names.push_back(kInflowWindInput);
  }
  if (writes_format(request, Format::bts)) {
    names.push_back(kBtsFile);
    names.push_back(kBtsInflowWindInput);
  }
  if (writes_format(request, Format::netcdf)) names.push_back(kNetcdfFile);
  if (writes_format(request, Format::hh)) {
    names.push_back(kHubHeightFile);
    names.push_back(kHubHeightInflowWindInput);
  }
  if (writes_format(request, Format::amrwind)) names.push_back(kAmrWindFile);
  return names;
}

std::vector<HostFile> host_files(const HostBox& box, const HostRequest& request,
                                 const std::string& title,
                                 const std::vector<Attribute>& attributes) {
  std::vector<HostFile> files;
  if (writes_format(request, Format::inflowwind)) {
    const XOrder order = x_order_of(request, Format::inflowwind);
    const char* roles[3] = {"InflowWind WindType 5 u fluctuations",
                            "InflowWind WindType 5 v fluctuations",
                            "InflowWind WindType 5 w fluctuations"};
    // The float samples are a temporary of each pass, gone before the next component is made,
    // which is why host_files_memory stages one component and not three.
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
  if (writes_format(request, Format::bts)) {
    const XOrder order = x_order_of(request, Format::bts);
    files.push_back({kBtsFile, Format::bts, order,
                     "TurbSim-format full field, total velocity (InflowWind WindType 3)",
                     bts_bytes(box, *request.site, order, title)});
    files.push_back(input_file_for(box, request, Format::bts, order, 3, kBtsInflowWindInput,
                                   kBtsFile, title));
  }
  // Runs make and puts the file's name in front of a NetcdfError's message; other exceptions pass
  // through unchanged. The writers are handed over as lambdas because a call evaluated as an
  // argument would throw before the try block is entered.
  const auto named = [](const char* file, auto make) {
    try {
      return make();
    } catch (const NetcdfError& e) {
      throw NetcdfError(std::string(file) + ": " + e.what());
    }
  };
  if (writes_format(request, Format::netcdf)) {
    const XOrder order = x_order_of(request, Format::netcdf);
    files.push_back({kNetcdfFile, Format::netcdf, order, "netCDF-4 u, v, w fluctuations over x, y, z",
                     named(kNetcdfFile, [&] {
                       // The site goes on as an optional and is not dereferenced here, unlike in
                       // the InflowWind branches; the same holds for the AMR-Wind call below.
                       return netcdf_bytes(box, order,
                                           {request.wind_speed, request.site, request.compress},
                                           attributes);
                     })});
  }
  if (writes_format(request, Format::hh)) {
    const XOrder order = x_order_of(request, Format::hh);
    // The data file and its input file get the same order, so the two entries agree in the
    // metadata.
    files.push_back({kHubHeightFile, Format::hh, order,
                     "hub-height wind file, the hub node's total velocity (InflowWind WindType 2)",
                     text_bytes(hub_height_file(box, *request.site, order, title))});
    files.push_back(input_file_for(box, request, Format::hh, order, 2,
                                   kHubHeightInflowWindInput, kHubHeightFile, title));
  }
  if (writes_format(request, Format::amrwind)) {
    const XOrder order = x_order_of(request, Format::amrwind);
    files.push_back({kAmrWindFile, Format::amrwind, order,
                     "AMR-Wind synthetic-turbulence netCDF, uvel, vvel, wvel fluctuations",
                     named(kAmrWindFile, [&] {
                       return amrwind_bytes(box, order, request.site, title, request.compress);
                     })});
  }
  return files;
}

}  // namespace sarvelo::hosts
