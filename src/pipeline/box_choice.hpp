// How a box is chosen from its fields, one set of rules for the tool's options
// and input file, the batch manifests and sarvelo.write: the turbulence given
// directly or through IEC 61400-1, the output formats and their x order, the
// site (mean wind speed, hub height, shear exponent), and the adjustments of
// the written samples.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "generator/simulation.hpp"
#include "pipeline/adjustments.hpp"
#include "formats/host_files.hpp"
#include "pipeline/host_metadata.hpp"
#include "pipeline/kaimal_grid.hpp"
#include "pipeline/load_case.hpp"

namespace sarvelo::hosts {

// A value and how the user gave it ("--wind-speed 8", "wind_speed = 8 in
// box.toml"), for messages.
template <class T>
struct Sourced {
  T value;
  std::string source;
};

struct BoxInputs {
  std::optional<Sourced<std::vector<Format>>> format;
  std::optional<Sourced<XOrder>> x_order;
  std::optional<Sourced<std::string>> turbulence_class;
  std::optional<Sourced<double>> wind_speed, hub_height, sigma1, shear_exponent;
  std::optional<Sourced<std::array<double, 3>>> target_sigma;
  std::optional<Sourced<bool>> scale_to_target, remove_mean, compress;
  // Sources of the turbulence parameters given directly, if any.
  std::optional<std::string> alpha_eps, length_scale, gamma;
  // A fit's result file that gives all three.
  std::optional<Sourced<std::string>> parameters;
  // The IEC model (NTM, ETM, EWM), the turbine class, the spectral level
  // (box, annex-c) and where scaling is measured (box, hub).
  std::optional<Sourced<std::string>> turbulence_model, turbine_class, spectral_level, scale_at;
  // The run in load-case terms: duration and time step (s), the host grid
  // (points, spans between the outer points, m), the rotor it must cover
  // and its tower line (on by default where a .bts file is written).
  std::optional<Sourced<double>> duration, time_step, grid_width, grid_height, rotor_diameter;
  std::optional<Sourced<std::array<std::int32_t, 2>>> grid_points;
  std::optional<Sourced<bool>> tower;
  // Sources of points and lengths given directly, if any.
  std::optional<std::string> points, lengths;
  // The model of the field: a Kaimal field takes sigma1 and Lambda1 of the
  // IEC route, not the tensor parameters derived for a box.
  loadcase::FieldModel model = loadcase::FieldModel::tensor;
};

// A rejected combination; what() is one line starting with the source of the
// offending value, argument() the field it concerns.
// The field is the error's argument (and option).
class ChoiceError : public InvalidArgument {
 public:
  using InvalidArgument::InvalidArgument;
};

// How messages name another field: "--wind-speed" for the tool, "wind_speed"
// for a manifest.
using FieldName = std::function<std::string(std::string_view field)>;

// The IEC route: with a turbulence class (and wind speed) or sigma1, and the
// hub height, derives alpha_eps, length_scale and gamma into `parameters` for
// its points, lengths and alias correction, and says how (for the Kaimal
// model only how: sigma1 and Lambda1, no tensor parameters nor levels). A fit's result file
// gives the three instead ("fit"). Without either, leaves `parameters` and
// reports "parameters". Throws ChoiceError.
Provenance choose_turbulence(const BoxInputs& inputs, SimulationParameters& parameters,
                             const FieldName& name, int threads);

// The provenance of an IEC choice without the derivation: for callers that
// derived the parameters already (sigma1 is given, or the class and wind
// speed). Throws ChoiceError for an unknown class.
// The model (NTM by default) and turbine class name sigma1's rule for a class.
Provenance iec_provenance(const std::optional<std::string>& turbulence_class,
                          std::optional<double> wind_speed, std::optional<double> sigma1,
                          std::optional<double> hub_height,
                          const std::optional<std::string>& turbulence_model = std::nullopt,
                          const std::optional<std::string>& turbine_class = std::nullopt);

// The load case: the x axis from the duration and time step (with the wind
// speed), the lateral sizes from the host grid (with the hub height), both
// set in `parameters`; nothing when neither is given. Refuses them with
// points or lengths given directly, and a scaling at the hub without a hub
// node. The tower line is on by default when `formats` (the written ones;
// nullopt while they are not chosen yet) hold bts, and refused when asked for
// without it. Throws ChoiceError naming the field.
loadcase::LoadCase choose_load_case(const BoxInputs& inputs, SimulationParameters& parameters,
                                    const FieldName& name,
                                    const std::optional<std::vector<Format>>& formats);

// Records in an IEC provenance (with sigma1 and the hub height; nothing
// otherwise) both spectral levels of `box` (its points, lengths and alias
// correction) and the expectation behind them, `level` ("box" or "annex-c")
// the chosen one: for callers that derived the parameters already, with the
// box's `unit_variance` if they have it (iec::iec_parameters_for_unit), else
// summed anew. Throws ChoiceError.
void record_spectral_levels(Provenance& provenance, const SimulationParameters& box,
                            const std::string& level, int threads,
                            std::optional<double> unit_variance = std::nullopt);

struct HostChoice {
  HostRequest request;
  Adjustments adjustments;
};

// The formats, site and adjustments, checked against each other and against
// the written grid (`written_points` per component, spacing length / points
// of `parameters`). `sigma1` gives the default scaling targets. Throws
// ChoiceError.
HostChoice choose_hosts(const BoxInputs& inputs, const SimulationParameters& parameters,
                        const std::array<std::size_t, 3>& written_points,
                        std::optional<double> sigma1, const FieldName& name);

// Everything a box's files depend on beyond its parameters, as plain data
// that travels as JSON text (to batch workers, through the Python package).
struct BoxChoice {
  HostChoice hosts;
  Provenance provenance;
  std::string name;
  std::string history;  // the command, for the metadata
  loadcase::LoadCase load_case;  // the run in load-case terms, if so given
  // The model of the field and, for Kaimal, the v and w coherence.
  loadcase::FieldModel model = loadcase::FieldModel::tensor;
  kaimal::VwCoherence vw_coherence = kaimal::VwCoherence::none;
};

std::string box_choice_json(const BoxChoice& choice);
// The inverse; empty text is the default choice. Throws ChoiceError("choice").
BoxChoice parse_box_choice_json(const std::string& text);

}  // namespace sarvelo::hosts
