// The host formats and the IEC helper on the extension module sarvelo._core:
// the expected variances of a box and the IEC parameters (one computation for
// the tool and sarvelo.iec), and the .bts reader.
#pragma once

#include <pybind11/pybind11.h>

// Adds expected_variances, iec_parameters, reference_intensity,
// normal_turbulence_sigma1, turbulence_scale, read_bts and BtsError.
void bind_hosts(pybind11::module_& m);

// Adds load_case (python/src/load_case_binding.cpp).
void bind_load_case(pybind11::module_& m);
