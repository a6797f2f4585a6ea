// Correctly rounded references from MPFR for the portable maths' checks:
// each function in the target precision, with the format's exponent range
// and subnormals, round to nearest.
#pragma once

#include <mpfr.h>

#include <cstdint>
#include <cstring>

namespace sarvelo::mathcheck {

// Per-thread MPFR state for one format (MPFR's exponent range is per thread).
class MpfrFormat {
 public:
  explicit MpfrFormat(bool single) : single_(single) {
    const mpfr_prec_t p = single ? 24 : 53;
    mpfr_inits2(p, r_, a_, b_, static_cast<mpfr_ptr>(nullptr));
  }
  // Also frees the thread's cached constants (pi, log 2), which MPFR would
  // otherwise keep to the end of the thread and leak-checkers report.
  ~MpfrFormat() {
    mpfr_clears(r_, a_, b_, static_cast<mpfr_ptr>(nullptr));
    mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
  }
  MpfrFormat(const MpfrFormat&) = delete;
  MpfrFormat& operator=(const MpfrFormat&) = delete;

  float expf(float x) { return unary_f(mpfr_exp, x); }
  float sinf(float x) { return unary_f(mpfr_sin, x); }
  float atan2f(float y, float x) { return binary_f(mpfr_atan2, y, x); }
  float powf(float x, float y) { return binary_f(mpfr_pow, x, y); }
  double sin(double x) { return unary_d(mpfr_sin, x); }
  double log(double x) { return unary_d(mpfr_log, x); }
  double pow(double x, double y) {
    begin();
    mpfr_set_d(a_, x, MPFR_RNDN);
    mpfr_set_d(b_, y, MPFR_RNDN);
    finish(mpfr_pow(r_, a_, b_, MPFR_RNDN));
    return mpfr_get_d(r_, MPFR_RNDN);
  }

 private:
  using Unary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
  using Binary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
  float binary_f(Binary f, float a, float b) {
    begin();
    mpfr_set_flt(a_, a, MPFR_RNDN);
    mpfr_set_flt(b_, b, MPFR_RNDN);
    finish(f(r_, a_, b_, MPFR_RNDN));
    return mpfr_get_flt(r_, MPFR_RNDN);
  }
  // The format's exponent range, set before each operation (it is per
  // thread, and a thread may hold both formats).
  void begin() {
    mpfr_set_emin(single_ ? -148 : -1073);
    mpfr_set_emax(single_ ? 128 : 1024);
  }
  void finish(int inexact) {
    inexact = mpfr_check_range(r_, inexact, MPFR_RNDN);
    mpfr_subnormalize(r_, inexact, MPFR_RNDN);
  }
  float unary_f(Unary f, float x) {
    begin();
    mpfr_set_flt(a_, x, MPFR_RNDN);
    finish(f(r_, a_, MPFR_RNDN));
    return mpfr_get_flt(r_, MPFR_RNDN);
  }
  double unary_d(Unary f, double x) {
    begin();
    mpfr_set_d(a_, x, MPFR_RNDN);
    finish(f(r_, a_, MPFR_RNDN));
    return mpfr_get_d(r_, MPFR_RNDN);
  }
  bool single_;
  mpfr_t r_, a_, b_;
};

inline bool same_bits(float a, float b) {
  std::uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  if ((x & 0x7fffffffu) > 0x7f800000u && (y & 0x7fffffffu) > 0x7f800000u) return true;
  return x == y;
}

inline bool same_bits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  const std::uint64_t m = 0x7fffffffffffffffull, inf = 0x7ff0000000000000ull;
  if ((x & m) > inf && (y & m) > inf) return true;
  return x == y;
}

}  // namespace sarvelo::mathcheck
