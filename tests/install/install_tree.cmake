# Installs the build tree into a fresh prefix and checks what a user finds
# there: the headers, the two shared libraries with SONAMEs libsarvelo.so.1
# and libsarvelo-api.so.1 behind the usual links, the CMake package, the
# pkg-config files, and the tool when this build has it (TOOL: its file name,
# or empty).
#   cmake -DBUILD_DIR=... -DPREFIX=... -DREADELF=... -DLIBDIR=lib -DTOOL=sarvelo -P install_tree.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result)
if (NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed")
endif ()

set(expected
  include/sarvelo.h
  include/sarvelo/api.h
  include/sarvelo/sarvelo.hpp
  include/sarvelo/version.h
  ${LIBDIR}/libsarvelo.so.1
  ${LIBDIR}/libsarvelo-api.so.1
  ${LIBDIR}/pkgconfig/sarvelo-api.pc
  ${LIBDIR}/cmake/sarvelo/sarvelo-config.cmake
  ${LIBDIR}/cmake/sarvelo/sarvelo-config-version.cmake
  ${LIBDIR}/cmake/sarvelo/sarvelo-targets.cmake
  ${LIBDIR}/pkgconfig/sarvelo.pc)
if (TOOL)
  list(APPEND expected bin/${TOOL})
endif ()
foreach (path IN LISTS expected)
  if (NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "${PREFIX}/${path} is not installed")
  endif ()
endforeach ()

# The link-time name points at the SONAME, which points at the versioned file.
set(versioned)
foreach (library IN ITEMS libsarvelo libsarvelo-api)
  file(READ_SYMLINK ${PREFIX}/${LIBDIR}/${library}.so dev_link)
  file(READ_SYMLINK ${PREFIX}/${LIBDIR}/${library}.so.1 soname_link)
  if (NOT dev_link STREQUAL "${library}.so.1" OR NOT soname_link MATCHES "^${library}\\.so\\.1\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "library links: ${library}.so -> ${dev_link}, ${library}.so.1 -> ${soname_link}")
  endif ()
  execute_process(COMMAND ${READELF} -d ${PREFIX}/${LIBDIR}/${soname_link} OUTPUT_VARIABLE dynamic)
  if (NOT dynamic MATCHES "Library soname: \\[${library}\\.so\\.1\\]")
    message(FATAL_ERROR "${soname_link} does not carry the SONAME ${library}.so.1")
  endif ()
  list(APPEND versioned ${soname_link})
endforeach ()
message(STATUS "installed into ${PREFIX}: ${expected}, ${versioned}")
