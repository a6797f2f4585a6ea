// The box writer of the command-line tool on the extension module: boxes
// written from Python are the same files, metadata and checksums, staged and
// renamed the same way, as those of `sarvelo generate`.
#include "box_writer_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "generator/simulation.hpp"
#include "formats/box_metadata.hpp"
#include "formats/box_reading.hpp"
#include "formats/box_source.hpp"
#include "formats/staging_journal.hpp"
#include "pipeline/box_writer.hpp"
#include "pipeline/box_choice.hpp"
#include "interrupt.hpp"

namespace py = pybind11;

namespace {

// A box file's message as Python text: it may quote bytes of the file that
// are not UTF-8.
py::object message_text(const sarvelo::boxfile::BoxError& error) {
  // The returned object takes over the new reference PyUnicode_DecodeUTF8 gives, hence the steal:
  // a borrow here would leak one string per message. With "replace", a stray byte such as 0xFF
  // becomes U+FFFD instead of raising a second error in place of the first. The GIL must be held.
  const std::string message = error.what();
  return py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(message.data(), static_cast<py::ssize_t>(message.size()), "replace"));
}

}  // namespace

sarvelo::Maths maths_argument(const std::string& name) {
  // An unknown name comes back as an empty optional, not as an exception, so the error text with
  // the name given is made here.
  const std::optional<sarvelo::Maths> maths = sarvelo::parse_maths(name);
  if (!maths) throw py::value_error("maths: expected 'portable' or 'system', got '" + name + "'");
  return *maths;
}

// Gathers the flat Python arguments into one request without checking the parameters themselves.
// Constraints are not among them: callers set request.constraints afterwards. Callers with no
// directory or seed of their own pass fillers.
sarvelo::boxfile::BoxRequest box_request(const std::string& directory,
                                         std::array<float, 3> lengths,
                                         std::array<std::int32_t, 3> points,
                                         bool alias_correction, float alpha_eps,
                                         float length_scale, float gamma, std::int32_t seed,
                                         bool internal, int threads, bool force,
                                         const std::string& choice, const std::string& maths) {
  sarvelo::boxfile::BoxRequest request;
  // Filled by position, so the order must follow the members of the parameter struct. Swapping two
  // neighbours of one type, such as alpha_eps and length_scale, would still compile and silently
  // describe another box.
  request.parameters = {lengths[0], lengths[1], lengths[2], points[0], points[1], points[2],
                        alias_correction, alpha_eps, length_scale, gamma, seed};
  request.directory = directory;
  request.extent = internal ? sarvelo::Extent::internal : sarvelo::Extent::requested;
  request.threads = threads;
  request.force = force;
  // Declared outside the try so that its parts can be moved into the request below. Only a
  // ChoiceError is turned into a ValueError, with "choice: " in front; any other exception passes
  // through unchanged.
  sarvelo::hosts::BoxChoice parsed;
  try {
    parsed = sarvelo::hosts::parse_box_choice_json(choice);
  } catch (const sarvelo::hosts::ChoiceError& e) {
    throw py::value_error(std::string("choice: ") + e.what());
  }
  // The larger parts are moved out of the local result member by member. Each member is read once,
  // so taking hosts.request leaves hosts.adjustments on the next line intact.
  request.hosts = std::move(parsed.hosts.request);
  request.adjustments = parsed.hosts.adjustments;
  request.provenance = std::move(parsed.provenance);
  request.name = std::move(parsed.name);
  request.history = std::move(parsed.history);
  request.load_case = parsed.load_case;
  request.model = parsed.model;
  request.vw_coherence = parsed.vw_coherence;
  // Parsed last, so when both the choice and the maths name are bad, the error raised is the one
  // for the choice.
  request.maths = maths_argument(maths);
  return request;
}

namespace {

// The time series a box must pass through, from None or a dict with file,
// wind_speed, and optionally noise (None: the default) and
// subtract_series_mean.
std::optional<sarvelo::boxfile::ConstraintRequest> constraint_request(const py::object& given) {
  // None gives an empty optional, which leaves the request unconstrained. The rest reads a Python
  // dict, so callers must run this before they release the GIL.
  if (given.is_none()) return std::nullopt;
  const py::dict d = given.cast<py::dict>();
  sarvelo::boxfile::ConstraintRequest request;
  // Both keys are required: looking up a missing one raises KeyError in Python.
  request.file = d["file"].cast<std::string>();
  request.wind_speed = d["wind_speed"].cast<double>();
  // A missing key and an explicit None both keep the default that ConstraintRequest starts with,
  // so Python callers can pass their own optional argument straight on.
  if (d.contains("noise") && !d["noise"].is_none()) request.noise = d["noise"].cast<double>();
  if (d.contains("subtract_series_mean"))
    request.subtract_series_mean = d["subtract_series_mean"].cast<bool>();
  return request;
}

}  // namespace

// What the writer reports, as plain Python values.
py::dict written_box(const sarvelo::boxfile::WrittenBox& box) {
  // Creates Python objects throughout, so it must run with the GIL held. The callers let their
  // release guard end before they come here.
  py::list components;
  // One index ties together the component's result, its name and its file name, so the three
  // tables must keep the same order.
  for (std::size_t c = 0; c < 3; ++c) {
    const auto& file = box.components[c];
    py::dict entry;
    entry["name"] = sarvelo::boxfile::kComponentNames[c];
    entry["file"] = sarvelo::boxfile::kComponentFiles[c];
    entry["bytes"] = file.bytes;
    entry["sha256"] = file.sha256;
    entry["mean"] = file.statistics.mean;
    entry["std"] = file.statistics.std;
    components.append(std::move(entry));
  }
  py::dict result;
  result["points"] = box.points;
  result["internal_points"] = box.internal_points;
  result["components"] = std::move(components);
  result["host_files"] = box.host_files;
  // The "constraints" key exists only for a constrained box; callers must test for it rather than
  // expect None.
  if (box.constraints) {
    py::dict c;
    c["count"] = box.constraints->count;
    c["noise"] = box.constraints->noise;
    c["solver"] = box.constraints->solver;
    c["residual"] = box.constraints->residual;
    c["sha256"] = box.constraints->sha256;
    result["constraints"] = std::move(c);
  }
  return result;
}

namespace {

// Boxes of one set of parameters for many seeds, written by the box writer.
// The series is not for concurrent use, hence the lock around each box.
class Series {
 public:
  // The argument is moved into request_ first, and series_ is then built from request_, not from
  // the moved-from argument. The GIL is still held while series_ is built and is released only for
  // the sum in the body, which touches C++ data alone. Each write() copies request_ and so carries
  // the expected values along.
  Series(sarvelo::boxfile::BoxRequest request, bool cache_amplitudes)
      : request_(std::move(request)),
        series_(request_.parameters,
                series_options(request_.threads, cache_amplitudes, request_.maths)) {
    // The summary's expected values depend on no seed: summed once.
    py::gil_scoped_release release;
    request_.expected = sarvelo::expected_moments(request_.parameters, request_.threads);
  }

  py::dict write(const std::string& directory, std::int32_t seed, bool force,
                 std::optional<std::int32_t> next_seed) {
    // Each call works on its own copy, so request_ stays as the constructor left it. Two Python
    // threads writing seeds 5 and 6 at once each keep their own seed, directory and force flag,
    // even while one waits for the lock.
    sarvelo::boxfile::BoxRequest request = request_;
    request.directory = directory;
    request.parameters.seed = seed;
    request.force = force;
    return written_box(interruptible([&] {
      // The GIL is released before the mutex is taken. A thread waiting for the mutex with the GIL
      // in hand would stall every Python thread, and would deadlock if the box being written
      // needed the GIL. On the way out the guards end in reverse, mutex first, and the GIL is back
      // before written_box builds its dict.
      py::gil_scoped_release release;
      const std::lock_guard lock(mutex_);
      // The hint refers to the next box generated, so it must come before generate_box and under
      // the same lock; otherwise another thread's box could slip in between and take the hint.
      if (next_seed) series_.expect_next(*next_seed);
      // The series and the covariance cache belong to the object and carry over from box to box,
      // while the request is this call's own copy.
      return sarvelo::boxfile::generate_box(request, series_, &covariances_);
    }));
  }

  std::size_t cache_bytes() const { return series_.cache_bytes(); }
  std::size_t covariance_bytes() const {
    const std::lock_guard lock(mutex_);
    return covariances_.bytes();
  }

 private:
  // Static because it runs in the constructor's initialiser list, before the object is complete;
  // it takes what it needs as arguments.
  static sarvelo::SeriesOptions series_options(int threads, bool cache_amplitudes,
                                               sarvelo::Maths maths) {
    sarvelo::SeriesOptions options;
    options.maths = maths;
    options.threads = threads;
    options.cache_amplitudes = cache_amplitudes;
    // Set once, at construction: the series keeps this callback for its boxes, whereas
    // generate_box makes a new one for each call.
    options.progress = signal_check();
    return options;
  }

  // Must stay declared before series_: members are initialised in declaration order, and series_
  // is built from request_.parameters, threads and maths.
  sarvelo::boxfile::BoxRequest request_;
  sarvelo::BoxSeries series_;
  sarvelo::CovarianceCache covariances_;  // the constrained boxes' covariance, built once
  // Held by write() for the whole of a box. Mutable so that the const covariance_bytes() can lock
  // it too.
  mutable std::mutex mutex_;
};

// The checks `sarvelo info` and the library make, as messages.
void bind_checks(py::module_& m) {
  m.def(
      "metadata_error",
      [](const py::bytes& text, const std::string& where) -> py::object {
        try {
          // The view looks straight into the bytes object without a copy, which works because the
          // argument keeps that object alive and the GIL is held throughout.
          sarvelo::boxfile::check_metadata(std::string_view(text), where);
        } catch (const sarvelo::boxfile::BoxError& e) {
          return message_text(e);
        }
        return py::none();
      },
      "The check `sarvelo info` makes of a box description: None, or the message.",
      py::arg("text"), py::arg("where"));
  m.def(
      "host_files_error",
      [](const py::bytes& text, const std::string& where,
         const std::string& directory) -> py::object {
        // Copied while the GIL is held, so that the work below runs on a C++ string and needs no
        // Python object.
        const std::string metadata(text);
        try {
          // The guard sits inside the try on purpose: when a BoxError is thrown, unwinding takes
          // the GIL back before the handler runs, and message_text needs it to create a string.
          // Moved outside the try, the handler would call Python without the GIL.
          py::gil_scoped_release release;  // the files are read and hashed
          // The description is checked first, as an argument of this call, so a malformed one is
          // reported before its host files are looked at.
          sarvelo::boxfile::verify_host_files(
              directory, sarvelo::boxfile::check_metadata(metadata, where));
        } catch (const sarvelo::boxfile::BoxError& e) {
          return message_text(e);
        }
        return py::none();
      },
      "The check `sarvelo info` makes of the host files a box description lists, against "
      "their sizes and SHA-256: None, or the message.",
      py::arg("text"), py::arg("where"), py::arg("directory"));
  m.def(
      "read_box",
      [](const py::bytes& text, const std::string& where,
         const std::string& directory) -> py::tuple {
        const std::string metadata(text);
        // Declared outside the try so that the samples outlive the GIL release and can be copied
        // into a numpy array afterwards.
        sarvelo::boxfile::ReadBox box;
        try {
          py::gil_scoped_release release;  // the files are read and hashed
          box = sarvelo::boxfile::read_box(directory,
                                           sarvelo::boxfile::check_metadata(metadata, where));
        } catch (const sarvelo::boxfile::BoxError& e) {
          // A BoxError is handed back as a message in the second place of the tuple rather than
          // raised; exceptions of other types still propagate.
          return py::make_tuple(py::none(), message_text(e));
        }
        const auto& n = box.points;
        // The components lie one after another along the first axis, in C order. std::copy returns
        // the end of what it wrote, which is where the next component starts: for points 4, 2, 2
        // each has 16 floats, so they begin at 0, 16 and 32 and fill 48. Each component must hold
        // exactly n[0] n[1] n[2] floats.
        py::array_t<float> array({std::size_t{3}, n[0], n[1], n[2]});
        float* out = array.mutable_data();
        for (const auto& component : box.components)
          out = std::copy(component.begin(), component.end(), out);
        return py::make_tuple(array, py::none());
      },
      "The box from whichever file of a box directory holds it (raw, InflowWind, netCDF, "
      "AMR-Wind or .bts), checked against its SHA-256, in the box's own orders: (array, None) "
      "or (None, the message).",
      py::arg("text"), py::arg("where"), py::arg("directory"));
  m.def(
      "recover_box_directory",
      [](const std::string& directory) {
        py::gil_scoped_release release;
        sarvelo::boxfile::recover_box_directory(directory);
      },
      "Finishes or undoes what a killed writer left staged in a box directory, when it can be "
      "claimed at once (a writer at work is left alone); errors are ignored.",
      py::arg("directory"));
  m.attr("max_metadata_bytes") = sarvelo::boxfile::kMaxMetadataBytes;
  m.attr("format_name") = sarvelo::boxfile::kFormatName;

  // A rejected argument is a return value here, not an exception. The return type is spelled out
  // because the lambda returns either a pair or nullopt, which reach Python as a tuple or None.
  m.def(
      "parameter_error",
      [](std::array<float, 3> lengths, std::array<std::int32_t, 3> points,
         bool alias_correction, float alpha_eps, float length_scale, float gamma,
         std::int32_t seed) -> std::optional<std::pair<std::string, std::string>> {
        try {
          sarvelo::validate({lengths[0], lengths[1], lengths[2], points[0], points[1],
                             points[2], alias_correction, alpha_eps, length_scale, gamma,
                             seed});
        } catch (const sarvelo::InvalidArgument& e) {
          return std::pair<std::string, std::string>(e.option(), e.what());
        }
        return std::nullopt;
      },
      "The library's argument checks: None, or (option, message).",
      py::arg("lengths"), py::arg("points"), py::arg("alias_correction"), py::arg("alpha_eps"),
      py::arg("length_scale"), py::arg("gamma"), py::arg("seed"));
}

// One box generated and written, or a box given as an array written.
void bind_writing(py::module_& m) {
  m.def(
      "generate_box",
      [](const std::string& directory, std::array<float, 3> lengths,
         std::array<std::int32_t, 3> points, bool alias_correction, float alpha_eps,
         float length_scale, float gamma, std::int32_t seed, bool internal, int threads,
         bool force, const std::string& choice, const py::object& constraints,
         const std::string& maths) {
        auto request = box_request(directory, lengths, points, alias_correction, alpha_eps,
                                   length_scale, gamma, seed, internal, threads, force, choice,
                                   maths);
        // Reads the Python dict, so it has to come before the lambda below releases the GIL.
        request.constraints = constraint_request(constraints);
        return written_box(interruptible([&] {
          py::gil_scoped_release release;
          sarvelo::SimulationOptions options;
          options.threads = threads;
          options.progress = signal_check();
          return sarvelo::boxfile::generate_box(request, options);
        }));
      },
      "Generates a box (constrained to time series when `constraints` is a dict of file, "
      "wind_speed, noise, subtract_series_mean) and writes it as `sarvelo generate` does; "
      "returns sizes, checksums and per-component statistics.",
      py::arg("directory"), py::arg("lengths"), py::arg("points"), py::arg("alias_correction"),
      py::arg("alpha_eps"), py::arg("length_scale"), py::arg("gamma"), py::arg("seed"),
      py::arg("internal"), py::arg("threads"), py::arg("force"), py::arg("choice") = "",
      py::arg("constraints") = py::none(), py::arg("maths") = "portable");

  // The array type asks for C order but not for forced casts: a strided or Fortran-ordered array
  // arrives as a contiguous copy, while float64 input is refused with a TypeError instead of being
  // narrowed silently. The samples can therefore be read through one plain pointer.
  m.def(
      "write_box",
      [](py::array_t<float, py::array::c_style> field, const std::string& directory,
         std::array<float, 3> lengths, std::array<std::int32_t, 3> points,
         bool alias_correction, float alpha_eps, float length_scale, float gamma,
         std::int32_t seed, bool internal, int threads, bool force,
         const std::string& choice, const std::string& maths, bool generated) {
        auto request = box_request(directory, lengths, points, alias_correction, alpha_eps,
                                   length_scale, gamma, seed, internal, threads, force, choice,
                                   maths);
        request.user_samples = !generated;
        // Checked before the size is worked out, so that a bad parameter is reported as such and
        // not as a field of the wrong length.
        sarvelo::validate(request.parameters);
        const std::size_t size = sarvelo::field_size(request.parameters);
        // Only the number of floats is compared, not the shape: for points 8, 4, 4 the box (3, 8,
        // 8, 8) needs 1536, and a flat array of 1536 passes too. The `internal` flag does not
        // enter; it only sets request.extent.
        if (static_cast<std::size_t>(field.size()) != size)
          throw py::value_error("field: expected the internal box of " + std::to_string(size) +
                                " floats (3, nx, 2 ny, 2 nz), got " +
                                std::to_string(field.size()));
        // A view, not a copy: `field` is a by-value parameter and keeps the array's memory alive
        // until the function returns, including the time without the GIL.
        const std::span<const float> samples(field.data(), size);
        sarvelo::boxfile::WrittenBox box;
        {
          // The writer is created, used and destroyed within this scope, all without the GIL; only
          // the result leaves it, for written_box to convert once the GIL is back.
          py::gil_scoped_release release;
          sarvelo::boxfile::BoxWriter writer(request);
          box = writer.commit(samples);
        }
        return written_box(box);
      },
      "Writes an internal box (3, nx, 2 ny, 2 nz float32, as the library returns it) as "
      "`sarvelo generate` does, recorded as generated with these parameters only when "
      "`generated`, as user samples otherwise; returns sizes, checksums and per-component "
      "statistics.",
      py::arg("field"), py::arg("directory"), py::arg("lengths"), py::arg("points"),
      py::arg("alias_correction"), py::arg("alpha_eps"), py::arg("length_scale"),
      py::arg("gamma"), py::arg("seed"), py::arg("internal"), py::arg("threads"),
      py::arg("force"), py::arg("choice") = "", py::arg("maths") = "portable",
      py::arg("generated") = false);
}

// Boxes of one parameter set for many seeds, and the memory of their
// constraint solve.
void bind_series(py::module_& m) {
  py::class_<Series>(m, "Series",
                     "Boxes of one set of parameters for many seeds, each written as "
                     "`sarvelo generate` writes it; with cache_amplitudes the amplitude "
                     "matrices of the first box serve all later ones.")
      .def(py::init([](std::array<float, 3> lengths, std::array<std::int32_t, 3> points,
                       bool alias_correction, float alpha_eps, float length_scale, float gamma,
                       bool internal, int threads, bool cache_amplitudes,
                       const std::string& choice, const py::object& constraints,
                       const std::string& maths) {
             // The empty directory, seed 0 and force false are fillers: write() replaces all three
             // in its copy of the request for each box.
             auto request = box_request("", lengths, points, alias_correction, alpha_eps,
                                        length_scale, gamma, 0, internal, threads, false, choice,
                                        maths);
             request.constraints = constraint_request(constraints);
             // Returned through a pointer because the mutex member makes Series neither copyable
             // nor movable, so a factory returning it by value would not compile.
             return std::make_unique<Series>(std::move(request), cache_amplitudes);
           }),
           py::arg("lengths"), py::arg("points"), py::arg("alias_correction"),
           py::arg("alpha_eps"), py::arg("length_scale"), py::arg("gamma"), py::arg("internal"),
           py::arg("threads"), py::arg("cache_amplitudes"), py::arg("choice") = "",
           py::arg("constraints") = py::none(), py::arg("maths") = "portable")
      .def("write", &Series::write,
           "Generates the box of `seed` and writes it to `directory`; returns what "
           "generate_box returns. `next_seed`: the seed of the next write, whose normals "
           "are then drawn while this box is transformed and written (the bits never "
           "depend on it).",
           py::arg("directory"), py::arg("seed"), py::arg("force"),
           py::arg("next_seed") = py::none())
      .def_property_readonly("cache_bytes", &Series::cache_bytes,
                             "Bytes the amplitude cache holds once filled (0 without it).")
      .def_property_readonly("covariance_bytes", &Series::covariance_bytes,
                             "Bytes of the covariance kept for constrained boxes (0 before "
                             "the first).");

  m.def(
      "constraint_memory",
      [](std::array<float, 3> lengths, std::array<std::int32_t, 3> points, bool alias_correction,
         float alpha_eps, float length_scale, float gamma, bool internal, int threads,
         const py::object& constraints, const std::string& maths) {
        // Directory, seed, force and choice are fillers here, as no box is generated; only the
        // parameters, the extent, the threads and the constraints come from the caller.
        auto request = box_request("", lengths, points, alias_correction, alpha_eps,
                                   length_scale, gamma, 1, internal, threads, false, "", maths);
        request.constraints = constraint_request(constraints);
        std::uint64_t bytes = 0;
        {
          py::gil_scoped_release release;
          // Without constraints nothing is prepared and `bytes` stays 0. The prepared set lives
          // only inside this scope, so it is freed before the GIL is taken back.
          const auto prepared = sarvelo::boxfile::prepare_request_constraints(request);
          if (prepared) bytes = sarvelo::constraint_memory(request.parameters, prepared->set).parts().total();
        }
        return bytes;
      },
      "Bytes the constraint solve of such a box takes beyond the box (the covariance and the "
      "solver; 0 without constraints), the constraint file read and checked as for the box.",
      py::arg("lengths"), py::arg("points"), py::arg("alias_correction"), py::arg("alpha_eps"),
      py::arg("length_scale"), py::arg("gamma"), py::arg("internal"), py::arg("threads"),
      py::arg("constraints"), py::arg("maths") = "portable");
}

}  // namespace

void bind_box_writer(py::module_& m) {
  // Derived from OSError, so Python code that catches OSError also catches this. It applies to a
  // BoxError that escapes a bound function; the check functions catch theirs and return the text
  // instead.
  auto& error = py::register_exception<sarvelo::boxfile::BoxError>(m, "BoxWriteError",
                                                                   PyExc_OSError);
  error.attr("__doc__") = "A box that cannot be written: the directory, a file or the memory.";
  bind_checks(m);
  bind_writing(m);
  bind_series(m);
}
