# Fails if the machine code of FILE holds a fused multiply-add: its single
# rounding of a product and a sum would change the box. Our vector kernels
# are built with AVX2 but without FMA; this keeps it that way.
#   cmake -DFILE=libsarvelo.so -DOBJDUMP=objdump -P check_no_fma.cmake
include(${CMAKE_CURRENT_LIST_DIR}/tool_output.cmake)
tool_output(code ${OBJDUMP} -d --no-show-raw-insn ${FILE})
string(REGEX MATCHALL "[^\n]*\tv?f(n)?m(add|sub)[0-9a-z]*[^\n]*" fused "${code}")
if (fused)
  list(LENGTH fused count)
  list(GET fused 0 first)
  message(FATAL_ERROR "${FILE} holds ${count} fused multiply-add instructions, first: ${first}")
endif ()
string(REGEX MATCHALL "\tvmulps[^\n]*ymm" wide "${code}")
list(LENGTH wide wide_count)
message(STATUS "${FILE}: no fused multiply-add (${wide_count} 256-bit multiplies)")
