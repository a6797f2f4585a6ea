// The one switch between the copies of the vector kernels. Each kernel file is
// compiled for the baseline instruction set and, on x86-64, once more with
// AVX2 (never FMA); both copies give the same bits. The choice is made once
// per process: AVX2 where this build carries it and the processor has it. A
// scoped override lets tests run every copy.
#pragma once

#include <optional>
#include <span>

namespace sarvelo {

enum class Isa { baseline, avx2 };

// The instruction sets this build can run on this processor, baseline first.
std::span<const Isa> available_isas();
const char* isa_name(Isa isa);

// The instruction set the kernels use on the calling thread.
Isa kernel_isa();

// Within its scope the kernels run on the calling thread, and the work it
// hands to a ThreadPool, use `isa` (one of available_isas(); empty: the
// process's choice). For tests and benchmarks.
class IsaOverride {
 public:
  explicit IsaOverride(std::optional<Isa> isa);
  ~IsaOverride();
  IsaOverride(const IsaOverride&) = delete;
  IsaOverride& operator=(const IsaOverride&) = delete;

  // The override active on the calling thread, for the pool to carry over.
  static std::optional<Isa> current();

 private:
  std::optional<Isa> previous_;
};

}  // namespace sarvelo

// The copy of kernel `name` (declared in namespaces isa_baseline and isa_avx2)
// for kernel_isa().
#ifdef SARVELO_HAVE_AVX2_KERNELS
#define SARVELO_KERNEL(name)                                                       \
  (::sarvelo::kernel_isa() == ::sarvelo::Isa::avx2 ? ::sarvelo::isa_avx2::name \
                                                   : ::sarvelo::isa_baseline::name)
#else
#define SARVELO_KERNEL(name) (::sarvelo::isa_baseline::name)
#endif
