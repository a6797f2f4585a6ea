# Checked builds: AddressSanitizer and UndefinedBehaviorSanitizer over every
# target (SARVELO_SANITIZE), and the libFuzzer build of the fuzz target
# (SARVELO_FUZZ, clang only). Both stop at the first finding.
#
# Neither changes a bit of the box: they add checks around the arithmetic,
# never -ffast-math or contraction, and cmake/flags.cmake keeps
# -ffp-contract=off on every target that computes.
#
# Tests that cannot run inside a sanitized process (an uninstrumented
# interpreter loading our library, a foreign runtime) carry the label
# `sanitize-skip`; ./test.sh --sanitize leaves them out and lists them.
option(SARVELO_SANITIZE "Build everything with -fsanitize=address,undefined." OFF)
option(SARVELO_FUZZ "Build the libFuzzer target (clang; implies the sanitizers)." OFF)

if (SARVELO_SANITIZE OR SARVELO_FUZZ)
  if (NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "SARVELO_SANITIZE and SARVELO_FUZZ need gcc or clang")
  endif ()
  # float-cast-overflow catches a float turned into an out-of-range integer
  # (an index from a NaN, say); gcc leaves it out of `undefined`.
  set(sarvelo_sanitizers address,undefined,float-cast-overflow)
  add_compile_options(-fsanitize=${sarvelo_sanitizers} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${sarvelo_sanitizers} -fno-sanitize-recover=all)
endif ()

if (SARVELO_FUZZ)
  if (NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SARVELO_FUZZ needs clang (libFuzzer), e.g. CXX=clang++-14")
  endif ()
  # Coverage feedback for the library code; only the fuzz target links the
  # libFuzzer main (-fsanitize=fuzzer).
  add_compile_options(-fsanitize=fuzzer-no-link)
endif ()
