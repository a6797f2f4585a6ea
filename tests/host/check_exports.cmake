# Fails unless the shared library's dynamic symbol table defines exactly one
# symbol, DoTheSimulationP.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE result)
if (NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif ()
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
