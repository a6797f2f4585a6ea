# Fails unless the DLL's export table names exactly DoTheSimulationP (or,
# given HEADER, the functions that sarvelo/api.h declares), and its
# import table only the system's own DLLs (KERNEL32, the C runtime msvcrt or
# the api-ms-win-crt set), so that it loads on a bare Windows; and unless its
# code is free of fused multiply-add instructions, whose single rounding would
# change the box.
#   cmake -DDLL=sarvelo.dll -DOBJDUMP=x86_64-w64-mingw32-objdump -P check_dll.cmake
#   cmake -DDLL=sarvelo-api.dll -DHEADER=include/sarvelo/api.h ... -P check_dll.cmake
set(expected_exports DoTheSimulationP)
if (DEFINED HEADER)
  include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/api_exports.cmake)
  sarvelo_api_functions(${HEADER} expected_exports)
endif ()
include(${CMAKE_CURRENT_LIST_DIR}/../support/tool_output.cmake)
tool_output(table ${OBJDUMP} -p ${DLL})
string(REGEX MATCHALL "[^\n]+" lines "${table}")

set(exports)
set(imports)
set(in_names OFF)
foreach (line IN LISTS lines)
  if (line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names ON)
  elseif (in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif (in_names)
    set(in_names OFF)
  endif ()
  if (line MATCHES "^[ \t]*DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif ()
endforeach ()

list(SORT exports)
if (NOT exports STREQUAL expected_exports)
  message(FATAL_ERROR "${DLL} exports [${exports}], not exactly [${expected_exports}]")
endif ()
if (NOT imports)
  message(FATAL_ERROR "no import table found in ${DLL}")
endif ()
foreach (name IN LISTS imports)
  string(TOLOWER "${name}" lower)
  if (NOT lower MATCHES "^(kernel32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
    message(FATAL_ERROR "${DLL} imports ${name}, which a bare Windows does not provide")
  endif ()
endforeach ()
tool_output(code ${OBJDUMP} -d ${DLL})
if (code MATCHES "[ \t](vf(n)?m(add|sub)[0-9a-z]*)[ \t]")
  message(FATAL_ERROR "${DLL} contains the fused multiply-add ${CMAKE_MATCH_1}")
endif ()
message(STATUS "exports: ${exports}")
message(STATUS "imports: ${imports}")
