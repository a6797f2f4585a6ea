# Compile discipline shared by every target that does arithmetic.
#
# The box must come out bit for bit the same on every build, so the compiler
# may neither fuse a multiply and an add nor reorder floating-point sums:
# -ffp-contract=off, and never -ffast-math, -Ofast, -march=native or -mfma
# (with FMA available, gcc -O3 fuses complex multiplies even under
# -ffp-contract=off).
add_library(sarvelo_flags INTERFACE)
add_library(sarvelo::flags ALIAS sarvelo_flags)
target_compile_features(sarvelo_flags INTERFACE cxx_std_20)
if (CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(sarvelo_flags INTERFACE
    -ffp-contract=off -fno-fast-math -fno-unsafe-math-optimizations
    -Wall -Wextra)
endif ()
# The global flags and those of every build type, where a -mfma or a
# -march that implies it would otherwise get past this check.
set(checked_flags CMAKE_CXX_FLAGS CMAKE_C_FLAGS)
foreach (config IN ITEMS DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  list(APPEND checked_flags CMAKE_CXX_FLAGS_${config} CMAKE_C_FLAGS_${config})
endforeach ()
foreach (flag IN LISTS checked_flags)
  if ("${${flag}}" MATCHES "fast-math|Ofast|march=native|mfma")
    message(FATAL_ERROR "${flag} holds a flag that changes floating-point results: ${${flag}}")
  endif ()
endforeach ()
