// The box writer's part of the extension module sarvelo._core: writing boxes
// exactly as the command-line tool does (used by sarvelo.batch).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "generator/simulation.hpp"

// The `maths` argument ("portable" or "system"); ValueError otherwise.
sarvelo::Maths maths_argument(const std::string& name);

// Adds generate_box, write_box, parameter_error, the class Series and the
// exception BoxWriteError to the module.
void bind_box_writer(pybind11::module_& m);
