// Allocation of the offset arrays.
#include "numerics/offset_array.hpp"

#include <string>
#include <new>

namespace sarvelo {

namespace detail {

std::unique_ptr<float[]> allocate_floats(std::int64_t count, const char* allocator) {
  // A reversed range (count below 1 for a plain block) or a size beyond what
  // 32-bit offsets address is a caller's fault; refuse it rather than hand out
  // a block smaller than the indices that will be used.
  if (count < 1 || count > std::int64_t{INT32_MAX})
    fatal_error(std::string("bad bounds in ") + allocator);
  std::unique_ptr<float[]> block(new (std::nothrow) float[static_cast<std::size_t>(count)]);
  if (!block) fatal_error(std::string("allocation failure in ") + allocator);
  return block;
}

}  // namespace detail

FloatMatrix::FloatMatrix(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch)
    : nrl_(nrl), ncl_(ncl), nrow_(nrh - nrl + 1), ncol_(nch - ncl + 1) {
  if (nrow_ < 1 || ncol_ < 1) fatal_error("bad bounds in float_matrix()");
  storage_ = detail::allocate_floats(std::int64_t{nrow_} * ncol_, "float_matrix()");
}

}  // namespace sarvelo
