// `sarvelo info`: checks a box directory's metadata and verifies every file
// it lists against its size and SHA-256 (the check and the verification the
// Python package and the batch runner use too), and prints a summary with
// per-component statistics.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "formats/box_format.hpp"
#include "formats/box_metadata.hpp"
#include "formats/box_reading.hpp"
#include "formats/box_source.hpp"
#include "formats/sha256.hpp"
#include "formats/staged_files.hpp"
#include "formats/staging_journal.hpp"
#include "common/little_endian.hpp"
#include "common/number_text.hpp"
#include "common/statistics.hpp"
#include "formats/bts.hpp"

namespace sarvelo::cli {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using boxfile::kMetadataFile;

namespace {

// A whole regular file (a .bts file given to `info`).
std::vector<std::byte> read_file(const fs::path& path) {
  // The size comes from the same open descriptor that is then read, so the buffer fits the file
  // that was opened even if the path is replaced meanwhile. Failures surface as BoxError, which
  // run_info translates.
  std::uint64_t size = 0;
  const boxfile::FileDescriptor file =
      boxfile::open_regular(path, boxfile::kAnySize, boxfile::kAnySize, size);
  std::vector<std::byte> bytes(size);
  boxfile::read_all(file.fd, path, bytes);
  return bytes;
}

// Box text printed as it is, but for control characters (a terminal would
// act on them), shown as '?'.
std::string printable(const std::string& text) {
  // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 letters, would be
  // negative, pass the test against 0x20 and be lost. An escape or a newline becomes '?', while an
  // accented letter is kept.
  std::string shown = text;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return shown;
}

// A number as the shortest text that reads back as the stored value: a
// float's (the box's sizes and parameters are single precision, recorded by
// their float text) or a double's; integers as they are.
std::string number(const Json& value, bool single = false) {
  // Integers are taken first because a double cannot hold every 64-bit one: a seed of
  // 9007199254740993 would come out one lower.
  if (value.is_number_integer()) return value.dump();
  // A value that is no number is shown as its JSON text instead of being refused, with control
  // characters masked.
  if (!value.is_number()) return printable(value.dump());
  const double stored = value.get<double>();
  // Narrowing first gives the short text of a float. A stored 0.10000000149011612 prints as 0.1
  // when single is set and with all its digits otherwise.
  return single ? number_text(static_cast<float>(stored)) : number_text(stored);
}

// The unit follows the last value only, so lengths of 1000, 64 and 64 with " m" give "1000 x 64 x
// 64 m". Fractions are printed as floats, which suits sizes and spacings.
std::string triple_text(const Json& values, const char* unit = "") {
  std::string text;
  // Appended piece by piece: gcc 12 takes "" + a temporary string for an
  // overlapping copy (a false -Wrestrict).
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += " x ";
    text += number(values.at(i), true);
  }
  return printable(text + unit);
}

// Numbers of a list as "a/b/c".
std::string list_numbers(const Json& values) {
  // Unlike triple_text, this keeps double precision, and an empty list gives an empty string.
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += '/';
    text += number(values.at(i));
  }
  return text;
}

// `sarvelo info FILE.bts`: the header and each component's statistics.
int run_bts_info(const fs::path& path) {
  // The whole file is read into memory and parsed before the first line is printed, so a malformed
  // file yields an error and no partial summary. A parse failure gets the path added here; a
  // failure to read passes through to run_info.
  hosts::BtsFile f;
  try {
    f = hosts::read_bts(read_file(path));
  } catch (const hosts::BtsError& e) {
    throw RunError(path.string() + ": " + e.what());
  }
  std::printf("file         %s (TurbSim-format full field, %s)\n", printable(path.string()).c_str(),
              f.id == hosts::kBtsPeriodic ? "periodic" : "not periodic");
  std::printf("grid         %d x %d points (y x z), dy %g m, dz %g m, bottom at %g m, "
              "%d tower points\n",
              f.ny, f.nz, f.dy, f.dz, f.grid_bottom, f.tower_points);
  // The duration is steps times step, so 6000 steps of 0.1 s show as 600 s.
  std::printf("time         %d steps of %g s (%g s)\n", f.steps, f.dt,
              static_cast<double>(f.steps) * f.dt);
  std::printf("hub          %g m, mean wind speed %g m/s\n", f.hub_height, f.hub_speed);
  std::printf("description  %s\n", printable(f.description).c_str());
  const char* names[3] = {"u", "v", "w"};
  for (int c = 0; c < 3; ++c) {
    // The figures are computed from the decoded samples, not taken from the header.
    const Statistics s = statistics(f.velocity[c]);
    std::printf("%-12s mean %+.4f m/s, std %.4f m/s (total velocity)\n", names[c], s.mean, s.std);
  }
  return 0;
}

// Three values of a summary as "a/b/c".
std::string three(const Json& values, const char* format) {
  // The format must be a single conversion for a double; it is repeated with slashes, so "%.3f"
  // and the values 1.5, 1.2 and 0.8 give "1.500/1.200/0.800". Text beyond the buffer is cut, not
  // overrun. A missing or non-numeric entry throws a JSON exception, which info reports as
  // malformed metadata.
  char text[96];
  std::snprintf(text, sizeof text, (std::string(format) + "/" + format + "/" + format).c_str(),
                values.at(0).get<double>(), values.at(1).get<double>(), values.at(2).get<double>());
  return text;
}

// What the turbine sees: the summary record, measured beside expected.
void print_summary(const Json& s) {
  // The hub and expected records are required once a summary exists. The mean speed with its
  // intensity and the rotor disc are optional, and each is tested before it is read.
  const Json& hub = s.at("hub");
  const Json& expected = s.at("expected");
  // The hub is a node only when both grid counts are odd, as only then is there a middle point in
  // both directions.
  std::printf("hub          %s: sigma u/v/w %s m/s (expected %s), u-w covariance %.3f m2/s2 "
              "(expected %.3f)\n",
              s.at("grid_points").at(0).get<int>() % 2 && s.at("grid_points").at(1).get<int>() % 2
                  ? "node"
                  : "mean of the nodes around it",
              three(hub.at("sigma"), "%.3f").c_str(), three(expected.at("sigma"), "%.3f").c_str(),
              hub.at("uw_covariance").get<double>(), expected.at("uw_covariance").get<double>());
  // The one test for "ti" stands for the whole line: the mean speed and both expected values must
  // come with it.
  if (hub.contains("ti"))
    std::printf("             mean speed %.3f m/s (expected %.3f), TI %.4f (expected %.4f)\n",
                hub.at("mean_speed").get<double>(), expected.at("mean_speed").get<double>(),
                hub.at("ti").get<double>(), expected.at("ti").get<double>());
  const Json& grid = s.at("sigma_over_grid");
  std::printf("grid sigma   u/v/w from %s to %s m/s over %sx%s nodes\n",
              three(grid.at("min"), "%.3f").c_str(), three(grid.at("max"), "%.3f").c_str(),
              s.at("grid_points").at(0).dump().c_str(), s.at("grid_points").at(1).dump().c_str());
  if (s.contains("rotor")) {
    const Json& rotor = s.at("rotor");
    std::printf("rotor disc   %s m, %s nodes: mean sigma u/v/w %s m/s\n",
                number(rotor.at("diameter")).c_str(), rotor.at("nodes").dump().c_str(),
                three(rotor.at("sigma"), "%.3f").c_str());
  }
}

// The run as the hosts see it: its period and time step, the host grid's
// span around the hub and whether the hub is a node, the tower line.
void print_run(const Json& j) {
  // Tests for the optional records come before the reads, since at() throws on a missing key and
  // would make a valid box look malformed.
  if (!j.contains("site") || !j.at("site").contains("time_step")) return;
  const double dt = j.at("site").at("time_step").get<double>();
  // Every x point is one time step, so 8192 points of 0.1 s repeat after 819.2 s.
  const double period = dt * j.at("points").at(0).get<double>();
  std::printf("run          %.6g s before it repeats, time step %.6g s\n", period, dt);
  // Without a load case grid the run line stands alone.
  if (!j.contains("load_case") || !j.at("load_case").contains("grid")) return;
  const Json& g = j.at("load_case").at("grid");
  std::printf("host grid    %s x %s points, Y %.6g to %.6g m, Z %.6g to %.6g m; %s; %s tower points\n",
              g.at("points").at(0).dump().c_str(), g.at("points").at(1).dump().c_str(),
              g.at("y").at(0).get<double>(), g.at("y").at(1).get<double>(),
              g.at("z").at(0).get<double>(), g.at("z").at(1).get<double>(),
              g.at("hub_node").get<bool>() ? "a node at the hub" : "the hub is no node",
              g.at("tower_points").dump().c_str());
}

// How the turbulence was chosen: fitted, or by IEC 61400-1.
void print_turbulence(const Json& j) {
  // Three cases: a fit, a choice by IEC rules, and plain parameters. The last prints nothing, as
  // does a box without a turbulence record.
  if (j.contains("turbulence") && j.at("turbulence").at("given_as") == "fit") {
    const Json& f = j.at("turbulence").at("fit");
    std::string spreads;
    // Each parameter's uncertainty is stored under its own name plus a suffix, such as
    // "gamma_uncertainty". One that is absent or null is skipped, so the list holds only known
    // spreads and may be empty.
    for (const char* name : {"alpha_eps", "length_scale", "gamma"}) {
      const std::string key = std::string(name) + "_uncertainty";
      if (!f.contains(key) || !f.at(key).is_number()) continue;
      char spread[32];
      std::snprintf(spread, sizeof spread, "%.3g", f.at(key).get<double>());
      spreads += std::string(spreads.empty() ? "" : ", ") + name + " +-" + spread;
    }
    // The first 12 characters of the digest are enough to recognise the file by eye. The "; " is
    // printed only when spreads follow it.
    std::printf("turbulence   fitted, from %s (SHA-256 %s)%s%s\n",
                printable(f.at("file").get<std::string>()).c_str(),
                printable(f.at("sha256").get<std::string>().substr(0, 12)).c_str(),
                spreads.empty() ? "" : "; ", spreads.c_str());
  } else if (j.contains("turbulence") && j.at("turbulence").at("given_as") != "parameters") {
    const Json& t = j.at("turbulence");
    // The class is optional, but a record with one must also hold the wind speed. Sigma1 and the
    // hub height are needed either way.
    std::printf("turbulence   IEC 61400-1%s, sigma1 %s m/s, hub height %s m\n",
                t.contains("turbulence_class")
                    ? (" class " + printable(t.at("turbulence_class").get<std::string>()) + " at " +
                       number(t.at("wind_speed")) + " m/s").c_str()
                    : "",
                number(t.at("sigma1")).c_str(), number(t.at("hub_height")).c_str());
  }
}

// The spectral level chosen, beside both levels.
void print_spectral_level(const Json& j) {
  // The chosen level is printed with the values of both, so the reader sees what the other choice
  // would have meant. A box without this record prints nothing.
  if (j.contains("turbulence") && j.at("turbulence").contains("spectral_level")) {
    const Json& level = j.at("turbulence").at("spectral_level");
    std::printf("level        %s %s (alpha_eps box %s, annex-c %s)\n",
                printable(level.at("chosen").get<std::string>()).c_str(),
                j.at("turbulence").contains("turbulence_model")
                    ? ("for " + printable(j.at("turbulence").at("turbulence_model").get<std::string>()))
                          .c_str()
                    : "",
                number(level.at("alpha_eps_box")).c_str(),
                number(level.at("alpha_eps_annex_c")).c_str());
  }
}

// The sizes and the model behind the samples: a Kaimal field's steps, grid,
// scales, coherence and embedding, or the tensor box's sizes and parameters.
void print_sizes_and_model(const Json& j) {
  // Both records are read before the model is known, so every box must have them, Kaimal ones too.
  const Json& p = j.at("parameters");
  const Json& internal = j.at("internal");
  // A box without a model record, or with one that has no name, counts as a tensor box.
  if (j.contains("model") && j.at("model").value("name", "") == "kaimal") {
    const Json& m = j.at("model");
    const Json& e = m.at("embedding");
    // The steps and the host grid from the model and the load case, which
    // every Kaimal description holds (the first ones gave the tensor sizing
    // the load-case rules chose in parameters, points and internal).
    const Json& grid = j.at("load_case").at("grid");
    // The internal sizes describe the grid the Kaimal field was drawn on only if the parameters
    // name that model. Otherwise they are left out of the line, as they belong to the tensor
    // sizing.
    const bool own_sizes = p.value("model", "") == "kaimal";
    std::printf("samples      %s steps x %s x %s points per component%s\n",
                number(m.at("time_steps")).c_str(), number(grid.at("points").at(0)).c_str(),
                number(grid.at("points").at(1)).c_str(),
                own_sizes ? (" (drawn on " + number(internal.at("points").at(1)) + " x " +
                             number(internal.at("points").at(2)) + " with the tower line's rows)")
                                .c_str()
                          : "");
    std::printf("grid         time step %s s, dy %s m, dz %s m (x = -V t: dx %s m)\n",
                number(m.at("time_step")).c_str(), number(grid.at("spacing").at(0), true).c_str(),
                number(grid.at("spacing").at(1), true).c_str(),
                number(j.at("grid_spacing").at(0), true).c_str());
    std::printf("model        Kaimal (IEC) at %s m/s, sigma1 %s m/s, Lambda1 %s m, seed %s\n",
                number(m.at("wind_speed")).c_str(), number(m.at("sigma1")).c_str(),
                number(m.at("lambda1")).c_str(), number(m.at("seed")).c_str());
    std::printf("scales       sigma u/v/w %s m/s, L u/v/w %s m, coherence scale %s m; v and w "
                "coherence %s\n",
                list_numbers(m.at("sigma")).c_str(), list_numbers(m.at("integral_scales")).c_str(),
                number(m.at("coherence_scale")).c_str(),
                printable(m.at("vw_coherence").get<std::string>()).c_str());
    std::printf("embedding    minimal %s x %s, largest %s x %s, %s frequencies cut off, largest "
                "negative eigenvalue dropped %s of the largest\n",
                number(e.at("minimal").at(0)).c_str(), number(e.at("minimal").at(1)).c_str(),
                number(e.at("largest").at(0)).c_str(), number(e.at("largest").at(1)).c_str(),
                number(e.at("cut_off_frequencies")).c_str(),
                number(e.at("largest_dropped_eigenvalue")).c_str());
    // The lines below describe the tensor box, whose length scale, gamma and alpha_eps do not
    // apply to a Kaimal field.
    return;
  }
  // The written sizes stand beside the internal ones, which can be larger. Sizes and tensor
  // parameters are shown in single precision; the seed is an integer and keeps all its digits.
  std::printf("samples      %s per component (%s extent; internal box %s)\n",
              triple_text(j.at("points")).c_str(), printable(j.at("extent").get<std::string>()).c_str(),
              triple_text(internal.at("points")).c_str());
  std::printf("lengths      %s (internal %s), grid spacing %s\n", triple_text(j.at("lengths"), " m").c_str(),
              triple_text(internal.at("lengths"), " m").c_str(),
              triple_text(j.at("grid_spacing"), " m").c_str());
  std::printf("parameters   points %s, lengths %s, length scale %s m, gamma %s, alpha_eps %s, "
              "seed %s, alias correction %s\n",
              triple_text(p.at("points")).c_str(), triple_text(p.at("lengths"), " m").c_str(),
              number(p.at("length_scale"), true).c_str(), number(p.at("gamma"), true).c_str(),
              number(p.at("alpha_eps"), true).c_str(), number(p.at("seed")).c_str(),
              p.at("alias_correction").get<bool>() ? "on" : "off");
}

// A regular file goes to the .bts summary. For a directory the steps are recovery, metadata, box,
// then host files, and the summary is printed only after all of them have passed. A checksum
// failure therefore leaves no summary on the screen, though a missing key can still stop one
// halfway.
int info(const fs::path& directory) {
  // The overloads that take an error code do not throw, so a path that cannot be examined counts
  // as no regular file and goes on to the checks below.
  std::error_code ec;
  if (fs::is_regular_file(directory, ec)) return run_bts_info(directory);
  // Say what the path is when it is neither (a link followed to its target).
  const fs::file_type type = fs::status(directory, ec).type();
  // Only these four kinds are turned away by name. Any other type, a missing path included, leaves
  // the pointer null and goes on to the directory steps.
  const char* what = type == fs::file_type::fifo        ? "a FIFO"
                     : type == fs::file_type::character ? "a character device"
                     : type == fs::file_type::block     ? "a block device"
                     : type == fs::file_type::socket    ? "a socket"
                                                        : nullptr;
  if (what)
    throw RunError(printable(directory.string()) + " is " + what +
                   (fs::is_symlink(directory, ec) ? " (through a symbolic link)" : "") +
                   ", not a box directory or a .bts file");
  // A commit a killed run left is finished (or undone) before the box is read.
  boxfile::recover_box_directory(directory);
  const fs::path metadata_path = directory / kMetadataFile;
  std::uint64_t size = 0;
  std::string text;
  {
    // The block lets go of the descriptor once the text is in memory. The limit bounds how much is
    // allocated for metadata. The same text is checked and later parsed, so the summary describes
    // exactly what was verified even if the file changes in between.
    const boxfile::FileDescriptor file = boxfile::open_regular(
        metadata_path, boxfile::kAnySize, boxfile::kMaxMetadataBytes, size);
    text.resize(size);
    boxfile::read_all(file.fd, metadata_path, std::as_writable_bytes(std::span(text)));
  }
  const boxfile::CheckedMetadata checked = boxfile::check_metadata(text, metadata_path.string());
  // The box from the file that holds it, checked against its SHA-256 as it is
  // read; then every host file.
  const auto source = boxfile::box_source(checked);
  // All three components are held in memory together, because the statistics below are computed
  // from these samples. The source record only supplies the names and the order for the report.
  const std::array<std::vector<float>, 3> box = boxfile::read_box(directory, checked).components;
  boxfile::verify_host_files(directory, checked);
  // Names come from the metadata, so each is masked before it reaches the terminal.
  std::string source_text;
  for (const std::string& name : source->files) {
    if (!source_text.empty()) source_text += ' ';
    source_text += printable(name);
  }
  std::vector<std::string> host_files;
  for (const boxfile::CheckedFile& file : checked.host_files)
    host_files.push_back(printable(file.name + " (" + file.x_order + " x)"));

  // Every read of the metadata for the summary happens inside this block, helpers included, so a
  // missing key or a wrong type anywhere ends as one run error that names the metadata file.
  try {
    const Json j = Json::parse(text);
    std::printf("box          %s\n", printable(directory.string()).c_str());
    print_sizes_and_model(j);
    const bool kaimal = j.contains("model") && j.at("model").value("name", "") == "kaimal";
    // A box without a samples entry is treated as generated and gets no line. The entry is
    // normally a string; anything else is shown as its JSON text.
    if (j.contains("samples") && j.at("samples") != boxfile::kGeneratedSamples)
      std::printf("origin       %s samples, given to the writer: not a box generated with "
                  "these parameters\n",
                  printable(j.at("samples").is_string() ? j.at("samples").get<std::string>()
                                                        : j.at("samples").dump())
                      .c_str());
    std::printf("library      sarvelo %s\n",
                printable(j.at("library_version").get<std::string>()).c_str());
    // Component files are reported as verified. Without them the samples came from a host file, so
    // its format and x order are named, and the values were put back into the box's own order
    // while reading.
    if (checked.raw)
      std::printf("checksums    %s: SHA-256 verified\n", source_text.c_str());
    else
      std::printf("box read     from %s (%s, %s x): SHA-256 verified, orders undone\n",
                  source_text.c_str(), hosts::format_name(source->format).c_str(),
                  hosts::x_order_name(source->x_order).c_str());
    for (std::size_t c = 0; c < 3; ++c) {
      // Measured from the samples just read, so these figures are independent of those recorded in
      // the metadata.
      const Statistics s = statistics(box[c]);
      std::printf("%-12s mean %+.4e m/s, std %.4f m/s\n", boxfile::kComponentNames[c], s.mean,
                  s.std);
    }
    if (!host_files.empty()) {
      std::string list;
      for (const std::string& name : host_files) list += (list.empty() ? "" : ", ") + name;
      std::printf("host files   %s: SHA-256 verified\n", list.c_str());
    }
    print_turbulence(j);
    if (j.contains("summary")) print_summary(j.at("summary"));
    // The spectral level sets the tensor model's alpha_eps, which a Kaimal field does not use.
    if (!kaimal) print_spectral_level(j);
    print_run(j);
    // Present only for a constrained box. The file is named with the first 12 characters of its
    // digest, as for a fit.
    if (j.contains("constraints")) {
      const Json& c = j.at("constraints");
      std::printf("constraints  %s samples of %s (SHA-256 %s) at %s m/s, noise %.3g m/s, "
                  "relative residual %.2g\n",
                  c.at("count").dump().c_str(), printable(c.at("file").get<std::string>()).c_str(),
                  printable(c.at("sha256").get<std::string>().substr(0, 12)).c_str(),
                  number(c.at("wind_speed")).c_str(), c.at("noise").get<double>(),
                  c.at("residual").get<double>());
    }
  } catch (const Json::exception& e) {
    throw RunError(metadata_path.string() + ": malformed metadata: " + e.what());
  }
  return 0;
}

}  // namespace

// The box library reports its failures as BoxError, from recovery, reading and verification alike.
// They are translated here once, so the steps in info need no handlers of their own. A RunError
// thrown inside is not a BoxError and passes through unchanged.
int run_info(const fs::path& directory) {
  try {
    return info(directory);
  } catch (const boxfile::BoxError& e) {
    throw RunError(e.what());
  }
}

}  // namespace sarvelo::cli
