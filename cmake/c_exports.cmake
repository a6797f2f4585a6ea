# sarvelo_c_exports(<target> <def file> <version script>): keeps a shared
# library's dynamic table to its C entry points, whatever the static core
# pulls in. On Windows the .def file names them, undecorated, and the static
# runtime (libstdc++, libgcc, winpthreads) leaves only the system's own DLLs
# to import; elsewhere the version script hides the C++ runtime and template
# symbols.
function(sarvelo_c_exports target def map)
  if (WIN32)
    target_sources(${target} PRIVATE ${def})
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  else ()
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}" "LINKER:--no-undefined")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif ()
endfunction()
