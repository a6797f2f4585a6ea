// What the box writer refuses to call a box: samples that are not finite,
// whatever made them (the directory left as it was); and what every reader
// requires of the file list.
#include <cmath>
#include <functional>
#include <stdexcept>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "formats/box_format.hpp"
#include "formats/box_metadata.hpp"
#include "pipeline/box_writer.hpp"
#include "support/temp_directory.hpp"

namespace sarvelo::boxfile {
namespace {
namespace fs = std::filesystem;
using testing_support::TempDirectory;

BoxRequest small_request(const fs::path& directory) {
  BoxRequest request;
  request.parameters = {64.0f, 16.0f, 16.0f, 16, 4, 4, false, 0.1f, 10.0f, 3.9f, 1};
  request.directory = directory;
  request.threads = 1;
  return request;
}

TEST(BoxWriterSafetyTest, SamplesThatAreNotFiniteAreRefusedAndNothingIsWritten) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (const Extent extent : {Extent::requested, Extent::internal})
    for (const float value : bad) {
      TempDirectory temp;
      BoxRequest request = small_request(temp.path() / "box");
      request.extent = extent;
      std::vector<float> field(field_size(request.parameters), 0.25f);
      field[field.size() / 3] = value;  // v's first sample, inside both extents
      BoxWriter writer(request);
      try {
        writer.commit(field);
        ADD_FAILURE() << "a box holding " << value << " was written";
      } catch (const BoxError& e) {
        EXPECT_NE(std::string(e.what()).find("v holds 1 samples that are not finite"),
                  std::string::npos)
            << e.what();
      }
      EXPECT_FALSE(fs::exists(request.directory / kMetadataFile));
    }
}

// The host files the formats write are required as the writer names them:
// an entry made raw, dropped, renamed or given another x order is refused,
// so that no check skips a file.
TEST(BoxWriterSafetyTest, TheFileListMustHoldWhatTheFormatsWrite) {
  using Json = nlohmann::json;
  TempDirectory temp;
  BoxRequest request = small_request(temp.path() / "box");
  request.hosts.formats = {hosts::Format::raw, hosts::Format::bts, hosts::Format::netcdf};
  request.hosts.site = hosts::Site{10.0, 90.0, 0.2};
  generate_box(request, SimulationOptions{});
  const std::string good = testing_support::slurp(request.directory / kMetadataFile);
  EXPECT_NO_THROW(check_metadata(good, "m"));
  const auto entry = [](Json& j, const std::string& name) -> Json& {
    for (Json& f : j["files"])
      if (f["name"] == name) return f;
    throw std::runtime_error("no entry " + name);
  };
  const std::pair<std::function<void(Json&)>, std::string> cases[] = {
      {[&](Json& j) { entry(j, "box.bts")["format"] = "raw"; }, "box.bts is a bts file, not raw"},
      {[&](Json& j) {
         Json kept = Json::array();
         for (const Json& f : j["files"])
           if (f["name"] != "box.bts") kept.push_back(f);
         j["files"] = kept;
       },
       "files: box.bts is missing"},
      {[&](Json& j) { entry(j, "box.nc")["name"] = "other.nc"; }, "other.nc is no file of"},
      {[&](Json& j) { entry(j, "box.bts")["x_order"] = "increasing"; }, "the x orders"},
      {[&](Json& j) { entry(j, "u.bin")["x_order"] = "decreasing"; }, "u.bin is in increasing x"},
      {[&](Json& j) { j["formats"] = {"raw", "bts", "netcdf", "hh"}; }, "box.hh is missing"},
      {[&](Json& j) { j["formats"] = {"raw", "wind"}; }, "\"wind\" is not one of"},
  };
  for (const auto& [change, word] : cases) {
    Json j = Json::parse(good);
    change(j);
    try {
      check_metadata(j.dump(), "m");
      ADD_FAILURE() << "accepted: " << word;
    } catch (const BoxError& e) {
      EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace sarvelo::boxfile
