# SPDX-License-Identifier: MIT
# cmake -DSOURCE=page.scd [-DFRAGMENT=settings.scd] -DVERSION=x.y.z -DSCDOC=scdoc -DEPOCH=seconds
#       -DOUTPUT=page -P scdoc_page.cmake
# One manual page: its scdoc source with the version filled in and the fragment put in place of
# the line kept for it, turned into roff by scdoc.
cmake_minimum_required(VERSION 3.24)
set(slot "; The settings, written by the build from the driver's own table.\n")

file(READ "${SOURCE}" text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
if(FRAGMENT)
  string(FIND "${text}" "${slot}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${SOURCE} has no line '${slot}' for the settings")
  endif()
  file(READ "${FRAGMENT}" fragment)
  string(REPLACE "${slot}" "${fragment}" text "${text}")
endif()
file(WRITE "${OUTPUT}.scd" "${text}")

set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${OUTPUT}.scd" OUTPUT_VARIABLE roff ERROR_VARIABLE error
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "scdoc refused ${SOURCE}: ${error}")
endif()

# scdoc opens every block with a paragraph macro, also where one has just begun (after a heading or
# another paragraph) and ends an indented block with one: the checkers call those empty, and they
# do nothing, so they go; the one at an indented block's end is what parts it from the next, so it
# moves after the block's end.
set(line "[^\n]*\n")
set(before "")
while(NOT before STREQUAL roff)
  set(before "${roff}")
  string(REGEX REPLACE "\n\\.P\n\\.P\n" "\n.P\n" roff "${roff}")
  string(REGEX REPLACE "\n(\\.(TH|SH|SS) ${line})\\.P\n" "\n\\1" roff "${roff}")
  string(REGEX REPLACE "\n\\.P\n\\.RE\n" "\n.RE\n.P\n" roff "${roff}")
  string(REGEX REPLACE "\n\\.P\n(\\.(SH|SS)[ \n])" "\n\\1" roff "${roff}")
  string(REGEX REPLACE "\n\\.P\n$" "\n" roff "${roff}")
endwhile()
file(WRITE "${OUTPUT}" "${roff}")
