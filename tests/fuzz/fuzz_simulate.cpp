// Fuzz target over the C++ interface's arguments: the input decodes into the
// twelve arguments of a call (the buffer as its length), and every call must
// either return a box of finite floats or throw one of our two errors. The
// reference code must agree with the fast path: the same bits, or the same
// fatal condition.
//
// Input layout, read front to back (missing bytes read as zero):
//   length_x, length_y, length_z          3 x real   (5 bytes each)
//   points_x, points_y, points_z          3 x size   (5 bytes each)
//   alias_correction                      1 byte
//   alpha_eps, length_scale, shear_gamma  3 x real
//   seed                                  5 bytes
//   buffer length                         1 byte
//   threads                               1 byte
// A real is a selector byte and four bytes of bits: a selector below 0x80
// picks a value from `interesting_floats`, any other takes the bits as they
// are (NaN payloads, infinities, denormals and negative zero included). A
// size is mostly 1, 2 or 4, sometimes any power of two, sometimes
// any 32-bit value. Only boxes up to `max_box_floats` and `max_points_x` are
// generated; larger accepted sizes are checked for rejection of a short
// buffer, which must happen before anything is allocated.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/number_text.hpp"
#include "generator/simulation.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace sarvelo::fuzz;
using sarvelo::number_text;

constexpr std::string_view argument_names[] = {
    "length_x", "length_y", "length_z", "points_x", "points_y", "points_z",
    "alpha_eps", "length_scale", "shear_gamma", "field"};

void check_invalid_argument(const std::string& call, const sarvelo::InvalidArgument& error) {
  const std::string_view argument = error.argument();
  bool known = false;
  for (std::string_view name : argument_names) known = known || name == argument;
  if (!known) fail(call, "InvalidArgument names no argument", std::string(argument));
  if (std::string_view(error.what()).find(argument) == std::string_view::npos)
    fail(call, "InvalidArgument message does not name its argument", error.what());
}

std::string describe(const sarvelo::SimulationParameters& p, std::uint8_t buffer_mode,
                     int threads) {
  return "lengths " + number_text(p.length_x) + ", " + number_text(p.length_y) + ", " +
         number_text(p.length_z) + "; points " + number_text(p.points_x) + ", " + number_text(p.points_y) +
         ", " + number_text(p.points_z) + "; alias " + number_text(int{p.alias_correction}) +
         "; alpha_eps " + number_text(p.alpha_eps) + "; length_scale " + number_text(p.length_scale) +
         "; shear_gamma " + number_text(p.shear_gamma) + "; seed " + number_text(p.seed) +
         "; buffer mode " + number_text(int{buffer_mode}) + "; threads " + number_text(threads);
}

// Runs the reference code (one wavenumber at a time, on this thread) into
// `box`: "" for a box, else the FatalError's message or a note.
std::string reference_outcome(const sarvelo::SimulationParameters& p, std::vector<float>& box) {
  box.assign(sarvelo::field_size(p), 0.0f);
  try {
    sarvelo::simulate_reference(p, box);
  } catch (const sarvelo::FatalError& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("unexpected exception: ") + error.what();
  }
  return {};
}

// Checks one call; aborts on any breach of the interface's promises.
void check_call(const sarvelo::SimulationParameters& p, std::uint8_t buffer_mode,
                int threads) {
  const std::string call = describe(p, buffer_mode, threads);
  bool valid = true;
  try {
    sarvelo::validate(p);
  } catch (const sarvelo::InvalidArgument& error) {
    check_invalid_argument(call, error);
    valid = false;
  }
  if (valid) {
    // An accepted box is below 2^60 floats, field_size counts it, and the
    // export takes it exactly when it keeps every offset in 32 bits.
    const long double floats =
        3.0L * p.points_x * (2.0L * p.points_y) * (2.0L * p.points_z);
    if (!(floats < 0x1p60L)) fail(call, "validate accepted a box from 2^60 floats on");
    bool exported = true;
    try {
      sarvelo::validate_for_export(p);
    } catch (const sarvelo::InvalidArgument& error) {
      check_invalid_argument(call, error);
      exported = false;
    }
    if (exported != (floats <= std::numeric_limits<std::int32_t>::max()))
      fail(call, exported ? "the export's check accepted a box beyond 2^31 floats"
                          : "the export's check refused a box below 2^31 floats");
    if (static_cast<long double>(sarvelo::field_size(p)) != floats)
      fail(call, "field_size does not count the box", std::to_string(sarvelo::field_size(p)));
  }

  // The buffer length the input asks for: mostly exact, sometimes short,
  // empty or longer; any short one for a rejected call.
  const std::size_t needed = valid ? sarvelo::field_size(p) : 0;
  std::size_t length = buffer_mode % 16;
  if (valid && (needed > max_box_floats || p.points_x > max_points_x))
    length = buffer_mode % 4;  // too large to generate: must be refused before allocating
  else if (valid && buffer_mode < 0xe0)
    length = needed;
  else if (valid && buffer_mode < 0xf0)
    length = needed - std::min<std::size_t>(needed, 1 + buffer_mode % 4);
  else if (valid && buffer_mode >= 0xf8)
    length = needed + buffer_mode % 8;
  const bool fits = valid && length >= needed;
  std::vector<float> field(length, std::bit_cast<float>(untouched_bits));

  const std::thread::id caller = std::this_thread::get_id();
  double last_fraction = 0.0;
  sarvelo::SimulationOptions options;
  options.threads = threads;
  options.progress = [&](double fraction) {
    if (std::this_thread::get_id() != caller) fail(call, "progress reported off the caller's thread");
    if (!(fraction >= last_fraction && fraction <= 1.0))
      fail(call, "progress out of order",
           std::to_string(last_fraction) + " then " + std::to_string(fraction));
    last_fraction = fraction;
  };

  try {
    sarvelo::simulate(p, field, options);
  } catch (const sarvelo::InvalidArgument& error) {
    if (fits) fail(call, "simulate rejects what validate accepts", error.what());
    check_invalid_argument(call, error);
    if (valid && error.argument() != "field") fail(call, "a short buffer not reported as field", error.what());
    for (float value : field)
      if (std::bit_cast<std::uint32_t>(value) != untouched_bits)
        fail(call, "a rejected call wrote to the buffer", error.what());
    return;
  } catch (const sarvelo::FatalError& error) {
    if (!fits) fail(call, "a rejected call ended in FatalError", error.what());
    if (std::string_view(error.what()).empty()) fail(call, "FatalError without a message");
    std::vector<float> reference;
    const std::string outcome = reference_outcome(p, reference);
    if (outcome != error.what())
      fail(call, "the reference code ends otherwise", error.what() + (" / " + outcome));
    return;
  } catch (const std::exception& error) {
    fail(call, "unexpected exception", error.what());
  } catch (...) {
    fail(call, "unexpected non-standard exception");
  }
  if (!fits) fail(call, "a rejected call returned normally");
  for (std::size_t i = 0; i < needed; ++i)
    if (!std::isfinite(field[i])) fail(call, "an accepted box holds a non-finite float", std::to_string(i));
  for (std::size_t i = needed; i < field.size(); ++i)
    if (std::bit_cast<std::uint32_t>(field[i]) != untouched_bits)
      fail(call, "a call wrote past the box", std::to_string(i));
  std::vector<float> reference;
  const std::string outcome = reference_outcome(p, reference);
  if (!outcome.empty()) fail(call, "the reference code fails where the fast path gives a box", outcome);
  if (std::memcmp(reference.data(), field.data(), needed * sizeof(float)) != 0)
    fail(call, "the fast path and the reference code give different bits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size_in_bytes) {
  Reader in(std::span(data, size_in_bytes));
  sarvelo::SimulationParameters p;
  p.length_x = real(in);
  p.length_y = real(in);
  p.length_z = real(in);
  p.points_x = size(in);
  p.points_y = size(in);
  p.points_z = size(in);
  p.alias_correction = in.byte() != 0;
  p.alpha_eps = real(in);
  p.length_scale = real(in);
  p.shear_gamma = real(in);
  p.seed = seed(in);
  const std::uint8_t buffer_mode = in.byte();
  const int threads = 1 + in.byte() % 3;
  check_call(p, buffer_mode, threads);
  return 0;
}
