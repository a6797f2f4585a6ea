// Fuzz target over the C API's argument decoding (sarvelo/api.h): record
// sizes and tails, every box member, the options, the pointers and the buffer
// length, through each entry. Every call must return a known status that
// agrees with the error record and with an independent reading of the
// arguments; a rejected call must name an argument and leave the buffer
// alone; an accepted box must have the C++ interface's bits (those of the
// export); a cancelling callback must never be called again.
//
// Input layout, read front to back (missing bytes read as zero):
//   entry                 1 byte: generate, validate, field_size, series
//   box size mode         1 byte: exact, 0, one short, longer with a zero
//                                 or a nonzero tail
//   box                   length_x, length_y, length_z (reals), points_x,
//                         points_y, points_z (sizes), alias_correction
//                         (4 bytes), alpha_eps, length_scale, shear_gamma
//                         (reals), seed
//   options               1 byte: absent when even; size mode (as the box),
//                         threads (1 byte, signed, or a word when -128),
//                         maths, extent, cache_amplitudes (1 byte each),
//                         cancel at call (1 byte: 0 no callback)
//   buffer mode           1 byte (as fuzz_simulate: exact, short, longer,
//                         NULL)
//   error record          1 byte: absent when 1 modulo 4
// Reals, sizes and seeds decode as in fuzz_simulate.cpp.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "common/number_text.hpp"
#include "generator/simulation.hpp"
#include "fuzz_input.hpp"
#include "sarvelo/api.h"

namespace {

using namespace sarvelo::fuzz;
using sarvelo::number_text;

enum class Entry { generate, validate, field_size, series };

// A record as a caller might pass it: the known members, then `tail` bytes.
template <class Record>
struct Padded {
  Record record;
  unsigned char tail[16];
};

template <class Record>
void set_size(Padded<Record>& padded, std::uint8_t mode) {
  std::memset(padded.tail, 0, sizeof padded.tail);
  switch (mode % 5) {
    case 1: padded.record.size = 0; break;
    case 2: padded.record.size = sizeof(Record) - 1; break;
    case 3: padded.record.size = sizeof(Padded<Record>); break;
    case 4:
      padded.record.size = sizeof(Padded<Record>);
      padded.tail[mode % sizeof padded.tail] = 1;
      break;
    default: padded.record.size = sizeof(Record);
  }
}

// What the arguments should give, read independently of the library: the
// first record-level fault, else the parameters' own check.
struct Expectation {
  int status = SARVELO_OK;
  std::string argument;
};

Expectation record_fault(const char* name, std::uint8_t mode) {
  if (mode % 5 == 1 || mode % 5 == 2) return {SARVELO_INVALID_ARGUMENT, name};
  if (mode % 5 == 4) return {SARVELO_UNSUPPORTED, name};
  return {};
}

Expectation expect(const sarvelo_box& box, std::uint8_t box_mode, const sarvelo_options* options,
                   std::uint8_t options_mode, const sarvelo::SimulationParameters& p) {
  if (Expectation e = record_fault("box", box_mode); e.status != SARVELO_OK) return e;
  if (options != nullptr)
    if (Expectation e = record_fault("options", options_mode); e.status != SARVELO_OK) return e;
  try {
    sarvelo::validate_for_export(p);  // the C API's size rule is the export's
  } catch (const sarvelo::InvalidArgument& error) {
    return {SARVELO_INVALID_ARGUMENT, error.argument()};
  }
  if (box.alpha_eps == 0.0f) return {SARVELO_INVALID_ARGUMENT, "alpha_eps"};
  if (options == nullptr) return {};
  if (options->threads < 0 || options->threads > SARVELO_MAX_THREADS)
    return {SARVELO_INVALID_ARGUMENT, "threads"};
  if (options->maths != SARVELO_MATHS_SYSTEM && options->maths != SARVELO_MATHS_PORTABLE)
    return {SARVELO_INVALID_ARGUMENT, "maths"};
  if (options->extent != SARVELO_EXTENT_INTERNAL && options->extent != SARVELO_EXTENT_REQUESTED)
    return {SARVELO_INVALID_ARGUMENT, "extent"};
  return {};
}

struct Progress {
  int cancel_at = 0;
  int calls = 0;
  bool called_after_cancel = false;
};

int progress(double, void* user_data) {
  auto* p = static_cast<Progress*>(user_data);
  if (p->calls >= p->cancel_at) p->called_after_cancel = true;
  return ++p->calls == p->cancel_at ? 0 : 1;
}

std::string describe(const sarvelo_box& b, int entry, std::uint8_t box_mode, bool options,
                     const sarvelo_options& o, std::uint8_t options_mode, std::uint8_t buffer_mode) {
  return "entry " + number_text(entry) + "; box size mode " + number_text(int{box_mode}) + "; lengths " +
         number_text(b.length_x) + ", " + number_text(b.length_y) + ", " + number_text(b.length_z) +
         "; points " + number_text(b.points_x) + ", " + number_text(b.points_y) + ", " +
         number_text(b.points_z) + "; alias " + number_text(b.alias_correction) + "; alpha_eps " +
         number_text(b.alpha_eps) + "; length_scale " + number_text(b.length_scale) + "; shear_gamma " +
         number_text(b.shear_gamma) + "; seed " + number_text(b.seed) +
         (options ? "; options size mode " + number_text(int{options_mode}) + ", threads " +
                        number_text(o.threads) + ", maths " + number_text(o.maths) + ", extent " +
                        number_text(o.extent) + ", cache " + number_text(o.cache_amplitudes)
                  : std::string("; no options")) +
         "; buffer mode " + number_text(int{buffer_mode});
}

void check_record(const std::string& call, int status, const sarvelo_error* error) {
  if (status < SARVELO_OK || status > SARVELO_INTERNAL_ERROR)
    fail(call, "unknown status", number_text(status));
  if (error == nullptr) return;
  if (error->status != status) fail(call, "the error record holds another status");
  const std::string_view argument(error->argument), message(error->message);
  if (std::memchr(error->argument, 0, sizeof error->argument) == nullptr ||
      std::memchr(error->message, 0, sizeof error->message) == nullptr)
    fail(call, "an unterminated string in the error record");
  if (status == SARVELO_OK && !(argument.empty() && message.empty()))
    fail(call, "a success with an error message", std::string(message));
  if (status != SARVELO_OK && message.empty()) fail(call, "a failure without a message");
  if ((status == SARVELO_INVALID_ARGUMENT || status == SARVELO_UNSUPPORTED) &&
      (argument.empty() || message.find(argument) == std::string_view::npos))
    fail(call, "a rejection that does not name its argument", std::string(message));
}

// The box the C++ interface gives with the same maths, cut to the requested
// extent when asked.
std::vector<float> expected_box(const sarvelo::SimulationParameters& p, sarvelo::Maths maths,
                                bool requested) {
  std::vector<float> internal(sarvelo::field_size(p));
  sarvelo::SimulationOptions options;
  options.maths = maths;
  sarvelo::simulate(p, internal, options);
  if (!requested) return internal;
  std::vector<float> out;
  const std::size_t nx = p.points_x, ny = p.points_y, nz = p.points_z;
  for (std::size_t plane = 0; plane < 3 * nx; ++plane)
    for (std::size_t j = 0; j < ny; ++j) {
      const float* line = internal.data() + (plane * 2 * ny + j) * 2 * nz;
      out.insert(out.end(), line, line + nz);
    }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size_in_bytes) {
  Reader in(std::span(data, size_in_bytes));
  const auto entry = static_cast<Entry>(in.byte() % 4);
  const std::uint8_t box_mode = in.byte();
  Padded<sarvelo_box> box{};
  sarvelo_box_init(&box.record);
  sarvelo_box& b = box.record;
  b.length_x = real(in);
  b.length_y = real(in);
  b.length_z = real(in);
  b.points_x = size(in);
  b.points_y = size(in);
  b.points_z = size(in);
  b.alias_correction = static_cast<int>(in.word());
  b.alpha_eps = real(in);
  b.length_scale = real(in);
  b.shear_gamma = real(in);
  b.seed = seed(in);
  set_size(box, box_mode);

  const bool with_options = in.byte() % 2 == 1;
  const std::uint8_t options_mode = in.byte();
  Padded<sarvelo_options> options{};
  sarvelo_options_init(&options.record);
  sarvelo_options& o = options.record;
  const auto threads = static_cast<std::int8_t>(in.byte());
  o.threads = threads == -128 ? static_cast<int>(in.word()) : threads;
  o.maths = static_cast<std::int8_t>(in.byte()) % 3;
  o.extent = static_cast<std::int8_t>(in.byte()) % 3;
  o.cache_amplitudes = in.byte();
  Progress counter;
  counter.cancel_at = in.byte() % 8;
  if (counter.cancel_at != 0) {
    o.progress = progress;
    o.user_data = &counter;
  }
  set_size(options, options_mode);
  const std::uint8_t buffer_mode = in.byte();
  sarvelo_error record;
  std::memset(&record, 0x55, sizeof record);  // garbage the call must overwrite
  sarvelo_error* error = in.byte() % 4 == 1 ? nullptr : &record;

  const std::string call =
      describe(b, static_cast<int>(entry), box_mode, with_options, o, options_mode, buffer_mode);
  const sarvelo_options* options_arg = with_options ? &o : nullptr;
  const sarvelo::SimulationParameters p{b.length_x,  b.length_y,         b.length_z,
                                        b.points_x,  b.points_y,         b.points_z,
                                        b.alias_correction != 0, b.alpha_eps, b.length_scale,
                                        b.shear_gamma, b.seed};
  const Expectation expected = expect(b, box_mode, options_arg, options_mode, p);
  const bool requested = with_options && o.extent == SARVELO_EXTENT_REQUESTED;

  // The arguments' own verdict, through validate and field_size.
  const int validated = sarvelo_validate(&b, options_arg, error);
  check_record(call, validated, error);
  if (validated != expected.status || (error && expected.argument != error->argument))
    fail(call, "validate disagrees with the arguments",
         number_text(validated) + " " + (error ? error->argument : "") + ", expected " +
             number_text(expected.status) + " " + expected.argument);
  std::size_t floats = 1;
  const int sized = sarvelo_field_size(&b, options_arg, &floats, error);
  check_record(call, sized, error);
  if (sized != validated) fail(call, "field_size and validate disagree");
  if (sized != SARVELO_OK && floats != 0) fail(call, "a failed field_size left a size");
  if (entry == Entry::validate || entry == Entry::field_size) return 0;

  // A buffer for the call: exact, short, longer or NULL; only small boxes are
  // generated, larger ones must be refused by their short buffer.
  const std::size_t needed = sized == SARVELO_OK ? floats : 0;
  std::size_t length = needed;
  if (needed > max_box_floats || b.points_x > max_points_x)
    length = buffer_mode % 4;
  else if (buffer_mode >= 0xe0 && buffer_mode < 0xf0)
    length = needed - std::min<std::size_t>(needed, 1 + buffer_mode % 4);
  else if (buffer_mode >= 0xf8)
    length = needed + buffer_mode % 8;
  const bool null_field = buffer_mode == 0xf4;
  std::vector<float> field(length, std::bit_cast<float>(untouched_bits));
  float spare = std::bit_cast<float>(untouched_bits);  // an empty buffer's non-null address
  float* field_arg = null_field ? nullptr : field.empty() ? &spare : field.data();

  int status;
  sarvelo_series* series = nullptr;
  if (entry == Entry::series) {
    status = sarvelo_series_create(&b, options_arg, &series, error);
    check_record(call, status, error);
    if (status != validated) fail(call, "series_create and validate disagree");
    if ((series != nullptr) != (status == SARVELO_OK)) fail(call, "series handle and status disagree");
    if (series == nullptr) return 0;
    if (sarvelo_series_field_size(series) != needed) fail(call, "the series needs another size");
    status = sarvelo_series_generate(series, b.seed, field_arg, field.size(), error);
  } else {
    status = sarvelo_generate(&b, options_arg, field_arg, field.size(), error);
  }
  check_record(call, status, error);
  const bool fits = validated == SARVELO_OK && !null_field && length >= needed;
  if (validated != SARVELO_OK && status != validated)
    fail(call, "generate rejects otherwise than validate", number_text(status));
  if (validated == SARVELO_OK && !fits) {
    const char* argument = null_field ? "field" : "field_len";
    if (status != SARVELO_INVALID_ARGUMENT || (error && std::string_view(error->argument) != argument))
      fail(call, "a bad buffer is not rejected as such", number_text(status));
  }
  if (status == SARVELO_INVALID_ARGUMENT || status == SARVELO_UNSUPPORTED)
    for (float value : field)
      if (std::bit_cast<std::uint32_t>(value) != untouched_bits)
        fail(call, "a rejected call wrote to the buffer");
  if (counter.called_after_cancel) fail(call, "the progress callback ran after it cancelled");
  if (status == SARVELO_CANCELLED && counter.calls != counter.cancel_at)
    fail(call, "cancelled without the callback asking");

  if (fits && status != SARVELO_CANCELLED) {
    std::vector<float> reference;
    std::string outcome;
    try {
      const bool portable = with_options && o.maths == SARVELO_MATHS_PORTABLE;
      reference = expected_box(p, portable ? sarvelo::Maths::portable : sarvelo::Maths::system,
                               requested);
    } catch (const sarvelo::FatalError& e) {
      outcome = e.what();
    }
    if (outcome.empty() != (status == SARVELO_OK))
      fail(call, "the C API and the C++ interface end differently",
           number_text(status) + " / " + outcome);
    if (status == SARVELO_OK) {
      if (std::memcmp(reference.data(), field.data(), needed * sizeof(float)) != 0)
        fail(call, "the C API gives other bits than the C++ interface");
      for (std::size_t i = needed; i < field.size(); ++i)
        if (std::bit_cast<std::uint32_t>(field[i]) != untouched_bits)
          fail(call, "a call wrote past the box", number_text(i));
    } else if (error && outcome != error->message && outcome.size() < sizeof error->message) {
      fail(call, "the numerical failure reads otherwise", error->message);
    }
  }
  sarvelo_series_destroy(series);
  return 0;
}
