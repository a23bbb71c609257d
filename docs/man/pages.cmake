# SPDX-License-Identifier: MIT
# The manual pages: written in scdoc (docs/man/*.scd), turned into roff by the build.
# picoamp-bench(1)'s settings section is written from the driver's own table of settings by
# picoamp_settings_doc, and put where the page's source has the line kept for it.
find_program(PICOAMP_SCDOC scdoc)
if(NOT PICOAMP_SCDOC)
  message(WARNING "No scdoc: the manual pages are not built or installed (Debian's package scdoc has it)")
endif()
# The pages' date, as the changelog's: SOURCE_DATE_EPOCH's where that is set.
string(TIMESTAMP PICOAMP_MAN_EPOCH "%s" UTC)

# Sets out_var to the roff page made from docs/man/PAGE.scd, or to nothing without scdoc.
function(picoamp_man_page page out_var)
  if(NOT PICOAMP_SCDOC)
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  set(here "${PROJECT_SOURCE_DIR}/docs/man")
  set(source "${here}/${page}.scd")
  set(roff "${PROJECT_BINARY_DIR}/docs/man/${page}")
  set(fragment "")
  if(page STREQUAL "picoamp-bench.1")
    set(fragment "${PROJECT_BINARY_DIR}/docs/man/settings.scd")
    add_custom_command(OUTPUT "${fragment}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/docs/man"
      COMMAND picoamp_settings_doc scdoc "${fragment}"
      DEPENDS picoamp_settings_doc VERBATIM)
  endif()
  add_custom_command(OUTPUT "${roff}"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${source}" "-DFRAGMENT=${fragment}" "-DVERSION=${PROJECT_VERSION}"
      "-DSCDOC=${PICOAMP_SCDOC}" "-DEPOCH=${PICOAMP_MAN_EPOCH}" "-DOUTPUT=${roff}" -P "${here}/scdoc_page.cmake"
    DEPENDS "${source}" "${here}/scdoc_page.cmake" ${fragment} VERBATIM)
  set(${out_var} "${roff}" PARENT_SCOPE)
endfunction()
