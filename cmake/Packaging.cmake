# SPDX-License-Identifier: MIT
# The packages: on Linux two Debian packages and a tarball, on Windows one ZIP per architecture.
#   picoamp        the program, its manual page and the README
#   picoamp-bench  the simulated driver in its private folder, the launcher picoamp-bench and its
#                  manual page (on Windows: the driver in bench\ and picoamp-bench.exe)
#   picoamp-lan    the driver for LAN/GPIB gateways in its private folder (on Windows: in lan\)
# Each component is what an install puts on a machine (cmake --install --component ...).

# Whoever builds the packages names themselves: -DCPACK_DEBIAN_PACKAGE_MAINTAINER="Name <address>".
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "picoamp maintainers <picoamp@invalid>")
endif()

if(NOT WIN32)
  # Manual pages, compressed as Debian's policy wants them (-n: no name or time inside, so the same
  # source makes the same file).
  find_program(PICOAMP_GZIP gzip)
  include("${PROJECT_SOURCE_DIR}/docs/man/pages.cmake")
  set(man_pages picoamp.1 picoamp-bench.1 picoamp-lan.7)
  set(man_components program bench lan)
  foreach(page component IN ZIP_LISTS man_pages man_components)
    if(NOT component STREQUAL "program" AND NOT PICOAMP_BUILD_SIM)
      continue()
    endif()
    picoamp_man_page(${page} source)
    string(REGEX REPLACE "^.*\\." "man" section "${page}")
    if(NOT source)
      continue()
    endif()
    if(PICOAMP_GZIP)
      set(copy "${PROJECT_BINARY_DIR}/man/${page}")
      add_custom_command(OUTPUT "${copy}.gz"
        COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${copy}"
        COMMAND "${PICOAMP_GZIP}" -9nf "${copy}"
        DEPENDS "${source}" VERBATIM)
      add_custom_target(picoamp_man_${page} ALL DEPENDS "${copy}.gz")
      install(FILES "${copy}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/${section} COMPONENT ${component})
    else()
      install(FILES "${source}" DESTINATION ${CMAKE_INSTALL_MANDIR}/${section} COMPONENT ${component})
    endif()
  endforeach()

  # Each package's copyright file, in Debian's machine-readable form, from the LICENSE file.
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" holder "${license}")
  set(holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" terms "${license}")
  string(REGEX REPLACE "\n+$" "" terms "${terms}")
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  set(copyright "${PROJECT_BINARY_DIR}/copyright")
  file(CONFIGURE OUTPUT "${copyright}" CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: picoamp

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")

  # The Debian changelog of these packages, which are their own source: one entry per version. Its
  # date is SOURCE_DATE_EPOCH's where that is set, so a rebuild can make the same file.
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(changelog "${PROJECT_BINARY_DIR}/changelog")
  file(CONFIGURE OUTPUT "${changelog}.in" CONTENT
"picoamp (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}, built with CMake and CPack.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${changelog_date}
")

  set(doc_components program)
  if(PICOAMP_BUILD_SIM)
    list(APPEND doc_components bench lan)
  endif()
  foreach(component IN LISTS doc_components)
    set(package_program picoamp)
    set(package_bench picoamp-bench)
    set(package_lan picoamp-lan)
    set(doc "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_${component}}")
    install(FILES "${copyright}" DESTINATION ${doc} COMPONENT ${component})
    if(PICOAMP_GZIP)
      install(FILES "${changelog}.gz" DESTINATION ${doc} COMPONENT ${component})
    endif()
  endforeach()
  if(PICOAMP_GZIP)
    add_custom_command(OUTPUT "${changelog}.gz"
      COMMAND "${CMAKE_COMMAND}" -E copy "${changelog}.in" "${changelog}"
      COMMAND "${PICOAMP_GZIP}" -9nf "${changelog}"
      DEPENDS "${changelog}.in" VERBATIM)
    add_custom_target(picoamp_changelog ALL DEPENDS "${changelog}.gz")
  endif()
endif()

set(CPACK_PACKAGE_NAME picoamp)
set(CPACK_PACKAGE_VENDOR "picoamp")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL program)
if(PICOAMP_BUILD_SIM)
  list(APPEND CPACK_COMPONENTS_ALL bench lan)
endif()

if(WIN32)
  # One ZIP with both components: the program and, in its own folder, the bench to try it on.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "One measurement with a GPIB picoammeter, and a simulated bench to try it on")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies as dpkg-shlibdeps reads them from the binaries (the C library, and the C++
  # runtime unless it is linked in).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME picoamp)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS picoamp-bench)
  # Each description: its summary line, then the text (lines of at most 80 characters, CPack indents
  # them).
  set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "one measurement with a GPIB Keithley 487 picoammeter
picoamp opens the picoammeter at GPIB address 22 on board 0, zeroes it,
switches its voltage source to 0.300 V, reads one current and prints it,
pausing for the operator between the steps. It loads the GPIB driver library
(libgpib.so.0 of the open Linux GPIB driver) at its first call and reports
every driver failure.")
  set(CPACK_DEBIAN_BENCH_PACKAGE_NAME picoamp-bench)
  # The gateway's clients find it through the system's portmapper.
  set(CPACK_DEBIAN_BENCH_PACKAGE_RECOMMENDS rpcbind)
  set(CPACK_DEBIAN_BENCH_DESCRIPTION "simulated GPIB bench with a picoammeter, for GPIB programs
A drop-in GPIB driver library (libgpib.so.0, the classic C interface of the
open Linux GPIB driver) with a simulated Keithley 487 picoammeter and voltage
source behind it, and the launcher picoamp-bench, which runs any program on
it: picoamp-bench GPIB_SIM_RESISTANCE=1e6 -- picoamp. The library lives in a
private folder, so it never stands in for a real GPIB driver of the system.
picoamp-bench gateway makes the bench a LAN/GPIB gateway (VXI-11) for VISA
programs such as PyVISA, on this machine or another.")
  set(CPACK_DEBIAN_LAN_PACKAGE_NAME picoamp-lan)
  set(CPACK_DEBIAN_LAN_DESCRIPTION "GPIB driver library for LAN/GPIB gateways (VXI-11)
A drop-in GPIB driver library (libgpib.so.0, the classic C interface of the
open Linux GPIB driver) that makes each call as VXI-11 calls to a LAN/GPIB
gateway, named in /etc/picoamp/gateway.conf or GPIB_LAN_GATEWAY: programs
written to the GPIB C API, picoamp among them, reach an instrument behind a
gateway unchanged. The library lives in a private folder that no loader
searches: a program uses it only when told to (LD_LIBRARY_PATH).")
  # Removing the package ends every user's running bench, whose server is the program removed (an
  # upgrade leaves them be: each ends by itself once no program is attached to it). Debian's
  # packages install under /usr.
  set(prerm "${PROJECT_BINARY_DIR}/debian-bench/prerm")
  file(CONFIGURE OUTPUT "${prerm}" CONTENT [=[#!/bin/sh
set -e
if [ "$1" = remove ]; then
    server=/usr/@PICOAMP_BENCH_LIBDIR@/picoamp-bench-server
    for process in /proc/[0-9]*; do
        if [ "$(readlink "$process/exe" 2>/dev/null)" = "$server" ]; then
            kill -TERM "${process#/proc/}" 2>/dev/null || true
        fi
    done
fi
exit 0
]=] @ONLY)
  file(CHMOD "${prerm}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_BENCH_PACKAGE_CONTROL_EXTRA "${prerm}")
  set(CPACK_DEBIAN_BENCH_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
