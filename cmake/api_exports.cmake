# The functions sarvelo/api.h declares, read from the header itself: the one
# list of what the embeddable library exports (the Windows .def file and the
# export checks are made from it).
function(sarvelo_api_functions header out_var)
  file(READ ${header} text)
  string(REGEX MATCHALL "SARVELO_API_ENTRY [^;(\n]*[ *]sarvelo_[a-z_]+\\(" declarations "${text}")
  set(names)
  foreach (declaration IN LISTS declarations)
    string(REGEX REPLACE ".*[ *](sarvelo_[a-z_]+)\\($" "\\1" name "${declaration}")
    list(APPEND names ${name})
  endforeach ()
  if (NOT names)
    message(FATAL_ERROR "no SARVELO_API_ENTRY function found in ${header}")
  endif ()
  list(SORT names)
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()
