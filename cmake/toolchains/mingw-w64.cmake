# SPDX-License-Identifier: MIT
# Cross build for Windows with Debian's MinGW-w64 toolchain; the file that includes this one sets
# PICOAMP_MINGW_ARCH (i686 for 32-bit, x86_64 for 64-bit).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PICOAMP_MINGW_ARCH})
# The POSIX-threads flavour: the simulated driver serialises calls from several threads with the
# standard library's mutex, which the win32-threads flavour of this GCC lacks. Its thread library is
# linked in statically like the rest of the runtime.
set(CMAKE_C_COMPILER ${PICOAMP_MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${PICOAMP_MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${PICOAMP_MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PICOAMP_MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
