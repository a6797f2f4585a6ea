// What the box writer refuses to call a box: samples that are not finite,
// whatever made them; the directory left as it was.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/box_format.hpp"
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

}  // namespace
}  // namespace sarvelo::boxfile
