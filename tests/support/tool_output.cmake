# tool_output(<variable> <command> <argument>...): runs the command and stores
# its standard output in <variable>; a command that fails fails the check.
# For the -P scripts that read binaries with nm and objdump.
function(tool_output variable)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE result)
  if (NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${result})")
  endif ()
  set(${variable} "${output}" PARENT_SCOPE)
endfunction()
