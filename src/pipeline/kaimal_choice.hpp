// What a Kaimal field needs of a box's choice, checked the one way for the
// tool, the manifests, the Python package and the box writer.
#pragma once

#include "pipeline/box_choice.hpp"

namespace sarvelo::hosts {

// The Kaimal model needs the load-case grid and run with the site, the IEC
// turbulence (sigma1 and Lambda1), host formats only (raw files hold a tensor
// box) and no constraints. Throws ChoiceError("model", one line naming the
// fields by `name`) for the first need not met.
void check_kaimal_choice(const loadcase::LoadCase& load_case, const Provenance& provenance,
                         const HostRequest& hosts, bool constrained, const FieldName& name);

}  // namespace sarvelo::hosts
