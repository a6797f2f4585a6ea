// The solvers for the constraint weights: dense Cholesky and preconditioned
// conjugate gradients.
#include "constrain/solvers.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "common/error.hpp"
#include "common/number_text.hpp"
#include "constrain/line_preconditioner.hpp"

namespace sarvelo {
namespace {

// Solves (C + s^2 I) w = rhs for the constraint weights, where C is the box's covariance between
// the samples and s the constraint noise. solve_constraint_weights() checks the options, settles
// the noise and picks a solver. The dense path builds the matrix and factorises it; the iterative
// path never forms it, applying C by FFT convolution and speeding convergence with
// LinePreconditioner. Both take lags on the periodic grid, and both report a relative residual
// measured against the same FFT operator.
double dot(std::span<const double> a, std::span<const double> b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// (C + s^2 I) x through the FFT convolution.
void apply_system(const BoxCovariance& covariance, std::span<const GridSample> samples,
                  double noise_variance, std::span<const double> x, std::span<double> out) {
  // The product overwrites out before x is read again for the noise term, so the two spans must
  // not overlap.
  covariance.apply(samples, x, out);
  for (std::size_t n = 0; n < x.size(); ++n) out[n] += noise_variance * x[n];
}

// |residual| / |rhs| (|residual| alone for a zero rhs).
double relative_norm(std::span<const double> residual, std::span<const double> rhs) {
  const double norm = std::sqrt(dot(rhs, rhs));
  const double size = std::sqrt(dot(residual, residual));
  return norm > 0.0 ? size / norm : size;
}

// Measures rhs - A x afresh, at the cost of one covariance product, independently of how x was
// found.
double relative_residual(const BoxCovariance& covariance, std::span<const GridSample> samples,
                         double noise_variance, std::span<const double> x,
                         std::span<const double> rhs) {
  std::vector<double> r(x.size());
  apply_system(covariance, samples, noise_variance, x, r);
  for (std::size_t n = 0; n < r.size(); ++n) r[n] = rhs[n] - r[n];
  return relative_norm(r, rhs);
}

// C between the samples, densely, from the covariance fields of the
// component pairs present.
std::vector<double> dense_matrix(const BoxCovariance& covariance,
                                 std::span<const GridSample> samples) {
  const BoxGrid& g = covariance.grid();
  const std::size_t m = samples.size();
  // Grows with the square of the count: 1000 samples take 8 MB.
  std::vector<double> c(m * m);
  for (int a = 0; a < 3; ++a)
    for (int b = a; b < 3; ++b) {
      const bool has_a = std::any_of(samples.begin(), samples.end(),
                                     [&](const GridSample& s) { return s.component == a; });
      const bool has_b = std::any_of(samples.begin(), samples.end(),
                                     [&](const GridSample& s) { return s.component == b; });
      // Skips the whole-grid field of a pair that no two samples need.
      if (!has_a || !has_b) continue;
      const std::span<const double> r = covariance.covariance_view(a, b);
      for (std::size_t p = 0; p < m; ++p)
        for (std::size_t q = 0; q < m; ++q) {
          const GridSample& s = samples[p];
          const GridSample& t = samples[q];
          // Each (p, q) matches exactly one pair a <= b, so each entry is written once, from a
          // view that is still valid.
          if (!((s.component == a && t.component == b) || (s.component == b && t.component == a)))
            continue;
          // Lags wrap round the box: on a ring of 8, positions 0 and 7 give lag 1, not -7.
          c[p * m + q] = r[g.offset(lag(s.i, t.i, g.n1), lag(s.j, t.j, g.n2), lag(s.k, t.k, g.n3))];
        }
    }
  return c;
}

std::vector<double> dense_solve(const BoxCovariance& covariance,
                                std::span<const GridSample> samples, double noise_variance,
                                std::span<const double> rhs) {
  const std::size_t m = samples.size();
  std::vector<double> a = dense_matrix(covariance, samples);
  // The noise variance lifts every eigenvalue by the same amount, which keeps nearly dependent
  // samples solvable.
  for (std::size_t i = 0; i < m; ++i) a[i * m + i] += noise_variance;
  // Cholesky, lower triangle in place.
  for (std::size_t j = 0; j < m; ++j) {
    double d = a[j * m + j];
    for (std::size_t k = 0; k < j; ++k) d -= a[j * m + k] * a[j * m + k];
    // The negated test also stops on NaN. The pivot in the message counts from 1.
    if (!(d > 0.0))
      fatal_error("the constraint covariance is not positive definite (pivot " +
                  std::to_string(j + 1) + " of " + std::to_string(m) +
                  "); give a constraint noise above 0");
    d = std::sqrt(d);
    a[j * m + j] = d;
    // Writes below the diagonal only; the upper triangle keeps its covariance entries, and neither
    // substitution reads them.
    for (std::size_t i = j + 1; i < m; ++i) {
      double s = a[i * m + j];
      for (std::size_t k = 0; k < j; ++k) s -= a[i * m + k] * a[j * m + k];
      a[i * m + j] = s / d;
    }
  }
  std::vector<double> x(rhs.begin(), rhs.end());
  // Solves L y = rhs, leaving y in x.
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < i; ++k) x[i] -= a[i * m + k] * x[k];
    x[i] /= a[i * m + i];
  }
  // Solves L^T x = y from the last row up, reading the transpose as column i of the lower
  // triangle.
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t k = i + 1; k < m; ++k) x[i] -= a[k * m + i] * x[k];
    x[i] /= a[i * m + i];
  }
  return x;
}

// Preconditioned conjugate gradients from x = 0, where the residual is exactly rhs. An inner loop
// runs on the recurred residual; the outer loop recomputes it and accepts or restarts. Throws if
// the final residual is too large.
std::vector<double> conjugate_gradients(const BoxCovariance& covariance,
                                        std::span<const GridSample> samples,
                                        double noise_variance, std::span<const double> rhs,
                                        const ConstrainOptions& options, ConstrainReport& report) {
  const std::size_t m = samples.size();
  LinePreconditioner preconditioner(covariance, samples, noise_variance);
  // An absolute target, so the loops compare plain norms. A zero rhs gives target 0, met at once
  // by the zero residual: x stays zero after no iterations.
  const double target = options.tolerance * std::sqrt(dot(rhs, rhs));
  std::vector<double> x(m, 0.0), r(rhs.begin(), rhs.end()), z(m), p(m), q(m);
  int iterations = 0;
  // The recurrence's residual drifts from the true one; a restart from the
  // true residual settles it. `r_is_true` says r is rhs - A x as computed,
  // not as recurred, so the final residual needs no further product.
  bool r_is_true = true;
  // One first pass and at most three restarts. The iteration count runs on across them, so
  // max_iterations bounds the total.
  for (int restart = 0; restart < 4; ++restart) {
    if (restart > 0) {
      apply_system(covariance, samples, noise_variance, x, q);
      for (std::size_t n = 0; n < m; ++n) r[n] = rhs[n] - q[n];
      r_is_true = true;
    }
    // Tested only on a residual just computed, so leaving here means x truly meets the target.
    if (std::sqrt(dot(r, r)) <= target) break;
    r_is_true = false;
    preconditioner.apply(r, z);
    // Each pass starts from the preconditioned residual alone, dropping directions built on the
    // drifted one.
    p = z;
    double rz = dot(r, z);
    while (iterations < options.max_iterations) {
      ++iterations;
      apply_system(covariance, samples, noise_variance, p, q);
      // The step length that minimises the error along p in the norm of the system matrix.
      const double alpha = rz / dot(p, q);
      for (std::size_t n = 0; n < m; ++n) {
        x[n] += alpha * p[n];
        r[n] -= alpha * q[n];
      }
      // Leaves the inner loop only; the next outer pass checks the claim against the true
      // residual.
      if (std::sqrt(dot(r, r)) <= target) break;
      preconditioner.apply(r, z);
      const double rz_next = dot(r, z);
      // This ratio makes the new direction conjugate to the last one, so earlier progress is not
      // undone.
      const double beta = rz_next / rz;
      rz = rz_next;
      for (std::size_t n = 0; n < m; ++n) p[n] = z[n] + beta * p[n];
    }
    // Out of iterations: r is still the recurred residual, so the report below computes the true
    // one.
    if (iterations >= options.max_iterations) break;
  }
  report.iterations = iterations;
  report.residual = r_is_true ? relative_norm(r, rhs)
                              : relative_residual(covariance, samples, noise_variance, x, rhs);
  // Allows ten times the tolerance, so a slight miss is still accepted: with 1e-6, a residual of
  // 5e-6 passes. The negation makes a NaN residual fail.
  if (!(report.residual <= options.tolerance * 10.0))
    fatal_error("the constraint solver did not converge: relative residual " +
                number_text(report.residual) + " after " + std::to_string(iterations) +
                " conjugate-gradient iterations (tolerance " + number_text(options.tolerance) +
                "); raise the constraint noise or thin out the constraints");
  return x;
}

}  // namespace

void check_constraint_noise(double noise, const std::string& argument) {
  if (std::isnan(noise) || std::isinf(noise))
    throw InvalidArgument(argument, "constraint noise must be finite (negative: the default), got " +
                                        number_text(noise));
}

void check_constrain_options(const ConstrainOptions& o) {
  check_constraint_noise(o.noise, "noise");
  // Both ends are excluded, and the negated form rejects NaN as well.
  if (!(o.tolerance > 0.0 && o.tolerance < 1.0))
    throw InvalidArgument("tolerance",
                          "solver tolerance must lie in (0, 1), got " + number_text(o.tolerance));
  if (o.max_iterations < 1)
    throw InvalidArgument("max_iterations", "max_iterations must be at least 1, got " +
                                                std::to_string(o.max_iterations));
}

const char* solver_name(ConstraintSolver solver) {
  switch (solver) {
    case ConstraintSolver::automatic: return "automatic";
    case ConstraintSolver::conjugate_gradient: return "conjugate-gradient";
    case ConstraintSolver::dense: return "dense";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// The noise is a standard deviation, in the units of the velocity; a negative option means a fixed
// fraction of the standard deviation of u. Callers square it before adding it to the diagonal.
double constraint_noise(const BoxCovariance& covariance, const ConstrainOptions& options) {
  return options.noise >= 0.0 ? options.noise
                              : kDefaultNoiseFraction * std::sqrt(covariance.variance(0));
}

ConstraintSolver chosen_solver(ConstraintSolver solver, std::size_t count) {
  if (solver != ConstraintSolver::automatic) return solver;
  // A count equal to the limit still goes to the dense solver.
  return count <= kDenseLimit ? ConstraintSolver::dense : ConstraintSolver::conjugate_gradient;
}

std::vector<double> solve_constraint_weights(const BoxCovariance& covariance,
                                             std::span<const GridSample> samples,
                                             std::span<const double> rhs,
                                             const ConstrainOptions& options,
                                             ConstrainReport& report) {
  // Runs before anything is written to the report, so rejected options leave it untouched.
  check_constrain_options(options);
  report.count = samples.size();
  report.noise = constraint_noise(covariance, options);
  const double noise_variance = report.noise * report.noise;
  // No samples means no weights: neither solver runs, the report's iterations and residual are not
  // set, and automatic is reported as conjugate gradients.
  if (samples.empty()) {
    report.solver = options.solver == ConstraintSolver::dense ? ConstraintSolver::dense
                                                              : ConstraintSolver::conjugate_gradient;
    return {};
  }
  const ConstraintSolver solver = chosen_solver(options.solver, samples.size());
  report.solver = solver;
  if (solver == ConstraintSolver::conjugate_gradient)
    return conjugate_gradients(covariance, samples, noise_variance, rhs, options, report);
  std::vector<double> w = dense_solve(covariance, samples, noise_variance, rhs);
  report.iterations = 0;
  // The factorisation gives no residual of its own, so one FFT product supplies it. It is
  // reported, not compared with the tolerance.
  report.residual = relative_residual(covariance, samples, noise_variance, w, rhs);
  return w;
}

}  // namespace sarvelo
