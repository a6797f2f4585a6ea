// The instruction-set choice and its per-thread override.
#include "numerics/isa.hpp"

#include <array>

#include "common/error.hpp"

namespace sarvelo {
namespace {

// The documented per-thread state of this file: the override of a scope.
thread_local std::optional<Isa> override_isa;

Isa best_isa() {
#ifdef SARVELO_HAVE_AVX2_KERNELS
  static const bool have_avx2 = __builtin_cpu_supports("avx2");
  if (have_avx2) return Isa::avx2;
#endif
  return Isa::baseline;
}

}  // namespace

std::span<const Isa> available_isas() {
  static const std::array<Isa, 2> both{Isa::baseline, Isa::avx2};
  return {both.data(), best_isa() == Isa::avx2 ? 2u : 1u};
}

const char* isa_name(Isa isa) { return isa == Isa::avx2 ? "avx2" : "baseline"; }

Isa kernel_isa() { return override_isa ? *override_isa : best_isa(); }

IsaOverride::IsaOverride(std::optional<Isa> isa) : previous_(override_isa) {
  if (isa == Isa::avx2 && best_isa() != Isa::avx2)
    fatal_error("IsaOverride: AVX2 kernels are not available here");
  override_isa = isa;
}

IsaOverride::~IsaOverride() { override_isa = previous_; }

std::optional<Isa> IsaOverride::current() { return override_isa; }

}  // namespace sarvelo
