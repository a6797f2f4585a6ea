// The C API of sarvelo/api.h over the C++ interface: records decoded and
// checked, every exception caught at the boundary and turned into a status
// and an error record, and cancellation through the progress callback.
#include "sarvelo/api.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/number_text.hpp"
#include "common/version.hpp"
#include "generator/requested_extent.hpp"
#include "generator/simulation.hpp"
#include "kaimal/kaimal_field.hpp"
#include "numerics/thread_pool.hpp"

// Entry points that can fail run their work inside guarded, which resets the caller's error record
// and turns exceptions into a status. Inside it, decode or decode_kaimal copies the caller's
// records into a checked request, the output buffer is measured against that request, and only
// then does the synthesis start. A series keeps its decoded request, so later calls pass only a
// seed and a buffer. The init functions must run on a record before its members are filled in,
// since they zero it and set the size that read_record demands.
static_assert(sizeof(int) == 4 && std::numeric_limits<float>::is_iec559,
              "sarvelo/api.h promises 32-bit int and IEEE float");
// The public macros and the library's own version come from one project version.
static_assert(std::string_view(sarvelo::version) == SARVELO_VERSION_STRING);
static_assert(SARVELO_MAX_THREADS == sarvelo::kMaxThreads, "one thread cap");

namespace sarvelo::api {
namespace {

// Thrown from the progress adapter when the callback asks to stop; it unwinds
// the synthesis like any failure (the pipeline stops its rows, the pool
// rethrows on the calling thread) and is caught at the boundary.
struct Cancelled {};

// A request this build cannot serve: an argument like any other, with a
// status of its own (caught before InvalidArgument).
class Unsupported : public InvalidArgument {
 public:
  using InvalidArgument::InvalidArgument;
};

// The longest record a later header may pass. A size beyond it is a record
// that was never initialised, whose tail must not be read.
constexpr std::size_t kMaxRecordBytes = 4096;

// A record's size member: at least the members this library knows, and any
// longer tail (from a later header) all zero, which means defaults.
template <class Record>
Record read_record(const Record* record, const char* name) {
  if (record == nullptr) throw InvalidArgument(name, std::string(name) + " must not be NULL");
  // The size is the only member read before it has been checked, since it decides how much of the
  // record may be looked at.
  const std::size_t size = record->size;
  if (size < sizeof(Record) || size > kMaxRecordBytes)
    throw InvalidArgument(name, std::string(name) + "->size must be at least " +
                                    number_text(sizeof(Record)) + " (sizeof the record) and at most " +
                                    number_text(kMaxRecordBytes) + ", got " + number_text(size) +
                                    "; set it with the init function");
  // With size equal to sizeof(Record) the range is empty and passes. A record 8 bytes longer
  // passes if those 8 bytes are zero, and a single nonzero byte among them is refused as
  // Unsupported.
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  if (std::any_of(bytes + sizeof(Record), bytes + size, [](unsigned char b) { return b != 0; }))
    throw Unsupported(name, std::string(name) + " has nonzero members past the " +
                                number_text(sizeof(Record)) + " bytes this library (" +
                                SARVELO_VERSION_STRING + ") knows; its size is " +
                                number_text(size));
  // Copies just the known members, whatever the size says. Decoding then works on this copy, which
  // still holds the caller's size, possibly larger than sizeof(Record).
  Record copy;
  std::memcpy(&copy, record, sizeof(Record));
  return copy;
}

// A box and its options, checked, in the C++ interface's terms.
struct Request {
  // The only way in is through parameters that are already checked, so a Request never holds an
  // unchecked box. The defaults below are overwritten by decode.
  explicit Request(const CheckedParameters& checked) : parameters(checked) {}
  CheckedParameters parameters;
  int threads = 1;
  Extent extent = Extent::internal;
  bool cache_amplitudes = false;
  sarvelo::Maths maths = sarvelo::Maths::system;
  sarvelo_progress_fn progress = nullptr;
  void* user_data = nullptr;
};

// Turns the two C records into a Request, throwing at the first fault, so a bad box is reported
// before bad options. A NULL options record stands for the defaults of sarvelo_options_init,
// whereas a NULL box is refused.
Request decode(const sarvelo_box* box_record, const sarvelo_options* options_record) {
  const sarvelo_box box = read_record(box_record, "box");
  sarvelo_options options;
  sarvelo_options_init(&options);
  if (options_record != nullptr) options = read_record(options_record, "options");

  // The C API documents the export's size rule, below 2^31 floats.
  Request r(CheckedParameters::for_export(
      {box.length_x, box.length_y, box.length_z, box.points_x, box.points_y, box.points_z,
       box.alias_correction != 0, box.alpha_eps, box.length_scale, box.shear_gamma, box.seed}));
  require_shipped_level(box.alpha_eps);

  require_thread_count(options.threads);
  r.threads = options.threads;
  // Checked before the conversion below, which would otherwise turn an unknown value such as 2
  // into the system maths without a word. The extent is checked for the same reason.
  if (options.maths != SARVELO_MATHS_SYSTEM && options.maths != SARVELO_MATHS_PORTABLE)
    throw InvalidArgument("maths", "maths must be SARVELO_MATHS_SYSTEM (0) or "
                                   "SARVELO_MATHS_PORTABLE (1), got " + number_text(options.maths));
  if (options.extent != SARVELO_EXTENT_INTERNAL && options.extent != SARVELO_EXTENT_REQUESTED)
    throw InvalidArgument("extent", "extent must be SARVELO_EXTENT_INTERNAL (0) or "
                                    "SARVELO_EXTENT_REQUESTED (1), got " + number_text(options.extent));
  r.maths = options.maths == SARVELO_MATHS_PORTABLE ? sarvelo::Maths::portable : sarvelo::Maths::system;
  r.extent = options.extent == SARVELO_EXTENT_REQUESTED ? Extent::requested : Extent::internal;
  // Any nonzero int switches the cache on, so no value needs refusing.
  r.cache_amplitudes = options.cache_amplitudes != 0;
  r.progress = options.progress;
  r.user_data = options.user_data;
  return r;
}

// Counts floats over all three components: requested_component_size covers one component, hence
// the factor 3, while field_size already covers the whole box. An internal box doubles the two
// lateral sizes, so points 8, 4, 4 give 3 x 8 x 8 x 8 = 1536 floats.
std::size_t output_size(const Request& r) {
  return r.extent == Extent::requested ? 3 * requested_component_size(r.parameters)
                                       : sarvelo::field_size(r.parameters);
}

// The requested extent of a whole internal box, component by component.
void copy_requested(const Request& r, std::span<const float> internal, float* field) {
  // Both arrays hold the components one after another, but with different strides. If from were
  // 512 and to 128, component 1 would be read at 512 and written at 128. The field must have room
  // for 3 * to floats, which check_field establishes beforehand.
  const std::size_t from = internal.size() / 3, to = requested_component_size(r.parameters);
  for (std::size_t c = 0; c < 3; ++c)
    copy_requested_component(r.parameters, internal.subspan(c * from, from),
                             std::span<float>(field + c * to, to));
}

// Runs before the synthesis, so a missing or short buffer costs no computation. The length is in
// floats, not bytes, and a longer buffer is accepted.
void check_field(const Request& r, const float* field, std::size_t field_len) {
  if (field == nullptr) throw InvalidArgument("field", "field must not be NULL");
  const std::size_t needed = output_size(r);
  if (field_len < needed)
    throw InvalidArgument("field_len", "field_len must be at least " + number_text(needed) +
                                           " floats for this box, got " + number_text(field_len));
}

// A NULL callback gives an empty ProgressCallback. Otherwise a return of 0 cancels and any other
// value continues. The adapter keeps the raw user_data pointer, so what it points to must outlive
// every call that reports progress, which for a series means all its boxes.
ProgressCallback progress_adapter(sarvelo_progress_fn progress, void* user_data) {
  if (progress == nullptr) return {};
  return [progress, user_data](double fraction) {
    if (progress(fraction, user_data) == 0) throw Cancelled{};
  };
}

// Copies `text` into a fixed buffer, cut with "..." when it does not fit.
template <std::size_t N>
void copy_text(char (&out)[N], std::string_view text) {
  // The strict comparison keeps one place for the terminator. With N = 8, "abcdefg" fits whole,
  // while "abcdefgh" is cut to "abcd...".
  if (text.size() < N) {
    std::copy(text.begin(), text.end(), out);  // an empty view may have no data
    out[text.size()] = '\0';
    return;
  }
  std::copy_n(text.begin(), N - 4, out);
  // Four characters are copied, because the literal's own terminator ends the buffer.
  std::copy_n("...", 4, out + N - 4);
}

// Hands the status back so that a handler can fill the record and return in one statement. The
// caller may pass NULL for the record and still gets the status.
int report(sarvelo_error* error, int status, std::string_view argument, std::string_view message) {
  if (error != nullptr) {
    error->status = status;
    copy_text(error->argument, argument);
    copy_text(error->message, message);
  }
  return status;
}

// Runs `body` and maps whatever it throws to a status. Nothing escapes: the
// handlers only copy into the caller's fixed buffers.
template <class Body>
int guarded(sarvelo_error* error, Body&& body) noexcept {
  // Clears what an earlier call left in the record, so after a success it reads SARVELO_OK with
  // empty texts.
  report(error, SARVELO_OK, {}, {});
  // The order of the handlers matters: the first match wins, so a derived type has to stand above
  // its base. The standard library's bad_alloc, length_error and system_error all derive from
  // std::exception and would be reported as internal errors if that handler came first. Cancelled
  // has no base class, so without its own handler it would end as an unknown exception.
  try {
    body();
    return SARVELO_OK;
  } catch (const Cancelled&) {
    return report(error, SARVELO_CANCELLED, {}, "cancelled by the progress callback");
  } catch (const Unsupported& e) {
    return report(error, SARVELO_UNSUPPORTED, e.argument(), e.what());
  } catch (const InvalidArgument& e) {
    return report(error, SARVELO_INVALID_ARGUMENT, e.argument(), e.what());
  } catch (const kaimal::InvalidInput& e) {
    return report(error, SARVELO_INVALID_ARGUMENT, e.argument(), e.what());
  } catch (const FatalError& e) {
    return report(error, SARVELO_NUMERICAL_FAILURE, {}, e.what());
  } catch (const std::bad_alloc&) {
    return report(error, SARVELO_OUT_OF_MEMORY, {}, "out of memory");
  } catch (const std::length_error& e) {
    // A work array longer than the allocator can ever give.
    return report(error, SARVELO_OUT_OF_MEMORY, {}, e.what());
  } catch (const std::system_error& e) {
    char message[SARVELO_ERROR_MESSAGE_CAPACITY];  // no allocation while handling
    std::snprintf(message, sizeof message,
                  "the system refused a resource: %s", e.what());
    return report(error, SARVELO_SYSTEM_ERROR, {}, message);
  } catch (const std::exception& e) {
    return report(error, SARVELO_INTERNAL_ERROR, {}, e.what());
  } catch (...) {
    return report(error, SARVELO_INTERNAL_ERROR, {}, "unknown exception");
  }
}

// A Kaimal field's inputs, checked, and the threads and maths of `options`.
struct KaimalRequest {
  kaimal::KaimalInputs inputs;
  int threads = 1;
};

// Works like decode, with the same treatment of NULL options, but takes only threads and maths
// from them; the extent, the amplitude cache and the progress callback play no part. Errors about
// the record itself name it "field", after the parameter of the entry points.
KaimalRequest decode_kaimal(const sarvelo_kaimal* record, const sarvelo_options* options_record) {
  const sarvelo_kaimal field = read_record(record, "field");
  sarvelo_options options;
  sarvelo_options_init(&options);
  if (options_record != nullptr) options = read_record(options_record, "options");
  KaimalRequest r;
  // A reference into r, so filling it fills the request that is returned.
  kaimal::KaimalInputs& in = r.inputs;
  in.points_y = field.points_y;
  in.points_z = field.points_z;
  in.dy = field.dy;
  in.dz = field.dz;
  in.time_steps = field.time_steps;
  in.dt = field.dt;
  in.wind_speed = field.wind_speed;
  in.sigma1 = field.sigma1;
  in.lambda1 = field.lambda1;
  if (field.vw_coherence != SARVELO_VW_COHERENCE_NONE && field.vw_coherence != SARVELO_VW_COHERENCE_IEC)
    throw InvalidArgument("vw_coherence", "vw_coherence must be SARVELO_VW_COHERENCE_NONE (0) or "
                                          "SARVELO_VW_COHERENCE_IEC (1), got " +
                                              number_text(field.vw_coherence));
  in.vw_coherence = field.vw_coherence == SARVELO_VW_COHERENCE_IEC ? kaimal::VwCoherence::iec
                                                                   : kaimal::VwCoherence::none;
  in.seed = field.seed;
  // Judges the inputs together, so it has to follow the assignments above. Its place here also
  // means a fault it finds is reported before a bad thread count or maths value.
  kaimal::check_embedding(in);
  require_thread_count(options.threads);
  r.threads = options.threads;
  if (options.maths != SARVELO_MATHS_SYSTEM && options.maths != SARVELO_MATHS_PORTABLE)
    throw InvalidArgument("maths", "maths must be SARVELO_MATHS_SYSTEM (0) or "
                                   "SARVELO_MATHS_PORTABLE (1), got " + number_text(options.maths));
  in.maths = options.maths == SARVELO_MATHS_PORTABLE ? sarvelo::Maths::portable : sarvelo::Maths::system;
  return r;
}

}  // namespace
}  // namespace sarvelo::api

using namespace sarvelo::api;
using sarvelo::Extent;

// The object behind the C caller's opaque pointer. It keeps the request because each later call
// needs the extent and the sizes again. The progress callback is bound into the BoxSeries at
// construction, so all boxes of a series report to the same one. The internal buffer stays empty
// until the first box of the requested extent.
struct sarvelo_series {
  Request request;
  sarvelo::BoxSeries series;
  std::vector<float> internal;  // the whole box, for the requested extent

  explicit sarvelo_series(const Request& r)
      : request(r),
        series(r.parameters, sarvelo::SeriesOptions{progress_adapter(r.progress, r.user_data),
                                                    r.threads, r.cache_amplitudes, r.maths}) {}
};

extern "C" {

// Returns string literals, which live as long as the library and must not be freed. A number
// outside the list gives "UNKNOWN", never NULL.
SARVELO_API_ENTRY const char* sarvelo_status_name(int status) {
  switch (status) {
    case SARVELO_OK: return "OK";
    case SARVELO_INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case SARVELO_NUMERICAL_FAILURE: return "NUMERICAL_FAILURE";
    case SARVELO_OUT_OF_MEMORY: return "OUT_OF_MEMORY";
    case SARVELO_CANCELLED: return "CANCELLED";
    case SARVELO_UNSUPPORTED: return "UNSUPPORTED";
    case SARVELO_SYSTEM_ERROR: return "SYSTEM_ERROR";
    case SARVELO_INTERNAL_ERROR: return "INTERNAL_ERROR";
    default: return "UNKNOWN";
  }
}

// Does nothing for NULL. The size is written after the memset, which would otherwise erase it;
// without it read_record refuses the record. The other members stay zero for the caller to fill
// in.
SARVELO_API_ENTRY void sarvelo_box_init(sarvelo_box* box) {
  if (box == nullptr) return;
  std::memset(box, 0, sizeof *box);
  box->size = sizeof *box;
}

SARVELO_API_ENTRY void sarvelo_options_init(sarvelo_options* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->size = sizeof *options;
  // Needs setting after the memset, because the thread rule accepts 0 as well and the default
  // would then be a different request. The zeros that remain mean no callback and no amplitude
  // cache.
  options->threads = 1;
  options->maths = SARVELO_MATHS_SYSTEM;
  options->extent = SARVELO_EXTENT_INTERNAL;
}

SARVELO_API_ENTRY int sarvelo_field_size(const sarvelo_box* box, const sarvelo_options* options,
                                         size_t* floats, sarvelo_error* error) {
  // Set before anything can fail, so a caller that ignores the status finds 0 rather than a stale
  // size.
  if (floats != nullptr) *floats = 0;
  return guarded(error, [&] {
    const Request r = decode(box, options);
    if (floats == nullptr) throw sarvelo::InvalidArgument("floats", "floats must not be NULL");
    *floats = output_size(r);
  });
}

// Runs the same decoding as sarvelo_generate and discards the result. A box that passes can
// therefore still fail there on its buffer, on memory or during the synthesis.
SARVELO_API_ENTRY int sarvelo_validate(const sarvelo_box* box, const sarvelo_options* options,
                                       sarvelo_error* error) {
  return guarded(error, [&] { decode(box, options); });
}

SARVELO_API_ENTRY int sarvelo_generate(const sarvelo_box* box, const sarvelo_options* options,
                                       float* field, size_t field_len, sarvelo_error* error) {
  return guarded(error, [&] {
    const Request r = decode(box, options);
    check_field(r, field, field_len);
    sarvelo::SimulationOptions simulation{progress_adapter(r.progress, r.user_data), r.threads,
                                          r.maths};
    // The internal extent is synthesised straight into the caller's buffer. The span covers
    // exactly the needed floats, so anything beyond them in a longer buffer is left alone.
    if (r.extent == Extent::internal) {
      sarvelo::simulate(r.parameters, std::span<float>(field, output_size(r)), simulation);
      return;
    }
    // The synthesis makes whole internal boxes, so the requested extent needs a second array
    // beside the caller's. The copy comes last, which leaves the caller's field untouched if the
    // synthesis fails or is cancelled.
    std::vector<float> internal(sarvelo::field_size(r.parameters));
    sarvelo::simulate(r.parameters, internal, simulation);
    copy_requested(r, internal, field);
  });
}

SARVELO_API_ENTRY int sarvelo_series_create(const sarvelo_box* box,
                                            const sarvelo_options* options,
                                            sarvelo_series** series, sarvelo_error* error) {
  // After a failure the caller holds NULL, which sarvelo_series_destroy accepts. After a success
  // the caller owns the series and must destroy it.
  if (series != nullptr) *series = nullptr;
  return guarded(error, [&] {
    const Request r = decode(box, options);
    if (series == nullptr) throw sarvelo::InvalidArgument("series", "series must not be NULL");
    *series = new sarvelo_series(r);
  });
}

// There is no error record here, so a NULL series is answered with 0.
SARVELO_API_ENTRY size_t sarvelo_series_field_size(const sarvelo_series* series) {
  return series == nullptr ? 0 : output_size(series->request);
}

// The seed given here selects the box, in place of the one in the box record. Calls on one series
// must not overlap, since the requested extent goes through a buffer that the series owns.
SARVELO_API_ENTRY int sarvelo_series_generate(sarvelo_series* series, int seed, float* field,
                                              size_t field_len, sarvelo_error* error) {
  return guarded(error, [&] {
    if (series == nullptr) throw sarvelo::InvalidArgument("series", "series must not be NULL");
    const Request& r = series->request;
    check_field(r, field, field_len);
    if (r.extent == Extent::internal) {
      series->series.generate(seed, std::span<float>(field, output_size(r)));
      return;
    }
    // Allocates on the first call only: the size follows from the stored request and never
    // changes, so later boxes reuse the memory. A series of the internal extent never gets here.
    series->internal.resize(sarvelo::field_size(r.parameters));
    series->series.generate(seed, series->internal);
    copy_requested(r, series->internal, field);
  });
}

SARVELO_API_ENTRY void sarvelo_series_expect_next(sarvelo_series* series, int next_seed) {
  if (series != nullptr) series->series.expect_next(next_seed);
}

// Deleting NULL does nothing. The pointer is dead afterwards and must not be passed to any series
// function again.
SARVELO_API_ENTRY void sarvelo_series_destroy(sarvelo_series* series) { delete series; }

// Follows the pattern of sarvelo_box_init. The zero left in vw_coherence is
// SARVELO_VW_COHERENCE_NONE, so the coherence between v and w has to be asked for.
SARVELO_API_ENTRY void sarvelo_kaimal_init(sarvelo_kaimal* field) {
  if (field == nullptr) return;
  std::memset(field, 0, sizeof *field);
  field->size = sizeof *field;
}

SARVELO_API_ENTRY int sarvelo_kaimal_field_size(const sarvelo_kaimal* field, size_t* floats,
                                                sarvelo_error* error) {
  if (floats != nullptr) *floats = 0;
  return guarded(error, [&] {
    // Passes no options, so the defaults stand in for them: the size depends on the field's own
    // inputs, not on threads or maths.
    const KaimalRequest r = decode_kaimal(field, nullptr);
    if (floats == nullptr) throw sarvelo::InvalidArgument("floats", "floats must not be NULL");
    *floats = sarvelo::kaimal::field_size(r.inputs);
  });
}

// Writes directly into the caller's buffer, whose length counts floats. No progress callback is
// handed on, so this call cannot be cancelled through one.
SARVELO_API_ENTRY int sarvelo_kaimal_generate(const sarvelo_kaimal* field,
                                              const sarvelo_options* options, float* out,
                                              size_t out_len, sarvelo_error* error) {
  return guarded(error, [&] {
    const KaimalRequest r = decode_kaimal(field, options);
    if (out == nullptr) throw sarvelo::InvalidArgument("out", "out must not be NULL");
    const std::size_t needed = sarvelo::kaimal::field_size(r.inputs);
    if (out_len < needed)
      throw sarvelo::InvalidArgument("out_len", "out_len must be at least " + sarvelo::number_text(needed) +
                                                    " floats for this field, got " + sarvelo::number_text(out_len));
    // The span is cut to the needed size, so the rest of a longer buffer is not written.
    sarvelo::kaimal::generate_kaimal(r.inputs, std::span<float>(out, needed), r.threads);
  });
}

// The value is fixed when the library is built, so a program can compare it with the macro in the
// header it was compiled against.
SARVELO_API_ENTRY unsigned sarvelo_version(void) { return SARVELO_VERSION_NUMBER; }

SARVELO_API_ENTRY const char* sarvelo_version_string(void) { return SARVELO_VERSION_STRING; }

}  // extern "C"
