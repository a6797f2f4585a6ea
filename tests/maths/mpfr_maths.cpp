// The portable maths calls of the test-only MPFR build: MPFR's correctly
// rounded results, one MPFR state per thread and format.
#include "mathcheck/mpfr_reference.hpp"
#include "numerics/maths.hpp"

namespace sarvelo::mpfr_maths {
namespace {

mathcheck::MpfrFormat& single() {
  thread_local mathcheck::MpfrFormat f(true);
  return f;
}
mathcheck::MpfrFormat& wide() {
  thread_local mathcheck::MpfrFormat f(false);
  return f;
}

}  // namespace

float expf(float x) { return single().expf(x); }
float sinf(float x) { return single().sinf(x); }
float atan2f(float y, float x) { return single().atan2f(y, x); }
float powf(float x, float y) { return single().powf(x, y); }
double sin(double x) { return wide().sin(x); }
double log(double x) { return wide().log(x); }
double pow(double x, double y) { return wide().pow(x, y); }

}  // namespace sarvelo::mpfr_maths
