// Kaimal wind fields: the inputs refused, the embedding's exact covariance on
// a grid, the spectra's normalisation, and the same bits for every thread
// count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "kaimal/embedding.hpp"
#include "kaimal/kaimal_field.hpp"

namespace sarvelo::kaimal {
namespace {

KaimalInputs small_inputs() {
  KaimalInputs in;
  in.points_y = 5;
  in.points_z = 4;
  in.dy = 4.0;
  in.dz = 3.0;
  in.time_steps = 256;
  in.dt = 0.25;
  in.wind_speed = 10.0;
  in.sigma1 = 1.8;
  in.lambda1 = 42.0;
  in.seed = 7;
  return in;
}

std::vector<float> field_of(const KaimalInputs& in, int threads, KaimalReport* report = nullptr) {
  std::vector<float> field(field_size(in));
  const KaimalReport r = generate_kaimal(in, field, threads);
  if (report) *report = r;
  return field;
}

TEST(KaimalInputs, BadInputsAreRefusedNamingTheArgumentAndValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    void (*change)(KaimalInputs&, double);
    double value;
    const char* argument;
    const char* shown;
  };
  const Case cases[] = {
      {[](KaimalInputs& in, double v) { in.points_y = int(v); }, 0, "points_y", "got 0"},
      {[](KaimalInputs& in, double v) { in.points_z = int(v); }, 4097, "points_z", "got 4097"},
      {[](KaimalInputs& in, double v) { in.dy = v; }, -1, "dy", "got -1"},
      {[](KaimalInputs& in, double v) { in.dz = v; }, nan, "dz", "got nan"},
      {[](KaimalInputs& in, double v) { in.time_steps = int(v); }, 12, "time_steps", "got 12"},
      {[](KaimalInputs& in, double v) { in.time_steps = int(v); }, 2, "time_steps", "got 2"},
      {[](KaimalInputs& in, double v) { in.dt = v; }, 0, "dt", "got 0"},
      {[](KaimalInputs& in, double v) { in.wind_speed = v; }, -3, "wind_speed", "got -3"},
      {[](KaimalInputs& in, double v) { in.wind_speed = v; }, 0, "wind_speed", "got 0"},
      {[](KaimalInputs& in, double v) { in.sigma1 = v; }, 0, "sigma1", "got 0"},
      {[](KaimalInputs& in, double v) { in.lambda1 = v; }, HUGE_VAL, "lambda1", "got inf"},
  };
  for (const Case& c : cases) {
    KaimalInputs in = small_inputs();
    c.change(in, c.value);
    std::vector<float> field(3 * 256 * 20);
    try {
      generate_kaimal(in, field, 1);
      ADD_FAILURE() << c.argument << " accepted";
    } catch (const InvalidInput& e) {
      EXPECT_EQ(e.argument(), c.argument);
      EXPECT_NE(std::string(e.what()).find(c.argument), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.shown), std::string::npos) << e.what();
    }
  }
  const KaimalInputs in = small_inputs();
  std::vector<float> short_field(field_size(in) - 1), field(field_size(in));
  EXPECT_THROW(generate_kaimal(in, short_field, 1), InvalidInput);
  try {
    generate_kaimal(in, field, -1);
    ADD_FAILURE() << "threads -1 accepted";
  } catch (const InvalidInput& e) {
    EXPECT_EQ(e.argument(), "threads");
  }
}

// The covariance a field drawn on the embedding has between grid points
// separated by (jy dy, jz dz): the inverse transform of the eigenvalues,
// summed directly (cos(a + b) from the tables of a and b), in long double.
long double embedded_covariance(const std::vector<double>& eigenvalues, EmbeddingSize size, int jy,
                                int jz) {
  const double two_pi = 2.0 * std::numbers::pi;
  std::vector<double> cy(size.my), sy(size.my), cz(size.mz), sz(size.mz);
  for (std::uint32_t k = 0; k < size.my; ++k) {
    cy[k] = std::cos(two_pi * double((k * jy) % size.my) / size.my);
    sy[k] = std::sin(two_pi * double((k * jy) % size.my) / size.my);
  }
  for (std::uint32_t k = 0; k < size.mz; ++k) {
    cz[k] = std::cos(two_pi * double((k * jz) % size.mz) / size.mz);
    sz[k] = std::sin(two_pi * double((k * jz) % size.mz) / size.mz);
  }
  long double sum = 0.0L;
  for (std::uint32_t kz = 0; kz < size.mz; ++kz)
    for (std::uint32_t ky = 0; ky < size.my; ++ky)
      sum += (long double)eigenvalues[kz * size.my + ky] * (cy[ky] * cz[kz] - sy[ky] * sz[kz]);
  return sum / size.points();
}

TEST(KaimalEmbedding, CovarianceOnTheGridIsTheModelsExactly) {
  const LateralGrid grid{7, 5, 3.0, 2.0};
  const double diameter = grid_diameter(grid);
  EmbeddingScratch scratch;
  // From the coherence length of the lowest frequency, far beyond the grid,
  // to one well inside a step.
  for (const double kappa : {1.44 / 340.2, 0.02, 0.1, 0.5, 2.0}) {
    for (const bool cut_off : {false, true}) {
      const EmbeddedCovariance covariance{kappa, cut_off ? cutoff_radius(kappa, diameter) : 0.0};
      const EmbeddingSize size =
          cut_off ? cutoff_embedding(grid, covariance.radius) : minimal_embedding(grid);
      const EmbeddingGeometry g = make_embedding_geometry(grid, size, Maths::portable);
      embedding_eigenvalues<PortableMaths>(g, covariance, {}, scratch);
      std::vector<double> eigenvalues(scratch.out_re.begin(), scratch.out_re.begin() + size.points());
      const double smallest = smallest_relative_eigenvalue(eigenvalues.data(), eigenvalues.size());
      if (!cut_off) {
        // The plain embedding holds at short coherence only.
        if (kappa >= 0.5) {
          EXPECT_GE(smallest, -kNegligibleEigenvalue) << kappa;
        }
        if (kappa < 0.05) {
          EXPECT_LT(smallest, -kNegligibleEigenvalue) << kappa;
        }
        if (smallest < -kNegligibleEigenvalue) continue;
      }
      // The cut-off one at every coherence, negative only by rounding.
      if (cut_off) {
        EXPECT_GE(smallest, -1e-13) << kappa;
      }
      drop_negative_eigenvalues(eigenvalues.data(), eigenvalues.size());
      for (int jy = 0; jy < grid.points_y; ++jy)
        for (int jz = 0; jz < grid.points_z; ++jz) {
          const double r = std::hypot(jy * grid.dy, jz * grid.dz);
          EXPECT_NEAR(double(embedded_covariance(eigenvalues, size, jy, jz)), std::exp(-kappa * r), 1e-12)
              << "kappa " << kappa << " cut-off " << cut_off << " lag " << jy << ", " << jz;
        }
    }
  }
}

TEST(KaimalField, ReportsTheEmbeddingAndUsesTheCutOffAtLowFrequency) {
  KaimalReport report;
  field_of(small_inputs(), 1, &report);
  EXPECT_EQ(report.minimal_embedding, (EmbeddingSize{8, 8}));
  EXPECT_GT(report.cut_off_frequencies, 0);
  EXPECT_LT(report.cut_off_frequencies, 20);
  EXPECT_GT(report.largest_embedding.points(), report.minimal_embedding.points());
  EXPECT_LE(report.largest_dropped_eigenvalue, kNegligibleEigenvalue);
  // The work-space estimate holds a thread's buffers for the largest
  // embedding met (ten doubles a point), and grows with the threads.
  const std::uint64_t one = kaimal_work_bytes(small_inputs(), 1);
  EXPECT_GE(one, 10 * report.largest_embedding.points() * sizeof(double));
  EXPECT_GT(kaimal_work_bytes(small_inputs(), 4), one);
  EXPECT_THROW(kaimal_work_bytes(small_inputs(), -1), InvalidInput);
}

TEST(KaimalModel, ExpectedVariancesSumTheSpectraOverTheFieldsFrequencies) {
  // The sum of S_k df over m = 1 .. N/2 - 1 is, to the midpoint rule's
  // accuracy, the integral of S_k from df / 2 to (N - 1) df / 2, which is
  // sigma_k^2 ((1 + 6 a f1)^(-2/3) - (1 + 6 a f2)^(-2/3)), a = L_k / V.
  KaimalInputs in = small_inputs();
  in.time_steps = 1 << 16;
  in.dt = 0.05;
  const std::array<double, 3> v = expected_variances(in);
  const double df = 1.0 / (in.time_steps * in.dt), f1 = df / 2, f2 = (in.time_steps - 1) * df / 2;
  const double sigma[] = {1.8, 0.8 * 1.8, 0.5 * 1.8}, length[] = {8.1 * 42, 2.7 * 42, 0.66 * 42};
  for (int k = 0; k < 3; ++k) {
    const double a = length[k] / in.wind_speed;
    const double integral = sigma[k] * sigma[k] * (std::pow(1 + 6 * a * f1, -2.0 / 3) - std::pow(1 + 6 * a * f2, -2.0 / 3));
    EXPECT_NEAR(v[k] / integral, 1.0, 1e-3) << k;
  }
  // The coherence decay: Coh(r, f) = exp(-12 sqrt((f r / V)^2 + (0.12 r / L_c)^2)).
  const double r = 7.0, f = 0.3, lc = 8.1 * 42.0;
  EXPECT_NEAR(std::exp(-coherence_decay(f, 10.0, lc) * r),
              std::exp(-12.0 * std::sqrt(std::pow(f * r / 10.0, 2) + std::pow(0.12 * r / lc, 2))), 1e-15);
}

TEST(KaimalField, SameBitsForEveryThreadCountAndSeed) {
  for (const VwCoherence vw : {VwCoherence::none, VwCoherence::iec}) {
    KaimalInputs in = small_inputs();
    in.vw_coherence = vw;
    const std::vector<float> one = field_of(in, 1);
    EXPECT_EQ(std::memcmp(one.data(), field_of(in, 3).data(), one.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(one.data(), field_of(in, 0).data(), one.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(one.data(), field_of(in, 1).data(), one.size() * sizeof(float)), 0);
    // A component alone is that component's block of the whole field.
    const std::size_t block = one.size() / 3;
    for (int k = 0; k < 3; ++k) {
      std::vector<float> series(block);
      generate_kaimal_component(in, k, series, 2);
      EXPECT_EQ(std::memcmp(one.data() + k * block, series.data(), block * sizeof(float)), 0) << k;
    }
    in.seed = 8;
    EXPECT_NE(one, field_of(in, 1));
  }
}

TEST(KaimalField, EverySeriesHasZeroMeanAndIsFinite) {
  const KaimalInputs in = small_inputs();
  const std::vector<float> field = field_of(in, 1);
  const std::size_t points = 20, steps = 256;
  for (int k = 0; k < 3; ++k)
    for (std::size_t p = 0; p < points; ++p) {
      double sum = 0.0, squares = 0.0;
      for (std::size_t t = 0; t < steps; ++t) {
        const float x = field[(k * steps + t) * points + p];
        ASSERT_TRUE(std::isfinite(x));
        sum += x;
        squares += double(x) * x;
      }
      EXPECT_LT(std::abs(sum / steps), 1e-6 * std::sqrt(squares / steps)) << k << " " << p;
    }
}

}  // namespace
}  // namespace sarvelo::kaimal
