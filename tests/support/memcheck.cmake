# sarvelo_memcheck_test(<name> <command> <argument>...): the command under
# valgrind memcheck as the test <name>, labelled memcheck. Any invalid access,
# use of an uninitialised value or definitely lost block fails it (through
# the exit status). Without valgrind it skips, saying why; in a sanitized
# build it is labelled sanitize-skip, since valgrind cannot run a program
# built with AddressSanitizer.
find_program(SARVELO_VALGRIND valgrind)

function(sarvelo_memcheck_test name)
  if (SARVELO_VALGRIND)
    add_test(NAME ${name}
      COMMAND ${SARVELO_VALGRIND} --tool=memcheck --error-exitcode=99 --leak-check=full
              --errors-for-leak-kinds=definite --show-leak-kinds=definite -q ${ARGN})
  else ()
    add_test(NAME ${name}
      COMMAND sh -c "echo 'SKIPPED: valgrind not found: install the Debian package valgrind'; exit 77")
  endif ()
  set_tests_properties(${name} PROPERTIES LABELS memcheck SKIP_RETURN_CODE 77 TIMEOUT 900)
  if (SARVELO_SANITIZE OR SARVELO_FUZZ)
    set_property(TEST ${name} APPEND PROPERTY LABELS sanitize-skip)
  endif ()
endfunction()
