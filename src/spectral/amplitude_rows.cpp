// Amplitude matrices a row at a time: the row driver. The pieces it drives sit
// beside their reference twins: point_amplitude_lines (point_amplitude),
// alias_lines (alias_sum), cell_memo (cell_average) and symmetric_sqrt_fast
// and the lanes (symmetric_sqrt).
#include "spectral/amplitude_rows.hpp"

#include <bit>
#include <cmath>

#include "common/box_geometry.hpp"
#include "common/constants.hpp"
#include "spectral/alias_lanes.hpp"
#include "spectral/alias_lines.hpp"
#include "spectral/alias_sum.hpp"
#include "spectral/cell_memo.hpp"
#include "spectral/point_amplitude.hpp"
#include "spectral/point_amplitude_lines.hpp"
#include "spectral/sqrt_lanes.hpp"

namespace sarvelo {
namespace {

using namespace rows;

bool near_origin(const AmplitudeGrid& grid, float k1, float k2, float k3) {
  return is_near_origin(grid.limits, Wavenumber{k1, k2, k3}, grid.length_scale);
}

// The general path for parameters the fast one does not cover (a tabulated
// level or the stretch variant): the plain routines, point by point.
template <class M>
Mat3 plain_amplitude(const AmplitudeGrid& grid, Wavenumber k) {
  if (grid.alias_correction)
    return symmetric_sqrt_fast(alias_summed_tensor<M>(grid.alpha_eps, grid.length_scale,
                                                   grid.shear_gamma, k, grid.use_stretch,
                                                   grid.n1, grid.n2, grid.n3, grid.lengths));
  return point_amplitude<M>(grid.alpha_eps, grid.length_scale, grid.shear_gamma, k,
                         grid.use_stretch);
}

}  // namespace

bool is_visited(const AmplitudeGrid& grid, std::int32_t i1, std::int32_t i2, std::int32_t i3) {
  return is_drawn(i1, i2, i3, grid.n1, grid.n2, grid.n3);
}

std::size_t visited_in_row(const AmplitudeGrid& grid, std::int32_t i1) {
  std::size_t count = 0;
  for (std::int32_t i2 = 1; i2 <= grid.n2; ++i2)
    for (std::int32_t i3 = 1; i3 <= grid.n3 / 2 + 1; ++i3) count += is_visited(grid, i1, i2, i3);
  return count;
}

namespace {

// What a row does with the alias terms' square roots of its line pairs:
// computes them in the line pair's scratch, computes them into the row's store
// for the mirror row, or takes them from that store.
enum class RowScales { compute, keep, reuse };

void amplitude_row(const AmplitudeGrid& grid, std::int32_t i1, Mat3* out, RowScratch& scratch,
                   RowScales row_scales);

}  // namespace

void amplitude_row(const AmplitudeGrid& grid, std::int32_t i1, Mat3* out, RowScratch& scratch) {
  amplitude_row(grid, i1, out, scratch, RowScales::compute);
}

bool mirror_rows_share_alias_terms(const AmplitudeGrid& grid, std::int32_t i1) {
  const std::int32_t j1 = mirror(i1, grid.n1);
  return j1 != i1 && std::bit_cast<std::uint32_t>(grid.k1[static_cast<std::size_t>(j1 - 1)]) ==
                         std::bit_cast<std::uint32_t>(-grid.k1[static_cast<std::size_t>(i1 - 1)]);
}

void amplitude_row_pair(const AmplitudeGrid& grid, std::int32_t i1, Mat3* out, Mat3* mirror_out,
                        RowScratch& scratch) {
  const std::int32_t j1 = mirror(i1, grid.n1);
  if (j1 == i1) {
    amplitude_row(grid, i1, out, scratch);
    return;
  }
  const bool share = grid.alias_correction && mirror_rows_share_alias_terms(grid, i1);
  amplitude_row(grid, i1, out, scratch, share ? RowScales::keep : RowScales::compute);
  amplitude_row(grid, j1, mirror_out, scratch, share ? RowScales::reuse : RowScales::compute);
}

namespace {

// The alias-summed tensors of one line's points that `corrected` picks
// (visited, away from the origin): the point tensor of the amplitude in out
// plus the alias sums, queued in the row's scratch with their slots (first is
// the line's first slot in the row) for one run of square roots a row.
template <class Corrected>
void queue_alias_tensors(const AmplitudeGrid& grid, const Line& line, std::size_t count,
                         const float* line_scales, bool mirrored, float* sums, const Mat3* out,
                         std::size_t first, RowScratch& scratch, std::size_t& queued,
                         Corrected corrected) {
  alias_sums(grid, line, count, line_scales, mirrored, sums);
  const std::size_t stride = grid.alias_stride;
  for (std::size_t i = 0; i < count; ++i) {
    if (!corrected(i)) continue;
    const Mat3 t0 = mat3_outer_square(out[i]);
    Mat3& total = scratch.tensors[queued];
    total(0, 0) = t0(0, 0) + sums[i];
    total(0, 1) = t0(0, 1) + sums[stride + i];
    total(0, 2) = t0(0, 2) + sums[2 * stride + i];
    total(1, 1) = t0(1, 1) + sums[3 * stride + i];
    total(1, 2) = t0(1, 2) + sums[4 * stride + i];
    total(2, 2) = t0(2, 2) + sums[5 * stride + i];
    total(1, 0) = total(0, 1);
    total(2, 0) = total(0, 2);
    total(2, 1) = total(1, 2);
    scratch.slots[queued++] = first + i;
  }
}

// The row with the policy M of grid.maths.
template <class M>
void amplitude_row_with(const AmplitudeGrid& grid, std::int32_t i1, Mat3* out,
                        RowScratch& scratch, RowScales row_scales) {
  const std::size_t count = static_cast<std::size_t>(grid.n3 / 2 + 1);
  const std::size_t n2 = static_cast<std::size_t>(grid.n2);
  const float k1 = grid.k1[static_cast<std::size_t>(i1 - 1)];
  CellMemo& memo = *scratch.memo;
  begin_row(memo, grid);
  // The fast path needs a fixed level and no stretch; anything else is rare
  // (and ends in the empty tables), so it keeps the plain routines.
  const bool general = grid.use_stretch || grid.alpha_eps == 0.0f;
  const Density<M> density = density_for<M>(grid.alpha_eps, grid.length_scale);
  scratch.line.resize(count);
  // Square roots of one line pair: kTerms per line, two lines unless shared.
  const std::size_t pair_scales = 2 * kTerms * grid.alias_stride;
  if (grid.alias_correction && !general) {
    scratch.scales.resize(pair_scales + 6 * grid.alias_stride);
    if (row_scales == RowScales::keep) scratch.row_scales.resize((n2 / 2 + 1) * pair_scales);
    // A whole row's tensors go through the square roots' lanes at once: per
    // line, the last group of lanes would be mostly empty.
    scratch.tensors.resize(n2 * count);
    scratch.slots.resize(n2 * count);
  }

  std::size_t queued = 0;
  for (std::size_t a = 0; a < n2; ++a) {
    const std::size_t b = mirror0(a, n2);
    if (b < a) continue;  // done with its partner
    // Lines a and b (b = a for k2 = 0 and the Nyquist index) in ascending order.
    const std::size_t lines[2] = {a, b};
    const std::size_t line_count = b == a ? 1 : 2;
    // Sharing needs k2(b) = -k2(a) exactly, which the wavenumber formula gives.
    const bool shared =
        line_count == 2 && std::bit_cast<std::uint32_t>(grid.k2[b]) == std::bit_cast<std::uint32_t>(-grid.k2[a]);
    Line line[2] = {line_of<M>(k1, grid.k2[a]), line_of<M>(k1, grid.k2[b])};

    auto visited = [&](std::size_t l, std::size_t i) {
      return is_visited(grid, i1, static_cast<std::int32_t>(lines[l] + 1),
                        static_cast<std::int32_t>(i + 1));
    };
    auto is_near = [&](std::size_t l, std::size_t i) {
      return near_origin(grid, k1, line[l].k2, grid.k3[i]);
    };

    if (general) {
      for (std::size_t l = 0; l < line_count; ++l)
        for (std::size_t i = 0; i < count; ++i) {
          if (!visited(l, i)) continue;
          const Wavenumber k{k1, line[l].k2, grid.k3[i]};
          out[lines[l] * count + i] =
              is_near(l, i) ? cell_amplitude<M>(grid, memo, k) : plain_amplitude<M>(grid, k);
        }
      continue;
    }

    // The scratch is sized only with alias correction; no offset into an empty one.
    float* sums = grid.alias_correction ? scratch.scales.data() + pair_scales : nullptr;
    // Line pair a of the row (a <= n2 / 2) has its place in the row's store.
    float* scales = row_scales == RowScales::compute
                        ? scratch.scales.data()
                        : scratch.row_scales.data() + a * pair_scales;
    if (grid.alias_correction && row_scales != RowScales::reuse) {
      alias_scales(grid, density, line[0], count, scales, scratch.line);
      if (!shared && line_count == 2)
        alias_scales(grid, density, line[1], count, scales + kTerms * grid.alias_stride,
                     scratch.line);
    }
    shared_line(grid, density, line[0], count, scratch.line);
    amplitude_line(grid, line[0], count, scratch.line, out + lines[0] * count);
    if (line_count == 2) {
      if (!shared) shared_line(grid, density, line[1], count, scratch.line);
      amplitude_line(grid, line[1], count, scratch.line, out + lines[1] * count);
    }
    if (grid.alias_correction) {
      for (std::size_t l = 0; l < line_count; ++l) {
        const float* line_scales =
            (l == 1 && !shared) ? scales + kTerms * grid.alias_stride : scales;
        queue_alias_tensors(grid, line[l], count, line_scales, l == 1 && shared, sums,
                            out + lines[l] * count, lines[l] * count, scratch, queued,
                            [&](std::size_t i) { return visited(l, i) && !is_near(l, i); });
      }
    }
    for (std::size_t l = 0; l < line_count; ++l)
      for (std::size_t i = 0; i < count; ++i)
        if (visited(l, i) && is_near(l, i))
          out[lines[l] * count + i] =
              cell_amplitude<M>(grid, memo, Wavenumber{k1, line[l].k2, grid.k3[i]});
  }
  if (queued > 0) {
    symmetric_sqrt_lanes(scratch.tensors.data(), scratch.tensors.data(), queued);
    for (std::size_t t = 0; t < queued; ++t) out[scratch.slots[t]] = scratch.tensors[t];
  }
}

void amplitude_row(const AmplitudeGrid& grid, std::int32_t i1, Mat3* out, RowScratch& scratch,
                   RowScales row_scales) {
  with_maths(grid.maths, [&]<class M>(M) {
    amplitude_row_with<M>(grid, i1, out, scratch, row_scales);
  });
}

}  // namespace
}  // namespace sarvelo
