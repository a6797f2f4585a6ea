// IEC parameters, expected variances and the .bts reader for Python.
#include "hosts_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generator/box_variance.hpp"
#include "generator/iec.hpp"
#include "pipeline/box_choice.hpp"
#include "pipeline/kaimal_choice.hpp"
#include "pipeline/box_fields.hpp"
#include "pipeline/fit_parameters.hpp"
#include "formats/bts.hpp"
#include "formats/host_files.hpp"
#include "formats/netcdf_file.hpp"

namespace py = pybind11;

namespace {

// Exposes the IEC turbulence helpers, the host file formats and the checks on a box's fields to
// Python. The bindings follow one path: Python arguments are turned into C++ values and names are
// parsed while the GIL is held, the long computations run with it released, and the results become
// Python objects once it is held again. Bad names end in a ValueError that quotes them, except in
// choose_box, which returns its refusals as data so that a caller can tie each one to a field. The
// small helpers at the top are shared by the bindings below, and bind_hosts runs the four groups
// when the module is set up.
sarvelo::SimulationParameters box_parameters(std::array<float, 3> lengths,
                                             std::array<std::int32_t, 3> points,
                                             bool alias_correction, float alpha_eps,
                                             float length_scale, float gamma) {
  return {lengths[0], lengths[1], lengths[2], points[0],    points[1], points[2],
          alias_correction, alpha_eps, length_scale, gamma, 1};
}

// Turns a class name into its enum value or raises ValueError. The bindings that take a turbulence
// class go through here, so the accepted names and the message stay the same for them.
sarvelo::iec::TurbulenceClass turbulence_class(const std::string& name) {
  const auto parsed = sarvelo::iec::parse_turbulence_class(name);
  if (!parsed)
    throw py::value_error("turbulence_class must be one of A+, A, B, C, got '" + name + "'");
  return *parsed;
}

// Copies a flat vector into a new array of shape (steps, ny, nz) with the last axis running
// fastest: sample (s, y, z) comes from index (s * ny + y) * nz + z. With steps 2, ny 3 and nz 4,
// sample (1, 2, 3) is index 23, the last of 24. The sizes are not compared here, so the vector
// must hold exactly steps * ny * nz values.
py::array_t<float> box_array(const std::vector<float>& values, std::size_t steps,
                             std::size_t ny, std::size_t nz) {
  py::array_t<float> array({steps, ny, nz});
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// Throws py::value_error, a plain C++ exception, so it may be called with the GIL released, as
// netcdf_bytes does.
sarvelo::hosts::XOrder x_order(const std::string& name) {
  const auto parsed = sarvelo::hosts::parse_x_order(name);
  if (!parsed)
    throw py::value_error("x_order must be 'increasing' or 'decreasing', got '" + name + "'");
  return *parsed;
}

// The IEC helpers and the expected variances they rest on.
void bind_iec(py::module_& m) {
  m.def(
      "expected_variances",
      [](std::array<float, 3> lengths, std::array<std::int32_t, 3> points, bool alias_correction,
         float alpha_eps, float length_scale, float gamma, int threads) {
        const auto p = box_parameters(lengths, points, alias_correction, alpha_eps, length_scale,
                                      gamma);
        // The parameters are already C++ values, so no Python object is touched from here on. The
        // GIL is back before pybind11 converts the returned value, because this guard ends with
        // the lambda.
        py::gil_scoped_release release;
        return sarvelo::expected_variances(p, threads);
      },
      "Expected spatial variances of u, v, w over the internal box, from the generator's "
      "amplitude matrices.",
      py::arg("lengths"), py::arg("points"), py::arg("alias_correction"), py::arg("alpha_eps"),
      py::arg("length_scale"), py::arg("gamma"), py::arg("threads"));

  m.def(
      "iec_parameters",
      [](double sigma1, double hub_height, std::array<float, 3> lengths,
         std::array<std::int32_t, 3> points, bool alias_correction, int threads,
         const std::string& level, std::optional<double> unit_variance) {
        // alpha_eps, length_scale and gamma are what this call returns, so the fixed values 1, 1
        // and 0 fill their places; only the lengths, points and alias correction come from the
        // caller.
        const auto box = box_parameters(lengths, points, alias_correction, 1.0f, 1.0f, 0.0f);
        const auto parsed = sarvelo::iec::parse_spectral_level(level);
        if (!parsed)
          throw py::value_error("spectral_level must be 'box' or 'annex-c', got '" + level + "'");
        // Declared outside the block below so that the result outlives the GIL release; the dict
        // after it can only be built with the GIL held.
        sarvelo::iec::IecParameters p;
        {
          py::gil_scoped_release release;
          // The test is for presence, not for value: a unit_variance of 0.0 still counts as given.
          // Only the chosen branch runs, so threads matters only when the unit variance has to be
          // computed.
          p = unit_variance ? sarvelo::iec::iec_parameters_for_unit(sigma1, hub_height, box,
                                                                     *unit_variance, *parsed)
                            : sarvelo::iec::iec_parameters(sigma1, hub_height, box, threads, *parsed);
        }
        py::dict result;
        result["sigma1"] = p.sigma1;
        result["hub_height"] = p.hub_height;
        result["lambda1"] = p.lambda1;
        result["length_scale"] = p.length_scale;
        result["gamma"] = p.gamma;
        result["alpha_eps"] = p.alpha_eps;
        result["alpha_eps_box"] = p.alpha_eps_box;
        result["alpha_eps_annex_c"] = p.alpha_eps_annex_c;
        // Returned so that the caller can pass it back as unit_variance for another sigma1 on the
        // same box and hub height.
        result["unit_variance"] = p.unit_variance;
        return result;
      },
      "Gamma, L and the alpha_eps of the spectral level: box (the box's expected sigma_u = "
      "sigma1) or annex-c (the continuous model, sigma_iso = 0.55 sigma1); both levels too. "
      "unit_variance: that of an earlier result for the same box and hub height, which "
      "spares the sum over the box.",
      py::arg("sigma1"), py::arg("hub_height"), py::arg("lengths"), py::arg("points"),
      py::arg("alias_correction"), py::arg("threads"), py::arg("level") = "box",
      py::arg("unit_variance") = py::none());
  m.def(
      "model_sigma1",
      [](const std::string& model, const std::string& name, std::optional<std::string> turbine,
         double wind_speed) {
        const auto parsed_model = sarvelo::iec::parse_turbulence_model(model);
        if (!parsed_model)
          throw py::value_error("turbulence_model must be NTM, ETM or EWM, got '" + model + "'");
        // Stays empty when Python passes None, which is different from an unknown name: None is
        // handed on to the model, an unknown name is refused here.
        std::optional<sarvelo::iec::TurbineClass> turbine_class;
        if (turbine) {
          turbine_class = sarvelo::iec::parse_turbine_class(*turbine);
          if (!turbine_class)
            throw py::value_error("turbine_class must be I, II or III, got '" + *turbine + "'");
        }
        // Only InvalidArgument is translated. The ValueError that turbulence_class raises for a
        // bad name is thrown inside this block too, but is of another type and passes through
        // unchanged.
        try {
          return sarvelo::iec::model_sigma1(*parsed_model, turbulence_class(name), turbine_class,
                                            wind_speed);
        } catch (const sarvelo::InvalidArgument& e) {
          throw py::value_error(e.what());
        }
      },
      "sigma1 of an IEC turbulence model (NTM, ETM with the turbine class, EWM) at the hub.",
      py::arg("turbulence_model"), py::arg("turbulence_class"), py::arg("turbine_class"),
      py::arg("wind_speed"));

  m.def(
      "reference_intensity",
      [](const std::string& name) {
        return sarvelo::iec::reference_intensity(turbulence_class(name));
      },
      py::arg("turbulence_class"));
  m.def(
      "normal_turbulence_sigma1",
      [](const std::string& name, double wind_speed) {
        return sarvelo::iec::normal_turbulence_sigma1(turbulence_class(name), wind_speed);
      },
      py::arg("turbulence_class"), py::arg("wind_speed"));
  m.def(
      "model_sigma1",
      [](const std::string& model, const std::string& name,
         const std::optional<std::string>& turbine, double wind_speed) {
        namespace iec = sarvelo::iec;
        const auto parsed_model = iec::parse_turbulence_model(model);
        if (!parsed_model)
          throw py::value_error("turbulence_model must be one of NTM, ETM, EWM, got '" + model + "'");
        std::optional<iec::TurbineClass> parsed_turbine;
        if (turbine) {
          parsed_turbine = iec::parse_turbine_class(*turbine);
          if (!parsed_turbine)
            throw py::value_error("turbine_class must be one of I, II, III, got '" + *turbine + "'");
        }
        try {
          return iec::model_sigma1(*parsed_model, turbulence_class(name), parsed_turbine,
                                   wind_speed);
        } catch (const sarvelo::InvalidArgument& e) {
          throw py::value_error(e.what());
        }
      },
      py::arg("turbulence_model"), py::arg("turbulence_class"), py::arg("turbine_class"),
      py::arg("wind_speed"));
  m.def("turbulence_scale", &sarvelo::iec::turbulence_scale, py::arg("hub_height"));
  m.attr("IEC_GAMMA") = sarvelo::iec::kGamma;
}

// The .bts reader and the netCDF file as bytes.
void bind_host_formats(py::module_& m) {
  // Based on ValueError, so Python code that catches ValueError gets both a malformed file and one
  // that cannot be opened, while BtsError alone singles out the malformed one.
  auto& bts_error = py::register_exception<sarvelo::hosts::BtsError>(m, "BtsError",
                                                                      PyExc_ValueError);
  bts_error.attr("__doc__") = "A file that is not a readable .bts file.";
  m.def(
      "read_bts",
      [](const std::string& path) {
        // Binary mode keeps the bytes as they are on platforms that translate line ends in text
        // mode; a changed byte would shift or corrupt the samples.
        std::ifstream in(path, std::ios::binary);
        if (!in) throw py::value_error(path + ": cannot be opened");
        // The extra parentheses around the first argument are needed: without them the statement
        // would declare a function instead of reading the file. The whole file is held in memory
        // while it is parsed.
        const std::vector<char> text((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
        // Declared before the try block because the header and the arrays are built from it
        // afterwards.
        sarvelo::hosts::BtsFile f;
        try {
          f = sarvelo::hosts::read_bts(std::as_bytes(std::span(text.data(), text.size())));
        } catch (const sarvelo::hosts::BtsError& e) {
          // Thrown again as the same type, so Python still sees BtsError, now with the path in
          // front of the parser's message.
          throw sarvelo::hosts::BtsError(path + ": " + e.what());
        }
        py::dict header;
        header["periodic"] = f.id == sarvelo::hosts::kBtsPeriodic;
        header["id"] = f.id;
        header["nz"] = f.nz;
        header["ny"] = f.ny;
        header["tower_points"] = f.tower_points;
        header["steps"] = f.steps;
        header["dz"] = f.dz;
        header["dy"] = f.dy;
        header["dt"] = f.dt;
        header["hub_speed"] = f.hub_speed;
        header["hub_height"] = f.hub_height;
        header["grid_bottom"] = f.grid_bottom;
        header["slope"] = f.slope;
        header["offset"] = f.offset;
        header["description"] = f.description;
        const std::size_t steps = static_cast<std::size_t>(f.steps);
        py::list velocity, tower;
        // One array per component. The tower values go through the same helper with nz = 1, so
        // their shape is (steps, tower_points, 1); a file without tower points gives arrays of
        // length 0 along the second axis.
        for (int c = 0; c < 3; ++c) {
          velocity.append(box_array(f.velocity[c], steps, static_cast<std::size_t>(f.ny),
                                    static_cast<std::size_t>(f.nz)));
          tower.append(box_array(f.tower[c], steps, static_cast<std::size_t>(f.tower_points), 1));
        }
        return py::make_tuple(header, velocity, tower);
      },
      "Reads a .bts file: (header dict, [u, v, w] as (steps, ny, nz), tower values).",
      py::arg("path"));

  // Based on RuntimeError, unlike BtsError, so a handler for ValueError does not catch it.
  py::register_exception<sarvelo::hosts::NetcdfError>(m, "NetcdfError", PyExc_RuntimeError);
  // The c_style and forcecast flags make pybind11 hand over a contiguous float32 array, converting
  // or copying the caller's if it is not one. The pointer arithmetic below depends on that layout.
  m.def(
      "netcdf_bytes",
      [](py::array_t<float, py::array::c_style | py::array::forcecast> box,
         std::array<float, 3> spacing, const std::string& order, std::optional<double> wind_speed,
         std::optional<double> hub_height, double shear_exponent,
         const std::string& metadata_json) {
        // The number of axes is tested first because asking a 0-dimensional array for shape(0)
        // would itself raise.
        if (box.ndim() != 4 || box.shape(0) != 3)
          throw py::value_error("box must have the shape (3, nx, ny, nz)");
        sarvelo::hosts::HostBox host;
        // Exact, since the first axis was just checked to be 3. A box of shape (3, 4, 2, 5) has
        // 120 floats, so each component has 40 and they start at 0, 40 and 80.
        const std::size_t each = static_cast<std::size_t>(box.size() / 3);
        // Each component is a pointer and a count into the array's own buffer, so box has to stay
        // alive and unchanged until the bytes are made.
        for (int c = 0; c < 3; ++c) host.components[c] = {box.data() + c * each, each};
        host.points = {static_cast<std::size_t>(box.shape(1)), static_cast<std::size_t>(box.shape(2)),
                       static_cast<std::size_t>(box.shape(3))};
        host.spacing = spacing;
        const auto attributes = sarvelo::hosts::metadata_attributes(metadata_json);
        // Filled without the GIL and read after it is held again, hence declared outside the
        // block.
        std::vector<std::byte> bytes;
        {
          py::gil_scoped_release release;
          sarvelo::hosts::NetcdfOptions options;
          options.wind_speed = wind_speed;
          // The site needs both values; with either one absent it is left unset and shear_exponent
          // has no effect.
          if (wind_speed && hub_height)
            options.site = sarvelo::hosts::Site{*wind_speed, *hub_height, shear_exponent};
          // A bad order name throws while the GIL is released. The guard takes the GIL back as the
          // stack unwinds, before pybind11 turns the exception into a ValueError.
          bytes = sarvelo::hosts::netcdf_bytes(host, x_order(order), options, attributes);
        }
        // py::bytes copies the buffer, so the vector may go out of scope on return.
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      },
      "The netCDF-4 file the box writer writes, as bytes.", py::arg("box"), py::arg("spacing"),
      py::arg("x_order"), py::arg("wind_speed"), py::arg("hub_height"),
      py::arg("shear_exponent"), py::arg("metadata_json"));
  m.def("default_x_order", [](const std::string& name) {
    const auto format = sarvelo::hosts::parse_format(name);
    if (!format)
      throw py::value_error("format must be one of " + sarvelo::hosts::format_list() + ", got '" +
                            name + "'");
    return sarvelo::hosts::x_order_name(sarvelo::hosts::default_x_order(*format));
  }, py::arg("format"));
}

// The fields of a box and their one set of defaults.
void bind_box_fields(py::module_& m) {
  py::list fields;
  for (const char* field : sarvelo::hosts::kBoxFields) fields.append(field);
  // Published as a tuple so that Python code cannot change the names in place.
  m.attr("BOX_FIELDS") = py::tuple(fields);
  {
    // Copied member by member when the module is set up. A changed value in kBoxDefaults reaches
    // Python by itself, but a new member needs its own line here.
    const sarvelo::hosts::BoxDefaults& d = sarvelo::hosts::kBoxDefaults;
    py::dict defaults;
    defaults["points"] = py::make_tuple(d.points[0], d.points[1], d.points[2]);
    defaults["lengths"] = py::make_tuple(d.lengths[0], d.lengths[1], d.lengths[2]);
    defaults["alias_correction"] = d.alias_correction;
    defaults["alpha_eps"] = d.alpha_eps;
    defaults["length_scale"] = d.length_scale;
    defaults["gamma"] = d.gamma;
    defaults["seed"] = d.seed;
    defaults["extent"] = d.extent;
    defaults["format"] = d.format;
    defaults["shear_exponent"] = d.shear_exponent;
    m.attr("DEFAULTS") = defaults;
  }
}

// The rules that tie a box's fields together.
void bind_box_choice(py::module_& m) {
  m.def(
      "fit_parameters",
      [](const std::string& path) {
        // The label passed beside the path has the form choose_box uses, the field name followed
        // by its value, so messages about a bad file read alike from both.
        try {
          const sarvelo::hosts::FitParameters fit =
              sarvelo::hosts::read_fit_parameters(path, "parameters " + path);
          py::dict out;
          out["alpha_eps"] = fit.alpha_eps;
          out["length_scale"] = fit.length_scale;
          out["gamma"] = fit.gamma;
          // Handed over as JSON text; choose_box parses such text again when it is given under the
          // key fit.
          out["record"] = fit.record.dump();
          return out;
        } catch (const sarvelo::InvalidArgument& e) {
          throw py::value_error(e.what());
        }
      },
      "alpha_eps, length_scale and gamma (single precision) of a fit's result file, and the "
      "record sarvelo.json keeps of it (JSON text); ValueError for a bad file.",
      py::arg("path"));
  // Registers load_case, whose text choose_box accepts under the key load_case.
  bind_load_case(m);
  // Works through the fields in dependency order: format and order, plain numbers and flags, IEC
  // provenance, field model, spectral levels, load case, and last the host choice that needs them
  // all. A refusal by ChoiceError becomes (None, (field, message)) instead of an exception. A
  // value of the wrong Python type is not a ChoiceError, so its cast error is raised as usual.
  m.def(
      "choose_box",
      [](const py::dict& given, std::array<float, 3> lengths, std::array<std::int32_t, 3> points,
         bool internal) -> py::tuple {
        using namespace sarvelo::hosts;
        // Makes the label that messages quote: the key wind_speed with the value 10.0 gives
        // "wind_speed 10.0". The key must be present, so the readers below check for it first.
        const auto source = [&](const char* key) {
          return std::string(key) + " " + py::str(given[key]).cast<std::string>();
        };
        // A missing key and None both mean not given, while 0.0 is a given value. The label
        // travels with the number so that later checks can say where it came from.
        const auto number = [&](const char* key) -> std::optional<Sourced<double>> {
          if (!given.contains(key) || given[key].is_none()) return std::nullopt;
          return Sourced<double>{given[key].cast<double>(), source(key)};
        };
        const auto flag = [&](const char* key) -> std::optional<Sourced<bool>> {
          if (!given.contains(key) || given[key].is_none()) return std::nullopt;
          return Sourced<bool>{given[key].cast<bool>(), source(key)};
        };
        const auto text = [&](const char* key) -> std::optional<std::string> {
          if (!given.contains(key) || given[key].is_none()) return std::nullopt;
          return given[key].cast<std::string>();
        };
        try {
          BoxInputs in;
          if (given.contains("format") && !given["format"].is_none()) {
            std::vector<Format> formats;
            // The value must be a sequence of names: a bare string would be walked character by
            // character.
            for (const auto& item : given["format"]) {
              const std::string name = item.cast<std::string>();
              const auto format = parse_format(name);
              if (!format)
                return py::make_tuple(py::none(), py::make_tuple("format",
                    source("format") + ": unknown format \"" + name + "\" (expected " +
                    format_list() + ")"));
              // Drops repeats and keeps the first occurrence, so names a, b, a give a, b. An empty
              // sequence still counts as given, with no formats in it.
              if (std::find(formats.begin(), formats.end(), *format) == formats.end())
                formats.push_back(*format);
            }
            in.format = Sourced<std::vector<Format>>{formats, source("format")};
          }
          // An unknown order is returned as a refusal here, while the x_order helper above would
          // raise instead.
          if (const auto order = text("x_order")) {
            const auto parsed = parse_x_order(*order);
            if (!parsed)
              return py::make_tuple(py::none(), py::make_tuple("x_order",
                  source("x_order") + ": expected increasing or decreasing"));
            in.x_order = Sourced<XOrder>{*parsed, source("x_order")};
          }
          in.wind_speed = number("wind_speed");
          in.hub_height = number("hub_height");
          in.sigma1 = number("sigma1");
          in.shear_exponent = number("shear_exponent");
          in.scale_to_target = flag("scale_to_target");
          in.remove_mean = flag("remove_mean");
          in.compress = flag("compress");
          if (given.contains("target_sigma") && !given["target_sigma"].is_none())
            in.target_sigma = Sourced<std::array<double, 3>>{
                given["target_sigma"].cast<std::array<double, 3>>(), source("target_sigma")};
          BoxChoice choice;
          // Takes bare values rather than the labelled ones. It has to come before the steps
          // below, which add the fit and spectral levels to the provenance and read sigma1 from
          // it.
          choice.provenance = iec_provenance(
              text("turbulence_class"), in.wind_speed ? std::optional(in.wind_speed->value) : std::nullopt,
              in.sigma1 ? std::optional(in.sigma1->value) : std::nullopt,
              in.hub_height ? std::optional(in.hub_height->value) : std::nullopt,
              text("turbulence_model"), text("turbine_class"));
          // From a fit's result file, or as a box's metadata recorded it.
          if (const auto file = text("parameters")) {
            // A parameters file wins over a recorded fit: when both are given, the fit text is not
            // looked at.
            choice.provenance.given_as = "fit";
            try {
              // The first catch lets a ChoiceError through with the field it already names; any
              // other InvalidArgument is put down to the field parameters. Swapping the clauses
              // could lose the more precise field.
              choice.provenance.fit = read_fit_parameters(*file, source("parameters")).record;
            } catch (const ChoiceError&) {
              throw;
            } catch (const sarvelo::InvalidArgument& e) {
              throw ChoiceError("parameters", e.what());
            }
          } else if (const auto record = text("fit")) {
            choice.provenance.given_as = "fit";
            choice.provenance.fit = MetadataJson::parse(*record);
          }
          // Correction is on unless it is explicitly false. The order of the tests matters, since
          // the cast is reached only for a key that is present and not None.
          const bool alias = !given.contains("alias_correction") || given["alias_correction"].is_none() ||
                             given["alias_correction"].cast<bool>();
          const sarvelo::SimulationParameters p{lengths[0], lengths[1], lengths[2], points[0],
                                                points[1], points[2], alias, 1.0f, 1.0f, 0.0f, 1};
          if (const auto model = text("model")) {
            // The model is settled before vw_coherence, which is checked against it, and before
            // the spectral levels, which a Kaimal field skips.
            const auto parsed = sarvelo::loadcase::parse_field_model(*model);
            if (!parsed) throw ChoiceError("model", source("model") + ": expected tensor or kaimal");
            choice.model = *parsed;
          }
          if (const auto coherence = text("vw_coherence")) {
            const auto parsed = sarvelo::kaimal::parse_vw_coherence(*coherence);
            if (!parsed) throw ChoiceError("vw_coherence", source("vw_coherence") + ": expected none or iec");
            // Even an accepted coherence name is refused with another model, so the setting cannot
            // be given and then silently ignored.
            if (choice.model != sarvelo::loadcase::FieldModel::kaimal)
              throw ChoiceError("vw_coherence", source("vw_coherence") + ": only used with model kaimal");
            choice.vw_coherence = *parsed;
          }
          const bool kaimal = choice.model == sarvelo::loadcase::FieldModel::kaimal;
          const std::string level = text("spectral_level").value_or("box");
          // A batch's entries on one box and hub height share the sum over it.
          const auto unit = number("unit_variance");
          const std::optional<double> unit_variance = unit ? std::optional(unit->value) : std::nullopt;
          if (!kaimal) {  // a Kaimal field takes sigma1 and Lambda1 alone
            // The dict is not touched in this block: level and unit_variance were read from it
            // above, while the GIL was held.
            py::gil_scoped_release release;
            record_spectral_levels(choice.provenance, p, level, 0, unit_variance);
          }
          // Nodes per axis of the written box. The internal box has twice the points across y and
          // z but not along x: points (64, 32, 16) give (64, 64, 32) when internal is set and (64,
          // 32, 16) otherwise.
          std::array<std::size_t, 3> written = {
              static_cast<std::size_t>(points[0]),
              static_cast<std::size_t>(internal ? 2 * points[1] : points[1]),
              static_cast<std::size_t>(internal ? 2 * points[2] : points[2])};
          // The load case as sarvelo.load_case chose it: the host files hold its grid.
          try {
            choice.load_case = sarvelo::loadcase::parse_load_case_text(text("load_case").value_or(""));
          } catch (const sarvelo::InvalidArgument& e) {
            throw ChoiceError("load_case", e.what());
          }
          // A load case's grid replaces the y and z counts, doubled or not, and leaves x alone.
          // This must happen before choose_hosts, which gets the final counts.
          if (const auto& grid = choice.load_case.grid)
            written = {written[0], static_cast<std::size_t>(grid->ny),
                       static_cast<std::size_t>(grid->nz)};
          if (const auto at = text("scale_at")) {
            in.scale_at = Sourced<std::string>{*at, source("scale_at")};
            // Reads the load case's grid, so it can run only after the load case is parsed.
            // Without a grid, or with one that has no node at the hub, there is no sample at the
            // hub to scale by.
            if (*at == "hub" && !(choice.load_case.grid && choice.load_case.grid->hub_node))
              throw ChoiceError("scale_at", source("scale_at") +
                                                ": needs a node at the hub: grid_points with odd "
                                                "counts");
          }
          // Messages name the fields by their Python keys, so each name is passed through
          // unchanged.
          const FieldName field_name = [](std::string_view field) { return std::string(field); };
          choice.hosts = choose_hosts(in, p, written, choice.provenance.sigma1, field_name);
          // Runs after choose_hosts because it checks the request that call produced.
          if (kaimal)
            check_kaimal_choice(choice.load_case, choice.provenance, choice.hosts.request, false,
                                field_name);
          choice.name = text("name").value_or("");
          choice.history = text("history").value_or("");
          return py::make_tuple(box_choice_json(choice), py::none());
        } catch (const ChoiceError& e) {
          // The field comes from the exception itself, so each throw above must name the key the
          // caller gave.
          return py::make_tuple(py::none(), py::make_tuple(e.argument(), std::string(e.what())));
        }
      },
      "The host fields of a box checked as `sarvelo generate` checks them: (choice as JSON "
      "text, None) or (None, (field, message)). IEC turbulence fields give the provenance "
      "only; their parameters are derived by sarvelo.iec.",
      py::arg("given"), py::arg("lengths"), py::arg("points"), py::arg("internal"));
}

}  // namespace

// bind_box_choice also registers load_case, so a module that calls this must not call
// bind_load_case as well.
void bind_hosts(py::module_& m) {
  bind_iec(m);
  bind_host_formats(m);
  bind_box_fields(m);
  bind_box_choice(m);
}
