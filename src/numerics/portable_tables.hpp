// Constant tables of the portable maths (generated, see portable_tables.cpp).
#pragma once

#include <cstdint>

namespace sarvelo::portable::detail {

// An unevaluated sum hi + lo with |lo| <= ulp(hi) / 2.
struct DoubleDouble {
  double hi, lo;
};

struct LogEntry {
  double c;       // about 1/m at the interval's centre, 12 bits
  int shift;      // 1: the exponent is raised and m*c is about 1 for m/2
  DoubleDouble minus_log;  // -log(c * 2^shift)
};

// Limbs of the fixed-point constants of the multiple-precision path (one
// integer limb, then fraction), and of 2/pi's bits.
inline constexpr int kFixedConstLimbs = 18;
inline constexpr int kTwoOverPiLimbs = 40;

extern const DoubleDouble kExp2Table[128];  // 2^(j/128)
extern const LogEntry kLogTable[256];       // by the top 8 bits of m in [1, 2)
extern const DoubleDouble kAtanTable[65];   // atan(i/64)
extern const DoubleDouble kInverseFactorial[28];
extern const double kLn2Over128Split[3];  // 35, 35, 53 bits
extern const double kLn2Split[2];         // 42, 53 bits
extern const double kPiOver2Split[4];     // 33, 33, 33, 53 bits
extern const DoubleDouble kPiOver2;
extern const DoubleDouble kPi;
extern const double kTwoOverPi;
extern const double kInvLn2Times128;
extern const float kPiFloat;
extern const float kPiOver2Float;
extern const float kPiOver4Float;
extern const float kThreePiOver4Float;
extern const std::uint64_t kLn2Fixed[kFixedConstLimbs];
extern const std::uint64_t kPiOver2Fixed[kFixedConstLimbs];
extern const std::uint64_t kTwoOverPiBits[kTwoOverPiLimbs];

}  // namespace sarvelo::portable::detail
