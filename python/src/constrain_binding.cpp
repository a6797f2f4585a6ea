// Constrained boxes on the extension module: the time-series readers and the
// constraint solve of the C++ library, on numpy arrays.
#include "constrain_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "box_writer_binding.hpp"
#include "constrain/time_series.hpp"
#include "generator/memory.hpp"
#include "generator/simulation.hpp"

namespace py = pybind11;

namespace {

py::dict table_dict(const sarvelo::TimeSeriesTable& t) {
  // Given a count and a pointer but no owner, each array copies its data, so the dict stays valid
  // after the table is gone.
  const std::size_t rows = t.time.size();
  py::dict d;
  d["time"] = py::array_t<double>(rows, t.time.data());
  d["y"] = py::array_t<double>(rows, t.y.data());
  d["z"] = py::array_t<double>(rows, t.z.data());
  static const char* const names[] = {"u", "v", "w"};
  // The table holds one velocity triple per row and the dict one array per component, so this
  // transposes. Only components the table has get a key: with one component there is "u" and
  // neither "v" nor "w".
  for (int c = 0; c < t.components; ++c) {
    py::array_t<double> column(rows);
    auto out = column.mutable_unchecked<1>();
    for (std::size_t r = 0; r < rows; ++r) out(r) = t.velocity[r][c];
    d[names[c]] = std::move(column);
  }
  return d;
}

using Column = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::dict report_dict(const sarvelo::ConstrainReport& report) {
  py::dict d;
  d["count"] = report.count;
  d["noise"] = report.noise;
  d["solver"] = sarvelo::solver_name(report.solver);
  d["iterations"] = report.iterations;
  d["residual"] = report.residual;
  d["max_mismatch"] = report.max_mismatch;
  return d;
}

}  // namespace

// Works in two stages: the columns are copied from Python into a C++ table with the GIL held, then
// the table is placed on the box's grid without it. The result bundles the parameters, layout,
// options and set that apply() needs later.
PlacedConstraints place_constraints(const py::dict& given, const sarvelo::CheckedParameters& checked,
                                    bool internal, int threads, sarvelo::Maths maths) {
  const sarvelo::SimulationParameters& p = checked;
  // The cast to Column converts other number types and layouts to contiguous float64, which the
  // raw data() reads below rely on. All keys read in this function are required, noise included.
  const Column time = given["time"].cast<Column>(), y = given["y"].cast<Column>(),
               z = given["z"].cast<Column>();
  const std::vector<Column> velocity = given["velocity"].cast<std::vector<Column>>();
  const std::size_t rows = static_cast<std::size_t>(time.size());
  sarvelo::TimeSeriesTable table;
  table.components = static_cast<int>(velocity.size());
  // These length checks must come before the loop, which indexes raw pointers without bounds
  // checks.
  if (y.size() != time.size() || z.size() != time.size())
    throw sarvelo::InvalidArgument("constraints", "constraints: time, y and z must have equal lengths");
  for (const Column& v : velocity)
    if (static_cast<std::size_t>(v.size()) != rows)
      throw sarvelo::InvalidArgument("constraints",
                                     "constraints: every velocity column must be as long as time");
  for (std::size_t r = 0; r < rows; ++r) {
    table.time.push_back(time.data()[r]);
    table.y.push_back(y.data()[r]);
    table.z.push_back(z.data()[r]);
    // Starts at zero, so components not supplied stay 0: with only a u column holding 7.5, the row
    // becomes {7.5, 0, 0}. How many are real is told by table.components.
    std::array<double, 3> row{};
    for (int c = 0; c < table.components; ++c) row[c] = velocity[c].data()[r];
    table.velocity.push_back(row);
    // Labels count from zero like numpy indices: the third sample is "constraints row 2".
    table.origins.push_back("constraints row " + std::to_string(r));
  }
  const sarvelo::BoxGrid grid = sarvelo::box_grid(p);
  PlacedConstraints placed{checked, {}, {}, {}};
  // The internal box takes its y and z sizes from the grid, the requested one from the caller's
  // points. Both box_size() and the placement below use this layout, so the array handed to
  // apply() must have the same extent.
  placed.layout = internal ? sarvelo::BoxLayout{grid.n2, grid.n3}
                           : sarvelo::BoxLayout{p.points_y, p.points_z};
  placed.options.noise = given["noise"].cast<double>();
  placed.options.threads = threads;
  placed.options.maths = maths;  // the box's
  // Read from the dict here because the block below runs without the GIL.
  const sarvelo::FrozenTurbulence frozen{given["wind_speed"].cast<double>(),
                                         given["subtract_series_mean"].cast<bool>()};
  {
    py::gil_scoped_release release;
    placed.set = sarvelo::constraints_from_series(table, frozen, grid,
                                                  {grid.n1, placed.layout.n2, placed.layout.n3});
  }
  return placed;
}

std::size_t PlacedConstraints::box_size() const {
  // Each factor is widened before multiplying, since the product can exceed 32 bits: 3 x 8192 x
  // 512 x 512 is 6442450944.
  return 3 * static_cast<std::size_t>(parameters->points_x) * static_cast<std::size_t>(layout.n2) *
         static_cast<std::size_t>(layout.n3);
}

sarvelo::ConstrainReport PlacedConstraints::apply(std::span<float> box) const {
  // Changes the samples in place. The span must hold at least box_size() floats, as first() has
  // undefined behaviour on a shorter one; anything beyond that count is not passed on.
  return sarvelo::constrain(parameters, box.first(box_size()), set, options, &layout);
}

void bind_constrain(py::module_& m) {
  m.def(
      "read_time_series",
      [](const std::string& path) { return table_dict(sarvelo::read_time_series(path)); },
      "Reads a CSV (time,y,z,u[,v,w]) or netCDF time-series file into a dict of float64 "
      "arrays.",
      py::arg("path"));

  m.def(
      "constrain",
      [](py::array_t<float, py::array::c_style | py::array::forcecast> box,
         std::array<float, 3> lengths, std::array<std::int32_t, 3> points, bool alias_correction,
         float alpha_eps, float length_scale, float gamma, bool internal,
         const py::dict& constraints, int threads, const std::string& maths) {
        // The seed is fixed at 1 because this function takes a finished box and has no seed
        // argument. The dict is read in here, with the GIL held.
        const PlacedConstraints placed = place_constraints(
            constraints,
            sarvelo::SimulationParameters{lengths[0], lengths[1], lengths[2], points[0],
                                          points[1], points[2], alias_correction, alpha_eps,
                                          length_scale, gamma, 1},
            internal, threads, maths_argument(maths));
        const std::size_t size = placed.box_size();
        if (static_cast<std::size_t>(box.size()) != size)
          throw sarvelo::InvalidArgument("box", "box: expected " + std::to_string(size) +
                                                    " floats, got " + std::to_string(box.size()));
        // The constrained copy and the solve, refused before either is made.
        sarvelo::MemoryEstimate memory;
        // For a requested box of 64 x 32 x 32 points this is 196608 floats, or 786432 bytes, to
        // which the solve's own needs are added.
        memory.add("field", size * sizeof(float));
        memory += sarvelo::constraint_memory(placed.parameters, placed.set).parts();
        sarvelo::check_memory(memory, 0, "");  // MemoryRefused: MemoryError
        // The output takes the shape of the input, so a flat array comes back flat. The solve
        // works on this copy, and the caller's box is left as it was.
        py::array_t<float> out(box.request().shape);
        std::copy_n(box.data(), size, out.mutable_data());
        sarvelo::ConstrainReport report;
        {
          // The solve can run without the GIL because `out` is still local: no other Python thread
          // can reach it before it is returned.
          py::gil_scoped_release release;
          report = placed.apply(std::span<float>(out.mutable_data(), size));
        }
        return py::make_tuple(out, report_dict(report));
      },
      "A constrained copy of `box` and what the solver did (count, noise, solver, iterations, "
      "residual, max_mismatch); `constraints` is a dict of the columns time, y, z, velocity (a "
      "list of u or u, v, w) and wind_speed, noise (negative: the default) and "
      "subtract_series_mean.",
      py::arg("box"), py::arg("lengths"), py::arg("points"), py::arg("alias_correction"),
      py::arg("alpha_eps"), py::arg("length_scale"), py::arg("gamma"), py::arg("internal"),
      py::arg("constraints"), py::arg("threads"), py::arg("maths") = "portable");
}
