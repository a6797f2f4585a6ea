// Constrained boxes on the extension module: the time-series readers and the
// constraint solve of the C++ library, on numpy arrays.
#include "constrain_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "box_writer_binding.hpp"
#include "constrain/time_series.hpp"
#include "entry/simulation.hpp"

namespace py = pybind11;

namespace {

py::dict table_dict(const sarvelo::TimeSeriesTable& t) {
  const std::size_t rows = t.time.size();
  py::dict d;
  d["time"] = py::array_t<double>(rows, t.time.data());
  d["y"] = py::array_t<double>(rows, t.y.data());
  d["z"] = py::array_t<double>(rows, t.z.data());
  static const char* const names[] = {"u", "v", "w"};
  for (int c = 0; c < t.components; ++c) {
    py::array_t<double> column(rows);
    auto out = column.mutable_unchecked<1>();
    for (std::size_t r = 0; r < rows; ++r) out(r) = t.velocity[r][c];
    d[names[c]] = std::move(column);
  }
  return d;
}

using Column = py::array_t<double, py::array::c_style | py::array::forcecast>;

}  // namespace

void bind_constrain(py::module_& m) {
  m.def(
      "read_time_series",
      [](const std::string& path) { return table_dict(sarvelo::read_time_series(path)); },
      "Reads a CSV (time,y,z,u[,v,w]) or netCDF time-series file into a dict of float64 "
      "arrays.",
      py::arg("path"));

  m.def(
      "constrain",
      [](py::array_t<float, py::array::c_style> box, std::array<float, 3> lengths,
         std::array<std::int32_t, 3> points, bool alias_correction, float alpha_eps,
         float length_scale, float gamma, bool internal, Column time, Column y, Column z,
         std::vector<Column> velocity, double wind_speed, double noise, bool subtract_series_mean,
         int threads, const std::string& maths) {
        const sarvelo::Maths chosen = maths_argument(maths);
        const sarvelo::SimulationParameters p{lengths[0], lengths[1], lengths[2], points[0],
                                              points[1], points[2], alias_correction,
                                              alpha_eps, length_scale, gamma, 1};
        sarvelo::validate(p);
        const std::size_t rows = static_cast<std::size_t>(time.size());
        sarvelo::TimeSeriesTable table;
        table.components = static_cast<int>(velocity.size());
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
          std::array<double, 3> row{};
          for (int c = 0; c < table.components; ++c) row[c] = velocity[c].data()[r];
          table.velocity.push_back(row);
          table.origins.push_back("constraints row " + std::to_string(r));
        }
        const sarvelo::BoxGrid grid = sarvelo::box_grid(p);
        const sarvelo::BoxLayout layout = internal ? sarvelo::BoxLayout{grid.n2, grid.n3}
                                                   : sarvelo::BoxLayout{points[1], points[2]};
        const std::size_t expected = 3 * static_cast<std::size_t>(grid.n1) * layout.n2 * layout.n3;
        if (static_cast<std::size_t>(box.size()) != expected)
          throw sarvelo::InvalidArgument("box", "box: expected " + std::to_string(expected) +
                                                    " floats, got " + std::to_string(box.size()));
        sarvelo::ConstrainReport report;
        {
          py::gil_scoped_release release;
          const sarvelo::ConstraintSet set = sarvelo::constraints_from_series(
              table, {wind_speed, subtract_series_mean}, grid, {grid.n1, layout.n2, layout.n3});
          sarvelo::ConstrainOptions options;
          options.noise = noise;
          options.threads = threads;
          options.maths = chosen;  // the box's maths
          report = sarvelo::constrain(p, std::span<float>(box.mutable_data(), expected), set,
                                      options, &layout);
        }
        py::dict d;
        d["count"] = report.count;
        d["noise"] = report.noise;
        d["solver"] = sarvelo::solver_name(report.solver);
        d["iterations"] = report.iterations;
        d["residual"] = report.residual;
        d["max_mismatch"] = report.max_mismatch;
        return d;
      },
      "Constrains `box` in place; returns count, noise, solver, iterations, residual and "
      "max_mismatch.",
      py::arg("box"), py::arg("lengths"), py::arg("points"), py::arg("alias_correction"),
      py::arg("alpha_eps"), py::arg("length_scale"), py::arg("gamma"), py::arg("internal"),
      py::arg("time"), py::arg("y"), py::arg("z"), py::arg("velocity"), py::arg("wind_speed"),
      py::arg("noise"), py::arg("subtract_series_mean"), py::arg("threads"),
      py::arg("maths") = "portable");
}
