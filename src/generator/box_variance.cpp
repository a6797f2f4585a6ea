// The expected variances of a box, row by row of its half spectrum.
#include "generator/box_variance.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/thread_pool.hpp"
#include "spectral/amplitude_rows.hpp"
#include "common/box_geometry.hpp"
#include "generator/generator_box.hpp"

namespace sarvelo {

std::array<double, 3> expected_variances(const CheckedParameters& checked, int threads) {
  return expected_moments(checked, threads).variances;
}

ExpectedMoments expected_moments(const CheckedParameters& checked, int threads) {
  const SimulationParameters& p = checked;
  const GeneratorBox box = generator_box(p);
  const std::int32_t n1 = box.n1, n2 = box.n2, n3 = box.n3;
  const std::array<float, 3> limits = box.limits;
  // Our own maths whatever the box's: parameters derived from these sums
  // (the IEC route's alpha_eps) are then the same on every platform.
  const AmplitudeGrid grid =
      make_amplitude_grid(n1, n2, n3, box.lengths, p.alpha_eps, p.length_scale, p.shear_gamma,
                          limits, /*use_stretch=*/false, p.alias_correction, Maths::portable);
  const double scale = amplitude_scale(box.lengths);
  const double t_squared = scale * scale;
  const std::int32_t last3 = n3 / 2 + 1;

  // One sum per row, added up in row order afterwards, so that the result
  // does not depend on the thread count. A row and its mirror row are made
  // together, their alias terms shared (the same bits as one at a time).
  std::vector<std::array<double, 4>> rows(static_cast<std::size_t>(n1));  // u, v, w, uw
  std::vector<std::int32_t> pairs;  // the lower row of each pair
  for (std::int32_t i1 = 1; i1 <= n1; ++i1)
    if (i1 <= mirror(i1, n1)) pairs.push_back(i1);
  const unsigned workers = resolve_thread_count(threads);
  std::vector<RowScratch> scratch(workers);
  std::vector<std::vector<Mat3>> amplitudes(workers, std::vector<Mat3>(2 * row_slots(grid)));
  const auto row_sum = [&](std::int32_t i1, const Mat3* row) {
    std::array<double, 4> sum{};
    for (std::int32_t i2 = 1; i2 <= n2; ++i2)
      for (std::int32_t i3 = 1; i3 <= last3; ++i3) {
        if (!is_visited(grid, i1, i2, i3)) continue;
        const Mat3& a = row[static_cast<std::size_t>(i2 - 1) * last3 + i3 - 1];
        // A mode that is its own conjugate has no imaginary part.
        const bool own_conjugate = (i3 == 1 || i3 == last3) && self_conjugate(i1, i2, n1, n2);
        const double weight = own_conjugate ? 0.25 : 1.0;
        for (int c = 0; c < 3; ++c) {
          double diagonal = 0.0;
          for (int j = 0; j < 3; ++j) diagonal += static_cast<double>(a(c, j)) * a(c, j);
          sum[c] += weight * diagonal;
        }
        double uw = 0.0;
        for (int j = 0; j < 3; ++j) uw += static_cast<double>(a(0, j)) * a(2, j);
        sum[3] += weight * uw;
      }
    rows[static_cast<std::size_t>(i1 - 1)] = sum;
  };
  const auto pair = [&](std::size_t item, unsigned worker) {
    const std::int32_t i1 = pairs[item], j1 = mirror(i1, n1);
    Mat3* out = amplitudes[worker].data();
    Mat3* mirror_out = out + row_slots(grid);
    amplitude_row_pair(grid, i1, out, mirror_out, scratch[worker]);
    row_sum(i1, out);
    if (j1 != i1) row_sum(j1, mirror_out);
  };
  if (workers > 1) {
    ThreadPool pool(workers);
    pool.for_each(pairs.size(), pair);
  } else {
    for (std::size_t item = 0; item < pairs.size(); ++item) pair(item, 0);
  }
  ExpectedMoments moments;
  for (const auto& sum : rows) {
    for (int c = 0; c < 3; ++c) moments.variances[c] += sum[c];
    moments.uw += sum[3];
  }
  for (double& v : moments.variances) v *= t_squared;
  moments.uw *= t_squared;
  return moments;
}

}  // namespace sarvelo
