// The box writer's part of the extension module sarvelo._core: writing boxes
// exactly as the command-line tool does (used by sarvelo.batch).
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <string>

#include "generator/simulation.hpp"
#include "pipeline/box_writer.hpp"

// The `maths` argument ("portable" or "system"); ValueError otherwise.
sarvelo::Maths maths_argument(const std::string& name);

// The box writer's request for these parameters and a box choice (JSON text
// of choose_box, with its model); ValueError for a malformed choice.
sarvelo::boxfile::BoxRequest box_request(const std::string& directory, std::array<float, 3> lengths,
                                         std::array<std::int32_t, 3> points, bool alias_correction,
                                         float alpha_eps, float length_scale, float gamma,
                                         std::int32_t seed, bool internal, int threads, bool force,
                                         const std::string& choice, const std::string& maths);

// What the writer reports, as plain Python values.
pybind11::dict written_box(const sarvelo::boxfile::WrittenBox& box);

// Adds generate_box, write_box, parameter_error, the class Series and the
// exception BoxWriteError to the module.
void bind_box_writer(pybind11::module_& m);
