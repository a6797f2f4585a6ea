// Constrained boxes: the covariance against boxes the generator makes, the
// iterative solver against the dense one, the constrained box at and away
// from its constraints, and the conditional statistics over many seeds.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "constrain/constrain.hpp"
#include "generator/simulation.hpp"
#include "support/constrain_box.hpp"

namespace sarvelo {
namespace {

// 32 x 16 x 16 internal samples, dx = dy = dz = 2 m.
const auto small_box = fixtures::small_constrain_box;

// Components are stored as whole blocks one after another, each g.points() long, and the offset
// within a block comes from the grid. With 32 x 16 x 16 = 8192 points, component 2 starts at index
// 16384.
double at(const std::vector<float>& box, const BoxGrid& g, const GridSample& s) {
  return box[static_cast<std::size_t>(s.component) * g.points() + g.offset(s.i, s.j, s.k)];
}

// The covariance from the amplitude matrices is the covariance of the boxes
// the generator makes: lag covariances averaged over the box and 200 seeds.
TEST(BoxCovariance, MatchesTheGeneratedBoxes) {
  const SimulationParameters p = small_box();
  const BoxCovariance covariance(p, Maths::system, 1);
  const BoxGrid& g = covariance.grid();
  struct Lag {
    int c, d, i, j, k;
  };
  // The first three are variances and the fourth the u-w covariance at one point; then come single
  // steps along x, y and z. The pair {0, 2, 2, 1, 0} and {2, 0, 2, 1, 0} swaps the components at
  // one lag, which would expose a covariance_field that mixes up its arguments or the sign of the
  // lag.
  const Lag lags[] = {{0, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {2, 2, 0, 0, 0}, {0, 2, 0, 0, 0},
                      {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}, {0, 2, 2, 1, 0},
                      {2, 0, 2, 1, 0}, {1, 1, 0, 2, 3}};
  std::vector<double> sums(std::size(lags), 0.0);
  SeriesOptions options;
  options.cache_amplitudes = true;
  BoxSeries series(p, options);
  std::vector<float> box(series.field_size());
  const int seeds = 200;
  for (int seed = 1; seed <= seeds; ++seed) {
    series.generate(seed, box);
    for (std::size_t l = 0; l < std::size(lags); ++l) {
      const Lag& lag = lags[l];
      double sum = 0.0;
      // The box is periodic, so the shifted sample wraps round instead of shortening the sum: with
      // a lag of 2 along x, i = 31 is paired with i = 1. That keeps the number of products at
      // g.points() for every lag.
      for (int i = 0; i < g.n1; ++i)
        for (int j = 0; j < g.n2; ++j)
          for (int k = 0; k < g.n3; ++k)
            sum += at(box, g, {(i + lag.i) % g.n1, (j + lag.j) % g.n2, (k + lag.k) % g.n3, lag.c}) *
                   at(box, g, {i, j, k, lag.d});
      sums[l] += sum / static_cast<double>(g.points());
    }
  }
  // The tolerance is a fixed share of the variance of u, not of the value compared, because a
  // covariance at some lag can be close to zero, where a relative bound would mean nothing.
  const double scale = covariance.variance(0);
  for (std::size_t l = 0; l < std::size(lags); ++l) {
    const Lag& lag = lags[l];
    const double expected = covariance.covariance_field(lag.c, lag.d)[g.offset(lag.i, lag.j, lag.k)];
    EXPECT_NEAR(sums[l] / seeds, expected, 0.02 * scale)
        << "components " << lag.c << lag.d << " lag " << lag.i << "," << lag.j << "," << lag.k;
  }
  EXPECT_LT(covariance.covariance_field(0, 2)[0], -0.1 * scale);  // sheared: u and w anticorrelated
}

// The name also becomes the suffix of the test's name, so it must be unique and made of letters,
// digits and underscores.
struct SolverCase {
  const char* name;
  std::vector<GridSample> samples;
};

std::vector<GridSample> scattered() {
  std::vector<GridSample> s;
  // The strides repeat after 32 steps, so the last eight samples fall on the points of the first
  // eight, but with another component: n = 32 is at (0, 0, 0) like n = 0, with component 2 instead
  // of 0. No sample is therefore given twice.
  for (int n = 0; n < 40; ++n) s.push_back({(n * 7) % 32, (n * 5) % 16, (n * 3) % 16, n % 3});
  return s;
}

std::vector<GridSample> partial_lines() {
  std::vector<GridSample> s;
  // Three lines of u that cover 22 of the 32 samples along x, so they do not close on themselves,
  // then a short line of w and a single v: 66 + 10 + 1 = 77 samples of mixed structure.
  for (int i = 3; i < 25; ++i)
    for (const auto& [j, k] : {std::pair{2, 3}, std::pair{3, 3}, std::pair{9, 4}}) s.push_back({i, j, k, 0});
  for (int i = 0; i < 10; ++i) s.push_back({i, 5, 5, 2});
  s.push_back({7, 12, 1, 1});
  return s;
}

std::vector<GridSample> full_lines() {
  std::vector<GridSample> s;
  // Lines over the whole periodic length, 3 x 32 = 96 samples of u. Shifting the set along x maps
  // it onto itself, a regularity that the partial lines lack.
  for (int i = 0; i < 32; ++i)
    for (const auto& [j, k] : {std::pair{4, 4}, std::pair{4, 6}, std::pair{10, 4}}) s.push_back({i, j, k, 0});
  return s;
}

class SolverAgreement : public ::testing::TestWithParam<SolverCase> {};

TEST_P(SolverAgreement, ConjugateGradientsMatchCholesky) {
  const BoxCovariance covariance(small_box(), Maths::system, 2);
  const std::vector<GridSample>& samples = GetParam().samples;
  // A fixed seed repeats the same right-hand side from run to run, and both solvers get that one
  // vector, so their weights can be compared directly.
  std::mt19937 random(5);
  std::normal_distribution<double> normal;
  std::vector<double> rhs(samples.size());
  for (double& r : rhs) r = normal(random);
  ConstrainOptions options;
  // The noise is part of the problem being solved, so it is set once, before either solver is
  // chosen, and must stay the same for both.
  options.noise = 0.01;
  options.solver = ConstraintSolver::dense;
  ConstrainReport dense_report, cg_report;
  const std::vector<double> dense = solve_constraint_weights(covariance, samples, rhs, options, dense_report);
  options.solver = ConstraintSolver::conjugate_gradient;
  const std::vector<double> cg = solve_constraint_weights(covariance, samples, rhs, options, cg_report);
  EXPECT_LT(dense_report.residual, 1e-10);
  EXPECT_LT(cg_report.residual, 1e-9);
  // A small residual alone does not prove that the weights agree, since a badly conditioned system
  // can have a small residual and still be far off in the solution. The distance between the two
  // solutions is therefore measured too, relative to the dense one.
  double difference = 0.0, norm = 0.0;
  for (std::size_t n = 0; n < cg.size(); ++n) {
    difference += (cg[n] - dense[n]) * (cg[n] - dense[n]);
    norm += dense[n] * dense[n];
  }
  EXPECT_LT(std::sqrt(difference / norm), 1e-7) << cg_report.iterations << " iterations";
  // The iteration bound hangs on the text of the name: if the case is renamed in the list below
  // but not here, the check silently stops running.
  if (std::string(GetParam().name) == "full_lines") {
    EXPECT_LE(cg_report.iterations, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, SolverAgreement,
                         ::testing::Values(SolverCase{"scattered", scattered()},
                                           SolverCase{"partial_lines", partial_lines()},
                                           SolverCase{"full_lines", full_lines()}),
                         [](const auto& info) { return std::string(info.param.name); });


// Taken about zero, not about the mean, so a caller interested in the spread has to subtract the
// mean first. An empty vector gives 0 / 0, a NaN, which fails any comparison made with it.
double rms(const std::vector<double>& v) {
  double sum = 0.0;
  for (const double x : v) sum += x * x;
  return std::sqrt(sum / static_cast<double>(v.size()));
}

// At the constraints the box takes the data (within the noise); many length
// scales away it keeps the unconstrained box's statistics. The data are
// another box's values, as measurements of the modelled turbulence would be.
// (The box has zero mean, so its covariance has a slight negative tail across
// the whole box, and the change does not vanish there entirely.)
TEST(Constrain, PassesThroughTheDataAndLeavesTheFarFieldAlone) {
  SimulationParameters p = small_box();
  p.points_x = 512;
  p.length_x = 2048.0f;  // dx = 4 m, 512 length scales along x
  p.seed = 11;
  std::vector<float> box(field_size(p));
  simulate(p, box);
  // constrain works in place, so this copy serves twice: as the starting box for each solver and
  // as the "before" side of every comparison below.
  const std::vector<float> unconstrained = box;
  const BoxCovariance covariance(p, Maths::system, 2);
  const BoxGrid& g = covariance.grid();
  const double sigma = std::sqrt(covariance.variance(0));
  // Same parameters, other seed: the data have the covariance that the solver assumes but are
  // independent of the box they are imposed on.
  SimulationParameters measured = p;
  measured.seed = 99;
  std::vector<float> truth(field_size(p));
  simulate(measured, truth);
  std::vector<GridSample> where;
  // Twelve neighbouring u samples on one line, w at i = 0, 3, 6 and 9 of that line, and one v off
  // it. They all lie in i = 0 to 11, which the distance computed further down relies on.
  for (int i = 0; i < 12; ++i) where.push_back({i, 4, 4, 0});
  for (int i = 0; i < 12; i += 3) where.push_back({i, 4, 4, 2});
  where.push_back({3, 9, 2, 1});
  std::vector<Constraint> raw;
  for (const GridSample& s : where) raw.push_back({s, at(truth, g, s)});
  const ConstraintSet set = make_constraint_set(raw, internal_limits(g));
  for (const ConstraintSolver solver : {ConstraintSolver::dense, ConstraintSolver::conjugate_gradient}) {
    // Without this reset the second solver would start from a box that already meets the
    // constraints, and the change near them would be almost nothing.
    box = unconstrained;
    ConstrainOptions options;
    options.solver = solver;
    const ConstrainReport report = constrain(covariance, box, set, options);
    EXPECT_EQ(report.count, raw.size());
    EXPECT_DOUBLE_EQ(report.noise, kDefaultNoiseFraction * sigma);
    EXPECT_LT(report.residual, 1e-9);
    EXPECT_LT(report.max_mismatch, 3.0 * report.noise) << solver_name(solver);
    for (const Constraint& c : set.constraints)
      EXPECT_NEAR(at(box, g, c.at), c.value, 3.0 * report.noise);

    // The change of u next to the constraints, and beyond 40 length scales
    // (160 m) from every one of them (x periodic); the far region's standard
    // deviation of each component before and after.
    std::vector<double> near, far;
    std::array<double, 3> before{}, after{}, before_sum{}, after_sum{};
    std::size_t far_points = 0;
    for (int i = 0; i < g.n1; ++i) {
      // Samples from the constrained stretch i = 0 to 11, the shorter way round the periodic box.
      // At i = 500 that is min(489, 12) = 12 samples, or 48 m; inside the stretch it is 0. Moving
      // a constraint past i = 11 means changing the 11 here. The far region is then i = 52 to 471.
      const int distance = std::min(i > 11 ? i - 11 : 0, g.n1 - i);
      const bool is_far = distance * g.dx > 40.0 * p.length_scale;
      for (int j = 0; j < g.n2; ++j)
        for (int k = 0; k < g.n3; ++k) {
          const std::size_t x = g.offset(i, j, k);
          // The offset carries no component block, so this is the change of u only; the sums over
          // c below take in all three components.
          const double change = static_cast<double>(box[x]) - unconstrained[x];
          // A 3 x 3 column of lateral samples around the line j = k = 4, with the constrained
          // samples themselves included: 12 x 9 = 108 values.
          if (distance == 0 && std::abs(j - 4) <= 1 && std::abs(k - 4) <= 1) near.push_back(change);
          if (!is_far) continue;
          far.push_back(change);
          ++far_points;
          for (int c = 0; c < 3; ++c) {
            before[c] += std::pow(unconstrained[c * g.points() + x], 2);
            after[c] += std::pow(box[c * g.points() + x], 2);
            before_sum[c] += unconstrained[c * g.points() + x];
            after_sum[c] += box[c * g.points() + x];
          }
        }
    }
    // The shift common to the whole far region is split off and bounded by itself, so that the
    // tighter bound on the rest measures only how much the change varies there.
    const double offset = std::accumulate(far.begin(), far.end(), 0.0) / far.size();
    for (double& change : far) change -= offset;
    EXPECT_GT(rms(near), 0.5 * sigma);
    EXPECT_LT(rms(far), 0.15 * sigma);  // the slowest modes along x, mostly
    EXPECT_LT(std::abs(offset), 0.25 * sigma);
    // The mean is subtracted here as well, so a uniform shift of the far field does not count as a
    // change of its standard deviation.
    auto deviation = [&](double squares, double sum) {
      const double mean = sum / far_points;
      return std::sqrt(squares / far_points - mean * mean);
    };
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(deviation(after[c], after_sum[c]) / deviation(before[c], before_sum[c]), 1.0, 0.02)
          << "component " << c;
  }
}

// Over many seeds the constrained box at a sample next to the constraints has
// the conditional mean and variance of the Gaussian model.
TEST(Constrain, ConditionalStatisticsOverSeeds) {
  const SimulationParameters p = small_box();
  const BoxCovariance covariance(p, Maths::system, 1);
  const BoxGrid& g = covariance.grid();
  const double sigma = std::sqrt(covariance.variance(0));
  const std::vector<Constraint> raw{{{5, 4, 4, 0}, 0.8 * sigma},
                                    {{6, 4, 4, 0}, 0.5 * sigma},
                                    {{5, 5, 4, 2}, -0.4 * sigma}};
  const ConstraintSet set = make_constraint_set(raw, internal_limits(g));
  ConstrainOptions options;
  // With no noise the data are exact, so the textbook formulas for a conditional Gaussian apply to
  // the prediction without an extra term on the diagonal.
  options.noise = 0.0;
  options.solver = ConstraintSolver::dense;

  // Prediction at u (7, 4, 4) and w (6, 4, 4) from the covariance alone.
  const std::vector<GridSample> samples = set.samples();
  // Samples and values are both read from the set, not from raw, so that index n means the same
  // constraint in the two vectors and in the weights.
  const std::vector<double> values = set.values();
  auto covariance_between = [&](const GridSample& a, const GridSample& b) {
    // The % of C++ keeps the sign of a negative difference, so n is added before a second %: for x
    // = 4, y = 5, n = 16 the steps give -1, 15, 15.
    auto lag = [](int x, int y, int n) { return ((x - y) % n + n) % n; };
    return covariance.covariance_field(a.component, b.component)[g.offset(
        lag(a.i, b.i, g.n1), lag(a.j, b.j, g.n2), lag(a.k, b.k, g.n3))];
  };
  // Neither target is constrained itself: the first is one step past the last u constraint, the
  // second shares a point with a u constraint but is the w there.
  const GridSample targets[] = {{7, 4, 4, 0}, {6, 4, 4, 2}};
  for (const GridSample& target : targets) {
    std::vector<double> r(samples.size());
    // With r the covariances of the target with the constraints, the solve gives a = C^-1 r. As C
    // is symmetric, that one solution yields both the conditional mean, a . values, and the loss
    // of variance, a . r.
    for (std::size_t n = 0; n < samples.size(); ++n) r[n] = covariance_between(target, samples[n]);
    ConstrainReport ignored;
    const std::vector<double> a = solve_constraint_weights(covariance, samples, r, options, ignored);
    double mean = 0.0, drop = 0.0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
      mean += a[n] * values[n];
      drop += a[n] * r[n];
    }
    const double prior = covariance.variance(target.component);
    const double variance = prior - drop;
    ASSERT_LT(variance, 0.7 * prior);  // a real drop, not noise

    SeriesOptions series_options;
    series_options.cache_amplitudes = true;
    BoxSeries series(p, series_options);
    std::vector<float> box(series.field_size());
    const int seeds = 1000;
    double sum = 0.0, squares = 0.0, prior_squares = 0.0;
    for (int seed = 1; seed <= seeds; ++seed) {
      series.generate(seed, box);
      // This must come before constrain, which overwrites the box: it checks that the
      // unconstrained samples have the prior variance, so that a wrong generator is not mistaken
      // for a wrong constraint.
      prior_squares += at(box, g, target) * at(box, g, target);
      constrain(covariance, box, set, options);
      const double x = at(box, g, target);
      sum += x;
      squares += x * x;
    }
    const double sample_mean = sum / seeds;
    const double sample_variance = squares / seeds - sample_mean * sample_mean;
    // The bounds are four standard errors. The mean of N samples has an error of sqrt(variance /
    // N), and a Gaussian variance estimate a relative error of about sqrt(2 / N), so 1000 seeds
    // allow about 0.18 on the ratios.
    EXPECT_NEAR(sample_mean, mean, 4.0 * std::sqrt(variance / seeds));
    EXPECT_NEAR(sample_variance / variance, 1.0, 4.0 * std::sqrt(2.0 / seeds));
    EXPECT_NEAR(prior_squares / seeds / prior, 1.0, 4.0 * std::sqrt(2.0 / seeds));
  }
}

// A box at the requested size (the first points_y x points_z lateral samples)
// constrains to exactly that part of the constrained internal box.
TEST(Constrain, RequestedExtentIsThePartOfTheInternalBox) {
  SimulationParameters p = small_box();
  p.seed = 4;
  std::vector<float> internal(field_size(p));
  simulate(p, internal);
  const BoxCovariance covariance(p, Maths::system, 1);
  const BoxGrid& g = covariance.grid();
  const BoxLayout requested{p.points_y, p.points_z};
  std::vector<float> part;
  // The part must be copied out before the internal box is constrained below. The loop order,
  // component outermost and k innermost, is the storage order, and the comparison walks the part
  // in the same order with a running index.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < g.n1; ++i)
      for (int j = 0; j < requested.n2; ++j)
        for (int k = 0; k < requested.n3; ++k) part.push_back(at(internal, g, {i, j, k, c}));
  // The limits are those of the requested extent, 8 x 8 laterally, so the 7s are the last indices
  // allowed and every constraint lies in both boxes.
  const ConstraintSet set = make_constraint_set(
      std::vector<Constraint>{{{3, 2, 7, 0}, 1.0}, {{4, 2, 7, 0}, 0.5}, {{20, 7, 0, 2}, -0.5}},
      {g.n1, requested.n2, requested.n3});
  constrain(covariance, internal, set);
  constrain(covariance, part, set, {}, &requested);
  std::size_t n = 0;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < g.n1; ++i)
      for (int j = 0; j < requested.n2; ++j)
        for (int k = 0; k < requested.n3; ++k, ++n)
          ASSERT_EQ(part[n], at(internal, g, {i, j, k, c})) << c << " " << i << " " << j << " " << k;
  // j = 9 is within the 16 internal samples, so the set itself is accepted, but it lies outside
  // the requested 8; the refusal has to come from constrain, which alone knows the layout.
  const ConstraintSet beyond = make_constraint_set(
      std::vector<Constraint>{{{3, 9, 7, 0}, 1.0}}, internal_limits(g));
  EXPECT_THROW(constrain(covariance, part, beyond, {}, &requested), InvalidArgument);
}

// The correction field by FFT convolution is the sum of the covariance's
// columns at the constraint samples, everywhere in the box.
TEST(BoxCovariance, ConvolutionIsTheSumOfCovarianceColumns) {
  const BoxCovariance covariance(small_box(), Maths::system, 1);
  const BoxGrid& g = covariance.grid();
  const std::vector<GridSample> samples{{3, 2, 5, 0}, {30, 15, 0, 2}, {10, 7, 9, 1}};
  const std::vector<double> weights{0.7, -1.3, 0.4};
  // Starting from zero leaves just the correction in the field. The expected columns are then
  // subtracted from it, and what remains must be rounding error.
  std::vector<float> field(3 * g.points(), 0.0f);
  covariance.add_field(samples, weights, field);
  auto lag = [](int x, int y, int n) { return ((x - y) % n + n) % n; };
  for (int c = 0; c < 3; ++c)
    for (int d = 0; d < 3; ++d) {
      const std::vector<double> r = covariance.covariance_field(c, d);
      for (std::size_t m = 0; m < samples.size(); ++m) {
        if (samples[m].component != d) continue;
        // Only a coarse lattice of points is subtracted, to save time. The final loops must use
        // the same steps of 5, 3 and 2, or they would test points that still hold the full
        // correction.
        for (int i = 0; i < g.n1; i += 5)
          for (int j = 0; j < g.n2; j += 3)
            for (int k = 0; k < g.n3; k += 2)
              field[c * g.points() + g.offset(i, j, k)] -= static_cast<float>(
                  weights[m] * r[g.offset(lag(i, samples[m].i, g.n1), lag(j, samples[m].j, g.n2),
                                          lag(k, samples[m].k, g.n3))]);
      }
    }
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < g.n1; i += 5)
      for (int j = 0; j < g.n2; j += 3)
        for (int k = 0; k < g.n3; k += 2)
          ASSERT_NEAR(field[c * g.points() + g.offset(i, j, k)], 0.0, 1e-6);
}

// A covariance kept for later boxes gives every box the bits of one built for
// it alone, by either solver and any number of threads; other parameters or
// maths replace it instead of reusing it.
TEST(CovarianceCache, KeptCovarianceGivesTheBitsOfAFreshOne) {
  SimulationParameters p = small_box();
  std::vector<Constraint> raw;
  // Values between -0.3 and 0.3, on u alone, which is why the size check at the end expects a
  // single spectrum.
  for (const GridSample& s : full_lines()) raw.push_back({s, 0.1 * (s.i % 7) - 0.3});
  const ConstraintSet set = make_constraint_set(raw, internal_limits(box_grid(p)));
  SimulationParameters other = p;
  other.length_scale = 6.0f;
  struct Use {
    SimulationParameters base;
    Maths maths;
  };
  // The first use fills the cache and the next two can reuse it. Then the length scale changes,
  // then both length scale and maths, then the maths alone, so each of the last three must replace
  // what is kept.
  const Use uses[] = {{p, Maths::system},    {p, Maths::system}, {p, Maths::system},
                      {other, Maths::system}, {p, Maths::portable}, {p, Maths::system}};
  for (const ConstraintSolver solver : {ConstraintSolver::dense, ConstraintSolver::conjugate_gradient})
    for (const int threads : {1, 3}) {
      CovarianceCache cache;
      for (const Use& use : uses) {
        ConstrainOptions options;
        options.solver = solver;
        options.threads = threads;
        options.maths = use.maths;
        for (const std::int32_t seed : {1, 2}) {
          SimulationParameters q = use.base;
          q.seed = seed;
          std::vector<float> fresh(field_size(q));
          simulate(q, fresh, {{}, 1, use.maths});
          // Both calls need the same unconstrained box, so the copy is taken before the first of
          // them changes it.
          std::vector<float> kept = fresh;
          constrain(q, fresh, set, options);
          constrain(cache, q, kept, set, options);
          ASSERT_EQ(0, std::memcmp(fresh.data(), kept.data(), fresh.size() * sizeof(float)))
              << solver_name(solver) << ", " << threads << " threads, seed " << seed
              << ", length scale " << use.base.length_scale << ", " << maths_name(use.maths);
        }
        // The size stays that of one covariance after every use, so a replaced covariance is not
        // held alongside the new one.
        EXPECT_EQ(cache.bytes(), covariance_bytes(box_grid(use.base), 1));  // u's spectrum made
      }
    }
}

// The memory counted for a solve is what the covariance holds after it: one
// spectrum per component constrained; the dense matrix when it is used.
TEST(ConstraintMemory, CountsWhatTheCovarianceHolds) {
  const SimulationParameters p = small_box();
  const BoxGrid g = box_grid(p);
  struct Case {
    std::vector<GridSample> samples;
    int spectra;
  };
  std::vector<GridSample> uw = full_lines();
  // A single w sample among the 96 of u is enough to require a second spectrum; the scattered set
  // has all three components.
  uw.push_back({1, 2, 3, 2});
  const Case cases[] = {{full_lines(), 1}, {uw, 2}, {scattered(), 3}};
  for (const Case& c : cases) {
    std::vector<Constraint> raw;
    for (const GridSample& s : c.samples) raw.push_back({s, 0.2});
    const ConstraintSet set = make_constraint_set(raw, internal_limits(g));
    for (const ConstraintSolver solver : {ConstraintSolver::dense, ConstraintSolver::conjugate_gradient}) {
      // A new cache for each solver, so that its size reflects this solve and not spectra made by
      // an earlier one.
      CovarianceCache cache;
      std::vector<float> box(field_size(p), 0.0f);
      ConstrainOptions options;
      options.solver = solver;
      constrain(cache, p, box, set, options);
      const ConstraintMemory estimate = constraint_memory(p, set, solver);
      EXPECT_EQ(estimate.covariance, cache.bytes());
      EXPECT_EQ(estimate.covariance, covariance_bytes(g, c.spectra));
      // The dense matrix has m x m doubles, 96 x 96 x 8 = 73728 bytes for the full lines. The
      // dense estimate must cover at least that, while the iterative one must stay below it even
      // for the 40 scattered samples, where the matrix takes 12800 bytes.
      const std::uint64_t m = set.size();
      if (solver == ConstraintSolver::dense)
        EXPECT_GE(estimate.solver, m * m * sizeof(double));
      else
        EXPECT_LT(estimate.solver, m * m * sizeof(double));
    }
  }
}

}  // namespace
}  // namespace sarvelo
