// 1-based float arrays for the numerical kernels.
//
// The kernels are written in the index notation of their formulas, with
// indices that start at a chosen lower bound (1 throughout the library). The
// types here give that notation without ever forming a pointer outside an
// allocation: each index operator subtracts the lower bound itself. Owning
// arrays free their storage on destruction; views never own what they show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/error.hpp"

namespace sarvelo {

// A row of floats addressed from `lower`.
struct OffsetRow {
  float* first;
  std::int32_t lower;
  float& operator[](std::int32_t j) const { return first[j - lower]; }
};

namespace detail {
// Heap block of `count` floats; reports a refused or impossible allocation
// through fatal_error, naming `allocator`.
std::unique_ptr<float[]> allocate_floats(std::int64_t count, const char* allocator);
}  // namespace detail

// Float vector [nl..nh]. `Slack` adds one element below the range (the
// checked vector); without it the block holds exactly the range.
template <bool Slack>
class OffsetVector {
 public:
  OffsetVector(std::int32_t nl, std::int32_t nh)
      : storage_(detail::allocate_floats(std::int64_t{nh} - nl + 1 + Slack,
                                         Slack ? "vector()" : "plain_vector()")),
        lower_(nl), upper_(nh) {}

  float& operator[](std::int32_t i) { return storage_[i - lower_ + Slack]; }
  const float& operator[](std::int32_t i) const { return storage_[i - lower_ + Slack]; }
  std::int32_t lower() const { return lower_; }
  std::int32_t upper() const { return upper_; }
  // The first element of the range, v[nl].
  float* range_begin() { return storage_.get() + Slack; }

 private:
  std::unique_ptr<float[]> storage_;
  std::int32_t lower_, upper_;
};

using Vector = OffsetVector<true>;
using PlainVector = OffsetVector<false>;

// Checked vector [nl..nh]: nh - nl + 2 floats, one of them slack below nl.
inline Vector vector(std::int32_t nl, std::int32_t nh) { return Vector(nl, nh); }
// Plain vector [nl..nh]: exactly nh - nl + 1 floats.
inline PlainVector plain_vector(std::int32_t nl, std::int32_t nh) { return PlainVector(nl, nh); }

// Float matrix [nrl..nrh][ncl..nch] in one row-major block: rows are adjacent,
// so m[i][nch] is followed by m[i + 1][ncl].
class FloatMatrix {
 public:
  FloatMatrix(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch);

  OffsetRow operator[](std::int32_t i) {
    return {storage_.get() + std::ptrdiff_t{i - nrl_} * ncol_, ncl_};
  }
  float& operator()(std::int32_t i, std::int32_t j) {
    return storage_[std::ptrdiff_t{i - nrl_} * ncol_ + (j - ncl_)];
  }
  float operator()(std::int32_t i, std::int32_t j) const {
    return storage_[std::ptrdiff_t{i - nrl_} * ncol_ + (j - ncl_)];
  }
  float* data() { return storage_.get(); }
  const float* data() const { return storage_.get(); }
  std::int32_t rows() const { return nrow_; }
  std::int32_t columns() const { return ncol_; }

 private:
  std::unique_ptr<float[]> storage_;
  std::int32_t nrl_, ncl_, nrow_, ncol_;
};

inline FloatMatrix float_matrix(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl,
                                std::int32_t nch) {
  return FloatMatrix(nrl, nrh, ncl, nch);
}

// Three-index view [nrl..nrh][ncl..nch][ndl..ndh] over a caller-owned,
// row-major buffer (third index fastest). Copies and owns nothing: writes land
// in the buffer.
class Tensor3View {
 public:
  struct Plane {
    float* first;
    std::int32_t ncl, ndl, ndep;
    OffsetRow operator[](std::int32_t j) const {
      return {first + std::ptrdiff_t{j - ncl} * ndep, ndl};
    }
  };

  Tensor3View(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
              std::int32_t ndl, std::int32_t ndh, float* buffer)
      : buffer_(buffer), nrl_(nrl), ncl_(ncl), ndl_(ndl), nrow_(nrh - nrl + 1),
        ncol_(nch - ncl + 1), ndep_(ndh - ndl + 1) {}

  Plane operator[](std::int32_t i) const {
    return {buffer_ + (std::ptrdiff_t{i - nrl_} * ncol_) * ndep_, ncl_, ndl_, ndep_};
  }
  float& operator()(std::int32_t i, std::int32_t j, std::int32_t k) const {
    return buffer_[(std::ptrdiff_t{i - nrl_} * ncol_ + (j - ncl_)) * ndep_ + (k - ndl_)];
  }
  float* data() const { return buffer_; }
  std::int32_t rows() const { return nrow_; }
  std::int32_t columns() const { return ncol_; }
  std::int32_t depth() const { return ndep_; }

 private:
  float* buffer_;
  std::int32_t nrl_, ncl_, ndl_, nrow_, ncol_, ndep_;
};

inline Tensor3View tensor3_view(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl,
                                std::int32_t nch, std::int32_t ndl, std::int32_t ndh,
                                float* buffer) {
  return Tensor3View(nrl, nrh, ncl, nch, ndl, ndh, buffer);
}

}  // namespace sarvelo
