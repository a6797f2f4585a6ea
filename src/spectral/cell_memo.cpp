// The cell-average memo of a row and the cubature around it.
#include "spectral/cell_memo.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/constants.hpp"
#include "numerics/cubature.hpp"
#include "spectral/cell_average.hpp"
#include "spectral/point_amplitude.hpp"
#include "spectral/point_amplitude_lines.hpp"
#include "spectral/sqrt_lanes.hpp"

namespace sarvelo {

using rows::Density;
using rows::Line;

// The six cubatures of one cell sample many points in common, and so do the
// cells of one row where their rectangles overlap (neighbouring cells share
// half their width, and their lattices coincide exactly there). The
// integrand rounds its point to floats before anything else, and the tensor
// at a float point depends only on the row's k1, so the tensor can be kept
// per row and reused; the weight, which depends on the cell's centre, is
// kept per cell and per coordinate. The integrand then returns exactly what
// cell_integrand computes.
class CellMemo {
 public:
  // A new row: nothing kept from an earlier one (or an earlier box) is used.
  void begin_row(const AmplitudeGrid& grid) {
    grid_ = &grid;
    ++row_generation_;
    if (used_ > 0) std::fill(keys_.begin(), keys_.end(), kEmpty);  // most rows have no cell
    used_ = 0;
  }

  void begin_cell(Wavenumber centre) {
    centre_ = centre;
    ++cell_generation_;
    if (keys_.empty()) resize(1024);
  }

  // The tensor component integrated next, row <= column.
  void set_component(std::int32_t row, std::int32_t column) {
    component_ = row * 3 + column - row * (row + 1) / 2;
  }

  // cell_integrand<M> at (x, y) for the current component.
  template <class M>
  double integrand(double x, double y) {
    const float k2 = static_cast<float>(x);
    const float k3 = static_cast<float>(y);
    const Value& v = value<M>(k2, k3);
    const float s3 = cell_sinc<M>(k3, false);
    const float s2 = cell_sinc<M>(k2, true);
    const double w = static_cast<double>(s3 * s2);
    return static_cast<double>(v.upper[component_]) * (w * w);
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // two NaN patterns: no point

  // The tensor's upper triangle (0,0) (0,1) (0,2) (1,1) (1,2) (2,2) at a point
  // of the row.
  struct Value {
    std::array<float, 6> upper;
  };

  template <class T>
  struct Entry {
    std::uint32_t key = 0;
    std::uint32_t generation = 0;
    T value{};
  };

  static std::size_t home(std::uint64_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 40) & mask;
  }

  template <class M>
  Value& value(float k2, float k3) {
    const std::uint64_t key = (std::uint64_t{std::bit_cast<std::uint32_t>(k2)} << 32) |
                              std::bit_cast<std::uint32_t>(k3);
    std::size_t mask = keys_.size() - 1;
    std::size_t slot = home(key, mask);
    while (keys_[slot] != kEmpty && keys_[slot] != key) slot = (slot + 1) & mask;
    if (keys_[slot] == kEmpty) {
      if (4 * (used_ + 1) > 3 * keys_.size()) {  // at most three quarters full
        resize(2 * keys_.size());
        mask = keys_.size() - 1;
        slot = home(key, mask);
        while (keys_[slot] != kEmpty) slot = (slot + 1) & mask;
      }
      // The model may throw; nothing is entered for a point it failed on.
      const Mat3 t = evaluate<M>(k2, k3);
      keys_[slot] = key;
      values_[slot] = {{t(0, 0), t(0, 1), t(0, 2), t(1, 1), t(1, 2), t(2, 2)}};
      ++used_;
    }
    return values_[slot];
  }

  void resize(std::size_t size) {
    std::vector<std::uint64_t> keys(size, kEmpty);
    std::vector<Value> values(size);
    std::swap(keys, keys_);
    std::swap(values, values_);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != kEmpty) {
        std::size_t slot = home(keys[i], mask);
        while (keys_[slot] != kEmpty) slot = (slot + 1) & mask;
        keys_[slot] = keys[i];
        values_[slot] = values[i];
      }
  }

  template <class M>
  Mat3 evaluate(float k2, float k3) {
    const AmplitudeGrid& g = *grid_;
    const Wavenumber k{centre_.k1, k2, k3};
    if (g.use_stretch || g.alpha_eps == 0.0f)
      return sheared_tensor<M>(g.alpha_eps, g.length_scale, g.shear_gamma, k, g.use_stretch);
    const Line& line = row_line<M>(k2);
    const Density<M> density = rows::density_for<M>(g.alpha_eps, g.length_scale);
    return mat3_outer_square(
        rows::point_amplitude_from(g, line, k3, rows::shared_part(g, density, line, k3)));
  }

  // Small direct caches of values of one coordinate: a slot per value, the
  // last one wins.
  template <class M>
  const Line& row_line(float k2) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(k2);
    Entry<Line>& e = lines_[home(bits, lines_.size() - 1)];
    if (e.generation != row_generation_ || e.key != bits)
      e = {bits, row_generation_, rows::line_of<M>(centre_.k1, k2)};
    return e.value;
  }

  // sinc(((centre - k) L) / 2) along y (k2) or z (k3), as cell_integrand forms it.
  template <class M>
  float cell_sinc(float k, bool along_y) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(k);
    auto& table = along_y ? sinc_y_ : sinc_z_;
    Entry<float>& e = table[home(bits, table.size() - 1)];
    if (e.generation != cell_generation_ || e.key != bits) {
      const float value = along_y ? sinc<M>(((centre_.k2 - k) * grid_->lengths.L2) / 2.0f)
                                  : sinc<M>(((centre_.k3 - k) * grid_->lengths.L3) / 2.0f);
      e = {bits, cell_generation_, value};
    }
    return e.value;
  }

  const AmplitudeGrid* grid_ = nullptr;
  Wavenumber centre_{};
  std::int32_t component_ = 0;
  std::vector<std::uint64_t> keys_;
  std::vector<Value> values_;
  std::array<Entry<Line>, 1024> lines_{};
  std::array<Entry<float>, 1024> sinc_y_{}, sinc_z_{};
  std::uint32_t row_generation_ = 0, cell_generation_ = 0;
  std::size_t used_ = 0;
};

void CellMemoDeleter::operator()(CellMemo* memo) const { delete memo; }
CellMemoPtr make_cell_memo() { return CellMemoPtr(new CellMemo); }

namespace rows {
namespace {

// cell_tensor, component by component in its order, through the memo of the
// row (begun by the caller); the cubature is cubature_2d's algorithm inlined
// around the memo's integrand.
template <class M>
Mat3 cell_tensor_fast(CellMemo& memo, Wavenumber centre, const BoxLengths& lengths) {
  memo.begin_cell(centre);
  auto integrand = [&memo](double x, double y) { return memo.integrand<M>(x, y); };
  Mat3 c{};
  for (std::int32_t row = 0; row < 3; ++row)
    for (std::int32_t column = row; column < 3; ++column) {
      memo.set_component(row, column);
      const CellRectangle r = cell_rectangle(centre, lengths);
      std::int32_t evaluations = 0;
      std::int32_t status = 0;
      const double integral = cubature_2d_inline(
          integrand, r.k2_low, r.k2_high, r.k3_low, r.k3_high,
          static_cast<double>(kCellTolerance), kCellMaxEvaluations, evaluations, status);
      c(row, column) = cell_average_of(integral, lengths);
    }
  c(1, 0) = c(0, 1);
  c(2, 0) = c(0, 2);
  c(2, 1) = c(1, 2);
  return c;
}

}  // namespace

void begin_row(CellMemo& memo, const AmplitudeGrid& grid) { memo.begin_row(grid); }

template <class M>
Mat3 cell_amplitude(const AmplitudeGrid& grid, CellMemo& memo, Wavenumber k) {
  return symmetric_sqrt_fast(cell_tensor_fast<M>(memo, k, grid.lengths));
}

#define INSTANTIATE(M) template Mat3 cell_amplitude<M>(const AmplitudeGrid&, CellMemo&, Wavenumber);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

}  // namespace rows
}  // namespace sarvelo
