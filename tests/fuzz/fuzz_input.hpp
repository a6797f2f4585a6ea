// What the fuzz targets share: the largest boxes they generate, the marker of
// untouched floats, the breach report, the decoding of bytes into floats,
// sizes and seeds that reach the interesting cases often. The input layouts are described in each target.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <span>
#include <string>

namespace sarvelo::fuzz {

using Limits = std::numeric_limits<float>;

// 3 x 8 x 16 x 16: the box of 8 x 8 x 8 caller points; anything larger is slow
// under the sanitizers without reaching new code.
constexpr std::size_t max_box_floats = 6144;
// With a non-finite spectrum every cell average near the origin runs its
// cubature to the evaluation limit, and along x their number grows with the
// points (|k1 L| < 3): 512 points take seconds even without the sanitizers.
constexpr std::int32_t max_points_x = 16;

// Marks the floats a rejected call must leave alone.
constexpr std::uint32_t untouched_bits = 0x7fc0dead;

// Reports a breach with the decoded call, so that a finding reads without a
// decoder, and aborts (a crash to libFuzzer, a failure to CTest).
[[noreturn]] inline void fail(const std::string& call, const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz: %s%s%s\n  call: %s\n", what, detail.empty() ? "" : ": ",
               detail.c_str(), call.c_str());
  std::abort();
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t byte() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }
  std::uint32_t word() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{byte()} << (8 * i);
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

constexpr float interesting_floats[] = {
    0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 3.9f, 12.0f, 30.0f, 40.0f, 300.0f, 0.8f,
    1e-3f, 1e3f, 1e6f, 1e-10f, 1e10f, 1e-30f, 1e30f,
    Limits::denorm_min(), -Limits::denorm_min(), Limits::min(), Limits::epsilon(),
    Limits::max(), -Limits::max(), Limits::max() / 2.0f,
    std::bit_cast<float>(0x7f000000u),  // 2^127: the smallest lateral length that doubles to inf
    Limits::infinity(), -Limits::infinity(), Limits::quiet_NaN(), -Limits::quiet_NaN(),
    Limits::signaling_NaN()};

inline float real(Reader& in) {
  const std::uint8_t selector = in.byte();
  const std::uint32_t bits = in.word();
  if (selector < 0x80) return interesting_floats[selector % std::size(interesting_floats)];
  return std::bit_cast<float>(bits);
}

inline std::int32_t size(Reader& in) {
  const std::uint8_t selector = in.byte();
  const std::uint32_t bits = in.word();
  if (selector < 0xc0) return std::int32_t{1} << (selector % 3);
  if (selector < 0xe0) return std::int32_t{1} << (selector % 31);
  return static_cast<std::int32_t>(bits);
}

inline std::int32_t seed(Reader& in) {
  constexpr std::int32_t interesting[] = {0, 1, -1, 7, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max()};
  const std::uint8_t selector = in.byte();
  const std::uint32_t bits = in.word();
  if (selector < 0x40) return interesting[selector % std::size(interesting)];
  return static_cast<std::int32_t>(bits);
}

}  // namespace sarvelo::fuzz
