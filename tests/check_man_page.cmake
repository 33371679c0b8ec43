# Formats the manual page with groff's man macros, warnings on, output
# discarded, once for the default device and once for the terminal, and fails
# on any diagnostic or a non-zero status.
# Usage: cmake -DGROFF=<groff> -DPAGE=<page> -P check_man_page.cmake
if(NOT GROFF OR NOT PAGE)
  message(FATAL_ERROR "usage: cmake -DGROFF=<groff> -DPAGE=<page> -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
if(NOT EXISTS "${PAGE}")
  message(FATAL_ERROR "no manual page at ${PAGE}")
endif()
foreach(device IN ITEMS "" "-Tutf8")
  execute_process(
    COMMAND "${GROFF}" -man -ww -z ${device} "${PAGE}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE diagnostics)
  if(NOT status EQUAL 0 OR NOT diagnostics STREQUAL "" OR NOT output STREQUAL "")
    message(FATAL_ERROR
      "groff -man -ww -z ${device} ${PAGE} (status ${status}):\n${diagnostics}${output}")
  endif()
endforeach()
