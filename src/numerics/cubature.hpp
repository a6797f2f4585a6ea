// Adaptive two-dimensional cubature over a rectangle: a degree-5 rule with a
// degree-3 companion for the error estimate, depth-first subdivision and a
// stack of at most 64 pending rectangles.
//
// The algorithm is a template over any callable integrand, so that a callable
// with state of its own needs no global storage and is inlined into the loop;
// cubature_2d is its instantiation for a function pointer (cubature.cpp): one
// algorithm, the same bits, evaluation count and status for either form.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace sarvelo {

// Integrand f(x, y). It takes no other argument: whatever it needs it reads
// from storage its owner prepared.
using Integrand = double (*)(double x, double y);

// Outcome of cubature_2d besides its value.
enum CubatureStatus : std::int32_t {
  kCubatureOk = 0,
  kCubatureDepthLimit = 1,   // the stack was full; the result is still returned
  kCubatureOverBudget = 2,   // more than max_evaluations calls; the result is 0
};

// Integral of f over [x_lo, x_hi] x [y_lo, y_hi] (reversed bounds integrate
// with the opposite sign) to the relative `tolerance`, measured against the
// estimated integral of |f| over the whole rectangle. Writes the number of
// calls of f to `evaluations` and the outcome to `status`. Reentrant; the
// order of the calls of f is fixed.
double cubature_2d(Integrand f, double x_lo, double x_hi, double y_lo, double y_hi,
                   double tolerance, std::int32_t max_evaluations, std::int32_t& evaluations,
                   std::int32_t& status);

namespace cubature_detail {

inline constexpr std::int32_t kMaxDepth = 64;

// Values of f on the 5 x 5 lattice of a rectangle, F(j, i) with j along x
// and i along y; point (j, i) is (j * hx + a, i * hy + c).
struct Lattice {
  std::array<std::array<double, 5>, 5> value{};
  double& operator()(int j, int i) { return value[i][j]; }
};

// [a, b] x [c, d]
struct Rectangle {
  double a, b, c, d;
};

// A rectangle waiting on the stack: its bounds, its even lattice (j, i in
// {0, 2, 4}, stored as [i / 2][j / 2]) and the pending magnitude before it
// was pushed, which comes back when it is taken up again.
struct Pending {
  Rectangle box;
  std::array<std::array<double, 3>, 3> even;
  double pending_before;
};

// The 5-point rule on |f| over each quarter of the rectangle.
struct Quarters {
  double m1, m2, m3, m4;
};

inline Quarters quarter_magnitudes(Lattice& F, double area) {
  const double w = area / 48;
  auto mag = [&](int j, int i) { return std::fabs(F(j, i)); };
  return {((((8 * mag(1, 1) + mag(0, 0)) + mag(2, 0)) + mag(2, 2)) + mag(0, 2)) * w,
          ((((8 * mag(3, 1) + mag(2, 0)) + mag(4, 0)) + mag(4, 2)) + mag(2, 2)) * w,
          ((((8 * mag(1, 3) + mag(0, 2)) + mag(2, 2)) + mag(2, 4)) + mag(0, 4)) * w,
          ((((8 * mag(3, 3) + mag(2, 2)) + mag(4, 2)) + mag(4, 4)) + mag(2, 4)) * w};
}

// Halves the rectangle across x (six new samples): the half with the larger
// second difference is kept as `box` with its lattice, the other pushed as
// `entry`. C is the centre value.
template <class Sample>
void halve_along_x(Lattice& F, Rectangle& box, Pending& entry, double& pending_magnitude,
                 const Quarters& quarters, double C, Sample& sample) {
  for (int i = 0; i <= 4; i += 2)
    for (int j = 1; j <= 3; j += 2) sample(j, i);
  const double left = std::fabs((C - 2 * F(1, 2)) + F(0, 2));
  const double right = std::fabs((F(4, 2) - 2 * F(3, 2)) + C);
  const double mid = (box.b + box.a) * 0.5;
  entry.box.c = box.c;
  entry.box.d = box.d;
  if (left >= right) {
    entry.box.a = mid;
    entry.box.b = box.b;
    for (int i = 0; i <= 4; i += 2)
      for (int k = 0; k < 3; ++k) entry.even[i / 2][k] = F(2 + k, i);
    pending_magnitude = (quarters.m2 + pending_magnitude) + quarters.m4;
    box.b = mid;
    for (int i = 0; i <= 4; i += 2) {
      F(4, i) = F(2, i);
      F(2, i) = F(1, i);
    }
  } else {
    entry.box.a = box.a;
    entry.box.b = mid;
    for (int i = 0; i <= 4; i += 2)
      for (int k = 0; k < 3; ++k) entry.even[i / 2][k] = F(k, i);
    pending_magnitude = (quarters.m1 + pending_magnitude) + quarters.m3;
    box.a = mid;
    for (int i = 0; i <= 4; i += 2) {
      F(0, i) = F(2, i);
      F(2, i) = F(3, i);
    }
  }
}

// The same across y.
template <class Sample>
void halve_along_y(Lattice& F, Rectangle& box, Pending& entry, double& pending_magnitude,
                 const Quarters& quarters, double C, Sample& sample) {
  for (int i = 1; i <= 3; i += 2)
    for (int j = 0; j <= 4; j += 2) sample(j, i);
  const double lower = std::fabs((C - 2 * F(2, 1)) + F(2, 0));
  const double upper = std::fabs((F(2, 4) - 2 * F(2, 3)) + C);
  const double mid = (box.d + box.c) * 0.5;
  entry.box.a = box.a;
  entry.box.b = box.b;
  if (lower >= upper) {
    entry.box.c = mid;
    entry.box.d = box.d;
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j <= 4; j += 2) entry.even[k][j / 2] = F(j, 2 + k);
    pending_magnitude = (quarters.m3 + pending_magnitude) + quarters.m4;
    box.d = mid;
    for (int j = 0; j <= 4; j += 2) {
      F(j, 4) = F(j, 2);
      F(j, 2) = F(j, 1);
    }
  } else {
    entry.box.c = box.c;
    entry.box.d = mid;
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j <= 4; j += 2) entry.even[k][j / 2] = F(j, k);
    pending_magnitude = (quarters.m1 + pending_magnitude) + quarters.m2;
    box.c = mid;
    for (int j = 0; j <= 4; j += 2) {
      F(j, 0) = F(j, 2);
      F(j, 2) = F(j, 3);
    }
  }
}

}  // namespace cubature_detail

template <class Function>
double cubature_2d_inline(Function&& f, double x_lo, double x_hi, double y_lo, double y_hi,
                          double tolerance, std::int32_t max_evaluations,
                          std::int32_t& evaluations, std::int32_t& status) {
  using namespace cubature_detail;
  status = kCubatureOk;
  Rectangle box{x_lo, x_hi, y_lo, y_hi};
  double hx = (box.b - box.a) * 0.25;
  double hy = (box.d - box.c) * 0.25;
  const double whole = (box.d - box.c) * (box.b - box.a);
  double total = 0.0, compensation = 0.0;
  double done_magnitude = 0.0, pending_magnitude = 0.0;
  double working_tolerance = tolerance;

  Lattice F;
  std::array<Pending, kMaxDepth> stack;
  std::int32_t depth = 0;

  // The coordinates are formed exactly this way (index, times quarter width,
  // plus lower bound) so that shared points get the same bits in every
  // rectangle that samples them.
  auto sample = [&](int j, int i) {
    F(j, i) = f(static_cast<double>(j) * hx + box.a, static_cast<double>(i) * hy + box.c);
  };

  for (int i = 0; i <= 4; i += 2)
    for (int j = 0; j <= 4; j += 2) sample(j, i);
  evaluations = 9;

  if (whole == 0.0) return 0.0;

  while (evaluations <= max_evaluations) {
    const double area = (box.d - box.c) * (box.b - box.a);
    hy = (box.d - box.c) * 0.25;
    hx = (box.b - box.a) * 0.25;

    for (int i = 1; i <= 3; i += 2)
      for (int j = 1; j <= 3; j += 2) sample(j, i);
    evaluations += 4;

    const double K = ((F(4, 0) + F(0, 0)) + F(4, 4)) + F(0, 4);
    const double M = ((F(4, 2) + F(2, 0)) + F(2, 4)) + F(0, 2);
    const double C = F(2, 2);
    const double Q = ((F(3, 1) + F(1, 1)) + F(3, 3)) + F(1, 3);
    const double fine = ((((M + C) * 8) + Q * 32) + K * 3) * area / 180;
    const double error = ((((M * 2) - K * 3) + Q * 8) - C * 28) * area / 45;

    const Quarters quarters = quarter_magnitudes(F, area);
    const auto [m1, m2, m3, m4] = quarters;
    const double G = ((((m2 + m1) + m3) + m4) + done_magnitude) + pending_magnitude;

    // |E| <= tol * G * sqrt(|A| / |W|), squared so no root is taken; any NaN
    // makes the comparison false.
    const double allowance = working_tolerance * G;
    const bool passed =
        std::fabs(area) * (allowance * allowance) >= (error * error) * std::fabs(whole);

    if (!passed && depth < kMaxDepth) {
      const double dx = std::fabs((F(4, 2) - 2 * C) + F(0, 2));
      const double dy = std::fabs((F(2, 4) - 2 * C) + F(2, 0));
      Pending& entry = stack[depth];
      ++depth;
      entry.pending_before = pending_magnitude;

      if (dx >= dy) {
        halve_along_x(F, box, entry, pending_magnitude, quarters, C, sample);
      } else {
        halve_along_y(F, box, entry, pending_magnitude, quarters, C, sample);  // also for NaN
      }
      evaluations += 6;
      continue;
    }

    // Finish: the rectangle passed, or the full stack forces its acceptance.
    if (depth == kMaxDepth) status = kCubatureDepthLimit;
    const double sum = fine + total;
    compensation = compensation + (fine - (sum - total));
    total = sum;
    if (depth == 0) return compensation + total;

    done_magnitude = (((m1 + done_magnitude) + m2) + m3) + m4;
    // A forced finish raises the tolerance to the one at which this
    // rectangle would just have passed, so later ones are not held to more.
    if (!passed)
      working_tolerance = (std::sqrt(std::fabs(whole / area)) * std::fabs(error)) / G;

    --depth;
    const Pending& top = stack[depth];
    box = top.box;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) F(2 * j, 2 * i) = top.even[i][j];
    pending_magnitude = top.pending_before;
  }

  status = kCubatureOverBudget;
  return 0.0;
}

}  // namespace sarvelo
