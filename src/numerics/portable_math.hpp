// Our own correctly rounded (round to nearest, ties to even) maths: the
// results depend on the arguments alone, never on the platform's library.
// sarvelo::portable::{expf, sinf, atan2f, powf, sin, log, pow} follow C's
// rules for special values (signed zeros, infinities, NaN, subnormals).
//
// Each function is a fast inline path that evaluates with a proven error
// bound and tests whether that already decides the rounding, and an
// accurate path (portable_accurate.hpp) for the rest. Only IEEE-754 basic
// operations and integer arithmetic are used, with no fused multiply-add, so
// every IEEE-754 platform and compiler gives the same bits.
//
// One function a file, portable_<function>.hpp and .cpp: its bounds, its
// accurate path, its tables (portable_<function>_tables.cpp, generated) and
// its hard cases; pieces shared by several functions sit in the file of the
// one they belong to (exp_core in expf's, log_fast in log's) or in
// portable_bits.hpp, portable_reduce.hpp and portable_accurate.hpp.
#pragma once

#include "numerics/portable_atan2f.hpp"
#include "numerics/portable_expf.hpp"
#include "numerics/portable_log.hpp"
#include "numerics/portable_pow.hpp"
#include "numerics/portable_powf.hpp"
#include "numerics/portable_sin.hpp"
#include "numerics/portable_sinf.hpp"
