// Time-series files (CSV and netCDF) and frozen turbulence.
#include "constrain/time_series.hpp"

#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "common/number_text.hpp"
#include "common/quoted_text.hpp"

namespace sarvelo {
namespace {

// Turns measured time series into constraints on the box. read_time_series looks at a file's first
// bytes and hands it to the netCDF or the CSV reader; both fill a TimeSeriesTable, whose columns
// are parallel vectors with one entry per accepted row, and refuse bad input through reject.
// constraints_from_series then has frozen_turbulence_values turn rows into positions along x,
// checks that no sensor's series is as long as the box, and passes the values to
// place_constraints. The values stay in row order with the components of a row together, and error
// messages depend on that order to find a value's origin.
[[noreturn]] void reject(const std::string& message) { throw InvalidArgument("constraints", message); }

// Carriage returns count as blank, so a line from a file with Windows line endings compares and
// parses like any other. Text that is all blanks gives an empty string.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// Splits at commas and trims each field; there is no quoting, so a comma always separates.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) fields.push_back(trimmed(field));
  // getline yields nothing after a final comma, so the empty last field is added by hand: "1,2,"
  // gives three fields, not two, and the reader then reports a wrong count or an empty value
  // instead of silently accepting the line.
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

// In the order of the CSV columns and of the values array in check_finite_row; both index this
// list to name the column at fault.
constexpr const char* kColumns[] = {"time", "y", "z", "u", "v", "w"};

// Looks at the row just appended, so its origin must already be in the table. With one component
// the loop ends after u (3 + 1 columns); v and w are placeholders then and go unchecked.
void check_finite_row(const TimeSeriesTable& t, std::size_t row) {
  const double values[] = {t.time[row], t.y[row], t.z[row], t.velocity[row][0],
                           t.velocity[row][1], t.velocity[row][2]};
  for (int c = 0; c < 3 + t.components; ++c)
    if (!std::isfinite(values[c]))
      reject(t.origins[row] + ": " + kColumns[c] + " is not finite (" + number_text(values[c]) + ")");
}

}  // namespace

// The first line that is neither blank nor a comment must be the header, and it fixes the number
// of columns for the rest of the file. A file with a header and no rows gives an empty table,
// which constraints_from_series refuses.
TimeSeriesTable read_series_csv(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) reject("cannot read the constraint file " + path.string());
  TimeSeriesTable table;
  table.source = path.string();
  std::string line;
  std::size_t number_of_line = 0;
  bool header = false;
  while (std::getline(in, line)) {
    // Skipped lines count too, so the number in a message is the one an editor shows.
    ++number_of_line;
    // A byte-order mark some editors put before UTF-8 text.
    if (number_of_line == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::string text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    const std::string where = path.string() + " line " + std::to_string(number_of_line);
    const std::vector<std::string> fields = fields_of(text);
    if (!header) {
      std::vector<std::string> names;
      for (std::string f : fields) {
        // Column names match in either case: "Time,Y,Z,U" is accepted. The lambda takes unsigned
        // char because tolower is undefined for negative values other than EOF.
        std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(f);
      }
      const std::vector<std::string> one{"time", "y", "z", "u"};
      const std::vector<std::string> three{"time", "y", "z", "u", "v", "w"};
      if (names == one) table.components = 1;
      else if (names == three) table.components = 3;
      else reject(where + ": the header must be time,y,z,u or time,y,z,u,v,w, got \"" +
                  quoted_text(text) + "\"");
      header = true;
      continue;
    }
    // Four values a row for u alone, six with v and w.
    const std::size_t expected = 3 + static_cast<std::size_t>(table.components);
    if (fields.size() != expected)
      reject(where + ": expected " + std::to_string(expected) + " values, got " +
             std::to_string(fields.size()));
    // Zeroed so that v and w are 0 in a table with one component.
    double values[6] = {};
    for (std::size_t c = 0; c < expected; ++c) {
      const std::string& f = fields[c];
      char* end = nullptr;
      errno = 0;
      // strtod stops at the first character it can't use, so the field is a number only if `end`
      // reaches its last character: "1.5m" is refused. It also accepts "nan" and "inf" and returns
      // infinity on overflow; check_finite_row catches those once the row is stored.
      values[c] = std::strtod(f.c_str(), &end);
      if (f.empty() || end != f.c_str() + f.size())
        reject(where + ": " + kColumns[c] + " is not a number (\"" + quoted_text(f) + "\")");
    }
    table.time.push_back(values[0]);
    table.y.push_back(values[1]);
    table.z.push_back(values[2]);
    table.velocity.push_back({values[3], values[4], values[5]});
    table.origins.push_back(where);
    check_finite_row(table, table.time.size() - 1);
  }
  // getline ends the loop both at the end of the file and on a read error; without this test a
  // failed read would pass for a shorter series.
  if (in.bad()) reject("cannot read the constraint file " + path.string());
  if (!header) reject(path.string() + ": no header line time,y,z,u[,v,w]");
  return table;
}

namespace {

// One variable of a netCDF time-series file as CF conventions mean it: its
// values unpacked (scale_factor, add_offset) and, per sample, whether it is
// missing (_FillValue, missing_value; the type's default fill value when
// there is no _FillValue), compared before unpacking as CF has it.
struct CfColumn {
  std::vector<double> values;
  std::vector<bool> missing;
};

// An attribute that is absent, empty, textual or unreadable gives an empty vector, which cf_column
// takes as "not set". The values come back as doubles whatever the stored type, ready to compare
// with the data.
std::vector<double> attribute_values(int id, int var, const char* name) {
  std::size_t length = 0;
  if (nc_inq_attlen(id, var, name, &length) != NC_NOERR || length == 0) return {};
  nc_type type = 0;
  nc_inq_atttype(id, var, name, &type);
  if (type == NC_CHAR || type == NC_STRING) return {};
  std::vector<double> values(length);
  if (nc_get_att_double(id, var, name, values.data()) != NC_NOERR) return {};
  return values;
}

// The fill values are returned as doubles because cf_column reads the data as doubles. The 64-bit
// ones can't be held exactly, but data and marker round alike, so they still compare equal.
double default_fill(nc_type type) {
  switch (type) {
    case NC_BYTE: return NC_FILL_BYTE;
    case NC_UBYTE: return NC_FILL_UBYTE;
    case NC_SHORT: return NC_FILL_SHORT;
    case NC_USHORT: return NC_FILL_USHORT;
    case NC_INT: return NC_FILL_INT;
    case NC_UINT: return NC_FILL_UINT;
    case NC_INT64: return static_cast<double>(NC_FILL_INT64);
    case NC_UINT64: return static_cast<double>(NC_FILL_UINT64);
    case NC_FLOAT: return NC_FILL_FLOAT;
    default: return NC_FILL_DOUBLE;
  }
}

// Reads the whole variable as doubles, flags the missing samples, then unpacks. `where` names the
// file and variable for messages.
CfColumn cf_column(int id, int var, const std::string& where, std::size_t length) {
  CfColumn column;
  column.values.resize(length);
  if (const int status = nc_get_var_double(id, var, column.values.data()); status != NC_NOERR)
    reject(where + ": " + nc_strerror(status));
  nc_type type = 0;
  nc_inq_vartype(id, var, &type);
  std::vector<double> markers = attribute_values(id, var, "_FillValue");
  // The type's default applies only without a usable _FillValue; missing_value adds its markers in
  // either case and may hold several.
  if (markers.empty()) markers.push_back(default_fill(type));
  for (double m : attribute_values(id, var, "missing_value")) markers.push_back(m);
  const std::vector<double> scale = attribute_values(id, var, "scale_factor");
  const std::vector<double> offset = attribute_values(id, var, "add_offset");
  if (scale.size() > 1 || offset.size() > 1)
    reject(where + ": scale_factor and add_offset must be single numbers");
  column.missing.resize(length);
  for (std::size_t n = 0; n < length; ++n) {
    double& v = column.values[n];
    // Must run before the scaling below changes v, since markers are in packed units. With scale
    // 0.01 and offset 5, a packed 250 becomes 7.5, while a marker of -32767 would no longer match
    // after unpacking. NaN never equals itself, so a NaN marker needs its own test.
    column.missing[n] = std::any_of(markers.begin(), markers.end(), [&](double m) {
      return m == v || (std::isnan(m) && std::isnan(v));
    });
    if (!scale.empty()) v *= scale[0];
    if (!offset.empty()) v += offset[0];
  }
  return column;
}

}  // namespace

// Reads each variable whole, then copies the complete samples into the table row by row. A sample
// flagged as missing is skipped, but a value that is not finite and matches no marker is an error.
TimeSeriesTable read_series_netcdf(const std::filesystem::path& path) {
  int id = 0;
  if (const int status = nc_open(path.c_str(), NC_NOWRITE, &id); status != NC_NOERR)
    reject("cannot read the netCDF constraint file " + path.string() + ": " + nc_strerror(status));
  // Closes the file on each way out, including the exceptions reject throws further down; it is
  // built only after nc_open has succeeded.
  struct Closer {
    int id;
    ~Closer() { nc_close(id); }
  } closer{id};
  // Returns false only when an optional variable is absent; other failures throw.
  auto variable = [&](const char* name, bool required, CfColumn& out) {
    int var = 0;
    const int found = nc_inq_varid(id, name, &var);
    if (found == NC_ENOTVAR && !required) return false;
    if (found != NC_NOERR)
      reject(path.string() + ": variable " + name + ": " + nc_strerror(found));
    int dims = 0;
    nc_inq_varndims(id, var, &dims);
    // Must come before nc_inq_vardimid, which writes one id per dimension and has room for a
    // single one in `dim`.
    if (dims != 1)
      reject(path.string() + ": variable " + name + " must be one-dimensional, it has " +
             std::to_string(dims) + " dimensions");
    int dim = 0;
    std::size_t length = 0;
    nc_inq_vardimid(id, var, &dim);
    nc_inq_dimlen(id, dim, &length);
    out = cf_column(id, var, path.string() + ": variable " + name, length);
    return true;
  };
  TimeSeriesTable table;
  table.source = path.string();
  CfColumn time, y, z;
  std::array<CfColumn, 3> velocity;
  variable("time", true, time);
  variable("y", true, y);
  variable("z", true, z);
  variable("u", true, velocity[0]);
  const bool has_v = variable("v", false, velocity[1]);
  const bool has_w = variable("w", false, velocity[2]);
  if (has_v != has_w) reject(path.string() + ": give both v and w, or neither");
  table.components = has_v ? 3 : 1;
  const std::size_t rows = time.values.size();
  // An absent v or w is given the length of time, so it passes the comparison below.
  const std::pair<const char*, std::size_t> lengths[] = {
      {"y", y.values.size()}, {"z", z.values.size()}, {"u", velocity[0].values.size()},
      {"v", has_v ? velocity[1].values.size() : rows},
      {"w", has_w ? velocity[2].values.size() : rows}};
  for (const auto& [name, length] : lengths)
    if (length != rows)
      reject(path.string() + ": variable " + name + " has " + std::to_string(length) +
             " values, time has " + std::to_string(rows));
  for (std::size_t r = 0; r < rows; ++r) {
    // A sample missing in any column it needs is left out, and counted.
    bool missing = time.missing[r] || y.missing[r] || z.missing[r];
    for (int c = 0; c < table.components; ++c) missing = missing || velocity[c].missing[r];
    if (missing) {
      ++table.skipped;
      continue;
    }
    table.time.push_back(time.values[r]);
    table.y.push_back(y.values[r]);
    table.z.push_back(z.values[r]);
    table.velocity.push_back({velocity[0].values[r], has_v ? velocity[1].values[r] : 0.0,
                              has_w ? velocity[2].values[r] : 0.0});
    // Counts samples in the file from 0, not rows in the table; the two differ once a sample has
    // been skipped.
    table.origins.push_back(path.string() + " sample " + std::to_string(r));
    check_finite_row(table, table.time.size() - 1);
  }
  return table;
}

// Three bytes identify a classic netCDF file, because the fourth is its format version; the HDF5
// signature is tested on four. The count of bytes read is checked as well, so a very short file
// goes to the CSV reader.
TimeSeriesTable read_time_series(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) reject("cannot read the constraint file " + path.string());
  char signature[4] = {};
  in.read(signature, 4);
  const bool classic = in.gcount() >= 3 && signature[0] == 'C' && signature[1] == 'D' &&
                       signature[2] == 'F';
  const bool hdf5 = in.gcount() == 4 && signature[0] == '\x89' && signature[1] == 'H' &&
                    signature[2] == 'D' && signature[3] == 'F';
  return classic || hdf5 ? read_series_netcdf(path) : read_series_csv(path);
}

std::vector<PlacedValue> frozen_turbulence_values(const TimeSeriesTable& table,
                                                  const FrozenTurbulence& frozen) {
  // Written as a negated condition so that NaN is refused along with zero, negative and infinite
  // speeds.
  if (!(std::isfinite(frozen.wind_speed) && frozen.wind_speed > 0.0))
    throw InvalidArgument("wind_speed", "the wind speed for frozen turbulence must be finite "
                                        "and positive, got " + number_text(frozen.wind_speed));
  const std::size_t rows = table.time.size();
  // Per component, the running sum and count for each sensor. A sensor is identified by exactly
  // equal (y, z), so rows of several sensors may be interleaved.
  std::array<std::map<std::pair<double, double>, std::pair<double, std::size_t>>, 3> means;
  if (frozen.subtract_mean)
    for (std::size_t r = 0; r < rows; ++r)
      for (int c = 0; c < table.components; ++c) {
        auto& m = means[c][{table.y[r], table.z[r]}];
        m.first += table.velocity[r][c];
        m.second += 1;
      }
  std::vector<PlacedValue> values;
  values.reserve(rows * table.components);
  for (std::size_t r = 0; r < rows; ++r)
    for (int c = 0; c < table.components; ++c) {
      double value = table.velocity[r][c];
      if (frozen.subtract_mean) {
        const auto& m = means[c].at({table.y[r], table.z[r]});
        // The plain mean over a sensor's samples, whatever their spacing in time: u of 1, 2 and 6
        // has mean 3 and becomes -2, -1 and 3.
        value -= m.first / static_cast<double>(m.second);
      }
      // Row r, component c lands at index r * components + c, which constraints_from_series
      // inverts. x is not wrapped here: at 10 m/s, t = 2 s gives x = -20.
      values.push_back({-frozen.wind_speed * table.time[r], table.y[r], table.z[r], c, value});
    }
  return values;
}

ConstraintSet constraints_from_series(const TimeSeriesTable& table, const FrozenTurbulence& frozen,
                                      const BoxGrid& grid, const ConstraintLimits& limits) {
  if (table.time.empty())
    reject(table.source + ": no samples to constrain the box to" +
           (table.skipped ? " (all " + std::to_string(table.skipped) + " are missing values)"
                          : std::string()));
  // Comes first because it validates the wind speed that the span check and the messages below
  // use.
  const std::vector<PlacedValue> values = frozen_turbulence_values(table, frozen);
  // Each sensor's time span against the box's passage time.
  std::map<std::pair<double, double>, std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t r = 0; r < table.time.size(); ++r) {
    // Stores the row numbers of the sensor's earliest and latest samples, so rows need not be
    // sorted by time and the message can cite both origins.
    auto [it, fresh] = spans.try_emplace({table.y[r], table.z[r]}, r, r);
    if (!fresh) {
      if (table.time[r] < table.time[it->second.first]) it->second.first = r;
      if (table.time[r] > table.time[it->second.second]) it->second.second = r;
    }
  }
  const double length_x = grid.dx * grid.n1;
  for (const auto& [where, span] : spans) {
    const double passage = frozen.wind_speed * (table.time[span.second] - table.time[span.first]);
    // Samples go to the nearest plane, so a passage within half a step of the full length already
    // brings the last sample back to the first one's plane. With dx = 2 and n1 = 8 the length is
    // 16 and the limit 15: at 10 m/s, 1.4 s passes and 1.5 s is refused.
    if (passage >= length_x - grid.dx / 2)
      reject("the series at (y, z) = (" + number_text(where.first) + ", " + number_text(where.second) +
             ") m lasts " + number_text(table.time[span.second] - table.time[span.first]) + " s (" +
             table.origins[span.first] + " to " + table.origins[span.second] + "); at " +
             number_text(frozen.wind_speed) + " m/s that is " + number_text(passage) +
             " m, as long as the box (" + number_text(length_x) +
             " m): its samples would wrap onto each other");
  }
  const int components = table.components;
  try {
    // The callback names value n for messages: with three components, n = 7 is row 2, component v.
    return place_constraints(values, grid, limits, [&](std::size_t n) {
      static const char* const names[] = {"u", "v", "w"};
      return table.origins[n / components] + " (" + names[n % components] + ")";
    });
  } catch (const InvalidArgument& e) {
    const std::string message = e.what();
    // Recognises the conflict by the wording of place_constraints' message, so the two must change
    // together. Other errors are rethrown unchanged.
    if (message.find("two different values") == std::string::npos) throw;
    reject(message + "; a series sampled faster than the box's planes pass (one every dx / U = " +
           number_text(grid.dx / frozen.wind_speed) + " s) needs resampling to that step first");
  }
}

}  // namespace sarvelo
