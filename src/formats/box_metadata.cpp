// The one check of box metadata.
#include "formats/box_metadata.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "formats/host_box.hpp"
#include "formats/host_files.hpp"

namespace sarvelo::boxfile {
namespace {

using Json = nlohmann::json;

// Parses a box's JSON description and checks its statements against each other before anything is
// read from the box. check_metadata drives the steps in a fixed order, because each fills the
// CheckedMetadata that later ones use: the points give the raw files' size, the components decide
// whether raw files exist, and the file list supplies the host files among which box_source picks
// one to read. Checker holds the shared tests and borrows the `where` text, which must outlive it.
// The first contradiction found ends the check with a BoxError.
struct Checker {
  const std::string& where;

  [[noreturn]] void fail(const std::string& reason) const {
    throw BoxError(where + ": " + reason);
  }

  // Returns a reference into `object`, valid only as long as that JSON value. `path` serves just
  // the message, as in 'parameters.points', and is empty at the top level. An `object` that is not
  // a JSON object is reported as lacking the field.
  const Json& field(const Json& object, const char* key, const std::string& path) const {
    if (!object.is_object() || !object.contains(key))
      fail("missing field '" + (path.empty() ? std::string(key) : path + "." + key) + "'");
    return object.at(key);
  }

  // Negative numbers and floating-point ones such as 4.0 are refused, since the parser marks only
  // non-negative integers as unsigned. Each count is at least 1, and check_components divides by
  // them.
  std::array<std::uint64_t, 3> points(const Json& value, const std::string& what) const {
    std::array<std::uint64_t, 3> n{};
    const bool good = value.is_array() && value.size() == 3 &&
                      std::all_of(value.begin(), value.end(), [](const Json& v) {
                        // The type test comes first, because get on a value of another type throws
                        // a JSON exception instead of a BoxError.
                        return v.is_number_unsigned() && v.get<std::uint64_t>() >= 1;
                      });
    if (!good) fail(what + " must be three positive integers, got " + value.dump());
    for (int i = 0; i < 3; ++i) n[i] = value[i].get<std::uint64_t>();
    return n;
  }

  // The values are tested as doubles and then stored as floats.
  std::array<float, 3> spacing(const Json& value) const {
    const bool good = value.is_array() && value.size() == 3 &&
                      std::all_of(value.begin(), value.end(), [](const Json& v) {
                        return v.is_number() && v.get<double>() > 0.0 &&
                               std::isfinite(v.get<double>());
                      });
    if (!good) fail("grid_spacing must be three positive lengths, got " + value.dump());
    return {value[0].get<float>(), value[1].get<float>(), value[2].get<float>()};
  }

  // The text of a SHA-256, lowercase.
  std::string sha256(const Json& value, const std::string& what) const;
  CheckedFile file(const Json& entry, const std::string& what) const;
};

std::string list_text(const std::array<std::uint64_t, 3>& n) {
  std::string text = "[";
  for (int i = 0; i < 3; ++i) (text += i ? ", " : "") += std::to_string(n[i]);
  return text + "]";
}

// Accepts a bare name only: a separator or ".." could lead out of the box's directory, and a NUL
// would cut the name short where it is passed on as a C string.
bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// Tests the form only, 64 hexadecimal digits in either case; nothing is hashed here.
bool sha256_text(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string Checker::sha256(const Json& value, const std::string& what) const {
  if (!sha256_text(value)) fail(what + ": bad sha256 " + value.dump());
  std::string text = value.get<std::string>();
  // Lowercase letters lie 32 above the capitals in ASCII ('A' is 65, 'a' is 97), so digests
  // recorded in either case end up as the same text.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char ch) { return static_cast<char>(ch >= 'A' && ch <= 'F' ? ch + 32 : ch); });
  return text;
}

// Each value's type is tested before it is extracted, so a malformed entry is reported with its
// own text. Format and x_order must also parse, which lets box_source dereference parse_x_order's
// result later without testing it.
CheckedFile Checker::file(const Json& entry, const std::string& what) const {
  if (!entry.is_object()) fail(what + " must be a file entry, got " + entry.dump());
  CheckedFile f;
  const Json& name = field(entry, "name", what);
  if (!name.is_string() || !plain_file_name(name.get<std::string>()))
    fail(what + ": bad file name " + name.dump());
  f.name = name.get<std::string>();
  const Json& format = field(entry, "format", what);
  if (!format.is_string() || !hosts::parse_format(format.get<std::string>()))
    fail(what + ": format must be one of " + hosts::format_list() + ", got " + format.dump());
  f.format = format.get<std::string>();
  const Json& order = field(entry, "x_order", what);
  if (!order.is_string() || !hosts::parse_x_order(order.get<std::string>()))
    fail(what + ": x_order must be increasing or decreasing, got " + order.dump());
  f.x_order = order.get<std::string>();
  const Json& bytes = field(entry, "bytes", what);
  if (!bytes.is_number_unsigned()) fail(what + ": bytes must be a byte count, got " + bytes.dump());
  f.bytes = bytes.get<std::uint64_t>();
  f.sha256 = sha256(field(entry, "sha256", what), what);
  return f;
}

using hosts::Format;

// The pointer refers into m.host_files and is valid only while that list is unchanged. If a name
// occurs twice the first entry is returned, and null if it does not occur.
const CheckedFile* listed(const CheckedMetadata& m, const std::string& name) {
  const auto it = std::find_if(m.host_files.begin(), m.host_files.end(),
                               [&](const CheckedFile& f) { return f.name == name; });
  return it == m.host_files.end() ? nullptr : &*it;
}

// The host sources in the order they are preferred: exact floats first.
struct Candidate {
  Format format;
  // All of these must be listed for the candidate to be usable.
  std::vector<std::string> files;
};
std::vector<Candidate> candidates() {
  using namespace hosts;
  // The order matters twice: box_source takes the first complete candidate, and box_source_names
  // lists them in this order in the error message.
  return {{Format::inflowwind, {kInflowWindFiles[0], kInflowWindFiles[1], kInflowWindFiles[2]}},
          {Format::netcdf, {kNetcdfFile}},
          {Format::amrwind, {kAmrWindFile}},
          {Format::bts, {kBtsFile}}};
}

}  // namespace

// Raw files win when the components name them; otherwise the first candidate whose files are all
// listed, under the right format and with one common x order, is taken. It relies on m.raw, the
// components and m.host_files being filled. Nothing is opened here, so an empty result means only
// that the description lists no usable source.
std::optional<BoxSource> box_source(const CheckedMetadata& m) {
  if (m.raw)
    return BoxSource{Format::raw, hosts::XOrder::increasing,
                     {m.components[0].file, m.components[1].file, m.components[2].file}};
  for (const Candidate& candidate : candidates()) {
    std::vector<const CheckedFile*> entries;
    for (const std::string& name : candidate.files) entries.push_back(listed(m, name));
    // An absent file is a null entry. all_of stops at the first failure, so entries[0] is known to
    // be non-null by the time its x_order is compared. A set with two files in decreasing x and
    // one in increasing x fails here, because one BoxSource carries a single order.
    const bool whole = std::all_of(entries.begin(), entries.end(), [&](const CheckedFile* f) {
      return f && f->format == hosts::format_name(candidate.format) &&
             f->x_order == entries[0]->x_order;
    });
    if (whole)
      return BoxSource{candidate.format, *hosts::parse_x_order(entries[0]->x_order),
                       candidate.files};
  }
  return std::nullopt;
}

// Joins a candidate's files with commas and "and", and the candidates with commas and "or": files
// a, b, c followed by d, e and f read "a, b and c, d, e or f".
std::string box_source_names() {
  std::string text;
  const auto all = candidates();
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::string names;
    for (std::size_t f = 0; f < all[i].files.size(); ++f)
      names += (f == 0 ? "" : f + 1 == all[i].files.size() ? " and " : ", ") + all[i].files[f];
    text += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + names;
  }
  return text;
}

namespace {

// The points of the box: stated, internal and in the files, by its extent.
void check_points(const Checker& check, const Json& j, CheckedMetadata& m) {
  // Three sizes have to agree: the points asked for, those drawn internally and those in the
  // files. The field calls also establish that the keys exist, which the plain indexing of
  // `parameters` below needs.
  const auto stated =
      check.points(check.field(check.field(j, "parameters", ""), "points", "parameters"),
                   "parameters.points");
  const auto internal = check.points(
      check.field(check.field(j, "internal", ""), "points", "internal"), "internal.points");
  m.points = check.points(check.field(j, "points", ""), "points");
  const Json& parameters = j["parameters"];
  // A Kaimal field follows its own rule and returns before the extent is looked at. Stated points
  // [8, 5, 5] with internal [8, 5, 7] pass, the extra z rows being allowed; more y rows would not.
  if (parameters.is_object() && parameters.contains("model") && parameters["model"] == "kaimal") {
    // A Kaimal field: steps x grid points, drawn on the grid with the tower
    // line's rows below it.
    if (m.points != stated)
      check.fail("points " + list_text(m.points) + " do not match parameters.points " +
                 list_text(stated));
    if (internal[0] != stated[0] || internal[1] != stated[1] || internal[2] < stated[2])
      check.fail("internal.points " + list_text(internal) + " do not hold parameters.points " +
                 list_text(stated) + " of the Kaimal field");
    return;
  }
  // The halves are compared first because doubling a larger count would wrap around and could
  // match a false internal size. Otherwise stated [8, 4, 4] requires internal [8, 8, 8].
  if (stated[1] > UINT64_MAX / 2 || stated[2] > UINT64_MAX / 2 ||
      internal != std::array<std::uint64_t, 3>{stated[0], 2 * stated[1], 2 * stated[2]})
    check.fail("internal.points " + list_text(internal) + " do not double parameters.points " +
               list_text(stated) + " along y and z");
  const Json& extent = check.field(j, "extent", "");
  if (extent != "internal" && extent != "requested")
    check.fail("extent must be 'internal' or 'requested', got " + extent.dump());
  // With those sizes the files must hold [8, 8, 8] for the 'internal' extent and [8, 4, 4] for
  // 'requested'.
  const auto& expected = extent == "internal" ? internal : stated;
  if (m.points != expected)
    check.fail("points " + list_text(m.points) + " do not match the " +
               extent.get<std::string>() + " extent " + list_text(expected));
}

// The samples' layout in the raw files.
void check_layout(const Checker& check, const Json& j) {
  // Applies whether or not the box has raw files. A layout that is no object, or lacks a key,
  // yields null for that key, which matches no wanted value and so is reported like a wrong one.
  const Json& layout = check.field(j, "layout", "");
  const std::pair<const char*, Json> wanted_layout[] = {
      {"sample", "float32"},
      {"byte_order", "little-endian"},
      {"order", "row-major"},
      {"axes_slowest_first", Json::array({"x", "y", "z"})}};
  for (const auto& [key, value] : wanted_layout) {
    const Json found = layout.is_object() && layout.contains(key) ? layout[key] : Json();
    if (found != value)
      check.fail(std::string("layout.") + key + " must be " + value.dump() + ", got " +
                 found.dump());
  }
}

// The three components, with their raw files or without.
void check_components(const Checker& check, const Json& j, CheckedMetadata& m) {
  // The size of one raw file: four bytes a sample times the points, so [8, 4, 4] gives 512.
  // Dividing before each multiplication detects overflow without causing it, and no count is zero
  // after check_points.
  m.bytes = sizeof(float);
  for (std::uint64_t n : m.points) {
    if (m.bytes > UINT64_MAX / n)
      check.fail("points " + list_text(m.points) + " are too large for a box");
    m.bytes *= n;
  }
  const Json& components = check.field(j, "components", "");
  if (!components.is_array() || components.size() != 3)
    check.fail("expected three components");
  // Raw files for all three components or for none.
  m.raw = components[0].is_object() && components[0].contains("file");
  for (std::size_t c = 0; c < 3; ++c) {
    const Json& entry = components[c];
    // The position in the list fixes the component, so entries in another order are refused, not
    // sorted.
    if (!entry.is_object() || !entry.contains("name") || entry["name"] != kComponentNames[c] ||
        !entry.contains("axis") || entry["axis"] != kComponentAxes[c])
      check.fail("components must be u, v, w along x, y, z in this order, got " + entry.dump());
    CheckedComponent& component = m.components[c];
    component.name = kComponentNames[c];
    if (entry.contains("file") != m.raw)
      check.fail("components: u, v and w must all name their raw files or none, got " +
                 components.dump());
    // Without raw files there is no file name, size or digest to take from the components.
    if (!m.raw) continue;
    const Json file = entry.contains("file") ? entry["file"] : Json();
    if (!file.is_string() || !plain_file_name(file.get<std::string>()))
      check.fail("component " + component.name + ": bad file name " + file.dump());
    component.file = file.get<std::string>();
    const Json bytes = entry.contains("bytes") ? entry["bytes"] : Json();
    // The recorded size must equal the one computed from the points, so a changed grid can't go
    // with unchanged file entries.
    if (!bytes.is_number_unsigned() || bytes.get<std::uint64_t>() != m.bytes)
      check.fail("component " + component.name + ": " + bytes.dump() + " bytes recorded, " +
                 std::to_string(m.bytes) + " expected for points " + list_text(m.points));
    component.sha256 = check.sha256(entry.contains("sha256") ? entry["sha256"] : Json(),
                                    "component " + component.name);
  }
}

// The files the writer makes for `formats`, by its fixed names: each name's
// format and, in order, the x order of the file it is.
struct ExpectedFile {
  std::string name;
  hosts::Format format;
};

// Maps the format list to file names, each tied to its format. A format given twice only repeats
// its names, which the searches in check_listed_files tolerate.
std::vector<ExpectedFile> expected_files(const Checker& check, const Json& formats) {
  std::vector<ExpectedFile> expected;
  for (const Json& name : formats) {
    const auto format = name.is_string() ? hosts::parse_format(name.get<std::string>())
                                         : std::nullopt;
    if (!format) check.fail("formats: " + name.dump() + " is not one of " + hosts::format_list());
    if (*format == hosts::Format::raw) {
      for (const char* file : kComponentFiles) expected.push_back({file, *format});
      continue;
    }
    // Asking for one format at a time tells which names belong to it; a request for several would
    // return them mixed.
    hosts::HostRequest one;
    one.formats = {*format};
    for (std::string& file : hosts::host_file_names(one)) expected.push_back({file, *format});
  }
  return expected;
}

// The file list against the formats: every file the formats write listed,
// under its own format, and nothing else; one x order for a format's files,
// and either every format's default or one order for them all, as the
// writer chooses them. An edited entry cannot hide a file from the checks.
void check_listed_files(const Checker& check, const Json& formats,
                        const std::vector<CheckedFile>& listed) {
  // The comparison runs both ways: the first loop refuses listed files that no format writes, the
  // second refuses formats whose files are not listed.
  const std::vector<ExpectedFile> expected = expected_files(check, formats);
  // Two ways to satisfy the order rule, tracked together: `defaults` holds while each host file
  // has its format's own order, `one_order` while they all share one. Either is enough, so two
  // formats both in decreasing x pass even if one of them defaults to increasing.
  bool defaults = true, one_order = true;
  const std::string* order = nullptr;
  for (const CheckedFile& f : listed) {
    const auto it = std::find_if(expected.begin(), expected.end(),
                                 [&](const ExpectedFile& e) { return e.name == f.name; });
    if (it == expected.end())
      check.fail("files: " + f.name + " is no file of the formats " + formats.dump());
    if (f.format != hosts::format_name(it->format))
      check.fail("files: " + f.name + " is a " + hosts::format_name(it->format) +
                 " file, not " + f.format);
    if (it->format == hosts::Format::raw) {
      // Raw files have a fixed order and are left out of both tallies; counted in, they would make
      // a box with all its host files in decreasing x look mixed.
      if (f.x_order != "increasing") check.fail("files: " + f.name + " is in increasing x");
      continue;
    }
    defaults = defaults && f.x_order == hosts::x_order_name(hosts::default_x_order(it->format));
    // Comparing with the previous host file is enough, since equality carries along the chain.
    // `order` points into `listed`, which does not change here.
    one_order = one_order && (!order || *order == f.x_order);
    order = &f.x_order;
  }
  for (const ExpectedFile& e : expected)
    if (std::none_of(listed.begin(), listed.end(),
                     [&](const CheckedFile& f) { return f.name == e.name; }))
      check.fail("files: " + e.name + " is missing, and the formats " + formats.dump() +
                 " write it");
  if (!defaults && !one_order)
    check.fail("files: the x orders of the host files are neither each format's own nor one "
               "for all");
}

// The file list and the formats it was written in; returns the list.
std::vector<CheckedFile> check_files(const Checker& check, const Json& j, CheckedMetadata& m) {
  // Returns the entries of all formats, raw included, for check_listed_files, while m.host_files
  // gets only the others, from which box_source chooses. With no "files" field both stay empty.
  std::vector<CheckedFile> listed;
  if (j.contains("files")) {
    const Json& files = j["files"];
    if (!files.is_array()) check.fail("files must be a list of file entries, got " + files.dump());
    for (std::size_t i = 0; i < files.size(); ++i) {
      CheckedFile file = check.file(files[i], "files[" + std::to_string(i) + "]");
      // Copied before the move below, which would leave an empty entry in the list.
      listed.push_back(file);
      if (file.format != hosts::format_name(hosts::Format::raw))
        m.host_files.push_back(std::move(file));
    }
  }
  if (j.contains("formats") && !j["formats"].is_array())
    check.fail("formats must be a list of format names, got " + j["formats"].dump());
  if (j.contains("formats") && j["formats"].is_array()) {
    // The format list and the components must tell the same story about raw files, so m.raw has to
    // be settled by check_components before this runs.
    const bool listed_raw =
        std::find(j["formats"].begin(), j["formats"].end(), Json("raw")) != j["formats"].end();
    if (listed_raw != m.raw)
      check.fail(std::string("formats ") + j["formats"].dump() +
                 (m.raw ? " leave out raw, but the components name raw files"
                        : " list raw, but the components name no raw files"));
  }
  return listed;
}

}  // namespace

CheckedMetadata check_metadata(std::string_view text, const std::string& where) {
  const Checker check{where};
  // Tested before parsing, so an oversized text costs no parsing time or memory.
  if (text.size() > kMaxMetadataBytes)
    check.fail(std::to_string(text.size()) + " bytes, too large for a box description");
  Json j;
  try {
    // A syntax error is rethrown as a BoxError, so callers see one kind of exception for a bad
    // description.
    j = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    check.fail(std::string("not valid JSON: ") + e.what());
  }
  if (!j.is_object() || !j.contains("format") || j["format"] != kFormatName)
    check.fail("not a sarvelo box description");
  // Checked ahead of the remaining fields, so a description in another format version is reported
  // as such and not as a series of odd fields.
  const Json& version = check.field(j, "format_version", "");
  if (!version.is_number_integer() || version.get<std::int64_t>() != kFormatVersion)
    check.fail("format_version " + version.dump() + " is not supported (this reader knows " +
               std::to_string(kFormatVersion) + ")");

  CheckedMetadata m;
  // Must precede check_components, which computes the file size from m.points.
  check_points(check, j, m);
  check_layout(check, j);
  // The field is optional; only a value other than the two known ones is refused.
  if (j.contains("samples") && j["samples"] != kGeneratedSamples && j["samples"] != kUserSamples)
    check.fail(std::string("samples must be '") + kGeneratedSamples + "' or '" + kUserSamples +
               "', got " + j["samples"].dump());
  check_components(check, j, m);
  const std::vector<CheckedFile> listed = check_files(check, j, m);
  if (j.contains("grid_spacing")) m.spacing = check.spacing(j["grid_spacing"]);
  if (j.contains("site") && j["site"].is_object()) {
    const Json& site = j["site"];
    // NAN stands for a number that is absent or of another type. The site is then left unset as a
    // whole, without an error, so whoever reads m.site finds either all three values or none.
    const auto number = [&](const char* key) {
      return site.contains(key) && site[key].is_number() ? site[key].get<double>() : NAN;
    };
    const hosts::Site recorded{number("wind_speed"), number("hub_height"),
                               number("shear_exponent")};
    if (std::isfinite(recorded.wind_speed) && std::isfinite(recorded.hub_height) &&
        std::isfinite(recorded.shear_exponent))
      m.site = recorded;
  }
  // The host files have the box's own grid unless a load case gives another one below.
  m.host_points = m.points;
  m.host_spacing = m.spacing;
  if (j.contains("load_case") && j["load_case"].is_object() && j["load_case"].contains("grid")) {
    const Json& grid = j["load_case"]["grid"];
    // Element i of a two-element field of the grid, or null.
    const auto lateral = [&](const char* key, std::size_t i) {
      const Json* value = grid.is_object() && grid.contains(key) ? &grid[key] : nullptr;
      return value && value->is_array() && value->size() == 2 ? (*value)[i] : Json();
    };
    // Only y and z come from the load case, while x keeps the box's planes: points [8, 4, 4] with
    // a grid of [6, 6] give [8, 6, 6]. A malformed or absent pair arrives as null and is refused
    // by the same test as the box's own points.
    m.host_points = check.points(
        Json::array({m.points[0], lateral("points", 0), lateral("points", 1)}),
        "load_case.grid.points");
    m.host_spacing =
        check.spacing(Json::array({m.spacing[0], lateral("spacing", 0), lateral("spacing", 1)}));
  }
  // Needs m.raw and m.host_files complete. A box without raw files is accepted only if some host
  // format can supply all three components.
  if (!m.raw && !box_source(m))
    check.fail("no box file to read the box from: the file list holds neither the raw files "
               "(u.bin, v.bin, w.bin) nor " + box_source_names());
  // A box from before the file list was written has the raw files only.
  if (j.contains("formats") && (j.contains("files") || j["formats"] != Json::array({"raw"})))
    check_listed_files(check, j["formats"], listed);
  return m;
}

}  // namespace sarvelo::boxfile
