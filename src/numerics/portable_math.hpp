// Our own correctly rounded (round to nearest, ties to even) maths: the
// results depend on the arguments alone, never on the platform's library.
// sarvelo::portable::{expf, sinf, atan2f, powf, sin, log, pow} follow C's
// rules for special values (signed zeros, infinities, NaN, subnormals).
//
// Each function is a fast inline path that evaluates with a proven error
// bound and tests whether that already decides the rounding, and an
// accurate path (portable_slow.cpp) for the rest. Only IEEE-754 basic
// operations and integer arithmetic are used, with no fused multiply-add, so
// every IEEE-754 platform and compiler gives the same bits.
#pragma once

#include "numerics/portable_double.hpp"
#include "numerics/portable_float.hpp"
