// The IEC Kaimal model's part of the extension module sarvelo._core: its
// component scales, spectra and coherence decay, for the Python package's
// references to the model.
#pragma once

#include <pybind11/pybind11.h>

// Adds kaimal_scales, kaimal_spectrum and kaimal_coherence_decay to the module.
void bind_kaimal(pybind11::module_& m);
