// The constrained-box part of the extension module sarvelo._core.
#pragma once

#include <pybind11/pybind11.h>

// Adds read_time_series and constrain to the module.
void bind_constrain(pybind11::module_& m);
