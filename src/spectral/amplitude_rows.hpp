// Amplitude matrices of the box a row at a time: the bits of point_amplitude,
// alias_summed_tensor, cell_tensor and symmetric_sqrt at every visited
// wavenumber, with the work that does not change along a row done once.
//
// A row is one index i1 along x: the points (i2, i3), i3 = 1 .. n3/2 + 1, that
// synthesis visits there. Rows are independent, so any number of threads may
// compute different rows at the same time; each needs its own RowScratch.
// Savings that keep every rounding:
// - quantities of (i1, i2) alone (k1^2 + k2^2, its square root and its
//   power -3/2) are computed once per line instead of once per point;
// - the points (i1, i2, i3) and (i1, mirror i2, i3) carry wave numbers k2 and
//   -k2, and every library call of the model (the spectral density's pow, the
//   eddy lifetime's powf, atan2f, the alias terms' pow) sees the same
//   argument at both, so it is made once for the two;
// - the 3x3 Jacobi square root runs on the stack instead of five heap blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "spectral/amplitude_grid.hpp"
#include "spectral/cell_memo.hpp"
#include "spectral/spectral_primitives.hpp"

namespace sarvelo {

// True when synthesis visits (i1, i2, i3) (1-based) and draws for it.
bool is_visited(const AmplitudeGrid& grid, std::int32_t i1, std::int32_t i2, std::int32_t i3);
// Points of row i1 that synthesis visits.
std::size_t visited_in_row(const AmplitudeGrid& grid, std::int32_t i1);

// Work space of one thread.
struct RowScratch {
  CellMemoPtr memo = make_cell_memo();  // cell-average tensors of the current row
  LineWork line;
  std::vector<float> scales;   // alias-term square roots and sums of one line pair
  std::vector<float> row_scales;  // the square roots of a whole row, for its mirror row
  std::vector<Mat3> tensors;   // alias-summed tensors of one row, for their roots
  std::vector<std::size_t> slots;
};

// Writes the amplitude matrix of every visited point of row i1 (1-based) to
// out[(i2 - 1) * (n3 / 2 + 1) + i3 - 1]; the slots of points not visited may
// be written too. Errors of the model (fatal_error) propagate as FatalError.
void amplitude_row(const AmplitudeGrid& grid, std::int32_t i1, Mat3* out, RowScratch& scratch);

// True when row i1 and its mirror row (n1 - i1 + 2) are distinct and carry
// wave numbers k1 and -k1 exactly: the alias terms' densities see the same
// arguments on both rows (k1 enters them squared), so they can be shared.
bool mirror_rows_share_alias_terms(const AmplitudeGrid& grid, std::int32_t i1);

// amplitude_row for row i1 into out and its mirror row into mirror_out, the
// alias terms' densities (half the pow calls of a row) evaluated once for the
// two when mirror_rows_share_alias_terms; the same bits as two calls of
// amplitude_row.
void amplitude_row_pair(const AmplitudeGrid& grid, std::int32_t i1, Mat3* out, Mat3* mirror_out,
                        RowScratch& scratch);

}  // namespace sarvelo
