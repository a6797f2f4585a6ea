// Kaimal wind fields against the model, over a few seeds: sigma per
// component, the one-point spectra in bands, the co-coherence along y, z and
// the diagonal, and the independence of v and w (unless asked otherwise) and
// of the components. Every estimate is held to its expectation within 4.5
// standard deviations of its exact spread: the amplitudes are Gaussian, so
// the spread follows from the model's covariances (Isserlis).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "kaimal/kaimal_field.hpp"
#include "numerics/fft.hpp"

namespace sarvelo::kaimal {
namespace {

constexpr int kSeeds = 8, kNy = 8, kNz = 6, kSteps = 2048, kPoints = kNy * kNz;
constexpr double kSpacing = 5.0, kDt = 0.2, kWind = 10.0, kSigma1 = 2.0, kLambda1 = 42.0;

KaimalInputs inputs(VwCoherence vw, int seed) {
  KaimalInputs in;
  in.points_y = kNy;
  in.points_z = kNz;
  in.dy = in.dz = kSpacing;
  in.time_steps = kSteps;
  in.dt = kDt;
  in.wind_speed = kWind;
  in.sigma1 = kSigma1;
  in.lambda1 = kLambda1;
  in.vw_coherence = vw;
  in.seed = seed;
  return in;
}

// The model, written out here on its own.
double spectrum(int k, double f) {
  const double sigma = kSigma1 * (k == 0 ? 1.0 : k == 1 ? 0.8 : 0.5);
  const double length = kLambda1 * (k == 0 ? 8.1 : k == 1 ? 2.7 : 0.66);
  return 4.0 * sigma * sigma * (length / kWind) / std::pow(1.0 + 6.0 * f * length / kWind, 5.0 / 3.0);
}

double frequency(int m) { return m / (kSteps * kDt); }

struct Node {
  int k, p;  // component, point iy kNz + iz
};

// Correlation of the normalised amplitudes of two nodes at frequency m.
double correlation(Node a, Node b, int m, VwCoherence vw) {
  if (a.k != b.k) return 0.0;
  const double dy = kSpacing * (a.p / kNz - b.p / kNz), dz = kSpacing * (a.p % kNz - b.p % kNz);
  const double r = std::hypot(dy, dz);
  if (a.k > 0 && vw == VwCoherence::none) return r == 0.0 ? 1.0 : 0.0;
  const double f = frequency(m), lc = 8.1 * kLambda1;
  return std::exp(-12.0 * std::sqrt(std::pow(f * r / kWind, 2) + std::pow(0.12 * r / lc, 2)));
}

// Every seed's field and its amplitudes normalised by sqrt(2 S df): Z with
// E|Z|^2 = 1 and E[Z_a conj Z_b] = the model's correlation.
struct Sample {
  std::vector<std::vector<float>> fields;         // by seed
  std::vector<std::complex<double>> amplitudes;  // [seed][k][p][m], m < kSteps / 2
  std::complex<double> z(int seed, Node n, int m) const {
    return amplitudes[((std::size_t(seed) * 3 + n.k) * kPoints + n.p) * (kSteps / 2) + m];
  }
};

const Sample& sample(VwCoherence vw) {
  static std::map<VwCoherence, Sample> samples;
  Sample& s = samples[vw];
  if (!s.fields.empty()) return s;
  s.amplitudes.resize(std::size_t(kSeeds) * 3 * kPoints * (kSteps / 2));
  const double df = frequency(1);
  std::vector<float> line(2 * kSteps);
  const std::uint32_t sizes[] = {kSteps};
  for (int seed = 0; seed < kSeeds; ++seed) {
    const KaimalInputs in = inputs(vw, 301 + seed);
    std::vector<float> field(field_size(in));
    generate_kaimal(in, field, 0);
    for (int k = 0; k < 3; ++k)
      for (int p = 0; p < kPoints; ++p) {
        for (int t = 0; t < kSteps; ++t) {
          line[2 * t] = field[(std::size_t(k) * kSteps + t) * kPoints + p];
          line[2 * t + 1] = 0.0f;
        }
        fft_nd(line.data(), sizes, 1, Maths::portable);
        for (int m = 1; m < kSteps / 2; ++m) {
          // x_t = sum Re(C_m e^(-2 pi i t m / N)): X_m = (N / 2) conj C_m.
          const std::complex<double> x(line[2 * m], line[2 * m + 1]);
          s.amplitudes[((std::size_t(seed) * 3 + k) * kPoints + p) * (kSteps / 2) + m] =
              (2.0 / kSteps) * x / std::sqrt(2.0 * spectrum(k, frequency(m)) * df);
        }
      }
    s.fields.push_back(std::move(field));
  }
  return s;
}

struct Check {
  double estimate = 0.0, expected = 0.0, sd = 0.0;
};

// sum_m w_m mean over pairs (a, b) and seeds of Re(Z_a conj Z_b), m in [lo,
// hi), with its expectation and exact standard deviation:
// Cov(Re Z_a Z_b*, Re Z_c Z_d*) = (rho_ac rho_bd + rho_ad rho_bc) / 2.
template <class Weight>
Check band_check(const Sample& s, VwCoherence vw, const std::vector<std::pair<Node, Node>>& pairs,
                 int lo, int hi, Weight weight) {
  Check c;
  const double n = double(pairs.size());
  for (int m = lo; m < hi; ++m) {
    const double w = weight(m);
    double mean = 0.0, expected = 0.0, variance = 0.0;
    for (const auto& [a, b] : pairs) {
      for (int seed = 0; seed < kSeeds; ++seed) mean += (s.z(seed, a, m) * std::conj(s.z(seed, b, m))).real();
      expected += correlation(a, b, m, vw);
      for (const auto& [cc, d] : pairs)
        variance += (correlation(a, cc, m, vw) * correlation(b, d, m, vw) +
                     correlation(a, d, m, vw) * correlation(b, cc, m, vw)) / 2.0;
    }
    c.estimate += w * mean / (n * kSeeds);
    c.expected += w * expected / n;
    c.sd += w * w * variance / (n * n * kSeeds);
  }
  c.sd = std::sqrt(c.sd);
  return c;
}

#define EXPECT_WITHIN_SPREAD(check, what)                                              \
  EXPECT_LE(std::abs((check).estimate - (check).expected), 4.5 * (check).sd)           \
      << what << ": estimate " << (check).estimate << ", expected " << (check).expected \
      << ", sd " << (check).sd

// Pairs of points of component k separated by (sy, sz) steps.
std::vector<std::pair<Node, Node>> separated(int k, int sy, int sz) {
  std::vector<std::pair<Node, Node>> pairs;
  for (int iy = 0; iy + sy < kNy; ++iy)
    for (int iz = 0; iz + sz < kNz; ++iz)
      pairs.push_back({{k, iy * kNz + iz}, {k, (iy + sy) * kNz + iz + sz}});
  return pairs;
}

const VwCoherence kBoth[] = {VwCoherence::none, VwCoherence::iec};

TEST(KaimalStatistics, SigmaPerComponentWithinTheSpreadOfItsExpectation) {
  for (const VwCoherence vw : kBoth) {
    const Sample& s = sample(vw);
    const std::array<double, 3> expected = expected_variances(inputs(vw, 1));
    for (int k = 0; k < 3; ++k) {
      // The variance of the series themselves (zero mean), over points and seeds.
      double variance = 0.0;
      for (const std::vector<float>& field : s.fields)
        for (std::size_t i = 0; i < std::size_t(kSteps) * kPoints; ++i) {
          const double x = field[std::size_t(k) * kSteps * kPoints + i];
          variance += x * x;
        }
      variance /= double(kSteps) * kPoints * kSeeds;
      // Its spread: Parseval makes it sum_m S_m df mean |Z_m|^2.
      Check c = band_check(s, vw, separated(k, 0, 0), 1, kSteps / 2,
                           [&](int m) { return spectrum(k, frequency(m)) * frequency(1); });
      EXPECT_NEAR(c.expected, expected[k], 1e-9 * expected[k]);
      c.estimate = variance;
      EXPECT_WITHIN_SPREAD(c, "variance of component " << k << ", vw " << vw_coherence_name(vw));
    }
  }
}

TEST(KaimalStatistics, OnePointSpectraInBandsAgainstTheModel) {
  const int bands[] = {1, 4, 16, 64, 256, kSteps / 2};
  for (const VwCoherence vw : kBoth)
    for (int k = 0; k < 3; ++k)
      for (int b = 0; b + 1 < 6; ++b) {
        const int lo = bands[b], hi = bands[b + 1];
        const Check c = band_check(sample(vw), vw, separated(k, 0, 0), lo, hi,
                                   [&](int) { return 1.0 / (hi - lo); });
        EXPECT_WITHIN_SPREAD(c, "spectrum of " << k << " in [" << lo << ", " << hi << ")");
      }
}

TEST(KaimalStatistics, CoCoherenceAlongYZAndTheDiagonalAgainstTheIecModel) {
  // One step to the grid's span, along y, z and the diagonal.
  const int separations[][2] = {{1, 0}, {kNy - 1, 0}, {0, 1}, {0, kNz - 1}, {1, 1}, {kNy - 1, kNz - 1}};
  const int bands[] = {1, 8, 32, 96};
  for (const VwCoherence vw : kBoth)
    for (int k = 0; k < 3; ++k)
      for (const auto& sep : separations)
        for (int b = 0; b + 1 < 4; ++b) {
          const int lo = bands[b], hi = bands[b + 1];
          const Check c = band_check(sample(vw), vw, separated(k, sep[0], sep[1]), lo, hi,
                                     [&](int) { return 1.0 / (hi - lo); });
          EXPECT_WITHIN_SPREAD(c, "co-coherence of " << k << " at (" << sep[0] << ", " << sep[1]
                                  << ") in [" << lo << ", " << hi << "), vw " << vw_coherence_name(vw));
          // Where the model's coherence is strong, the test can tell it from none.
          if (sep[0] + sep[1] == 1 && b == 1 && (k == 0 || vw == VwCoherence::iec)) {
            EXPECT_GT(c.expected, 10 * c.sd);
          }
          if (k > 0 && vw == VwCoherence::none) {
            EXPECT_EQ(c.expected, 0.0);
          }
        }
}

TEST(KaimalStatistics, ComponentsAreUncorrelated) {
  for (const VwCoherence vw : kBoth)
    for (const auto& [k1, k2] : {std::pair{0, 1}, {0, 2}, {1, 2}}) {
      std::vector<std::pair<Node, Node>> pairs;
      for (int p = 0; p < kPoints; ++p) pairs.push_back({{k1, p}, {k2, p}});
      const Check c = band_check(sample(vw), vw, pairs, 1, 64, [](int) { return 1.0 / 63; });
      EXPECT_EQ(c.expected, 0.0);
      EXPECT_WITHIN_SPREAD(c, "components " << k1 << " and " << k2);
    }
}

}  // namespace
}  // namespace sarvelo::kaimal
