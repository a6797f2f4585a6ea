# Fails unless the shared library's dynamic symbol table defines exactly one
# symbol, DoTheSimulationP.
include(${CMAKE_CURRENT_LIST_DIR}/../support/tool_output.cmake)
tool_output(table ${NM} -D --defined-only ${LIBRARY})
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(symbols)
foreach (line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND symbols ${name})
endforeach ()
if (NOT symbols STREQUAL "DoTheSimulationP")
  message(FATAL_ERROR "exported symbols: ${symbols}")
endif ()
message(STATUS "exports: ${symbols}")
