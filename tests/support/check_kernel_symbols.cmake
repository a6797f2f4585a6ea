# Fails if an object of the AVX2 kernel copies defines a weak or unique
# symbol: the linker keeps one copy of such a symbol for the whole library,
# and one compiled with AVX2 could then run in baseline code on a processor
# without it. Kernel files keep their helpers internal (see
# src/numerics/kernel_preamble.hpp).
#   cmake -DOBJECTS="a.o|b.o" -DNM=nm -P check_kernel_symbols.cmake
include(${CMAKE_CURRENT_LIST_DIR}/tool_output.cmake)
string(REPLACE "|" ";" objects "${OBJECTS}")
foreach (object IN LISTS objects)
  tool_output(symbols ${NM} -C --defined-only ${object})
  string(REGEX MATCHALL "[^\n]* [WVu] [^\n]*" shared "${symbols}")
  if (shared)
    string(REPLACE ";" "\n" shared "${shared}")
    message(FATAL_ERROR "${object} defines symbols the linker may share with baseline code:\n"
                        "${shared}")
  endif ()
endforeach ()
message(STATUS "no shared symbols in ${OBJECTS}")
