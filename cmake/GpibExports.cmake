# SPDX-License-Identifier: MIT
# What a driver of this build's ABI exports, read from the operations table (gpib/api/operations.h) and
# the ABI's header (gpib/api/abi/<abi>.h), so that the lists are never written twice:
#   <prefix>_OPERATIONS  every operation
#   <prefix>_STATUS      the status functions (ThreadIbsta ...)
#   <prefix>_DATA        the ABI's status variables (ibsta ... or user_ibsta ...)
# Both files become dependencies of the configuration: a build after either changes reads them again,
# so a new operation is never left out of an export list made before it.
function(gpib_export_names prefix)
  set(table_file "${PROJECT_SOURCE_DIR}/gpib/api/operations.h")
  set(abi_file "${PROJECT_SOURCE_DIR}/gpib/api/abi/${PICOAMP_GPIB_ABI}.h")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table_file}" "${abi_file}")

  # A row's first field is its result type (int, long, void, const char *), the second its name.
  _gpib_table_rows("${table_file}" "OPERATION|STATUS_FUNCTION" "[a-z ]+\\*?, " rows)
  set(operations "")
  set(status "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^([A-Z_]+) .* ([A-Za-z0-9_]+)$" "\\1;\\2" kind_and_name "${row}")
    list(GET kind_and_name 0 kind)
    list(GET kind_and_name 1 name)
    if(kind STREQUAL "STATUS_FUNCTION")
      list(APPEND status ${name})
    else()
      list(APPEND operations ${name})
    endif()
  endforeach()
  _gpib_table_rows("${abi_file}" "VARIABLE" "[a-z]+, " variables)
  set(data "")
  foreach(row IN LISTS variables)
    # A VARIABLE row's first field is the type, the second the name.
    string(REGEX REPLACE "^VARIABLE [a-z]+ ([A-Za-z0-9_]+)$" "\\1" name "${row}")
    list(APPEND data ${name})
  endforeach()
  set(${prefix}_OPERATIONS ${operations} PARENT_SCOPE)
  set(${prefix}_STATUS ${status} PARENT_SCOPE)
  set(${prefix}_DATA ${data} PARENT_SCOPE)
endfunction()

# The rows of the tables in file whose kind is one of kinds (a regex alternation), as "KIND name",
# or "KIND field name" where the name follows a first field matching before (the type of a row). A row is an indented line that starts with its kind; comments are not rows, whatever they
# quote. The rows end in backslashes, which a CMake list would take for escapes: the file is read
# whole and the rows picked out by pattern.
function(_gpib_table_rows file kinds before out)
  file(READ "${file}" text)
  # Block comments first (a row quoted in one is no row), then line comments.
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "\n[ \t]+(${kinds})\\(${before}[A-Za-z0-9_]+," rows "\n${text}")
  set(result "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n[ \t]+([A-Z_]+)\\((.*),$" "\\1 \\2" row "${row}")
    string(REPLACE ", " " " row "${row}")
    list(APPEND result "${row}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Makes target, a driver library whose file is library_file, export exactly the functions and data
# named after FUNCTIONS and DATA: a module-definition file on Windows, a version script with the
# real library's symbol version on Linux (a program linked against the real library then loads this
# one without a loader warning).
function(gpib_export_list target library_file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "FUNCTIONS;DATA")
  if(WIN32)
    list(JOIN arg_FUNCTIONS "\n  " function_lines)
    set(data_lines "")
    foreach(name IN LISTS arg_DATA)
      string(APPEND data_lines "  ${name} DATA\n")
    endforeach()
    set(def "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
    file(GENERATE OUTPUT "${def}" CONTENT "LIBRARY ${library_file}\nEXPORTS\n  ${function_lines}\n${data_lines}")
    target_sources(${target} PRIVATE "${def}")
  else()
    set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    set(names ${arg_FUNCTIONS} ${arg_DATA})
    list(JOIN names "; " names)
    file(GENERATE OUTPUT "${map}" CONTENT "GPIB_DUMMY_VERSION {\n  global: ${names};\n  local: *;\n};\n")
    set_target_properties(${target} PROPERTIES LINK_DEPENDS "${map}")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  endif()
endfunction()

# Makes target a drop-in GPIB driver library in dir: its file the one a program of this build's ABI
# loads (libgpib.so.0, ni4882.dll or gpib-32.dll), exporting the functions and data after FUNCTIONS
# and DATA (the ABI's whole list when neither is given), its calls bound to its own functions
# whatever the program defines. The simulated driver, the tap and the LAN driver are each one.
function(gpib_driver_library target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "FUNCTIONS;DATA")
  set(file_linux_gpib libgpib.so.0)
  set(file_ni4882 ni4882.dll)
  set(file_gpib32 gpib-32.dll)
  set(file ${file_${PICOAMP_GPIB_ABI}})
  if(NOT arg_FUNCTIONS AND NOT arg_DATA)
    gpib_export_names(gpib)
    set(arg_FUNCTIONS ${gpib_OPERATIONS} ${gpib_STATUS})
    set(arg_DATA ${gpib_DATA})
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${file}
    LIBRARY_OUTPUT_DIRECTORY "${dir}" RUNTIME_OUTPUT_DIRECTORY "${dir}")
  gpib_export_list(${target} ${file} FUNCTIONS ${arg_FUNCTIONS} DATA ${arg_DATA})
  if(MINGW)
    # The operations are __stdcall on 32-bit Windows; the driver exports them undecorated.
    target_link_options(${target} PRIVATE "-Wl,--enable-stdcall-fixup")
  elseif(NOT WIN32)
    # -Bsymbolic-functions keeps every call inside the library bound to its own functions, whatever
    # names the program that loads it defines. The status variables follow the ordinary rules for
    # data, as the real library's do: a program linked against the library gets its own copy of
    # ibsta & co., and the library must write that copy.
    target_link_options(${target} PRIVATE "-Wl,-Bsymbolic-functions" "-Wl,--no-undefined")
  endif()
endfunction()
