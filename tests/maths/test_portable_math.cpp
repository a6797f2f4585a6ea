// The portable maths against MPFR: for each function a sample of a million
// arguments (bit patterns and the generator's ranges), the hard cases, and
// every pair of special values. The exhaustive runs are tools/mathcheck's.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "box_table.hpp"
#include "mathcheck/hard_cases.hpp"
#include "mathcheck/mpfr_reference.hpp"
#include "mathcheck/samples.hpp"
#include "numerics/isa.hpp"
#include "numerics/portable_lanes.hpp"
#include "numerics/portable_math.hpp"

namespace {

using sarvelo::mathcheck::MpfrFormat;
using sarvelo::mathcheck::same_bits;
namespace pm = sarvelo::portable;
namespace mc = sarvelo::mathcheck;

// Samples drawn per function, on top of the special values and, for all but expf and sinf, the
// hard cases.
constexpr std::uint64_t kSamples = 1000000;
// Every sampled argument depends on this seed and an index alone, so a reported failure comes back
// on the next run and threads can split the indices without sharing a generator.
constexpr std::uint64_t kSeed = 20261224;

// One function under test. Its arguments are numbered from 0 to count() - 1, and check(m, i)
// rebuilds argument i by itself, so indices can be visited in any order and on any thread.
struct Case {
  const char* name;
  // Picks the MpfrFormat the worker builds: true for the float functions, false for the double
  // ones.
  bool single;
  // Checks argument i (below `count`); returns "" or a description.
  std::string (*check)(MpfrFormat&, std::uint64_t i);
  std::uint64_t (*count)();
};

// Uses %a because hexadecimal floats show the exact value; float arguments widen to double without
// loss. For a function of one argument, b is only a filler.
std::string mismatch(const char* f, double a, double b, double got, double want) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "%s(%a, %a) = %a, correctly rounded %a", f, a, b, got, want);
  return buf;
}

// Fifteen values and their negations, 30 in all. The negated half supplies -0, -infinity and the
// negative subnormal.
template <class T>
std::vector<T> specials() {
  using L = std::numeric_limits<T>;
  std::vector<T> v = {T(0),          T(1),          T(2),          T(0.5),        T(3),
                      T(2.5),        T(-1),         L::infinity(), L::quiet_NaN(), L::denorm_min(),
                      L::min(),      L::max(),      T(1e-3),       T(100),        T(0.75)};
  // The length is taken before the loop because push_back grows v; testing v.size() in the loop
  // would never end.
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  return v;
}

// The full square of specials(), 30 x 30 = 900 ordered pairs, with b varying fastest: index 31 is
// (1, 1).
template <class T>
std::vector<std::pair<T, T>> special_pairs() {
  std::vector<std::pair<T, T>> p;
  for (T a : specials<T>()) {
    for (T b : specials<T>()) p.push_back({a, b});
  }
  return p;
}

// Calls both implementations with the same two arguments and returns an empty string on agreement.
// Functions of one argument fit in by ignoring b.
template <class T, class Ours, class Ref>
std::string compare(const char* f, T a, T b, Ours ours, Ref ref) {
  const T got = ours(a, b), want = ref(a, b);
  return same_bits(got, want) ? std::string() : mismatch(f, a, b, got, want);
}

// Arguments: special pairs, then hard cases, then samples.
template <class Pairs>
std::uint64_t sized(const Pairs& hard, std::uint64_t specials) {
  // This sum has to match the three ranges that float_argument and double_argument walk through;
  // if it were smaller, the last samples would go untested.
  return specials + hard.size() + kSamples;
}

// A function-local static is built once, even when several threads arrive together, and is only
// read afterwards, so the workers share it without a lock.
const auto& float_specials() {
  static const auto s = special_pairs<float>();
  return s;
}
const auto& double_specials() {
  static const auto s = special_pairs<double>();
  return s;
}

// Maps an index to a pair by subtracting each range's size in turn: 0 to 899 are the special
// pairs, 900 is the first hard case, and what lies beyond the hard cases becomes a sample index
// starting at 0 again.
std::pair<float, float> float_argument(bool is_atan, std::uint64_t i) {
  const auto& s = float_specials();
  if (i < s.size()) return s[i];
  i -= s.size();
  const auto& h = is_atan ? mc::atan2f_hard_cases() : mc::powf_hard_cases();
  if (i < h.size()) return h[i];
  return mc::float_pair_sample(is_atan, i - h.size(), kSeed);
}

// The same walk for doubles. `which` is 0 for sin, 1 for log and 2 for pow, and it selects both
// the hard cases and the sampler; sin and log use only the first of the pair.
std::pair<double, double> double_argument(int which, std::uint64_t i) {
  const auto& s = double_specials();
  if (i < s.size()) return s[i];
  i -= s.size();
  const auto& h = which == 0 ? mc::sin_hard_cases() : which == 1 ? mc::log_hard_cases() : mc::pow_hard_cases();
  if (i < h.size()) return h[i];
  return mc::double_sample(which, i - h.size(), kSeed);
}

// Univariate float functions: the first argument of each pair, and every
// float near the generator's arguments (|x| up to 2^7 with a stride).
std::uint64_t unary_float_count() { return float_specials().size() + kSamples; }
// Has no hard-case range, which is why unary_float_count leaves it out too. The first 900 indices
// repeat each special value 30 times, as only the first of each pair is used.
float unary_float_argument(std::uint64_t i) {
  const auto& s = float_specials();
  if (i < s.size()) return s[i].first;
  i -= s.size();
  // Even indices take the upper 32 bits of the mixed value as a float's bit pattern, so
  // infinities, NaNs and subnormals can occur.
  if (i % 2 == 0) return mc::float_of(mc::mix(kSeed + i) >> 32);
  // Odd indices step through bit patterns below 0x43000000, which is 128.0f, so the magnitude
  // stays under 2^7. Bit 1 of i sets the sign: i = 1 gives pattern 2137, i = 3 gives 6411 with the
  // sign bit set. The product wraps once within the million samples.
  return std::bit_cast<float>(static_cast<std::uint32_t>((i * 2137) % 0x43000000u) | ((i & 2) ? 0x80000000u : 0u));
}

// The outer lambdas capture nothing, so they convert to the plain function pointers of Case. In
// each row the pm call is the one under test and the call on m is the reference.
const Case kCases[] = {
    {"expf", true,
     [](MpfrFormat& m, std::uint64_t i) {
       const float x = unary_float_argument(i);
       return compare<float>("expf", x, 0.0f, [](float a, float) { return pm::expf(a); },
                             [&](float a, float) { return m.expf(a); });
     },
     unary_float_count},
    {"sinf", true,
     [](MpfrFormat& m, std::uint64_t i) {
       const float x = unary_float_argument(i);
       return compare<float>("sinf", x, 0.0f, [](float a, float) { return pm::sinf(a); },
                             [&](float a, float) { return m.sinf(a); });
     },
     unary_float_count},
    {"atan2f", true,
     [](MpfrFormat& m, std::uint64_t i) {
       const auto [a, b] = float_argument(true, i);
       return compare<float>("atan2f", a, b, [](float y, float x) { return pm::atan2f(y, x); },
                             [&](float y, float x) { return m.atan2f(y, x); });
     },
     [] { return sized(mc::atan2f_hard_cases(), float_specials().size()); }},
    {"powf", true,
     [](MpfrFormat& m, std::uint64_t i) {
       const auto [a, b] = float_argument(false, i);
       return compare<float>("powf", a, b, [](float x, float y) { return pm::powf(x, y); },
                             [&](float x, float y) { return m.powf(x, y); });
     },
     [] { return sized(mc::powf_hard_cases(), float_specials().size()); }},
    {"sin", false,
     [](MpfrFormat& m, std::uint64_t i) {
       const auto [a, b] = double_argument(0, i);
       return compare<double>("sin", a, b, [](double x, double) { return pm::sin(x); },
                              [&](double x, double) { return m.sin(x); });
     },
     [] { return sized(mc::sin_hard_cases(), double_specials().size()); }},
    {"log", false,
     [](MpfrFormat& m, std::uint64_t i) {
       const auto [a, b] = double_argument(1, i);
       return compare<double>("log", a, b, [](double x, double) { return pm::log(x); },
                              [&](double x, double) { return m.log(x); });
     },
     [] { return sized(mc::log_hard_cases(), double_specials().size()); }},
    {"pow", false,
     [](MpfrFormat& m, std::uint64_t i) {
       const auto [a, b] = double_argument(2, i);
       return compare<double>("pow", a, b, [](double x, double y) { return pm::pow(x, y); },
                              [&](double x, double y) { return m.pow(x, y); });
     },
     [] { return sized(mc::pow_hard_cases(), double_specials().size()); }},
};

class PortableMath : public ::testing::TestWithParam<Case> {};

TEST_P(PortableMath, MatchesMpfrOnSamplesHardCasesAndSpecialValues) {
  const Case& c = GetParam();
  const std::uint64_t n = c.count();
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
  // thread.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::vector<std::string>> failures(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Each worker has its own MpfrFormat, so no MPFR state is shared.
      MpfrFormat m(c.single);
      // Threads interleave the indices: with four, thread 1 checks 1, 5, 9 and so on. Each index
      // is checked exactly once, and the costs of the different ranges spread evenly.
      for (std::uint64_t i = t; i < n; i += threads) {
        std::string f = c.check(m, i);
        // Thread t writes only to failures[t], so no lock is needed. Keeping five per thread
        // limits a broken function to 20 messages.
        if (!f.empty() && failures[t].size() < 5) failures[t].push_back(std::move(f));
      }
    });
  }
  // The joins must come before the lists are read, since the workers write to them until they
  // finish.
  for (auto& th : pool) th.join();
  for (const auto& list : failures) {
    for (const auto& f : list) ADD_FAILURE() << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Functions, PortableMath, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// pow_lanes is the vector form of pow: the same bits on every kind of base,
// with either kernel, for the generator's exponents and a few others.
TEST(PortableMathLanes, PowLanesGivesPowBits) {
  // The expected values come from the scalar pow, which the suite above compares with MPFR, so
  // this test needs no reference of its own.
  std::vector<double> x;
  for (std::uint64_t i = 0; i < 200003; ++i) x.push_back(mc::double_sample(2, i, kSeed).first);
  for (double s : specials<double>()) x.push_back(s);
  for (const auto& h : mc::pow_hard_cases()) x.push_back(h.first);
  std::vector<double> out(x.size());
  for (double y : {-2.8333332538604736, -1.5, 0.5, 2.0, 3.0, -1e-300, 1e30, 0.0}) {
    for (sarvelo::Isa isa : sarvelo::available_isas()) {
      // The override must be a named object: an unnamed temporary would be destroyed at the end of
      // this statement, before pow_lanes runs.
      const sarvelo::IsaOverride use(isa);
      pm::pow_lanes(x.data(), y, out.data(), x.size());
      for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_TRUE(same_bits(out[i], pm::pow(x[i], y))) << "pow_lanes(" << x[i] << ", " << y << ")";
      }
    }
  }
}

// Same scheme as the pow test, without the loop over exponents.
TEST(PortableMathLanes, LogLanesGivesLogBits) {
  std::vector<double> x;
  for (std::uint64_t i = 0; i < 200003; ++i) x.push_back(mc::double_sample(1, i, kSeed).first);
  for (double s : specials<double>()) x.push_back(s);
  for (const auto& h : mc::log_hard_cases()) x.push_back(h.first);
  std::vector<double> out(x.size());
  for (sarvelo::Isa isa : sarvelo::available_isas()) {
    const sarvelo::IsaOverride use(isa);
    pm::log_lanes(x.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_TRUE(same_bits(out[i], pm::log(x[i]))) << "log_lanes(" << x[i] << ")";
    }
  }
}

}  // namespace

namespace {

using sarvelo::maths_test::BoxCase;

class PortableBoxes : public ::testing::TestWithParam<BoxCase> {};

// With the portable maths the fast pipeline on any thread count, a series
// and the reference code give the same box, as with the platform's.
TEST_P(PortableBoxes, FastPathsSeriesAndReferenceAgree) {
  const sarvelo::SimulationParameters& p = GetParam().parameters;
  const std::size_t n = sarvelo::field_size(p);
  std::vector<float> reference(n), fast(n), wide(n), series_box(n);
  // The reference box is the common yardstick: the three others are each compared with it, so they
  // also agree with one another.
  sarvelo::simulate_reference(p, reference, {}, sarvelo::Maths::portable);
  sarvelo::SimulationOptions options;
  options.maths = sarvelo::Maths::portable;
  sarvelo::simulate(p, fast, options);
  // Only the thread count changes; the portable maths set above stays in force.
  options.threads = 4;
  sarvelo::simulate(p, wide, options);
  sarvelo::SeriesOptions series_options;
  series_options.maths = sarvelo::Maths::portable;
  series_options.cache_amplitudes = true;
  sarvelo::BoxSeries series(p, series_options);
  // The seed is handed over separately here, so it must be p.seed for the series to produce the
  // same box.
  series.generate(p.seed, series_box);
  EXPECT_EQ(sarvelo::maths_test::digest(fast), sarvelo::maths_test::digest(reference));
  EXPECT_EQ(sarvelo::maths_test::digest(wide), sarvelo::maths_test::digest(reference));
  EXPECT_EQ(sarvelo::maths_test::digest(series_box), sarvelo::maths_test::digest(reference));
}

INSTANTIATE_TEST_SUITE_P(Table, PortableBoxes, ::testing::ValuesIn(sarvelo::maths_test::kBoxCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

namespace detail = sarvelo::portable::detail;

// The accurate path on its own, on arguments its callers would send it
// (finite, not special): the fast paths reach it too rarely for the samples
// above to exercise it.
TEST(PortableMathAccuratePath, MatchesMpfrOnItsOwn) {
  MpfrFormat single(true), wide(false);
  int failures = 0;
  // Counts every mismatch but reports only the first ten. The messages carry 0 for both results,
  // so only the arguments in them are meaningful.
  auto check = [&](bool same, const std::string& what) {
    if (!same && ++failures <= 10) ADD_FAILURE() << what;
  };
  for (std::uint64_t i = 0; i < 20000; ++i) {
    auto [y, x] = mc::float_pair_sample(true, i, kSeed);
    if (std::isfinite(x) && std::isfinite(y) && x != 0.0f && y != 0.0f) {
      check(same_bits(detail::accurate_atan2f(y, x), single.atan2f(y, x)), mismatch("atan2f", y, x, 0, 0));
    }
    const float f = mc::float_of(mc::mix(kSeed + 7 * i) >> 32);
    if (std::isfinite(f)) {
      // The float result overflows above about 88.7 and rounds to zero below about -103.97, so a
      // bound of 104 keeps both edges in the test.
      if (std::fabs(f) < 104.0f) check(same_bits(detail::accurate_expf(f), single.expf(f)), mismatch("expf", f, 0, 0, 0));
      check(same_bits(detail::accurate_sinf(f), single.sinf(f)), mismatch("sinf", f, 0, 0, 0));
    }
    auto [px, py] = mc::float_pair_sample(false, i, kSeed);
    px = std::fabs(px);
    // The base was made positive and 1 is excluded, leaving a finite non-zero logarithm. The bound
    // on y log x admits overflowing and subnormal results, but stops short of those that round to
    // zero.
    if (std::isfinite(px) && std::isfinite(py) && px != 0.0f && px != 1.0f && py != 0.0f &&
        std::fabs(py * pm::log(px)) < 100.0) {
      check(same_bits(detail::accurate_powf(px, py), single.powf(px, py)), mismatch("powf", px, py, 0, 0));
    }
    const double d = mc::double_sample(0, i, kSeed).first;
    // Below 2^-26 the term x^3/6 is less than half a unit in the last place, so sin x simply
    // rounds to x.
    if (std::isfinite(d) && std::fabs(d) >= 0x1p-26) {
      check(same_bits(detail::accurate_sin(d), wide.sin(d)), mismatch("sin", d, 0, 0, 0));
    }
    const double l = std::fabs(mc::double_sample(1, i, kSeed).first);
    if (std::isfinite(l) && l != 0.0 && l != 1.0) {
      check(same_bits(detail::accurate_log(l), wide.log(l)), mismatch("log", l, 0, 0, 0));
    }
    auto [bx, by] = mc::double_sample(2, i, kSeed);
    bx = std::fabs(bx);
    // Doubles overflow near e^709.8 and vanish near e^-745.1, so the bound of 1000 includes
    // results past both ends.
    if (std::isfinite(bx) && std::isfinite(by) && bx != 0.0 && bx != 1.0 && by != 0.0 &&
        std::fabs(by * pm::log(bx)) < 1000.0) {
      check(same_bits(detail::accurate_pow(bx, by), wide.pow(bx, by)), mismatch("pow", bx, by, 0, 0));
    }
  }
}

}  // namespace
