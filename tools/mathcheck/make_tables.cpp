// Writes the constant tables of the portable maths, each value correctly
// rounded from a 4000-bit MPFR value, one generated file per function that
// owns them. Run by hand after a table changes, for each GROUP of
// expf log atan2f sin reduce:
//   sarvelo_make_tables GROUP > src/numerics/portable_GROUP_tables.cpp
#include <mpfr.h>

#include "numerics/portable_accurate.hpp"
#include "numerics/portable_atan2f.hpp"
#include "numerics/portable_expf.hpp"
#include "numerics/portable_log.hpp"
#include "numerics/portable_reduce.hpp"
#include "numerics/portable_sin.hpp"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using namespace sarvelo::portable::detail;

constexpr mpfr_prec_t kPrec = 4000;

struct Big {
  mpfr_t v;
  Big() { mpfr_init2(v, kPrec); }
  ~Big() { mpfr_clear(v); }
};

void print_double(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, 8);
  std::printf("std::bit_cast<double>(0x%016" PRIx64 "ull) /* %.17g */", b, d);
}

// hi = RN(v), lo = RN(v - hi).
void print_dd(const mpfr_t v) {
  Big r;
  const double hi = mpfr_get_d(v, MPFR_RNDN);
  mpfr_sub_d(r.v, v, hi, MPFR_RNDN);
  const double lo = mpfr_get_d(r.v, MPFR_RNDN);
  std::printf("{");
  print_double(hi);
  std::printf(", ");
  print_double(lo);
  std::printf("}");
}

// v rounded to `bits` significant bits (nearest).
double round_bits(const mpfr_t v, int bits) {
  mpfr_t r;
  mpfr_init2(r, bits);
  mpfr_set(r, v, MPFR_RNDN);
  const double d = mpfr_get_d(r, MPFR_RNDN);
  mpfr_clear(r);
  return d;
}

// floor(v * 2^shift) mod 2^64 for limb output.
std::uint64_t limb(const mpfr_t v, long shift) {
  Big t;
  mpfr_mul_2si(t.v, v, shift, MPFR_RNDN);
  mpfr_floor(t.v, t.v);
  Big q;
  mpfr_div_2ui(q.v, t.v, 64, MPFR_RNDN);
  mpfr_floor(q.v, q.v);
  mpfr_mul_2ui(q.v, q.v, 64, MPFR_RNDN);
  mpfr_sub(t.v, t.v, q.v, MPFR_RNDN);
  return static_cast<std::uint64_t>(mpfr_get_ui(t.v, MPFR_RNDN));  // unsigned long is 64 bits here
}

void print_limbs(const char* name, const mpfr_t v, int count, int integer_limbs) {
  std::printf("const std::uint64_t %s[%d] = {\n", name, count);
  for (int i = 0; i < count; ++i) {
    std::printf("    0x%016" PRIx64 "ull,%s", limb(v, 64L * (i + 1 - integer_limbs)),
                i % 3 == 2 ? "\n" : "");
  }
  std::printf("};\n\n");
}

struct Constants {
  Big pi, ln2, pio2, twoopi;
  Constants() {
    mpfr_const_pi(pi.v, MPFR_RNDN);
    mpfr_const_log2(ln2.v, MPFR_RNDN);
    mpfr_div_2ui(pio2.v, pi.v, 1, MPFR_RNDN);
    mpfr_ui_div(twoopi.v, 2, pi.v, MPFR_RNDN);
  }
};

// ln 2 and pi/2 split for Cody-Waite reduction: each part but the last has
// few enough bits that a multiple by a reduction count is exact.
void print_split(const char* name, const mpfr_t value, int parts, int bits) {
  Big rest;
  mpfr_set(rest.v, value, MPFR_RNDN);
  std::printf("const double %s[%d] = {", name, parts);
  for (int p = 0; p < parts; ++p) {
    const double d = round_bits(rest.v, p + 1 < parts ? bits : 53);
    mpfr_sub_d(rest.v, rest.v, d, MPFR_RNDN);
    std::printf("\n    ");
    print_double(d);
    std::printf(",");
  }
  std::printf("};\n\n");
}

// 2^(j/128), ln2/128 in parts, 128/ln2 and ln 2 in fixed point.
void exp_tables(const Constants& k) {
  Big t;
  std::printf("const DoubleDouble kExp2Table[128] = {\n");
  for (int j = 0; j < 128; ++j) {
    mpfr_set_si(t.v, j, MPFR_RNDN);
    mpfr_div_ui(t.v, t.v, 128, MPFR_RNDN);
    mpfr_exp2(t.v, t.v, MPFR_RNDN);
    std::printf("    ");
    print_dd(t.v);
    std::printf(",\n");
  }
  std::printf("};\n\n");
  mpfr_div_ui(t.v, k.ln2.v, 128, MPFR_RNDN);
  print_split("kLn2Over128Split", t.v, 3, 35);
  std::printf("const double kInvLn2Times128 = ");
  mpfr_ui_div(t.v, 128, k.ln2.v, MPFR_RNDN);
  print_double(mpfr_get_d(t.v, MPFR_RNDN));
  std::printf(";\n\n");
  print_limbs("kLn2Fixed", k.ln2.v, kFixedConstLimbs, 1);
}

// Logarithm table over m in [1, 2) by the top 8 mantissa bits: c is 1/m at
// the interval's centre to 12 bits (exactly 1 and 1/2 at the two ends, so
// that arguments next to 1 see no cancellation), s = 1 where m*c is taken
// as (m/2)*(2c) with the exponent raised, and -log(c * 2^s) as a pair; ln 2
// in parts.
void log_tables(const Constants& k) {
  Big t;
  std::printf("const LogEntry kLogTable[256] = {\n");
  for (int i = 0; i < 256; ++i) {
    const int shift = (i >= 107) ? 1 : 0;
    double c;
    if (i == 0) {
      c = 1.0;
    } else if (i == 255) {
      c = 0.5;
    } else {
      mpfr_set_d(t.v, 1.0 + (i + 0.5) / 256.0, MPFR_RNDN);
      mpfr_ui_div(t.v, 1, t.v, MPFR_RNDN);
      c = round_bits(t.v, 12);
    }
    mpfr_set_d(t.v, c, MPFR_RNDN);
    mpfr_mul_2si(t.v, t.v, shift, MPFR_RNDN);
    mpfr_log(t.v, t.v, MPFR_RNDN);
    mpfr_neg(t.v, t.v, MPFR_RNDN);
    std::printf("    {");
    print_double(c);
    std::printf(", %d, ", shift);
    print_dd(t.v);
    std::printf("},\n");
  }
  std::printf("};\n\n");
  print_split("kLn2Split", k.ln2.v, 2, 42);
}

// atan(i/64), pi as a pair, and the correctly rounded floats of the
// multiples of pi atan2f returns exactly.
void atan2f_tables(const Constants& k) {
  Big t;
  std::printf("const DoubleDouble kAtanTable[65] = {\n");
  for (int i = 0; i <= 64; ++i) {
    mpfr_set_si(t.v, i, MPFR_RNDN);
    mpfr_div_ui(t.v, t.v, 64, MPFR_RNDN);
    mpfr_atan(t.v, t.v, MPFR_RNDN);
    std::printf("    ");
    print_dd(t.v);
    std::printf(",\n");
  }
  std::printf("};\n\n");
  std::printf("const DoubleDouble kPi = ");
  print_dd(k.pi.v);
  std::printf(";\n\n");
  auto print_float = [&](const char* name, int num, int den) {
    mpfr_mul_si(t.v, k.pi.v, num, MPFR_RNDN);
    mpfr_div_si(t.v, t.v, den, MPFR_RNDN);
    const float f = mpfr_get_flt(t.v, MPFR_RNDN);
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    std::printf("const float %s = std::bit_cast<float>(0x%08xu); /* %.9g */\n", name, b, f);
  };
  print_float("kPiFloat", 1, 1);
  print_float("kPiOver2Float", 1, 2);
  print_float("kPiOver4Float", 1, 4);
  print_float("kThreePiOver4Float", 3, 4);
  std::printf("\n");
}

// 1/n! for n = 0..27.
void sin_tables(const Constants&) {
  Big t;
  std::printf("const DoubleDouble kInverseFactorial[28] = {\n");
  for (int n = 0; n < 28; ++n) {
    mpfr_fac_ui(t.v, n, MPFR_RNDN);
    mpfr_ui_div(t.v, 1, t.v, MPFR_RNDN);
    std::printf("    ");
    print_dd(t.v);
    std::printf(",\n");
  }
  std::printf("};\n\n");
}

// pi/2 in parts, as a pair and in fixed point; 2/pi and its bits after the
// binary point, 64 per limb.
void reduce_tables(const Constants& k) {
  print_split("kPiOver2Split", k.pio2.v, 4, 33);
  std::printf("const DoubleDouble kPiOver2 = ");
  print_dd(k.pio2.v);
  std::printf(";\nconst double kTwoOverPi = ");
  print_double(mpfr_get_d(k.twoopi.v, MPFR_RNDN));
  std::printf(";\n\n");
  print_limbs("kPiOver2Fixed", k.pio2.v, kFixedConstLimbs, 1);
  print_limbs("kTwoOverPiBits", k.twoopi.v, kTwoOverPiLimbs, 0);
}

struct Group {
  std::string_view name;
  const char* includes;  // beyond the function's own header
  void (*write)(const Constants&);
};

constexpr Group kGroups[] = {
    {"expf", "#include \"numerics/portable_accurate.hpp\"\n", exp_tables},
    {"log", "", log_tables},
    {"atan2f", "", atan2f_tables},
    {"sin", "", sin_tables},
    {"reduce", "#include \"numerics/portable_accurate.hpp\"\n", reduce_tables},
};

}  // namespace

int main(int argc, char** argv) {
  const Group* group = nullptr;
  for (const Group& g : kGroups)
    if (argc == 2 && g.name == argv[1]) group = &g;
  if (group == nullptr) {
    std::fprintf(stderr, "usage: sarvelo_make_tables expf|log|atan2f|sin|reduce\n");
    return 2;
  }
  const Constants k;
  std::printf(
      "// Generated by tools/mathcheck/make_tables.cpp (sarvelo_make_tables %s) from\n"
      "// 4000-bit MPFR values; do not edit. Each double is the nearest to its\n"
      "// value; a pair {hi, lo} has hi = RN(v) and lo = RN(v - hi).\n"
      "#include \"numerics/portable_%s.hpp\"\n\n#include <bit>\n#include <cstdint>\n\n%s%s"
      "namespace sarvelo::portable::detail {\n\n",
      argv[1], argv[1], group->includes, *group->includes ? "\n" : "");
  group->write(k);
  std::printf("}  // namespace sarvelo::portable::detail\n");
}
