// Cell averages near the origin for the row machinery: cell_tensor through a
// memo of the row's integrand values, with the same bits.
#pragma once

#include <memory>

#include "spectral/amplitude_grid.hpp"
#include "spectral/spectral_primitives.hpp"

namespace sarvelo {

class CellMemo;

// The memo of one thread, owned through a pointer to its incomplete type.
struct CellMemoDeleter {
  void operator()(CellMemo* memo) const;
};
using CellMemoPtr = std::unique_ptr<CellMemo, CellMemoDeleter>;
CellMemoPtr make_cell_memo();

namespace rows {

// A new row of `grid`: nothing the memo kept from an earlier one (or an earlier
// box) is used.
void begin_row(CellMemo& memo, const AmplitudeGrid& grid);

// symmetric_sqrt(cell_tensor<M>(...)) at k for the row begun last, with its
// tolerance kCellTolerance and without stretch; M is grid.maths's policy.
template <class M>
Mat3 cell_amplitude(const AmplitudeGrid& grid, CellMemo& memo, Wavenumber k);

}  // namespace rows
}  // namespace sarvelo
