// InflowWind's WindType 5 files and its primary input file.
#include "formats/inflowwind.hpp"

#include <algorithm>
#include <sstream>

#include "common/number_text.hpp"

namespace sarvelo::hosts {
namespace {

// The text goes between the quotes as it is, with no escaping.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// One line of text, whatever the caller passed.
std::string one_line(std::string text) {
  // A line break inside a title would add a line and shift every value after it by one. Each break
  // character becomes one space, so "a\r\nb" turns into "a", two spaces and "b", and the length
  // stays the same.
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

// Builds the file in memory. Lines come out in the order of the calls and nothing sorts or checks
// them, so the order of the calls below is the file's layout.
class InputLines {
 public:
  void text(const std::string& line) { out_ << line << '\n'; }
  void value(const std::string& value, const std::string& name, const std::string& comment) {
    std::string shown = value;
    // Short values are padded so that the names line up: "False" gets nine spaces, then the
    // separator, and its name starts in column 16. The size test matters, because resize(14) would
    // cut a longer value such as a file path.
    if (shown.size() < 14) shown.resize(14, ' ');
    out_ << shown << ' ' << name << " - " << comment << '\n';
  }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace

// Reorders one component. Planes follow `order`, the rows of each plane are taken from the last y
// to the first, and each row of nz samples is copied whole because z is fastest in both layouts.
std::vector<float> inflowwind_samples(const HostBox& box, int c, XOrder order) {
  const std::size_t nx = box.points[0], ny = box.points[1], nz = box.points[2];
  // c indexes the components directly, so it must be 0, 1 or 2.
  const std::span<const float> source = box.components[static_cast<std::size_t>(c)];
  std::vector<float> samples;
  samples.reserve(nx * ny * nz);
  for (std::size_t p = 0; p < nx; ++p) {
    const std::size_t i = source_plane(p, nx, order);
    for (std::size_t iy = 0; iy < ny; ++iy) {
      // Box sample (i, j, k) lies at (i ny + j) nz + k, and file row iy takes j = ny - 1 - iy.
      // With ny = 4, nz = 3 and i = 1, row iy = 0 starts at (4 + 3) 3 = 21 and row iy = 3 at 12.
      const auto row = source.subspan((i * ny + (ny - 1 - iy)) * nz, nz);
      samples.insert(samples.end(), row.begin(), row.end());
    }
  }
  return samples;
}

// Every section is written whatever the wind type; the type only decides which file names are
// real. It is not checked here: a value other than 2, 3 or 5 is written as given and leaves every
// file name "unused".
std::string inflowwind_input_file(const HostBox& box, const Site& site,
                                  const InflowWindInput& input) {
  // Each number is turned into text once and used in several sections, so the steady, uniform and
  // three-file sections agree on hub height, wind speed and exponent.
  const std::string hub = number_text(site.hub_height), speed = number_text(site.wind_speed),
                    exponent = number_text(site.shear_exponent);
  InputLines f;
  f.text("------- InflowWind INPUT FILE -------------------------------------------------------");
  f.text(one_line(input.title));
  f.text("-------------------------------------------------------------------------------------");
  f.value("False", "Echo", "Echo input data to <RootName>.ech (flag)");
  f.value(number_text(input.wind_type), "WindType",
          "switch for wind file type (2 = uniform (hub-height) wind file; 3 = binary "
          "TurbSim-format full field; 5 = three binary full-field files u, v, w)");
  f.value("0", "PropagationDir", "Direction of wind propagation (degrees)");
  f.value("0", "VFlowAng", "Upflow angle (degrees)");
  f.value("False", "VelInterpCubic", "Use cubic interpolation for velocity in time (flag)");
  // One output point, so each of the three lists that follow holds one coordinate: (0, 0, hub
  // height).
  f.value("1", "NWindVel", "Number of points to output the wind velocity (0 to 9)");
  f.value("0", "WindVxiList", "List of coordinates in the inertial X direction (m)");
  f.value("0", "WindVyiList", "List of coordinates in the inertial Y direction (m)");
  f.value(hub, "WindVziList", "List of coordinates in the inertial Z direction (m)");
  f.text("================== Parameters for Steady Wind Conditions [used only for WindType = 1]");
  f.value(speed, "HWindSpeed", "Horizontal wind speed (m/s)");
  f.value(hub, "RefHt", "Reference height for horizontal wind speed (m)");
  f.value(exponent, "PLexp", "Power law exponent (-)");
  f.text("================== Parameters for Uniform wind file [used only for WindType = 2]");
  // A file name is used only when its own wind type is selected. A name the caller filled in for
  // another type is ignored, and the line is still written so that those after it keep their
  // places.
  f.value(quoted(input.wind_type == 2 ? input.uniform_file : std::string("unused")),
          "FileName_Uni", "Filename of time series data for uniform wind field");
  f.value(hub, "RefHt_Uni", "Reference height for horizontal wind speed (m)");
  f.value("125", "RefLength", "Reference length for linear horizontal and vertical sheer (m)");
  f.text("================== Parameters for Binary TurbSim Full-Field files [used only for "
         "WindType = 3]");
  f.value(quoted(input.wind_type == 3 ? input.bts_file : std::string("unused")), "FileName_BTS",
          "Name of the Full field wind file to use (.bts)");
  f.text("================== Parameters for full-field files [used only for WindType = 4 or 7]");
  f.value(quoted("unused"), "FilenameRoot", "Root name of the full-field wind file (unused)");
  f.value("False", "TowerFile", "Have tower file (.twr) (flag) ignored when WindType = 7");
  f.text("================== Parameters for the three full-field binary files [Only used with "
         "WindType = 5]");
  const bool three_files = input.wind_type == 5;
  const char* names[3] = {"FileName_u", "FileName_v", "FileName_w"};
  const char* comments[3] = {"name of the file containing the u-component fluctuating wind (.bin)",
                             "name of the file containing the v-component fluctuating wind (.bin)",
                             "name of the file containing the w-component fluctuating wind (.bin)"};
  // c runs through the labels, the comments and component_files together, so all three must stay
  // in the order u, v, w.
  for (int c = 0; c < 3; ++c)
    f.value(quoted(three_files ? input.component_files[c] : std::string("unused")), names[c],
            comments[c]);
  const char axes[] = "xyz";
  // Yields nx, ny and nz from the box itself, so the stated grid matches the samples that
  // inflowwind_samples writes for the same box.
  for (std::size_t a = 0; a < 3; ++a)
    f.value(number_text(box.points[a]), std::string("n") + axes[a],
            std::string("number of grids in the ") + axes[a] + " direction (in the 3 files above) (-)");
  // A loop of its own, because the three counts come before the three distances in the file.
  for (std::size_t a = 0; a < 3; ++a)
    f.value(number_text(box.spacing[a]), std::string("d") + axes[a],
            std::string("distance (in meters) between points in the ") + axes[a] + " direction (m)");
  f.value(hub, "RefHt_HAWC", "reference height; the height (in meters) of the vertical center of the grid (m)");
  f.text("-------------   Scaling parameters for turbulence   ---------------------------------");
  // Method 0 leaves the fluctuations as they are in the box. The SF and SigmaF lines below belong
  // to methods 1 and 2 and only fill their places.
  f.value("0", "ScaleMethod", "Turbulence scaling method [0 = none, 1 = direct scaling, 2 = calculate scaling factor based on a desired standard deviation]");
  for (std::size_t a = 0; a < 3; ++a)
    f.value("1", std::string("SF") + axes[a],
            std::string("Turbulence scaling factor for the ") + axes[a] + " direction (-) [ScaleMethod=1]");
  for (std::size_t a = 0; a < 3; ++a)
    f.value("0", std::string("SigmaF") + axes[a],
            std::string("Turbulence standard deviation to calculate scaling from in ") + axes[a] +
                " direction (m/s) [ScaleMethod=2]");
  f.text("-------------   Mean wind profile parameters (added to the WindType 5 files)   -----");
  f.value(speed, "URef", "Mean u-component wind speed at the reference height (m/s)");
  // Profile 2 is the power law, which uses the URef above, the reference height and the exponent
  // below. Z0 belongs to the logarithmic profile and has no effect here.
  f.value("2", "WindProfile", "Wind profile type (0=constant;1=logarithmic,2=power law)");
  f.value(exponent, "PLExp_HAWC", "Power law exponent (-) (used for PL wind profile type only)");
  f.value("0.03", "Z0", "Surface roughness length (m) (used for LG wind profile type only)");
  f.value("0", "XOffset", "Initial offset in +x direction (shift of wind box)");
  f.text("====================== LIDAR Parameters ============================================");
  // Sensor type 0 means no lidar, so the other values of this section are placeholders.
  f.value("0", "SensorType", "Switch for lidar configuration (0 = None, 1 = Single Point Beam(s), 2 = Continuous, 3 = Pulsed)");
  f.value("0", "NumPulseGate", "Number of lidar measurement gates (used when SensorType = 3)");
  f.value("30", "PulseSpacing", "Distance between range gates (m) (used when SensorType = 3)");
  f.value("0", "NumBeam", "Number of lidar measurement beams (0-5)(used when SensorType = 1)");
  // 'X' + a gives the capital X, Y and Z of the names, while axes gives the small letters of the
  // comments. The focal point is (-200, 0, 0).
  for (std::size_t a = 0; a < 3; ++a)
    f.value(a == 0 ? "-200" : "0", "FocalDistance" + std::string(1, static_cast<char>('X' + a)),
            std::string("Focal distance co-ordinates of the lidar beam in the ") + axes[a] +
             " direction (relative to hub height) (only first coordinate used for SensorType 2 "
             "and 3) (m)");
  f.value("0.0 0.0 0.0", "RotorApexOffsetPos", "Offset of the lidar from hub height (m)");
  f.value("17", "URefLid", "Reference average wind speed for the lidar[m/s]");
  f.value("0.25", "MeasurementInterval", "Time between each measurement [s]");
  f.value("False", "LidRadialVel", "TRUE => return radial component, FALSE => return 'x' direction estimate");
  f.value("1", "ConsiderHubMotion", "Flag whether to consider the hub motion's impact on Lidar measurements");
  f.text("====================== OUTPUT ======================================================");
  f.value("False", "SumPrint", "Print summary data to <RootName>.IfW.sum (flag)");
  // No channel is listed between this line and the END line, so the file requests no output
  // parameters.
  f.text("OutList      - The next line(s) contains a list of output parameters (-)");
  f.text("END of input file (the word \"END\" must appear in the first 3 columns of this last OutList line)");
  f.text("-------------------------------------------------------------------------------------");
  return f.str();
}

}  // namespace sarvelo::hosts
