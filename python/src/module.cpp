// The Python extension sarvelo._core: the generator's C++ interface as numpy
// arrays, with the library's errors turned into Python exceptions. The
// pure-Python package around it checks and documents the arguments.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "box_writer_binding.hpp"
#include "interrupt.hpp"
#include "common/version.hpp"
#include "constrain_binding.hpp"
#include "hosts_binding.hpp"
#include "kaimal_binding.hpp"
#include "generator/memory.hpp"
#include "generator/model.hpp"
#include "generator/simulation.hpp"

namespace py = pybind11;

namespace {

// The Python-side name of a library argument: the sizes and lengths come in as
// the sequences `points` and `lengths`, and shear_gamma as `gamma`.
// The box as the caller asked for it: the whole internal box, or its first
// points_y x points_z lateral samples at every x; with `constraints`,
// constrained to them (placed, and their solve counted in the memory, before
// the box is made).
py::array_t<float> generate(std::array<float, 3> lengths, std::array<std::int32_t, 3> points,
                            bool alias_correction, float alpha_eps, float length_scale,
                            float gamma, std::int32_t seed, bool internal, int threads,
                            const std::string& maths, const py::object& constraints) {
  const sarvelo::SimulationParameters parameters{
      lengths[0], lengths[1], lengths[2], points[0], points[1], points[2],
      alias_correction, alpha_eps, length_scale, gamma, seed};
  const sarvelo::CheckedParameters checked(parameters);  // before anything is allocated
  const sarvelo::SimulationOptions options{signal_check(), threads, maths_argument(maths)};
  std::optional<PlacedConstraints> placed;
  if (!constraints.is_none())
    placed = place_constraints(constraints.cast<py::dict>(), checked, internal, threads,
                               options.maths);
  sarvelo::MemoryEstimate memory = sarvelo::estimate_memory(checked, threads, false);
  if (!internal)  // the returned array beside the internal box
    memory.add("output buffers", std::uint64_t{3} * static_cast<std::uint64_t>(points[0]) *
                                     points[1] * points[2] * sizeof(float));
  if (placed) memory += sarvelo::constraint_memory(parameters, placed->set).parts();
  sarvelo::check_memory(memory, 0, "");  // MemoryRefused: MemoryError

  py::array_t<float> made = interruptible([&] {
    const py::ssize_t n1 = points[0], n2 = 2 * py::ssize_t{points[1]},
                      n3 = 2 * py::ssize_t{points[2]};
    if (internal) {
      py::array_t<float> box({py::ssize_t{3}, n1, n2, n3});
      const std::span<float> field(box.mutable_data(), static_cast<std::size_t>(box.size()));
      {
        py::gil_scoped_release release;
        sarvelo::simulate(checked, field, options);
      }
      return box;
    }

    const py::ssize_t ny = points[1], nz = points[2];
    py::array_t<float> box({py::ssize_t{3}, n1, ny, nz});
    float* out = box.mutable_data();
    {
      py::gil_scoped_release release;
      const std::size_t size = sarvelo::field_size(parameters);
      const auto field = std::make_unique_for_overwrite<float[]>(size);
      sarvelo::simulate(checked, std::span<float>(field.get(), size), options);
      for (py::ssize_t line = 0; line < 3 * n1; ++line)
        for (py::ssize_t j = 0; j < ny; ++j) {
          const float* from = field.get() + (line * n2 + j) * n3;
          std::copy(from, from + nz, out + (line * ny + j) * nz);
        }
    }
    return box;
  });
  if (placed) {
    py::gil_scoped_release release;
    placed->apply(std::span<float>(made.mutable_data(), static_cast<std::size_t>(made.size())));
  }
  return made;
}

// The covariance A A^T of the random vector the library draws for the
// wavenumber k of the internal box (lengths and sizes already doubled): from
// the cell-averaged tensor when `near_origin`, else from the alias-summed
// tensor or the point amplitude. For tests of the discrete expectation.
py::array_t<double> mode_tensor(float alpha_eps, float length_scale, float gamma,
                                std::array<float, 3> k, std::array<float, 3> lengths,
                                std::array<std::int32_t, 3> sizes, bool near_origin,
                                bool alias_correction) {
  std::array<std::array<double, 3>, 3> covariance;
  {
    py::gil_scoped_release release;
    covariance = sarvelo::mode_covariance(
        {alpha_eps, length_scale, gamma, alias_correction, sizes, lengths, k, near_origin});
  }
  py::array_t<double> tensor({3, 3});
  auto t = tensor.mutable_unchecked<2>();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t(r, c) = covariance[r][c];
  return tensor;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Bindings of the Sarvelo generator; use the sarvelo package instead.";
  m.attr("__version__") = sarvelo::version;

  auto& fatal = py::register_exception<sarvelo::FatalError>(m, "SarveloError", PyExc_RuntimeError);
  fatal.attr("__doc__") = "An unrecoverable condition of the library, with the library's message.";
  py::register_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const sarvelo::InvalidArgument& error) {
      const std::string& name = error.option();
      const std::string message =
          name == error.argument() ? error.what() : name + ": " + error.what();
      PyErr_SetString(PyExc_ValueError, message.c_str());
    } catch (const sarvelo::MemoryRefused& error) {
      PyErr_SetString(PyExc_MemoryError, error.what());
    }
  });

  m.def("generate", &generate, py::arg("lengths"), py::arg("points"), py::arg("alias_correction"),
        py::arg("alpha_eps"), py::arg("length_scale"), py::arg("gamma"), py::arg("seed"),
        py::arg("internal"), py::arg("threads"), py::arg("maths") = "portable",
        py::arg("constraints") = py::none(),
        "The box, constrained when `constraints` is a dict as constrain() takes it.");
  m.def(
      "amplitude_cache_bytes",
      [](std::array<std::int32_t, 3> points) {
        sarvelo::SimulationParameters p;
        p.points_x = points[0];
        p.points_y = points[1];
        p.points_z = points[2];
        return sarvelo::amplitude_cache_bytes(p);
      },
      "Bytes of the amplitude cache of a series of boxes of these points (nx, ny, nz).",
      py::arg("points"));
  m.def(
      "check_threads", [](std::int64_t threads) { sarvelo::require_thread_count(threads); },
      "The library's rule for a thread count: ValueError naming threads unless 0 to max_threads.",
      py::arg("threads"));
  m.def("thread_count_error", &sarvelo::thread_count_error,
        "The message of that rule for a count given as text.", py::arg("given"));
  m.def("mode_tensor", &mode_tensor, py::arg("alpha_eps"), py::arg("length_scale"),
        py::arg("gamma"), py::arg("k"), py::arg("lengths"), py::arg("sizes"),
        py::arg("near_origin"), py::arg("alias_correction"));
  bind_box_writer(m);
  bind_hosts(m);
  bind_constrain(m);
  bind_kaimal(m);
}
