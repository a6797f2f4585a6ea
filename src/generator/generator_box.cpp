// The internal box of a request.
#include "generator/generator_box.hpp"

namespace sarvelo {

// Turns a request into the generator's internal box. The near-origin limits come last because they
// need the internal lengths; a seed of 7 becomes -7, while 0 and -7 stay as they are.
GeneratorBox generator_box(const SimulationParameters& p) {
  const InternalBox internal = internal_box({p.points_x, p.points_y, p.points_z},
                                            {p.length_x, p.length_y, p.length_z});
  GeneratorBox box{};
  box.lengths = internal.lengths;
  box.seed = p.seed > 0 ? -p.seed : p.seed;
  box.n1 = internal.points[0];
  box.n2 = internal.points[1];
  box.n3 = internal.points[2];
  box.limits = near_origin_limits({box.lengths.L1, box.lengths.L2, box.lengths.L3}, p.length_scale);
  return box;
}

}  // namespace sarvelo
