# Install rules: the C headers, the two shared libraries (libsarvelo.so.1 and
# libsarvelo-api.so.1 on Linux, sarvelo.dll and sarvelo-api.dll with their
# import libraries on Windows), a CMake config package that gives
# find_package(sarvelo) the targets sarvelo::sarvelo and sarvelo::api, and a
# pkg-config file for each library (sarvelo, sarvelo-api). Both package files find the prefix from their own
# location, so `cmake --install build --prefix P` works for any P.
#
# The static core and the flags target are linked PRIVATE into the shared
# library, so the exported target carries neither: consumers get one library
# and one header.
include(CMakePackageConfigHelpers)

set(sarvelo_cfg_dir ${CMAKE_INSTALL_LIBDIR}/cmake/sarvelo)
set(sarvelo_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS sarvelo sarvelo_api EXPORT sarvelo-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/sarvelo/api.h
              ${PROJECT_SOURCE_DIR}/include/sarvelo/sarvelo.hpp
              ${PROJECT_BINARY_DIR}/include/sarvelo/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sarvelo)
install(EXPORT sarvelo-targets NAMESPACE sarvelo:: DESTINATION ${sarvelo_cfg_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sarvelo-config.cmake.in
  ${PROJECT_BINARY_DIR}/sarvelo-config.cmake
  INSTALL_DESTINATION ${sarvelo_cfg_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sarvelo-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sarvelo-config.cmake
              ${PROJECT_BINARY_DIR}/sarvelo-config-version.cmake
  DESTINATION ${sarvelo_cfg_dir})

# pkg-config expands ${pcfiledir} to the directory of the .pc file.
if (IS_ABSOLUTE "${sarvelo_pc_dir}")
  set(sarvelo_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else ()
  file(RELATIVE_PATH sarvelo_pc_up /prefix/${sarvelo_pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" sarvelo_pc_up "${sarvelo_pc_up}")
  set(sarvelo_pc_prefix "\${pcfiledir}/${sarvelo_pc_up}")
endif ()
configure_file(${CMAKE_CURRENT_LIST_DIR}/sarvelo.pc.in ${PROJECT_BINARY_DIR}/sarvelo.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sarvelo-api.pc.in ${PROJECT_BINARY_DIR}/sarvelo-api.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sarvelo.pc ${PROJECT_BINARY_DIR}/sarvelo-api.pc
  DESTINATION ${sarvelo_pc_dir})

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The command-line tool (sarvelo_cli, installed as bin/sarvelo) has its
# install rule next to its target in tools/CMakeLists.txt.
