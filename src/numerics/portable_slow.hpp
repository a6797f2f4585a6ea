// The accurate path of the portable maths: Ziv's strategy in fixed point.
// Each function evaluates its result to a few hundred bits with a counted
// error bound, rounds both ends of the enclosing interval, and retries with
// more bits until they agree. Called for the rare arguments whose fast
// approximation lies too close to a rounding boundary, and for the cases the
// fast code leaves out (subnormal results of exp and pow). The arguments are
// finite and not special (zero, one, ...): the callers sort those out.
#pragma once

namespace sarvelo::portable::detail {

[[gnu::noinline]] float accurate_expf(float x);
[[gnu::noinline]] float accurate_sinf(float x);
[[gnu::noinline]] float accurate_atan2f(float y, float x);  // x, y != 0
[[gnu::noinline]] float accurate_powf(float x, float y);    // |x| result, x > 0
[[gnu::noinline]] double accurate_sin(double x);            // |x| >= 2^-26
[[gnu::noinline]] double accurate_log(double x);            // x > 0, x != 1
[[gnu::noinline]] double accurate_pow(double x, double y);  // x > 0, x != 1, y != 0

}  // namespace sarvelo::portable::detail
