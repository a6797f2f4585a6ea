// The Kaimal model's needs of a box's choice.
#include "pipeline/kaimal_choice.hpp"

namespace sarvelo::hosts {

// Refuses a choice that the Kaimal model cannot serve, testing grid, run and site first, then
// turbulence, formats and constraints. Each failed test throws at once, so a caller hears of one
// need at a time; returning means all were met. Nothing is changed, and `name` spells the fields
// in the caller's own terms.
void check_kaimal_choice(const loadcase::LoadCase& load_case, const Provenance& provenance,
                         const HostRequest& hosts, bool constrained, const FieldName& name) {
  if (!load_case.grid || !load_case.time || !hosts.site)
    throw ChoiceError("model", "the Kaimal model needs the host grid and the run: " +
                                   name("grid_points") + " NY,NZ, " + name("grid_width") + ", " +
                                   name("hub_height") + ", " + name("duration") + " and " +
                                   name("wind_speed"));
  if (!provenance.sigma1 || !provenance.lambda1)
    throw ChoiceError("model", "the Kaimal model needs the IEC turbulence: " +
                                   name("turbulence_class") + " (or " + name("sigma1") +
                                   ") with " + name("hub_height"));
  // One raw entry is enough to refuse the whole request, even beside host formats: bts with raw
  // fails, bts alone passes.
  if (writes_format(hosts, Format::raw))
    throw ChoiceError("format", "the Kaimal model writes the host grid's files only (raw files "
                                "hold a box): give " + name("format") + " with inflowwind, bts, "
                                "netcdf, hh or amrwind, without raw");
  if (constrained)
    throw ChoiceError("constraints", "constraints are for the tensor model's boxes, not the "
                                     "Kaimal model's");
}

}  // namespace sarvelo::hosts
