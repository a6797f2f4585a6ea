// The IEC Kaimal model's formulas as the library computes them, so that the
// Python package writes none of their constants again.
#include "kaimal_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "box_writer_binding.hpp"
#include "interrupt.hpp"
#include "generator/memory.hpp"
#include "kaimal/kaimal_field.hpp"
#include "kaimal/kaimal_model.hpp"
#include "pipeline/box_writer.hpp"
#include "pipeline/kaimal_grid.hpp"

namespace py = pybind11;

namespace {

// What a Kaimal field made from Python was made with, kept beside its
// samples until they are written: the generator's inputs and its report.
struct KaimalRun {
  // Compared by write_kaimal with the inputs its choice leads to; the seed and maths of the
  // written box are also taken from here.
  sarvelo::kaimal::KaimalInputs inputs;
  // Passed on to the writer unchanged, since it cannot be recovered from the samples alone.
  sarvelo::kaimal::KaimalReport report;
};

// Parses the text and guarantees that both grid and time are present, so kaimal_field may
// dereference them without a test of its own.
sarvelo::loadcase::LoadCase parsed_load_case(const std::string& text) {
  sarvelo::loadcase::LoadCase load_case;
  try {
    load_case = sarvelo::loadcase::parse_load_case_text(text);
  } catch (const sarvelo::InvalidArgument& e) {
    throw py::value_error(std::string("load_case: ") + e.what());
  }
  if (!load_case.grid || !load_case.time)
    throw py::value_error("load_case: the Kaimal model needs the host grid and the run "
                          "(grid_points, grid_width, hub_height, duration and wind_speed)");
  return load_case;
}

// Samples of one component (points_x x rest floats) as a new array.
py::array_t<float> stacked(const std::array<std::vector<float>, 3>& components,
                           std::vector<py::ssize_t> shape) {
  // shape is taken by value, so the component axis can be put in front without affecting the
  // caller: {nx, ny, nz} becomes {3, nx, ny, nz}. The three vectors together must hold exactly
  // that many floats.
  shape.insert(shape.begin(), 3);
  py::array_t<float> array(shape);
  float* out = array.mutable_data();
  // std::copy returns the position after the last float written, so each component starts where
  // the one before it ended.
  for (const auto& c : components) out = std::copy(c.begin(), c.end(), out);
  return array;
}

// The reverse of stacked: cuts a contiguous array into three vectors of each floats. Only the
// total is checked, not the shape. With each = 40 the array must have 120 floats, and component 1
// is taken from 40 up to 79.
std::array<std::vector<float>, 3> components_of(const py::array_t<float, py::array::c_style>& array,
                                                std::size_t each, const char* name) {
  if (static_cast<std::size_t>(array.size()) != 3 * each)
    throw py::value_error(std::string(name) + ": expected " + std::to_string(3 * each) +
                          " floats, got " + std::to_string(array.size()));
  std::array<std::vector<float>, 3> out;
  for (std::size_t c = 0; c < 3; ++c)
    out[c].assign(array.data() + c * each, array.data() + (c + 1) * each);
  return out;
}

// The Kaimal field of a load case (the text sarvelo.load_case gives):
// (grid (3, points_x, ny, nz), tower (3, points_x, tower points), run), the
// planes in the boxes' x order.
py::tuple kaimal_field(const std::string& load_case_text, double wind_speed, double sigma1,
                       double lambda1, const std::string& vw_coherence, std::int32_t seed,
                       const std::string& maths, int threads) {
  const sarvelo::loadcase::LoadCase load_case = parsed_load_case(load_case_text);
  const auto coherence = sarvelo::kaimal::parse_vw_coherence(vw_coherence);
  if (!coherence)
    throw py::value_error("vw_coherence: expected 'none' or 'iec', got '" + vw_coherence + "'");
  const sarvelo::loadcase::KaimalTurbulence turbulence{wind_speed, sigma1, lambda1, *coherence};
  const sarvelo::Maths parsed_maths = maths_argument(maths);
  const auto& g = *load_case.grid;
  const py::ssize_t nx = load_case.time->points_x;
  // Declared outside the try block because the arrays are made from it after the GIL is held
  // again.
  sarvelo::loadcase::KaimalSamples samples;
  try {
    // Refused up front beyond the memory available: the field, the
    // generator's work space and the arrays it is returned in.
    const sarvelo::kaimal::KaimalInputs inputs =
        sarvelo::loadcase::kaimal_inputs(g, *load_case.time, turbulence, seed, parsed_maths);
    // Checked before the memory is added up and long before the field is generated, so that inputs
    // the embedding cannot take fail early.
    sarvelo::kaimal::check_embedding(inputs);
    sarvelo::MemoryEstimate memory;
    memory.add("Kaimal field", sarvelo::loadcase::kaimal_samples_bytes(g, *load_case.time));
    memory.add("embedding work space", sarvelo::kaimal::kaimal_work_bytes(inputs, threads));
    // Widened to 64 bits before multiplying, so large grids do not overflow. With nx 1000, a 10 x
    // 10 grid and 5 tower points this is 3 * 1000 * 105 * 4 = 1,260,000 bytes.
    memory.add("arrays", 3 * std::uint64_t(nx) * (std::uint64_t(g.ny) * g.nz + g.tower_points) *
                             sizeof(float));
    sarvelo::check_memory(memory, 0, "");  // MemoryRefused: MemoryError
    // Comes after the memory check, so that a refusal is raised with the GIL held. If the
    // generator throws, the guard is unwound before the catch clause runs.
    py::gil_scoped_release release;
    samples = sarvelo::loadcase::kaimal_samples(*load_case.grid, *load_case.time, turbulence, seed,
                                                parsed_maths, threads);
  } catch (const sarvelo::kaimal::InvalidInput& e) {
    // The grid's steps come from its spans.
    const std::string& a = e.argument();
    // The caller never gave dy or dz, so an error about either is reported under the span it was
    // derived from; other names are kept.
    throw py::value_error((a == "dy" ? "grid_width" : a == "dz" ? "grid_height" : a) + ": " +
                          e.what());
  }
  py::array_t<float> grid = stacked(samples.grid, {nx, g.ny, g.nz});
  py::array_t<float> tower = stacked(samples.tower, {nx, g.tower_points});
  // The run goes back with the arrays because write_kaimal needs it to tell which load case and
  // turbulence they belong to.
  return py::make_tuple(std::move(grid), std::move(tower),
                        KaimalRun{samples.inputs, samples.report});
}

// Writes a Kaimal field's samples as `sarvelo generate --model kaimal` does.
py::dict write_kaimal(const py::array_t<float, py::array::c_style>& grid,
                      const py::array_t<float, py::array::c_style>& tower, const KaimalRun& run,
                      const std::string& directory, std::array<float, 3> lengths,
                      std::array<std::int32_t, 3> points, const std::string& choice, bool force,
                      int threads, bool generated) {
  // Maths and seed come from the run and not from the caller, so what is recorded matches how the
  // samples were made.
  const std::string maths = sarvelo::maths_name(run.inputs.maths);
  sarvelo::boxfile::BoxRequest request =
      box_request(directory, lengths, points, true, 1.0f, 1.0f, 0.0f, run.inputs.seed, false,
                  threads, force, choice, maths);
  // Samples that did not come straight from the generator are marked as the user's own.
  request.user_samples = !generated;
  // Every optional value dereferenced below is tested here first; leaving one out would make its
  // dereference undefined.
  if (request.model != sarvelo::loadcase::FieldModel::kaimal || !request.load_case.grid ||
      !request.load_case.time || !request.hosts.site || !request.provenance.sigma1 ||
      !request.provenance.lambda1)
    throw py::value_error("choice: not a Kaimal field's choice with its load case and turbulence");
  // The choice must describe the field the samples are.
  const sarvelo::kaimal::KaimalInputs chosen = sarvelo::loadcase::kaimal_inputs(
      *request.load_case.grid, *request.load_case.time,
      {request.hosts.site->wind_speed, *request.provenance.sigma1, *request.provenance.lambda1,
       request.vw_coherence},
      run.inputs.seed, run.inputs.maths);
  const auto& a = chosen;
  const auto& b = run.inputs;
  // Exact comparison of floats is intended: both sides come from kaimal_inputs, so equal settings
  // give equal values. Seed and maths are left out because chosen was built with the run's own.
  if (a.points_y != b.points_y || a.points_z != b.points_z || a.dy != b.dy || a.dz != b.dz ||
      a.time_steps != b.time_steps || a.dt != b.dt || a.wind_speed != b.wind_speed ||
      a.sigma1 != b.sigma1 || a.lambda1 != b.lambda1 || a.vw_coherence != b.vw_coherence)
    throw py::value_error("field: made for another load case or turbulence than the one to "
                          "write (its grid, run, wind speed, sigma1, Lambda1 and v and w "
                          "coherence are the field's own)");
  const auto& g = *request.load_case.grid;
  const std::size_t nx = static_cast<std::size_t>(request.load_case.time->points_x);
  sarvelo::loadcase::KaimalSamples samples;
  // The expected counts come from the choice's load case, so arrays of another size are refused
  // before the writer is created.
  samples.grid = components_of(grid, nx * g.ny * g.nz, "field");
  samples.tower = components_of(tower, nx * g.tower_points, "tower");
  samples.inputs = run.inputs;
  samples.report = run.report;
  sarvelo::boxfile::WrittenBox box;
  {
    py::gil_scoped_release release;
    // The writer is created and destroyed with the GIL released, since it is declared after the
    // guard. It must therefore hold no Python objects.
    sarvelo::boxfile::BoxWriter writer(request);
    box = writer.commit_kaimal(std::move(samples));
  }
  // Builds Python objects, so it stays outside the block that released the GIL.
  return written_box(box);
}

// sigma and length of u, v, w and the coherence scale for sigma1 and Lambda1.
py::dict kaimal_scales(double sigma1, double lambda1) {
  // Only sigma1 and lambda1 are set; the other inputs keep their defaults, so the scales returned
  // must not depend on them.
  sarvelo::kaimal::KaimalInputs inputs;
  inputs.sigma1 = sigma1;
  inputs.lambda1 = lambda1;
  const sarvelo::kaimal::ComponentScales scales = sarvelo::kaimal::component_scales(inputs);
  py::dict out;
  out["sigma"] = scales.sigma;
  out["length"] = scales.length;
  out["coherence_length"] = scales.coherence_length;
  return out;
}

}  // namespace

void bind_kaimal(py::module_& m) {
  // No constructor is bound, so Python code can only get a KaimalRun from kaimal_field and pass it
  // on. The class is registered before the functions so that their signatures show its Python
  // name.
  py::class_<KaimalRun>(m, "KaimalRun",
                        "What a Kaimal field was made with (its inputs and embedding), kept "
                        "beside its samples for write_kaimal.");
  m.def("kaimal_field", &kaimal_field, py::arg("load_case"), py::arg("wind_speed"),
        py::arg("sigma1"), py::arg("lambda1"), py::arg("vw_coherence"), py::arg("seed"),
        py::arg("maths"), py::arg("threads"),
        "The Kaimal field of a load case: (grid (3, points_x, ny, nz), tower (3, points_x, "
        "tower points), run), planes in the boxes' x order; ValueError for a bad input.");
  m.def("write_kaimal", &write_kaimal, py::arg("grid"), py::arg("tower"), py::arg("run"),
        py::arg("directory"), py::arg("lengths"), py::arg("points"), py::arg("choice"),
        py::arg("force"), py::arg("threads"), py::arg("generated"),
        "Writes a Kaimal field's samples as `sarvelo generate --model kaimal` does; returns "
        "what write_box returns.");
  m.def("kaimal_scales", &kaimal_scales, py::arg("sigma1"), py::arg("lambda1"),
        "{'sigma': (u, v, w), 'length': (L_u, L_v, L_w), 'coherence_length': L_c}, m/s and m.");
  // The system's pow, as numpy's: the spectra are references, not a box's steps.
  m.def("kaimal_spectrum",
        py::vectorize(&sarvelo::kaimal::kaimal_spectrum<sarvelo::SystemMaths>), py::arg("sigma"),
        py::arg("length"), py::arg("wind_speed"), py::arg("frequency"),
        "One-sided S_k(f), (m/s)^2/Hz, of a component of standard deviation sigma and "
        "integral scale length.");
  // Vectorized, so scalars and arrays broadcast against each other as in numpy. With kappa 0.02
  // and a separation of 50 m, the coherence is exp(-1), about 0.37.
  m.def("kaimal_coherence_decay", py::vectorize(&sarvelo::kaimal::coherence_decay),
        py::arg("frequency"), py::arg("wind_speed"), py::arg("coherence_length"),
        "kappa(f), 1/m: the coherence of u at separation r is exp(-kappa r).");
}
