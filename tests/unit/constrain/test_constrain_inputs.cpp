// Constraint inputs: time series through frozen turbulence onto the grid, the
// CSV and netCDF readers, and one clear refusal for each kind of bad input.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "constrain/time_series.hpp"
#include "support/constrain_box.hpp"

namespace sarvelo {
namespace {

namespace fs = std::filesystem;

// 32 x 16 x 16 internal samples, dx = dy = dz = 2 m.
const auto small_box = fixtures::small_constrain_box;
// The internal grid spans 64 x 32 x 32 m. It is shared read-only by the refusal cases below, so
// their expected messages depend on its spacing and extent.
const BoxGrid kGrid = box_grid(small_box());
// These limits cover only half of the internal samples in y and z. Index 8 in y is therefore
// refused although the internal grid has 16 samples there. The box holds 3 x 32 x 8 x 8 = 6144
// values, the number in the too_many message.
const ConstraintLimits kRequested{32, 8, 8};

// A directory that lives as long as one test. Its name joins the process id and the test name, so
// test processes running side by side do not share files. Construct it only inside a running test,
// because the constructor reads current_test_info().
class Scratch {
 public:
  Scratch() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Parameterised tests have a slash in their names, which would otherwise add a directory level
    // to the path.
    for (char& c : name) c = c == '/' ? '_' : c;
    dir_ = fs::temp_directory_path() /
           ("sarvelo-constrain-" + std::to_string(::getpid()) + "-" + name);
    // Process ids are reused, so a directory left by a run that was cut short may already have
    // this name. Emptying it first keeps old files out of the test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  // Writes the text and returns the path. The temporary stream is destroyed at the end of its
  // statement, so the text is flushed and the file closed before a reader opens it.
  fs::path file(const std::string& name, const std::string& text) const {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p;
  }
  // Names a file without creating it, for the netCDF writers that create their own and for the
  // case that needs an absent file.
  fs::path path(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

// Stores the table's columns as double variables over one shared dimension, so the values come
// back bit for bit. The ASSERT macros need a void function, and a failure leaves only this
// function, not the calling test. With with_u false the file has v and w but no u.
void write_netcdf(const fs::path& path, const TimeSeriesTable& t, bool with_u = true) {
  int id = 0, dim = 0;
  ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &id), NC_NOERR);
  ASSERT_EQ(nc_def_dim(id, "sample", t.time.size(), &dim), NC_NOERR);
  std::vector<std::pair<const char*, std::vector<double>>> columns{
      {"time", t.time}, {"y", t.y}, {"z", t.z}};
  // Starting at 1 drops u alone. The component index still selects the right velocity column and
  // name for v and w.
  for (int c = with_u ? 0 : 1; c < t.components; ++c) {
    std::vector<double> v;
    for (const auto& row : t.velocity) v.push_back(row[c]);
    columns.emplace_back(c == 0 ? "u" : c == 1 ? "v" : "w", v);
  }
  // Variable ids are kept in the order of the columns, so the second loop pairs each id with its
  // own data.
  std::vector<int> ids(columns.size());
  for (std::size_t n = 0; n < columns.size(); ++n)
    ASSERT_EQ(nc_def_var(id, columns[n].first, NC_DOUBLE, 1, &dim, &ids[n]), NC_NOERR);
  // A classic netCDF file takes definitions and data in separate modes. The variables must be
  // defined before this call and the values written after it.
  ASSERT_EQ(nc_enddef(id), NC_NOERR);
  for (std::size_t n = 0; n < columns.size(); ++n)
    ASSERT_EQ(nc_put_var_double(id, ids[n], columns[n].second.data()), NC_NOERR);
  ASSERT_EQ(nc_close(id), NC_NOERR);
}

// Frozen turbulence puts t = 0 on plane 0 and later times on planes of
// decreasing x; (y, z) go to the nearest sample; the CSV and the netCDF file
// of the same table give the same constraints.
TEST(ConstraintInputs, TimeSeriesReachTheGridInTheBoxFrame) {
  const Scratch scratch;
  const SimulationParameters p = small_box();
  const BoxGrid g = box_grid(p);
  // With dx = 2 m and 8 m/s a step is 0.25 s. to_string writes it as 0.250000, which parses back
  // exactly, so the rows fall on whole planes.
  const double wind = 8.0, step = g.dx / wind;  // one plane per step
  // Two sensors share y = 2.9 m: one at z = 4 m with three times, the other at z = 8.9 m with one.
  // The comment line and the blank line must not count as rows, which leaves four.
  const fs::path csv = scratch.file(
      "series.csv",
      "# mast, two heights\n"
      "time, y, z, u, v, w\n"
      "0, 2.9, 4.0, 1.5, 0.1, -0.2\n" +
          std::to_string(step) + ",2.9,4.0,1.0,0.2,-0.3\n" + std::to_string(2 * step) +
          ",2.9,4.0,0.5,0.3,-0.4\n"
          "\n"
          "0,2.9,8.9,-1.0,0.0,0.0\n");
  const TimeSeriesTable table = read_time_series(csv);
  ASSERT_EQ(table.time.size(), 4u);
  EXPECT_EQ(table.components, 3);
  // The false leaves the sensor means in the values. The limits take the full length in x but only
  // the requested points in y and z.
  const ConstraintSet set =
      constraints_from_series(table, {wind, false}, g, {g.n1, p.points_y, p.points_z});
  // Four rows with three components each give twelve constraints, none of them merged.
  ASSERT_EQ(set.size(), 12u);
  // Looks a constraint up by its sample, so the checks below do not depend on the order of the
  // set. A missing sample records a failure before 0.0 is returned, so it cannot pass where zero
  // is the expected value.
  auto find = [](const ConstraintSet& set, GridSample s) -> double {
    for (const Constraint& c : set.constraints)
      if (c.at == s) return c.value;
    ADD_FAILURE() << "no constraint at " << s.i << "," << s.j << "," << s.k << " c" << s.component;
    return 0.0;
  };
  EXPECT_EQ(find(set, {0, 1, 2, 0}), 1.5);   // y 2.9 m -> sample 1 (dy 2 m), z 4 m -> sample 2
  EXPECT_EQ(find(set, {31, 1, 2, 0}), 1.0);  // one step later: plane n1 - 1
  // At 0.5 s the wind has travelled 4 m, or two planes: 32 - 2 = 30.
  EXPECT_EQ(find(set, {30, 1, 2, 0}), 0.5);
  EXPECT_EQ(find(set, {30, 1, 2, 2}), -0.4);
  // The second sensor: z = 8.9 m over 2 m is 4.45, nearest to sample 4.
  EXPECT_EQ(find(set, {0, 1, 4, 0}), -1.0);

  const fs::path nc = scratch.path("series.nc");
  write_netcdf(nc, table);
  const ConstraintSet from_netcdf =
      constraints_from_series(read_time_series(nc), {wind, false}, g, {g.n1, p.points_y, p.points_z});
  ASSERT_EQ(from_netcdf.size(), set.size());
  // Compared index by index and without tolerance, so the two readers must agree on the order of
  // the constraints as well as on their bits.
  for (std::size_t n = 0; n < set.size(); ++n) {
    EXPECT_EQ(from_netcdf.constraints[n].at, set.constraints[n].at);
    EXPECT_EQ(from_netcdf.constraints[n].value, set.constraints[n].value);
  }

  // Means off per sensor and component; equal duplicates merge.
  const ConstraintSet centred =
      constraints_from_series(table, {wind, true}, g, {g.n1, p.points_y, p.points_z});
  // The mean of u at the lower sensor is (1.5 + 1.0 + 0.5) / 3 = 1.0, which leaves 0.5. A mean
  // over both sensors would be 0.5 and leave 1.0.
  EXPECT_DOUBLE_EQ(find(centred, {0, 1, 2, 0}), 0.5);
  // The mean of w there is -0.3, so -0.4 becomes -0.1.
  EXPECT_DOUBLE_EQ(find(centred, {30, 1, 2, 2}), -0.1);
  // A sensor with a single row is its own mean, so its value becomes zero.
  EXPECT_DOUBLE_EQ(find(centred, {0, 1, 4, 0}), 0.0);
  // One sample given twice with the same value is accepted and kept once. With different values it
  // is refused, as the conflicting_duplicates case checks.
  const std::vector<Constraint> twice{{{1, 1, 1, 0}, 0.5}, {{1, 1, 1, 0}, 0.5}};
  EXPECT_EQ(make_constraint_set(twice, internal_limits(g)).size(), 1u);
}

// netCDF as CF has it: packed values unpacked, and a sample missing in any
// column (its _FillValue, a missing_value, or the type's default fill when
// there is no _FillValue) left out and counted; a file with nothing left is
// refused, and so is a CSV file with a header and no rows.
TEST(ConstraintInputs, NetcdfMissingValuesAreSkippedAndPackedValuesUnpacked) {
  const Scratch scratch;
  const fs::path path = scratch.path("cf.nc");
  // Writes a file with u packed in shorts and overwrites the one before it. Both vectors must have
  // the same length, since the dimension is sized from time and u is read to that length.
  const auto write = [&](const std::vector<double>& time, const std::vector<short>& u) {
    int id = 0, dim = 0, var = 0;
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &id), NC_NOERR);
    ASSERT_EQ(nc_def_dim(id, "sample", time.size(), &dim), NC_NOERR);
    int ids[4];
    const char* names[] = {"time", "y", "z"};
    for (int n = 0; n < 3; ++n)
      ASSERT_EQ(nc_def_var(id, names[n], NC_DOUBLE, 1, &dim, &ids[n]), NC_NOERR);
    const double missing = -999.0;
    // The time column marks gaps with missing_value and the u column with _FillValue, so both
    // markers are exercised in one file.
    ASSERT_EQ(nc_put_att_double(id, ids[0], "missing_value", NC_DOUBLE, 1, &missing), NC_NOERR);
    ASSERT_EQ(nc_def_var(id, "u", NC_SHORT, 1, &dim, &var), NC_NOERR);
    // The fill is a packed value and has to be recognised before unpacking. Unpacked it would be
    // -32000 x 0.01 + 0.5 = -319.5, which looks like an ordinary number.
    const short fill = -32000;
    const double scale = 0.01, offset = 0.5;
    ASSERT_EQ(nc_put_att_short(id, var, "_FillValue", NC_SHORT, 1, &fill), NC_NOERR);
    ASSERT_EQ(nc_put_att_double(id, var, "scale_factor", NC_DOUBLE, 1, &scale), NC_NOERR);
    ASSERT_EQ(nc_put_att_double(id, var, "add_offset", NC_DOUBLE, 1, &offset), NC_NOERR);
    ASSERT_EQ(nc_enddef(id), NC_NOERR);
    const std::vector<double> y(time.size(), 2.0), z(time.size(), 4.0);
    ASSERT_EQ(nc_put_var_double(id, ids[0], time.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_double(id, ids[1], y.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_double(id, ids[2], z.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_short(id, var, u.data()), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);
  };
  // Sample 1 is missing in u and sample 2 in time, so samples 0, 3 and 4 remain.
  write({0.0, 0.25, -999.0, 0.75, 1.0}, {100, -32000, 20, 5, -50});
  const TimeSeriesTable table = read_time_series(path);
  EXPECT_EQ(table.skipped, 2u);
  ASSERT_EQ(table.time, (std::vector<double>{0.0, 0.75, 1.0}));
  // Unpacking is value x 0.01 + 0.5: 100 gives 1.5, 5 gives 0.55 and -50 gives 0.
  EXPECT_DOUBLE_EQ(table.velocity[0][0], 1.5);
  EXPECT_DOUBLE_EQ(table.velocity[1][0], 0.55);
  EXPECT_DOUBLE_EQ(table.velocity[2][0], 0.0);
  // An origin keeps the sample's zero-based number in the file, not its place among the kept rows.
  // The second kept row is sample 3.
  EXPECT_EQ(table.origins[1], path.string() + " sample 3");

  // Each sample is missing in a different column, so nothing is left.
  write({0.0, -999.0}, {-32000, 7});
  // The table is read before the call, outside the try block. The reader must therefore accept the
  // file, and the refusal has to come from constraints_from_series.
  const auto refused = [&](const TimeSeriesTable& t, const std::string& message) {
    try {
      constraints_from_series(t, {8.0, false}, kGrid, kRequested);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const InvalidArgument& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  };
  refused(read_time_series(path), "cf.nc: no samples to constrain the box to (all 2 are missing");
  refused(read_time_series(scratch.file("c.csv", "time,y,z,u\n# none\n")),
          "c.csv: no samples to constrain the box to");
}

// A byte-order mark before the header is no part of it; bytes of a binary
// file are quoted escaped, never sent to the terminal as they are.
TEST(ConstraintInputs, CsvByteOrderMarkIsSkippedAndOtherBytesAreQuotedEscaped) {
  const Scratch scratch;
  // If the mark stayed attached to the first column name, the header would not match time,y,z,u
  // and the file would be refused.
  const TimeSeriesTable table =
      read_time_series(scratch.file("bom.csv", "\xEF\xBB\xBFtime,y,z,u\n0,1,1,0.5\n"));
  ASSERT_EQ(table.time.size(), 1u);
  EXPECT_EQ(table.velocity[0][0], 0.5);
  try {
    // The first bytes are the terminal sequence that clears the screen, so printing them raw would
    // act on the terminal of whoever reads the message.
    read_time_series(scratch.file("binary.csv", std::string("\x1b[2J\x7f\xff\x01,y") + "\n"));
    ADD_FAILURE() << "accepted";
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("got \"\\x1b[2J\\x7f\\xff\\x01,y\""), std::string::npos)
        << e.what();
  }
}

// One refusal. The name becomes the suffix of the test's name, so it must be unique and hold only
// letters, digits and underscores. The run function must throw, and the message need only be a
// part of the exception's text.
struct BadInput {
  const char* name;
  std::function<void(const Scratch&)> run;
  const char* message;
};


// Checks raw constraints against the requested limits. The set is dropped, since these cases want
// only the exception.
void make_set(std::vector<Constraint> raw) { make_constraint_set(raw, kRequested); }

void read_csv(const Scratch& s, const std::string& text) {
  read_time_series(s.file("c.csv", text));
}

class BadInputs : public ::testing::TestWithParam<BadInput> {};

// Either exception type will do as long as its text holds the message. An exception of another
// type leaves the body and fails the test.
TEST_P(BadInputs, AreRefusedWithOneClearMessage) {
  const Scratch scratch;
  try {
    GetParam().run(scratch);
    FAIL() << "accepted";
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputs,
    ::testing::Values(
        BadInput{"outside_y", [](const Scratch&) { make_set({{{0, 8, 0, 0}, 1.0}}); },
                 "u at sample (0, 8, 0) lies outside the box (samples 0..31, 0..7, 0..7)"},
        BadInput{"negative_x", [](const Scratch&) { make_set({{{-1, 0, 0, 0}, 1.0}}); },
                 "lies outside the box"},
        BadInput{"component", [](const Scratch&) { make_set({{{0, 0, 0, 3}, 1.0}}); },
                 "component must be 0 (u), 1 (v) or 2 (w), got 3"},
        BadInput{"not_finite", [](const Scratch&) { make_set({{{0, 0, 0, 1}, NAN}}); },
                 "the value of v at sample (0, 0, 0) is not finite"},
        BadInput{"beyond_float", [](const Scratch&) { make_set({{{0, 0, 0, 0}, 1e39}}); },
                 "the value of u at sample (0, 0, 0) (1e+39) is beyond the float range"},
        BadInput{"overflowing_correction",
                 [](const Scratch&) {
                   // Each value fits a float, but u's pull on w at the sample
                   // (they are correlated) carries w past the float range.
                   const BoxCovariance c(small_box(), Maths::system, 1);
                   // Starting at -3e38 leaves w only about 4e37 above the lowest float, while
                   // raising u to 3e38 is a change of 6e38.
                   std::vector<float> box(3 * kGrid.points(), -3e38f);
                   constrain(c, box, make_constraint_set({{{{4, 4, 4, 0}, 3e38}}}, internal_limits(kGrid)),
                             {});
                 },
                 "samples that are not finite: the constraint values are too large"},
        BadInput{"conflicting_duplicates",
                 [](const Scratch&) { make_set({{{2, 1, 1, 0}, 1.0}, {{0, 0, 0, 0}, 0.0}, {{2, 1, 1, 0}, 2.0}}); },
                 "constraint 1 and constraint 3 give u at sample (2, 1, 1) two different values (1 and 2)"},
        BadInput{"too_many",
                 [](const Scratch&) { make_set(std::vector<Constraint>(3 * 32 * 8 * 8 + 1)); },
                 "more than the 6144 values of the box"},
        BadInput{"outside_in_metres",
                 [](const Scratch&) {
                   // The eight requested samples lie at 0 to 14 m and each reaches half a spacing
                   // to both sides. 15.1 / 2 = 7.55 would round to sample 8, just past the last
                   // one.
                   const PlacedValue v{0.0, 15.1, 2.0, 0, 1.0};
                   place_constraints(std::span(&v, 1), kGrid, kRequested);
                 },
                 "(y, z) = (15.1, 2) m lies outside the box (y from -1 to below 15 m"},
        BadInput{"noise",
                 [](const Scratch&) {
                   const BoxCovariance c(small_box(), Maths::system, 1);
                   ConstrainOptions o;
                   // The noise is refused even with no constraints to apply.
                   o.noise = NAN;
                   std::vector<float> box(3 * kGrid.points());
                   constrain(c, box, {}, o);
                 },
                 "constraint noise must be finite"},
        BadInput{"no_convergence",
                 [](const Scratch&) {
                   const BoxCovariance c(small_box(), Maths::system, 1);
                   std::vector<GridSample> s;
                   // The samples are distinct: x repeats after 32 values of n and the component
                   // after 3, so a pair returns only after 96, beyond the 60 used.
                   for (int n = 0; n < 60; ++n) s.push_back({(n * 7) % 32, (n * 5) % 16, n % 16, n % 3});
                   std::vector<double> rhs(s.size(), 1.0);
                   ConstrainOptions o;
                   o.solver = ConstraintSolver::conjugate_gradient;
                   // Two iterations are too few for 60 coupled unknowns, so the solver has to
                   // report the residual it stopped at instead of returning the weights.
                   o.max_iterations = 2;
                   ConstrainReport r;
                   solve_constraint_weights(c, s, rhs, o, r);
                 },
                 "the constraint solver did not converge: relative residual"},
        BadInput{"wind_speed",
                 [](const Scratch& s) {
                   // The row itself is valid, which leaves the zero wind speed as the only reason
                   // to refuse.
                   const TimeSeriesTable t = read_time_series(s.file("c.csv", "time,y,z,u\n0,1,1,0.5\n"));
                   constraints_from_series(t, {0.0, false}, kGrid, kRequested);
                 },
                 "the wind speed for frozen turbulence must be finite and positive, got 0"},
        BadInput{"series_too_long",
                 [](const Scratch& s) {
                   // 8 s at 8 m/s is 64 m, exactly 32 planes. The second row would wrap onto plane
                   // 0, where the first already lies.
                   const TimeSeriesTable t =
                       read_time_series(s.file("c.csv", "time,y,z,u\n0,1,1,0.5\n8,1,1,0.2\n"));
                   constraints_from_series(t, {8.0, false}, kGrid, kRequested);
                 },
                 "at 8 m/s that is 64 m, as long as the box (64 m): its samples would wrap"},
        BadInput{"sampled_faster_than_the_grid",
                 [](const Scratch& s) {
                   // 0.05 s at 8 m/s is 0.4 m, a fifth of a plane. Both rows round to plane 0 with
                   // different values, and the message names them by their lines in the file.
                   const TimeSeriesTable t =
                       read_time_series(s.file("c.csv", "time,y,z,u\n0,1,1,0.5\n0.05,1,1,0.2\n"));
                   constraints_from_series(t, {8.0, false}, kGrid, kRequested);
                 },
                 "line 2 (u) and "},
        BadInput{"csv_header", [](const Scratch& s) { read_csv(s, "t,y,z,u\n0,1,1,1\n"); },
                 "c.csv line 1: the header must be time,y,z,u or time,y,z,u,v,w"},
        BadInput{"csv_number", [](const Scratch& s) { read_csv(s, "time,y,z,u\n0,1,1,fast\n"); },
                 "c.csv line 2: u is not a number (\"fast\")"},
        BadInput{"csv_count", [](const Scratch& s) { read_csv(s, "time,y,z,u,v,w\n0,1,1,1,2\n"); },
                 "c.csv line 2: expected 6 values, got 5"},
        BadInput{"csv_not_finite", [](const Scratch& s) { read_csv(s, "time,y,z,u\n0,1,inf,1\n"); },
                 "c.csv line 2: z is not finite (inf)"},
        BadInput{"csv_empty", [](const Scratch& s) { read_csv(s, "# nothing\n"); },
                 "no header line time,y,z,u[,v,w]"},
        BadInput{"missing_file",
                 [](const Scratch& s) { read_time_series(s.path("absent.csv")); },
                 "cannot read the constraint file"},
        BadInput{"netcdf_without_u",
                 [](const Scratch& s) {
                   // A valid sample apart from the column left out, so the refusal can only be
                   // about u. components = 3 makes the writer store v and w.
                   TimeSeriesTable t;
                   t.time = {0.0};
                   t.y = t.z = {1.0};
                   t.velocity = {{0.0, 0.5, 0.5}};
                   t.components = 3;
                   write_netcdf(s.path("c.nc"), t, /*with_u=*/false);
                   read_time_series(s.path("c.nc"));
                 },
                 "c.nc: variable u: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sarvelo
