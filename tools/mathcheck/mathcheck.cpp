// mathcheck: compares the portable maths with MPFR's correctly rounded
// results. Univariate float functions (and the generator's one-argument
// uses of powf and of pow and log on widened floats) over all 2^32 floats;
// the others over random arguments (uniform bit patterns and the ranges the
// generator uses) plus hard cases. Multithreaded; not part of ./test.sh.
//
//   sarvelo_mathcheck [--threads N] [--count N] [--seed S] [--floats LO HI] CHECK...
//     --floats LO HI  the exhaustive checks take the floats of bit patterns
//                     LO to HI (hexadecimal) only, e.g. 3f800000 44fff000
//   CHECK: expf sinf powf_23 powf_16 log_f pow_f15 pow_f176 (exhaustive),
//          lanes_log_f lanes_pow_f176 (the same through log_lanes and
//          pow_lanes, one argument a call),
//          atan2f powf sin log pow lanes_pow (random), all_exhaustive, all_random,
//          first_tiers (how often the first tiers of pow and log leave the
//          rounding undecided, over --count arguments of the generator's kinds)
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mathcheck/hard_cases.hpp"
#include "mathcheck/mpfr_reference.hpp"
#include "mathcheck/samples.hpp"
#include "numerics/portable_lanes.hpp"
#include "numerics/portable_math.hpp"

namespace {

using sarvelo::mathcheck::MpfrFormat;
using sarvelo::mathcheck::same_bits;
using sarvelo::mathcheck::double_sample;
using sarvelo::mathcheck::float_of;
using sarvelo::mathcheck::float_pair_sample;
namespace pm = sarvelo::portable;

// Tally shared by the worker threads of one run(). Workers count locally and merge here once, when
// no chunks are left, so the lock stays out of the inner loop.
struct Report {
  std::mutex lock;
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
  std::vector<std::string> examples;

  // Takes one worker's totals. The examples stop at ten over all workers, and which ten survive
  // depends on the order the threads finish in; the mismatch count stays complete.
  void add(std::uint64_t n, std::uint64_t bad, std::vector<std::string>& ex) {
    std::lock_guard<std::mutex> g(lock);
    checked += n;
    mismatches += bad;
    for (auto& e : ex) {
      if (examples.size() < 10) examples.push_back(e);
    }
  }
};

using Body = std::function<bool(MpfrFormat&, std::uint64_t, std::string&)>;

// Calls body(i) once for each i below count, spread over the threads, and prints one result line.
// The body runs concurrently in several threads and in no fixed order, so its result must depend
// on i alone and it may not change shared state.
void run(const char* name, bool single, std::uint64_t count, int threads, const Body& body) {
  Report report;
  // Index of the next chunk to hand out; fetch_add gives each worker a range of its own. With
  // count 100000 the chunks are 0 to 65535 and 65536 to 99999, and a worker that then draws 131072
  // stops.
  std::atomic<std::uint64_t> next{0};
  constexpr std::uint64_t kChunk = 1u << 16;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // Built inside the thread, so each worker computes its references with its own object.
      MpfrFormat f(single);
      std::uint64_t done = 0, bad = 0;
      std::vector<std::string> ex;
      std::string msg;
      for (;;) {
        const std::uint64_t begin = next.fetch_add(kChunk);
        if (begin >= count) break;
        const std::uint64_t end = begin + kChunk < count ? begin + kChunk : count;
        for (std::uint64_t i = begin; i < end; ++i) {
          // msg is read only after a false result and is reused between calls, so a body must set
          // it before returning false.
          if (!body(f, i, msg)) {
            ++bad;
            if (ex.size() < 10) ex.push_back(msg);
          }
        }
        done += end - begin;
      }
      report.add(done, bad, ex);
    });
  }
  // The workers hold references to this function's locals, so they must end before it returns.
  // After the joins the report can also be read without its lock.
  for (auto& th : pool) th.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-10s %12llu checked %8llu mismatches %10.1f s\n", name,
              static_cast<unsigned long long>(report.checked),
              static_cast<unsigned long long>(report.mismatches), seconds);
  for (auto& e : report.examples) std::printf("    %s\n", e.c_str());
  // Shows each result as soon as its check ends, even when the output goes to a file or a pipe,
  // since a check can run for long.
  std::fflush(stdout);
}

// Hexadecimal floats (%a) show every bit, so results that differ only in the last place still
// print differently; floats widen to double without change. One-argument checks pass b = 0.0, so a
// line for expf at 1 starts "expf(0x1p+0, 0x0p+0)".
std::string describe(const char* f, double a, double b, double got, double want) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s(%a, %a) = %a, MPFR %a", f, a, b, got, want);
  return buf;
}



// Makes the body for a float function: index i stands for the bit pattern first + i, so with first
// = 3f800000 index 0 is 1.0f. The captures are copies because the body outlives this call; f is
// copied as a pointer only and must point to lasting text, such as a literal.
template <class Ours, class Ref>
Body exhaustive_float(std::uint64_t first, const char* f, Ours ours, Ref ref) {
  return [=](MpfrFormat& m, std::uint64_t i, std::string& msg) {
    const float x = float_of(first + i);
    const float got = ours(x), want = ref(m, x);
    if (same_bits(got, want)) return true;
    msg = describe(f, x, 0.0, got, want);
    return false;
  };
}

// As exhaustive_float, but the float is widened exactly to double, and function, reference and
// comparison all work in double. A result that is right only to float precision therefore counts
// as a mismatch.
template <class Ours, class Ref>
Body exhaustive_widened(std::uint64_t first, const char* f, Ours ours, Ref ref) {
  return [=](MpfrFormat& m, std::uint64_t i, std::string& msg) {
    const double x = static_cast<double>(float_of(first + i));
    const double got = ours(x), want = ref(m, x);
    if (same_bits(got, want)) return true;
    msg = describe(f, x, 0.0, got, want);
    return false;
  };
}

struct Options {
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  std::uint64_t count = 1000000000ull;
  std::uint64_t seed = 1;
  // Both ends are included, so the defaults cover all 2^32 bit patterns.
  std::uint64_t first = 0, last = 0xffffffffull;
  std::vector<std::string> checks;
};

// Only collects; nothing runs until the whole line is read, so an option also applies to checks
// named before it. An option without enough values after it falls through to the last branch and
// is later reported by main as an unknown check.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      o.threads = std::atoi(argv[++i]);
    } else if (a == "--count" && i + 1 < argc) {
      o.count = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--seed" && i + 1 < argc) {
      o.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--floats" && i + 2 < argc) {
      o.first = std::strtoull(argv[++i], nullptr, 16);
      o.last = std::strtoull(argv[++i], nullptr, 16);
    } else if (a == "all_exhaustive") {
      // The group becomes its single names here, so a new exhaustive check has to be added to this
      // list as well as to run_exhaustive.
      for (const char* c : {"expf", "sinf", "powf_23", "powf_16", "log_f", "pow_f15", "pow_f176",
                            "lanes_log_f", "lanes_pow_f176"})
        o.checks.emplace_back(c);
    } else if (a == "all_random") {
      for (const char* c : {"atan2f", "powf", "sin", "log", "pow", "lanes_pow"}) o.checks.emplace_back(c);
    } else {
      o.checks.push_back(a);
    }
  }
  return o;
}

// kTwoThirds carries its minus sign: powf_23 checks x to the power -0.6666667f.
constexpr float kTwoThirds = -0.6666667f, kSixth = 0.16666667f;
// The float nearest -17/6, written as a double; it lies about 8e-8 from the true fraction.
// References must use this same constant, not -17.0/6.0, or nearly every result would differ.
constexpr double kDensity = -2.8333332538604736;

// The exhaustive check c over `all` floats from o.first; false if c is none.
bool run_exhaustive(const std::string& c, const Options& o, std::uint64_t all) {
  if (c == "expf") {
    run("expf", true, all, o.threads, exhaustive_float(o.first, "expf", [](float x) { return pm::expf(x); },
                                                     [](MpfrFormat& m, float x) { return m.expf(x); }));
  } else if (c == "sinf") {
    run("sinf", true, all, o.threads, exhaustive_float(o.first, "sinf", [](float x) { return pm::sinf(x); },
                                                     [](MpfrFormat& m, float x) { return m.sinf(x); }));
  } else if (c == "powf_23") {
    run("powf_23", true, all, o.threads,
        exhaustive_float(o.first, "powf(x,-0.6666667f)", [](float x) { return pm::powf(x, kTwoThirds); },
                         [](MpfrFormat& m, float x) { return m.powf(x, kTwoThirds); }));
  } else if (c == "powf_16") {
    run("powf_16", true, all, o.threads,
        exhaustive_float(o.first, "powf(x,0.16666667f)", [](float x) { return pm::powf(x, kSixth); },
                         [](MpfrFormat& m, float x) { return m.powf(x, kSixth); }));
  } else if (c == "log_f") {
    run("log_f", false, all, o.threads,
        exhaustive_widened(o.first, "log", [](double x) { return pm::log(x); },
                           [](MpfrFormat& m, double x) { return m.log(x); }));
  } else if (c == "pow_f15") {
    run("pow_f15", false, all, o.threads,
        exhaustive_widened(o.first, "pow(x,-1.5)", [](double x) { return pm::pow(x, -1.5); },
                           [](MpfrFormat& m, double x) { return m.pow(x, -1.5); }));
  } else if (c == "pow_f176") {
    run("pow_f176", false, all, o.threads,
        exhaustive_widened(o.first, "pow(x,-17/6)", [](double x) { return pm::pow(x, kDensity); },
                           [](MpfrFormat& m, double x) { return m.pow(x, kDensity); }));
  } else if (c == "lanes_log_f") {
    // The wrapper turns the array call into a plain function of x. The reference is the one log_f
    // uses, so an argument that passes both checks has the same result from log_lanes and log.
    run("lanes_log_f", false, all, o.threads,
        exhaustive_widened(o.first, "log_lanes", [](double x) { double r; pm::log_lanes(&x, &r, 1); return r; },
                           [](MpfrFormat& m, double x) { return m.log(x); }));
  } else if (c == "lanes_pow_f176") {
    run("lanes_pow_f176", false, all, o.threads,
        exhaustive_widened(o.first, "pow_lanes(x,-17/6)",
                           [](double x) { double r; pm::pow_lanes(&x, kDensity, &r, 1); return r; },
                           [](MpfrFormat& m, double x) { return m.pow(x, kDensity); }));
  } else {
    return false;
  }
  return true;
}

// The random check c; false if c is none.
bool run_random(const std::string& c, const Options& o) {
if (c == "lanes_pow") {
    // Indices below n_hard take the hard cases, the rest the random samples. With 30 hard cases
    // and --count 1000, 1030 arguments are checked and the sample indices run from 30 to 1029, so
    // adding a hard case shifts the samples drawn.
    const auto& hard = sarvelo::mathcheck::pow_hard_cases();
    const std::uint64_t n_hard = hard.size();
    run("lanes_pow", false, o.count + n_hard, o.threads,
        [=, seed = o.seed, &hard](MpfrFormat& m, std::uint64_t i, std::string& msg) {
          // Sample kind 2 is the one the pow check uses, with the same hard cases, so for one seed
          // and count both checks see the same arguments.
          const auto [a, b] = i < n_hard ? hard[i] : double_sample(2, i, seed);
          double got;
          pm::pow_lanes(&a, b, &got, 1);
          const double want = m.pow(a, b);
          if (same_bits(got, want)) return true;
          msg = describe("pow_lanes", a, b, got, want);
          return false;
        });
  } else if (c == "atan2f" || c == "powf") {
    const bool is_atan = c == "atan2f";
    const auto& hard = is_atan ? sarvelo::mathcheck::atan2f_hard_cases() : sarvelo::mathcheck::powf_hard_cases();
    const std::uint64_t n_hard = hard.size();
    run(c.c_str(), true, o.count + n_hard, o.threads,
        [=, seed = o.seed, &hard](MpfrFormat& m, std::uint64_t i, std::string& msg) {
          const auto [a, b] = i < n_hard ? hard[i] : float_pair_sample(is_atan, i, seed);
          const float got = is_atan ? pm::atan2f(a, b) : pm::powf(a, b);
          const float want = is_atan ? m.atan2f(a, b) : m.powf(a, b);
          if (same_bits(got, want)) return true;
          msg = describe(is_atan ? "atan2f" : "powf", a, b, got, want);
          return false;
        });
  } else if (c == "sin" || c == "log" || c == "pow") {
    // Also the kind passed to double_sample, so these numbers must stay in step with it.
    const int which = c == "sin" ? 0 : c == "log" ? 1 : 2;
    const auto& hard = which == 0   ? sarvelo::mathcheck::sin_hard_cases()
                       : which == 1 ? sarvelo::mathcheck::log_hard_cases()
                                    : sarvelo::mathcheck::pow_hard_cases();
    const std::uint64_t n_hard = hard.size();
    run(c.c_str(), false, o.count + n_hard, o.threads,
        [=, seed = o.seed, &hard](MpfrFormat& m, std::uint64_t i, std::string& msg) {
          // sin and log use only a, but b is still printed in their mismatch lines.
          const auto [a, b] = i < n_hard ? hard[i] : double_sample(which, i, seed);
          double got, want;
          if (which == 0) {
            got = pm::sin(a);
            want = m.sin(a);
          } else if (which == 1) {
            got = pm::log(a);
            want = m.log(a);
          } else {
            got = pm::pow(a, b);
            want = m.pow(a, b);
          }
          if (same_bits(got, want)) return true;
          msg = describe(c.c_str(), a, b, got, want);
          return false;
        });
  } else {
    return false;
  }
  return true;
}

// The share of the roundings that the first tiers of pow (pow_fast) and log
// (log_fast) leave to the later ones, by argument kind.
void run_first_tiers(const Options& o) {
  using namespace sarvelo::portable::detail;
  // The generator below maps a zero state to zero for ever; adding 1 gives seed 0 a usable start.
  std::uint64_t state = o.seed * 0x9e3779b97f4a7c15ull + 1;
  auto uniform = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The top 53 bits fit a double exactly, so the result is a multiple of 2^-53 from 0 up to, but
    // not including, 1.
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  auto report = [&](const char* what, std::uint64_t undecided) {
    std::printf("%s: %llu undecided of %llu, one in %.0f\n", what,
                static_cast<unsigned long long>(undecided), static_cast<unsigned long long>(o.count),
                undecided ? static_cast<double>(o.count) / static_cast<double>(undecided) : 0.0);
  };
  for (const double y : {kDensity, -1.5}) {
    std::uint64_t undecided = 0;
    for (std::uint64_t i = 0; i < o.count; ++i) {
      double out;
      // Adds 1 when pow_fast returns false; out is not looked at. The exponent runs from -4 to 4,
      // so a draw of 0.5 gives x = 1. std::pow only picks the argument, so its own rounding does
      // not matter.
      undecided += !pow_fast(std::pow(10.0, -4.0 + 8.0 * uniform()), y, out);
    }
    report(y == kDensity ? "pow_fast, y = -17/6 (float), x from 1e-4 to 1e4 evenly in log"
                         : "pow_fast, y = -3/2, x from 1e-4 to 1e4 evenly in log", undecided);
  }
  for (const bool floats : {true, false}) {
    std::uint64_t undecided = 0;
    for (std::uint64_t i = 0; i < o.count; ++i) {
      double x = floats ? static_cast<double>(static_cast<float>(uniform()))
                        : std::pow(10.0, -6.0 + 12.0 * uniform());
      // A draw of exactly 0 would ask for the logarithm of zero, so it is replaced.
      if (x == 0.0) x = 0.5;
      const LogFast f = log_fast(x);
      double out;
      undecided += !double_decided(f.value, f.err * 1.001, out);
    }
    report(floats ? "log_fast, floats of (0, 1) widened"
                  : "log_fast, x from 1e-6 to 1e6 evenly in log", undecided);
  }
}

}  // namespace

// Runs the checks in the order given and stops with status 2 at the first unknown name, after
// those before it have run. Mismatches show only in the printed lines; they do not change the exit
// status.
int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  // hardware_concurrency may return 0, and atoi gives 0 for text. Without a worker, run() would
  // check nothing and still report 0 mismatches.
  if (o.threads < 1) o.threads = 1;
  if (o.last > 0xffffffffull || o.first > o.last) {
    std::fprintf(stderr, "--floats: LO <= HI <= ffffffff\n");
    return 2;
  }
  // LO and HI both count: 3f800000 to 44fff000 is 92270593 floats. The full range gives 2^32,
  // which needs the 64-bit type.
  const std::uint64_t all = o.last - o.first + 1;  // the exhaustive checks' floats
  std::printf("threads %d, random count %llu, seed %llu, floats %08llx to %08llx\n", o.threads,
              static_cast<unsigned long long>(o.count), static_cast<unsigned long long>(o.seed),
              static_cast<unsigned long long>(o.first), static_cast<unsigned long long>(o.last));
  for (const std::string& c : o.checks) {
    if (c == "first_tiers") {
      run_first_tiers(o);
      continue;
    }
    // run_random is tried only when the name is no exhaustive check.
    if (!run_exhaustive(c, o, all) && !run_random(c, o)) {
      std::fprintf(stderr, "unknown check %s\n", c.c_str());
      return 2;
    }
  }
  return 0;
}
