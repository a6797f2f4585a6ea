// FFTs: the complex N-dimensional transform and the real 3-D transform against
// direct sums, their round trips, exact impulse spectra, and the rejections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "numerics/fft.hpp"
#include "numerics/offset_array.hpp"

namespace sarvelo {
namespace {

// The fixed seed makes runs repeatable. Values lie in [-1, 1), so the tests can bound errors by an
// absolute amount instead of scaling by each sample. The same helper serves real arrays and
// interleaved complex ones, where the caller asks for two floats per element.
std::vector<float> random_floats(std::size_t count, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> values(count);
  for (float& v : values) v = dist(engine);
  return values;
}

// An empty list gives 1, the count of a transform with no dimensions. The product is kept in 32
// bits and wraps beyond that, so it suits the small cases here; the 65536 x 65536 rejection case
// does not pass through it.
std::uint32_t product(const std::vector<std::uint32_t>& sizes) {
  std::uint32_t n = 1;
  for (std::uint32_t s : sizes) n *= s;
  return n;
}

// Direct double-precision sum of the d-dimensional transform, row-major with
// the last dimension fastest.
std::vector<std::complex<double>> direct_dft(const std::vector<float>& data,
                                             const std::vector<std::uint32_t>& sizes,
                                             int direction) {
  const std::size_t n = product(sizes);
  // Splits a flat index into one index per dimension, peeling off the fastest one first. For sizes
  // {4, 8}, p = 13 gives 13 % 8 = 5, then 13 / 8 = 1, hence k = {1, 5}.
  auto index_of = [&](std::size_t p) {
    std::vector<std::size_t> k(sizes.size());
    // The test comes before the decrement, so the unsigned counter runs from the last dimension
    // down to 0 and the loop also ends at once for an empty list.
    for (std::size_t t = sizes.size(); t-- > 0;) {
      k[t] = p % sizes[t];
      p /= sizes[t];
    }
    return k;
  };
  std::vector<std::complex<double>> out(n);
  for (std::size_t f = 0; f < n; ++f) {
    const auto fi = index_of(f);
    for (std::size_t p = 0; p < n; ++p) {
      const auto ki = index_of(p);
      double phase = 0.0;
      // The phase is counted in turns. Reducing k f modulo the size in integers drops whole turns
      // exactly: k = 3, f = 5, size 8 gives 15 % 8 = 7, so 7/8 of a turn instead of 1.875, and the
      // angle stays small.
      for (std::size_t t = 0; t < sizes.size(); ++t)
        phase += static_cast<double>(ki[t] * fi[t] % sizes[t]) / sizes[t];
      const std::complex<double> x(data[2 * p], data[2 * p + 1]);
      // Direction +1 means a positive exponent, and nothing is divided by n. Both conventions are
      // what the comparisons below hold the fast transforms to.
      out[f] += x * std::polar(1.0, direction * 2.0 * std::numbers::pi * phase);
    }
  }
  return out;
}

struct Box { std::uint32_t n1, n2, n3; };

std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << b.n1 << "x" << b.n2 << "x" << b.n3;
}

constexpr Box kBoxes[] = {
    {1, 1, 2},   // single complex element; the split step has only its first pass
    {2, 2, 4},   // the n3/4 frequency pairs with itself
    {4, 8, 16},  // several passes on every axis
    {8, 4, 2},   // n3 = 2 with mirrored rows and columns
    {1, 4, 8},   // a single row
    {2, 1, 32},  // a single column
};

// A real array with its own nyquist plane, viewed exactly as the transform
// expects. The view holds the address of `values`: never reassign the vector.
struct RealArray {
  // Members are initialised in declaration order, so `values` must stay declared before `view`,
  // which takes its address. The samples start at zero; the Nyquist plane has a real and an
  // imaginary float per column, hence 2 n2 per row.
  explicit RealArray(Box b)
      : box(b), values(std::size_t{b.n1} * b.n2 * b.n3),
        view(tensor3_view(1, b.n1, 1, b.n2, 1, b.n3, values.data())),
        nyquist(float_matrix(1, b.n1, 1, 2 * b.n2)) {}
  // A copied view would still point at the source's samples, so copying is ruled out; declaring
  // this also suppresses the implicit move.
  RealArray(const RealArray&) = delete;
  RealArray& operator=(const RealArray&) = delete;
  // Copies into the existing storage, which keeps the view valid. There is no size check: `from`
  // must not hold more floats than the box.
  void load(const std::vector<float>& from) { std::copy(from.begin(), from.end(), values.begin()); }
  // Works in place. Direction 1 fills the Nyquist plane and -1 reads it, so the plane has to be
  // set, by hand or by a forward call, before an inverse.
  void transform(int direction) {
    rlft3(view, nyquist, box.n1, box.n2, box.n3, direction, Maths::system);
  }

  Box box;
  std::vector<float> values;
  Tensor3View view;
  FloatMatrix nyquist;
};

int as_int(std::uint32_t n) { return static_cast<int>(n); }

// A one at the origin has phase zero at every frequency, so each output is 1 + 0i whatever the
// box.
TEST(Rlft3, ImpulseHasExactlyFlatSpectrum) {
  for (const Box& b : kBoxes) {
    SCOPED_TRACE(::testing::Message() << b);
    RealArray a(b);
    a.view(1, 1, 1) = 1.0f;
    a.transform(1);
    // Exact: every butterfly and split-step product meets a zero or a one.
    for (int i1 = 1; i1 <= as_int(b.n1); ++i1)
      for (int i2 = 1; i2 <= as_int(b.n2); ++i2) {
        // Each row packs frequencies 0 to n3/2 - 1 as real and imaginary pairs. With n3 = 4,
        // floats 1 and 2 hold f3 = 0, floats 3 and 4 hold f3 = 1, and f3 = 2 is found in the
        // Nyquist plane.
        for (int i3 = 1; i3 <= as_int(b.n3) / 2; ++i3) {
          EXPECT_EQ(a.view(i1, i2, 2 * i3 - 1), 1.0f) << i1 << "," << i2 << "," << i3;
          EXPECT_EQ(a.view(i1, i2, 2 * i3), 0.0f) << i1 << "," << i2 << "," << i3;
        }
        EXPECT_EQ(a.nyquist(i1, 2 * i2 - 1), 1.0f) << i1 << "," << i2;
        EXPECT_EQ(a.nyquist(i1, 2 * i2), 0.0f) << i1 << "," << i2;
      }
  }
}

TEST(Rlft3, FlatHalfSpectrumInvertsToImpulse) {
  for (const Box& b : kBoxes) {
    SCOPED_TRACE(::testing::Message() << b);
    RealArray a(b);
    // Stepping by two sets the real parts; the imaginary parts are already zero from the
    // constructor.
    for (std::size_t i = 0; i < a.values.size(); i += 2) a.values[i] = 1.0f;
    for (int i1 = 1; i1 <= as_int(b.n1); ++i1)
      for (int i2 = 1; i2 <= as_int(b.n2); ++i2) {
        a.nyquist(i1, 2 * i2 - 1) = 1.0f;
        a.nyquist(i1, 2 * i2) = 0.0f;  // the plane starts uninitialised
      }
    a.transform(-1);
    // The unnormalised inverse returns half the number of real samples: 2x2x4 gives 16 / 2 = 8,
    // with a tolerance of 4e-6.
    const float scale = static_cast<float>(b.n1 * b.n2 * b.n3 / 2);
    EXPECT_NEAR(a.values[0], scale, 5e-7f * scale);
    for (std::size_t i = 1; i < a.values.size(); ++i)
      EXPECT_NEAR(a.values[i], 0.0f, 5e-7f * scale) << "float " << i;
  }
}

TEST(Rlft3, ForwardThenInverseScalesByHalfTheCount) {
  for (const Box& b : kBoxes) {
    SCOPED_TRACE(::testing::Message() << b);
    RealArray a(b);
    const auto original = random_floats(a.values.size(), 11);
    a.load(original);
    // Both calls must use the same object, since the inverse needs the Nyquist plane this one
    // leaves behind.
    a.transform(1);
    a.transform(-1);
    const float scale = static_cast<float>(b.n1 * b.n2 * b.n3 / 2);
    for (std::size_t i = 0; i < original.size(); ++i)
      EXPECT_NEAR(a.values[i], scale * original[i], 5e-7f * scale)
          << "float " << i;
  }
}

// Catches a wrong exponent sign, a misplaced mirror or a lost Nyquist plane,
// none of which the round trip notices.
TEST(Rlft3, ForwardMatchesDirectSum) {
  // The direct sum costs the square of the point count, so the boxes are small: 4x2x8 has 64
  // points and already 4096 terms.
  for (const Box& b : {Box{4, 2, 8}, Box{2, 4, 4}, Box{2, 2, 2}}) {
    SCOPED_TRACE(::testing::Message() << b);
    RealArray a(b);
    a.load(random_floats(a.values.size(), 5));
    std::vector<float> as_complex;  // the real samples with zero imaginary parts
    // This copy and the direct sum have to come before the transform, which overwrites a.values.
    for (float v : a.values) {
      as_complex.push_back(v);
      as_complex.push_back(0.0f);
    }
    const auto expected = direct_dft(as_complex, {b.n1, b.n2, b.n3}, 1);
    a.transform(1);
    for (std::uint32_t f1 = 0; f1 < b.n1; ++f1)
      for (std::uint32_t f2 = 0; f2 < b.n2; ++f2)
        for (std::uint32_t f3 = 0; f3 <= b.n3 / 2; ++f3) {
          // The direct result is a full complex spectrum, row-major. In the 4x2x8 box, f = (1, 1,
          // 4) is element (1 * 2 + 1) * 8 + 4 = 28, and since 4 is n3 / 2 it is compared with
          // nyquist(2, 3) and nyquist(2, 4). Frequencies above n3 / 2 are conjugate mirrors for
          // real input and are not stored.
          const auto h = expected[(f1 * b.n2 + f2) * b.n3 + f3];
          const bool nyquist = f3 == b.n3 / 2;
          const int i1 = as_int(f1) + 1, i2 = as_int(f2) + 1, i3 = as_int(f3) + 1;
          const float re = nyquist ? a.nyquist(i1, 2 * i2 - 1) : a.view(i1, i2, 2 * i3 - 1);
          const float im = nyquist ? a.nyquist(i1, 2 * i2) : a.view(i1, i2, 2 * i3);
          EXPECT_NEAR(re, h.real(), 2e-6) << f1 << "," << f2 << "," << f3;
          EXPECT_NEAR(im, h.imag(), 2e-6) << f1 << "," << f2 << "," << f3;
        }
  }
}

TEST(Rlft3, ViewThatIsNotTheArrayIsRejectedUntouched) {
  // `extents` shapes the view and `sizes` is what rlft3 is told. The counts in the reasons locate
  // the last element by the view's strides: (1 * 2 + 1) * 8 + 4 = 28 in the first case, (1 * 2 +
  // 0) * 4 + 4 = 12 in the third.
  struct Case { Box extents; Box sizes; const char* why; };
  const Case cases[] = {
      {{2, 2, 8}, {2, 2, 4}, "rows 8 long: 28 floats from first to last, not 16"},
      {{2, 2, 2}, {2, 2, 4}, "sizes beyond the view"},
      {{2, 2, 4}, {2, 1, 4}, "more columns than n2: 12 floats, not 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<float> buffer = random_floats(std::size_t{c.extents.n1} * c.extents.n2 *
                                                  c.extents.n3, 3);
    const std::vector<float> before = buffer;
    const Tensor3View view =
        tensor3_view(1, c.extents.n1, 1, c.extents.n2, 1, c.extents.n3, buffer.data());
    // Sized from `sizes`, so the plane fits the call and the view is the sole mismatch.
    FloatMatrix nyquist = float_matrix(1, c.sizes.n1, 1, 2 * c.sizes.n2);
    for (int direction : {1, -1}) {
      try {
        rlft3(view, nyquist, c.sizes.n1, c.sizes.n2, c.sizes.n3, direction, Maths::system);
        ADD_FAILURE() << "rlft3 accepted the view";
      } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "rlft3: problem with dimensions or contiguity of data array\n");
      }
    }
    // Compared after both directions, so a write by either call before its rejection shows up
    // here.
    EXPECT_EQ(buffer, before);
  }
}

TEST(Rlft3, RejectsSizesAndDirectionsItCannotTransform) {
  // The array stays 2x2x4 while most sizes disagree with it, so the expected messages also require
  // the argument checks to come before the check of the view. A size of 1 is a power of two, which
  // is why n3 = 1 has a message of its own.
  struct Case { Box sizes; int direction; const char* message; };
  const Case cases[] = {
      {{3, 2, 4}, 1, "rlft3: n1 must be a power of two, got 3"},
      {{2, 0, 4}, 1, "rlft3: n2 must be a power of two, got 0"},
      {{2, 2, 12}, -1, "rlft3: n3 must be a power of two, got 12"},
      {{2, 2, 1}, 1, "rlft3: n3 must be at least 2, got 1"},
      {{2, 2, 4}, 0, "rlft3: direction must be +1 or -1, got 0"},
      {{2, 2, 4}, 2, "rlft3: direction must be +1 or -1, got 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RealArray a(Box{2, 2, 4});
    a.load(random_floats(a.values.size(), 9));
    const std::vector<float> before = a.values;
    try {
      // Called directly because RealArray::transform would pass the box's own valid sizes.
      rlft3(a.view, a.nyquist, c.sizes.n1, c.sizes.n2, c.sizes.n3, c.direction, Maths::system);
      ADD_FAILURE() << "rlft3 accepted the arguments";
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(a.values, before);
  }
}

struct ComplexCase { std::vector<std::uint32_t> sizes; const char* why; };

const std::vector<ComplexCase>& complex_cases() {
  static const std::vector<ComplexCase> cases = {
      {{1}, "one point: the identity"},
      {{2}, "one butterfly"},
      {{16}, "four passes on one line"},
      {{4, 8}, "two dimensions, strided lines"},
      {{2, 1, 8}, "a size-1 dimension in the middle"},
      {{2, 4, 2, 2}, "four dimensions"},
  };
  return cases;
}

TEST(FftNd, ForwardThenInverseScalesByTheCount) {
  for (const ComplexCase& c : complex_cases()) {
    SCOPED_TRACE(c.why);
    const std::uint32_t n = product(c.sizes);
    // Two floats per complex element, interleaved. The original is kept because fft_nd overwrites
    // its input.
    const auto original = random_floats(2 * n, 17);
    auto data = original;
    fft_nd(data.data(), c.sizes, 1, Maths::system);
    fft_nd(data.data(), c.sizes, -1, Maths::system);
    for (std::size_t i = 0; i < data.size(); ++i)
      EXPECT_NEAR(data[i], n * original[i], 1e-6f * n) << "float " << i;
  }
}

TEST(FftNd, MatchesDirectSum) {
  for (const ComplexCase& c : complex_cases()) {
    // Both signs are checked against the sum: a transform with the two directions swapped would
    // still pass the round trip.
    for (int direction : {1, -1}) {
      SCOPED_TRACE(::testing::Message() << c.why << ", direction " << direction);
      auto data = random_floats(2 * product(c.sizes), 23);
      const auto expected = direct_dft(data, c.sizes, direction);
      fft_nd(data.data(), c.sizes, direction, Maths::system);
      for (std::size_t p = 0; p < expected.size(); ++p) {
        EXPECT_NEAR(data[2 * p], expected[p].real(), 2e-6) << "element " << p;
        EXPECT_NEAR(data[2 * p + 1], expected[p].imag(), 2e-6) << "element " << p;
      }
    }
  }
}

// Size-1 dimensions have neither permutation nor butterflies: the same bits as
// the transform without them.
TEST(FftNd, SizeOneDimensionsChangeNothing) {
  // Sixteen floats are the eight complex elements of the {8} transform.
  const auto original = random_floats(16, 29);
  auto plain = original;
  fft_nd(plain.data(), std::vector<std::uint32_t>{8}, 1, Maths::system);
  auto padded = original;
  fft_nd(padded.data(), std::vector<std::uint32_t>{1, 8, 1}, 1, Maths::system);
  EXPECT_EQ(padded, plain);
  auto untouched = original;
  // With no dimensions the product is 1, so this is a one-point transform, the identity.
  fft_nd(untouched.data(), std::vector<std::uint32_t>{}, 1, Maths::system);
  fft_nd(untouched.data(), std::vector<std::uint32_t>{1, 1}, -1, Maths::system);
  EXPECT_EQ(untouched, original);
}

TEST(FftNd, RejectsSizesAndDirectionsItCannotTransform) {
  struct Case { std::vector<std::uint32_t> sizes; int direction; const char* message; };
  // The bad size is named by its zero-based position. 65536 * 65536 is exactly 2^32, which would
  // wrap to 0 in 32 bits.
  const Case cases[] = {
      {{4, 3}, 1, "fft_nd: sizes[1] must be a power of two, got 3"},
      {{0}, -1, "fft_nd: sizes[0] must be a power of two, got 0"},
      {{4}, 0, "fft_nd: direction must be +1 or -1, got 0"},
      {{4}, -2, "fft_nd: direction must be +1 or -1, got -2"},
      {{65536, 65536}, 1, "fft_nd: the product of the sizes must be below 2^32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Eight floats are enough for {4} but far too few for the largest case, so that rejection has
    // to happen before any element is touched.
    std::vector<float> data = random_floats(8, 31);
    const std::vector<float> before = data;
    try {
      fft_nd(data.data(), c.sizes, c.direction, Maths::system);
      ADD_FAILURE() << "fft_nd accepted the arguments";
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(data, before);
  }
}

}  // namespace
}  // namespace sarvelo
