// The IEC Kaimal model's formulas as the library computes them, so that the
// Python package writes none of their constants again.
#include "kaimal_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "kaimal/kaimal_model.hpp"

namespace py = pybind11;

namespace {

// sigma and length of u, v, w and the coherence scale for sigma1 and Lambda1.
py::dict kaimal_scales(double sigma1, double lambda1) {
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
  m.def("kaimal_scales", &kaimal_scales, py::arg("sigma1"), py::arg("lambda1"),
        "{'sigma': (u, v, w), 'length': (L_u, L_v, L_w), 'coherence_length': L_c}, m/s and m.");
  // The system's pow, as numpy's: the spectra are references, not a box's steps.
  m.def("kaimal_spectrum",
        py::vectorize(&sarvelo::kaimal::kaimal_spectrum<sarvelo::SystemMaths>), py::arg("sigma"),
        py::arg("length"), py::arg("wind_speed"), py::arg("frequency"),
        "One-sided S_k(f), (m/s)^2/Hz, of a component of standard deviation sigma and "
        "integral scale length.");
  m.def("kaimal_coherence_decay", py::vectorize(&sarvelo::kaimal::coherence_decay),
        py::arg("frequency"), py::arg("wind_speed"), py::arg("coherence_length"),
        "kappa(f), 1/m: the coherence of u at separation r is exp(-kappa r).");
}
